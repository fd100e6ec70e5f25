// Translates the sound program ROM into the table that the sound MCU's step
// runs: one entry per instruction address and width state.
//   m377xlat IMAGE OUTPUT.cpp [--seed ADDR:W]... [--seeds FILE] [--name SYMBOL]
// A seed file holds "ADDR W" pairs (hex address, width state 0-3), one a line,
// '#' starting a comment; seeds add entry points the walk cannot find itself,
// such as the targets of computed jumps. --name gives the program's symbol
// (g_snd_translated, the build's program, by default) for a second
// translation linked beside the build's.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sound/m377_optable.h"
#include "sound/m377_scan.h"

namespace {

bool parse_seed(const std::string& text, m377_seed* out) {
    unsigned addr = 0, w = 0;
    char sep = 0;
    std::istringstream in(text);
    if (!(in >> std::hex >> addr >> sep >> std::dec >> w) || (sep != ':' && sep != ' ') || w > 3 || addr > 0xFFFF)
        return false;
    *out = {static_cast<uint16_t>(addr), static_cast<uint8_t>(w)};
    return true;
}

// Reads a seeds file; a line it cannot use ends the run with the file, the
// line and what is wrong with it.
bool read_seed_file(const char* path, std::vector<m377_seed>* seeds) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "m377xlat: cannot read seeds file %s\n", path);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string err;
    if (!m377_parse_seeds(text.str(), seeds, &err)) {
        std::fprintf(stderr, "m377xlat: %s %s\n", path, err.c_str());
        return false;
    }
    return true;
}

