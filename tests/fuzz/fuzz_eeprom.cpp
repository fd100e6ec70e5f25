// Loads arbitrary bytes as the EEPROM file, then saves a changed image and
// loads that back: only a file of exactly one image replaces the default
// fill, and what a save writes is what the next start loads.
#include "board/hx40_eeprom.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_state.h"
#include "tests/fuzz/fuzz_scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// What the file's loader reads from the board.
hx40_state g_hx40;
const hx40_board* cfg = nullptr;
const hx40_game* g_hx40_game = nullptr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = fuzz_scratch_dir("qf_fuzz_eeprom");
    static const std::string path = dir + "/qf_eeprom.nv";
    static uint8_t fill[8192];
    fuzz_write_file(path, data, size);
    hx40_eeprom_reset();
    std::memset(g_hx40.eeprom, 0xA5, sizeof g_hx40.eeprom);
    hx40_eeprom_persist(path.c_str());
    std::memset(fill, 0xA5, sizeof fill);
    const uint8_t* want = size == sizeof fill ? data : fill;
    if (std::memcmp(g_hx40.eeprom, want, sizeof fill) != 0)
        __builtin_trap();
    // Unchanged: no save. Changed: the file holds the new image alone.
    hx40_eeprom_save();
    if (fuzz_read_file(path) != std::string(reinterpret_cast<const char*>(data), size))
        __builtin_trap();
    g_hx40.eeprom[size % sizeof fill] ^= 0xFF;
    uint8_t image[8192];
    std::memcpy(image, g_hx40.eeprom, sizeof image);
    hx40_eeprom_save();
    if (fuzz_read_file(path) != std::string(reinterpret_cast<const char*>(image), sizeof image) ||
        fuzz_read_file(path + ".tmp") != fuzz_read_file(dir + "/none"))
        __builtin_trap();
    // A file that was not loaded is kept aside whole, once; clearing it keeps
    // every run at the first of the kept names.
    const std::string aside = path + ".not-loaded";
    if (size != sizeof fill && fuzz_read_file(aside) != std::string(reinterpret_cast<const char*>(data), size))
        __builtin_trap();
    if (size == sizeof fill && fuzz_read_file(aside) != fuzz_read_file(dir + "/none"))
        __builtin_trap();
    std::remove(aside.c_str());
    hx40_eeprom_reset();
    std::memset(g_hx40.eeprom, 0, sizeof g_hx40.eeprom);
    hx40_eeprom_persist(path.c_str());
    if (std::memcmp(g_hx40.eeprom, image, sizeof image) != 0)
        __builtin_trap();
    return 0;
}
