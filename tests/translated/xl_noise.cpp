// Writes a program image of fixed-seed noise and an entries file naming an
// address every 64 bytes, so the build translates and compiles code decoded
// from arbitrary bytes (every form, in odd combinations) under -Werror.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: xl_noise IMAGE ENTRIES\n");
        return 2;
    }
    std::mt19937 rng(680200);
    std::vector<uint8_t> img(0x400000, 0xFF);
    for (uint32_t i = 0x1000; i < 0x11000; ++i) img[i] = uint8_t(rng());
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(img.data(), 1, img.size(), f) != img.size() || std::fclose(f) != 0) return 1;
    FILE* e = std::fopen(argv[2], "w");
    if (!e) return 1;
    for (uint32_t a = 0x1000; a < 0x11000; a += 0x40) std::fprintf(e, "%X\n", a);
    return std::fclose(e) == 0 ? 0 : 1;
}
