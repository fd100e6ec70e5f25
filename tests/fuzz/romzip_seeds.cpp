// Writes a few small, sound ROM-set zips as a starting corpus for the zip
// fuzz target: stored and deflated members, every name form, a comment.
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

bool write_seed(const std::string& dir, int k, const std::vector<zipw_entry>& members, const std::string& comment)
{
    const std::vector<uint8_t> z = zipw_build(members, comment);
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: qf_romzip_seeds DIR (an existing folder)\n");
        return 2;
    }
    const std::string dir = argv[1];
    const char* const forms[][4] = {
        {"p-b.1", "p-b.2", "d.8k", "w.2l"},
        {"P.1", "sub/p.2", "D.8K", "w-alt.2l"},
        {"a\\b\\p.1", "p.2", "x/d.8k", "W.2L"},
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
            if (!write_seed(dir, k++, members, deflate ? "" : "a comment"))
                return 1;
        }
    }
    return 0;
}
