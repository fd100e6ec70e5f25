// The ROM table the fuzz target unpacks against, shared with its seed maker
// so the seeds reach every member rule.
#pragma once
#include "board/hx40_game.h"

inline const hx40_rom k_fuzz_roms[] = {
    {"p.1", 16, "p-b.1", nullptr},
    {"p.2", 1, "p-b.2", nullptr},
    {"d.8k", 64, nullptr, nullptr},
    {"w.2l", 300, nullptr, "w-alt.2l"},
};
constexpr int k_fuzz_rom_count = 4;
