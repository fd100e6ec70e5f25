// Shared set-up of the bus and device tests: a board and a game descriptor of
// their own, a cleared board, and a table form for access sequences.
#pragma once
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_state.h"
#include "tests/fakes/fakes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

inline const hx40_board test_board = {"QF", nullptr, nullptr, hx40_gun_read};

inline hx40_game& test_game()
{
    static hx40_game g{};
    return g;
}

// Clears everything the bus and the devices keep, except the report page list,
// which the board never clears.
inline void board_reset()
{
    std::memset(&g_hx40, 0, sizeof g_hx40);
    g_hx40_snd_set_run = nullptr;
    g_hx40_dsp_control = nullptr;
    g_hx40_gun_x = 381;
    g_hx40_gun_y = 163;
    g_hx40_gun_off = 0;
    g_hx40_wram_watch = nullptr;
    g_hx40_wram_watch_off = 0xFFFFFFFFu;
    test_game() = hx40_game{};
    test_game().tag = "QF";
    test_game().mbox_poll = 1;
    g_hx40_game = &test_game();
    hx40_board_use(&test_board);
    ::unsetenv("QF_MBOXLOG");
    hx40_hw_init("roms");
    fake_reset();
}

// One step of an access sequence: a write, a read with its expected value, or
// any other action or check.
struct bus_step {
    enum kind { wr, rd, act } k;
    uint32_t a = 0;
    int32_t n = 0;
    uint32_t v = 0;
    std::function<void()> fn = {};
};
inline bus_step W(uint32_t a, int32_t n, uint32_t v) { return {bus_step::wr, a, n, v}; }
inline bus_step R(uint32_t a, int32_t n, uint32_t expect) { return {bus_step::rd, a, n, expect}; }
inline bus_step Do(std::function<void()> fn) { return {bus_step::act, 0, 0, 0, std::move(fn)}; }

struct bus_case {
    const char* name;
    std::vector<bus_step> steps;
    int32_t unmapped = 0;   // expected growth of the unmapped count
    int32_t romwrites = 0;  // expected growth of the ROM-write count
};

inline void run_case(const bus_case& c)
{
    SCOPED_TRACE(c.name);
    int32_t u0 = g_hx40.unmapped, r0 = g_hx40.romwrites;
    for (size_t i = 0; i < c.steps.size(); i++) {
        const bus_step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (s.k == bus_step::wr)
            rr_write(s.a, s.n, s.v);
        else if (s.k == bus_step::rd)
            EXPECT_EQ(rr_read(s.a, s.n), s.v) << std::hex << "read of " << s.n << " at 0x" << s.a;
        else
            s.fn();
    }
    EXPECT_EQ(g_hx40.unmapped - u0, c.unmapped);
    EXPECT_EQ(g_hx40.romwrites - r0, c.romwrites);
}
