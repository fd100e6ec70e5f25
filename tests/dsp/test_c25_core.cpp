/*
 * Exercises the DSP core on small hand-made programs and on single operations. r58_step and
 * r58_run pass instructions to the exec function held in the record, so stepping tests install
 * hand_exec or poll_exec and write a few program words first. The randomised tests give two
 * records the same state, take one through n steps with r58_run and the other with single r58_step
 * calls, and then compare c25_regs snapshots. The remaining tests call pshift, ind, misc and
 * r58_load directly.
 */
#include "board/platform/plat.h"
#include "tests/dsp/dsp_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace {

// Stands in for translated code: CE words through misc, RPTK, CALL, and a
// one-word no-op for everything else.
bool hand_exec(c25_dsp* d, uint16_t pc)
{
    uint16_t w = d->prog[pc];
    // pc moves past the word before anything runs, so misc finds the return address in it.
    d->pc = uint16_t(pc + 1);
    // The repeat count is taken and cleared up front: a count of 3 runs a CE word four times, and
    // RPTK can then store a new count for the next step.
    int32_t n = d->rptc;
    d->rptc = 0;
    if ((w >> 8) == 0xCE) {
        for (int32_t i = 0; i <= n; ++i)
            if (!misc(d, w, pc))
                return false;
        return true;
    }
    if ((w >> 8) == 0xCB) {
        d->rptc = w & 0xFF;
        return true;
    }
    if (w == 0xFE80) {
        uint16_t t = d->prog[d->pc];
        d->pc = uint16_t(d->pc + 1);
        // By now pc is behind both words of the call, which is where RET must come back to.
        c25_push(d, d->pc);
        d->pc = t;
    }
    return true;
}

// Both constants are CE words, so hand_exec hands them to misc instead of treating them as no-ops.
constexpr uint16_t k_idle = 0xCE1F;
constexpr uint16_t k_ret = 0xCE26;

// Reset puts registers back but leaves program memory and last_pc alone, so 0x1234 and 0x99 must
// survive it. The randomised tests rely on this when they reset between cases without writing
// their program again.
TEST(C25Core, ResetState)
{
    dsp_box b;
    b->acc = 5;
    b->prog[7] = 0x1234;
    b->last_pc = 0x99;
    r58_reset(b.get());
    EXPECT_EQ(b->pc, 0x4000);
    EXPECT_EQ(b->imr, 9);
    EXPECT_EQ(b->prd, 0xFFFF);
    EXPECT_EQ(b->tim, 0xFFFF);
    EXPECT_EQ(b->sxm, 1);
    EXPECT_EQ(b->bio, 1u);
    EXPECT_EQ(b->acc, 0);
    EXPECT_EQ(b->prog[7], 0x1234);
    EXPECT_EQ(b->last_pc, 0x99);
}

TEST(C25Core, TimerTickReloadsAndFiresOnlyWithTintEnabled)
{
    dsp_box b;
    b->exec = hand_exec;
    // With interrupts off, a timer firing stays visible in tint_pending instead of being taken by
    // a later step.
    b->intm = 1;
    b->tim = 0;
    b->prd = 7;
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->tim, 7);
    EXPECT_EQ(b->tint_pending, 1);

    b->imr = 0;
    b->tint_pending = 0;
    b->tim = 0;
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->tim, 7);
    EXPECT_EQ(b->tint_pending, 0);
    b->imr = 8;
    // This step takes tim from 7 to 6, so it cannot fire by itself. A set flag would have to come
    // from the earlier, masked firing.
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->tint_pending, 0) << "a firing with TINT masked is lost";

    // A decrement that lands on prd fires too.
    b->tim = 9;
    // 9 becomes 8, which is no match. The next step reaches 7, equal to prd, and fires without
    // passing through zero.
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->tint_pending, 0);
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->tim, 7);
    EXPECT_EQ(b->tint_pending, 1);
}

TEST(C25Core, NoExecutorFails)
{
    dsp_box b;
    EXPECT_FALSE(r58_step(b.get()));
    EXPECT_STREQ(b->err, "no program translation");
    // A count of zero or less succeeds without a step, so the absent executor does not matter.
    EXPECT_TRUE(r58_run(b.get(), 0));
    EXPECT_TRUE(r58_run(b.get(), -5));
}

