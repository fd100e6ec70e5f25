// The translated code's fast paths against its plain ones: the inline ROM and
// work-RAM accesses against bus calls, the remembered lookups against the
// table search, and what a bus hook, a tick and an interrupt handler see of R
// in the middle of a run whose registers, flags and budget live in locals.
#include <gtest/gtest.h>
#include <cstring>
#include "xl_fixture.h"

namespace {

// Everything a run leaves behind.
struct outcome {
    rr_regs regs;
    std::vector<uint8_t> ram;
    int32_t budget, ticks, depth;
    std::vector<int32_t> left;
    uint32_t traps, div0;
};

outcome snapshot()
{
    outcome o;
    o.regs = R;
    o.ram.assign(g_mem.begin() + 0x400000, g_mem.end());
    o.budget = rr_budget;
    o.ticks = g_tick_calls;
    o.depth = rr_shadow_depth();
    o.left = g_tick_left;
    o.traps = rr_n_traps;
    o.div0 = rr_n_div0;
    return o;
}

std::string differences(const outcome& a, const outcome& b)
{
    std::string d;
    if (std::memcmp(&a.regs, &b.regs, sizeof a.regs) != 0) d += " registers";
    if (a.ram != b.ram) d += " memory";
    if (a.budget != b.budget) {
        d += " budget ";
        d += std::to_string(a.budget);
        d += "/";
        d += std::to_string(b.budget);
    }
    if (a.ticks != b.ticks || a.left != b.left) d += " ticks";
    if (a.depth != b.depth) d += " shadow depth";
    if (a.traps != b.traps || a.div0 != b.div0) d += " reports";
    return d;
}

int g_level = 0;
int level_fn() { return g_level; }

struct run {
    const char* name;
    void (*setup)();
    uint32_t entry;
};

void c_program()
{
    uint32_t sp = rr_al(7) - 4u;
    rr_set_al(7, sp);
    m_wr(sp, 4, 0xE10000);
}
void spin_with_irqs()
{
    m_wr(0x60 + 4 * 3, 4, sym_fl_irq_count);
    R.ipl = 2;
    rr_store_sr();
    g_level = 3;
    g_irq_level = level_fn;
    g_irq_every = 4;
    g_tick_budget = 7;
    rr_set_dl(1, 500);
    rr_budget = 3;
}
void small_slices()
{
    rr_set_dl(7, 300);
    rr_budget = 2;
    g_tick_budget = 5;
}
void deep_calls() { rr_set_dl(0, 200); rr_budget = 9; g_tick_budget = 13; }
void nothing() {}

const run k_runs[] = {
    {"c_program_O0", c_program, sym_prog_O0},
    {"c_program_O2", c_program, sym_prog_O2},
    {"c_program_Os", c_program, sym_prog_Os},
    {"spin_interrupted", spin_with_irqs, sym_fl_spin},
    {"dbf_small_slices", small_slices, sym_fl_dbf},
    {"nested_calls", nothing, sym_fl_nest},
    {"unwinding_return", nothing, sym_fl_unwind},
    {"deep_recursion_polled", deep_calls, sym_fl_depth},
    {"ping_pong", [] { rr_set_dl(0, 50); rr_set_al(1, sym_fl_ping); rr_budget = 4; g_tick_budget = 3; }, sym_fl_ping},
    {"two_traps", nothing, sym_fl_two_traps},
    {"divide_by_zero", nothing, sym_fl_div0},
};

class InlineBus : public ::testing::TestWithParam<run> {};

TEST_P(InlineBus, LeavesTheSameStateAsBusCalls)
{
    const run& r = GetParam();
    outcome got[2];
    for (int on = 0; on < 2; ++on) {
        xl_reset();
        xl_inline_bus(on != 0);
        r.setup();
        xl_stderr_capture quiet;
        xl_call(r.entry);
        got[on] = snapshot();
    }
    EXPECT_EQ(differences(got[0], got[1]), "") << r.name;
}

INSTANTIATE_TEST_SUITE_P(Runs, InlineBus, ::testing::ValuesIn(k_runs),
                         [](const ::testing::TestParamInfo<run>& i) { return std::string(i.param.name); });

// move.l (a0)+,(a5)+ at the edges of the two regions: only accesses wholly
// inside the ROM (reads) or the work RAM reach memory directly.
TEST(InlineBusEdges, AccessesAtTheRegionEdgesGoToTheBus)
{
    struct Row { uint32_t from, to; const char* bus; };
    const Row rows[] = {
        {0x3FFFFC, 0xE3FFFC, ""},
        {0x3FFFFE, 0xE00000, "R4@0x3FFFFE"},
        {0xDFFFFE, 0xE00000, "R4@0xDFFFFE"},
        {0xE3FFFE, 0xE00000, "R4@0xE3FFFE"},
        {0xE00000, 0xE3FFFE, "W4@0xE3FFFE=0x0"},
        {0xE00000, 0x3FFF00, "W4@0x3FFF00=0x0"},
        {0xE00000, 0x410000, "W4@0x410000=0x0"},
        {0x1000000 + 0x3FFFFC, 0x1000000 + 0xE00000, ""},  // the bus decodes 24 bits
    };
    for (const Row& row : rows) {
        xl_reset();
        xl_inline_bus(true);
        rr_set_al(0, row.from);
        rr_set_al(5, row.to);
        g_logging = true;
        xl_call(sym_mv_l_pi_pi);
        g_logging = false;
        std::string s;
        for (auto& a : g_log) {
            if (!s.empty()) s += " ";
            char b[48];
            if (a.kind == 'R') std::snprintf(b, sizeof b, "R%d@0x%X", int(a.size), unsigned(a.addr));
            else std::snprintf(b, sizeof b, "W%d@0x%X=0x%X", int(a.size), unsigned(a.addr), unsigned(a.value));
            s += b;
        }
        EXPECT_EQ(s, row.bus) << std::hex << row.from << " -> " << row.to;
        EXPECT_EQ(m_rd(row.to, 4), m_rd(row.from, 4));
    }
}

TEST(InlineBusEdges, AWatchedWorkRamOffsetTakesTheBusCall)
{
    xl_reset();
    static const uint32_t watch = 0x100;
    rr_mem = {g_mem.data(), g_mem.data() + rr_wram_base, &watch};
    for (uint32_t to : {0xE000FCu, 0xE00100u, 0xE00104u}) {
        rr_set_al(0, 0x1000);
        rr_set_al(5, to);
        g_log.clear();
        g_logging = true;
        xl_call(sym_mv_l_pi_pi);
        g_logging = false;
        size_t writes = 0;
        for (auto& a : g_log) writes += a.kind == 'W';
        EXPECT_EQ(writes, to == 0xE00100u ? 1u : 0u) << std::hex << to;
        EXPECT_EQ(m_rd(to, 4), m_rd(0x1000, 4));
    }
}

TEST(Lookups, RememberedHitsAgreeWithTheTables)
{
    // Twice in both directions, so that every address meets a slot that
    // another address filled.
    for (int round = 0; round < 4; ++round) {
        for (int32_t k = 0; k < rr_ia_n; ++k) {
            int32_t i = (round & 1) ? rr_ia_n - 1 - k : k;
            ASSERT_EQ(rd_lifted_entry(rr_ia_[i]), rr_fnp_[rr_if_[i]]) << std::hex << rr_ia_[i];
            ASSERT_EQ(rd_lifted_entry(rr_ia_[i] + 1), nullptr) << std::hex << rr_ia_[i] + 1;
        }
    }
}

// A run that ends at a bus call which reaches a device, a store or a load
// through A5: the hook sees every register, flag and budget unit of the run
// so far, and nothing after it. ROM reads stay inline; ROM writes do not.
TEST(RunEnds, ADeviceAccessSeesTheRunSoFar)
{
    struct Way {
        const char* name;
        uint32_t routine;
        char kind;
        uint32_t before;               // the word at A5 on the way in
        uint32_t (*moved)(uint32_t);   // where the word went: memory or D4
    };
    const Way store{"store", sym_fl_dev_store, 'W', 0, [](uint32_t to) { return m_rd(to, 4); }};
    const Way load{"load", sym_fl_dev_load, 'R', 0xFFFFFFFFu, [](uint32_t) { return rr_dl(4); }};
    struct Row { const Way& way; bool inline_bus; uint32_t to; bool hooked; };
    const Row rows[] = {
        {store, true, 0x410000, true}, {store, false, 0xE00100, true}, {store, true, 0xE00100, false},
        {store, true, 0x3FFF00, true},
        {load, true, 0x410000, true},  {load, false, 0xE00100, true},  {load, true, 0xE00100, false},
        {load, true, 0x3FFF00, false}, {load, false, 0x3FFF00, true},
    };
    for (const Row& row : rows) {
        xl_reset();
        xl_inline_bus(row.inline_bus);
        m_wr(row.to, 4, row.way.before);
        rr_set_al(5, row.to);
        rr_set_al(3, 0x100);
        rr_set_dl(2, 0x55);
        R.n = 0;
        R.z = 1;
        R.v = 1;
        R.c = 1;
        R.x = 1;
        rr_budget = 500;
        static std::vector<uint32_t> seen;
        static xl_access watched;
        seen.clear();
        watched = {row.way.kind, row.to, 4, 0};
        g_bus_hook = [](const xl_access& a) {
            if (a.kind == watched.kind && a.size == 4 && a.addr == watched.addr)
                seen = {rr_dl(2), rr_al(3), R.n, R.z, R.v, R.c, R.x, uint32_t(rr_budget), a.value};
        };
        xl_call(row.way.routine);
        g_bus_hook = nullptr;
        const std::string at = std::string(row.way.name) + (row.inline_bus ? " inline at " : " by bus calls at ");
        EXPECT_EQ(row.way.moved(row.to), 0xFFFFFFFFu) << at << std::hex << row.to;
        if (!row.hooked) {
            EXPECT_TRUE(seen.empty()) << at << std::hex << row.to;
            continue;
        }
        // moveq, addq and the move begun: three units; the moveq's flags, X kept.
        EXPECT_EQ(seen, (std::vector<uint32_t>{0xFFFFFFFFu, 0x104u, 1, 0, 0, 0, 1, 497u, 0xFFFFFFFFu}))
            << at << std::hex << row.to;
        EXPECT_EQ(rr_dl(2), 0u);
        EXPECT_EQ(R.z, 1);
    }
}

// Each store through A5 reaches a device and sees every register changed on
// any way into it: around a loop, on one side of a merge, after a call, by
// the divide, multiply and field forms that write registers in place, and
// before a jump inside the routine. The routine writes back only what changed.
TEST(RunEnds, EveryDeviceStoreSeesTheRegistersChangedOnTheWayIn)
{
    using Snap = std::vector<uint32_t>;  // D1-D7, then Z
    const std::vector<Snap> want = {
        {3, 0, 0, 0, 0, 3, 100007, 0},
        {2, 0, 1, 0, 0, 3, 100007, 0},
        {1, 0, 2, 0, 0, 3, 100007, 0},
        {0, 0, 3, 0, 0, 3, 100007, 0},
        {0xFFFFu, 0, 4, 5, 0, 3, 100007, 0},
        {0xFFFFu, 0, 4, 5, 0x78, 3, 100007, 0},
        {0xFFFFu, 0, 4, 5, 0x78, 3, 0x72710u, 0},
        {0xFFFFu, 0, 4, 5, 0x78, 0x157530u, 0x72710u, 0},
        {0xFFFFu, 0xFF0000u, 4, 5, 0x78, 0x157530u, 0x72710u, 0},
        {0xFFFFu, 0xFF0000u, 4, 9, 0x78, 0x157530u, 0x72710u, 0},
    };
    for (bool inline_bus : {true, false}) {
        xl_reset();
        xl_inline_bus(inline_bus);
        rr_set_al(5, 0x410000);
        rr_set_dl(0, 0x1234);
        rr_set_dl(6, 3);
        rr_set_dl(7, 100007);
        static std::vector<Snap> seen;
        seen.clear();
        g_bus_hook = [](const xl_access& a) {
            if (a.kind != 'W' || a.addr != 0x410000u) return;
            Snap s;
            for (int r = 1; r < 8; ++r) s.push_back(rr_dl(r));
            s.push_back(R.z);
            seen.push_back(s);
        };
        xl_call(sym_fl_wb);
        g_bus_hook = nullptr;
        EXPECT_EQ(seen, want) << (inline_bus ? "inline" : "bus calls");
    }
}

// A run that ends at a poll: the tick sees the loop's counter and the budget
// it has spent, slice after slice.
TEST(RunEnds, EveryTickSeesTheLoopsCounterAndTheBudgetSpent)
{
    for (int32_t slice : {1, 2, 3, 7, 50}) {
        xl_reset();
        static std::vector<std::pair<uint32_t, int32_t>> ticks;
        ticks.clear();
        g_tick_begin = [] { ticks.emplace_back(rr_dl(0), rr_budget); };
        rr_set_dl(1, 400);
        rr_budget = 5;
        g_tick_budget = slice;
        xl_call(sym_fl_spin);
        ASSERT_GT(ticks.size(), 3u) << slice;
        int64_t spent = 0, given = 5;
        for (auto& [d0, left] : ticks) {
            spent += given - left;
            given = slice;
            // moveq, then three instructions a round; the poll is the round's bne
            EXPECT_EQ((spent - 1) % 3, 0) << "slice " << slice;
            EXPECT_EQ(int64_t(d0), (spent - 1) / 3) << "slice " << slice;
        }
        EXPECT_EQ(rr_dl(0), 400u);
    }
}

// A run that ends at an interrupt: the handler reads the interrupted loop's
// counter and moves its bound, and the loop goes on with the handler's value.
TEST(RunEnds, AnInterruptHandlerSeesAndChangesTheLoopsRegisters)
{
    for (int32_t first : {4, 5, 6, 40}) {
        xl_reset();
        m_wr(0x60 + 4 * 2, 4, sym_fl_irq_snap);
        R.ipl = 0;
        rr_store_sr();
        g_level = 2;
        g_irq_level = [] { int l = g_level; g_level = 0; return l; };
        g_irq_every = 1;
        g_tick_budget = 1000;
        rr_set_dl(1, 100000);
        rr_budget = first;
        xl_call(sym_fl_spin);
        uint32_t at = m_rd(0xE00030, 4);
        // the first bne that leaves the budget below 1 polls
        EXPECT_EQ(at, uint32_t(first + 1) / 3) << "budget " << first;
        EXPECT_EQ(rr_dl(0), at + 1) << "budget " << first;
        EXPECT_EQ(rr_dl(1), at + 1);
        EXPECT_EQ(g_tick_calls, 1);
    }
}

}  // namespace

