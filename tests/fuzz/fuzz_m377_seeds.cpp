// The sound translator's seed file and its walk over a program: an input is
// the seed file's text, a NUL byte, then the bytes that end the 64 KiB ROM
// image (the program, its vectors last). Every instruction found must lie in
// the program, hold the ROM's bytes, and take one slot of the table.
#include "sound/m377_scan.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t text_len = nul ? size_t(nul - data) : size;
    std::vector<m377_seed> seeds;
    std::string err;
    if (!m377_parse_seeds(std::string(reinterpret_cast<const char*>(data), text_len), &seeds, &err)) {
        if (err.rfind("line ", 0) != 0)
            __builtin_trap();
        return 0;
    }
    for (const m377_seed& s : seeds)
        if (s.w > 3)
            __builtin_trap();
    static std::vector<uint8_t> rom(0x10000);
    std::fill(rom.begin(), rom.end(), uint8_t(0));
    if (nul) {
        size_t n = size - text_len - 1;
        const uint8_t* prog = nul + 1;
        if (n > 0x10000 - snd_xlat_first) {
            prog += n - (0x10000 - snd_xlat_first);
            n = 0x10000 - snd_xlat_first;
        }
        std::memcpy(rom.data() + 0x10000 - n, prog, n);
    }
    const m377_scan_result r = m377_scan(rom, seeds);
    for (size_t i = 0; i < r.insns.size(); i++) {
        const m377_insn& in = r.insns[i];
        if (in.w > 3 || in.len == 0 || in.len > sizeof in.bytes || in.addr < snd_xlat_first ||
            uint32_t(in.addr) + in.len > 0x10000 || std::memcmp(in.bytes, rom.data() + in.addr, in.len) != 0)
            __builtin_trap();
        if (i > 0 && uint32_t(r.insns[i - 1].addr) * 4 + r.insns[i - 1].w >= uint32_t(in.addr) * 4 + in.w)
            __builtin_trap();
    }
    m377_table t;
    m377_build_table(r.insns, &t);
    if (t.prog.count != int32_t(r.insns.size()))
        __builtin_trap();
    for (uint16_t k : t.index)
        if (k > t.slots.size())
            __builtin_trap();
    return 0;
}