TEST(C25Core, InterruptAcceptance)
{
    // INT0 wins over TINT; TINT stays flagged.
    dsp_box b;
    b->exec = hand_exec;
    b->pc = 0x200;
    b->ifr = C25_INT0;
    b->tint_pending = 1;
    // The step pushes 0x200, goes to vector 0x02 and runs the no-op there. It also moves the
    // pending timer interrupt into ifr, which is why C25_TINT shows up afterwards although the
    // test set INT0 alone.
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->stack[0], 0x200);
    EXPECT_EQ(b->depth, 1);
    EXPECT_EQ(b->pc, 0x03) << "the handler's first instruction ran in the same step";
    EXPECT_EQ(b->last_pc, 0x02);
    EXPECT_EQ(b->intm, 1);
    EXPECT_EQ(b->ifr, C25_TINT);
    EXPECT_EQ(b->tint_pending, 1);

    // Taking TINT clears tint_pending too.
    b->intm = 0;
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->pc, 0x19);
    EXPECT_EQ(b->ifr, 0);
    EXPECT_EQ(b->tint_pending, 0);

    // A repeated instruction is not split, whatever is pending.
    b->intm = 0;
    b->rptc = 3;
    b->ifr = C25_INT0;
    b->pc = 0x300;
    // With rptc nonzero the step must go on at 0x300. hand_exec then clears the count, so the
    // instruction is no longer a repeated one at the next step.
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->pc, 0x301);
    EXPECT_EQ(b->ifr, C25_INT0);

    // Masked by IMR: flagged but not taken.
    b->imr = 0;
    b->rptc = 0;
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->pc, 0x302);
}

TEST(C25Core, IdleWakeRunsTheHandlerInTheSameStep)
{
    dsp_box b;
    b->exec = hand_exec;
    b->prog[0x100] = k_idle;
    b->pc = 0x100;
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->idle, 1);
    EXPECT_EQ(b->intm, 0);
    ASSERT_TRUE(r58_step(b.get()));  // idle: only the timer moves
    EXPECT_EQ(b->steps, 1u);
    // The IDLE instruction and the idle tick each take one from 0xFFFF, while steps counts just
    // the instruction.
    EXPECT_EQ(b->tim, 0xFFFD);
    b->ifr = C25_INT0;
    ASSERT_TRUE(r58_step(b.get()));
    EXPECT_EQ(b->idle, 0);
    // The address after IDLE is saved, so a return from the handler does not fall asleep again on
    // the same word.
    EXPECT_EQ(b->stack[0], 0x101);
    EXPECT_EQ(b->pc, 0x03);
    EXPECT_EQ(b->steps, 2u);
}

TEST(C25Core, StackKeepsTheNewestEight)
{
    dsp_box b;
    b->exec = hand_exec;
    for (uint16_t i = 0; i < 9; ++i) {
        // Nine calls in a chain, each to the word right behind it. They push 0x102, 0x104 and so
        // on to 0x112, and the ninth push drops 0x102.
        b->prog[0x100 + 2 * i] = 0xFE80;
        b->prog[0x101 + 2 * i] = uint16_t(0x102 + 2 * i);
    }
    b->pc = 0x100;
    b->intm = 1;
    ASSERT_TRUE(r58_run(b.get(), 9));
    EXPECT_EQ(b->depth, 8);
    EXPECT_EQ(b->stack[0], 0x104) << "the oldest return address was dropped";
    for (uint16_t a = 0x200; a < 0x209; ++a)
        b->prog[a] = k_ret;
    for (uint16_t i = 0; i < 8; ++i) {
        // pc is set by hand for each RET, because the popped address leads back into the chain of
        // calls. The addresses come newest first, from 0x112 down to 0x104.
        b->pc = uint16_t(0x200 + i);
        ASSERT_TRUE(r58_step(b.get()));
        EXPECT_EQ(b->pc, 0x112 - 2 * i);
    }
    b->pc = 0x208;
    EXPECT_FALSE(r58_step(b.get()));
    EXPECT_STREQ(b->err, "RET on empty stack at 0208");
    // hand_exec moved pc on before misc found the stack empty, and the failure does not take that
    // back.
    EXPECT_EQ(b->pc, 0x209);
}

