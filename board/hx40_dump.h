// State dumps of the board memories.
#pragma once
#include <string>

// Writes the memories of the current frame into g_hx40_opt.dump_dir, one
// "<region>_f<frame>.bin" file each; nothing when no folder was given. The
// first dump of a run makes the folder when it is missing; a dump file that
// cannot be written is logged once a run.
void dump_state();
// Back to the start of a run (tests).
void hx40_dump_reset();
// Whether file (a name without its folder) is one a dump writes:
// "<region>_f<frame>.bin" for one of the regions above.
bool hx40_dump_file(const std::string& file);
