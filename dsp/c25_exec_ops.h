// The instructions as the translated DSP program performs them. Each takes the
// instruction word (a constant in the generated cases, so the field decoding
// folds away) and, for two-word forms, the second word.
#pragma once
#include "dsp/c25_core.h"

#include <cstdint>

// Callers pass the exact 64-bit result, so overflow is still visible here. With ovm set,
// 0x7FFFFFFF + 1 stays 0x7FFFFFFF; with it clear, the low 32 bits are kept and acc wraps to
// 0x80000000.
template <class D>
C25_INLINE int32_t c25x_sat(const D* d, int64_t v)
{
    if (d->ovm) {
        if (v > INT32_MAX)
            return INT32_MAX;
        if (v < INT32_MIN)
            return INT32_MIN;
    }
    return int32_t(uint32_t(uint64_t(v)));
}

// Sum into acc; carry out when the old acc as unsigned exceeds the result.
template <class D>
C25_INLINE void c25x_acc_add(D* d, int64_t v)
{
    uint32_t old = uint32_t(d->acc);
    d->acc = c25x_sat(d, int64_t(d->acc) + v);
    // The comparison uses the value after clamping. 0xFFFFFFFF + 1 gives 0 and sets carry, while
    // an ovm clamp that leaves acc at 0x7FFFFFFF clears it.
    d->c = old > uint32_t(d->acc);
}

// Difference into acc; carry means no borrow.
template <class D>
C25_INLINE void c25x_acc_sub(D* d, int64_t v)
{
    uint32_t old = uint32_t(d->acc);
    d->acc = c25x_sat(d, int64_t(d->acc) - v);
    // Equality counts as no borrow, so subtracting 0 sets carry. 5 - 3 gives 2 and carry 1; 3 - 5
    // gives 0xFFFFFFFE and carry 0.
    d->c = old >= uint32_t(d->acc);
}

// Multiplies instead of shifting so that negative values are well defined, and returns 64 bits so
// that c25x_sat can still see what passed bit 31.
C25_INLINE int64_t c25x_shl(int32_t v, uint32_t s) { return int64_t(v) * (int64_t(1) << (s & 15)); }

// Operand address of a memory-reference word; an indirect one updates AR(ARP)
// and ARP before the instruction acts.
template <class D>
C25_INLINE uint16_t c25x_ea(D* d, uint16_t w)
{
    if (w & 0x80) {
        // The address is taken before c25_ind runs, because that call changes this register and
        // may also select another one through arp.
        uint16_t a = d->ar[d->arp & 7];
        c25_ind(d, w & 0xFFu);
        return a;
    }
    // Direct form: a 128-word page from dp plus a 7-bit offset. With dp 4 and offset 5 the address
    // is 0x205.
    return uint16_t(uint32_t(d->dp) << 7 | (w & 0x7Fu));
}

// Call this once per operand: each call moves the address register again, and in half mode 2 a DSP
// RAM read also reloads half_latch.
template <class D>
C25_INLINE uint16_t c25x_raw(D* d, uint16_t w) { return c25_dr_in(d, c25x_ea(d, w)); }

template <class D>
C25_INLINE int32_t c25x_dma(D* d, uint16_t w)
{
    uint16_t v = c25x_raw(d, w);
    // 0xFFFF becomes -1 with sxm set and 65535 with it clear.
    return d->sxm ? int32_t(int16_t(v)) : int32_t(v);
}

template <class D>
C25_INLINE int32_t c25x_k16(const D* d, uint16_t k) { return d->sxm ? int32_t(int16_t(k)) : int32_t(k); }

// The second word of a two-word instruction, from its copy when it has one.
template <class D>
C25_INLINE uint16_t c25x_fetch(D* d)
{
    // pc must already be past the first word. It advances even when the word comes from op_words,
    // so both sources leave pc on the next instruction.
    uint16_t v = d->op_words ? d->op_words[1] : d->prog[d->pc];
    d->pc = uint16_t(d->pc + 1);
    return v;
}