TEST(C25Core, RunStopsAtTheFirstFailure)
{
    dsp_box b;
    b->exec = hand_exec;
    b->intm = 1;
    b->prog[3] = k_ret;
    b->pc = 0;
    EXPECT_FALSE(r58_run(b.get(), 100));
    // Words 0 to 2 are no-ops and the RET at 3 fails. The failing step is counted as well.
    EXPECT_EQ(b->steps, 4u);
    EXPECT_EQ(b->last_pc, 3);
}

TEST(C25Core, IdleSkipWorkedExample)
{
    dsp_box b;
    b->exec = hand_exec;
    b->idle = 1;
    b->intm = 1;
    b->tim = 100;
    b->prd = 999;
    // 100 ticks bring tim to 0 and one more reloads 999, which makes 101. Of the other 10315, ten
    // full periods of 1000 end at 999 again, and the last 315 leave 684.
    ASSERT_TRUE(r58_run(b.get(), 10416));
    EXPECT_EQ(b->tim, 684);
    EXPECT_EQ(b->tint_pending, 1);
    EXPECT_EQ(b->steps, 0u);
}

// The skips against plain stepping, which never skips.
TEST(C25Core, IdleSkipEqualsSingleSteps)
{
    const uint32_t seed = 0xC25D5EEDu;
    std::mt19937 rng(seed);
    dsp_box skip, ref;
    for (c25_dsp* d : {skip.get(), ref.get()}) {
        d->exec = hand_exec;
        // IDLE words are spread through the range where pc starts, so a record that wakes up soon
        // idles again and one run can enter the skip several times.
        for (uint32_t a = 0; a < 0x1000; a += 13)
            d->prog[a] = k_idle;
    }
    for (int32_t it = 0; it < 10000; ++it) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(it));
        static const uint16_t special[] = {0, 1, 0xFFFF, 0xFFFE};
        // A quarter of the picks are values next to zero or the wrap. The rest are split between
        // numbers below 64, which make the timer fire often, and the full 16-bit range.
        auto pick16 = [&] { return rng() % 4 == 0 ? special[rng() % 4] : uint16_t(rng() % (rng() % 2 ? 64 : 65536)); };
        int32_t idle = rng() % 8 != 0, intm = int32_t(rng() % 2), tp = rng() % 4 == 0;
        uint16_t prd = pick16(), tim = pick16(), imr = uint16_t(rng() & 0x3F);
        uint16_t ifr = rng() % 4 == 0 ? uint16_t(rng() & 0x3F) : 0, pc = uint16_t(rng() % 0x1000);
        int32_t rptc = rng() % 16 == 0 ? int32_t(rng() % 4) : 0;
        // About one case in sixteen may run up to 30000 steps, enough for many timer periods; the
        // others stay below 1500 to keep the test quick.
        int32_t n = int32_t(rng() % (rng() % 16 == 0 ? 30001 : 1500));
        for (c25_dsp* d : {skip.get(), ref.get()}) {
            r58_reset(d);
            d->idle = idle;
            d->prd = prd;
            d->tim = tim;
            d->imr = imr;
            d->intm = intm;
            d->tint_pending = tp;
            d->ifr = ifr;
            d->rptc = rptc;
            d->pc = pc;
        }
        ASSERT_TRUE(r58_run(skip.get(), n));
        for (int32_t i = 0; i < n; ++i)
            ASSERT_TRUE(r58_step(ref.get()));
        // Stops at the first difference, because last_pc survives the reset and could carry it
        // into later cases.
        ASSERT_EQ(c25_regs::of(skip.get()), c25_regs::of(ref.get()))
            << "skip " << c25_regs::of(skip.get()).str() << "\nstep " << c25_regs::of(ref.get()).str();
    }
}

