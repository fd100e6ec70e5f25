// The instructions as the translated DSP program performs them. Each takes the
// instruction word (a constant in the generated cases, so the field decoding
// folds away) and, for two-word forms, the second word.
#pragma once
#include "dsp/c25_core.h"

#include <cstdint>

inline int32_t c25x_sat(const c25_dsp* d, int64_t v)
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
inline void c25x_acc_add(c25_dsp* d, int64_t v)
{
    uint32_t old = uint32_t(d->acc);
    d->acc = c25x_sat(d, int64_t(d->acc) + v);
    d->c = old > uint32_t(d->acc);
}

// Difference into acc; carry means no borrow.
inline void c25x_acc_sub(c25_dsp* d, int64_t v)
{
    uint32_t old = uint32_t(d->acc);
    d->acc = c25x_sat(d, int64_t(d->acc) - v);
    d->c = old >= uint32_t(d->acc);
}

inline int64_t c25x_shl(int32_t v, uint32_t s) { return int64_t(v) * (int64_t(1) << (s & 15)); }

// Operand address of a memory-reference word; an indirect one updates AR(ARP)
// and ARP before the instruction acts.
inline uint16_t c25x_ea(c25_dsp* d, uint16_t w)
{
    if (w & 0x80) {
        uint16_t a = d->ar[d->arp & 7];
        ind(d, w & 0xFFu);
        return a;
    }
    return uint16_t(uint32_t(d->dp) << 7 | (w & 0x7Fu));
}

inline uint16_t c25x_raw(c25_dsp* d, uint16_t w) { return c25_dr(d, c25x_ea(d, w)); }

inline int32_t c25x_dma(c25_dsp* d, uint16_t w)
{
    uint16_t v = c25x_raw(d, w);
    return d->sxm ? int32_t(int16_t(v)) : int32_t(v);
}

inline int32_t c25x_k16(const c25_dsp* d, uint16_t k) { return d->sxm ? int32_t(int16_t(k)) : int32_t(k); }

// The second word of a two-word instruction, from its copy when it has one.
inline uint16_t c25x_fetch(c25_dsp* d)
{
    uint16_t v = d->op_words ? d->op_words[1] : d->prog[d->pc];
    d->pc = uint16_t(d->pc + 1);
    return v;
}

bool c25x_fail_at(c25_dsp* d, const char* why, uint16_t pc);
inline bool c25x_foreign(c25_dsp* d, uint16_t pc)
{
    return c25x_fail_at(d, "program memory holds no translated program here", pc);
}
inline bool c25x_nocase(c25_dsp* d, uint16_t pc) { return c25x_fail_at(d, "no translation for this address", pc); }

constexpr uint32_t c25x_f4(uint16_t w) { return (w >> 8) & 15u; }
constexpr uint32_t c25x_f3(uint16_t w) { return (w >> 8) & 7u; }

// Loads.
inline void c25x_LAC(c25_dsp* d, uint16_t w) { d->acc = int32_t(uint32_t(c25x_shl(c25x_dma(d, w), c25x_f4(w)))); }
inline void c25x_LALK(c25_dsp* d, uint16_t w, uint16_t k)
{
    d->acc = int32_t(uint32_t(c25x_shl(c25x_k16(d, k), c25x_f4(w))));
}
inline void c25x_LACK(c25_dsp* d, uint16_t w) { d->acc = int32_t(w & 0xFFu); }
inline void c25x_ZAC(c25_dsp* d, uint16_t) { d->acc = 0; }
inline void c25x_ZALH(c25_dsp* d, uint16_t w) { d->acc = int32_t(uint32_t(c25x_raw(d, w)) << 16); }
inline void c25x_ZALS(c25_dsp* d, uint16_t w) { d->acc = int32_t(c25x_raw(d, w)); }

