// Drives the ROM-set provisioning from files on disk: the first byte says
// where the zip lies (the working folder, its "roms", the executable's folder
// or that folder's "roms"), whether the executable's folder is known, whether
// an empty second zip is in the way, and which loose ROMs are already there;
// the second byte which of those have their exact size; the rest is the zip.
// The set must count as complete exactly when every file has its size, a
// set that is not names the first empty zip in the way or that none is, or,
// after a zip that could be walked, every file still missing, whole; and the
// files unpacked from disk must be those the in-memory walk unpacks.
#include "board/eng_romzip.h"
#include "board/platform/plat.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/fuzz/romzip_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

void fresh(const fs::path& p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p);
}

void put_loose(const std::string& dir, uint8_t present, uint8_t exact)
{
    for (int r = 0; r < k_fuzz_rom_count; r++) {
        if (!(present & (1 << r)))
            continue;
        std::string bytes(k_fuzz_roms[r].size - ((exact >> r) & 1 ? 0 : 1), char('a' + r));
        fuzz_write_file(dir + "/" + k_fuzz_roms[r].disk_name, reinterpret_cast<const uint8_t*>(bytes.data()),
                        bytes.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string root = fuzz_scratch_dir("qf_fuzz_romzip_file");
    static const bool init = [] {
        // The provisioning names every zip it unpacks on standard output.
        if (!std::freopen("/dev/null", "w", stdout) || plat_chdir((root).c_str()) != 0)
            std::abort();
        return true;
    }();
    (void)init;
    if (size < 2)
        return 0;
    const uint8_t how = data[0], exact = data[1];
    const uint8_t* zip = data + 2;
    const size_t zip_size = size - 2;
    const int place = how & 3;
    const bool exe_known = !(how & 8);
    const bool empty_extra = how & 4;
    const uint8_t present = how >> 4;

    fresh(root + "/w");
    fresh(root + "/exe");
    fs::create_directories(root + "/exe/roms");
    fresh(root + "/mem");
    if (plat_chdir((root + "/w").c_str()) != 0)
        std::abort();
    const std::string exe = root + "/exe";
    const std::string zip_dir[4] = {".", "roms", exe, exe + "/roms"};
    fs::create_directories("roms");
    put_loose("roms", present, exact);
    put_loose(root + "/mem", present, exact);
    fuzz_write_file(zip_dir[place] + "/quellfir.zip", zip, zip_size);
    if (empty_extra)
        fuzz_write_file("extra.zip", nullptr, 0);

    const char* const names[] = {"quellfir.zip", "extra.zip"};
    std::string msg;
    const bool ok =
        eng_romzip_autosetup("roms", exe_known ? exe.c_str() : nullptr, names, 2, k_fuzz_roms, k_fuzz_rom_count, &msg);
    const bool complete = eng_romzip_missing("roms", k_fuzz_roms, k_fuzz_rom_count) == nullptr;
    // Each file of the set that cannot be used is named in the message.
    auto names_every_file = [&] {
        for (int r = 0; r < k_fuzz_rom_count; r++)
            if (eng_romzip_missing("roms", &k_fuzz_roms[r], 1) &&
                msg.find(k_fuzz_roms[r].disk_name) == std::string::npos)
                return false;
        return true;
    };
    if ((ok && !complete) || (!ok && msg.empty()))
        __builtin_trap();
    const bool seen = place < 2 || exe_known;
    const bool found = zip_size > 0 && seen;
    if (!found) {
        // Without a zip that can be read, the first empty one in the way is
        // named (the set's own zip before the other name), else none is.
        const std::string empty = " is empty: it is damaged or incomplete (download it again)";
        std::string want = "no quellfir.zip found";
        if (seen && zip_size == 0)
            want = (place == 0 ? std::string("quellfir.zip") : zip_dir[place] + "/quellfir.zip") + empty;
        else if (empty_extra)
            want = "extra.zip" + empty;
        // With some of the set there, the files that cannot be used come first.
        const bool named_first = !ok && want == "no quellfir.zip found" && present != 0;
        if (named_first && (msg.size() < want.size() + 6 || msg.compare(msg.size() - want.size() - 6, std::string::npos,
                                                                         ", and " + want) != 0 || !names_every_file()))
            __builtin_trap();
        if (ok != complete || (!ok && !named_first && want != msg))
            __builtin_trap();
    } else {
        // A zip that cannot be read fails the provisioning even over a
        // complete folder; the walk in memory must fail on it as well.
        char mem_msg[512];
        const int n = eng_romzip_extract_mem(zip, zip_size, "quellfir.zip", (root + "/mem").c_str(), k_fuzz_roms,
                                             k_fuzz_rom_count, mem_msg, sizeof mem_msg);
        if (!ok && complete && n >= 0)
            __builtin_trap();
        if (!ok && n >= 0 && !names_every_file())
            __builtin_trap();
    }
    // Found or not, the folder holds what the in-memory walk leaves (nothing
    // new when no zip was found: then the memory folder is not walked).
    for (int r = 0; r < k_fuzz_rom_count && found; r++) {
        const std::string name = k_fuzz_roms[r].disk_name;
        if (fuzz_read_file("roms/" + name) != fuzz_read_file(root + "/mem/" + name))
            __builtin_trap();
    }
    if (plat_chdir(root.c_str()) != 0)
        std::abort();
    return 0;
}
