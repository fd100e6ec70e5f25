// The translated DSP program: every instruction kind in a hand-assembled
// program translated like the game's, and the translated cases' contract.
#include "dsp/hx40_dsp.h"
#include "tests/dsp/dsp_fixture.h"

#include "kinds_syms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

// Table-driven checks of translated DSP instructions: each row starts a fresh machine at a
// labelled address, sets a few fields, steps it and compares the fields it names. Rows address
// machine state through small field/index/value triples, which set writes and get reads back, so
// one runner serves nearly all instruction kinds. Branches have a table of their own, since they
// differ only in condition and outcome. The last test covers steps that must fail, checking the
// error text and where pc is left. Defaults matter throughout: a field a row does not set keeps
// the value the box gave it.
bool c25_kinds_exec(c25_dsp* d, uint16_t pc);
// The program image that c25_kinds_exec was translated from. It must be in program memory as well,
// because a translated case refuses to run when the words there differ.
extern const uint16_t c25_kinds_words[0x2000];

namespace {

// The order must match k_field_names, which is indexed by these values. A new field also needs a
// case in both get and set.
enum field { ACC, C, TC, SXM, OVM, PC, AR, ARP, ARB, DP, DATA, TREG, P, PM, INTM, PFC, DEPTH, STK, RPTC, BIO,
             IDLE, HALF, HONOUR };

// The index i matters only for AR, DATA and STK, and is 0 elsewhere. The value is 64 bits wide so
// that it can hold both an unsigned pattern such as 0xFFFFFFFE and a negative product such as -6.
struct fv {
    field f;
    uint32_t i;
    int64_t v;
};

// Widens each field to int64_t so that one comparison serves them all. ACC goes through uint32_t
// first, so an accumulator of -2 reads as 0xFFFFFFFE and rows can give it in hex; P is not
// converted, so a negative product must be written as a negative number.
int64_t get(c25_dsp* d, const fv& x)
{
    switch (x.f) {
    case ACC: return uint32_t(d->acc);
    case C: return d->c;
    case TC: return d->test_bit;
    case SXM: return d->sxm;
    case OVM: return d->ovm;
    case PC: return d->pc;
    case AR: return d->ar[x.i];
    case ARP: return d->arp;
    case ARB: return d->arb;
    case DP: return d->dp;
    case DATA: return c25_dr(d, uint16_t(x.i));
    case TREG: return d->treg;
    case P: return d->p;
    case PM: return d->pm;
    case INTM: return d->intm;
    case PFC: return d->pfc;
    case DEPTH: return d->depth;
    case STK: return d->stack[x.i];
    case RPTC: return d->rptc;
    case BIO: return d->bio;
    case IDLE: return d->idle;
    case HALF: return d->half_mode;
    case HONOUR: return d->idle_honoured;
    }
    // Each enumerator returns above, so this is reached only by a value outside the enum.
    return 0;
}

// The inverse of get, used to prepare a machine before it is stepped. Index and value are not
// range-checked, so a row must keep i within the register file or the stack.
void set(c25_dsp* d, const fv& x)
{
    int32_t v = int32_t(x.v);
    switch (x.f) {
    // Going through uint32_t keeps the bit pattern: 0xFFFFFFFF in the 64-bit value becomes an
    // accumulator of -1.
    case ACC: d->acc = int32_t(uint32_t(x.v)); break;
    case C: d->c = v; break;
    case TC: d->test_bit = v; break;
    case SXM: d->sxm = v; break;
    case OVM: d->ovm = v; break;
    case PC: d->pc = uint16_t(v); break;
    case AR: d->ar[x.i] = uint16_t(v); break;
    case ARP: d->arp = v; break;
    case ARB: d->arb = v; break;
    case DP: d->dp = v; break;
    case DATA: c25_dw(d, uint16_t(x.i), uint16_t(v)); break;
    case TREG: d->treg = uint16_t(v); break;
    // P takes the 64-bit value directly rather than the narrowed v, so -128 arrives with its sign.
    case P: d->p = x.v; break;
    case PM: d->pm = v; break;
    case INTM: d->intm = v; break;
    case PFC: d->pfc = uint16_t(v); break;
    case DEPTH: d->depth = v; break;
    case STK: d->stack[x.i] = uint16_t(v); break;
    case RPTC: d->rptc = v; break;
    case BIO: d->bio = uint32_t(v); break;
    case IDLE: d->idle = v; break;
    case HALF: d->half_mode = uint32_t(v); break;
    case HONOUR: d->idle_honoured = v; break;
    }
}

// Used only to label a failed comparison.
const char* const k_field_names[] = {"acc", "c", "tc", "sxm", "ovm", "pc", "ar", "arp", "arb", "dp", "data", "treg",
                                     "p", "pm", "intm", "pfc", "depth", "stack", "rptc", "bio", "idle", "half",
                                     "honour"};

// One check: start at address at, apply init, make the given number of steps, then compare want. A
// repeat prefix is one step and the whole repeated instruction is the next, so RPTK 15 with SUBC
// needs 2 steps, not 17. The initializer lists do not own their elements, so a row must not be
// kept beyond the run_rows call it is written in.
struct krow {
    const char* what;
    uint16_t at;
    int32_t steps;
    std::initializer_list<fv> init;
    std::initializer_list<fv> want;
};

// A machine holding the hand-assembled program and its translation. Interrupts start masked, and
// rows rely on that: SST expects 0x6E00, in which bit 9 is the intm of 1 set here.
struct kinds_box : dsp_box {
    kinds_box()
    {
        std::memcpy(d->prog, c25_kinds_words, sizeof c25_kinds_words);
        d->exec = c25_kinds_exec;
        d->intm = 1;
        d->imr = 0;
    }
};

// Runs each row on its own box, so no state leaks from one row to the next and their order does
// not matter. Only fields listed in want are compared; a side effect on another field goes
// unnoticed unless the row names it.
void run_rows(std::initializer_list<krow> rows)
{
    for (const krow& r : rows) {
        SCOPED_TRACE(r.what);
        kinds_box b;
        b->pc = r.at;
        for (const fv& x : r.init)
            set(b.get(), x);
        // A failed step ends run_rows at once, so the rows after it are not run.
        for (int32_t i = 0; i < r.steps; ++i)
            ASSERT_TRUE(r58_step(b.get())) << b->err;
        // After a step op_words must be null again; the failure tests below hold failing steps to
        // the same rule.
        EXPECT_EQ(b->op_words, nullptr);
        for (const fv& x : r.want)
            EXPECT_EQ(get(b.get(), x), x.v) << std::hex << k_field_names[x.f] << " " << x.i << ": 0x" << get(b.get(), x)
                                            << " want 0x" << x.v;
    }
}

// Address of the instruction that follows one of the given length in words; the cast wraps the sum
// to 16 bits like pc.
constexpr uint16_t after(uint16_t a, int32_t words) { return uint16_t(a + words); }

TEST(C25Exec, Loads)
{
    // LAC here shifts by 4: 0x8001 extends to 0xFFFF8001 and becomes 0xFFF80010, or 0x00080010
    // with sxm 0. Rows that do not set SXM count on the box starting with sxm 1. LACK and ZALS
    // start from a filled accumulator to show that the high bits are cleared.
    run_rows({
        {"LAC sign-extends and shifts", kinds_lac, 1, {{DATA, 0x10, 0x8001}}, {{ACC, 0, 0xFFF80010}, {PC, 0, after(kinds_lac, 1)}}},
        {"LAC zero-extends with sxm 0", kinds_lac, 1, {{DATA, 0x10, 0x8001}, {SXM, 0, 0}}, {{ACC, 0, 0x00080010}}},
        {"LALK 0x8000 with sxm 1", kinds_lalk, 1, {}, {{ACC, 0, 0xFFFF8000}, {PC, 0, after(kinds_lalk, 2)}}},
        {"LALK 0x8000 with sxm 0", kinds_lalk, 1, {{SXM, 0, 0}}, {{ACC, 0, 0x00008000}}},
        {"LALK with a shift", kinds_lalk4, 1, {}, {{ACC, 0, 0x12340}}},
        {"LACK", kinds_lack, 1, {{ACC, 0, 0x12345678}}, {{ACC, 0, 0xFF}}},
        {"ZAC", kinds_zac, 1, {{ACC, 0, 0x12345678}}, {{ACC, 0, 0}}},
        {"ZALH", kinds_zalh, 1, {{DATA, 0x10, 0x8001}}, {{ACC, 0, 0x80010000}}},
        {"ZALS", kinds_zals, 1, {{DATA, 0x10, 0x8001}, {ACC, 0, 0xFFFFFFFF}}, {{ACC, 0, 0x8001}}},
    });
}

TEST(C25Exec, AddAndSubtract)
{
    // c is the carry for additions and the inverse of the borrow for subtractions: 5 - 7 gives c
    // 0, 7 - 5 gives c 1. ADD shifts its operand by 1, so 0xFFFFFFFF plus data 1 is 1 with a
    // carry. ADDH works on the high half alone: under ovm 0x7FFF1234 clamps to 0x7FFF in the top
    // and keeps 0x1234 below. SUBC leaves the remainder in the high half and the quotient in the
    // low half, so 0xFFFF / 0x100 ends as 0x00FF00FF.
    run_rows({
        {"ADD carries out", kinds_add, 1, {{ACC, 0, 0xFFFFFFFF}, {DATA, 0x10, 1}}, {{ACC, 0, 1}, {C, 0, 1}}},
        {"ADD clamps under ovm", kinds_add, 1, {{ACC, 0, 0x7FFFFFFF}, {DATA, 0x10, 1}, {OVM, 0, 1}, {C, 0, 1}},
         {{ACC, 0, 0x7FFFFFFF}, {C, 0, 0}}},
        {"ADD wraps without ovm", kinds_add, 1, {{ACC, 0, 0x7FFFFFFF}, {DATA, 0x10, 1}}, {{ACC, 0, 0x80000001}, {C, 0, 0}}},
        {"ADDK", kinds_addk, 1, {{ACC, 0, 10}}, {{ACC, 0, 15}, {C, 0, 0}}},
        {"ADLK sign-extends", kinds_adlk, 1, {{ACC, 0, 10}}, {{ACC, 0, 9}, {C, 0, 1}}},
        {"ADDS zero-extends", kinds_adds, 1, {{ACC, 0, 0x7FFFFFFF}, {DATA, 0x10, 0x8001}}, {{ACC, 0, 0x80008000}}},
        {"ADDS clamps above under ovm", kinds_adds, 1, {{ACC, 0, 0x7FFFFFFF}, {DATA, 0x10, 0x8001}, {OVM, 0, 1}},
         {{ACC, 0, 0x7FFFFFFF}}},
        {"ADDC adds the carry", kinds_addc, 1, {{ACC, 0, 5}, {C, 0, 1}, {DATA, 0x10, 0x8001}}, {{ACC, 0, 0x8007}, {C, 0, 0}}},
        {"ADDC leaves c when nothing changes", kinds_addc, 1, {{ACC, 0, 0xFFFFFFFF}, {C, 0, 0}, {DATA, 0x10, 0}},
         {{ACC, 0, 0xFFFFFFFF}, {C, 0, 0}}},
        {"ADDC carries out", kinds_addc, 1, {{ACC, 0, 0xFFFFFFFF}, {C, 0, 1}, {DATA, 0x10, 0}}, {{ACC, 0, 0}, {C, 0, 1}}},
        {"ADDH clamps the high half", kinds_addh, 1, {{ACC, 0, 0x7FFF1234}, {DATA, 0x10, 1}, {OVM, 0, 1}},
         {{ACC, 0, 0x7FFF1234}, {C, 0, 0}}},
        {"ADDH clamps a negative high half", kinds_addh, 1, {{ACC, 0, 0x80001234}, {DATA, 0x10, 0xFFFF}, {OVM, 0, 1}},
         {{ACC, 0, 0x80001234}, {C, 0, 1}}},
        {"ADDH overflows without ovm", kinds_addh, 1, {{ACC, 0, 0x7FFF1234}, {DATA, 0x10, 1}}, {{ACC, 0, 0x80001234}}},
        {"ADDH sets c on a 16-bit wrap", kinds_addh, 1, {{ACC, 0, 0xFFFF0000}, {DATA, 0x10, 1}}, {{ACC, 0, 0}, {C, 0, 1}}},
        {"ADDH never clears c", kinds_addh, 1, {{ACC, 0, 0x00010000}, {DATA, 0x10, 1}, {C, 0, 1}}, {{ACC, 0, 0x00020000}, {C, 0, 1}}},
        {"SUB borrows", kinds_sub, 1, {{ACC, 0, 5}, {DATA, 0x10, 7}}, {{ACC, 0, 0xFFFFFFFE}, {C, 0, 0}}},
        {"SUB without borrow", kinds_sub, 1, {{ACC, 0, 7}, {DATA, 0x10, 5}}, {{ACC, 0, 2}, {C, 0, 1}}},
        {"SUB clamps under ovm", kinds_sub, 1, {{ACC, 0, 0x80000000}, {DATA, 0x10, 1}, {OVM, 0, 1}}, {{ACC, 0, 0x80000000}}},
        {"SUBK", kinds_subk, 1, {{ACC, 0, 3}}, {{ACC, 0, 0}, {C, 0, 1}}},
        {"16 x SUBC divides", kinds_subc, 2, {{ACC, 0, 100}, {DATA, 0x10, 7}},
         {{ACC, 0, 2u << 16 | 14}, {PC, 0, after(kinds_subc, 2)}, {RPTC, 0, 0}}},
        {"16 x SUBC divides 0xFFFF by 0x100", kinds_subc, 2, {{ACC, 0, 0xFFFF}, {DATA, 0x10, 0x100}},
         {{ACC, 0, 0xFFu << 16 | 0xFF}}},
    });
}

TEST(C25Exec, LogicAndShifts)
{
    // NORM shifts left and steps the current AR while bits 31 and 30 are equal; once they differ
    // it sets tc and changes nothing else. From 0x00010000 that takes 14 shifts to reach
    // 0x40000000, so AR 1 ends at 0x10E and the other 18 of the 32 repeats have no effect. SFL and
    // SFR put the bit shifted out into c, and NEG sets c only for an accumulator of 0.
    run_rows({
        {"AND clears the high half", kinds_and, 1, {{ACC, 0, 0x1234FFFF}, {DATA, 0x10, 0x8001}}, {{ACC, 0, 0x8001}}},
        {"ANDK", kinds_andk, 1, {{ACC, 0, 0xFFFFFFFF}}, {{ACC, 0, 0x0000FF00}}},
        {"OR", kinds_or, 1, {{ACC, 0, 0x12340000}, {DATA, 0x10, 0x8001}}, {{ACC, 0, 0x12348001}}},
        {"ORK", kinds_ork, 1, {{ACC, 0, 0}}, {{ACC, 0, 0x10000}}},
        {"XOR", kinds_xor, 1, {{ACC, 0, 0xFFFF0000}, {DATA, 0x10, 0x8001}}, {{ACC, 0, 0xFFFF8001}}},
        {"XORK", kinds_xork, 1, {{ACC, 0, 0}}, {{ACC, 0, 0x00FFFF00}}},
        {"SFL", kinds_sfl, 1, {{ACC, 0, 0x80000001}}, {{ACC, 0, 2}, {C, 0, 1}}},
        {"SFR arithmetic", kinds_sfr, 1, {{ACC, 0, 0x80000001}}, {{ACC, 0, 0xC0000000}, {C, 0, 1}}},
        {"SFR logical", kinds_sfr, 1, {{ACC, 0, 0x80000001}, {SXM, 0, 0}}, {{ACC, 0, 0x40000000}, {C, 0, 1}}},
        {"NEG", kinds_neg, 1, {{ACC, 0, 5}, {C, 0, 1}}, {{ACC, 0, 0xFFFFFFFB}, {C, 0, 0}}},
        {"NEG of 0", kinds_neg, 1, {{ACC, 0, 0}}, {{ACC, 0, 0}, {C, 0, 1}}},
        {"NORM steps AR", kinds_norm, 1, {{ACC, 0, 0x10000000}, {ARP, 0, 1}, {AR, 1, 0x100}},
         {{ACC, 0, 0x20000000}, {TC, 0, 0}, {AR, 1, 0x101}}},
        {"NORM done", kinds_norm, 1, {{ACC, 0, 0x40000000}, {ARP, 0, 1}, {AR, 1, 0x100}}, {{TC, 0, 1}, {AR, 1, 0x100}}},
        {"RPTK 31 + NORM normalises", kinds_rpt_norm, 2, {{ACC, 0, 0x00010000}, {ARP, 0, 1}, {AR, 1, 0x100}},
         {{ACC, 0, 0x40000000}, {TC, 0, 1}, {AR, 1, 0x10E}}},
    });
}

TEST(C25Exec, StoresAndProducts)
{
    // SAR with *+ writes to the old address but stores the already stepped register, so address
    // 0x200 receives 0x201. LTA and LTP use the product from before the load: with P 10 and ACC 5
    // they give 15 and 10. pm selects the shift applied to P: 1 doubles it, so the low half of
    // 0x12345678 is stored as 0xACF0, and 3 shifts right by 6 with sign, turning -128 into -2.
    run_rows({
        {"SACL shifts", kinds_sacl, 1, {{ACC, 0, 0x1234}}, {{DATA, 0x11, 0x2340}}},
        {"SACH shifts", kinds_sach, 1, {{ACC, 0, 0x12345678}}, {{DATA, 0x11, 0x2468}}},
        {"SAR", kinds_sar, 1, {{AR, 3, 0xABCD}}, {{DATA, 0x11, 0xABCD}}},
        {"SPL pm 0", kinds_spl, 1, {{P, 0, 0x12345678}}, {{DATA, 0x11, 0x5678}}},
        {"SPL pm 1", kinds_spl, 1, {{P, 0, 0x12345678}, {PM, 0, 1}}, {{DATA, 0x11, 0xACF0}}},
        {"RPTK 2 + SAR *+ stores the stepped AR", kinds_rptk_sar, 2, {{ARP, 0, 2}, {AR, 2, 0x200}},
         {{DATA, 0x200, 0x201}, {DATA, 0x201, 0x202}, {DATA, 0x202, 0x203}, {AR, 2, 0x203}, {DATA, 0x203, 0}}},
        {"LT", kinds_lt, 1, {{DATA, 0x10, 0x8001}}, {{TREG, 0, 0x8001}}},
        {"LTA", kinds_lta, 1, {{P, 0, 10}, {ACC, 0, 5}, {DATA, 0x10, 3}}, {{TREG, 0, 3}, {ACC, 0, 15}}},
        {"LTP", kinds_ltp, 1, {{P, 0, 10}, {ACC, 0, 5}, {DATA, 0x10, 3}}, {{TREG, 0, 3}, {ACC, 0, 10}}},
        {"MPY signed", kinds_mpy, 1, {{TREG, 0, 0xFFFE}, {DATA, 0x10, 3}}, {{P, 0, -6}}},
        {"MPY largest", kinds_mpy, 1, {{TREG, 0, 0x8000}, {DATA, 0x10, 0x8000}}, {{P, 0, 0x40000000}}},
        {"MPYU", kinds_mpyu, 1, {{TREG, 0, 0xFFFE}, {DATA, 0x10, 3}}, {{P, 0, 0x2FFFA}}},
        {"PAC", kinds_pac, 1, {{P, 0, -6}}, {{ACC, 0, 0xFFFFFFFA}}},
        {"PAC pm 3", kinds_pac, 1, {{P, 0, -128}, {PM, 0, 3}}, {{ACC, 0, 0xFFFFFFFE}}},
        {"APAC clamps", kinds_apac, 1, {{ACC, 0, 0x7FFFFFFF}, {P, 0, 1}, {OVM, 0, 1}}, {{ACC, 0, 0x7FFFFFFF}, {C, 0, 0}}},
        {"APAC carries", kinds_apac, 1, {{ACC, 0, 0xFFFFFFFF}, {P, 0, 2}}, {{ACC, 0, 1}, {C, 0, 1}}},
        {"SPM", kinds_spm, 1, {}, {{PM, 0, 2}}},
    });
}

TEST(C25Exec, AuxiliaryRegistersAndStatus)
{
    // The status words pack several fields. In LST 0xAA05 the top three bits give arp 5, bit 11
    // ovm, bit 9 intm and the low nine bits dp 5. In LST1 0xAE03 the top three bits load both arb
    // and arp, bits 11, 10 and 9 are tc, sxm and c, and the low two are pm 3. SST and SST1 build
    // the same layouts, with intm and sxm coming from the box's defaults. When LAR targets the
    // register it is addressing with, the loaded value wins over the address update.
    run_rows({
        {"LAR", kinds_lar, 1, {{DATA, 0x10, 0x8001}}, {{AR, 2, 0x8001}}},
        {"LAR of AR(ARP) loads after the update", kinds_lar_self, 1, {{ARP, 0, 1}, {AR, 1, 0x10}, {DATA, 0x10, 0x777}},
         {{AR, 1, 0x777}}},
        {"LARK", kinds_lark, 1, {}, {{AR, 5, 0x7F}}},
        {"LRLK", kinds_lrlk, 1, {}, {{AR, 6, 0xBEEF}, {PC, 0, after(kinds_lrlk, 2)}}},
        {"MAR *0+ and a new ARP", kinds_mar, 1, {{ARP, 0, 3}, {AR, 3, 0x100}, {AR, 0, 0x20}},
         {{AR, 3, 0x120}, {ARP, 0, 4}, {ARB, 0, 3}}},
        {"LARP", kinds_larp, 1, {{ARP, 0, 2}}, {{ARP, 0, 6}, {ARB, 0, 2}}},
        {"ADRK wraps", kinds_adrk, 1, {{ARP, 0, 1}, {AR, 1, 0xFFF8}}, {{AR, 1, 0x0008}}},
        {"SBRK wraps", kinds_sbrk, 1, {{ARP, 0, 1}, {AR, 1, 5}}, {{AR, 1, 0xFFF5}}},
        {"LDPK", kinds_ldpk, 1, {}, {{DP, 0, 0x1FF}}},
        {"CMPR less than", kinds_cmpr, 1, {{ARP, 0, 1}, {AR, 1, 3}, {AR, 0, 5}}, {{TC, 0, 1}}},
        {"CMPR not less", kinds_cmpr, 1, {{ARP, 0, 1}, {AR, 1, 5}, {AR, 0, 5}, {TC, 0, 1}}, {{TC, 0, 0}}},
        {"LST", kinds_lst, 1, {{DATA, 0x10, 0xAA05}, {INTM, 0, 0}}, {{ARP, 0, 5}, {OVM, 0, 1}, {INTM, 0, 1}, {DP, 0, 5}}},
        {"LST1", kinds_lst1, 1, {{DATA, 0x10, 0xAE03}, {SXM, 0, 0}},
         {{ARP, 0, 5}, {ARB, 0, 5}, {TC, 0, 1}, {SXM, 0, 1}, {C, 0, 1}, {PM, 0, 3}}},
        {"SST", kinds_sst, 1, {{ARP, 0, 3}, {OVM, 0, 1}}, {{DATA, 0x11, 0x6E00}}},
        {"SST1", kinds_sst1, 1, {{ARB, 0, 2}, {TC, 0, 1}, {C, 0, 1}, {PM, 0, 2}}, {{DATA, 0x11, 0x4E02}}},
        {"SSXM", kinds_ssxm, 1, {{SXM, 0, 0}}, {{SXM, 0, 1}}},
        {"RSXM", kinds_rsxm, 1, {}, {{SXM, 0, 0}}},
        {"SOVM", kinds_sovm, 1, {}, {{OVM, 0, 1}}},
        {"ROVM", kinds_rovm, 1, {{OVM, 0, 1}}, {{OVM, 0, 0}}},
        {"CNFD", kinds_cnfd, 1, {}, {{PC, 0, after(kinds_cnfd, 1)}}},
        {"DINT", kinds_dint, 1, {{INTM, 0, 0}}, {{INTM, 0, 1}}},
        {"EINT", kinds_eint, 1, {}, {{INTM, 0, 0}}},
        {"BIT set", kinds_bit, 1, {{DATA, 0x10, 0x1000}}, {{TC, 0, 1}}},
        {"BIT clear", kinds_bit, 1, {{DATA, 0x10, 0xEFFF}, {TC, 0, 1}}, {{TC, 0, 0}}},
    });
}

TEST(C25Exec, BranchesAndCalls)
{
    // One condition and the outcome it must give. Each conditional branch appears both taken and
    // not taken, with 0 as the boundary: BGEZ takes it, BGZ does not.
    struct br {
        const char* what;
        uint16_t at;
        fv cond;
        bool taken;
    } rows[] = {
        {"B", kinds_b, {ACC, 0, 0}, true},
        {"BZ taken", kinds_bz, {ACC, 0, 0}, true},         {"BZ", kinds_bz, {ACC, 0, 1}, false},
        {"BNZ taken", kinds_bnz, {ACC, 0, 1}, true},       {"BNZ", kinds_bnz, {ACC, 0, 0}, false},
        {"BGEZ taken", kinds_bgez, {ACC, 0, 0}, true},     {"BGEZ", kinds_bgez, {ACC, 0, 0xFFFFFFFF}, false},
        {"BGZ taken", kinds_bgz, {ACC, 0, 1}, true},       {"BGZ", kinds_bgz, {ACC, 0, 0}, false},
        {"BLZ taken", kinds_blz, {ACC, 0, 0x80000000}, true}, {"BLZ", kinds_blz, {ACC, 0, 0}, false},
        {"BBZ taken", kinds_bbz, {TC, 0, 0}, true},        {"BBZ", kinds_bbz, {TC, 0, 1}, false},
        {"BBNZ taken", kinds_bbnz, {TC, 0, 1}, true},      {"BBNZ", kinds_bbnz, {TC, 0, 0}, false},
        {"BIOZ taken", kinds_bioz, {BIO, 0, 0}, true},     {"BIOZ", kinds_bioz, {BIO, 0, 1}, false},
        {"BANZ taken", kinds_banz, {AR, 1, 5}, true},      {"BANZ at 0", kinds_banz, {AR, 1, 0}, false},
    };
    for (const br& r : rows) {
        SCOPED_TRACE(r.what);
        kinds_box b;
        b->pc = r.at;
        // BANZ tests the register that arp selects, and its rows set AR 1.
        b->arp = 1;
        set(b.get(), r.cond);
        ASSERT_TRUE(r58_step(b.get())) << b->err;
        // These branches are two words long, so one not taken must also skip its target word.
        EXPECT_EQ(b->pc, r.taken ? kinds_far : after(r.at, 2));
    }
    // BANZ decrements whether or not it branches, so a counter of 0 falls through as 0xFFFF. BACC
    // uses only the low 16 bits of the accumulator. The pushed return address depends on the
    // length: two words for CALL, one for CALA.
    run_rows({
        {"BANZ decrements", kinds_banz, 1, {{ARP, 0, 1}, {AR, 1, 5}}, {{AR, 1, 4}}},
        {"BANZ at 0 wraps", kinds_banz, 1, {{ARP, 0, 1}, {AR, 1, 0}}, {{AR, 1, 0xFFFF}}},
        {"B with an update", kinds_b_ind, 1, {{ARP, 0, 1}, {AR, 1, 7}}, {{AR, 1, 8}, {ARP, 0, 5}, {PC, 0, kinds_far}}},
        {"BACC", kinds_bacc, 1, {{ACC, 0, 0x12345}}, {{PC, 0, 0x2345}}},
        {"CALL", kinds_call, 1, {}, {{PC, 0, kinds_far}, {DEPTH, 0, 1}, {STK, 0, after(kinds_call, 2)}}},
        {"CALA", kinds_cala, 1, {{ACC, 0, kinds_far}}, {{PC, 0, kinds_far}, {DEPTH, 0, 1}, {STK, 0, after(kinds_cala, 1)}}},
        {"RET", kinds_ret, 1, {{DEPTH, 0, 1}, {STK, 0, 0x1234}}, {{PC, 0, 0x1234}, {DEPTH, 0, 0}}},
    });
}

TEST(C25Exec, RepeatsMovesPortsAndIdle)
{
    // RPT uses only the low byte of its operand, so 0x0105 loads 5. A count of 15 makes BLKP copy
    // 16 words, 0x290 to 0x29F, into 0x300 to 0x30F; the zero expected at 0x310 catches one copy
    // too many. pfc ends one past the last word read. TBLR takes its address from the low half of
    // the accumulator, so 0x10291 reads 0x291. An honoured IDLE also enables interrupts, whereas
    // an ignored one leaves intm alone.
    run_rows({
        {"RPT loads the count", kinds_rpt, 1, {{DATA, 0x10, 0x0105}}, {{RPTC, 0, 5}}},
        {"the repeated NOP takes it", kinds_rpt, 2, {{DATA, 0x10, 0x0105}}, {{RPTC, 0, 0}, {PC, 0, after(kinds_rpt, 2)}}},
        {"RPT 15 + BLKP from 0x290", kinds_rpt_blkp, 2, {{DATA, 0x10, 15}, {ARP, 0, 1}, {AR, 1, 0x300}},
         {{DATA, 0x300, 0x1001}, {DATA, 0x30F, 0x1010}, {DATA, 0x310, 0}, {PFC, 0, 0x2A0}, {AR, 1, 0x310},
          {PC, 0, after(kinds_rpt_blkp, 3)}}},
        {"BLKP once, direct", kinds_blkp, 1, {}, {{DATA, 0x12, 0x1001}, {PFC, 0, 0x291}, {PC, 0, after(kinds_blkp, 2)}}},
        {"TBLR", kinds_tblr, 1, {{ACC, 0, 0x10291}}, {{DATA, 0x11, 0x1002}, {PFC, 0, 0x292}}},
        {"IN", kinds_in, 1, {}, {{DATA, 0x11, 99}}},
        {"OUT", kinds_out, 1, {{DATA, 0x10, 2}}, {{HALF, 0, 2}}},
        {"NOP", kinds_nop, 1, {{ACC, 0, 7}}, {{ACC, 0, 7}, {PC, 0, after(kinds_nop, 1)}}},
        {"RXF", kinds_rxf, 1, {}, {{PC, 0, after(kinds_rxf, 1)}}},
        {"SXF takes a repeat count", kinds_sxf, 1, {{RPTC, 0, 3}}, {{RPTC, 0, 0}, {PC, 0, after(kinds_sxf, 1)}}},
        {"IDLE honoured", kinds_idle, 1, {}, {{IDLE, 0, 1}, {INTM, 0, 0}}},
        {"IDLE not honoured", kinds_idle, 1, {{HONOUR, 0, 0}}, {{IDLE, 0, 0}, {INTM, 0, 1}}},
    });
}

TEST(C25Exec, FailuresLeavePcAsTheContractSays)
{
    // Before an upload the uploaded range holds no program.
    {
        dsp_box b;
        r58_load_builtin_bios(b.get());
        // This case uses the game's translation with only the builtin BIOS loaded, unlike the
        // cases below, which run the hand-assembled program.
        b->exec = qf_c25_exec;
        b->pc = 0x4008;
        EXPECT_FALSE(r58_step(b.get()));
        EXPECT_STREQ(b->err, "TRANSLATED C25: program memory holds no translated program here at 4008");
        EXPECT_EQ(b->pc, 0x4008);
        EXPECT_EQ(b->last_pc, 0x4008);
    }
    // Addresses without a case: a header word, the second word of a two-word
    // instruction, and beyond the program.
    for (uint16_t pc : {uint16_t(0x4001), uint16_t(kinds_lalk + 1), uint16_t(0x7000), uint16_t(0xFFFF)}) {
        kinds_box b;
        b->pc = pc;
        EXPECT_FALSE(r58_step(b.get()));
        char want[96];
        std::snprintf(want, sizeof want, "TRANSLATED C25: no translation for this address at %04X", unsigned(pc));
        EXPECT_STREQ(b->err, want);
        EXPECT_EQ(b->pc, pc);
        EXPECT_EQ(b->op_words, nullptr);
    }
    // A case whose words were overwritten: the first word, or the second.
    for (uint16_t at : {kinds_add, uint16_t(kinds_lrlk + 1)}) {
        // A changed second word has to be caught too: the translated case has its immediate built
        // in and would otherwise load the old constant.
        kinds_box b;
        b->prog[at] ^= 1;
        // For a damaged second word, execution still starts at the instruction's first word, and
        // the error reports that address.
        b->pc = at == kinds_add ? kinds_add : kinds_lrlk;
        // A marker value: if the ADD ran before the check, the accumulator could change.
        b->acc = 77;
        EXPECT_FALSE(r58_step(b.get()));
        char want[96];
        // last_pc is read after the step, so it names the instruction that was attempted.
        std::snprintf(want, sizeof want, "TRANSLATED C25: program memory holds no translated program here at %04X",
                      unsigned(b->last_pc));
        EXPECT_STREQ(b->err, want);
        EXPECT_EQ(b->pc, b->last_pc);
        EXPECT_EQ(b->acc, 77);
    }
    // RET on an empty stack leaves pc past the RET.
    {
        kinds_box b;
        b->pc = kinds_ret;
        EXPECT_FALSE(r58_step(b.get()));
        char want[64];
        std::snprintf(want, sizeof want, "RET on empty stack at %04X", unsigned(kinds_ret));
        EXPECT_STREQ(b->err, want);
        // Unlike the failures above, this one is found while the instruction executes, when pc has
        // already advanced by one word.
        EXPECT_EQ(b->pc, after(kinds_ret, 1));
        EXPECT_EQ(b->op_words, nullptr);
    }
}

} // namespace
