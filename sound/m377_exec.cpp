// The MCU's one instruction executor. The caller has fetched the opcode (and
// the 0x42 prefix, which selects accumulator B through use_b); operands come
// from the fetch cursor, or from pg:pc when there is none.
#include "sound/m37710.h"
#include "sound/m377_mem.h"

using namespace m377;

namespace {

// Returns a reference, so a write through it lands in the register that use_b selects. Code that
// must work on A or B whatever the prefix says names c->a or c->b directly, as multiply, divide
// and block move do.
uint16_t& acc(m37710_cpu* c) { return c->use_b ? c->b : c->a; }

void set_flag(m37710_cpu* c, uint16_t f, bool on) {
    c->ps = static_cast<uint16_t>(on ? (c->ps | f) : (c->ps & ~f));
}

// Only the low byte is tested, so a caller may pass an unmasked value: 0x180 gives Z clear and N
// set.
void nz8(m37710_cpu* c, uint32_t v) {
    set_flag(c, M377_Z, (v & 0xFF) == 0);
    set_flag(c, M377_N, (v & 0x80) != 0);
}
void nz16(m37710_cpu* c, uint32_t v) {
    set_flag(c, M377_Z, (v & 0xFFFF) == 0);
    set_flag(c, M377_N, (v & 0x8000) != 0);
}
void nz_m(m37710_cpu* c, uint32_t v) { flag_m(c) ? nz8(c, v) : nz16(c, v); }
void nz_x(m37710_cpu* c, uint32_t v) { flag_x(c) ? nz8(c, v) : nz16(c, v); }

// An M-sized result into a register: with M set the high byte stays.
void put_m(m37710_cpu* c, uint16_t& r, uint32_t v) {
    // With M set, r = 0x1234 and v = 0xAB give 0x12AB; with M clear the whole register is
    // replaced.
    r = flag_m(c) ? static_cast<uint16_t>((r & 0xFF00) | (v & 0xFF)) : static_cast<uint16_t>(v);
}
// An X-sized load: with X set the high byte is cleared.
uint16_t size_x(const m37710_cpu* c, uint32_t v) {
    return static_cast<uint16_t>(flag_x(c) ? (v & 0xFF) : (v & 0xFFFF));
}

// Read from ps at each call, so the width follows M as it stands at that moment.
uint32_t mmask(const m37710_cpu* c) { return flag_m(c) ? 0xFFu : 0xFFFFu; }
uint32_t msign(const m37710_cpu* c) { return flag_m(c) ? 0x80u : 0x8000u; }

// V is set when both operands have the same sign and the sum has the other. With M set, 0x50 +
// 0x50 gives 0xA0: the operands agree in bit 7, the sum differs, so V and N are set and C is
// clear.
void op_adc(m37710_cpu* c, uint32_t value) {
    uint16_t& r = acc(c);
    uint32_t mask = mmask(c), sign = msign(c);
    uint32_t a = r & mask, v = value & mask;
    uint32_t carry = c->ps & M377_C;
    uint32_t sum;
    if (c->ps & M377_D) {
        sum = bcd_add(a, v, &carry, flag_m(c) ? 2 : 4);
    } else {
        sum = a + v + carry;
        // The carry has to be taken before the mask drops the bit that shows it.
        carry = sum > mask;
        sum &= mask;
    }
    set_flag(c, M377_C, carry != 0);
    set_flag(c, M377_V, (~(a ^ v) & (a ^ sum) & sign) != 0);
    nz_m(c, sum);
    put_m(c, r, sum);
}

// Subtracts by adding the complement plus C, so C set means no borrow. With M set and C set, 0x10
// - 0x20 becomes 0x10 + 0xDF + 1 = 0xF0: C is clear for the borrow and N is set.
void op_sbc(m37710_cpu* c, uint32_t value) {
    uint16_t& r = acc(c);
    uint32_t mask = mmask(c), sign = msign(c);
    // Because v is already complemented, the overflow test below can have the same form as in
    // op_adc.
    uint32_t a = r & mask, v = ~value & mask;
    uint32_t res = a + v + (c->ps & M377_C);
    set_flag(c, M377_C, res > mask);
    res &= mask;
    set_flag(c, M377_V, (~(a ^ v) & (a ^ res) & sign) != 0);
    nz_m(c, res);
    put_m(c, r, res);
}

// The width is a parameter because accumulator compares follow M and index compares follow X. Both
// sides are masked first, since a register can hold a high byte that an 8-bit compare must ignore.
// In 8 bits, 0x10 against 0x20 clears C and sets N from the difference 0xF0. V is left alone.
void op_cmp_val(m37710_cpu* c, uint32_t left, uint32_t right, bool wide) {
    uint32_t mask = wide ? 0xFFFFu : 0xFFu;
    left &= mask;
    right &= mask;
    set_flag(c, M377_C, left >= right);
    set_flag(c, M377_Z, left == right);
    set_flag(c, M377_N, ((left - right) & (wide ? 0x8000u : 0x80u)) != 0);
}

// kind: 0 ASL, 1 LSR, 2 ROL, 3 ROR; returns the M-sized result and sets C, N, Z.
uint32_t shift_value(m37710_cpu* c, uint32_t v, int kind) {
    uint32_t mask = mmask(c), sign = msign(c);
    v &= mask;
    // The old carry must be saved before set_flag replaces C, as the rotates shift it in. With M
    // set, ROR of 0x01 with C set gives 0x80 and sets C again from bit 0.
    uint32_t cin = c->ps & M377_C;
    uint32_t out;
    switch (kind) {
    case 0: out = (v << 1) & mask; set_flag(c, M377_C, (v & sign) != 0); break;
    case 1: out = v >> 1; set_flag(c, M377_C, (v & 1) != 0); break;
    case 2: out = ((v << 1) | cin) & mask; set_flag(c, M377_C, (v & sign) != 0); break;
    default: out = (v >> 1) | (cin ? sign : 0); set_flag(c, M377_C, (v & 1) != 0); break;
    }
    nz_m(c, out);
    return out;
}

// The read-modify-write memory forms by the low five opcode bits.
uint32_t rmw_ea(m37710_cpu* c, uint16_t op) {
    // Working out the address consumes the operand bytes, so this is called once per instruction
    // and the address is used for both the load and the store.
    switch (op & 0x1F) {
    case 0x06: return ea_direct(c);
    case 0x0E: return ea_abs(c);
    case 0x16: return ea_direct_x(c);
    default: return ea_abs_i(c, c->x);  // 0x1E
    }
}

void rmw_shift(m37710_cpu* c, uint32_t addr, int kind) {
    uint32_t v = load_m(c, addr);
    store_m(c, addr, static_cast<uint16_t>(shift_value(c, v, kind)));
}

void rmw_step(m37710_cpu* c, uint32_t addr, int delta) {
    // A delta of -1 converts to 0xFFFFFFFF and the mask makes it wrap at the operand's width: with
    // M set, 0x00 steps down to 0xFF. C and V do not change.
    uint32_t v = (load_m(c, addr) + static_cast<uint32_t>(delta)) & mmask(c);
    nz_m(c, v);
    store_m(c, addr, static_cast<uint16_t>(v));
}

void op_seb_clb(m37710_cpu* c, uint32_t addr, bool set) {
    // The mask follows the address in the instruction, so the caller must already have decoded
    // addr. It is one or two bytes long, depending on M.
    uint32_t mask = imm_m(c);
    uint32_t v = load_m(c, addr);
    // Z reflects the masked bits as they were before the write.
    set_flag(c, M377_Z, (v & mask) == 0);
    store_m(c, addr, static_cast<uint16_t>(set ? (v | mask) : (v & ~mask)));
}

void branch(m37710_cpu* c, bool taken) {
    // The displacement is fetched even when the branch is not taken, otherwise pc would stop on
    // it.
    uint8_t d = fetch8(c);
    if (!taken) return;
    // The displacement is signed and counts from the byte after it, so 0xFE on a two-byte branch
    // returns to its own opcode. The sum wraps at 16 bits and pg stays the same.
    c->pc = static_cast<uint16_t>(c->pc + static_cast<uint16_t>(static_cast<int8_t>(d)));
    c->cycles += 2;
}

// Operands come in the order address, mask, displacement. The set form needs every mask bit to be
// 1 and the clear form needs every one to be 0, so mask 0x03 on value 0x01 takes neither branch,
// while a zero mask takes both.
void bit_branch(m37710_cpu* c, uint32_t addr, bool set) {
    uint32_t mask = imm_m(c);
    uint32_t v = load_m(c, addr) & mask;
    branch(c, set ? v == mask : v == 0);
}

// Effective address of the accumulator group's memory modes, by the low five
// opcode bits.
uint32_t group_ea(m37710_cpu* c, unsigned lo) {
    // Immediate mode 0x09 has no address and is dealt with by exec_group before it gets here.
    switch (lo) {
    case 0x01: return ea_x_ind(c);
    case 0x03: return ea_stack(c);
    case 0x05: return ea_direct(c);
    case 0x07: return ea_indl(c);
    case 0x0D: return ea_abs(c);
    case 0x0F: return ea_long(c);
    case 0x11: return ea_ind_y(c);
    case 0x12: return ea_ind(c);
    case 0x13: return ea_stack_y(c);
    case 0x15: return ea_direct_x(c);
    case 0x17: return ea_indl_y(c);
    case 0x19: return ea_abs_i(c, c->y);
    case 0x1D: return ea_abs_i(c, c->x);
    default: return ea_long_x(c);  // 0x1F
    }
}

bool is_group(uint16_t op) { return op <= 0xFF && group_op(op); }

// The top three bits choose the operation and the low five the operand form: 0x69 splits into kind
// 3 and mode 0x09, an add with an immediate.
void exec_group(m37710_cpu* c, uint16_t op) {
    unsigned lo = op & 0x1F, kind = op >> 5;
    // The store is handled before the common load so that its target is not read first. Opcode
    // 0x89 would land here as a store, so group_op must not accept it; m377_exec sends it to
    // exec_ext.
    if (kind == 4) {  // STA
        store_m(c, group_ea(c, lo), acc(c));
        return;
    }
    uint32_t v = lo == 0x09 ? imm_m(c) : load_m(c, group_ea(c, lo));
    uint16_t& r = acc(c);
    switch (kind) {
    // The flags can be taken from the whole register because nz_m looks only at the M-sized part.
    case 0: put_m(c, r, r | v); nz_m(c, r); break;
    case 1: put_m(c, r, r & v); nz_m(c, r); break;
    case 2: put_m(c, r, r ^ v); nz_m(c, r); break;
    case 3: op_adc(c, v); break;
    case 5: put_m(c, r, v); nz_m(c, v); break;
    case 6: op_cmp_val(c, r, v, !flag_m(c)); break;
    default: op_sbc(c, v); break;
    }
}

uint32_t m89_operand(m37710_cpu* c, uint8_t sub) {
    switch (sub & 0x1F) {
    case 0x09: return imm_m(c);
    case 0x01: return load_m(c, ea_x_ind(c));
    case 0x03: return load_m(c, ea_stack(c));
    case 0x05: return load_m(c, ea_direct(c));
    case 0x0D: return load_m(c, ea_abs(c));
    case 0x11: return load_m(c, ea_ind_y(c));
    case 0x12: return load_m(c, ea_ind(c));
    case 0x15: return load_m(c, ea_direct_x(c));
    case 0x19: return load_m(c, ea_abs_i(c, c->y));
    default: return load_m(c, ea_abs_i(c, c->x));  // 0x1D
    }
}

// This list and the switch in m89_operand must agree: a mode accepted here but absent there would
// be decoded as 0x1D.
bool m89_mode_ok(uint8_t low5) {
    switch (low5) {
    case 0x01: case 0x03: case 0x05: case 0x09: case 0x0D: case 0x11: case 0x12: case 0x15: case 0x19: case 0x1D:
        return true;
    default:
        return false;
    }
}

// The product is twice the operand width, with its low half in A and its high half in B. With M
// set, 0x20 * 0x10 = 0x0200 puts 0x00 in A's low byte and 0x02 in B's, and keeps both high bytes.
// N and Z describe the whole product, so Z is clear here.
void op_mpy(m37710_cpu* c, uint32_t v) {
    if (flag_m(c)) {
        uint32_t p = (c->a & 0xFFu) * (v & 0xFFu);
        c->a = static_cast<uint16_t>((c->a & 0xFF00) | (p & 0xFF));
        c->b = static_cast<uint16_t>((c->b & 0xFF00) | ((p >> 8) & 0xFF));
        set_flag(c, M377_N, (p & 0x8000) != 0);
        set_flag(c, M377_Z, p == 0);
    } else {
        uint32_t p = static_cast<uint32_t>(c->a) * (v & 0xFFFFu);
        c->a = static_cast<uint16_t>(p);
        c->b = static_cast<uint16_t>(p >> 16);
        set_flag(c, M377_N, (p & 0x80000000u) != 0);
        set_flag(c, M377_Z, p == 0);
    }
    set_flag(c, M377_C, false);
}

// B holds the high half of the dividend and A the low half; the quotient goes to A and the
// remainder to B. With M set, B = 0x01, A = 0x05 and divisor 0x10 give 0x105 / 0x10: A = 0x10, B =
// 0x05.
void op_div(m37710_cpu* c, uint32_t v) {
    bool m8 = flag_m(c);
    uint32_t dividend = m8 ? (((c->b & 0xFFu) << 8) | (c->a & 0xFFu)) : ((static_cast<uint32_t>(c->b) << 16) | c->a);
    uint32_t divisor = v & mmask(c);
    set_flag(c, M377_C, false);
    // The zero test must come first, as it stops the division beside it from running. A quotient
    // too wide for A also ends here: with M set, 0x1000 / 0x10 = 0x100 exceeds 0xFF. A, B, N and Z
    // then keep their values.
    if (divisor == 0 || dividend / divisor > mmask(c)) {
        set_flag(c, M377_V, true);
        return;
    }
    uint32_t q = dividend / divisor, r = dividend % divisor;
    put_m(c, c->a, q);
    put_m(c, c->b, r);
    set_flag(c, M377_N, (q & msign(c)) != 0);
    set_flag(c, M377_V, false);
    set_flag(c, M377_Z, q == 0);
}

void exec_ext(m37710_cpu* c) {
    uint8_t sub = fetch8(c);
    // Both tests are needed to separate multiply and divide from the other codes. 0x09 is a
    // multiply and 0x29 a divide, both immediate; 0x49 has the same mode bits but fails the range
    // test, and 0x28 has no valid mode, so both reach the switch.
    if (m89_mode_ok(sub & 0x1F) && (sub & 0xE0) <= 0x20) {
        uint32_t v = m89_operand(c, sub);
        if (sub & 0x20)
            op_div(c, v);
        else
            op_mpy(c, v);
        return;
    }
    switch (sub) {
    // All 16 bits change places whatever M says; only the flags follow the M width.
    case 0x28: {
        uint16_t t = c->a;
        c->a = c->b;
        c->b = t;
        nz_m(c, c->a);
        return;
    }
    case 0x49: {
        uint32_t n = imm_m(c);
        if (flag_m(c)) {
            unsigned k = n & 7;
            uint32_t lo = c->a & 0xFFu;
            // A left rotate: 0x81 by 3 gives 0x0C. Masking the right shift with 7 turns the 8 that
            // k = 0 would give into 0, which leaves the byte unchanged. No flags are set.
            lo = ((lo << k) | (lo >> ((8 - k) & 7))) & 0xFF;
            c->a = static_cast<uint16_t>((c->a & 0xFF00) | lo);
        } else {
            unsigned k = n & 15;
            uint32_t w = c->a;
            c->a = static_cast<uint16_t>((w << k) | (w >> ((16 - k) & 15)));
        }
        return;
    }
    case 0xC2: c->dt = fetch8(c); return;
    default:
        c->stopped = 1;
        // The 0x200 marks the code as one that followed 0x89. By now pc is past both bytes, so pc
        // - 2 is the address of the 0x89.
        c->fail_op = static_cast<uint16_t>(0x200 | sub);
        c->fail_addr = (static_cast<uint32_t>(c->pg) << 16) | static_cast<uint16_t>(c->pc - 2);
        return;
    }
}

// Moves one byte per execution, with all progress held in A, X, Y and pc. The destination bank
// comes first in the instruction and remains in dt afterwards.
void block_move(m37710_cpu* c, int dir) {
    uint8_t dst = fetch8(c), src = fetch8(c);
    c->dt = dst;
    uint8_t v = rd8(c, (static_cast<uint32_t>(src) << 16) | c->x);
    wr8(c, (static_cast<uint32_t>(dst) << 16) | c->y, v);
    auto move = [&](uint16_t r) {
        uint16_t n = static_cast<uint16_t>(r + dir);
        // With X set, the index wraps within its low byte and keeps its high byte.
        return flag_x(c) ? static_cast<uint16_t>((r & 0xFF00) | (n & 0xFF)) : n;
    };
    c->x = move(c->x);
    c->y = move(c->y);
    uint16_t before = c->a;
    c->a = static_cast<uint16_t>(c->a - 1);
    // Stepping back over the opcode and two bank bytes makes the same instruction run again. The
    // test uses the count before the decrement, so A holds the number of bytes minus one: A = 2
    // moves three bytes and ends at 0xFFFF. The count is 16 bits even with M set.
    if (before != 0) c->pc = static_cast<uint16_t>(c->pc - 3);
}

void push_m(m37710_cpu* c, uint16_t v) { flag_m(c) ? push8(c, static_cast<uint8_t>(v)) : push16(c, v); }
void push_x(m37710_cpu* c, uint16_t v) { flag_x(c) ? push8(c, static_cast<uint8_t>(v)) : push16(c, v); }
uint16_t pull_m(m37710_cpu* c) { return flag_m(c) ? pop8(c) : pop16(c); }
uint16_t pull_x(m37710_cpu* c) { return flag_x(c) ? pop8(c) : pop16(c); }

// Registers are pushed from the lowest mask bit to the highest, which op_pul must mirror. ps goes
// last so that it is the first to come back.
void op_psh(m37710_cpu* c) {
    uint8_t mask = fetch8(c);
    if (mask & 0x01) push_m(c, c->a);
    if (mask & 0x02) push_m(c, c->b);
    if (mask & 0x04) push_x(c, c->x);
    if (mask & 0x08) push_x(c, c->y);
    if (mask & 0x10) push16(c, c->dpr);
    if (mask & 0x20) push8(c, c->dt);
    if (mask & 0x40) push8(c, c->pg);
    if (mask & 0x80) push16(c, c->ps);
}

void op_pul(m37710_cpu* c) {
    uint8_t mask = fetch8(c);
    // ps has to be restored first, because its M and X decide how many bytes the later pulls take.
    // Mask bit 0x40 pulls nothing, so a pg byte pushed by op_psh is not removed here.
    if (mask & 0x80) c->ps = pop16(c);
    if (mask & 0x20) c->dt = pop8(c);
    if (mask & 0x10) c->dpr = pop16(c);
    if (mask & 0x08) c->y = size_x(c, pull_x(c));
    if (mask & 0x04) c->x = size_x(c, pull_x(c));
    if (mask & 0x02) put_m(c, c->b, pull_m(c));
    if (mask & 0x01) put_m(c, c->a, pull_m(c));
}

// With X set, only the low byte counts and the high byte is kept, unlike a load through size_x.
// 0xFF steps up to 0x00 and sets Z.
void inc_index(m37710_cpu* c, uint16_t& r, int delta) {
    uint16_t n = static_cast<uint16_t>(r + delta);
    r = flag_x(c) ? static_cast<uint16_t>((r & 0xFF00) | (n & 0xFF)) : n;
    nz_x(c, r);
}

// X is indexed by Y and Y by X, so a register is never its own index.
uint32_t index_ea(m37710_cpu* c, uint16_t op) {
    // LDX/LDY/STX/STY/CPX/CPY memory forms.
    switch (op) {
    case 0xA4: case 0xA6: case 0x84: case 0x86: case 0xC4: case 0xE4: return ea_direct(c);
    case 0xAC: case 0xAE: case 0x8C: case 0x8E: case 0xCC: case 0xEC: return ea_abs(c);
    case 0xB4: case 0x94: return ea_direct_x(c);
    case 0xB6: case 0x96: return ea_direct_y(c);
    case 0xBC: return ea_abs_i(c, c->x);
    default: return ea_abs_i(c, c->y);  // 0xBE
    }
}

}  // namespace

