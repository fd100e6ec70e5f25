// m68k_xlat: the build-time translator of the 68020 program.
//   translate (--lanes DIR | --image FILE) --profile FILE [--entries FILE]... --units N --out DIR
//             [--max-routine-insns N] [--partition cost|order] [--piece-insns N]
//   list (--lanes DIR | --image FILE) --at ADDR [--count N]
//   learn --log FILE --entries FILE             (adds the targets of lookup-miss traps)
//   syms --nm FILE --entries OUT --header OUT   (guest symbol tables for the tests)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include "m68k_prog.h"
#include "m68k_units.h"

using namespace m68k;

namespace {

// Reads the whole file in binary mode, so the bytes arrive unchanged on every platform. An empty
// file counts as success with empty text; false means the file could not be opened, and out then
// keeps its old value.
bool slurp(const std::string& path, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

// Writes only when the content changed, so the build does not recompile.
bool put(const std::string& path, const std::string& text)
{
    // A missing file makes slurp fail, which leads to the write just as changed text does. The
    // comparison is byte for byte, hence binary mode on both sides.
    std::string old;
    if (slurp(path, old) && old == text) return true;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << text;
    return bool(f);
}

// Returns 2 so that a command can end with "return usage()" and a bad command line stays distinct
// from the 1 of failed work.
int usage()
{
    std::fprintf(stderr,
                 "usage: m68k_xlat translate (--lanes DIR | --image FILE) --profile FILE [--entries FILE]... --units N --out DIR\n"
                 "                          [--max-routine-insns N] [--partition cost|order] [--piece-insns N]\n"
                 "           --piece-insns N: a routine of more than N instructions (default %zu, 0: never) is\n"
                 "           emitted as pieces of about N, at most N + 2 x (N / 8) each\n"
                 "       m68k_xlat list (--lanes DIR | --image FILE) --at ADDR [--count N]\n"
                 "       m68k_xlat learn --log FILE --entries FILE\n"
                 "       m68k_xlat syms --nm FILE --entries OUT --header OUT\n",
                 k_piece_insns);
    return 2;
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16, "10" gives 10 and "010" gives 8. Empty
// text, trailing characters and values above 32 bits are refused, and v is written only on
// success, so a caller's default survives a refusal.
bool to_u32(const char* s, uint32_t& v)
{
    char* end = nullptr;
    unsigned long long x = std::strtoull(s, &end, 0);
    if (!*s || *end || x > 0xFFFFFFFFull) return false;
    v = uint32_t(x);
    return true;
}

// Turns a symbol listing of "address type name" lines into two outputs: the entries file with code
// addresses and a header with one constant per global name.
int cmd_syms(int argc, char** argv)
{
    std::string nm, entries, header;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--nm") nm = argv[i + 1];
        else if (k == "--entries") entries = argv[i + 1];
        else if (k == "--header") header = argv[i + 1];
        else return usage();
    }
    std::string text;
    if (nm.empty() || !slurp(nm, text)) {
        std::fprintf(stderr, "m68k_xlat: cannot read %s\n", nm.c_str());
        return 1;
    }
    std::istringstream in(text);
    std::string line, e = "# code symbols of the guest program\n";
    // Names already given a constant. The first address wins, since a second constexpr of the same
    // name would not compile.
    std::set<std::string> seen;
    std::string h = "// Symbols of the guest program, from its linker output.\n#pragma once\n#include <cstdint>\n\n";
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::string addr, type, name;
        // Undefined symbols have no address in nm output, so their lines hold only two fields and
        // drop out here.
        if (!(ws >> addr >> type >> name)) continue;
        uint32_t a;
        // The listing gives bare hex digits. Without the added prefix, to_u32 would read
        // "00001234" as octal.
        if (!to_u32(("0x" + addr).c_str(), a)) continue;
        // The name is pasted into a C++ identifier below, so one with a dot or another foreign
        // character is dropped, and from the entries as well.
        bool ident = !name.empty() && (isalpha((unsigned char)name[0]) || name[0] == '_');
        for (char c : name) ident = ident && (isalnum((unsigned char)c) || c == '_');
        if (!ident) continue;
        // Only text symbols at even addresses become entries, because 68k instructions are word
        // aligned. The rfind from position 0 is a prefix test: names starting with "data_" mark no
        // code here.
        if ((type == "T" || type == "t") && !(a & 1) && name.rfind("data_", 0) != 0) {
            char b[32];
            std::snprintf(b, sizeof b, "%X\n", a);
            e += b;
        }
        // An upper-case type letter means a global symbol. The insert stands last on purpose: a
        // local "t foo" is turned away before it, so a later global "T foo" still gets its
        // constant.
        if (type.size() != 1 || !isupper((unsigned char)type[0]) || !seen.insert(name).second) continue;
        char b[160];
        std::snprintf(b, sizeof b, "constexpr uint32_t sym_%s = 0x%Xu;\n", name.c_str(), a);
        h += b;
    }
    if (!put(entries, e) || !put(header, h)) {
        std::fprintf(stderr, "m68k_xlat: cannot write the symbol files\n");
        return 1;
    }
    return 0;
}

// The lanes directory wins when both inputs are named. Failures are reported here, so callers just
// return 1; an empty err stands for neither option given.
bool load_input(const std::string& lanes, const std::string& image, std::vector<uint8_t>& img)
{
    std::string err;
    bool ok = !lanes.empty() ? load_lanes(lanes, img, err) : !image.empty() ? load_image(image, img, err) : false;
    if (!ok) std::fprintf(stderr, "m68k_xlat: %s\n", err.empty() ? "no --lanes or --image" : err.c_str());
    return ok;
}

// Entries that a run could not find: the targets of "jump to an address that
// is no known instruction" traps, merged into the entries file (sorted, once).
int cmd_learn(int argc, char** argv)
{
    std::string log, entries;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--log") log = argv[i + 1];
        else if (k == "--entries") entries = argv[i + 1];
        else return usage();
    }
    std::string text, old, err;
    if (log.empty() || entries.empty() || !slurp(log, text)) {
        std::fprintf(stderr, "m68k_xlat: cannot read the log %s\n", log.c_str());
        return 1;
    }
    std::vector<uint32_t> have;
    // A missing entries file is no error and starts an empty list. One that exists but does not
    // parse ends the command before anything is overwritten.
    if (slurp(entries, old) && !parse_entries(old, entries, k_image_size, have, err)) {
        std::fprintf(stderr, "m68k_xlat: %s\n", err.c_str());
        return 1;
    }
    std::set<uint32_t> all(have.begin(), have.end());
    // Counted after the set has removed duplicates, so the difference reported at the end is the
    // number of addresses really added.
    size_t before = all.size();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("[TRAP]") == std::string::npos || line.find("jump to an address that is no known instruction") == std::string::npos)
            continue;
        size_t p = line.find("-> 0x");
        uint32_t t;
        // Skips "-> " and takes ten characters, "0x" and eight digits. As to_u32 refuses trailing
        // characters, a shorter address passes only at the end of the line.
        if (p == std::string::npos || !to_u32(line.substr(p + 3, 10).c_str(), t)) continue;
        // Odd targets cannot be instructions, and the upper bound is the same one that
        // parse_entries gets for this file on the next run.
        if (!(t & 1) && t >= 0x1000 && t < k_image_size) all.insert(t);
    }
    // The file is rebuilt from the set, so comments in the old one are not carried over.
    std::string out = "# entries learned from run logs\n";
    for (uint32_t a : all) {
        char b[16];
        std::snprintf(b, sizeof b, "%X\n", a);
        out += b;
    }
    if (!put(entries, out)) {
        std::fprintf(stderr, "m68k_xlat: cannot write %s\n", entries.c_str());
        return 1;
    }
    std::fprintf(stderr, "m68k_xlat: %zu new entries\n", all.size() - before);
    return 0;
}

