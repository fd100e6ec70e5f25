// The harness: runs a game descriptor's board with the given arguments.
#pragma once
#include "board/hx40_game.h"

int hx40_main(int argc, char** argv, const hx40_game* g);
// True when the arguments ask for the usage and nothing refuses them: the
// run would only print it. Reads nothing but the arguments.
bool hx40_help_asked(int argc, char** argv, const hx40_game* g);

struct hx40_host_desc;
// The host descriptor the harness fills before the host opens.
extern hx40_host_desc host_game;