namespace {

// After a guest call the routine reloads only the copies it reads before it
// writes them again; every register and flag must still be what the callee and
// the caller made it, on the way in at the entry and through the switch.
TEST(Calls, RegistersAfterACallAreTheCalleesAndTheCallers)
{
    for (bool mid : {false, true}) {
        for (bool inline_bus : {true, false}) {
            xl_reset();
            xl_inline_bus(inline_bus);
            if (mid) {
                rr_set_dl(2, 1);
                rr_set_dl(3, 2);
                rr_set_dl(5, 0xFFFFFFFFu);
            }
            xl_call(mid ? sym_data_fl_live_mid : sym_fl_live);
            const uint32_t want[8] = {6, 0xFF, 0x58, 6, 7, 0, 0x6D, 0x37};
            for (int r = 0; r < 8; ++r)
                EXPECT_EQ(rr_dl(r), want[r]) << "D" << r << (mid ? " through the switch" : " at the entry")
                                             << (inline_bus ? ", inline" : ", bus calls");
            EXPECT_EQ((std::vector<int>{R.x, R.n, R.z, R.v, R.c}), (std::vector<int>{0, 0, 0, 0, 0}));
        }
    }
}

// A copy changed on one way into a merge and by the callee on the other: the
// write-backs after the merge store the callee's value on that way.
TEST(Calls, ACopyChangedByTheCalleeOnOneWayIntoAMerge)
{
    struct way { uint32_t d0, d4, n, z; };
    for (const way& w : {way{0, 0x99, 0, 0}, way{1, 0xFFFFFFF7u, 1, 0}}) {
        for (bool device : {false, true}) {
            xl_reset();
            xl_inline_bus(true);
            rr_set_al(5, device ? 0x410000u : 0xE00040u);
            rr_set_dl(0, w.d0);
            rr_set_dl(1, 0x1234);
            static uint32_t seen_d4;
            seen_d4 = 0;
            g_bus_hook = [](const xl_access& a) {
                if (a.kind == 'W' && a.addr == 0x410000u) seen_d4 = rr_dl(4);
            };
            xl_call(sym_fl_live_merge);
            g_bus_hook = nullptr;
            EXPECT_EQ(rr_dl(4), w.d4) << "d0 " << w.d0;
            EXPECT_EQ(R.n, w.n) << "d0 " << w.d0;
            EXPECT_EQ(R.z, w.z) << "d0 " << w.d0;
            if (device) {
                EXPECT_EQ(seen_d4, w.d4) << "the device store, d0 " << w.d0;
            }
        }
    }
}

}  // namespace
