// State dumps of the board memories.
#pragma once

// Writes the memories of the current frame into g_hx40_opt.dump_dir, one
// "<region>_f<frame>.bin" file each; nothing when no folder was given.
void dump_state();
