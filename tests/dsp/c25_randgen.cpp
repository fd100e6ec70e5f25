// Writes a random valid DSP program for the differential test: every kind of
// the encoding table, repeats only before the instructions that take them,
// branches to instruction starts, BACC and CALA after a load of a start.
//   c25_randgen SEED COUNT OUT.bin OUT.seeds OUT.cpp
#include "dsp/c25_optable.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

int32_t op_named(const char* name)
{
    for (int32_t i = 0; i < c25_op_count; ++i)
        if (std::string(c25_ops[i].name) == name)
            return i;
    std::fprintf(stderr, "c25_randgen: no %s in the table\n", name);
    std::exit(1);
}

struct item {
    uint16_t w0, w1;
    int32_t words;
    bool wants_target;   // w1 becomes an instruction start
    bool load_target;    // LALK whose constant becomes an instruction start
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: c25_randgen SEED COUNT OUT.bin OUT.seeds OUT.cpp\n");
        return 2;
    }
    uint32_t seed = uint32_t(std::strtoul(argv[1], nullptr, 0));
    int32_t count = int32_t(std::strtol(argv[2], nullptr, 0));
    std::mt19937 rng(seed);
    const char* repeatable[] = {"NORM", "OUT", "NOP", "BLKP", "SAR", "SUBC", "SFR", "SACH"};
    const int32_t rpt = op_named("RPT"), rptk = op_named("RPTK"), lalk = op_named("LALK");
    const int32_t bacc = op_named("BACC"), cala = op_named("CALA"), idle = op_named("IDLE");

    auto mem_byte = [&]() -> uint16_t {
        if (rng() % 2)
            return uint16_t(rng() & 0x7F);
        static const uint16_t modes[] = {0, 1, 2, 4, 5, 6, 7};
        uint16_t code = uint16_t(0x80 | modes[rng() % 7] << 4);
        if (rng() % 3 == 0)
            code |= uint16_t(8 | (rng() & 7));
        return code;
    };
    auto make = [&](int32_t op) {
        const c25_op& o = c25_ops[op];
        item it{0, 0, c25_words(o.fmt), o.fmt == c25_fmt::br, false};
        uint16_t free_bits = uint16_t(~o.mask);
        uint16_t w = uint16_t(o.match | (rng() & free_bits));
        switch (o.fmt) {
        case c25_fmt::mem: case c25_fmt::mem_s4: case c25_fmt::mem_s3: case c25_fmt::mem_r:
        case c25_fmt::mem_b4: case c25_fmt::mem_p4: case c25_fmt::mem_w:
            w = uint16_t((w & 0xFF00) | mem_byte());
            break;
        default: break;
        }
        // Some of the words a general form can take belong to an exact form
        // before it; keep the word the table decodes to the intended kind.
        if (c25_decode(w) != op)
            w = o.match;
        it.w0 = w;
        it.w1 = uint16_t(rng());
        if (o.fmt == c25_fmt::mem_w)
            it.w1 = uint16_t(rng() % 0x100);
        return it;
    };

    std::vector<item> prog;
    while (int32_t(prog.size()) < count) {
        int32_t op = int32_t(rng() % uint32_t(c25_op_count));
        if (op == rpt || op == rptk) {
            item r = make(op);
            if (op == rptk)
                r.w0 = uint16_t(0xCB00 | (rng() % 8));
            prog.push_back(r);
            prog.push_back(make(op_named(repeatable[rng() % 8])));
        } else if (op == bacc || op == cala) {
            item l = make(lalk);
            l.w0 = 0xD001;  // no shift: the low half is the constant in either sign mode
            l.load_target = true;
            prog.push_back(l);
            prog.push_back(make(op));
        } else if (op == idle && rng() % 4) {
            continue;  // rarer, or the timer does most of the work
        } else {
            prog.push_back(make(op));
        }
    }
    // Lay out from 0x20, then fix the targets to instruction starts.
    std::vector<uint16_t> starts;
    std::vector<uint16_t> at;
    uint32_t pc = 0x20;
    for (const item& it : prog) {
        at.push_back(uint16_t(pc));
        starts.push_back(uint16_t(pc));
        pc += uint32_t(it.words);
    }
    uint32_t back = pc;
    pc += 2;
    if (pc > 0x4000) {
        std::fprintf(stderr, "c25_randgen: program too long\n");
        return 1;
    }
    std::vector<uint16_t> img(pc, 0x5500);
    auto any_start = [&]() { return starts[rng() % starts.size()]; };
    img[0] = 0xFF80;
    img[1] = 0x20;
    std::vector<uint16_t> seeds = {0};
    for (uint16_t v : {0x02, 0x04, 0x06, 0x18, 0x1A, 0x1C}) {
        img[v] = 0xFF80;
        img[v + 1u] = any_start();
        seeds.push_back(v);
    }
    for (size_t i = 0; i < prog.size(); ++i) {
        item it = prog[i];
        if (it.wants_target || it.load_target)
            it.w1 = any_start();
        img[at[i]] = it.w0;
        if (it.words == 2)
            img[at[i] + 1u] = it.w1;
    }
    img[back] = 0xFF80;
    img[back + 1] = 0x20;
    starts.push_back(uint16_t(back));
    seeds.insert(seeds.end(), starts.begin(), starts.end());

    FILE* b = std::fopen(argv[3], "wb");
    FILE* s = std::fopen(argv[4], "w");
    FILE* c = std::fopen(argv[5], "w");
    if (!b || !s || !c)
        return 1;
    for (uint16_t w : img) {
        std::fputc(w >> 8, b);
        std::fputc(w & 0xFF, b);
    }
    for (uint16_t a : seeds)
        std::fprintf(s, "0x%04X\n", unsigned(a));
    std::fprintf(c, "// Generated by c25_randgen, seed %u.\n#include <cstdint>\n#include <cstddef>\n", unsigned(seed));
    std::fprintf(c, "extern const uint16_t c25_rand_image[];\nextern const size_t c25_rand_image_size;\n");
    std::fprintf(c, "extern const uint16_t c25_rand_seeds[];\nextern const size_t c25_rand_seed_count;\n");
    std::fprintf(c, "const uint16_t c25_rand_image[] = {");
    for (size_t i = 0; i < img.size(); ++i)
        std::fprintf(c, "%s0x%04X,", i % 12 ? " " : "\n    ", unsigned(img[i]));
    std::fprintf(c, "\n};\nconst size_t c25_rand_image_size = %u;\nconst uint16_t c25_rand_seeds[] = {", unsigned(img.size()));
    for (size_t i = 0; i < seeds.size(); ++i)
        std::fprintf(c, "%s0x%04X,", i % 12 ? " " : "\n    ", unsigned(seeds[i]));
    std::fprintf(c, "\n};\nconst size_t c25_rand_seed_count = %u;\n", unsigned(seeds.size()));
    std::fclose(b);
    std::fclose(s);
    std::fclose(c);
    return 0;
}
