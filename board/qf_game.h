// Quellfire's own tables and glue beyond the descriptor types.
#pragma once
#include "board/hx40_game.h"

extern const hx40_action actions[];
extern const hx40_press_name presses[];

// Forgets what autoplay read from the environment and where its test-mode
// generator stands, so the next call starts afresh.
void qf_autoplay_reset();
