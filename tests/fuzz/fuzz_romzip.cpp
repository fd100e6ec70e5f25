// Drives the in-memory zip walk with arbitrary bytes.
#include "board/eng_romzip.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/fuzz/romzip_table.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the scratch folder is requested once and every later input unpacks into the same
    // place.
    static const std::string rom_dir = fuzz_scratch_dir("qf_fuzz_romzip") + "/roms";
    char msg[256];
    int n = eng_romzip_extract_mem(data, size, "fuzz.zip", rom_dir.c_str(), k_fuzz_roms, k_fuzz_rom_count, msg,
                                   sizeof msg);
    // A result of -1 is a refused zip; a count above the table's size would claim more ROMs than
    // it lists.
    if (n < -1 || n > k_fuzz_rom_count)
        std::abort();
    return 0;
}