// Add and subtract.
inline void c25x_ADD(c25_dsp* d, uint16_t w) { c25x_acc_add(d, c25x_shl(c25x_dma(d, w), c25x_f4(w))); }
inline void c25x_SUB(c25_dsp* d, uint16_t w) { c25x_acc_sub(d, c25x_shl(c25x_dma(d, w), c25x_f4(w))); }
inline void c25x_ADDK(c25_dsp* d, uint16_t w) { c25x_acc_add(d, int64_t(w & 0xFFu)); }
inline void c25x_SUBK(c25_dsp* d, uint16_t w) { c25x_acc_sub(d, int64_t(w & 0xFFu)); }
inline void c25x_ADLK(c25_dsp* d, uint16_t w, uint16_t k) { c25x_acc_add(d, c25x_shl(c25x_k16(d, k), c25x_f4(w))); }
inline void c25x_ADDS(c25_dsp* d, uint16_t w)
{
    uint32_t old = uint32_t(d->acc);
    int64_t s = int64_t(d->acc) + c25x_raw(d, w);
    d->acc = d->ovm && s > INT32_MAX ? INT32_MAX : int32_t(uint32_t(uint64_t(s)));
    d->c = old > uint32_t(d->acc);
}
inline void c25x_ADDC(c25_dsp* d, uint16_t w)
{
    uint32_t old = uint32_t(d->acc);
    d->acc = c25x_sat(d, int64_t(d->acc) + c25x_raw(d, w) + (d->c & 1));
    if (uint32_t(d->acc) != old)
        d->c = old > uint32_t(d->acc);
}
inline void c25x_ADDH(c25_dsp* d, uint16_t w)
{
    uint32_t old = uint32_t(d->acc);
    uint32_t hi = old >> 16, v = c25x_raw(d, w);
    uint32_t s = hi + v;
    if (s > 0xFFFFu)
        d->c = 1;
    uint32_t nh = s & 0xFFFFu;
    if (d->ovm && (~(hi ^ v) & (hi ^ nh) & 0x8000u))
        nh = (old & 0x80000000u) ? 0x8000u : 0x7FFFu;
    d->acc = int32_t(nh << 16 | (old & 0xFFFFu));
}
inline void c25x_SUBC(c25_dsp* d, uint16_t w)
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
inline void c25x_AND(c25_dsp* d, uint16_t w) { d->acc = int32_t(uint32_t(d->acc) & c25x_raw(d, w)); }
inline void c25x_OR(c25_dsp* d, uint16_t w) { d->acc = int32_t(uint32_t(d->acc) | c25x_raw(d, w)); }
inline void c25x_XOR(c25_dsp* d, uint16_t w) { d->acc = int32_t(uint32_t(d->acc) ^ c25x_raw(d, w)); }
inline void c25x_ANDK(c25_dsp* d, uint16_t w, uint16_t k) { d->acc = int32_t(uint32_t(d->acc) & (uint32_t(k) << c25x_f4(w))); }
inline void c25x_ORK(c25_dsp* d, uint16_t w, uint16_t k) { d->acc = int32_t(uint32_t(d->acc) | (uint32_t(k) << c25x_f4(w))); }
inline void c25x_XORK(c25_dsp* d, uint16_t w, uint16_t k) { d->acc = int32_t(uint32_t(d->acc) ^ (uint32_t(k) << c25x_f4(w))); }

// Accumulator shifts and sign.
inline void c25x_SFL(c25_dsp* d, uint16_t)
{
    uint32_t old = uint32_t(d->acc);
    d->c = int32_t(old >> 31);
    d->acc = int32_t(old << 1);
}
inline void c25x_SFR(c25_dsp* d, uint16_t)
{
    uint32_t old = uint32_t(d->acc);
    d->c = int32_t(old & 1);
    d->acc = d->sxm ? d->acc >> 1 : int32_t(old >> 1);
}
inline void c25x_NEG(c25_dsp* d, uint16_t)
{
    uint32_t old = uint32_t(d->acc);
    if (old == 0x80000000u) {
        if (d->ovm)
            d->acc = INT32_MAX;
        d->c = 0;
    } else {
        d->c = old == 0;
        d->acc = int32_t(0u - old);
    }
}
inline bool c25x_NORM(c25_dsp* d, uint16_t w, uint16_t pc) { return misc(d, w, pc); }

// Stores.
inline void c25x_SACL(c25_dsp* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    c25_dw(d, a, uint16_t(uint32_t(d->acc) << c25x_f3(w)));
}
inline void c25x_SACH(c25_dsp* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    c25_dw(d, a, uint16_t((uint32_t(d->acc) << c25x_f3(w)) >> 16));
}
inline void c25x_SAR(c25_dsp* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    c25_dw(d, a, d->ar[c25x_f3(w)]);
}
inline void c25x_SPL(c25_dsp* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    c25_dw(d, a, uint16_t(uint64_t(pshift(d))));
}

