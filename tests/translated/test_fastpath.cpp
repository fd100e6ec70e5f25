// The translated code's fast paths against its plain ones: the inline ROM and
// work-RAM accesses against bus calls, the remembered lookups against the
// table search, and what a bus hook, a tick and an interrupt handler see of R
// in the middle of a run.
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
    if (a.budget != b.budget) d += " budget " + std::to_string(a.budget) + "/" + std::to_string(b.budget);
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

}  // namespace
