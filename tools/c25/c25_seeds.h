// The DSP translator's seeds files: one program address a line (decimal, 0x
// hexadecimal or 0 octal), '#' or ';' starting a comment.
#pragma once
#include <cstdint>
#include <set>
#include <string>

// Adds the addresses of a seeds file's text. A line that is no address, or
// whose value lies outside the program's 16-bit address space, is refused
// rather than folded into it: false, with "line N: '<word>' <why>" in err.
bool c25_parse_seeds(const std::string& text, std::set<uint32_t>& seeds, std::string& err);