// A load-and-branch-back loop, run by an executor that performs LAC dma and BNZ.
bool poll_exec(c25_dsp* d, uint16_t pc)
{
    uint16_t w = d->prog[pc];
    d->pc = uint16_t(pc + 1);
    d->rptc = 0;
    // Matches LAC with a direct address. The mask leaves out bits 8 to 11, the shift, so 0x2312
    // loads from offset 0x12 shifted by 3.
    if ((w & 0xF080) == 0x2000) {
        uint16_t v = c25_dr(d, uint16_t(uint32_t(d->dp) << 7 | (w & 0x7F)));
        int32_t x = d->sxm ? int16_t(v) : int32_t(v);
        d->acc = int32_t(uint32_t(x) << ((w >> 8) & 15));
    } else if (w == 0xF580) {
        uint16_t t = d->prog[d->pc];
        d->pc = uint16_t(d->pc + 1);
        // On zero, pc stays behind both words and the loop ends.
        if (d->acc != 0)
            d->pc = t;
    }
    return true;
}

TEST(C25Core, PollSkipEqualsSingleSteps)
{
    const uint32_t seed = 77;
    std::mt19937 rng(seed);
    dsp_box skip, ref;
    for (c25_dsp* d : {skip.get(), ref.get()}) {
        d->exec = poll_exec;
        d->prog[0x40] = 0x2312;  // LAC 0x12, 3
        d->prog[0x41] = 0xF580;
        d->prog[0x42] = 0x40;
        // Gives the core the address and the first word of the loop, matching what was just
        // written to program memory.
        d->poll_pc = 0x40;
        d->poll_op = 0x2312;
    }
    int32_t skipped = 0;
    for (int32_t it = 0; it < 2000; ++it) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(it));
        // One value in three is zero or more, which ends the loop on its first pass; nonzero
        // values keep polling until an interrupt or the end of the run.
        uint16_t v = rng() % 3 == 0 ? 0 : uint16_t(rng()), prd = uint16_t(rng() % 500), tim = uint16_t(rng() % 600);
        uint16_t imr = uint16_t(rng() & 0x3F);
        int32_t intm = int32_t(rng() % 2), tp = rng() % 4 == 0;
        int32_t n = int32_t(rng() % 3000);
        for (c25_dsp* d : {skip.get(), ref.get()}) {
            r58_reset(d);
            d->pc = 0x40;
            d->data[0x12] = v;
            d->prd = prd;
            d->tim = tim;
            d->imr = imr;
            d->intm = intm;
            d->tint_pending = tp;
        }
        ASSERT_TRUE(r58_run(skip.get(), n));
        for (int32_t i = 0; i < n; ++i)
            ASSERT_TRUE(r58_step(ref.get()));
        // Vectors hold no-ops, so a taken interrupt leaves the loop for good.
        ASSERT_EQ(c25_regs::of(skip.get()), c25_regs::of(ref.get()))
            << "skip " << c25_regs::of(skip.get()).str() << "\nstep " << c25_regs::of(ref.get()).str();
        // Counts runs of more than 100 steps that end at the head of the loop. Without this count
        // the comparison could pass even if long polls hardly occurred.
        skipped += n > 100 && skip->pc == 0x40;
    }
    EXPECT_GT(skipped, 100);
}

TEST(C25Core, PshiftModes)
{
    dsp_box b;
    // Two rows have bits above the low 32, which must be ignored: 0x100000040 in mode 3 counts as
    // 0x40, and 64 / 64 is 1. The mode 1 row doubles into the sign bit and must wrap, not clamp.
    struct row {
        int64_t p;
        int32_t pm;
        int64_t want;
    } rows[] = {
        {0x123456789LL, 0, 0x23456789},
        {0x40000001, 1, int32_t(0x80000002u)},
        {0x0FFFFFFF, 2, int32_t(0xFFFFFFF0u)},
        {-128, 3, -2},
        {0x100000040LL, 3, 1},
    };
    for (const row& r : rows) {
        b->p = r.p;
        b->pm = r.pm;
        EXPECT_EQ(pshift(b.get()), r.want) << "p " << r.p << " pm " << r.pm;
    }
}