bool c25x_fail_at(c25_dsp* d, const char* why, uint16_t pc);
// Ends a case whose expected words no longer match program memory; the C25X_CHECK macros return
// its result.
template <class D>
C25_INLINE bool c25x_foreign(D* d, uint16_t pc)
{
    return c25x_fail_at(d, "program memory holds no translated program here", pc);
}
template <class D>
C25_INLINE bool c25x_nocase(D* d, uint16_t pc) { return c25x_fail_at(d, "no translation for this address", pc); }

// Bits 8 to 11, which hold a shift count, a bit code or a port number depending on the
// instruction.
constexpr uint32_t c25x_f4(uint16_t w) { return (w >> 8) & 15u; }
// Bits 8 to 10, which hold an auxiliary register number or the shift of a store.
constexpr uint32_t c25x_f3(uint16_t w) { return (w >> 8) & 7u; }

// Loads.
template <class D>
C25_INLINE void c25x_LAC(D* d, uint16_t w) { d->acc = int32_t(uint32_t(c25x_shl(c25x_dma(d, w), c25x_f4(w)))); }
template <class D>
C25_INLINE void c25x_LALK(D* d, uint16_t w, uint16_t k)
{
    // A load neither clamps nor touches carry. With k 0x8000 and shift 4, acc becomes 0xFFF80000
    // when sxm is set and 0x00080000 when it is clear.
    d->acc = int32_t(uint32_t(c25x_shl(c25x_k16(d, k), c25x_f4(w))));
}
template <class D>
C25_INLINE void c25x_LACK(D* d, uint16_t w) { d->acc = int32_t(w & 0xFFu); }
template <class D>
C25_INLINE void c25x_ZAC(D* d, uint16_t) { d->acc = 0; }
// Clears the low half, so a following ADDS of the low word completes a 32-bit value without sign
// extension getting in the way.
template <class D>
C25_INLINE void c25x_ZALH(D* d, uint16_t w) { d->acc = int32_t(uint32_t(c25x_raw(d, w)) << 16); }
template <class D>
C25_INLINE void c25x_ZALS(D* d, uint16_t w) { d->acc = int32_t(c25x_raw(d, w)); }

// Add and subtract.
template <class D>
C25_INLINE void c25x_ADD(D* d, uint16_t w) { c25x_acc_add(d, c25x_shl(c25x_dma(d, w), c25x_f4(w))); }
template <class D>
C25_INLINE void c25x_SUB(D* d, uint16_t w) { c25x_acc_sub(d, c25x_shl(c25x_dma(d, w), c25x_f4(w))); }
template <class D>
C25_INLINE void c25x_ADDK(D* d, uint16_t w) { c25x_acc_add(d, int64_t(w & 0xFFu)); }
template <class D>
C25_INLINE void c25x_SUBK(D* d, uint16_t w) { c25x_acc_sub(d, int64_t(w & 0xFFu)); }
template <class D>
C25_INLINE void c25x_ADLK(D* d, uint16_t w, uint16_t k) { c25x_acc_add(d, c25x_shl(c25x_k16(d, k), c25x_f4(w))); }
template <class D>
C25_INLINE void c25x_ADDS(D* d, uint16_t w)
{
    uint32_t old = uint32_t(d->acc);
    int64_t s = int64_t(d->acc) + c25x_raw(d, w);
    // The operand is unsigned, so the sum can only overflow upwards and the lower limit needs no
    // test.
    d->acc = d->ovm && s > INT32_MAX ? INT32_MAX : int32_t(uint32_t(uint64_t(s)));
    d->c = old > uint32_t(d->acc);
}
template <class D>
C25_INLINE void c25x_ADDC(D* d, uint16_t w)
{
    uint32_t old = uint32_t(d->acc);
    d->acc = c25x_sat(d, int64_t(d->acc) + c25x_raw(d, w) + (d->c & 1));
    // Carry is kept when acc does not change: either the operand and carry were both zero, or acc
    // was already held at the positive limit.
    if (uint32_t(d->acc) != old)
        d->c = old > uint32_t(d->acc);
}
// Works on the upper half alone and passes the low half through, even when the upper half is
// clamped.
template <class D>
C25_INLINE void c25x_ADDH(D* d, uint16_t w)
{
    uint32_t old = uint32_t(d->acc);
    uint32_t hi = old >> 16, v = c25x_raw(d, w);
    uint32_t s = hi + v;
    // Carry is only ever set here; a sum without a carry out leaves the earlier value standing.
    if (s > 0xFFFFu)
        d->c = 1;
    uint32_t nh = s & 0xFFFFu;
    // Signed overflow: both inputs have the same sign and the result has the other. 0x7FFF + 1
    // gives 0x8000, which ovm turns back into 0x7FFF.
    if (d->ovm && (~(hi ^ v) & (hi ^ nh) & 0x8000u))
        nh = (old & 0x80000000u) ? 0x8000u : 0x7FFFu;
    d->acc = int32_t(nh << 16 | (old & 0xFFFFu));
}
// One step of a long division, meant to be repeated 16 times for a 16-bit quotient. For 7 / 2, dv
// is 0x10000: fourteen steps only shift acc up to 0x1C000, the fifteenth gives 0x18001 and the
// sixteenth 0x10003, which is remainder 1 in the upper half and quotient 3 in the lower.
template <class D>
C25_INLINE void c25x_SUBC(D* d, uint16_t w)
{
    uint32_t dv = uint32_t(c25x_dma(d, w)) << 15;
    uint32_t a = uint32_t(d->acc);
    if (a >= dv) {
        d->acc = int32_t(((a - dv) << 1) + 1);
        d->c = 1;
    } else {
        d->acc = int32_t(a << 1);
        d->c = 0;
    }
}

