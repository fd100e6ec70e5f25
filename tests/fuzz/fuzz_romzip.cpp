// Drives the in-memory zip walk with arbitrary bytes.
#include "board/eng_romzip.h"
#include "tests/fuzz/romzip_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string g_scratch;

void remove_scratch()
{
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
}

std::string scratch_rom_dir()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qf_fuzz_romzip_XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_scratch = tmpl;
    std::atexit(remove_scratch);
    return tmpl + "/roms";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string rom_dir = scratch_rom_dir();
    char msg[256];
    int n = eng_romzip_extract_mem(data, size, "fuzz.zip", rom_dir.c_str(), k_fuzz_roms, k_fuzz_rom_count, msg,
                                   sizeof msg);
    if (n < -1 || n > k_fuzz_rom_count)
        std::abort();
    return 0;
}
