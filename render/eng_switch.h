// Environment switches read as numbers without undefined behaviour on
// overflow: unset or empty is "not set", anything else parses like atol.
#pragma once
#include <cstdint>

// True when name is set and not empty; *out is its leading decimal number
// (0 when none), saturated to the 32-bit range.
bool eng_switch_int(const char* name, int64_t* out);
// Reads up to two numbers "a:b" like "%ld:%ld"; returns how many were read.
int eng_switch_pair(const char* text, int64_t* a, int64_t* b);