// T and P.
inline void c25x_LT(c25_dsp* d, uint16_t w) { d->treg = c25x_raw(d, w); }
inline void c25x_LTA(c25_dsp* d, uint16_t w)
{
    d->treg = c25x_raw(d, w);
    c25x_acc_add(d, pshift(d));
}
inline void c25x_LTP(c25_dsp* d, uint16_t w)
{
    d->treg = c25x_raw(d, w);
    d->acc = int32_t(pshift(d));
}
inline void c25x_MPY(c25_dsp* d, uint16_t w) { d->p = int64_t(int16_t(d->treg)) * int16_t(c25x_raw(d, w)); }
inline void c25x_MPYU(c25_dsp* d, uint16_t w) { d->p = int64_t(uint32_t(d->treg) * c25x_raw(d, w)); }
inline void c25x_PAC(c25_dsp* d, uint16_t) { d->acc = int32_t(pshift(d)); }
inline void c25x_APAC_op(c25_dsp* d) { c25x_acc_add(d, pshift(d)); }
inline bool c25x_APAC(c25_dsp* d, uint16_t w, uint16_t pc) { return misc(d, w, pc); }
inline void c25x_SPM(c25_dsp* d, uint16_t w) { d->pm = int32_t(w & 3u); }

// Auxiliary registers.
inline void c25x_LAR(c25_dsp* d, uint16_t w)
{
    uint16_t v = c25x_raw(d, w);
    d->ar[c25x_f3(w)] = v;
}
inline void c25x_LARK(c25_dsp* d, uint16_t w) { d->ar[c25x_f3(w)] = uint16_t(w & 0xFFu); }
inline void c25x_LRLK(c25_dsp* d, uint16_t w, uint16_t k) { d->ar[c25x_f3(w)] = k; }
inline void c25x_MAR(c25_dsp* d, uint16_t w) { c25x_ea(d, w); }
inline void c25x_LARP(c25_dsp* d, uint16_t w)
{
    d->arb = d->arp;
    d->arp = int32_t(w & 7u);
}
inline void c25x_ADRK(c25_dsp* d, uint16_t w) { d->ar[d->arp & 7] = uint16_t(d->ar[d->arp & 7] + (w & 0xFFu)); }
inline void c25x_SBRK(c25_dsp* d, uint16_t w) { d->ar[d->arp & 7] = uint16_t(d->ar[d->arp & 7] - (w & 0xFFu)); }
inline void c25x_LDPK(c25_dsp* d, uint16_t w) { d->dp = int32_t(w & 0x1FFu); }
inline void c25x_CMPR(c25_dsp* d, uint16_t w)
{
    uint16_t a = d->ar[d->arp & 7], b = d->ar[0];
    switch (w & 3u) {
    case 0: d->test_bit = a == b; break;
    case 1: d->test_bit = a < b; break;
    case 2: d->test_bit = a > b; break;
    default: d->test_bit = a != b; break;
    }
}

// Status.
inline void c25x_LST(c25_dsp* d, uint16_t w)
{
    uint32_t v = c25x_raw(d, w);
    d->arp = int32_t(v >> 13);
    d->ovm = int32_t((v >> 11) & 1);
    d->intm = int32_t((v >> 9) & 1);
    d->dp = int32_t(v & 0x1FF);
}
inline void c25x_LST1(c25_dsp* d, uint16_t w)
{
    uint32_t v = c25x_raw(d, w);
    d->arb = d->arp = int32_t(v >> 13);
    d->test_bit = int32_t((v >> 11) & 1);
    d->sxm = int32_t((v >> 10) & 1);
    d->c = int32_t((v >> 9) & 1);
    d->pm = int32_t(v & 3);
}
inline void c25x_SST(c25_dsp* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    c25_dw(d, a, uint16_t(uint32_t(d->arp & 7) << 13 | uint32_t(d->ovm & 1) << 11 | uint32_t(d->intm & 1) << 9 | 0x400u |
                          uint32_t(d->dp & 0x1FF)));
}
inline void c25x_SST1(c25_dsp* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    c25_dw(d, a, uint16_t(uint32_t(d->arb & 7) << 13 | uint32_t(d->test_bit & 1) << 11 | uint32_t(d->sxm & 1) << 10 |
                          uint32_t(d->c & 1) << 9 | uint32_t(d->pm & 3)));
}
inline void c25x_SSXM(c25_dsp* d, uint16_t) { d->sxm = 1; }
inline void c25x_RSXM(c25_dsp* d, uint16_t) { d->sxm = 0; }
inline void c25x_SOVM(c25_dsp* d, uint16_t) { d->ovm = 1; }
inline void c25x_ROVM(c25_dsp* d, uint16_t) { d->ovm = 0; }
inline void c25x_CNFD(c25_dsp* d, uint16_t) { d->cnf = 0; }
inline void c25x_DINT(c25_dsp* d, uint16_t) { d->intm = 1; }
inline void c25x_EINT(c25_dsp* d, uint16_t) { d->intm = 0; }
inline void c25x_BIT(c25_dsp* d, uint16_t w) { d->test_bit = int32_t((c25x_raw(d, w) >> (15 - c25x_f4(w))) & 1u); }

