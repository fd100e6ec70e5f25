// A random program run translated and through the reference interpreter:
// identical state after every step.
#include "dsp/c25_optable.h"
#include "tests/dsp/c25_ref.h"
#include "tests/dsp/dsp_fixture.h"
#include "tests/dsp/rand_pair.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <set>


namespace {

// Two DSP boxes filled from one seed are stepped in lockstep, with registers compared after each
// step and the larger memories at intervals. When a step fails or idling lasts too long, restart
// gives both the same entry point and control state but leaves accumulator and memories as they
// were, so the run continues from varied data. A second test checks the reference by hand-worked
// results. Both tests set g_c25_ref before the first step.
void restart(c25_dsp* d)
{
    d->pc = 0x20;
    d->rptc = 0;
    d->idle = 0;
    d->depth = 0;
    d->intm = 1;
}

TEST(C25Diff, TranslatedEqualsReferenceOnARandomProgram)
{
    c25_ref_program prog;
    rand_program(prog);
    g_c25_ref = &prog;

    const uint32_t seed = 4242;
    std::mt19937 rng(seed);
    dsp_box xl, ref;
    std::vector<int32_t> rom;
    rand_pair(rng, prog, xl, ref, rom);

    std::set<int32_t> kinds_run;
    int64_t failures = 0, idle_run = 0;
    const int64_t total = 1000000;
    for (int64_t i = 0; i < total; ++i) {
        uint64_t before = xl->steps;
        uint16_t at = xl->pc;
        bool a = r58_step(xl.get());
        bool b = r58_step(ref.get());
        c25_regs ra = c25_regs::of(xl.get()), rb = c25_regs::of(ref.get());
        ASSERT_TRUE(a == b && ra == rb) << "seed " << seed << " step " << i << " at " << std::hex << at << "\ntranslated "
                                        << ra.str() << "\nreference  " << rb.str();
        // A step that leaves the counter unchanged adds no kind. The decode uses last_pc because
        // pc has moved on by now.
        if (xl->steps != before)
            kinds_run.insert(c25_decode(xl->prog[xl->last_pc]));
        idle_run = xl->idle ? idle_run + 1 : 0;
        // A long idle stretch is cut short so it cannot use up the remaining steps; only a false
        // return counts as a failure.
        if (!a || idle_run > 3000) {
            failures += !a;
            restart(xl.get());
            restart(ref.get());
            idle_run = 0;
        }
        // The last step, 999999, is no multiple of 65536, so it needs its own condition.
        if (i % 65536 == 0 || i + 1 == total) {
            ASSERT_EQ(std::memcmp(xl->data, ref->data, sizeof xl->data), 0) << "data memory, step " << i;
            ASSERT_EQ(std::memcmp(xl->prog, ref->prog, sizeof xl->prog), 0) << "program memory, step " << i;
            ASSERT_EQ(xl.ram, ref.ram) << "DSP RAM, step " << i;
            ASSERT_EQ(std::memcmp(xl->point_ram, ref->point_ram, sizeof xl->point_ram), 0) << "point RAM, step " << i;
        }
    }
    EXPECT_EQ(int32_t(kinds_run.size()), c25_op_count) << "instruction kinds executed";
    EXPECT_LT(failures, total / 20) << "the program should mostly run, not fail";
    g_c25_ref = nullptr;
}

// The reference itself against hand-worked values, so the comparison above
// does not rest on two copies of one mistake alone.
TEST(C25Diff, ReferenceSpotChecks)
{
    c25_ref_program prog;
    prog.image.assign(65536, 0);
    prog.start.assign(65536, 0);
    const uint16_t words[] = {0x4710, 0xF580, 0x0005, 0xCE15};  // SUBC 0x10; BNZ 5; APAC
    std::memcpy(prog.image.data() + 0x100, words, sizeof words);
    // 0x102 stays unmarked because it holds the second word of BNZ; stepping there must fail
    // below.
    prog.start[0x100] = prog.start[0x101] = prog.start[0x103] = 1;
    g_c25_ref = &prog;
    dsp_box b;
    std::memcpy(b->prog + 0x100, words, sizeof words);
    b->exec = c25_ref_exec;
    b->intm = 1;
    b->data[0x10] = 7;
    b->acc = 100;
    b->pc = 0x100;
    b->rptc = 15;
    ASSERT_TRUE(r58_step(b.get()));
    // One step runs SUBC 16 times: 100 / 7 leaves remainder 2 in the high half and quotient 14 in
    // the low half.
    EXPECT_EQ(b->acc, int32_t(2u << 16 | 14));
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->pc, 5);
    b->pc = 0x103;
    // 0x7FFFFFFF + 1 overflows, so with ovm set the sum must stay at the maximum.
    b->acc = 0x7FFFFFFF;
    b->p = 1;
    b->ovm = 1;
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->acc, 0x7FFFFFFF);
    b->pc = 0x102;
    EXPECT_FALSE(r58_step(b.get()));
    EXPECT_STREQ(b->err, "TRANSLATED C25: no translation for this address at 0102");
    g_c25_ref = nullptr;
}

} // namespace
