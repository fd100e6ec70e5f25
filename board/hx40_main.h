// The harness: runs a game descriptor's board with the given arguments.
#pragma once
#include "board/hx40_game.h"
#include "board/hx40_sched.h"

int hx40_main(int argc, char** argv, const hx40_game* g);
// True when the arguments ask for the usage and nothing refuses them: the
// run would only print it. Reads nothing but the arguments.
bool hx40_help_asked(int argc, char** argv, const hx40_game* g);

struct hx40_host_desc;
// The host descriptor the harness fills before the host opens.
extern hx40_host_desc host_game;
// Fills host_game from the descriptor: the game's names, its input and sound
// calls, and where the host says its lines and reads the failed saves.
void hx40_fill_host_desc(const hx40_game* g);
// Opens the run's recording (hx40_record_open): the name "--record" gave, or
// in a window without a replay the game's own, with the session's files (the
// ROM set in o.rom_dir, the logs, eeprom_file, ...) refused. The name opened,
// or null when the run records nothing.
const char* hx40_open_recording(const hx40_game* g, const hx40_options& o, const char* eeprom_file);
