// A plain switch-on-opcode interpreter of the benchmark programs' forms, for
// comparison only: same bus, same budget and poll accounting, same flag rules.
#pragma once
#include <cstdint>

// Runs from pc until the RTS that returns from this call; gives the count of
// instructions, or 0 when it meets a form it does not know.
uint64_t mini_run(const uint8_t* image, uint32_t pc);