// Accumulator operations with regular encodings leave through exec_group; the switch covers the
// rest. Each case must consume exactly its own operand bytes, or pc ends up inside the
// instruction. m377_exec_variant counts a base cycle before the call, and a taken branch adds its
// extra ones in branch.
void m377_exec(m37710_cpu* c, uint16_t op) {
    if (is_group(op)) {
        exec_group(c, op);
        return;
    }
    switch (op) {
    // Shifts, rotates, increments and decrements.
    case 0x0A: put_m(c, acc(c), shift_value(c, acc(c), 0)); break;
    case 0x4A: put_m(c, acc(c), shift_value(c, acc(c), 1)); break;
    case 0x2A: put_m(c, acc(c), shift_value(c, acc(c), 2)); break;
    case 0x6A: put_m(c, acc(c), shift_value(c, acc(c), 3)); break;
    case 0x06: case 0x0E: case 0x16: case 0x1E:
    case 0x26: case 0x2E: case 0x36: case 0x3E:
    case 0x46: case 0x4E: case 0x56: case 0x5E:
    case 0x66: case 0x6E: case 0x76: case 0x7E: {
        // The opcode order differs from shift_value's numbering, hence the table: 0x46 >> 5 is 2,
        // which maps to kind 1, LSR.
        static constexpr int k_kind[4] = {0, 2, 1, 3};  // ASL, ROL, LSR, ROR by op >> 5
        rmw_shift(c, rmw_ea(c, op), k_kind[op >> 5]);
        break;
    }
    case 0x3A:
    case 0x1A: {
        uint16_t& r = acc(c);
        // Adding 0xFFFF is a decrement at either width once masked: 0 becomes 0xFF with M set and
        // 0xFFFF with M clear.
        uint32_t v = (r + (op == 0x3A ? 1u : 0xFFFFu)) & mmask(c);
        nz_m(c, v);
        put_m(c, r, v);
        break;
    }
    case 0xE6: case 0xEE: case 0xF6: case 0xFE: rmw_step(c, rmw_ea(c, op), 1); break;
    case 0xC6: case 0xCE: case 0xD6: case 0xDE: rmw_step(c, rmw_ea(c, op), -1); break;

    // Index registers.
    case 0xA2: c->x = size_x(c, imm_i(c)); nz_x(c, c->x); break;
    case 0xA0: c->y = size_x(c, imm_i(c)); nz_x(c, c->y); break;
    case 0xA6: case 0xAE: case 0xB6: case 0xBE:
        c->x = size_x(c, load_x(c, index_ea(c, op)));
        nz_x(c, c->x);
        break;
    case 0xA4: case 0xAC: case 0xB4: case 0xBC:
        c->y = size_x(c, load_x(c, index_ea(c, op)));
        nz_x(c, c->y);
        break;
    case 0x86: case 0x8E: case 0x96: store_x(c, index_ea(c, op), c->x); break;
    case 0x84: case 0x8C: case 0x94: store_x(c, index_ea(c, op), c->y); break;
    case 0xE0: op_cmp_val(c, c->x, imm_i(c), !flag_x(c)); break;
    case 0xC0: op_cmp_val(c, c->y, imm_i(c), !flag_x(c)); break;
    case 0xE4: case 0xEC: op_cmp_val(c, c->x, load_x(c, index_ea(c, op)), !flag_x(c)); break;
    case 0xC4: case 0xCC: op_cmp_val(c, c->y, load_x(c, index_ea(c, op)), !flag_x(c)); break;
    case 0xE8: inc_index(c, c->x, 1); break;
    case 0xC8: inc_index(c, c->y, 1); break;
    case 0xCA: inc_index(c, c->x, -1); break;
    case 0x88: inc_index(c, c->y, -1); break;

    // Transfers.
    case 0xAA: c->x = size_x(c, acc(c)); nz_x(c, c->x); break;
    case 0xA8: c->y = size_x(c, acc(c)); nz_x(c, c->y); break;
    case 0xBA: c->x = size_x(c, c->s); nz_x(c, c->x); break;
    // The size follows the destination, so with M set only the index's low byte is copied and the
    // accumulator keeps its high byte.
    case 0x8A: put_m(c, acc(c), c->x); nz_m(c, c->x); break;
    case 0x98: put_m(c, acc(c), c->y); nz_m(c, c->y); break;
    case 0x9A: c->s = c->x; break;
    case 0x9B: c->y = c->x; nz_x(c, c->y); break;
    case 0xBB: c->x = c->y; nz_x(c, c->x); break;
    case 0x1B: c->s = c->a; break;
    // Transfers between A and s or dpr move 16 bits whatever M says, so their flags use nz16.
    case 0x3B: c->a = c->s; nz16(c, c->a); break;
    case 0x5B: c->dpr = c->a; nz16(c, c->dpr); break;
    case 0x7B: c->a = c->dpr; nz16(c, c->a); break;

    // Stack.
    case 0x48: push_m(c, acc(c)); break;
    case 0x68: {
        uint16_t& r = acc(c);
        put_m(c, r, pull_m(c));
        nz_m(c, r);
        break;
    }
    case 0xDA: push_x(c, c->x); break;
    case 0x5A: push_x(c, c->y); break;
    case 0xFA: c->x = size_x(c, pull_x(c)); nz_x(c, c->x); break;
    case 0x7A: c->y = size_x(c, pull_x(c)); nz_x(c, c->y); break;
    case 0x08: push16(c, c->ps); break;
    case 0x28: c->ps = pop16(c); break;
    case 0x0B: push16(c, c->dpr); break;
    case 0x2B: c->dpr = pop16(c); nz16(c, c->dpr); break;
    case 0x4B: push8(c, c->pg); break;
    case 0x8B: push8(c, c->dt); break;
    case 0xAB: c->dt = pop8(c); nz8(c, c->dt); break;
    case 0xF4: push16(c, fetch16(c)); break;
    case 0xD4: push16(c, rd16(c, ea_direct(c))); break;
    case 0x62: {
        // The fetch needs its own statement because it moves pc, and the sum must use pc after the
        // operand. With pc then at 0x8003, d = 0xFFFD pushes 0x8000.
        uint16_t d = fetch16(c);
        push16(c, static_cast<uint16_t>(c->pc + d));
        break;
    }
    case 0xEB: op_psh(c); break;
    case 0xFB: op_pul(c); break;

    // Flags.
    case 0x18: set_flag(c, M377_C, false); break;
    case 0x38: set_flag(c, M377_C, true); break;
    case 0x58: set_flag(c, M377_I, false); break;
    case 0x78: set_flag(c, M377_I, true); break;
    case 0xB8: set_flag(c, M377_V, false); break;
    case 0xD8: set_flag(c, M377_M, false); break;
    case 0xF8: set_flag(c, M377_M, true); break;
    // Complementing the zero-extended byte leaves ones in the upper half, so the high byte of ps
    // survives. A mask of 0x30 clears M and X together.
    case 0xC2: c->ps = static_cast<uint16_t>(c->ps & ~static_cast<uint16_t>(fetch8(c))); break;
    case 0xE2: c->ps = static_cast<uint16_t>(c->ps | fetch8(c)); break;

    // Control transfer.
    case 0x10: branch(c, !(c->ps & M377_N)); break;
    case 0x30: branch(c, (c->ps & M377_N) != 0); break;
    case 0x50: branch(c, !(c->ps & M377_V)); break;
    case 0x70: branch(c, (c->ps & M377_V) != 0); break;
    case 0x90: branch(c, !(c->ps & M377_C)); break;
    case 0xB0: branch(c, (c->ps & M377_C) != 0); break;
    case 0xD0: branch(c, !(c->ps & M377_Z)); break;
    case 0xF0: branch(c, (c->ps & M377_Z) != 0); break;
    case 0x80: branch(c, true); break;
    case 0x82: {
        uint16_t d = fetch16(c);
        c->pc = static_cast<uint16_t>(c->pc + d);
        break;
    }
    case 0x4C: c->pc = fetch16(c); break;
    // The pointer is read from bank 0, while the jump itself stays in the current pg.
    case 0x6C: c->pc = rd16(c, fetch16(c)); break;
    case 0x7C: {
        // The indexed pointer wraps at 16 bits and is read from the program bank: 0xFFFE + 4 reads
        // at 0x0002 of pg.
        uint16_t p = static_cast<uint16_t>(fetch16(c) + c->x);
        c->pc = rd16(c, (static_cast<uint32_t>(c->pg) << 16) | p);
        break;
    }
    case 0x5C: {
        uint32_t t = fetch24(c);
        c->pc = static_cast<uint16_t>(t);
        c->pg = static_cast<uint8_t>(t >> 16);
        break;
    }
    case 0xDC: {
        uint16_t p = fetch16(c);
        uint16_t t = rd16(c, p);
        c->pg = rd8(c, p + 2u);
        c->pc = t;
        break;
    }
    case 0x20: {
        uint16_t t = fetch16(c);
        // pc is already past the operand, so the pushed value is the next instruction's address
        // and 0x60 can load it back without adjustment.
        push16(c, c->pc);
        c->pc = t;
        break;
    }
    case 0x22: {
        uint32_t t = fetch24(c);
        // pg is pushed before pc because 0x6B pulls pc first and then pg.
        push8(c, c->pg);
        push16(c, c->pc);
        c->pc = static_cast<uint16_t>(t);
        c->pg = static_cast<uint8_t>(t >> 16);
        break;
    }
    case 0xFC: {
        uint16_t p = static_cast<uint16_t>(fetch16(c) + c->x);
        uint16_t t = rd16(c, (static_cast<uint32_t>(c->pg) << 16) | p);
        push16(c, c->pc);
        c->pc = t;
        break;
    }
    case 0x60: c->pc = pop16(c); break;
    case 0x6B:
        c->pc = pop16(c);
        c->pg = pop8(c);
        break;
    case 0x40:
        // Whatever enters an interrupt must push pg, pc and ps in that order for this to unwind
        // it.
        c->ps = pop16(c);
        c->pc = pop16(c);
        c->pg = pop8(c);
        break;

    // Family instructions.
    case 0x04: op_seb_clb(c, ea_direct(c), true); break;
    case 0x0C: op_seb_clb(c, ea_abs(c), true); break;
    case 0x14: op_seb_clb(c, ea_direct(c), false); break;
    case 0x1C: op_seb_clb(c, ea_abs(c), false); break;
    case 0x24: bit_branch(c, ea_direct(c), true); break;
    case 0x2C: bit_branch(c, ea_abs(c), true); break;
    case 0x34: bit_branch(c, ea_direct(c), false); break;
    case 0x3C: bit_branch(c, ea_abs(c), false); break;
    // The address goes into a local first because both calls consume operand bytes and C++ does
    // not fix the order in which arguments are evaluated. The address bytes come before the
    // immediate.
    case 0x64: { uint32_t a = ea_direct(c); store_m(c, a, imm_m(c)); break; }
    case 0x74: { uint32_t a = ea_direct_x(c); store_m(c, a, imm_m(c)); break; }
    case 0x9C: { uint32_t a = ea_abs(c); store_m(c, a, imm_m(c)); break; }
    case 0x9E: { uint32_t a = ea_abs_i(c, c->x); store_m(c, a, imm_m(c)); break; }
    case 0x54: block_move(c, 1); break;
    case 0x44: block_move(c, -1); break;
    // Only the flag is raised. pc already points past the opcode, so once halted is cleared
    // execution goes on with the next instruction.
    case 0xCB:
    case 0xDB: c->halted = 1; break;
    // The operand byte has no effect but must be consumed to keep pc on an instruction boundary.
    case 0x02: fetch8(c); break;
    case 0x89: exec_ext(c); break;
    default: break;  // 0x00, 0x12, 0x32, 0x42, 0xD2, 0xEA and anything above 0xFF
    }
}
