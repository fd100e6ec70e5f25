// A generated guest program (testrom/m68k/xlgen) translated like the game's
// and run against the native build of the same C: long routines of mixed
// arithmetic, memory, branches and loops, with polls on a small slice budget.
#include <gtest/gtest.h>
#include <cstdint>
#include "xl_fixture.h"
// Apart from the fixture's own program's symbols, which have names in common.
namespace xg {
#include QF_XG_SYMS
}

void xg_native(uint32_t* out);

namespace {

TEST(GeneratedProgram, TranslatedRunMatchesTheNativeBuild)
{
    uint32_t want[16] = {};
    xg_native(want);
    constexpr uint32_t out = 0xE10000u;
    for (bool inline_bus : {false, true}) {
        xl_reset();
        xl_inline_bus(inline_bus);
        g_tick_budget = 211;
        rr_budget = 211;
        uint32_t sp = rr_al(7) - 4u;
        rr_set_al(7, sp);
        m_wr(sp, 4, out);
        xl_call(xg::sym_xg_main);
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(m_rd(out + 4 * i, 4), want[i]) << (inline_bus ? "inline bus" : "bus calls") << " out[" << i << "]";
        EXPECT_EQ(rr_n_traps, 0u);
        // The slice ran out many times inside the routines' loops and calls.
        EXPECT_GT(g_tick_calls, 40);
    }
}

}  // namespace
