// The DSP translator's seed file: every address it yields lies in the 16-bit
// program space, and the addresses written out one a line read back the same.
#include "tools/c25/c25_seeds.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::set<uint32_t> seeds;
    std::string err;
    if (!c25_parse_seeds(std::string(reinterpret_cast<const char*>(data), size), seeds, err)) {
        if (err.rfind("line ", 0) != 0)
            __builtin_trap();
        return 0;
    }
    std::string text;
    for (uint32_t a : seeds) {
        if (a > 0xFFFF)
            __builtin_trap();
        char line[16];
        std::snprintf(line, sizeof line, "0x%04X\n", unsigned(a));
        text += line;
    }
    std::set<uint32_t> again;
    if (!c25_parse_seeds(text, again, err) || again != seeds)
        __builtin_trap();
    return 0;
}