// A C++ identifier, so that the name cannot change what the output says.
bool valid_name(const std::string& n) {
    if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
    for (char ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
    return true;
}

uint32_t crc32_of(const std::vector<uint8_t>& b) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t v : b) {
        c ^= v;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Where the instruction at addr leaves to, as far as its bytes tell: the next
// instruction, a branch's or jump's target in bank 0, a block move's own
// address. Returns, computed jumps and interrupts are found at run time.
std::vector<uint16_t> successors(uint16_t addr, const snd_variant& v) {
    const uint8_t* o = v.bytes + v.prefix + 1;
    const uint16_t next = static_cast<uint16_t>(addr + v.len);
    const uint16_t abs = static_cast<uint16_t>(o[0] | (o[1] << 8));
    auto rel8 = [&](uint8_t d) { return static_cast<uint16_t>(next + static_cast<int8_t>(d)); };
    switch (m377_opcode(v.opcode).flow) {
    case m377_flow::next:
        if (v.opcode == 0x54 || v.opcode == 0x44) return {addr, next};
        return {next};
    case m377_flow::branch: return {next, rel8(v.bytes[v.len - 1])};
    case m377_flow::jump:
        if (v.opcode == 0x80) return {rel8(o[0])};
        if (v.opcode == 0x82) return {static_cast<uint16_t>(next + abs)};
        if (v.opcode == 0x4C || (v.opcode == 0x5C && o[2] == 0)) return {abs};
        return {};
    case m377_flow::call:
        if (v.opcode == 0x20 || (v.opcode == 0x22 && o[2] == 0)) return {abs};
        return {};
    default: return {};
    }
}

const snd_variant* variant_of(const m377_table& t, uint32_t addr, int w) {
    if (addr - snd_xlat_first >= snd_xlat_size || t.index[addr - snd_xlat_first] == 0) return nullptr;
    const snd_variant& v = t.slots[t.index[addr - snd_xlat_first] - 1].variant[w];
    return v.len ? &v : nullptr;
}

// Every variant as a function of its own: the instruction's body with its
// bytes as constants, then a direct call of the variant that follows it when
// the MCU is there in that width state, else the table's dispatch (one
// shared copy: returns, computed jumps and interrupts go there).
void emit_code(FILE* f, const m377_table& t) {
    for (uint32_t k = 0; k < snd_xlat_size; ++k)
        for (int w = 0; w < 4; ++w)
            if (variant_of(t, snd_xlat_first + k, w))
                std::fprintf(f, "void x_%04X_%d(m37710_cpu*, const uint8_t*, const m377_chain*, int);\n",
                             snd_xlat_first + k, w);
    for (uint32_t k = 0; k < snd_xlat_size; ++k) {
        const uint32_t addr = snd_xlat_first + k;
        for (int w = 0; w < 4; ++w) {
            const snd_variant* v = variant_of(t, addr, w);
            if (!v) continue;
            std::fprintf(f, "\nvoid x_%04X_%d(m37710_cpu* c, const uint8_t*, const m377_chain* chain, int depth) {\n",
                         addr, w);
            std::fprintf(f, "    static constexpr uint8_t b[8] = {");
            for (int i = 0; i < 8; ++i) std::fprintf(f, "%s0x%02X", i ? ", " : "", v->bytes[i]);
            std::fprintf(f, "};\n    execute<0x%02X, %d, %u>(c, b);\n", v->opcode, w, v->prefix);
            std::fprintf(f, "    if (depth <= 0 || !m377_chain_holds(c, chain)) return;\n");
            bool locals = false;
            for (uint16_t s : successors(static_cast<uint16_t>(addr), *v)) {
                for (int w2 = 0; w2 < 4; ++w2) {
                    if (!variant_of(t, s, w2)) continue;
                    if (!locals) {
                        std::fprintf(f, "    const uint32_t key = (static_cast<uint32_t>(c->pg) << 16) | c->pc;\n"
                                        "    const unsigned w = (c->ps >> 4) & 3;\n");
                        locals = true;
                    }
                    std::fprintf(f,
                                 "    if (key == 0x%04Xu && w == %d) {\n        g_snd_steps++;\n"
                                 "        return x_%04X_%d(c, nullptr, chain, depth - 1);\n    }\n",
                                 s, w2, s, w2);
                }
            }
            std::fprintf(f, "    m377_dispatch(c, chain, depth);\n}\n");
        }
    }
}

void emit(FILE* f, const m377_table& t, const std::vector<uint8_t>& rom, const std::string& name) {
    std::fprintf(f, "// Generated by m377xlat from the sound program ROM. Do not edit.\n");
    std::fprintf(f, "#include \"board/hx40_xlident.h\"\n#include \"sound/m377_fast_impl.h\"\n\n"
                    "namespace {\n\nusing namespace m377_fast_detail;\n\n");
    emit_code(f, t);
    std::fprintf(f, "\nconst snd_slot k_slots[%zu] = {", t.slots.size() + 1);
    std::vector<uint32_t> addr_of(t.slots.size());
    for (uint32_t k = 0; k < snd_xlat_size; ++k)
        if (t.index[k]) addr_of[t.index[k] - 1] = snd_xlat_first + k;
    for (size_t si = 0; si < t.slots.size(); ++si) {
        const snd_slot& s = t.slots[si];
        const uint32_t addr = addr_of[si];
        std::fprintf(f, "\n    {{");
        for (int w = 0; w < 4; ++w) {
            const snd_variant& v = s.variant[w];
            if (v.len == 0) {
                std::fprintf(f, "{}, ");
                continue;
            }
            std::fprintf(f, "{{");
            for (int i = 0; i < v.len; ++i) std::fprintf(f, "%s0x%02X", i ? "," : "", v.bytes[i]);
            std::fprintf(f, "}, 0x%02X, %u, %u, &x_%04X_%d}, ", v.opcode, v.prefix, v.len, addr, w);
        }
        std::fprintf(f, "}},");
    }
    std::fprintf(f, "\n    {},\n};\nconst uint16_t k_index[%zu] = {", t.index.size());
    for (size_t i = 0; i < t.index.size(); ++i) std::fprintf(f, "%s%u,", i % 16 ? "" : "\n    ", t.index[i]);
    std::fprintf(f, "\n};\n}  // namespace\n\n");
    std::fprintf(f, "extern const snd_program %s = {k_index, k_slots, %d};\n", name.c_str(), t.prog.count);
    // What was translated, for the start-up's check of the ROM set it loads.
    if (name == "g_snd_translated")
        std::fprintf(f, "extern const hx40_xl_ident snd_program_ident = {1u, 0x%08Xu, 0x%zXu};\n", crc32_of(rom),
                     rom.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: m377xlat IMAGE OUTPUT.cpp [--seed ADDR:W]... [--seeds FILE] [--name SYMBOL]\n");
        return 2;
    }
    std::vector<m377_seed> seeds;
    std::string name = "g_snd_translated";
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        m377_seed s{};
        if (a == "--seed" && i + 1 < argc && parse_seed(argv[i + 1], &s)) {
            seeds.push_back(s);
            ++i;
        } else if (a == "--name" && i + 1 < argc && valid_name(argv[i + 1])) {
            name = argv[++i];
        } else if (a == "--seeds" && i + 1 < argc) {
            if (!read_seed_file(argv[i + 1], &seeds)) return 2;
            ++i;
        } else {
            std::fprintf(stderr, "m377xlat: bad argument '%s'\n", a.c_str());
            return 2;
        }
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "m377xlat: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rom.size() < 0x10000) {
        std::fprintf(stderr, "m377xlat: %s is too short (%zu bytes) to hold the program\n", argv[1], rom.size());
        return 1;
    }
    m377_scan_result r = m377_scan(rom, seeds);
    for (const std::string& n : r.notes) std::fprintf(stderr, "m377xlat: note: %s\n", n.c_str());
    m377_table t;
    m377_build_table(r.insns, &t);
    std::string tmp = std::string(argv[2]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "m377xlat: cannot write %s\n", tmp.c_str());
        return 1;
    }
    emit(f, t, rom, name);
    bool ok = std::fclose(f) == 0;
    if (!ok || std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "m377xlat: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("m377xlat: %d variants at %zu addresses\n", t.prog.count, t.slots.size());
    return 0;
}