// Logic: data operands zero-extended, constants zero-filled.
template <class D>
C25_INLINE void c25x_AND(D* d, uint16_t w) { d->acc = int32_t(uint32_t(d->acc) & c25x_raw(d, w)); }
// The upper half of acc survives here and in XOR, whereas AND clears it because its operand has
// zeros there.
template <class D>
C25_INLINE void c25x_OR(D* d, uint16_t w) { d->acc = int32_t(uint32_t(d->acc) | c25x_raw(d, w)); }
template <class D>
C25_INLINE void c25x_XOR(D* d, uint16_t w) { d->acc = int32_t(uint32_t(d->acc) ^ c25x_raw(d, w)); }
// Bits outside the shifted constant are cleared: k 0xFF with shift 8 keeps only bits 8 to 15. sxm
// plays no part.
template <class D>
C25_INLINE void c25x_ANDK(D* d, uint16_t w, uint16_t k) { d->acc = int32_t(uint32_t(d->acc) & (uint32_t(k) << c25x_f4(w))); }
template <class D>
C25_INLINE void c25x_ORK(D* d, uint16_t w, uint16_t k) { d->acc = int32_t(uint32_t(d->acc) | (uint32_t(k) << c25x_f4(w))); }
template <class D>
C25_INLINE void c25x_XORK(D* d, uint16_t w, uint16_t k) { d->acc = int32_t(uint32_t(d->acc) ^ (uint32_t(k) << c25x_f4(w))); }

