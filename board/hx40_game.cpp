// The active game descriptor, apart from any one game's tables so that board
// code reading it links without the game's hooks.
#include "board/hx40_game.h"

const hx40_game* g_hx40_game = nullptr;