uint16_t bitrev16(uint32_t v)
{
    // Bits of v above 15 are ignored, so the carry out of a 16-bit sum is lost as it should be.
    uint32_t r = 0;
    for (int32_t i = 0; i < 16; ++i)
        r |= ((v >> i) & 1u) << (15 - i);
    return uint16_t(r);
}

TEST(C25Core, IndirectUpdates)
{
    dsp_box b;
    // The 0xC0 row subtracts with reverse carry: -8 is 0xFFF8, mirrored 0x1FFF; 4 mirrors to
    // 0x2000; the sum 0x3FFF mirrors back to 0xFFFC.
    struct row {
        uint32_t code;
        uint16_t ar, ar0, want;
        int32_t arp_after;
    } rows[] = {
        {0x80, 5, 3, 5, 2}, {0xB0, 5, 3, 5, 2}, {0x90, 0, 3, 0xFFFF, 2}, {0xA0, 0xFFFF, 3, 0, 2},
        {0xD0, 5, 7, 0xFFFE, 2}, {0xE0, 5, 7, 12, 2}, {0xF0, 0, 8, 8, 2}, {0xF0, 8, 8, 4, 2},
        {0xF0, 12, 8, 2, 2}, {0xC0, 4, 8, 0xFFFC, 2}, {0xAD, 1, 0, 2, 5},
    };
    for (const row& r : rows) {
        b->arp = 2;
        b->arb = 0;
        b->ar[2] = r.ar;
        b->ar[0] = r.ar0;
        ind(b.get(), r.code);
        EXPECT_EQ(b->ar[2], r.want) << std::hex << "code " << r.code << " ar " << r.ar;
        EXPECT_EQ(b->arp, r.arp_after);
        // arb changes only when the code switches registers. 0xAD has bit 3 set and 5 in its low
        // bits, so arp becomes 5 and arb takes the old 2.
        EXPECT_EQ(b->arb, r.arp_after == 2 ? 0 : 2);
    }
    // Reverse carry is the sum taken in bit-reversed order.
    std::mt19937 rng(5);
    for (int32_t i = 0; i < 2000; ++i) {
        uint16_t a = uint16_t(rng()), k = uint16_t(rng());
        b->arp = 1;
        b->ar[0] = k;
        b->ar[1] = a;
        ind(b.get(), 0xF0);
        ASSERT_EQ(b->ar[1], bitrev16(bitrev16(a) + bitrev16(k))) << a << " + " << k;
        b->ar[1] = a;
        ind(b.get(), 0xC0);
        ASSERT_EQ(b->ar[1], bitrev16(bitrev16(a) + bitrev16(uint16_t(0u - k)))) << a << " - " << k;
    }
}