// Accumulator shifts and sign.
template <class D>
C25_INLINE void c25x_SFL(D* d, uint16_t)
{
    uint32_t old = uint32_t(d->acc);
    d->c = int32_t(old >> 31);
    // ovm is not consulted, so 0x40000000 becomes 0x80000000 without clamping.
    d->acc = int32_t(old << 1);
}
template <class D>
C25_INLINE void c25x_SFR(D* d, uint16_t)
{
    uint32_t old = uint32_t(d->acc);
    d->c = int32_t(old & 1);
    // sxm picks an arithmetic or a logical shift: 0x80000000 becomes 0xC0000000 or 0x40000000.
    d->acc = d->sxm ? d->acc >> 1 : int32_t(old >> 1);
}
template <class D>
C25_INLINE void c25x_NEG(D* d, uint16_t)
{
    uint32_t old = uint32_t(d->acc);
    // The most negative value has no positive counterpart. It becomes 0x7FFFFFFF under ovm and
    // otherwise stays as it is.
    if (old == 0x80000000u) {
        if (d->ovm)
            d->acc = INT32_MAX;
        d->c = 0;
    } else {
        // Only 0 - 0 needs no borrow, so zero is the one input that sets carry.
        d->c = old == 0;
        d->acc = int32_t(0u - old);
    }
}
// misc works on the full record and can report failure, so this form needs C25X_REPF, and a run
// has to use the _op form instead.
template <class D>
C25_INLINE bool c25x_NORM(D* d, uint16_t w, uint16_t pc) { return misc(d, w, pc); }
// NORM as the CE group performs it, for runs.
template <class D>
C25_INLINE void c25x_NORM_op(D* d, uint16_t w)
{
    uint32_t a = uint32_t(d->acc);
    // Shifts while the top two bits agree, stepping the address register once per shift so that it
    // can count them. 0x10000000 takes two shifts to reach 0x40000000; the next pass then sets
    // test_bit. Zero would never normalise, so it counts as finished at once.
    if (a != 0 && ((a >> 31) & 1u) == ((a >> 30) & 1u)) {
        d->test_bit = 0;
        d->acc = int32_t(a << 1);
        c25_ind(d, w & 0xFFu);
    } else {
        d->test_bit = 1;
    }
}

// Stores.
template <class D>
C25_INLINE void c25x_SACL(D* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    c25_dw_in(d, a, uint16_t(uint32_t(d->acc) << c25x_f3(w)));
}
template <class D>
C25_INLINE void c25x_SACH(D* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    // The shift comes before the upper half is taken, and bits pushed past bit 31 are lost:
    // 0x12345678 with shift 4 stores 0x2345. acc itself keeps its value.
    c25_dw_in(d, a, uint16_t((uint32_t(d->acc) << c25x_f3(w)) >> 16));
}
template <class D>
C25_INLINE void c25x_SAR(D* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    c25_dw_in(d, a, d->ar[c25x_f3(w)]);
}
template <class D>
C25_INLINE void c25x_SPL(D* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    // Stores the low 16 bits of the shifted product; p stays unshifted.
    c25_dw_in(d, a, uint16_t(uint64_t(c25_pshift(d))));
}

// T and P.
template <class D>
C25_INLINE void c25x_LT(D* d, uint16_t w) { d->treg = c25x_raw(d, w); }
template <class D>
C25_INLINE void c25x_LTA(D* d, uint16_t w)
{
    d->treg = c25x_raw(d, w);
    // Loading treg leaves p alone, so this adds the previous product. Alternating LTA and MPY
    // therefore accumulates a sum of products.
    c25x_acc_add(d, c25_pshift(d));
}
template <class D>
C25_INLINE void c25x_LTP(D* d, uint16_t w)
{
    d->treg = c25x_raw(d, w);
    // Replaces acc with the previous product instead of adding it, which makes this the natural
    // start of such a sum.
    d->acc = int32_t(c25_pshift(d));
}
template <class D>
C25_INLINE void c25x_MPY(D* d, uint16_t w) { d->p = int64_t(int16_t(d->treg)) * int16_t(c25x_raw(d, w)); }
// The unsigned 32-bit multiply holds the largest product, 0xFFFF * 0xFFFF = 0xFFFE0001, where
// plain int would overflow.
template <class D>
C25_INLINE void c25x_MPYU(D* d, uint16_t w) { d->p = int64_t(uint32_t(d->treg) * c25x_raw(d, w)); }
template <class D>
C25_INLINE void c25x_PAC(D* d, uint16_t) { d->acc = int32_t(c25_pshift(d)); }
// The plain form, for runs, with no call into misc and no failure result.
template <class D>
C25_INLINE void c25x_APAC_op(D* d) { c25x_acc_add(d, c25_pshift(d)); }
template <class D>
C25_INLINE bool c25x_APAC(D* d, uint16_t w, uint16_t pc) { return misc(d, w, pc); }
// Only the mode is stored; c25_pshift applies it each time p is read, so a product already in p is
// affected too.
template <class D>
C25_INLINE void c25x_SPM(D* d, uint16_t w) { d->pm = int32_t(w & 3u); }

