// Add, subtract, compare, negate, test and the condition codes, against a
// definitional oracle (exhaustive at byte size) and the edge-case table.
#include <gtest/gtest.h>
#include <random>
#include "xl_fixture.h"
#include "xl_oracle.h"

namespace {

// Runs short translated arithmetic and condition routines and compares registers, flags and, in
// some table rows, bus accesses with expected values. The expectations come from two sources: a
// 64-bit model of add, subtract, compare and negate, used by the exhaustive and random tests, and
// hand-worked rows for edge cases and memory forms. The tests share one guest machine, so each
// loads its operands and flags before a call and reads the results before the next. The condition
// and bounds tests at the end set up their state directly instead of using the table.
enum class K { Add, Sub, Cmp, Addx, Subx, Neg, Negx };

// The oracle: the true result in 64-bit signed and unsigned arithmetic.
uint32_t oracle(K k, int bits, uint32_t d, uint32_t s, xl_flags& f)
{
    // The shift is done in 64 bits because bits can be 32, and shifting a 32-bit one that far is
    // undefined.
    uint64_t m = (uint64_t(1) << bits) - 1;
    uint64_t ud = d & m, us = s & m;
    int64_t sd = sval(d, bits), ss = sval(s, bits);
    // X is saved first because f is both input and output, and its X may be overwritten below.
    int64_t x = f.x;
    // Two results are kept because carry and overflow ask different questions: ures uses the
    // operands as unsigned, sres as signed. For the word sum 0x7FFF + 1, ures is 0x8000, which
    // still fits 16 bits, while sres is 32768, which does not, so V is set and C is clear.
    int64_t ures, sres;
    switch (k) {
    case K::Add: ures = int64_t(ud + us); sres = sd + ss; break;
    case K::Addx: ures = int64_t(ud + us) + x; sres = sd + ss + x; break;
    case K::Sub: case K::Cmp: ures = int64_t(ud) - int64_t(us); sres = sd - ss; break;
    case K::Subx: ures = int64_t(ud) - int64_t(us) - x; sres = sd - ss - x; break;
    case K::Neg: ures = -int64_t(ud); sres = -sd; break;
    default: ures = -int64_t(ud) - x; sres = -sd - x; break;
    }
    uint32_t r = uint32_t(uint64_t(ures) & m);
    // A borrow leaves ures negative and a carry leaves it above the mask. For bytes, 0xF0 + 0x20
    // gives 0x110, above 0xFF, so C is 1; 0 - 1 gives -1, so C is 1 too.
    int carry = ures < 0 || ures > int64_t(m);
    f.n = int((r >> (bits - 1)) & 1);
    // The extended forms can clear Z but never set it, so a chain over several words ends with Z
    // set only if each part was zero and Z was set at the start.
    bool sticky = k == K::Addx || k == K::Subx || k == K::Negx;
    if (!sticky) f.z = r == 0;
    else if (r != 0) f.z = 0;
    f.v = !fits(sres, bits);
    f.c = carry;
    // Compare leaves X as it came in; the other kinds copy the carry to it.
    if (k != K::Cmp) f.x = carry;
    return r;
}

// One operation with the guest addresses of its byte, word and long routines, and the kind that
// selects the model's arithmetic.
struct Form {
    const char* name;
    uint32_t b, w, l;
    K k;
};
const Form k_forms[] = {
    {"add", sym_add_b, sym_add_w, sym_add_l, K::Add},    {"sub", sym_sub_b, sym_sub_w, sym_sub_l, K::Sub},
    {"cmp", sym_cmp_b, sym_cmp_w, sym_cmp_l, K::Cmp},    {"addx", sym_addx_b, sym_addx_w, sym_addx_l, K::Addx},
    {"subx", sym_subx_b, sym_subx_w, sym_subx_l, K::Subx}, {"neg", sym_neg_b, sym_neg_w, sym_neg_l, K::Neg},
    {"negx", sym_negx_b, sym_negx_w, sym_negx_l, K::Negx},
};

// One run: D0 = d, D1 = s, flags f; checks D0 and the flags.
void check(const Form& fm, int bits, uint32_t d, uint32_t s, xl_flags f, int& failures)
{
    uint32_t routine = bits == 8 ? fm.b : bits == 16 ? fm.w : fm.l;
    rr_set_dl(0, d);
    rr_set_dl(1, s);
    xl_set_flags(f);
    // The model starts from the incoming flags, since X after a compare and Z after an extended
    // form can depend on them.
    xl_flags want = f;
    uint32_t r = oracle(fm.k, bits, d, s, want);
    uint32_t m = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    // Byte and word forms must keep the upper part of D0: a byte add of 1 to 0xA5C3F0FF should
    // give 0xA5C3F000. Compare writes no result, so D0 stays d.
    uint32_t d_want = fm.k == K::Cmp ? d : (d & ~m) | r;
    xl_call(routine);
    // The increment runs only on a mismatch, so failures counts them all while just the first five
    // are printed; the caller then checks the total.
    if ((rr_dl(0) != d_want || !(xl_now() == want)) && failures++ < 5)
        ADD_FAILURE() << fm.name << "." << bits << " d=" << std::hex << d << " s=" << s << " in " << xl_str(f)
                      << ": D0=" << rr_dl(0) << " " << xl_str(xl_now()) << ", want " << d_want << " " << xl_str(want);
}

TEST(Arith, ByteFormsExhaustive)
{
    xl_reset();
    for (const Form& fm : k_forms) {
        int failures = 0;
        // The negations ignore s, so one value is enough: 512 runs instead of 131,072 for a
        // two-operand form.
        bool unary = fm.k == K::Neg || fm.k == K::Negx;
        for (uint32_t d = 0; d < 256; ++d)
            for (uint32_t s = 0; s < (unary ? 1u : 256u); ++s)
                for (int x = 0; x < 2; ++x) check(fm, 8, 0xA5C3F000u | d, 0x12345600u | s, {x, 1, x, 0, 1}, failures);
        EXPECT_EQ(failures, 0) << fm.name;
    }
}

TEST(Arith, WordAndLongRandomAndBoundaries)
{
    // The seed is fixed and printed on failure, so the generator's sequence can be repeated.
    const uint32_t seed = 68020;
    std::mt19937 rng(seed);
    // Values on both sides of the sign and carry limits. At word size 0x10000 counts as zero,
    // which shows whether the upper half is ignored.
    const uint32_t edges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    xl_reset();
    for (const Form& fm : k_forms)
        for (int bits : {16, 32}) {
            int failures = 0;
            for (uint32_t a : edges)
                for (uint32_t b : edges)
                    for (int x = 0; x < 2; ++x) check(fm, bits, a, b, {x, 0, 1, 1, 0}, failures);
            for (int i = 0; i < 2000; ++i) check(fm, bits, rng(), rng(), {int(rng() & 1), 0, int(rng() & 1), 0, 0}, failures);
            EXPECT_EQ(failures, 0) << fm.name << "." << bits << " seed " << seed;
        }
}

// Each row gives a name, a routine, the state before, the state expected after and, for some, the
// bus accesses. In the 64-bit zero row, the low halves 0x80000000 + 0x80000000 give 0 with X set,
// then 0xFFFFFFFF + 0 + X gives 0 again, so Z survives the addx.
const xl_case k_cases[] = {
    {"add.b carry", sym_add_b, "D0=0x123456F0 D1=0x20 X=0", "D0=0x12345610 X=1 N=0 Z=0 V=0 C=1"},
    {"add.w overflow", sym_add_w, "D0=0x7FFF D1=1", "D0=0x8000 V=1 N=1 C=0 X=0"},
    {"sub.l equal", sym_sub_l, "D0=5 D1=5 X=1 C=1", "D0=0 Z=1 C=0 X=0 N=0 V=0"},
    {"sub.l 1 from 0", sym_sub_l, "D0=0 D1=1", "D0=0xFFFFFFFF C=1 X=1 N=1 V=0"},
    {"subq.w #1 of 0x8000 in memory", sym_subq_w_mem, "A0=0xE00000 M2[0xE00000]=0x8000", "M2[0xE00000]=0x7FFF V=1 C=0 X=0",
     "R2@0xE00000 W2@0xE00000=0x7FFF"},
    {"subq.w #1,(a0)+ of 0", sym_subq_w_pi, "A0=0xE00000 M2[0xE00000]=0", "A0=0xE00002 M2[0xE00000]=0xFFFF C=1 X=1 N=1",
     "R2@0xE00000 W2@0xE00000=0xFFFF"},
    {"addi.w #$FFFF to 0", sym_addi_w_m1, "D0=0x55550000 X=1 C=1", "D0=0x5555FFFF N=1 C=0 X=0"},
    {"addi.w #$FFFF to 1", sym_addi_w_m1, "D0=1", "D0=0 Z=1 C=1 X=1"},
    {"add.l then addx.l, 64-bit zero", sym_add_then_addx, "D3=0x80000000 D4=0x80000000 D6=0xFFFFFFFF D7=0",
     "D3=0 D6=0 C=1 X=1 Z=1 V=0"},
    {"add.l then addx.l, nonzero high", sym_add_then_addx, "D3=0x80000000 D4=0x80000000 D6=0 D7=0", "D3=0 D6=1 C=0 X=0 Z=0 V=0"},
    {"cmp keeps X", sym_cmp_l, "D0=1 D1=2 X=1", "C=1 N=1 X=1"},
    {"cmpa.l #0", sym_cmpa_l_0, "A0=0x80000000 X=1 V=1 C=1", "N=1 V=0 C=0 X=1"},
    {"addq.l #8,a0 sets no flags", sym_addq_l_a0, "A0=0xFFFFFFF8 Z=0 C=1", "A0=0"},
    {"adda.w negative", sym_adda_w, "A0=0x1000 D1=0xFFFE", "A0=0xFFE"},
    {"addx.w -(a1),-(a0)", sym_addx_w_mem, "A0=0xE00102 A1=0xE00202 M2[0xE00100]=0xFFFF M2[0xE00200]=1 X=0 Z=1",
     "A0=0xE00100 A1=0xE00200 M2[0xE00100]=0 C=1 X=1 Z=1", "R2@0xE00200 R2@0xE00100 W2@0xE00100=0x0"},
    {"cmpm.w", sym_cmpm_w, "A0=0xE00000 A1=0xE00010 M2[0xE00000]=5 M2[0xE00010]=5", "A0=0xE00002 A1=0xE00012 Z=1",
     "R2@0xE00000 R2@0xE00010"},
    {"tst.w memory reads once", sym_tst_w_mem, "A0=0xE00000 M2[0xE00000]=0x8000 V=1 C=1 X=1", "N=1 V=0 C=0 X=1", "R2@0xE00000"},
    {"tst.l zero", sym_tst_l, "D0=0 N=1", "N=0 Z=1"},
    {"neg.l min", sym_neg_l, "D0=0x80000000", "D0=0x80000000 V=1 C=1 X=1 N=1"},
    {"neg.b 0", sym_neg_b, "D0=0x100 X=1 C=1", "D0=0x100 C=0 X=0 Z=1"},
    {"subx.l equal with X", sym_subx_l, "D0=7 D1=7 X=1 Z=1", "D0=0xFFFFFFFF C=1 X=1 N=1 Z=0 V=0"},
    {"add.l to memory", sym_add_l_mem, "A0=0xE00000 D1=1 M4[0xE00000]=0xFFFFFFFF", "M4[0xE00000]=0 Z=1 C=1 X=1",
     "R4@0xE00000 W4@0xE00000=0x0"},
    {"seq to memory writes once", sym_seq_mem, "A0=0xE00000 Z=1", "M1[0xE00000]=0xFF", "W1@0xE00000=0xFF"},
    {"sne keeps the upper bytes", sym_sne_d0, "D0=0x12345678 Z=1", "D0=0x12345600"},
    {"dbf from 5", sym_dbf_loop, "D7=0xAAAA0005", "D7=0xAAAAFFFF D1=6"},
    {"dbf from 0", sym_dbf_loop, "D7=0xAAAA0000", "D7=0xAAAAFFFF D1=1"},
    {"chk.w in bounds", sym_chk_w, "D0=5 D1=5 N=1 Z=1", ""},
    {"cmp2.b inside", sym_cmp2_b, "A2=0xE00000 M1[0xE00000]=0x10 M1[0xE00001]=0x20 D0=0xFFFFFF15 Z=1 C=1 X=1 N=1 V=1",
     "Z=0 C=0", "R1@0xE00000 R1@0xE00001"},
    {"cmp2.b on the bound", sym_cmp2_b, "A2=0xE00000 M1[0xE00000]=0x10 M1[0xE00001]=0x20 D0=0x20", "Z=1 C=0"},
    {"cmp2.b below", sym_cmp2_b, "A2=0xE00000 M1[0xE00000]=0x10 M1[0xE00001]=0x20 D0=0x80", "Z=0 C=1"},
};

class ArithTable : public ::testing::TestWithParam<xl_case> {};
// An empty string means the row passed; otherwise the returned text appears in the failure.
TEST_P(ArithTable, Case) { EXPECT_EQ(xl_run_case(GetParam()), "") << GetParam().name; }
INSTANTIATE_TEST_SUITE_P(Table, ArithTable, ::testing::ValuesIn(k_cases));

TEST(Conditions, SccAndBccOverAllFlagCombinations)
{
    // Both tables are indexed by the processor's condition number, the same number the oracle
    // takes.
    const uint32_t scc[16] = {sym_st_d0, sym_sf_d0, sym_shi_d0, sym_sls_d0, sym_scc_d0, sym_scs_d0, sym_sne_d0, sym_seq_d0,
                              sym_svc_d0, sym_svs_d0, sym_spl_d0, sym_smi_d0, sym_sge_d0, sym_slt_d0, sym_sgt_d0, sym_sle_d0};
    // Conditions 0 and 1, always true and always false, have no conditional branch; their zero
    // entries make the loop skip the branch check.
    const uint32_t bcc[16] = {0, 0, sym_bhi_case, sym_bls_case, sym_bcc_case, sym_bcs_case, sym_bne_case, sym_beq_case,
                              sym_bvc_case, sym_bvs_case, sym_bpl_case, sym_bmi_case, sym_bge_case, sym_blt_case, sym_bgt_case, sym_ble_case};
    xl_reset();
    for (int c = 0; c < 16; ++c)
        for (int bits = 0; bits < 32; ++bits) {
            xl_flags f{bits >> 4 & 1, bits >> 3 & 1, bits >> 2 & 1, bits >> 1 & 1, bits & 1};
            bool want = xl_cond_oracle(c, f);
            xl_set_flags(f);
            rr_set_dl(0, 0x12345678);
            xl_call(scc[c]);
            EXPECT_EQ(rr_dl(0), want ? 0x123456FFu : 0x12345600u) << "cc " << c << " " << xl_str(f);
            EXPECT_EQ(xl_now(), f) << "scc changes no flag";
            if (!bcc[c]) continue;
            // The flags are loaded again so that the branch starts from f even if the scc routine
            // changed them.
            xl_set_flags(f);
            xl_call(bcc[c]);
            // The branch routine leaves 0 in A0 when the branch is taken and 1 when it falls
            // through.
            EXPECT_EQ(rr_al(0), want ? 0u : 1u) << "b" << c << " " << xl_str(f);
        }
}

TEST(Bounds, ChkOutOfBoundsReportsAndContinues)
{
    struct Row { uint32_t d0, d1; int n; };
    // The bound is 5 and the word is signed: 0xFFFF is -1, below zero, so N is set; 6 is above the
    // bound, so N is clear.
    for (Row r : {Row{0xFFFF, 5, 1}, Row{6, 5, 0}}) {
        xl_reset();
        rr_set_dl(0, r.d0);
        rr_set_dl(1, r.d1);
        R.z = 1;
        xl_stderr_capture cap;
        xl_call(sym_chk_w);
        EXPECT_EQ(R.n, r.n);
        EXPECT_EQ(R.z, 1) << "Z is left alone";
        EXPECT_EQ(rr_n_traps, 1u);
        char want[128];
        std::snprintf(want, sizeof want, "[TRAP] f0 at 0x%06X -> 0x00000000: unimplemented userop __m68k_trap\n", sym_chk_w);
        EXPECT_EQ(cap.text(), want);
    }
}

TEST(Bounds, Chk2TrapsOnlyOutside)
{
    xl_reset();
    m_wr(0xE00000, 2, 0xFF00);  // -256
    m_wr(0xE00002, 2, 0x0100);  // 256
    rr_set_al(2, 0xE00000);
    // The low word 0x0100 is 256, exactly the upper bound: still inside, so Z is set and nothing
    // traps. The 0x1234 above it must not count.
    rr_set_dl(0, 0x12340100);
    xl_call(sym_chk2_w);
    EXPECT_EQ(R.z, 1);
    EXPECT_EQ(R.c, 0);
    EXPECT_EQ(rr_n_traps, 0u);
    // There is no reset here, so the bounds and A2 still hold and the trap count goes from 0 to 1.
    // 0x0101 is 257, one past the upper bound.
    rr_set_dl(0, 0x00000101);
    xl_stderr_capture cap;
    xl_call(sym_chk2_w);
    EXPECT_EQ(R.c, 1);
    EXPECT_EQ(rr_n_traps, 1u);
}

}  // namespace
