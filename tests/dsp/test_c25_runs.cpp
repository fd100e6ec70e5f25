// The run loop's fast paths: straight-line runs of the translated programs and
// the batched single steps between them give the state that single steps
// give, and the state that the reference interpreter gives.
#include "dsp/c25_optable.h"
#include "tests/dsp/c25_ref.h"
#include "tests/dsp/dsp_fixture.h"
#include "tests/dsp/rand_pair.h"
#include "load_syms.h"
#include "runs_syms.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <set>

bool c25_load_exec(c25_dsp* d, uint16_t pc);
extern const uint16_t c25_load_words[0x400];
bool c25_kinds_exec(c25_dsp* d, uint16_t pc);
extern const uint16_t c25_kinds_words[0x2000];
bool c25_runs_exec(c25_dsp* d, uint16_t pc);
extern const uint16_t c25_runs_words[0x4100];

namespace {

constexpr int32_t k_slice = 10416;

void copy_record(dsp_box& to, dsp_box& from)
{
    std::vector<uint32_t> ram = from.ram;
    std::memcpy(to.get(), from.get(), sizeof(c25_dsp));
    to.ram = ram;
    to->dsp_ram = to.ram.data();
}

::testing::AssertionResult same(dsp_box& a, dsp_box& b)
{
    c25_regs ra = c25_regs::of(a.get()), rb = c25_regs::of(b.get());
    if (!(ra == rb))
        return ::testing::AssertionFailure() << "\nfast   " << ra.str() << "\nsingle " << rb.str();
    if (std::memcmp(a->data, b->data, sizeof a->data) != 0)
        return ::testing::AssertionFailure() << "data memory differs";
    if (std::memcmp(a->prog, b->prog, sizeof a->prog) != 0)
        return ::testing::AssertionFailure() << "program memory differs";
    if (a.ram != b.ram)
        return ::testing::AssertionFailure() << "DSP RAM differs";
    if (std::memcmp(a->point_ram, b->point_ram, sizeof a->point_ram) != 0)
        return ::testing::AssertionFailure() << "point RAM differs";
    return ::testing::AssertionSuccess();
}

// n single steps, stopping at the first failure, as r58_run does.
bool single_steps(c25_dsp* d, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (!r58_step(d))
            return false;
    return true;
}

// The load program taken over by the built-in program and past its set-up.
struct load_board {
    dsp_box box;
    std::vector<int32_t> rom = std::vector<int32_t>(4096);
    c25_ref_program prog;