// Auxiliary registers.
template <class D>
C25_INLINE void c25x_LAR(D* d, uint16_t w)
{
    uint16_t v = c25x_raw(d, w);
    // The load comes after the address update, so when both name the same register the loaded
    // value wins.
    d->ar[c25x_f3(w)] = v;
}
template <class D>
C25_INLINE void c25x_LARK(D* d, uint16_t w) { d->ar[c25x_f3(w)] = uint16_t(w & 0xFFu); }
template <class D>
C25_INLINE void c25x_LRLK(D* d, uint16_t w, uint16_t k) { d->ar[c25x_f3(w)] = k; }
// The address is discarded and only the register update matters; in the direct form nothing
// changes.
template <class D>
C25_INLINE void c25x_MAR(D* d, uint16_t w) { c25x_ea(d, w); }
template <class D>
C25_INLINE void c25x_LARP(D* d, uint16_t w)
{
    d->arb = d->arp;
    d->arp = int32_t(w & 7u);
}
template <class D>
C25_INLINE void c25x_ADRK(D* d, uint16_t w) { d->ar[d->arp & 7] = uint16_t(d->ar[d->arp & 7] + (w & 0xFFu)); }
template <class D>
C25_INLINE void c25x_SBRK(D* d, uint16_t w) { d->ar[d->arp & 7] = uint16_t(d->ar[d->arp & 7] - (w & 0xFFu)); }
// Nine bits give 512 pages of 128 words, enough to reach the whole 16-bit data space.
template <class D>
C25_INLINE void c25x_LDPK(D* d, uint16_t w) { d->dp = int32_t(w & 0x1FFu); }
template <class D>
C25_INLINE void c25x_CMPR(D* d, uint16_t w)
{
    // The comparison is unsigned, so 0xFFFF is greater than 1.
    uint16_t a = d->ar[d->arp & 7], b = d->ar[0];
    switch (w & 3u) {
    case 0: d->test_bit = a == b; break;
    case 1: d->test_bit = a < b; break;
    case 2: d->test_bit = a > b; break;
    default: d->test_bit = a != b; break;
    }
}

// Status.
template <class D>
C25_INLINE void c25x_LST(D* d, uint16_t w)
{
    // The read finishes first, using the old dp and updating ARP, and then the loaded fields
    // replace both. 0x2E05 gives arp 1, ovm 1, intm 1 and dp 5; arb is not touched.
    uint32_t v = c25x_raw(d, w);
    d->arp = int32_t(v >> 13);
    d->ovm = int32_t((v >> 11) & 1);
    d->intm = int32_t((v >> 9) & 1);
    d->dp = int32_t(v & 0x1FF);
}
template <class D>
C25_INLINE void c25x_LST1(D* d, uint16_t w)
{
    uint32_t v = c25x_raw(d, w);
    // Both pointers come from the one field, since SST1 saves arb there and not arp.
    d->arb = d->arp = int32_t(v >> 13);
    d->test_bit = int32_t((v >> 11) & 1);
    d->sxm = int32_t((v >> 10) & 1);
    d->c = int32_t((v >> 9) & 1);
    d->pm = int32_t(v & 3);
}
template <class D>
C25_INLINE void c25x_SST(D* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    // The fields sit where LST reads them, so arp 1, ovm 1, intm 1 and dp 5 are stored as 0x2E05.
    // LST ignores the constant 0x400 bit.
    c25_dw_in(d, a, uint16_t(uint32_t(d->arp & 7) << 13 | uint32_t(d->ovm & 1) << 11 | uint32_t(d->intm & 1) << 9 | 0x400u |
                          uint32_t(d->dp & 0x1FF)));
}
template <class D>
C25_INLINE void c25x_SST1(D* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    c25_dw_in(d, a, uint16_t(uint32_t(d->arb & 7) << 13 | uint32_t(d->test_bit & 1) << 11 | uint32_t(d->sxm & 1) << 10 |
                          uint32_t(d->c & 1) << 9 | uint32_t(d->pm & 3)));
}
// Affects how c25x_dma and c25x_k16 widen their operands and which way SFR fills; operands read
// through c25x_raw stay unsigned.
template <class D>
C25_INLINE void c25x_SSXM(D* d, uint16_t) { d->sxm = 1; }
template <class D>
C25_INLINE void c25x_RSXM(D* d, uint16_t) { d->sxm = 0; }
template <class D>
C25_INLINE void c25x_SOVM(D* d, uint16_t) { d->ovm = 1; }
template <class D>
C25_INLINE void c25x_ROVM(D* d, uint16_t) { d->ovm = 0; }
template <class D>
C25_INLINE void c25x_CNFD(D* d, uint16_t) { d->cnf = 0; }
template <class D>
C25_INLINE void c25x_DINT(D* d, uint16_t) { d->intm = 1; }
template <class D>
C25_INLINE void c25x_EINT(D* d, uint16_t) { d->intm = 0; }
// The code counts from the top: 0 tests bit 15 and 15 tests bit 0.
template <class D>
C25_INLINE void c25x_BIT(D* d, uint16_t w) { d->test_bit = int32_t((c25x_raw(d, w) >> (15 - c25x_f4(w))) & 1u); }

