// The start-up's check that the ROM set holds the programs the build translated.
#include "board/hx40_xlident.h"

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/eng_fail.h"
#include "board/hx40_game.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"

namespace {

uint32_t crc_of(const uint8_t* p, size_t n)
{
    uLong c = crc32(0L, Z_NULL, 0);
    while (n) {
        uInt k = n > 0x40000000u ? 0x40000000u : uInt(n);
        c = crc32(c, p, k);
        p += k;
        n -= k;
    }
    return uint32_t(c);
}

// The whole file, or false when it cannot be read.
bool read_file(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* f = plat_fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

} // namespace

bool hx40_check_translation(const char* rom_dir)
{
    const hx40_game* g = g_hx40_game;
    std::string differs;
    char part[256];
    if (rr_program_ident.recorded) {
        uint32_t crc = crc_of(g_hx40.rom, sizeof g_hx40.rom);
        if (crc != rr_program_ident.crc || rr_program_ident.size != sizeof g_hx40.rom) {
            std::snprintf(part, sizeof part, "the 68020 program in %s (CRC-32 %08X) is not the one translated (%08X)",
                          rom_dir, unsigned(crc), unsigned(rr_program_ident.crc));
            differs = part;
        }
    }
    std::vector<uint8_t> snd;
    if (snd_program_ident.recorded && g->mcu_rom && read_file(std::string(rom_dir) + "/" + g->mcu_rom, snd)) {
        uint32_t crc = crc_of(snd.data(), snd.size());
        if (crc != snd_program_ident.crc || snd.size() != snd_program_ident.size) {
            std::snprintf(part, sizeof part, "the sound program %s/%s (CRC-32 %08X) is not the one translated (%08X)",
                          rom_dir, g->mcu_rom, unsigned(crc), unsigned(snd_program_ident.crc));
            differs += differs.empty() ? part : std::string(", and ") + part;
        }
    }
    if (differs.empty())
        return true;
    eng_fail_log("[%s] %s: this program must be rebuilt from this ROM set\n", g->tag, differs.c_str());
    return false;
}
