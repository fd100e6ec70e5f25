// Shared set-up of the scheduler, harness, recorder and dump tests: a cleared
// board, runtime, scheduler and doubles, the game's settings, and a scratch
// folder that is the working folder while a test runs.
#pragma once
#include "tests/board/runtime_fixture.h"
#include "tests/board/scratch_dir.h"

#include "board/hx40_dump.h"
#include "board/hx40_eeprom.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_rec.h"
#include "board/hx40_saves.h"
#include "board/hx40_sched.h"
#include "board/hx40_state.h"
#include "board/rr_regs.h"
#include "board/rr_runtime.h"
#include "tests/fakes/fakes.h"
#include "tests/synth/synth.h"
#include "vr/hx40_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

inline void sched_reset_all()
{
    runtime_clear();
    g_hw = hx40_hw_state{};
    hx40_host_close();
    fake_reset();
    hx40_sched_reset();
    hx40_rec_reset();
    hx40_dump_reset();
    // A file an earlier test named is relative to a folder that is gone.
    hx40_eeprom_reset();
    hx40_save_reset();
    g_hx40_game = &game;
    g_hx40_opt = hx40_options{};
    g_hx40_opt.polls_per_frame = game.polls_per_frame;
    g_hx40_opt.max_frames = 0xFFFFFFFFu;
    g_hx40_video_on = 0;
    g_hx40_start_on = 0;
    g_hx40_gun_x = 381;
    g_hx40_gun_y = 163;
    g_hx40_gun_off = 0;
}

// Runs n slices.
inline void ticks(int n)
{
    for (int i = 0; i < n; i++)
        rr_tick();
}

inline void frames(int n) { ticks(16 * n); }

inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void spit(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// The harness's reset, then the synthetic program's reset routine; ends in
// the scheduler. The doubles' calls are printed at exit for the parent.
inline void run_program()
{
    synth_reload_env();
    std::atexit([] {
        std::string all;
        for (const auto& e : fake_events())
            all += e + " ";
        std::fprintf(stderr, "events: %s\n", all.c_str());
    });
    const uint8_t vector4[4] = {0x00, 0x00, 0x90, 0xC8};  // level-4 autovector, VBR 0
    std::memcpy(&g_hx40.rom[0x70], vector4, 4);
    rr_set_al(7, 0xE40000);
    R.s = 1;
    R.ipl = 7;
    rr_budget = g_hx40_opt.polls_per_frame / 16;
    rr_call_push(0xFFFFFFFEu);
    L_110D0();
    std::exit(99);
}
