// Writes the project's own gun models: an articulated pistol ("QFGUN002",
// vertex-coloured, moving slide and trigger) and the same pistol as one
// rigid textured mesh ("QFGUN001"). Usage: qfgun_make <folder>
#include "tools/qfgun/qfgun_writer.h"

#include <cstdio>
#include <string>

namespace {

struct box {
    float lo[3], hi[3];
    float part;          // 0 body, 1 trigger, 2 slide
    float colour[3];     // sRGB
    float band;          // texture row band of the textured mesh, 0..2
};

// The pistol in the controller's aim frame: muzzle toward -z, +y up.
const box pistol[] = {
    {{-0.014f, 0.005f, -0.180f}, {0.014f, 0.035f, 0.010f}, 2, {0.18f, 0.19f, 0.21f}, 1},   // slide
    {{-0.013f, -0.012f, -0.160f}, {0.013f, 0.005f, 0.005f}, 0, {0.45f, 0.46f, 0.48f}, 0},  // frame
    {{-0.015f, -0.105f, -0.012f}, {0.015f, -0.012f, 0.032f}, 0, {0.40f, 0.41f, 0.43f}, 0}, // grip
    {{-0.005f, -0.042f, -0.075f}, {0.005f, -0.036f, -0.012f}, 0, {0.40f, 0.41f, 0.43f}, 0},// guard
    {{-0.005f, -0.042f, -0.078f}, {0.005f, -0.012f, -0.072f}, 0, {0.40f, 0.41f, 0.43f}, 0},// guard front
    {{-0.003f, -0.032f, -0.045f}, {0.003f, -0.012f, -0.036f}, 1, {0.03f, 0.03f, 0.03f}, 2},// trigger
};
const std::array<float, 3> muzzle = {0.0f, 0.02f, -0.18f};

// Four corners per face, counter-clockwise seen from outside.
void faces(const box& b, std::vector<qfgun::vertex2>* v2, std::vector<qfgun::vertex1>* v1,
           std::vector<uint32_t>* idx)
{
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            int u = (axis + 1) % 3, w = (axis + 2) % 3;
            float n[3] = {0, 0, 0};
            n[axis] = side ? 1.0f : -1.0f;
            const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            uint32_t base = static_cast<uint32_t>(v2->size());
            for (int c = 0; c < 4; ++c) {
                float p[3];
                p[axis] = side ? b.hi[axis] : b.lo[axis];
                // Swap the winding on the negative side so every face points out.
                float cu = corners[c][0], cw = side ? corners[c][1] : 1.0f - corners[c][1];
                p[u] = cu ? b.hi[u] : b.lo[u];
                p[w] = cw ? b.hi[w] : b.lo[w];
                v2->push_back({p[0], p[1], p[2], n[0], n[1], n[2], b.colour[0], b.colour[1], b.colour[2], b.part});
                float tu = 0.1f + 0.8f * cu, tv = (b.band + 0.1f + 0.8f * cw) / 3.0f;
                v1->push_back({p[0], p[1], p[2], n[0], n[1], n[2], tu, tv});
            }
            for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u})
                idx->push_back(base + k);
        }
    }
}

// 64 x 64: three bands (frame, slide with serrations, trigger), light grain.
std::vector<uint8_t> texture()
{
    std::vector<uint8_t> rgba;
    uint32_t seed = 12345;
    for (int y = 0; y < 64; ++y) {
        int band = y * 3 / 64;
        for (int x = 0; x < 64; ++x) {
            seed = seed * 1103515245u + 12345u;
            int grain = static_cast<int>((seed >> 16) & 7) - 4;
            int level = band == 0 ? 118 : band == 1 ? 48 : 10;
            if (band == 1 && (x / 4) % 2 == 0 && x > 40)
                level -= 16;
            int g = level + grain < 0 ? 0 : level + grain;
            rgba.push_back(static_cast<uint8_t>(g));
            rgba.push_back(static_cast<uint8_t>(g));
            rgba.push_back(static_cast<uint8_t>(g + 4));
            rgba.push_back(255);
        }
    }
    return rgba;
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "qfgun_make: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "qfgun_make: write failed: %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qfgun_make <folder>\n");
        return 2;
    }
    std::vector<qfgun::vertex2> v2;
    std::vector<qfgun::vertex1> v1;
    std::vector<uint32_t> idx;
    for (const box& b : pistol)
        faces(b, &v2, &v1, &idx);
    std::string dir = argv[1];
    bool ok = write(dir + "/varnok-gun.qfgun", qfgun::encode_v2(v2, idx, muzzle));
    ok = write(dir + "/player-gun.qfgun", qfgun::encode_v1(v1, idx, 64, 64, texture(), muzzle)) && ok;
    return ok ? 0 : 1;
}