TEST(C25Core, CeGroup)
{
    // A want_tc of -1 means that test_bit is not checked for that row. The rows on INT32_MIN come
    // in pairs, as ovm decides whether the result is clamped or left unchanged.
    struct row {
        uint16_t word;
        int32_t acc, sxm, ovm, c;
        int32_t want_acc, want_c, want_tc;
    } rows[] = {
        {0xCE18, int32_t(0x80000001u), 1, 0, 0, 2, 1, -1},                         // SFL
        {0xCE19, int32_t(0x80000001u), 1, 0, 0, int32_t(0xC0000000u), 1, -1},      // SFR arithmetic
        {0xCE19, int32_t(0x80000001u), 0, 0, 0, 0x40000000, 1, -1},                // SFR logical
        {0xCE23, 0, 1, 0, 0, 0, 1, -1},                                            // NEG of 0
        {0xCE23, 5, 1, 0, 1, -5, 0, -1},
        {0xCE23, INT32_MIN, 1, 1, 1, INT32_MAX, 0, -1},
        {0xCE23, INT32_MIN, 1, 0, 1, INT32_MIN, 0, -1},
        {0xCE1B, -7, 1, 0, 1, 7, 0, -1},                                           // ABS
        {0xCE1B, INT32_MIN, 1, 1, 1, INT32_MAX, 0, -1},
        {0xCE1B, INT32_MIN, 1, 0, 1, INT32_MIN, 0, -1},
        {0xCE27, 0x0F0F0F0F, 1, 0, 0, int32_t(0xF0F0F0F0u), 0, -1},                // CMPL
        {0xCE34, int32_t(0x80000000u), 1, 0, 1, 1, 1, -1},                         // ROL
        {0xCE35, 1, 1, 0, 1, int32_t(0x80000000u), 1, -1},                         // ROR
        {0xCE30, 0, 1, 0, 1, 0, 0, -1},                                            // RC
        {0xCE31, 0, 1, 0, 0, 0, 1, -1},                                            // SC
        {0xCE82, 0, 1, 0, 0, 0, 0, 1},                                             // NORM on 0
        {0xCE82, 0x40000000, 1, 0, 0, 0x40000000, 0, 1},                           // bits 31, 30 differ
        {0xCE82, 0x10000000, 1, 0, 0, 0x20000000, 0, 0},
    };
    for (const row& r : rows) {
        // A new record for each row keeps flags and stack from leaking into the next one.
        dsp_box b;
        b->acc = r.acc;
        b->sxm = r.sxm;
        b->ovm = r.ovm;
        b->c = r.c;
        b->test_bit = 0;
        ASSERT_TRUE(misc(b.get(), r.word, 0x10)) << std::hex << r.word;
        EXPECT_EQ(b->acc, r.want_acc) << std::hex << r.word << " on " << r.acc;
        EXPECT_EQ(b->c, r.want_c) << std::hex << r.word << " on " << r.acc;
        if (r.want_tc >= 0) {
            EXPECT_EQ(b->test_bit, r.want_tc) << std::hex << r.word;
        }
    }
}

TEST(C25Core, CeGroupModesStackAndFailures)
{
    dsp_box b;
    // The member pointer lets a row name the flag it checks. Each flag has two rows with different
    // values, so a pair of words without effect could not pass.
    struct flag_row {
        uint16_t word;
        int32_t c25_dsp::*field;
        int32_t value;
    } flags[] = {
        {0xCE01, &c25_dsp::intm, 1}, {0xCE00, &c25_dsp::intm, 0}, {0xCE03, &c25_dsp::ovm, 1},
        {0xCE02, &c25_dsp::ovm, 0}, {0xCE05, &c25_dsp::cnf, 1}, {0xCE04, &c25_dsp::cnf, 0},
        {0xCE06, &c25_dsp::sxm, 0}, {0xCE07, &c25_dsp::sxm, 1}, {0xCE0B, &c25_dsp::pm, 3},
        {0xCE09, &c25_dsp::pm, 1}, {0xCE33, &c25_dsp::test_bit, 1}, {0xCE32, &c25_dsp::test_bit, 0},
    };
    for (const flag_row& f : flags) {
        ASSERT_TRUE(misc(b.get(), f.word, 0));
        EXPECT_EQ(b.get()->*f.field, f.value) << std::hex << f.word;
    }
    // PUSH, POP, TRAP, CALA, BACC.
    b->acc = 0x12345;
    // PUSH stores the low half of the accumulator, so 0x12345 arrives as 0x2345. The POP below
    // empties the stack again, which the failing POP after it needs.
    ASSERT_TRUE(misc(b.get(), 0xCE1C, 0));
    EXPECT_EQ(b->stack[0], 0x2345);
    b->acc = 0;
    ASSERT_TRUE(misc(b.get(), 0xCE1D, 0));
    EXPECT_EQ(b->acc, 0x2345);
    EXPECT_FALSE(misc(b.get(), 0xCE1D, 0x4321));
    EXPECT_STREQ(b->err, "POP on empty stack at 4321");
    // Set as an executor would leave it, one past the TRAP at 0x50, since misc pushes pc and not
    // its address argument.
    b->pc = 0x51;
    ASSERT_TRUE(misc(b.get(), 0xCE1E, 0x50));
    EXPECT_EQ(b->pc, 0x1E);
    EXPECT_EQ(b->stack[0], 0x51);
    b->acc = 0x7777;
    ASSERT_TRUE(misc(b.get(), 0xCE24, 0));
    EXPECT_EQ(b->pc, 0x7777);
    // The entry pushed by TRAP is still on the stack, so CALA saves its return address, 0x1E, one
    // place above it.
    EXPECT_EQ(b->stack[1], 0x1E);
    b->acc = 0x10005;
    ASSERT_TRUE(misc(b.get(), 0xCE25, 0));
    EXPECT_EQ(b->pc, 5);
    // CMPR against AR0.
    b->arp = 3;
    b->ar[0] = 10;
    // The low two bits of the word choose equal, below, above or not equal. The comparison is
    // unsigned, so 0xFFFF is above 10, and 0xCE57 acts like 0xCE53.
    const struct {
        uint16_t ar3;
        uint16_t word;
        int32_t tc;
    } cmp[] = {{10, 0xCE50, 1}, {11, 0xCE50, 0}, {9, 0xCE51, 1}, {0xFFFF, 0xCE51, 0},
               {0xFFFF, 0xCE52, 1}, {10, 0xCE53, 0}, {12, 0xCE57, 1}};
    for (const auto& r : cmp) {
        b->ar[3] = r.ar3;
        ASSERT_TRUE(misc(b.get(), r.word, 0));
        EXPECT_EQ(b->test_bit, r.tc) << std::hex << r.word << " " << r.ar3;
    }
    // IDLE only when honoured.
    b->intm = 1;
    b->idle_honoured = 0;
    ASSERT_TRUE(misc(b.get(), 0xCE1F, 0));
    EXPECT_EQ(b->idle, 0);
    EXPECT_EQ(b->intm, 1);
    b->idle_honoured = 1;
    ASSERT_TRUE(misc(b.get(), 0xCE1F, 0));
    EXPECT_EQ(b->idle, 1);
    EXPECT_EQ(b->intm, 0);
    // Words outside the table.
    for (uint16_t w : {0xCE10, 0xCE11, 0xCE22, 0xCE7F}) {
        EXPECT_FALSE(misc(b.get(), w, 0x4ABC));
        char want[64];
        std::snprintf(want, sizeof want, "CE %04X at 4ABC", unsigned(w));
        EXPECT_STREQ(b->err, want);
    }
}

