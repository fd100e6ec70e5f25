// Writes the synthetic sample ROMs "qv1wavea.2l" (4 MiB, linear samples) and
// "qv1waveb.1l" (2 MiB, mu-law samples) into a folder. Unused space is 0,
// which is silence in both codings.
//
// Sample ROM A, as the stand-in sound program plays it (voice 0 from address
// 0 at frequency 0x1000: 5,333 samples a second):
//   0x0000-0x3FFF  a 444 Hz sine (12 samples a period), about 3 s
//   0x4000-0x4FFF  a noise burst with a falling envelope
//   0x8000-0x803F  one period of a looped sample (64 bytes; 1 kHz at 0xC000)
// Sample ROM B (offset 8 MiB in the chip's memory), mu-law coded:
//   0x0000-0x0FFF  a sine, 0x1000-0x17FF a noise burst
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double k_pi = 3.14159265358979323846;

// The chip's mu-law table, so the encoder below picks the nearest code.
std::vector<int32_t> ulaw_table()
{
    std::vector<int32_t> t(256);
    int32_t a = 0;
    for (int i = 0; i < 128; i++) {
        t[i] = 32 * a;
        t[128 + i] = -(32 * a + 32);
        a += i < 16 ? 1 : i < 24 ? 2 : i < 48 ? 4 : i < 100 ? 8 : 16;
    }
    return t;
}

uint8_t ulaw_code(const std::vector<int32_t>& t, int32_t v)
{
    int best = 0;
    for (int i = 1; i < 256; i++)
        if (std::abs(t[i] - v) < std::abs(t[best] - v))
            best = i;
    return static_cast<uint8_t>(best);
}

uint8_t linear(double v) { return static_cast<uint8_t>(static_cast<int8_t>(std::lround(v))); }

bool write(const std::string& path, const std::vector<uint8_t>& b)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "qf_make_waves: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qf_make_waves OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    uint32_t seed = 0x617u;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };

    std::vector<uint8_t> a(4194304, 0);
    for (uint32_t i = 0; i < 0x4000; i++) {
        const double fade = std::min(1.0, std::min(i, 0x3FFFu - i) / 256.0);
        a[i] = linear(100 * fade * std::sin(2 * k_pi * i / 12.0));
    }
    for (uint32_t i = 0; i < 0x1000; i++)
        a[0x4000 + i] = linear(110 * std::exp(-3.0 * i / 0x1000) * noise());
    for (uint32_t i = 0; i < 64; i++)
        a[0x8000 + i] = linear(70 * std::sin(2 * k_pi * i / 64.0) + 30 * std::sin(6 * k_pi * i / 64.0));

    const std::vector<int32_t> t = ulaw_table();
    std::vector<uint8_t> b(2097152, 0);
    for (uint32_t i = 0; i < 0x1000; i++)
        b[i] = ulaw_code(t, static_cast<int32_t>(20000 * std::sin(2 * k_pi * i / 16.0)));
    for (uint32_t i = 0; i < 0x800; i++)
        b[0x1000 + i] = ulaw_code(t, static_cast<int32_t>(24000 * std::exp(-4.0 * i / 0x800) * noise()));

    if (!write(dir + "/qv1wavea.2l", a) || !write(dir + "/qv1waveb.1l", b))
        return 1;
    std::printf("qf_make_waves: sample ROMs in %s\n", dir.c_str());
    return 0;
}