// Branches: the target is built into the case; the low byte updates AR(ARP).
template <class D>
C25_INLINE void c25x_branch(D* d, uint16_t w, uint16_t t, bool taken)
{
    // The register update happens whether or not the branch is taken. When it is not, pc is left
    // alone, so it must already be past both words.
    c25_ind(d, w & 0xFFu);
    if (taken)
        d->pc = t;
}
template <class D>
C25_INLINE void c25x_B(D* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, true); }
template <class D>
C25_INLINE void c25x_BZ(D* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->acc == 0); }
template <class D>
C25_INLINE void c25x_BNZ(D* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->acc != 0); }
template <class D>
C25_INLINE void c25x_BGEZ(D* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->acc >= 0); }
template <class D>
C25_INLINE void c25x_BGZ(D* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->acc > 0); }
template <class D>
C25_INLINE void c25x_BLZ(D* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->acc < 0); }
template <class D>
C25_INLINE void c25x_BBZ(D* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->test_bit == 0); }
template <class D>
C25_INLINE void c25x_BBNZ(D* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->test_bit != 0); }
// In a run this tests the copy taken at its start, so reads of ports 2 and 3, which can change bio
// in the record, must stay out of runs.
template <class D>
C25_INLINE void c25x_BIOZ(D* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->bio == 0); }
// The register is tested as an argument, before c25x_branch updates it. With a decrement and a
// start value of 3, the branch is taken three times, so a loop body ending here runs four times.
template <class D>
C25_INLINE void c25x_BANZ(D* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->ar[d->arp & 7] != 0); }
template <class D>
C25_INLINE void c25x_BACC(D* d, uint16_t) { d->pc = uint16_t(d->acc); }

// Calls; a push on a full stack loses the oldest entry.
template <class D>
C25_INLINE void c25x_push(D* d, uint16_t value)
{
    if (d->depth >= 8) {
        for (int32_t i = 0; i < 7; ++i)
            d->stack[i] = d->stack[i + 1];
        // Leaves slot 7 free for the store below, after which depth is back at 8 and never goes
        // beyond it.
        d->depth = 7;
    }
    d->stack[d->depth++] = value;
}

template <class D>
C25_INLINE void c25x_CALL(D* d, uint16_t w, uint16_t t)
{
    c25_ind(d, w & 0xFFu);
    // pc must already be past both words, since this value is the return address.
    c25x_push(d, d->pc);
    d->pc = t;
}
template <class D>
C25_INLINE void c25x_CALA(D* d, uint16_t)
{
    c25x_push(d, d->pc);
    d->pc = uint16_t(d->acc);
}
template <class D>
C25_INLINE bool c25x_RET(D* d, uint16_t w, uint16_t pc) { return misc(d, w, pc); }

