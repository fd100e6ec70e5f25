// Shifts and rotates against a one-place-at-a-time reference, logic forms,
// and multiply/divide against 128-bit arithmetic.
#include <gtest/gtest.h>
#include <random>
#include "xl_fixture.h"
#include "xl_oracle.h"

namespace {

enum class S { Asl, Asr, Lsl, Lsr, Rol, Ror, Roxl, Roxr };

// Shifts one place per step, as the instruction definitions are written.
uint32_t shift_oracle(S k, int bits, uint32_t x, unsigned count, xl_flags& f)
{
    uint32_t m = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    uint32_t msb = 1u << (bits - 1);
    x &= m;
    // xf is X as it travels through the rotate-through-X forms; f.x keeps the entry value until
    // the end, where a zero count needs it.
    int c = 0, v = 0, xf = f.x;
    for (unsigned i = 0; i < count; ++i) {
        uint32_t top = (x & msb) ? 1 : 0, low = x & 1;
        switch (k) {
        // V is sticky: once the sign bit changes at some step it stays 1. A byte 0x40 shifted by 2
        // goes to 0x80 and then 0x00, so V=1 though the sign ends as it began. Lsl shares the
        // line, and its V is dropped at the end.
        case S::Asl: case S::Lsl: c = int(top); x = (x << 1) & m; if (((x & msb) ? 1u : 0u) != top) v = 1; break;
        case S::Lsr: c = int(low); x >>= 1; break;
        case S::Asr: c = int(low); x = (x >> 1) | (top ? msb : 0); break;
        case S::Rol: c = int(top); x = ((x << 1) | top) & m; break;
        case S::Ror: c = int(low); x = (x >> 1) | (low ? msb : 0); break;
        // X enters at the bottom and the top bit becomes the new X, so a byte turns as a ring of 9
        // bits and a count of 9 restores it.
        case S::Roxl: c = int(top); x = ((x << 1) | uint32_t(xf)) & m; xf = c; break;
        case S::Roxr: c = int(low); x = (x >> 1) | (xf ? msb : 0); xf = c; break;
        }
    }
    bool rot = k == S::Rol || k == S::Ror;
    bool rox = k == S::Roxl || k == S::Roxr;
    // With a count of zero X stays as it was; C becomes X for the rotates through X and 0 for the
    // rest. Otherwise the shifts copy C into X, while Rol and Ror leave X alone.
    if (count == 0) c = rox ? f.x : 0;
    else if (rox) f.x = xf;
    else if (!rot) f.x = c;
    f.c = c;
    f.v = k == S::Asl ? v : 0;
    f.n = (x & msb) != 0;
    f.z = x == 0;
    return x;
}

// Index i of r and imm means an operand of 8 << i bits, and the imm columns have to match counts
// in the immediate test: 1, 4 and 8.
struct Kind {
    S k;
    uint32_t r[3];   // register count: .b .w .l
    uint32_t imm[3]; // #1 .b, #4 .w, #8 .l
    uint32_t mem;
};
const Kind k_kinds[] = {
    {S::Asl, {sym_asl_b_r, sym_asl_w_r, sym_asl_l_r}, {sym_asl_b_1, sym_asl_w_4, sym_asl_l_8}, sym_asl_mem},
    {S::Asr, {sym_asr_b_r, sym_asr_w_r, sym_asr_l_r}, {sym_asr_b_1, sym_asr_w_4, sym_asr_l_8}, sym_asr_mem},
    {S::Lsl, {sym_lsl_b_r, sym_lsl_w_r, sym_lsl_l_r}, {sym_lsl_b_1, sym_lsl_w_4, sym_lsl_l_8}, sym_lsl_mem},
    {S::Lsr, {sym_lsr_b_r, sym_lsr_w_r, sym_lsr_l_r}, {sym_lsr_b_1, sym_lsr_w_4, sym_lsr_l_8}, sym_lsr_mem},
    {S::Rol, {sym_rol_b_r, sym_rol_w_r, sym_rol_l_r}, {sym_rol_b_1, sym_rol_w_4, sym_rol_l_8}, sym_rol_mem},
    {S::Ror, {sym_ror_b_r, sym_ror_w_r, sym_ror_l_r}, {sym_ror_b_1, sym_ror_w_4, sym_ror_l_8}, sym_ror_mem},
    {S::Roxl, {sym_roxl_b_r, sym_roxl_w_r, sym_roxl_l_r}, {sym_roxl_b_1, sym_roxl_w_4, sym_roxl_l_8}, sym_roxl_mem},
    {S::Roxr, {sym_roxr_b_r, sym_roxr_w_r, sym_roxr_l_r}, {sym_roxr_b_1, sym_roxr_w_4, sym_roxr_l_8}, sym_roxr_mem},
};

// Runs 8 kinds, 3 sizes, 64 counts, 10 operands and both X values, 30720 calls. Counts past the
// operand size matter, since shifts run out of bits while rotates go round again.
TEST(Shifts, EveryKindSizeAndRegisterCount)
{
    std::mt19937 rng(7);
    const uint32_t ops[] = {0, 1, 0x80, 0x8000, 0x80000000, 0xFFFFFFFF, 0x55555555, 0xAAAAAAAA, uint32_t(rng()), uint32_t(rng())};
    xl_reset();
    int failures = 0;
    for (const Kind& kd : k_kinds)
        for (int si = 0; si < 3; ++si) {
            int bits = 8 << si;
            for (unsigned cnt = 0; cnt < 64; ++cnt)
                for (uint32_t x : ops)
                    for (int xin = 0; xin < 2; ++xin) {
                        // N, Z, V and C start at 1 so that a flag the routine fails to clear shows
                        // up. want begins as a copy because the oracle reads X from it and updates
                        // it in place.
                        xl_flags f{xin, 1, 1, 1, 1}, want = f;
                        uint32_t m = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
                        uint32_t r = shift_oracle(kd.k, bits, x, cnt, want);
                        rr_set_dl(0, x);
                        rr_set_dl(1, 0x5A5A5A00u | cnt);  // bits above the low six are ignored
                        xl_set_flags(f);
                        xl_call(kd.r[si]);
                        uint32_t d_want = (x & ~m) | r;
                        if ((rr_dl(0) != d_want || !(xl_now() == want)) && failures++ < 8)
                            ADD_FAILURE() << int(kd.k) << "." << bits << " x=" << std::hex << x << " c=" << std::dec << cnt
                                          << " X" << xin << ": " << std::hex << rr_dl(0) << " " << xl_str(xl_now())
                                          << " want " << d_want << " " << xl_str(want);
                    }
        }
    EXPECT_EQ(failures, 0);
}

TEST(Shifts, ImmediateCountsAndMemoryWord)
{
    const unsigned counts[3] = {1, 4, 8};
    const uint32_t ops[] = {0, 1, 0x40, 0x48, 0x1F, 0xF8, 0x8001, 0x80FF, 0xFFFF, 0x80000000, 0x12345678};
    xl_reset();
    for (const Kind& kd : k_kinds) {
        for (int si = 0; si < 3; ++si)
            for (uint32_t x : ops)
                for (int xin = 0; xin < 2; ++xin) {
                    int bits = 8 << si;
                    uint32_t m = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
                    // Here the flags other than X start at 0, so a flag the routine fails to set
                    // shows up.
                    xl_flags f{xin, 0, 0, 0, 0}, want = f;
                    uint32_t r = shift_oracle(kd.k, bits, x, counts[si], want);
                    rr_set_dl(0, x);
                    xl_set_flags(f);
                    xl_call(kd.imm[si]);
                    EXPECT_EQ(rr_dl(0), (x & ~m) | r) << int(kd.k) << "." << bits << " x=" << x;
                    EXPECT_EQ(xl_now(), want) << int(kd.k) << "." << bits << " x=" << x;
                }
        // Memory shifts move a word by one place. X starts at 1 so the rotates through X bring a
        // one in, and 0x4000 makes Asl change the sign and set V.
        for (uint32_t x : {0xFFFFu, 0x8001u, 0x4000u}) {
            xl_flags f{1, 0, 0, 0, 0}, want = f;
            uint32_t r = shift_oracle(kd.k, 16, x, 1, want);
            rr_set_al(5, 0xE00000);
            m_wr(0xE00056, 2, x);
            xl_set_flags(f);
            g_log.clear();
            g_logging = true;
            xl_call(kd.mem);
            g_logging = false;
            EXPECT_EQ(m_rd(0xE00056, 2), r);
            EXPECT_EQ(xl_now(), want);
            ASSERT_EQ(g_log.size(), 3u);  // read, write, and the RTS pop
            EXPECT_EQ(g_log[0], (xl_access{'R', 0xE00056, 2, x}));
            EXPECT_EQ(g_log[1], (xl_access{'W', 0xE00056, 2, r}));
        }
    }
}

// Flags depend on the operand size alone: 0x5602 and 1 give 0, so Z=1 although the upper word
// 0xABCD stays in D0. The rows that change memory also fix the bus order, one read and then one
// write at the same address.
const xl_case k_logic[] = {
    {"andi.w #1", sym_andi_w_1, "D0=0xABCD5602 X=1", "D0=0xABCD0000 Z=1 X=1"},
    {"or.b to memory: one read, one write", sym_or_b_mem, "A6=0xE00000 D1=0x81 M1[0xE05326]=0x02 V=1 C=1",
     "M1[0xE05326]=0x83 N=1 V=0 C=0", "R1@0xE05326 W1@0xE05326=0x83"},
    {"ori.w to memory", sym_ori_w_mem, "A5=0xE00000 M2[0xE00006]=0x1", "M2[0xE00006]=0x21", "R2@0xE00006 W2@0xE00006=0x21"},
    {"eor.b", sym_eor_b, "D0=0xFF D1=0x0F", "D1=0xF0 N=1"},
    {"not.w", sym_not_w, "D1=0x1234FFFF", "D1=0x12340000 Z=1"},
    {"and.l from memory", sym_and_l_mem_src, "A0=0xE00000 D0=0xF0F0F0F0 M4[0xE00000]=0xFF00FF00", "D0=0xF000F000 N=1", "R4@0xE00000"},
};
class Logic : public ::testing::TestWithParam<xl_case> {};
TEST_P(Logic, Case) { EXPECT_EQ(xl_run_case(GetParam()), "") << GetParam().name; }
INSTANTIATE_TEST_SUITE_P(Table, Logic, ::testing::ValuesIn(k_logic));

// ---- multiply / divide ----------------------------------------------------------
enum class M { MuluW, MulsW, MuluL, MulsL, MuluQ, MulsQ, DivuW, DivsW, DivuL, DivsL, DivuLr, DivsLr, DivuQ, DivsQ };
struct MForm { M m; uint32_t routine; bool sgn; };
const MForm k_mforms[] = {
    {M::MuluW, sym_mulu_w, false}, {M::MulsW, sym_muls_w, true}, {M::MuluL, sym_mulu_l, false}, {M::MulsL, sym_muls_l, true},
    {M::MuluQ, sym_mulu_q, false}, {M::MulsQ, sym_muls_q, true}, {M::DivuW, sym_divu_w, false}, {M::DivsW, sym_divs_w, true},
    {M::DivuL, sym_divu_l, false}, {M::DivsL, sym_divs_l, true}, {M::DivuLr, sym_divul_l, false}, {M::DivsLr, sym_divsl_l, true},
    {M::DivuQ, sym_divu_q, false}, {M::DivsQ, sym_divs_q, true},
};

// D0 (Dl/Dq), D1 (source), D2 (Dh/Dr) and the flags after one instruction.
struct MOut { uint32_t d0, d2; xl_flags f; };

// Products and quotients are worked out in 128 bits, where neither can overflow, and then cut to
// register size. The multiply forms return from the switch, and the divide forms share the code
// after it.
MOut mul_oracle(const MForm& fm, uint32_t d0, uint32_t d1, uint32_t d2, xl_flags f)
{
    using i128 = __int128;
    // Starts from the incoming registers and flags, so anything a path below leaves alone is
    // expected unchanged. X is in that group for each form, while C is cleared for each.
    MOut o{d0, d2, f};
    o.f.c = 0;
    auto sx = [&](uint32_t v, int bits) -> i128 { return fm.sgn ? i128(sval(v, bits)) : i128(bits == 16 ? v & 0xFFFF : v); };
    switch (fm.m) {
    case M::MuluW: case M::MulsW: {
        i128 p = sx(d0, 16) * sx(d1, 16);
        o.d0 = uint32_t(p);
        o.f.n = o.d0 >> 31; o.f.z = o.d0 == 0; o.f.v = 0;
        return o;
    }
    case M::MuluL: case M::MulsL: case M::MuluQ: case M::MulsQ: {
        i128 p = sx(d0, 32) * sx(d1, 32);
        bool q = fm.m == M::MuluQ || fm.m == M::MulsQ;
        o.d0 = uint32_t(p);
        if (q) {
            o.d2 = uint32_t(p >> 32);
            o.f.n = int((p >> 63) & 1); o.f.z = uint64_t(p) == 0; o.f.v = 0;
        } else {
            o.f.n = o.d0 >> 31; o.f.z = o.d0 == 0;
            // The long form keeps 32 bits and sets V when the full product doesn't fit: 0x10000
            // squared is 2^32, leaving D0=0 with Z=1 and V=1.
            o.f.v = fm.sgn ? (p < -(i128(1) << 31) || p >= (i128(1) << 31)) : p >= (i128(1) << 32);
        }
        return o;
    }
    default: break;
    }
    bool word = fm.m == M::DivuW || fm.m == M::DivsW;
    bool quad = fm.m == M::DivuQ || fm.m == M::DivsQ;
    i128 divisor = word ? sx(d1, 16) : sx(d1, 32);
    // A zero divisor must be dealt with before the division, which would be undefined. The
    // expected quotient is 0, and D2 is zeroed just in the forms that return a remainder there.
    if (divisor == 0) {
        o.d0 = 0;
        if (!word && fm.m != M::DivuL && fm.m != M::DivsL) o.d2 = 0;
        o.f.n = 0; o.f.z = 1; o.f.v = 0;
        return o;
    }
    i128 dividend;
    if (word) dividend = fm.sgn ? i128(int32_t(d0)) : i128(d0);
    else if (quad) dividend = fm.sgn ? i128(int64_t((uint64_t(d2) << 32) | d0)) : i128((uint64_t(d2) << 32) | d0);
    else dividend = sx(d0, 32);
    i128 q = dividend / divisor, r = dividend % divisor;  // truncates toward zero
    int qbits = word ? 16 : 32;
    // The signed range isn't symmetric: 32768 / -1 = -32768 fits in 16 bits, but 0x80000000 / -1 =
    // 2^31 doesn't fit in 32.
    bool ovf = fm.sgn ? (q < -(i128(1) << (qbits - 1)) || q >= (i128(1) << (qbits - 1))) : q >= (i128(1) << qbits);
    uint32_t q32 = uint32_t(q);
    o.f.v = ovf;
    // N and Z are set even on overflow. Divu.w takes Z from the whole quotient: 0x10000 / 1 has 16
    // zero low bits, yet Z is 0.
    if (fm.m == M::DivuW) { o.f.n = (q32 >> 15) & 1; o.f.z = q == 0; }
    else { o.f.n = q32 >> 31; o.f.z = q32 == 0; }
    if (ovf) return o;
    // Remainder in the high word, quotient in the low: -7 / 2 gives -3 and -1, so D0=0xFFFFFFFD.
    if (word) o.d0 = ((uint32_t(r) & 0xFFFF) << 16) | (q32 & 0xFFFF);
    else {
        bool rem_reg = fm.m != M::DivuL && fm.m != M::DivsL;
        if (rem_reg) o.d2 = uint32_t(r);
        o.d0 = q32;
    }
    return o;
}

TEST(MulDiv, EveryFormAgainstWideArithmetic)
{
    const uint32_t seed = 1994;
    std::mt19937 rng(seed);
    const uint32_t edges[] = {0, 1, 2, 3, 7, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    xl_reset();
    rd_quiet = 1;  // zero divisors are covered below, with their reports
    for (const MForm& fm : k_mforms) {
        int failures = 0;
        auto one = [&](uint32_t d0, uint32_t d1, uint32_t d2) {
            xl_flags f{int(rng() & 1), 1, 0, 1, 1};
            MOut want = mul_oracle(fm, d0, d1, d2, f);
            rr_set_dl(0, d0);
            rr_set_dl(1, d1);
            rr_set_dl(2, d2);
            xl_set_flags(f);
            xl_call(fm.routine);
            if ((rr_dl(0) != want.d0 || rr_dl(2) != want.d2 || !(xl_now() == want.f)) && failures++ < 5)
                ADD_FAILURE() << "form " << int(fm.m) << std::hex << " d0=" << d0 << " d1=" << d1 << " d2=" << d2 << ": "
                              << rr_dl(0) << " " << rr_dl(2) << " " << xl_str(xl_now()) << " want " << want.d0 << " "
                              << want.d2 << " " << xl_str(want.f) << " seed " << std::dec << seed;
        };
        for (uint32_t a : edges)
            for (uint32_t b : edges) one(a, b, rng() & 3 ? 0 : a);
        for (int i = 0; i < 1500; ++i) {
            uint32_t d1 = rng() >> (rng() % 32);
            // An unsigned 64-by-32 quotient fits in 32 bits only when the high half is below the
            // divisor, so about half the draws keep D2 no larger than D1. The | 1 avoids a
            // remainder by zero.
            one(rng(), d1, rng() & 1 ? rng() % (d1 | 1) : rng());
        }
        EXPECT_EQ(failures, 0) << "form " << int(fm.m);
    }
    rd_quiet = 0;
}

// The immediate row divides 0x7FFF by -1: the quotient -32767 is 0x8001 and the remainder 0 fills
// the high word, so D0=0x8001 rather than a sign-extended value.
const xl_case k_muldiv[] = {
    {"muls.w 0x8000 squared", sym_muls_w, "D0=0x8000 D1=0x8000", "D0=0x40000000"},
    {"mulu.w 0xFFFF squared", sym_mulu_w, "D0=0xFFFF D1=0xFFFF", "D0=0xFFFE0001 N=1"},
    {"mulu.l overflow", sym_mulu_l, "D0=0x10000 D1=0x10000", "D0=0 Z=1 V=1"},
    {"muls.l 64 of -1 by 1", sym_muls_q, "D0=0xFFFFFFFF D1=1", "D0=0xFFFFFFFF D2=0xFFFFFFFF N=1"},
    {"divu.w overflow keeps the register", sym_divu_w, "D0=0x10000 D1=1", "V=1"},
    {"divs.w 32768 by -1", sym_divs_w, "D0=0x8000 D1=0xFFFF", "D0=0x8000 N=1"},
    {"divs.w -7 by 2", sym_divs_w, "D0=0xFFFFFFF9 D1=2", "D0=0xFFFFFFFD N=1"},
    {"divsl.l min by -1 overflows", sym_divsl_l, "D0=0x80000000 D1=0xFFFFFFFF D2=0x1234", "V=1 N=1"},
    {"divs.w immediate -1", sym_divs_w_imm, "D0=0x7FFF", "D0=0x8001 N=1"},
};
class MulDivTable : public ::testing::TestWithParam<xl_case> {};
TEST_P(MulDivTable, Case) { EXPECT_EQ(xl_run_case(GetParam()), "") << GetParam().name; }
INSTANTIATE_TEST_SUITE_P(Table, MulDivTable, ::testing::ValuesIn(k_muldiv));

TEST(MulDiv, ZeroDivisorReportsTwiceThenContinues)
{
    xl_reset();
    rr_set_dl(0, 1234);
    rr_set_dl(1, 0);
    // X goes in as 1 and must still be 1 at the end, as division doesn't touch it.
    R.x = 1;
    std::string text;
    {
        xl_stderr_capture cap;
        xl_call(sym_fl_div0);  // divu.w then divs.l, both by zero
        text = cap.text();
    }
    EXPECT_EQ(text,
              "[RR] f0: unsigned divide by zero (the 68K takes vector 5); continuing with 0\n"
              "[RR] f0: unsigned divide by zero (the 68K takes vector 5); continuing with 0\n"
              "[RR] f0: signed divide by zero (the 68K takes vector 5); continuing with 0\n");
    // The counter is expected at 4 though the text has three lines, so it counts more than what is
    // printed.
    EXPECT_EQ(rr_n_div0, 4u);
    EXPECT_EQ(rr_dl(0), 0u);
    EXPECT_EQ(xl_now(), (xl_flags{1, 0, 1, 0, 0}));
}

}  // namespace