TEST(C25Core, LoadsBigEndianWordFiles)
{
    // The clock value in the name keeps separate runs from sharing a folder.
    auto dir = std::filesystem::temp_directory_path() / ("c25load-" + std::to_string(plat_clock_ns()));
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, std::initializer_list<uint8_t> bytes) {
        std::string p = (dir / name).string();
        FILE* f = std::fopen(p.c_str(), "wb");
        for (uint8_t v : bytes)
            std::fputc(v, f);
        std::fclose(f);
        return p;
    };
    // Two whole words and one odd byte. The high byte comes first in the file, so 12 34 must load
    // as 0x1234, at 0x4000 for the program and at 0 for the other file.
    std::string prog = write("prog.bin", {0x12, 0x34, 0xAB, 0xCD, 0x77});
    std::string bios = write("bios.bin", {0xFF, 0x80});
    std::vector<uint16_t> mem(65536);
    EXPECT_TRUE(r58_load(mem.data(), bios.c_str(), prog.c_str()));
    EXPECT_EQ(mem[0x4000], 0x1234);
    EXPECT_EQ(mem[0x4001], 0xABCD);
    EXPECT_EQ(mem[0x4002], 0) << "a trailing odd byte is no word";
    EXPECT_EQ(mem[0], 0xFF80);
    std::string missing = (dir / "none.bin").string();
    // Clears the word loaded by the successful call, so that a nonzero value afterwards could only
    // come from the failing one.
    mem[0] = 0;
    EXPECT_FALSE(r58_load(mem.data(), bios.c_str(), missing.c_str()));
    EXPECT_EQ(mem[0], 0) << "the built-in file is not tried after a failed program file";
    EXPECT_FALSE(r58_load(mem.data(), missing.c_str(), nullptr));
    // A null path is no error, unlike a path that cannot be opened, and the call succeeds even
    // with both null.
    EXPECT_TRUE(r58_load(mem.data(), nullptr, nullptr));
    std::filesystem::remove_all(dir);
}

} // namespace
