// The start-up's check that the ROM set holds the programs the build translated.
#include "board/hx40_xlident.h"

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/eng_fail.h"
#include "board/eng_romzip.h"
#include "board/hx40_game.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"

namespace {

// zlib takes its length as a uInt, so the data goes in pieces of at most 1 GiB, each continuing
// the CRC of the one before. The 4 MiB program image takes one pass; n = 0 gives zlib's start
// value.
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
    // Bytes are appended, so out must come in empty. After a read error it still holds what was
    // read before it; callers use it only on true.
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

// True when the file holds exactly lane `lane` of the program image.
bool is_lane_of(const std::vector<uint8_t>& file, const uint8_t* image, size_t image_size, uint32_t lane)
{
    // The size test also keeps the index below inside the image. Byte i of a lane sits at 4 * i +
    // lane: byte 5 of lane 2 is image byte 22.
    if (file.size() * 4 != image_size)
        return false;
    for (size_t i = 0; i < file.size(); i++)
        if (file[i] != image[4 * i + lane])
            return false;
    return true;
}

// A lane is a quarter of the image, 0x100000 of 0x400000 bytes. Widening before the multiplication
// keeps a large size from wrapping round to a match.
bool is_lane_row(const hx40_rom& row) { return uint64_t(row.size) * 4 == sizeof g_hx40.rom; }

} // namespace

std::vector<std::string> hx40_translated_files(const char* rom_dir, const hx40_rom* roms, int count)
{
    std::vector<std::string> held;
    const hx40_game* g = g_hx40_game;
    if (!g)
        return held;
    // Decided from the program files alone: another file missing is the
    // zip's to give and puts no program file at stake. The lanes are loaded
    // only when each is there at its size, so the loader has nothing to
    // refuse.
    bool lanes_there = false;
    // The last lane row looked at decides, and the first one missing or of another size ends the
    // loop. A set with no lane rows leaves lanes_there false.
    for (int i = 0; i < count; i++) {
        if (!is_lane_row(roms[i]))
            continue;
        const std::string path = std::string(rom_dir) + "/" + roms[i].disk_name;
        lanes_there = plat_file_size(path.c_str()) == int64_t(roms[i].size);
        if (!lanes_there)
            break;
    }
    // The order matters: load_program runs only after the cheaper tests pass, and the CRC is taken
    // only after it has succeeded, since g_hx40.rom holds this folder's program only from then on.
    const bool program = lanes_there && rr_program_ident.recorded && g->board && g->board->load_program &&
                         g->board->load_program(rom_dir) && rr_program_ident.size == sizeof g_hx40.rom &&
                         crc_of(g_hx40.rom, sizeof g_hx40.rom) == rr_program_ident.crc;
    for (int i = 0; i < count; i++) {
        const std::string name = roms[i].disk_name;
        const std::string path = std::string(rom_dir) + "/" + name;
        const bool sound = snd_program_ident.recorded && g->mcu_rom && name == g->mcu_rom;
        // A missing file has size -1, which gives -4 here and never matches. When the image as a
        // whole is not the translated one, no file is compared as a lane, even if its own bytes
        // are unchanged.
        const bool lane_sized = program && plat_file_size(path.c_str()) * 4 == int64_t(sizeof g_hx40.rom);
        std::vector<uint8_t> file;
        if ((!sound && !lane_sized) || !read_file(path, file))
            continue;
        bool translated = false;
        // Each of the four lanes is tried, so a file is recognised by its bytes and not by its
        // row's place in the list.
        for (uint32_t lane = 0; program && lane < 4 && !translated; lane++)
            translated = is_lane_of(file, g_hx40.rom, sizeof g_hx40.rom, lane);
        // For the sound program this result replaces that of the lane comparison.
        if (sound)
            translated = crc_of(file.data(), file.size()) == snd_program_ident.crc &&
                         file.size() == snd_program_ident.size;
        if (translated)
            held.push_back(name);
    }
    return held;
}

bool hx40_is_translated_program(const std::vector<uint8_t>* lanes, int count)
{
    // The count is tested before lanes is indexed. Only the size of g_hx40.rom is used here: the
    // image is built in a buffer of its own, so the loaded program stays untouched.
    if (!rr_program_ident.recorded || count != 4 || rr_program_ident.size != sizeof g_hx40.rom)
        return false;
    const size_t lane_size = sizeof g_hx40.rom / 4;
    std::vector<uint8_t> image(sizeof g_hx40.rom);
    for (size_t lane = 0; lane < 4; lane++) {
        if (lanes[lane].size() != lane_size)
            return false;
        for (size_t i = 0; i < lane_size; i++)
            image[4 * i + lane] = lanes[lane][i];
    }
    return crc_of(image.data(), image.size()) == rr_program_ident.crc;
}

// Needs g_hx40_game set and the program already loaded into g_hx40.rom, which is checked as it
// stands in memory; the sound program is read from disk. Both are checked before returning, so one
// line can name both.
bool hx40_check_translation(const char* rom_dir)
{
    const hx40_game* g = g_hx40_game;
    std::string differs;
    char crcs[64];
    // The files a zip replaced are named where they are kept: one of them
    // may be the program translated.
    std::vector<std::string> kept;
    auto keep = [&](const std::string& path) {
        for (std::string& name : plat_aside_names(path.c_str(), k_romzip_kept_tag))
            kept.push_back(std::move(name));
    };
    if (rr_program_ident.recorded) {
        uint32_t crc = crc_of(g_hx40.rom, sizeof g_hx40.rom);
        if (crc != rr_program_ident.crc || rr_program_ident.size != sizeof g_hx40.rom) {
            std::snprintf(crcs, sizeof crcs, " (CRC-32 %08X) is not the one translated (%08X)", unsigned(crc),
                          unsigned(rr_program_ident.crc));
            differs = std::string("the 68020 program in ") + rom_dir + crcs;
            for (uint32_t i = 0; g->roms && i < g->rom_count; i++)
                if (is_lane_row(g->roms[i]))
                    keep(std::string(rom_dir) + "/" + g->roms[i].disk_name);
        }
    }
    std::vector<uint8_t> snd;
    const std::string snd_path = std::string(rom_dir) + "/" + (g->mcu_rom ? g->mcu_rom : "");
    // A sound ROM that cannot be read adds no difference here; only bytes that were read are
    // compared.
    if (snd_program_ident.recorded && g->mcu_rom && read_file(snd_path, snd)) {
        uint32_t crc = crc_of(snd.data(), snd.size());
        if (crc != snd_program_ident.crc || snd.size() != snd_program_ident.size) {
            std::snprintf(crcs, sizeof crcs, " (CRC-32 %08X) is not the one translated (%08X)", unsigned(crc),
                          unsigned(snd_program_ident.crc));
            // crcs is used again for this text; the program's part was already copied into
            // differs.
            differs += (differs.empty() ? "" : ", and ") + ("the sound program " + snd_path) + crcs;
            keep(snd_path);
        }
    }
    if (differs.empty())
        return true;
    std::string aside;
    // Joins the names as a sentence does: two give "a and b", three give "a, b and c".
    for (size_t i = 0; i < kept.size(); i++)
        aside += (i == 0 ? "" : i + 1 == kept.size() ? " and " : ", ") + kept[i];
    if (!aside.empty())
        aside = (kept.size() == 1 ? "; the file there before the zip's is kept as "
                                  : "; the files there before the zip's are kept as ") +
                aside;
    eng_fail_log("[%s] %s: this program must be rebuilt from this ROM set%s\n", g->tag, differs.c_str(),
                 aside.c_str());
    return false;
}
