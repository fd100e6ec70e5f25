// Quellfire's process-level entry, kept apart so that the board's tests link
// without the harness.
#include "board/hx40_game.h"
#include "board/hx40_main.h"

int qf_game_main(int argc, char** argv) { return hx40_main(argc, argv, &game); }