// Repeat.
template <class D>
C25_INLINE void c25x_RPT(D* d, uint16_t w) { d->rptc = int32_t(c25x_raw(d, w) & 0xFFu); }
// The count is of extra passes: 15 makes the next instruction run 16 times through C25X_REP.
template <class D>
C25_INLINE void c25x_RPTK(D* d, uint16_t w) { d->rptc = int32_t(w & 0xFFu); }

// Moves and ports.
template <class D>
C25_INLINE void c25x_BLKP(D* d, uint16_t w, uint16_t src, int32_t n)
{
    d->pfc = src;
    // Copies n + 1 words. The address is worked out afresh for each word, so an indirect
    // destination can advance, while a direct one is overwritten every time.
    for (int32_t i = 0; i <= n; ++i) {
        uint16_t a = c25x_ea(d, w);
        c25_dw_in(d, a, d->prog[d->pfc]);
        d->pfc = uint16_t(d->pfc + 1);
    }
}
template <class D>
C25_INLINE void c25x_TBLR(D* d, uint16_t w)
{
    d->pfc = uint16_t(d->acc);
    uint16_t a = c25x_ea(d, w);
    c25_dw_in(d, a, d->prog[d->pfc]);
    d->pfc = uint16_t(d->pfc + 1);
}
template <class D>
C25_INLINE void c25x_IN(D* d, uint16_t w)
{
    // The address is settled before the port is read, and that read can have effects of its own:
    // port 1, for example, advances point_addr.
    uint16_t a = c25x_ea(d, w);
    c25_dw_in(d, a, c25_port_in_in(d, c25x_f4(w)));
}
template <class D>
C25_INLINE void c25x_OUT(D* d, uint16_t w)
{
    uint16_t v = c25x_raw(d, w);
    c25_port_out_in(d, c25x_f4(w), v);
}

// No effect, and the wait.
template <class D>
C25_INLINE void c25x_NOP(D*, uint16_t) {}
template <class D>
C25_INLINE void c25x_RXF(D*, uint16_t) {}
template <class D>
C25_INLINE void c25x_SXF(D*, uint16_t) {}
template <class D>
C25_INLINE void c25x_IDLE(D* d, uint16_t)
{
    // Without idle_honoured the instruction does nothing. Otherwise intm is cleared too, so the
    // wait begins with interrupts enabled.
    if (d->idle_honoured) {
        d->intm = 0;
        d->idle = 1;
    }
}

// A straight-line run keeps the registers in locals, loaded at its start and
// written back at its end. Its stores flag (brk) any write that can change
// what the run loop decided on (timer, period, interrupt mask, program
// memory); the run then ends after that instruction.
struct c25_run_state {
    // Member names match those of c25_dsp so that the same templates compile for either type. The
    // record itself is still needed for port state and for done.
    c25_dsp* rec;
    // This pointer and the next three refer to the record's own storage, so stores through them
    // take effect at once and need no copying back.
    uint16_t* prog;
    uint16_t* data;
    uint32_t* dsp_ram;
    uint16_t* stack;
    // A reference, because the stack it indexes is shared with the record and the two must stay in
    // step.
    int32_t& depth;
    int32_t acc;
    int64_t p;
    uint16_t treg;
    uint16_t pc, pfc;
    uint16_t tim, prd, imr;
    uint16_t half_latch;
    uint32_t half_mode;
    // Read only within a run; done does not write it back.
    uint32_t bio;
    int32_t arp, arb, dp, pm, sxm, ovm, intm, c, test_bit, cnf, rptc;
    // Raised by c25_dw_in for addresses 0 to 4 and 0x4000 to 0x7FFF; stores to DSP RAM leave it
    // alone.
    int32_t brk = 0;
    uint16_t ar[8];

