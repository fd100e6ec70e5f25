// The harness: runs a game descriptor's board with the given arguments.
#pragma once
#include "board/hx40_game.h"

int hx40_main(int argc, char** argv, const hx40_game* g);
