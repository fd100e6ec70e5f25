// Writes a few small, sound ROM-set zips as a starting corpus for the zip
// fuzz target: stored and deflated members, every name form, a comment.
// With --placed each zip comes after the two bytes of the file-level target
// that say where it lies and which loose ROMs are there already.
#include "testrom/make_roms/zipw.h"
#include "tests/fuzz/romzip_table.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes_for(int row)
{
    std::vector<uint8_t> v(k_fuzz_roms[row].size);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = uint8_t(i * 31 + uint32_t(row) * 7);
    return v;
}

// Where the zip lies and what is in the ROM folder before: working folder,
// its roms, the executable's folder (known or not) and its roms, an empty zip
// of the second name in the way, loose files of right and wrong sizes.
const uint8_t k_placements[][2] = {{0x00, 0x00}, {0x31, 0x01}, {0x02, 0x00}, {0x07, 0x00}, {0x0A, 0x00}, {0xF3, 0x0F}};

bool write_seed(const std::string& dir, int k, const std::vector<zipw_entry>& members, const std::string& comment,
                const uint8_t* prefix)
{
    std::vector<uint8_t> z = zipw_build(members, comment);
    if (prefix)
        z.insert(z.begin(), prefix, prefix + 2);
    const std::string path = dir + "/seed-" + std::to_string(k) + ".zip";
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(z.data(), 1, z.size(), f) == z.size();
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "qf_romzip_seeds: cannot write %s\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const bool placed = argc == 3 && std::string(argv[2]) == "--placed";
    if (argc != 2 && !placed) {
        std::fprintf(stderr, "usage: qf_romzip_seeds DIR (an existing folder) [--placed]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const char* const forms[][4] = {
        {"p-b.1", "p-b.2", "d.8k", "w.2l"},
        {"P.1", "sub/p.2", "D.8K", "w-alt.2l"},
        {"a\\b\\p.1", "p.2", "x/d.8k", "W.2L"},
        {"set/p-b.1", "set/p.2", "set/d.8k", "set/w.2l"},
    };
    int k = 0;
    for (const auto& names : forms) {
        for (int deflate = 0; deflate < 2; deflate++) {
            std::vector<zipw_entry> members;
            for (int r = 0; r < k_fuzz_rom_count; r++) {
                zipw_entry e;
                const std::vector<uint8_t> data = bytes_for(r);
                if (!zipw_entry_of(names[r], data.data(), data.size(), deflate != 0, &e))
                    return 1;
                members.push_back(e);
            }
            // Stored members marked with a method this program cannot read, too.
            std::vector<zipw_entry> unreadable = members;
            for (zipw_entry& e : unreadable)
                e.method = 12;
            const int n_place = placed ? int(sizeof k_placements / sizeof k_placements[0]) : 1;
            for (int p = 0; p < n_place; p++) {
                if (!write_seed(dir, k++, members, deflate ? "" : "a comment", placed ? k_placements[p] : nullptr))
                    return 1;
                if (!deflate && !write_seed(dir, k++, unreadable, "", placed ? k_placements[p] : nullptr))
                    return 1;
            }
        }
    }
    return 0;
}