    // From here until done, the copied registers in the record are stale: a change made to them
    // there is overwritten at the end.
    explicit C25_INLINE c25_run_state(c25_dsp* r)
        : rec(r), prog(r->prog), data(r->data), dsp_ram(r->dsp_ram), stack(r->stack), depth(r->depth), acc(r->acc),
          p(r->p), treg(r->treg), pc(r->pc), pfc(r->pfc), tim(r->tim), prd(r->prd), imr(r->imr),
          half_latch(r->half_latch), half_mode(r->half_mode), bio(r->bio), arp(r->arp), arb(r->arb), dp(r->dp), pm(r->pm),
          sxm(r->sxm), ovm(r->ovm), intm(r->intm), c(r->c), test_bit(r->test_bit), cnf(r->cnf), rptc(r->rptc)
    {
        for (int32_t i = 0; i < 8; ++i)
            ar[i] = r->ar[i];
    }
    // Back into the record after n steps, the last one at last.
    C25_INLINE int32_t done(int32_t n, uint16_t last)
    {
        c25_dsp* r = rec;
        r->acc = acc;
        r->p = p;
        r->treg = treg;
        r->pc = pc;
        r->pfc = pfc;
        r->tim = tim;
        r->prd = prd;
        r->imr = imr;
        r->half_latch = half_latch;
        r->half_mode = half_mode;
        r->arp = arp;
        r->arb = arb;
        r->dp = dp;
        r->pm = pm;
        r->sxm = sxm;
        r->ovm = ovm;
        r->intm = intm;
        r->c = c;
        r->test_bit = test_bit;
        r->cnf = cnf;
        r->rptc = rptc;
        for (int32_t i = 0; i < 8; ++i)
            r->ar[i] = ar[i];
        r->steps += uint64_t(n);
        r->last_pc = last;
        return n;
    }
};

// Switches on the brk stores in c25_dw_in. It must be declared before that template is first
// instantiated for a run.
template <>
inline constexpr bool c25_is_run<c25_run_state> = true;

// Ports in a run: only those without a hook, on the record's port state;
// port 13 changes the run's own half mode.
C25_INLINE void c25x_IN_run(c25_run_state* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    // The port call takes the record because point_addr and the latches exist only there.
    c25_dw_in(d, a, c25_port_in_in(d->rec, c25x_f4(w)));
}
C25_INLINE void c25x_OUT_run(c25_run_state* d, uint16_t w)
{
    uint16_t v = c25x_raw(d, w);
    // Through the record, the new mode would be missed by the rest of the run and then overwritten
    // by done.
    if (c25x_f4(w) == 13)
        d->half_mode = v & 3u;
    else
        c25_port_out_in(d->rec, c25x_f4(w), v);
}


// The parts of every case.
#define C25X_RUNCHECK1(a, w0) \
    if (P[a] != (w0))         \
    return 0
// Returning 0 tells the caller to step instead, so this belongs before any change of state. P must
// be in scope as the program words.
#define C25X_RUNCHECK2(a, w0, w1)                          \
    if (P[a] != (w0) || P[uint16_t((a) + 1)] != (w1)) \
    return 0
// In a single step, a mismatch is a failure and not a reason to fall back.
#define C25X_CHECK1(a, w0) \
    if (P[a] != (w0))      \
    return c25x_foreign(d, a)
#define C25X_CHECK2(a, w0, w1)                            \
    if (P[a] != (w0) || P[uint16_t((a) + 1)] != (w1)) \
    return c25x_foreign(d, a)
// rptc is cleared first so that the count cannot carry over to a later instruction. The body
// always runs at least once: rptc 3 gives four passes, each with its own address update.
#define C25X_REP(...)                  \
    do {                               \
        int32_t n_ = d->rptc;          \
        d->rptc = 0;                   \
        do {                           \
            __VA_ARGS__;               \
        } while (n_-- > 0);            \
    } while (0)
// For bodies that return false on failure: the remaining passes are dropped, op_words is cleared
// and the enclosing function returns false.
#define C25X_REPF(...)                 \
    do {                               \
        int32_t n_ = d->rptc;          \
        d->rptc = 0;                   \
        do {                           \
            if (!(__VA_ARGS__)) {      \
                d->op_words = nullptr; \
                return false;          \
            }                          \
        } while (n_-- > 0);            \
    } while (0)
