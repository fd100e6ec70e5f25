// Writes the renderer's ROMs of the synthetic set into a folder: the nine
// point-ROM files, texel ROM 0 and the tile-map pair.
#include "testrom/render/scene_roms.h"

#include <cstdio>
#include <string>

namespace {

bool write(const std::string& path, const uint8_t* p, size_t n)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "qf_make_scene_roms: cannot write %s\n", path.c_str());
        return false;
    }
    // The file is closed before the two results are combined, so a failed write still closes it.
    // Buffered bytes may reach the disk only at fclose, so its result counts as well.
    const bool written = std::fwrite(p, 1, n, f) == n;
    const bool ok = (std::fclose(f) == 0) && written;
    if (!ok)
        std::fprintf(stderr, "qf_make_scene_roms: cannot write %s\n", path.c_str());
    return ok;
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qf_make_scene_roms OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // A row is a lane (low, middle, high byte) and a column is one 524288-byte part of it, so
    // lanes[1][2] takes the middle bytes of the words from 1048576 on.
    static const char* lanes[3][3] = {{"qv1ptrl0.18k", "qv1ptrl1.16k", "qv1ptrl2.15k"},
                                      {"qv1ptrm0.18j", "qv1ptrm1.16j", "qv1ptrm2.15j"},
                                      {"qv1ptru0.18f", "qv1ptru1.16f", "qv1ptru2.15f"}};
    const auto lane = qf_scene::point_lanes();
    bool ok = true;
    // The call stands before "&& ok", so one failed file does not keep the later ones from being
    // tried.
    for (int l = 0; l < 3; ++l)
        for (uint32_t k = 0; k < qf_scene::LANE_FILES; ++k)
            ok = write(dir + "/" + lanes[l][k], lane[size_t(l)].data() + k * qf_scene::LANE_FILE, qf_scene::LANE_FILE) && ok;
    const auto tex = qf_scene::texel_rom0();
    const auto map = qf_scene::tile_map();
    const auto attr = qf_scene::tile_attr();
    ok = write(dir + "/qv1cg0.8d", tex.data(), tex.size()) && ok;
    ok = write(dir + "/qv1ccrl.3d", map.data(), map.size()) && ok;
    ok = write(dir + "/qv1ccrh.1d", attr.data(), attr.size()) && ok;
    return ok ? 0 : 1;
}