    load_board()
    {
        std::mt19937 rng(5);
        for (int32_t& v : rom)
            v = int32_t(rng() & 0xFFFFFF) - 0x800000;
        size_t n = 0x400;
        while (n > 0 && c25_load_words[n - 1] == 0)
            --n;
        c25_dsp* d = box.get();
        r58_load_builtin_bios(d);
        d->point_rom = rom.data();
        d->point_rom_count = uint32_t(rom.size());
        d->pc = 0;
        box.ram[0x300] = uint32_t(n - 1);
        for (size_t i = 0; i < n; ++i)
            box.ram[0x301 + i] = c25_load_words[i];
        box.ram[0x00C] = 1;
        d->exec = c25_load_exec;
        prog.image.assign(65536, 0);
        std::memcpy(prog.image.data(), r58_bios_words, sizeof r58_bios_words);
        std::memcpy(prog.image.data() + 0x4000, c25_load_words, sizeof c25_load_words);
        prog.start.assign(65536, 1);
    }
};

TEST(C25Runs, TheLoadProgramHasRuns)
{
    c25_run_fn runs = c25_runs_of(c25_load_exec);
    ASSERT_NE(runs, nullptr) << "the translated load program registers its runs";
    EXPECT_EQ(c25_runs_of(c25_ref_exec), nullptr) << "the reference interpreter has none";
}

// One run from a start address against the same number of single steps.
struct run_case {
    const char* what;
    uint16_t start;
    int32_t limit;
    int32_t steps;      // what the run does; 0: it is not taken
    uint16_t ends_at;   // pc afterwards (when taken); 0: any
    int32_t count = -1; // the copy loop's count in AR4 (ARP on AR2); -1: as the program left them
};

TEST(C25Runs, ARunEqualsItsSingleSteps)
{
    load_board lb;
    ASSERT_TRUE(r58_run(lb.box.get(), 2 * k_slice)) << lb.box->err;
    c25_run_fn runs = c25_runs_of(c25_load_exec);
    ASSERT_NE(runs, nullptr);
    const run_case cases[] = {
        // LRLK, LARP, LAC, ANDK, BNZ: ends with the branch, wherever it goes
        {"at a branch", load_round, 1000, 5, 0},
        {"longer than the steps left", load_round, 4, 0, 0},
        {"exactly the steps left", load_round, 5, 5, 0},
        // LRLK, LARP, ZAC, RPTK, ADD (95 times more), XOR, SACL, LACK, SACL, then OUT to the slave
        {"before a port access", load_sum, 1000, 9, uint16_t(load_sum + 10)},
        // the set-up: stores, the mode port, BLKP, LALK, SACL 3: the period changed
        {"after a store to the timer period", load_init, 1000, 18, uint16_t(load_tables + 9)},
        // LAC, SACL, BANZ back to itself: round again while the steps allow
        {"a loop to its end", load_next, 1000, 30, uint16_t(load_next + 4), 9},
        {"a loop while the steps allow", load_next, 20, 18, load_next, 9},
        {"a loop shorter than one pass", load_next, 2, 0, 0, 9},
    };
    for (const run_case& rc : cases) {
        dsp_box a, b;
        copy_record(a, lb.box);
        a->pc = rc.start;
        a->rptc = 0;
        if (rc.count >= 0) {
            a->ar[4] = uint16_t(rc.count);
            a->arp = 2;
        }
        copy_record(b, a);
        int32_t got = runs(a.get(), rc.limit);
        EXPECT_EQ(got, rc.steps) << rc.what;
        if (got <= 0) {
            EXPECT_TRUE(same(a, b)) << rc.what << ": a run not taken changes nothing";
            continue;
        }
        ASSERT_TRUE(single_steps(b.get(), got)) << rc.what << ": " << b->err;
        EXPECT_TRUE(same(a, b)) << rc.what;
        if (rc.ends_at) {
            EXPECT_EQ(a->pc, rc.ends_at) << rc.what;
        }
    }
}

// Every run of the program of all instruction kinds, from a state of mixed
// values, against as many single steps: every kind that a run may hold, in
// its run form.
TEST(C25Runs, EveryRunOfTheKindsProgramEqualsItsSingleSteps)
{
    c25_run_fn runs = c25_runs_of(c25_kinds_exec);
    ASSERT_NE(runs, nullptr);
    dsp_box base;
    std::memcpy(base->prog, c25_kinds_words, sizeof c25_kinds_words);
    base->exec = c25_kinds_exec;
    std::mt19937 rng(31);
    for (size_t i = 0x10; i < 0x4000; ++i)
        base->data[i] = uint16_t(rng());
    for (uint32_t& v : base.ram)
        v = rng() & 0xFFFFFF;
    std::vector<int32_t> rom(4096);
    for (int32_t& v : rom)
        v = int32_t(rng() & 0xFFFFFF) - 0x800000;
    base->point_rom = rom.data();
    base->point_rom_count = uint32_t(rom.size());
    std::set<int32_t> kinds;
    int32_t taken = 0;
    for (uint32_t pc = 0; pc < 0x2000; ++pc) {
        for (int32_t variant = 0; variant < 2; ++variant) {
            dsp_box a, b;
            copy_record(a, base);
            c25_dsp* d = a.get();
            d->pc = uint16_t(pc);
            d->acc = int32_t(rng());
            d->p = int64_t(int32_t(rng()));
            d->treg = uint16_t(rng());
            for (uint16_t& r : d->ar)
                r = uint16_t(0x100 + rng() % 0x3000);
            d->arp = int32_t(rng() % 8);
            d->sxm = variant;
            d->ovm = 1 - variant;
            d->c = int32_t(rng() & 1);
            d->pm = int32_t(rng() & 3);
            d->half_mode = uint32_t(rng() % 3);
            d->intm = 1;
            copy_record(b, a);
            const int32_t got = runs(a.get(), 10000);
            if (got <= 0) {
                ASSERT_TRUE(same(a, b)) << "a run not taken at " << std::hex << pc;
                continue;
            }
            ++taken;
            for (int32_t i = 0; i < got; ++i) {
                kinds.insert(c25_decode(b->prog[b->pc]));
                ASSERT_TRUE(r58_step(b.get())) << b->err;
            }
            ASSERT_TRUE(same(a, b)) << "the run at " << std::hex << pc << std::dec << " of " << got << " steps";
        }
    }
    EXPECT_GT(taken, 100);
    // All kinds but IDLE and RET, which end a run before them, and those that
    // end a run and stand alone at their labels here, where no run starts (a
    // run holds two instructions or more); the load program's runs end in
    // BNZ, BANZ and B.
    std::string missing;
    for (int32_t k = 0; k < c25_op_count; ++k)
        if (!kinds.count(k))
            missing += std::string(" ") + c25_ops[k].name;
    EXPECT_EQ(missing, " EINT IDLE CALA BACC RET BGZ BLZ BGEZ BNZ BZ BBZ BBNZ BIOZ BANZ CALL")
        << "instruction kinds not run inside runs";
}

// The run loop from a start address, with the timer firing at every step
// into the first runs, an interrupt pending with intm set and clear, and the
// steps given ending anywhere: the same as single steps.
TEST(C25Runs, TheRunLoopEqualsSingleSteps)
{
    load_board lb;
    ASSERT_TRUE(r58_run(lb.box.get(), 2 * k_slice)) << lb.box->err;
    struct start {
        uint16_t pc;
        uint16_t ifr;
        int32_t intm;
    };
    const start starts[] = {
        {load_round, 0, 0},
        {load_vert, 0, 0},
        {load_sum, 0, 0},
        {load_round, C25_INT0, 0},  // taken at once
        {load_vert, C25_INT0, 1},   // runs until the handler's EINT lets it in
        {load_on_int0, C25_INT0, 1},
    };
    const int32_t lengths[] = {1, 2, 5, 13, 60, 700, 3000};
    int32_t cases = 0;
    for (const start& st : starts) {
        for (uint16_t tim = 0; tim < 40; ++tim) {
            for (int32_t n : lengths) {
                dsp_box a, b;
                copy_record(a, lb.box);
                a->pc = st.pc;
                a->rptc = 0;
                a->ifr = st.ifr;
                a->intm = st.intm;
                a->tim = tim;
                a->prd = 37;
                copy_record(b, a);
                bool ra = r58_run(a.get(), n);
                bool rb = single_steps(b.get(), n);
                ASSERT_EQ(ra, rb) << "pc " << st.pc << " tim " << tim << " n " << n;
                ASSERT_TRUE(same(a, b)) << "pc " << std::hex << st.pc << std::dec << " ifr " << st.ifr << " intm "
                                        << st.intm << " tim " << tim << " n " << n;
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 6 * 40 * 7);
}

// Whole frames of the load program as the board runs it, translated with its
// runs against the reference interpreter.
TEST(C25Runs, LoadFramesEqualTheReference)
{
    load_board xl, ref;
    g_c25_ref = &xl.prog;
    ref.box->exec = c25_ref_exec;
    const int32_t chunks[] = {k_slice, 977, 1};
    for (int32_t frame = 0; frame < 6; ++frame) {
        for (load_board* b : {&xl, &ref})
            b->box->ifr |= C25_INT0;
        for (int32_t slice = 0; slice < 16; ++slice) {
            const int32_t chunk = chunks[(frame + slice) % 3];
            for (int32_t left = k_slice; left > 0; left -= chunk) {
                int32_t n = left < chunk ? left : chunk;
                bool a = r58_run(xl.box.get(), n), b = r58_run(ref.box.get(), n);
                ASSERT_TRUE(a && b) << xl.box->err << " / " << ref.box->err;
            }
            ASSERT_TRUE(same(xl.box, ref.box)) << "frame " << frame << " slice " << slice;
        }
    }
    EXPECT_EQ(xl.box->steps, uint64_t(6 * 16 * k_slice)) << "the load program never idles";
    EXPECT_GT(xl.box->data[0x75], 6 * 16 * k_slice / 2500 - 2) << "timer interrupts served";
    // The first vertical blank comes before the set-up installs its handler.
    EXPECT_EQ(xl.box->data[0x74], 5) << "vertical blanks served";
    g_c25_ref = nullptr;
}

// The differential test's random program through the run loop in slices of
// several sizes (its translation has no runs: the steps between runs),
// against the reference interpreter.
TEST(C25Runs, RandomProgramThroughTheRunLoopEqualsTheReference)
{
    c25_ref_program prog;
    rand_program(prog);
    g_c25_ref = &prog;
    ASSERT_EQ(c25_runs_of(c25_rand_exec), nullptr);

    std::mt19937 rng(99);
    dsp_box xl, ref;
    std::vector<int32_t> rom;
    rand_pair(rng, prog, xl, ref, rom);
    const int32_t chunks[] = {1, 3, 17, 250, 4000};
    int64_t failures = 0;
    for (int32_t round = 0; round < 400; ++round) {
        const int32_t n = chunks[round % 5];
        if (round % 7 == 3) {
            xl->ifr |= C25_INT0;
            ref->ifr |= C25_INT0;
        }
        bool a = r58_run(xl.get(), n), b = r58_run(ref.get(), n);
        ASSERT_EQ(a, b) << "round " << round;
        ASSERT_TRUE(same(xl, ref)) << "round " << round;
        if (!a || xl->idle) {
            failures += !a;
            for (dsp_box* x : {&xl, &ref}) {
                c25_dsp* d = x->get();
                d->pc = 0x20;
                d->rptc = 0;
                d->idle = 0;
                d->depth = 0;
                d->intm = 1;
                d->err[0] = 0;
            }
        }
    }
    EXPECT_LT(failures, 200) << "the program should mostly run";
    g_c25_ref = nullptr;
}

// The run loop where what let it run on changes under it: a store into the
// timer counter or the interrupt mask (by a run, and by a single step where no
// run starts), EINT with an interrupt waiting, the ports that move BIO before
// a BIOZ, and a store over the next instruction. Each against single steps,
// with what the single steps must have done.
TEST(C25Runs, TheRunLoopHandsBackWhereItsGroundsChange)
{
    ASSERT_NE(c25_runs_of(c25_runs_exec), nullptr);
    struct handback {
        const char* what;
        uint16_t start;
        int32_t acc, intm;
        uint16_t tim, imr, ifr;
        uint32_t bio;
        bool (*done)(const c25_dsp* d);
    };
    const handback cases[] = {
        {"a run stores the timer counter", runs_tim_set, 0, 1, 1000, C25_TINT, 0, 1,
         [](const c25_dsp* d) { return d->tint_pending == 1; }},
        {"a single step stores the timer counter", runs_tim_st, 5, 1, 1000, C25_TINT, 0, 1,
         [](const c25_dsp* d) { return d->tint_pending == 1; }},
        {"a run stores the interrupt mask", runs_imr_set, 0, 0, 1000, 0, C25_INT0, 1,
         [](const c25_dsp* d) { return d->data[0x25] == 0x77; }},
        {"a single step stores the interrupt mask", runs_imr_st, 1, 0, 1000, 0, C25_INT0, 1,
         [](const c25_dsp* d) { return d->data[0x25] == 0x77; }},
        {"EINT with INT0 waiting", runs_eint_run, 0, 1, 1000, C25_INT0, C25_INT0, 1,
         [](const c25_dsp* d) { return d->data[0x25] == 0x77 && d->data[0x21] == 3; }},
        {"port 3 raises BIO, port 2 lowers it", runs_bio_run, 0, 1, 1000, 0, 0, 0,
         [](const c25_dsp* d) { return d->data[0x23] == 6 && d->data[0x26] == 0x66; }},
        {"a store over the next instruction", runs_smc, 0, 1, 1000, 0, 0, 1,
         [](const c25_dsp* d) {
             return d->pc == runs_patch && std::strstr(d->err, "program memory holds no translated program here");
         }},
    };
    for (const handback& h : cases) {
        for (int32_t n : {9, 40}) {
            dsp_box a, b;
            std::memcpy(a->prog, c25_runs_words, sizeof c25_runs_words);
            a->exec = c25_runs_exec;
            a->pdp_enabled = 0;
            a->pc = h.start;
            a->acc = h.acc;
            a->intm = h.intm;
            a->tim = h.tim;
            a->prd = 1000;
            a->imr = h.imr;
            a->ifr = h.ifr;
            a->bio = h.bio;
            copy_record(b, a);
            bool ra = r58_run(a.get(), n);
            bool rb = single_steps(b.get(), n);
            EXPECT_EQ(ra, rb) << h.what << ", " << n << " steps";
            EXPECT_TRUE(same(a, b)) << h.what << ", " << n << " steps";
            if (n == 40) {
                EXPECT_TRUE(h.done(b.get())) << h.what << ": " << c25_regs::of(b.get()).str();
            }
        }
    }
}

} // namespace
