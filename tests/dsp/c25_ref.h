// A slow reference interpreter of the DSP instructions, written apart from the
// translated program's operations; it decodes with the shared encoding table.
#pragma once
#include "dsp/c25_core.h"

#include <cstdint>
#include <vector>

struct c25_ref_program {
    std::vector<uint16_t> image;   // the words the program was made from, by address
    std::vector<uint8_t> start;    // 1 where the translation has a case
};

// The program the reference executor runs; set before a run.
extern const c25_ref_program* g_c25_ref;

bool c25_ref_exec(c25_dsp* d, uint16_t pc);
