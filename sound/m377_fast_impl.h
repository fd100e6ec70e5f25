// The bodies of the step's handlers decoded ahead, for the handler table and
// for the translation's own per-variant code. Each body counts the fetch
// cycles and advances pc for the bytes it takes before its first data access,
// exactly as the fetches through the cursor would, so that callbacks see the
// same time and program counter; its operand form, widths and accumulator are
// constants. Flags are read after the data accesses, as the reference does,
// since an interrupt taken inside a device read changes them.
#pragma once
#include <cstdint>
#include <cstring>

#include "sound/m377_fast.h"
#include "sound/m377_mem.h"
#include "sound/m377_optable.h"

namespace m377_fast_detail {

using namespace m377;

using md = m377_mode;

// Instructions left to the reference executor: the 0x89 page, the block
// moves and PUL (whose widths may change halfway through it).
constexpr bool decoded_ahead(int op) { return op != 0x89 && op != 0x54 && op != 0x44 && op != 0xFB; }


// The bodies take their operand sizes from here and do not look at M or X in ps, so W has to agree
// with the flags when a body runs. Bit 1 of W makes M-sized operands bytes, bit 0 does the same
// for X-sized ones: W = 2 gives mlen 1 and xlen 2.
template <int W, int B>
struct width {
    static constexpr bool m8 = (W & 2) != 0;
    static constexpr bool x8 = (W & 1) != 0;
    static constexpr int mlen = m8 ? 1 : 2;
    static constexpr int xlen = x8 ? 1 : 2;
    static constexpr uint32_t mmask = m8 ? 0xFFu : 0xFFFFu;
    static constexpr uint32_t msign = m8 ? 0x80u : 0x8000u;
    // The caller gets a reference to the whole 16-bit register, so byte-sized code has to mask
    // what it reads and write back through put.
    static uint16_t& acc(m37710_cpu* c) {
        if constexpr (B != 0)
            return c->b;
        else
            return c->a;
    }
};

// The prefix, the opcode, the instruction's own cycle and n operand bytes.
template <int B, int N>
M377_INLINE void fetched(m37710_cpu* c) {
    // Written for each decoded instruction, so that the choice of a prefixed one does not last
    // into the next.
    c->use_b = B;
    // Data accesses add their own cycles later in rd8 and wr8. With a two-byte address and no
    // prefix this adds 4 cycles and moves pc by 3; with a prefix, 5 and 4.
    c->cycles += 2 + B + N;
    // The cast wraps pc at 0xFFFF and leaves pg alone, so code runs on within its bank.
    c->pc = static_cast<uint16_t>(c->pc + 1 + B + N);
}

// One more operand byte after a data access.
M377_INLINE void fetched_late(m37710_cpu* c) {
    // Counted apart from fetched because a callback during the data access must not yet see this
    // cycle or the moved pc.
    c->cycles++;
    c->pc = static_cast<uint16_t>(c->pc + 1);
}

M377_INLINE void setf(m37710_cpu* c, uint16_t f, bool on) {
    c->ps = static_cast<uint16_t>(on ? (c->ps | f) : (c->ps & ~f));
}

// Only the low byte counts in the byte form, so callers may pass a whole register: 0x1200 sets Z,
// and 0x0180 sets N.
template <bool Byte>
M377_INLINE void nz(m37710_cpu* c, uint32_t v) {
    constexpr uint32_t mask = Byte ? 0xFFu : 0xFFFFu, sign = Byte ? 0x80u : 0x8000u;
    // Both flags are built in a local copy and stored once; the other bits of ps stay as they
    // were.
    uint16_t ps = static_cast<uint16_t>(c->ps & ~(M377_Z | M377_N));
    if ((v & mask) == 0) ps |= M377_Z;
    if (v & sign) ps |= M377_N;
    c->ps = ps;
}

// An M-sized result into a register: a byte result keeps the high byte.
template <bool Byte>
M377_INLINE void put(uint16_t& r, uint32_t v) {
    r = Byte ? static_cast<uint16_t>((r & 0xFF00) | (v & 0xFF)) : static_cast<uint16_t>(v);
}
// An X-sized value: a byte clears the high byte.
template <bool Byte>
M377_INLINE uint16_t sized(uint32_t v) {
    return static_cast<uint16_t>(Byte ? (v & 0xFF) : (v & 0xFFFF));
}
// An X-sized step of an index register: a byte keeps the high byte.
template <bool Byte>
M377_INLINE uint16_t stepped(uint16_t r, int delta) {
    // With r = 0x12FF and delta 1 a byte step gives 0x1200, while a word step gives 0x1300.
    const uint16_t n = static_cast<uint16_t>(r + delta);
    return Byte ? static_cast<uint16_t>((r & 0xFF00) | (n & 0xFF)) : n;
}

// A word load is two byte reads, low byte first, so it costs two cycles and may reach a device
// callback twice.
template <bool Byte>
M377_INLINE uint16_t load(m37710_cpu* c, uint32_t addr) {
    if constexpr (Byte)
        return rd8(c, addr);
    else
        return rd16(c, addr);
}
// The casts cut v to the width, so stale high bits in a register do no harm here.
template <bool Byte>
M377_INLINE void store(m37710_cpu* c, uint32_t addr, uint32_t v) {
    if constexpr (Byte)
        wr8(c, addr, static_cast<uint8_t>(v));
    else
        wr16(c, addr, static_cast<uint16_t>(v));
}
// The width must match that of the later pull, or s ends up off by one byte.
template <bool Byte>
M377_INLINE void push(m37710_cpu* c, uint16_t v) {
    if constexpr (Byte)
        push8(c, static_cast<uint8_t>(v));
    else
        push16(c, v);
}
template <bool Byte>
M377_INLINE uint16_t pull(m37710_cpu* c) {
    if constexpr (Byte)
        return pop8(c);
    else
        return pop16(c);
}

// The address bytes of a memory form (the rest of its operand follows them).
constexpr int addr_len(md m) {
    // The default also takes in modes without a memory operand. For those the result only feeds
    // mask_imm, which their bodies do not use.
    switch (m) {
    case md::abs: case md::abs_x: case md::abs_y: case md::bit_abs: case md::bit_abs_x: case md::bb_abs: return 2;
    case md::lng: case md::lng_x: return 3;
    default: return 1;
    }
}

// The effective address of a memory form whose operand bytes are `o`.
template <md M>
M377_INLINE uint32_t ea(m37710_cpu* c, uint64_t o) {
    // The operand is stored low byte first, and o may hold bytes of following instructions above
    // it, so each form masks out just its own part.
    const uint32_t d = static_cast<uint32_t>(o & 0xFF);
    const uint32_t a16 = static_cast<uint32_t>(o & 0xFFFF);
    const uint32_t a24 = static_cast<uint32_t>(o & 0xFFFFFF);
    if constexpr (M == md::dp || M == md::bit_dp || M == md::bb_dp) {
        // The sum wraps within bank 0: dpr 0xFFF0 with offset 0x20 gives 0x0010.
        return (c->dpr + d) & 0xFFFFu;
    } else if constexpr (M == md::dp_x || M == md::bit_dp_x) {
        return (c->dpr + d + c->x) & 0xFFFFu;
    } else if constexpr (M == md::dp_y) {
        return (c->dpr + d + c->y) & 0xFFFFu;
    } else if constexpr (M == md::ind) {
        // The pointer read runs through rd16, so it costs two cycles and may call back before the
        // operand itself is touched. OR is enough because the pointer has only 16 bits.
        return dbank(c) | rd16(c, (c->dpr + d) & 0xFFFFu);
    } else if constexpr (M == md::x_ind) {
        return dbank(c) | rd16(c, (c->dpr + d + c->x) & 0xFFFFu);
    } else if constexpr (M == md::ind_y) {
        const uint32_t p = (c->dpr + d) & 0xFFFFu;
        const uint32_t base = dbank(c) + rd16(c, p);
        // Here the index may carry into the bank: dt 0x01, pointer 0xFFFF and y = 2 give 0x020001.
        return (base + c->y) & 0xFFFFFFu;
    } else if constexpr (M == md::indl || M == md::indl_y) {
        const uint32_t p = (c->dpr + d) & 0xFFFFu;
        const uint32_t lo = rd16(c, p);
        // The third pointer byte supplies the bank, so dt plays no part in this form.
        const uint32_t a = lo | (static_cast<uint32_t>(rd8(c, p + 2)) << 16);
        if constexpr (M == md::indl)
            return a;
        else
            return (a + c->y) & 0xFFFFFFu;
    } else if constexpr (M == md::abs || M == md::bit_abs || M == md::bb_abs) {
        return dbank(c) | a16;
    } else if constexpr (M == md::abs_x || M == md::bit_abs_x) {
        // Addition rather than OR, since a16 + x can pass 0xFFFF and must then step into the next
        // bank.
        return (dbank(c) + a16 + c->x) & 0xFFFFFFu;
    } else if constexpr (M == md::abs_y) {
        return (dbank(c) + a16 + c->y) & 0xFFFFFFu;
    } else if constexpr (M == md::lng) {
        return a24;
    } else if constexpr (M == md::lng_x) {
        return (a24 + c->x) & 0xFFFFFFu;
    } else if constexpr (M == md::sr) {
        return (c->s + d) & 0xFFFFu;
    } else {
        // The last branch takes whatever is left, so this stops the build if a mode without an
        // address gets here.
        static_assert(M == md::sr_ind_y, "not a memory form");
        const uint32_t p = (c->s + d) & 0xFFFFu;
        const uint32_t base = dbank(c) + rd16(c, p);
        return (base + c->y) & 0xFFFFFFu;
    }
}

// Adds into the selected accumulator with carry, in binary or decimal. Byte example: 0x7F + 0x01
// with C clear gives 0x80, so C is clear and V and N are set.
template <class K>
M377_INLINE void adc(m37710_cpu* c, uint32_t value) {
    uint16_t& r = K::acc(c);
    const uint32_t a = r & K::mmask, v = value & K::mmask;
    // The masked flag goes into the sum as a number, which relies on M377_C being bit 0.
    uint32_t carry = c->ps & M377_C;
    uint32_t sum;
    if (c->ps & M377_D) {
        // Two BCD digits per byte: 2 for a byte operand, 4 for a word.
        sum = bcd_add(a, v, &carry, 2 * K::mlen);
    } else {
        sum = a + v + carry;
        // The carry has to be taken before the sum is masked, as the mask removes the bit that
        // shows it.
        carry = sum > K::mmask;
        sum &= K::mmask;
    }
    setf(c, M377_C, carry != 0);
    // V is set when both operands have the same sign and the sum has the other one. In decimal
    // mode the test uses the adjusted sum.
    setf(c, M377_V, (~(a ^ v) & (a ^ sum) & K::msign) != 0);
    nz<K::m8>(c, sum);
    put<K::m8>(r, sum);
}

// Subtracts by adding the complement, so a set C means no borrow both going in and coming out.
// Byte example: 0x10 - 0x01 with C set is 0x10 + 0xFE + 1 = 0x10F, which leaves 0x0F and C set.
template <class K>
M377_INLINE void sbc(m37710_cpu* c, uint32_t value) {
    uint16_t& r = K::acc(c);
    const uint32_t a = r & K::mmask, v = ~value & K::mmask;
    uint32_t res = a + v + (c->ps & M377_C);
    setf(c, M377_C, res > K::mmask);
    res &= K::mmask;
    setf(c, M377_V, (~(a ^ v) & (a ^ res) & K::msign) != 0);
    nz<K::m8>(c, res);
    put<K::m8>(r, res);
}

// An unsigned comparison that leaves V and both operands alone. Byte example: 0x10 against 0x20
// clears C and Z, and the difference 0xF0 sets N.
template <bool Byte>
M377_INLINE void cmp(m37710_cpu* c, uint32_t left, uint32_t right) {
    constexpr uint32_t mask = Byte ? 0xFFu : 0xFFFFu, sign = Byte ? 0x80u : 0x8000u;
    left &= mask;
    right &= mask;
    uint16_t ps = static_cast<uint16_t>(c->ps & ~(M377_C | M377_Z | M377_N));
    if (left >= right) ps |= M377_C;
    if (left == right) ps |= M377_Z;
    if ((left - right) & sign) ps |= M377_N;
    c->ps = ps;
}

// Kind 0 ASL, 1 LSR, 2 ROL, 3 ROR: the M-sized result, with C, N and Z set.
template <class K, int Kind>
M377_INLINE uint32_t shift(m37710_cpu* c, uint32_t v) {
    v &= K::mmask;
    // The old carry must be saved first, because setf replaces C before the rotate is done with
    // its flags.
    const uint32_t cin = c->ps & M377_C;
    uint32_t out;
    if constexpr (Kind == 0) {
        out = (v << 1) & K::mmask;
        setf(c, M377_C, (v & K::msign) != 0);
    } else if constexpr (Kind == 1) {
        out = v >> 1;
        setf(c, M377_C, (v & 1) != 0);
    } else if constexpr (Kind == 2) {
        // The old carry enters at bit 0 and the top bit leaves through C: byte 0x80 with C set
        // becomes 0x01 with C still set.
        out = ((v << 1) | cin) & K::mmask;
        setf(c, M377_C, (v & K::msign) != 0);
    } else {
        // The old carry enters at the sign bit: byte 0x01 with C set becomes 0x80 with C set.
        out = (v >> 1) | (cin ? K::msign : 0);
        setf(c, M377_C, (v & 1) != 0);
    }
    nz<K::m8>(c, out);
    return out;
}

// The displacement counts from the pc after the whole instruction, so the fetches have to be
// booked first. With pc at 0x1002, d = 0xFE is -2 and leads to 0x1000. Only a taken branch costs
// the two extra cycles.
M377_INLINE void branch_to(m37710_cpu* c, uint32_t d, bool taken) {
    if (!taken) return;
    c->pc = static_cast<uint16_t>(c->pc + static_cast<uint16_t>(static_cast<int8_t>(d)));
    c->cycles += 2;
}

// Op, W and B are constants, so the chain of if constexpr keeps a single body per instantiation.
// Most bodies book their fetches first, then access data, then update registers and flags; a new
// one has to keep that order for callbacks.
template <int Op, int W, int B>
M377_INLINE void execute(m37710_cpu* c, const uint8_t* bytes) {
    using K = width<W, B>;
    constexpr md M = m377_opcode(Op).mode;
    [[maybe_unused]] constexpr int len = m377_mode_len(M, K::mlen, K::xlen);
    if constexpr (!decoded_ahead(Op)) {
        // No fetched call on this path: the cycles and pc are left to the reference executor.
        m377_exec_variant(c, bytes, Op, B);
        return;
    } else {
        uint64_t raw;
        // Eight bytes are copied whatever the instruction's length, so the buffer behind bytes
        // must be at least that long. The shifts below expect bytes[0] in the low end of raw, as
        // on a little-endian host.
        std::memcpy(&raw, bytes, sizeof raw);
        // Drops the opcode and any prefix, which leaves the first operand byte lowest. Even with a
        // prefix six bytes remain, enough for the longest use: a two-byte address, a word mask and
        // a displacement.
        [[maybe_unused]] const uint64_t o = raw >> (8 * (1 + B));
        // The M-sized immediate after the address bytes of the bit forms.
        [[maybe_unused]] const uint32_t mask_imm = static_cast<uint32_t>(o >> (8 * addr_len(M))) & K::mmask;
        [[maybe_unused]] constexpr int lo = Op & 0x1F;

        if constexpr (group_op(Op)) {
            fetched<B, len>(c);
            // The top three bits select the operation: 0xAD >> 5 is 5, a load, and 0xED >> 5 is 7,
            // a subtraction.
            constexpr int kind = Op >> 5;
            if constexpr (kind == 4) {  // STA
                // A store leaves the flags alone. Any pointer reads happen inside ea, so they come
                // before the write.
                store<K::m8>(c, ea<M>(c, o), K::acc(c));
                return;
            } else {
                uint32_t v;
                // An immediate was already paid for in fetched, so it must not go through load,
                // which would count cycles again.
                if constexpr (M == md::imm_m)
                    v = static_cast<uint32_t>(o) & K::mmask;
                else
                    v = load<K::m8>(c, ea<M>(c, o));
                uint16_t& r = K::acc(c);
                if constexpr (kind == 0) {
                    // r | v may carry the register's high byte along; put and nz each cut it to
                    // the width.
                    put<K::m8>(r, r | v);
                    nz<K::m8>(c, r);
                } else if constexpr (kind == 1) {
                    put<K::m8>(r, r & v);
                    nz<K::m8>(c, r);
                } else if constexpr (kind == 2) {
                    put<K::m8>(r, r ^ v);
                    nz<K::m8>(c, r);
                } else if constexpr (kind == 3) {
                    adc<K>(c, v);
                } else if constexpr (kind == 5) {
                    put<K::m8>(r, v);
                    nz<K::m8>(c, v);
                } else if constexpr (kind == 6) {
                    cmp<K::m8>(c, r, v);
                } else {
                    sbc<K>(c, v);
                }
            }
        }
        // Shifts, rotates, increments and decrements.
        else if constexpr (Op == 0x0A || Op == 0x4A || Op == 0x2A || Op == 0x6A) {
            fetched<B, 0>(c);
            constexpr int kind = Op == 0x0A ? 0 : Op == 0x4A ? 1 : Op == 0x2A ? 2 : 3;
            // shift has set C, N and Z by the time put runs, and put keeps the high byte of a
            // byte-sized accumulator.
            put<K::m8>(K::acc(c), shift<K, kind>(c, K::acc(c)));
        } else if constexpr (Op < 0x80 && (lo == 0x06 || lo == 0x0E || lo == 0x16 || lo == 0x1E)) {
            fetched<B, len>(c);
            constexpr int kinds[4] = {0, 2, 1, 3};  // ASL, ROL, LSR, ROR by op >> 5
            // The address is worked out once and used for both the read and the write; a second ea
            // call would repeat the pointer reads and their cycles.
            const uint32_t a = ea<M>(c, o);
            const uint32_t v = load<K::m8>(c, a);
            store<K::m8>(c, a, shift<K, kinds[Op >> 5]>(c, v));
        } else if constexpr (Op == 0x3A || Op == 0x1A) {
            fetched<B, 0>(c);
            uint16_t& r = K::acc(c);
            // Adding 0xFFFF is a decrement once masked: a byte accumulator of 0x1200 gives 0xFF
            // here and ends as 0x12FF. C is not touched.
            const uint32_t v = (r + (Op == 0x3A ? 1u : 0xFFFFu)) & K::mmask;
            nz<K::m8>(c, v);
            put<K::m8>(r, v);
        } else if constexpr (Op >= 0xC0 && (lo == 0x06 || lo == 0x0E || lo == 0x16 || lo == 0x1E)) {
            fetched<B, len>(c);
            const uint32_t a = ea<M>(c, o);
            // Opcodes from 0xE0 up increment, those from 0xC0 decrement. The mask makes both wrap,
            // so 0x00 - 1 is 0xFF for a byte.
            const uint32_t v = (load<K::m8>(c, a) + (Op >= 0xE0 ? 1u : 0xFFFFFFFFu)) & K::mmask;
            // N and Z are set before the store, so a write callback already sees the new flags.
            nz<K::m8>(c, v);
            store<K::m8>(c, a, v);
        }
        // Index registers.
        else if constexpr (Op == 0xA2 || Op == 0xA0) {
            fetched<B, len>(c);
            uint16_t& r = Op == 0xA2 ? c->x : c->y;
            // o still holds whatever follows the immediate; sized cuts that off.
            r = sized<K::x8>(static_cast<uint32_t>(o));
            nz<K::x8>(c, r);
        } else if constexpr (Op == 0xA6 || Op == 0xAE || Op == 0xB6 || Op == 0xBE || Op == 0xA4 || Op == 0xAC ||
                             Op == 0xB4 || Op == 0xBC) {
            fetched<B, len>(c);
            // Bit 1 of the opcode separates the two registers: 0xA6 loads x, 0xA4 loads y.
            uint16_t& r = (Op & 0x02) ? c->x : c->y;
            const uint16_t v = sized<K::x8>(load<K::x8>(c, ea<M>(c, o)));
            r = v;
            nz<K::x8>(c, r);
        } else if constexpr (Op == 0x86 || Op == 0x8E || Op == 0x96 || Op == 0x84 || Op == 0x8C || Op == 0x94) {
            fetched<B, len>(c);
            const uint32_t a = ea<M>(c, o);
            // The same opcode bit picks the register here. Flags stay as they are.
            store<K::x8>(c, a, (Op & 0x02) ? c->x : c->y);
        } else if constexpr (Op == 0xE0 || Op == 0xC0) {
            fetched<B, len>(c);
            cmp<K::x8>(c, Op == 0xE0 ? c->x : c->y, static_cast<uint32_t>(o) & (K::x8 ? 0xFFu : 0xFFFFu));
        } else if constexpr (Op == 0xE4 || Op == 0xEC || Op == 0xC4 || Op == 0xCC) {
            fetched<B, len>(c);
            const uint32_t v = load<K::x8>(c, ea<M>(c, o));
            cmp<K::x8>(c, Op >= 0xE0 ? c->x : c->y, v);
        } else if constexpr (Op == 0xE8 || Op == 0xC8 || Op == 0xCA || Op == 0x88) {
            fetched<B, 0>(c);
            uint16_t& r = (Op == 0xE8 || Op == 0xCA) ? c->x : c->y;
            // A byte step from 0x12FF leaves 0x1200, and nz then sets Z because it looks at the
            // low byte only.
            r = stepped<K::x8>(r, (Op == 0xE8 || Op == 0xC8) ? 1 : -1);
            nz<K::x8>(c, r);
        }
        // Transfers.
        else if constexpr (Op == 0xAA || Op == 0xA8 || Op == 0xBA) {
            fetched<B, 0>(c);
            uint16_t& r = Op == 0xA8 ? c->y : c->x;
            // The index width rules, not that of the source: with byte indexes the high byte of
            // the target becomes zero.
            r = sized<K::x8>(Op == 0xBA ? c->s : K::acc(c));
            nz<K::x8>(c, r);
        } else if constexpr (Op == 0x8A || Op == 0x98) {
            fetched<B, 0>(c);
            const uint16_t v = Op == 0x8A ? c->x : c->y;
            // Here the accumulator's width rules, so a byte transfer leaves its high byte in
            // place.
            put<K::m8>(K::acc(c), v);
            nz<K::m8>(c, v);
        } else if constexpr (Op == 0x9A) {
            fetched<B, 0>(c);
            // All 16 bits are copied whatever the widths, and no flags change.
            c->s = c->x;
        } else if constexpr (Op == 0x9B || Op == 0xBB) {
            fetched<B, 0>(c);
            uint16_t& r = Op == 0x9B ? c->y : c->x;
            r = Op == 0x9B ? c->x : c->y;
            // The copy above is of the full register, while the flags follow the index width.
            nz<K::x8>(c, r);
        } else if constexpr (Op == 0x1B) {
            fetched<B, 0>(c);
            c->s = c->a;
        } else if constexpr (Op == 0x3B || Op == 0x7B) {
            fetched<B, 0>(c);
            // These transfers use c->a at full width, so neither a prefix nor the M width changes
            // them.
            c->a = Op == 0x3B ? c->s : c->dpr;
            nz<false>(c, c->a);
        } else if constexpr (Op == 0x5B) {
            fetched<B, 0>(c);
            c->dpr = c->a;
            nz<false>(c, c->dpr);
        }
        // Stack.
        else if constexpr (Op == 0x48) {
            fetched<B, 0>(c);
            push<K::m8>(c, K::acc(c));
        } else if constexpr (Op == 0x68) {
            fetched<B, 0>(c);
            uint16_t& r = K::acc(c);
            // A byte pull keeps the accumulator's high byte, unlike the index pulls below, which
            // clear it.
            put<K::m8>(r, pull<K::m8>(c));
            nz<K::m8>(c, r);
        } else if constexpr (Op == 0xDA || Op == 0x5A) {
            fetched<B, 0>(c);
            push<K::x8>(c, Op == 0xDA ? c->x : c->y);
        } else if constexpr (Op == 0xFA || Op == 0x7A) {
            fetched<B, 0>(c);
            uint16_t& r = Op == 0xFA ? c->x : c->y;
            r = sized<K::x8>(pull<K::x8>(c));
            nz<K::x8>(c, r);
        } else if constexpr (Op == 0x08) {
            fetched<B, 0>(c);
            push16(c, c->ps);
        } else if constexpr (Op == 0x28) {
            fetched<B, 0>(c);
            // The pulled value can change M and X, so the widths in K stop being valid after this
            // line.
            c->ps = pop16(c);
        } else if constexpr (Op == 0x0B) {
            fetched<B, 0>(c);
            push16(c, c->dpr);
        } else if constexpr (Op == 0x2B) {
            fetched<B, 0>(c);
            c->dpr = pop16(c);
            nz<false>(c, c->dpr);
        } else if constexpr (Op == 0x4B || Op == 0x8B) {
            fetched<B, 0>(c);
            // pg and dt are single bytes, so s moves by one whatever the widths.
            push8(c, Op == 0x4B ? c->pg : c->dt);
        } else if constexpr (Op == 0xAB) {
            fetched<B, 0>(c);
            c->dt = pop8(c);
            nz<true>(c, c->dt);
        } else if constexpr (Op == 0xF4) {
            fetched<B, len>(c);
            push16(c, static_cast<uint16_t>(o));
        } else if constexpr (Op == 0xD4) {
            fetched<B, len>(c);
            // The direct-page word itself is pushed, not the data it might point to: two reads,
            // then two writes.
            push16(c, rd16(c, ea<md::dp>(c, o)));
        } else if constexpr (Op == 0x62) {
            fetched<B, len>(c);
            // pc already points past the instruction, so the operand is relative to the next one:
            // 0x2003 with operand 0x0010 pushes 0x2013.
            push16(c, static_cast<uint16_t>(c->pc + static_cast<uint16_t>(o)));
        } else if constexpr (Op == 0xEB) {
            fetched<B, len>(c);
            // Each set bit pushes one register, from bit 0 up, so the one with the highest bit
            // ends at the lowest address. With a byte-sized M, mask 0x81 pushes one byte of a and
            // two of ps; mask 0 pushes nothing.
            const uint32_t m = static_cast<uint32_t>(o & 0xFF);
            if (m & 0x01) push<K::m8>(c, c->a);
            if (m & 0x02) push<K::m8>(c, c->b);
            if (m & 0x04) push<K::x8>(c, c->x);
            if (m & 0x08) push<K::x8>(c, c->y);
            if (m & 0x10) push16(c, c->dpr);
            if (m & 0x20) push8(c, c->dt);
            if (m & 0x40) push8(c, c->pg);
            if (m & 0x80) push16(c, c->ps);
        }
        // Flags.
        else if constexpr (Op == 0x18 || Op == 0x38 || Op == 0x58 || Op == 0x78 || Op == 0xB8 || Op == 0xD8 ||
                           Op == 0xF8) {
            fetched<B, 0>(c);
            constexpr uint16_t f = (Op == 0x18 || Op == 0x38)   ? M377_C
                                   : (Op == 0x58 || Op == 0x78) ? M377_I
                                   : Op == 0xB8                 ? M377_V
                                                                : M377_M;
            // The opcodes that clear are 0x18, 0x58, 0xB8 and 0xD8. After 0xD8 or 0xF8 the M width
            // in W may no longer fit the next instruction.
            setf(c, f, Op == 0x38 || Op == 0x78 || Op == 0xF8);
        } else if constexpr (Op == 0xC2) {
            fetched<B, len>(c);
            // The mask is one byte, so the upper half of ps survives. M or X may change here too,
            // which matters to the instruction that follows.
            c->ps = static_cast<uint16_t>(c->ps & ~static_cast<uint16_t>(o & 0xFF));
        } else if constexpr (Op == 0xE2) {
            fetched<B, len>(c);
            c->ps = static_cast<uint16_t>(c->ps | static_cast<uint16_t>(o & 0xFF));
        }
        // Control transfer.
        else if constexpr (Op == 0x10 || Op == 0x30 || Op == 0x50 || Op == 0x70 || Op == 0x90 || Op == 0xB0 ||
                           Op == 0xD0 || Op == 0xF0) {
            fetched<B, 1>(c);
            // Each flag owns a pair of opcodes, hence the range tests: 0x90 and 0xB0 both test C.
            constexpr uint16_t f = Op < 0x40 ? M377_N : Op < 0x80 ? M377_V : Op < 0xC0 ? M377_C : M377_Z;
            const bool set = (c->ps & f) != 0;
            // Bit 5 of the opcode tells the pair apart: 0x10 branches with N clear, 0x30 with N
            // set.
            branch_to(c, static_cast<uint32_t>(o), (Op & 0x20) ? set : !set);
        } else if constexpr (Op == 0x80) {
            fetched<B, 1>(c);
            branch_to(c, static_cast<uint32_t>(o), true);
        } else if constexpr (Op == 0x82) {
            fetched<B, len>(c);
            // A 16-bit displacement needs no sign extension, as the sum wraps: adding 0xFFFD steps
            // back by three.
            c->pc = static_cast<uint16_t>(c->pc + static_cast<uint16_t>(o));
        } else if constexpr (Op == 0x4C) {
            fetched<B, len>(c);
            c->pc = static_cast<uint16_t>(o);
        } else if constexpr (Op == 0x6C) {
            fetched<B, len>(c);
            // The pointer lies in bank 0, but the target stays in the current program bank.
            c->pc = rd16(c, static_cast<uint32_t>(o & 0xFFFF));
        } else if constexpr (Op == 0x7C || Op == 0xFC) {
            fetched<B, len>(c);
            // The table index wraps at 16 bits, so the pointer is always read from the program
            // bank.
            const uint16_t p = static_cast<uint16_t>(static_cast<uint16_t>(o) + c->x);
            const uint16_t t = rd16(c, (static_cast<uint32_t>(c->pg) << 16) | p);
            // The target has been read already, so this push cannot alter the table entry that is
            // used. pc still holds the return address at this point.
            if constexpr (Op == 0xFC) push16(c, c->pc);
            c->pc = t;
        } else if constexpr (Op == 0x5C) {
            fetched<B, len>(c);
            c->pc = static_cast<uint16_t>(o);
            c->pg = static_cast<uint8_t>(o >> 16);
        } else if constexpr (Op == 0xDC) {
            fetched<B, len>(c);
            const uint16_t p = static_cast<uint16_t>(o);
            // The target is held in t until all three bytes are read, so callbacks during the
            // reads still see this instruction's pc and pg.
            const uint16_t t = rd16(c, p);
            c->pg = rd8(c, p + 2u);
            c->pc = t;
        } else if constexpr (Op == 0x20) {
            fetched<B, len>(c);
            // The address pushed is that of the next instruction itself; the return at 0x60 pops
            // it without adjustment.
            push16(c, c->pc);
            c->pc = static_cast<uint16_t>(o);
        } else if constexpr (Op == 0x22) {
            fetched<B, len>(c);
            // The bank goes first and pc second, because the long return pops them the other way
            // round. Both must be saved before they are overwritten below.
            push8(c, c->pg);
            push16(c, c->pc);
            c->pc = static_cast<uint16_t>(o);
            c->pg = static_cast<uint8_t>(o >> 16);
        } else if constexpr (Op == 0x60) {
            fetched<B, 0>(c);
            c->pc = pop16(c);
        } else if constexpr (Op == 0x6B) {
            fetched<B, 0>(c);
            c->pc = pop16(c);
            c->pg = pop8(c);
        } else if constexpr (Op == 0x40) {
            fetched<B, 0>(c);
            // The frame is expected to hold, from the lowest address up, two bytes of ps, two of
            // pc and one of pg.
            c->ps = pop16(c);
            c->pc = pop16(c);
            c->pg = pop8(c);
        }
        // Family instructions.
        else if constexpr (Op == 0x04 || Op == 0x0C || Op == 0x14 || Op == 0x1C) {
            fetched<B, len>(c);
            const uint32_t a = ea<M>(c, o);
            const uint32_t v = load<K::m8>(c, a);
            // Z reports the bits before the change: v = 0xF0 with mask 0x0F sets Z, although
            // setting the bits then stores 0xFF.
            setf(c, M377_Z, (v & mask_imm) == 0);
            store<K::m8>(c, a, Op < 0x10 ? (v | mask_imm) : (v & ~mask_imm));
        } else if constexpr (Op == 0x24 || Op == 0x2C || Op == 0x34 || Op == 0x3C) {
            fetched<B, len - 1>(c);  // the displacement comes after the data
            const uint32_t a = ea<M>(c, o);
            const uint32_t v = load<K::m8>(c, a) & mask_imm;
            fetched_late(c);
            // The displacement is the last operand byte, hence the shift by len - 1. The first
            // pair branches when all masked bits are set, the second when all are clear; with an
            // empty mask both branch.
            branch_to(c, static_cast<uint32_t>(o >> (8 * (len - 1))), Op < 0x30 ? v == mask_imm : v == 0);
        } else if constexpr (Op == 0x64 || Op == 0x74 || Op == 0x9C || Op == 0x9E) {
            fetched<B, len>(c);
            // mask_imm is simply the value to write here. Nothing is read from the target first,
            // and no flags change.
            store<K::m8>(c, ea<M>(c, o), mask_imm);
        } else if constexpr (Op == 0xCB || Op == 0xDB) {
            fetched<B, 0>(c);
            // The handler only leaves this mark; it does not wait or stop the caller itself.
            c->halted = 1;
        } else if constexpr (Op == 0x00 || Op == 0x12 || Op == 0x32 || Op == 0x42 || Op == 0xD2 || Op == 0xEA ||
                             Op == 0x02) {
            fetched<B, len>(c);  // these do nothing; 0x02 skips one byte
        } else {
            // The condition depends on Op, so the build fails only when an opcode that no branch
            // above claims is instantiated.
            static_assert(Op < 0, "every opcode has its handler or goes to the reference");
        }
    }
}

// The translated instruction at pg:pc through its own code, with depth - 1.
M377_INLINE void dispatch(m37710_cpu* c, const m377_chain* chain, int depth) {
    const snd_variant* v = m377_variant_at(c);
    // With no variant for the current state nothing runs and no step is counted; pc is unchanged,
    // so the caller can carry on from the same place.
    if (!v) return;
    g_snd_steps++;
    m377_fast_of(c, v)(c, v->bytes, chain, depth - 1);
}

// After an instruction: while depth > 0 and the chain holds, the next one.
M377_INLINE void next(m37710_cpu* c, const m377_chain* chain, int depth) {
    // depth is tested first, so at zero the chain is not consulted. Since dispatch hands on depth
    // - 1, this count bounds how deeply handlers can nest.
    if (depth <= 0 || !m377_chain_holds(c, chain)) return;
    dispatch(c, chain, depth);
}

}  // namespace m377_fast_detail