// Branches: the target is built into the case; the low byte updates AR(ARP).
inline void c25x_branch(c25_dsp* d, uint16_t w, uint16_t t, bool taken)
{
    ind(d, w & 0xFFu);
    if (taken)
        d->pc = t;
}
inline void c25x_B(c25_dsp* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, true); }
inline void c25x_BZ(c25_dsp* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->acc == 0); }
inline void c25x_BNZ(c25_dsp* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->acc != 0); }
inline void c25x_BGEZ(c25_dsp* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->acc >= 0); }
inline void c25x_BGZ(c25_dsp* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->acc > 0); }
inline void c25x_BLZ(c25_dsp* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->acc < 0); }
inline void c25x_BBZ(c25_dsp* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->test_bit == 0); }
inline void c25x_BBNZ(c25_dsp* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->test_bit != 0); }
inline void c25x_BIOZ(c25_dsp* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->bio == 0); }
inline void c25x_BANZ(c25_dsp* d, uint16_t w, uint16_t t) { c25x_branch(d, w, t, d->ar[d->arp & 7] != 0); }
inline void c25x_BACC(c25_dsp* d, uint16_t) { d->pc = uint16_t(d->acc); }

// Calls.
inline void c25x_CALL(c25_dsp* d, uint16_t w, uint16_t t)
{
    ind(d, w & 0xFFu);
    c25_push(d, d->pc);
    d->pc = t;
}
inline void c25x_CALA(c25_dsp* d, uint16_t)
{
    c25_push(d, d->pc);
    d->pc = uint16_t(d->acc);
}
inline bool c25x_RET(c25_dsp* d, uint16_t w, uint16_t pc) { return misc(d, w, pc); }

// Repeat.
inline void c25x_RPT(c25_dsp* d, uint16_t w) { d->rptc = int32_t(c25x_raw(d, w) & 0xFFu); }
inline void c25x_RPTK(c25_dsp* d, uint16_t w) { d->rptc = int32_t(w & 0xFFu); }

// Moves and ports.
inline void c25x_BLKP(c25_dsp* d, uint16_t w, uint16_t src, int32_t n)
{
    d->pfc = src;
    for (int32_t i = 0; i <= n; ++i) {
        uint16_t a = c25x_ea(d, w);
        c25_dw(d, a, c25_pr(d, d->pfc));
        d->pfc = uint16_t(d->pfc + 1);
    }
}
inline void c25x_TBLR(c25_dsp* d, uint16_t w)
{
    d->pfc = uint16_t(d->acc);
    uint16_t a = c25x_ea(d, w);
    c25_dw(d, a, c25_pr(d, d->pfc));
    d->pfc = uint16_t(d->pfc + 1);
}
inline void c25x_IN(c25_dsp* d, uint16_t w)
{
    uint16_t a = c25x_ea(d, w);
    c25_dw(d, a, c25_port_in(d, c25x_f4(w)));
}
inline void c25x_OUT(c25_dsp* d, uint16_t w)
{
    uint16_t v = c25x_raw(d, w);
    c25_port_out(d, c25x_f4(w), v);
}

// No effect, and the wait.
inline void c25x_NOP(c25_dsp*, uint16_t) {}
inline void c25x_RXF(c25_dsp*, uint16_t) {}
inline void c25x_SXF(c25_dsp*, uint16_t) {}
inline void c25x_IDLE(c25_dsp* d, uint16_t)
{
    if (d->idle_honoured) {
        d->intm = 0;
        d->idle = 1;
    }
}

// The parts of every case.
#define C25X_CHECK1(a, w0) \
    if (P[a] != (w0))      \
    return c25x_foreign(d, a)
#define C25X_CHECK2(a, w0, w1)                            \
    if (P[a] != (w0) || P[uint16_t((a) + 1)] != (w1)) \
    return c25x_foreign(d, a)
#define C25X_REP(...)                  \
    do {                               \
        int32_t n_ = d->rptc;          \
        d->rptc = 0;                   \
        do {                           \
            __VA_ARGS__;               \
        } while (n_-- > 0);            \
    } while (0)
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