int cmd_list(int argc, char** argv)
{
    std::string lanes, image;
    uint32_t at = 0, count = 16;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--lanes") lanes = argv[i + 1];
        else if (k == "--image") image = argv[i + 1];
        else if (k == "--at") { if (!to_u32(argv[i + 1], at)) return usage(); }
        else if (k == "--count") { if (!to_u32(argv[i + 1], count)) return usage(); }
        else return usage();
    }
    std::vector<uint8_t> img;
    if (!load_input(lanes, image, img)) return 1;
    // Steps by decoded length, so a 4-byte instruction at 0x1000 puts the next line at 0x1004. The
    // count bounds the loop, and the image end may stop it sooner.
    for (uint32_t n = 0; n < count && at < img.size(); ++n) {
        Insn in = decode(img.data(), uint32_t(img.size()), at);
        std::printf("%06X  %u  %s\n", at, unsigned(in.len), disasm(in).c_str());
        at += in.len;
    }
    return 0;
}

int cmd_translate(int argc, char** argv)
{
    std::string lanes, image, profile, outdir;
    std::vector<std::string> entry_files;
    Options opt;
    for (int i = 2; i < argc; ++i) {
        std::string k = argv[i];
        // Every option takes a value, so a last option without one is a usage error.
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (k == "--lanes") lanes = v;
        else if (k == "--image") image = v;
        else if (k == "--profile") profile = v;
        else if (k == "--entries") entry_files.push_back(v);
        else if (k == "--out") outdir = v;
        else if (k == "--max-routine-insns") {
            uint32_t m;
            if (!to_u32(v.c_str(), m) || m == 1) return usage();
            opt.max_routine_insns = m;
        } else if (k == "--partition") {
            if (v == "cost") opt.partition = Partition::cost;
            else if (v == "order") opt.partition = Partition::order;
            else return usage();
        } else if (k == "--piece-insns") {
            uint32_t m;
            if (!to_u32(v.c_str(), m)) return usage();
            opt.piece_insns = m;
        } else if (k == "--units") {
            uint32_t u;
            if (!to_u32(v.c_str(), u) || u == 0 || u > 256) return usage();
            opt.units = u;
        } else return usage();
    }
    if (profile.empty() || outdir.empty()) return usage();
    Program prog;
    // The image comes before the entries files because its size is the limit handed to
    // parse_entries.
    if (!load_input(lanes, image, prog.image)) return 1;
    std::string text, err;
    if (!slurp(profile, text)) {
        std::fprintf(stderr, "m68k_xlat: cannot read %s\n", profile.c_str());
        return 1;
    }
    if (!parse_profile(text, profile, prog.prof, err)) {
        std::fprintf(stderr, "m68k_xlat: %s\n", err.c_str());
        return 1;
    }
    // All files feed the same opt.entries, which has to be complete before build_program runs.
    for (auto& f : entry_files) {
        if (!slurp(f, text)) {
            std::fprintf(stderr, "m68k_xlat: cannot read %s\n", f.c_str());
            return 1;
        }
        if (!parse_entries(text, f, uint32_t(prog.image.size()), opt.entries, err)) {
            std::fprintf(stderr, "m68k_xlat: %s\n", err.c_str());
            return 1;
        }
    }
    if (!build_program(prog, opt, err)) {
        std::fprintf(stderr, "m68k_xlat: %s\n", err.c_str());
        return 1;
    }
    // Output is collected in memory first, so a failed translation leaves the output directory
    // untouched.
    std::vector<OutFile> out;
    if (!emit_program(prog, opt, out, err)) {
        std::fprintf(stderr, "m68k_xlat: %s\n", err.c_str());
        return 1;
    }
    // What was translated, for the start-up's check of the ROM set it loads.
    uint32_t crc = 0xFFFFFFFFu;
    // Standard reflected CRC-32, bit by bit: 0u - (crc & 1u) is all ones when the low bit is set
    // and zero otherwise, so the polynomial is applied without a branch. The final inversion
    // happens where the value is printed.
    for (uint8_t b : prog.image) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    char ident[320];
    // The generated definition needs its "extern", because a namespace-scope const in C++
    // otherwise has internal linkage and other units could not link to it.
    std::snprintf(ident, sizeof ident,
                  "// Generated by m68k_xlat: the program image this translation was made from.\n"
                  "#include \"board/hx40_xlident.h\"\n\n"
                  "extern const hx40_xl_ident rr_program_ident = {1u, 0x%08Xu, 0x%Xu};\n",
                  unsigned(~crc), unsigned(prog.image.size()));
    out.push_back({"xl_ident.cpp", ident});
    for (auto& f : out)
        if (!put(outdir + "/" + f.name, f.text)) {
            std::fprintf(stderr, "m68k_xlat: cannot write %s/%s\n", outdir.c_str(), f.name.c_str());
            return 1;
        }
    // The manifest lists every warning; the build log gets the first few.
    const size_t shown = 10;
    for (size_t i = 0; i < prog.warnings.size() && i < shown; ++i)
        std::fprintf(stderr, "m68k_xlat: warning: %s\n", prog.warnings[i].c_str());
    // With 13 warnings, ten are printed and this line reports 3 more.
    if (prog.warnings.size() > shown)
        std::fprintf(stderr, "m68k_xlat: %zu more warnings in %s/xl_manifest.txt\n", prog.warnings.size() - shown,
                     outdir.c_str());
    return 0;
}

}  // namespace

// The command word is argv[1], which is why the option loops of all commands start at index 2.
int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    std::string c = argv[1];
    if (c == "translate") return cmd_translate(argc, argv);
    if (c == "list") return cmd_list(argc, argv);
    if (c == "syms") return cmd_syms(argc, argv);
    if (c == "learn") return cmd_learn(argc, argv);
    return usage();
}
