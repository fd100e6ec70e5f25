// The translator itself: decoder lengths and forms on hand-encoded words,
// robustness on arbitrary bytes, the tables it generates, determinism, unit
// cuts, lanes and the checks of its inputs.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include "m68k_isa.h"
#include "m68k_prog.h"
#include "m68k_units.h"
#include "xl_fixture.h"

namespace fs = std::filesystem;
using namespace m68k;

namespace {

struct Enc {
    std::vector<uint16_t> words;
    unsigned len;
    const char* text;  // empty: invalid
};
const Enc k_encodings[] = {
    {{0x2AD8}, 2, "move.l (a0)+,(a5)+"},
    {{0x20F0, 0x001F}, 4, "move.l (31,a0,d0.w),(a0)+"},
    {{0x1636, 0x3325, 0x9776}, 6, "move.b ([-26762,a6],d3.w*2,0),d3"},
    {{0x48E7, 0xFE7E}, 4, "movem.l d0/d1/d2/d3/d4/d5/d6/a1/a2/a3/a4/a5/a6,-(a7)"},
    {{0xEBF8, 0x00A1, 0x00A9}, 6, "bfexts $A9.w{2:d1},d0"},
    {{0x4C41, 0x3C02}, 4, "divs.l d1,d2:d3"},
    {{0x4C41, 0x3802}, 4, "divsl.l d1,d2:d3"},
    {{0x4C01, 0x3C02}, 4, "muls.l d1,d2:d3"},
    {{0x0EFC, 0x8080, 0x90C1}, 6, "cas2.l d0:d1,d2:d3,(a0):(a1)"},
    {{0x00D2, 0x0000}, 4, "cmp2.b (a2),d0"},
    {{0x08C7, 0x000D}, 4, "bset #13,d7"},
    {{0x010E, 0xBB1B}, 4, "movep.w -17637(a6),d0"},
    {{0x4E7B, 0x0801}, 4, "movec d0,$801"},
    {{0x61FF, 0x0000, 0x0010}, 6, "bsr $12"},
    {{0x51CF, 0xFFFE}, 4, "dbf d7,$0"},
    {{0x4EFB, 0x0002}, 4, "jmp ($4,pc,d0.w)"},
    {{0x3039, 0x0001, 0x2345}, 6, "move.w $12345.l,d0"},
    {{0x4AFB}, 2, ""},                  // tas with a pc-relative operand
    {{0x4E7B, 0x0123}, 2, ""},          // movec to no control register
    {{0x2030, 0x0108}, 2, ""},          // full format with bit 3 set
    {{0x2030, 0x0100}, 2, ""},          // full format with a reserved bd size
    {{0x1009}, 2, "move.b a1,d0"},      // accepted on purpose
    {{0x1E40}, 2, ""},                  // movea.b
    {{0xFFFF}, 2, ""},
    {{0xA000}, 2, ""},
    {{0x4AFC}, 2, ""},                  // illegal
};

TEST(Decoder, HandEncodedForms)
{
    for (const Enc& e : k_encodings) {
        std::vector<uint8_t> img;
        for (uint16_t w : e.words) {
            img.push_back(uint8_t(w >> 8));
            img.push_back(uint8_t(w));
        }
        img.resize(img.size() + 8, 0x4E);
        Insn in = decode(img.data(), uint32_t(img.size()), 0);
        EXPECT_EQ(in.len, e.len) << e.text;
        if (*e.text) {
            EXPECT_EQ(disasm(in), e.text);
        } else {
            EXPECT_TRUE(is_invalid(in)) << disasm(in);
        }
    }
}

TEST(Decoder, TruncatedAtTheImageEndIsInvalid)
{
    const uint8_t img[] = {0x20, 0x3C, 0x12, 0x34};  // move.l #imm needs six bytes
    Insn in = decode(img, sizeof img, 0);
    EXPECT_EQ(in.op, Op::Invalid);
    EXPECT_EQ(in.len, 2);
    EXPECT_EQ(decode(img, sizeof img, 3).op, Op::Invalid);
    EXPECT_EQ(decode(img, sizeof img, 100).op, Op::Invalid);
}

TEST(Decoder, EveryWordDecodesWithinBoundsAndTheTextDoesNotCrash)
{
    std::vector<uint8_t> img(8 + 16);
    std::mt19937 rng(5);
    for (uint32_t w = 0; w < 0x10000; ++w) {
        img[0] = uint8_t(w >> 8);
        img[1] = uint8_t(w);
        for (size_t i = 2; i < img.size(); ++i) img[i] = uint8_t(rng());
        Insn in = decode(img.data(), uint32_t(img.size()), 0);
        ASSERT_GE(in.len, 2u);
        ASSERT_LE(in.len, 22u) << std::hex << w;
        ASSERT_FALSE(disasm(in).empty());
    }
}

TEST(Division, ArbitraryBytesTranslateWithoutCrashing)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 3; ++round) {
        Program p;
        p.image.assign(k_image_size, 0xFF);
        for (uint32_t i = 0x1000; i < 0x9000; ++i) p.image[i] = uint8_t(rng());
        for (uint32_t i = 0; i < 0x400; i += 4) {  // vectors into the noise
            uint32_t v = 0x1000 + (uint32_t(rng()) % 0x8000);
            p.image[i] = 0;
            p.image[i + 1] = 0;
            p.image[i + 2] = uint8_t(v >> 8);
            p.image[i + 3] = uint8_t(v & 0xFE);
        }
        std::string err;
        ASSERT_TRUE(parse_profile("no-code-below 0x1000\nvector-base 0\ncode-region 0x1000 0x8FFF\n", "t", p.prof, err)) << err;
        Options opt;
        opt.units = 4;
        ASSERT_TRUE(build_program(p, opt, err)) << err;
        std::vector<OutFile> out;
        ASSERT_TRUE(emit_program(p, opt, out, err)) << err;
        EXPECT_GT(p.routines.size(), 0u);
        for (auto& [a, idx] : p.owner) ASSERT_LT(idx, p.routines.size());
    }
}

TEST(Tables, EveryOwnedAddressFindsItsRoutine)
{
    ASSERT_GT(rr_ia_n, 0);
    int32_t routines = 0;
    while (rr_fnp_[routines]) ++routines;
    for (int32_t i = 0; i < rr_ia_n; ++i) {
        if (i) {
            ASSERT_LT(rr_ia_[i - 1], rr_ia_[i]);
        }
        ASSERT_EQ(rr_ia_[i] & 1, 0u);
        ASSERT_LT(rr_if_[i], uint32_t(routines));
        ASSERT_EQ(rd_lifted_entry(rr_ia_[i]), rr_fnp_[rr_if_[i]]);
        EXPECT_EQ(rd_lifted_entry(rr_ia_[i] + 1), nullptr);
    }
    EXPECT_EQ(rd_lifted_entry(0xFFE), nullptr);
    EXPECT_EQ(rd_lifted_entry(sym_fl_mid_jump + 2), nullptr) << "the middle of an instruction";
}

// ---- the tool, run as the build runs it ----------------------------------------
struct ToolRun {
    int code;
    std::string err;
};

ToolRun xlat(const std::string& args, const fs::path& dir)
{
    fs::path err = dir / "stderr.txt";
    std::string cmd = std::string(QF_XLAT) + " " + args + " 2> " + err.string();
    int st = std::system(cmd.c_str());
    std::ifstream f(err);
    std::stringstream ss;
    ss << f.rdbuf();
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ss.str()};
}

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Tmp {
    fs::path dir;
    Tmp()
    {
        char tmpl[] = "/tmp/xl_tool_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Tmp() { fs::remove_all(dir); }
};

std::string entries_file() { return (fs::path(QF_T68_IMAGE).parent_path() / "t68.entries").string(); }

TEST(Tool, TwoRunsAndTheLaneFormGiveIdenticalOutput)
{
    Tmp t;
    fs::create_directories(t.dir / "a");
    fs::create_directories(t.dir / "b");
    fs::create_directories(t.dir / "lanes");
    std::string common = std::string(" --profile ") + QF_T68_PROFILE + " --entries " + entries_file() + " --units 3";
    ASSERT_EQ(xlat("translate --image " QF_T68_IMAGE + common + " --out " + (t.dir / "a").string(), t.dir).code, 0);
    // the loader's lanes: lane k (qv2verb.4 - k) holds bytes 4i + k
    std::string img = slurp(QF_T68_IMAGE);
    const char* names[4] = {"qv2verb.4", "qv2verb.3", "qv2verb.2", "qv2verb.1"};
    for (int k = 0; k < 4; ++k) {
        std::string lane(img.size() / 4, '\0');
        for (size_t i = 0; i < lane.size(); ++i) lane[i] = img[4 * i + size_t(k)];
        std::ofstream(t.dir / "lanes" / names[k], std::ios::binary) << lane;
    }
    ASSERT_EQ(xlat("translate --lanes " + (t.dir / "lanes").string() + common + " --out " + (t.dir / "b").string(), t.dir).code, 0);
    int files = 0;
    for (auto& e : fs::directory_iterator(t.dir / "a")) {
        ++files;
        EXPECT_EQ(slurp(e.path()), slurp(t.dir / "b" / e.path().filename())) << e.path().filename();
    }
    EXPECT_EQ(files, 8);  // three units, dispatch, side, declarations, identity, manifest
}

TEST(Tool, UnitsHoldCeilingShares)
{
    Tmp t;
    ASSERT_EQ(xlat(std::string("translate --image ") + QF_T68_IMAGE + " --profile " + QF_T68_PROFILE + " --entries " +
                       entries_file() + " --units 7 --partition order --out " + t.dir.string(), t.dir).code, 0);
    std::vector<int> per;
    int total = 0;
    for (int u = 1; u <= 7; ++u) {
        char name[32];
        std::snprintf(name, sizeof name, "xl_unit_%02d.cpp", u);
        std::string s = slurp(t.dir / name);
        int n = 0;
        for (size_t p = s.find("\nint L_"); p != std::string::npos; p = s.find("\nint L_", p + 1)) ++n;
        per.push_back(n);
        total += n;
    }
    int share = (total + 6) / 7;
    for (int u = 0; u < 6; ++u) EXPECT_EQ(per[size_t(u)], share);
    EXPECT_EQ(per[6], total - 6 * share);
}

// Routines of the given sizes, as the division would hand them on.
Program sized_program(const std::vector<size_t>& sizes)
{
    Program p;
    uint32_t a = 0x1000;
    for (size_t n : sizes) {
        Routine r;
        r.entry = a;
        for (size_t i = 0; i < n; ++i, a += 2) r.addrs.push_back(a);
        p.routines.push_back(r);
    }
    return p;
}

TEST(Units, CostPartitionKeepsTheLargestRoutinesApartAndIsDeterministic)
{
    std::mt19937 rng(27);
    std::vector<size_t> sizes;
    for (int i = 0; i < 600; ++i) sizes.push_back(1 + rng() % 150);
    // Large ones among them, two of equal size and two side by side.
    const std::vector<std::pair<size_t, size_t>> large = {{17, 3000}, {18, 2200}, {240, 4000}, {241, 2500},
                                                          {400, 2500}, {599, 3600}};
    for (auto [at, n] : large) sizes[at] = n;
    Program p = sized_program(sizes);
    for (unsigned units : {6u, 7u, 16u}) {
        std::vector<unsigned> u = divide_units(p, units, Partition::cost);
        ASSERT_EQ(u.size(), p.routines.size());
        EXPECT_EQ(u, divide_units(p, units, Partition::cost));
        std::vector<uint64_t> load(units, 0);
        uint64_t total = 0, most = 0;
        for (size_t i = 0; i < u.size(); ++i) {
            ASSERT_LT(u[i], units) << i;
            uint64_t c = routine_cost(p.routines[i].addrs.size());
            load[u[i]] += c;
            total += c;
            most = std::max(most, c);
        }
        std::set<unsigned> seen;
        for (auto [at, n] : large) EXPECT_TRUE(seen.insert(u[at]).second) << units << " units: routine " << at;
        // Greedy list scheduling's bound: no unit above the mean by more than one routine.
        for (unsigned k = 0; k < units; ++k) EXPECT_LE(load[k], total / units + most) << units << " units: unit " << k;
    }
    // Fewer units than large routines: the largest still each lead a unit.
    std::vector<unsigned> u = divide_units(p, 3, Partition::cost);
    std::set<unsigned> top = {u[240], u[599], u[17]};
    EXPECT_EQ(top.size(), 3u);
}

TEST(Units, ThePartitionMovesRoutinesBetweenUnitsWithoutChangingThem)
{
    Tmp t;
    // Each routine's unit and text, by name.
    using texts = std::map<std::string, std::pair<int, std::string>>;
    auto routines = [&](const std::string& how, texts& got) {
        fs::path out = t.dir / how;
        fs::create_directories(out);
        ASSERT_EQ(xlat(std::string("translate --image ") + QF_T68_IMAGE + " --profile " + QF_T68_PROFILE + " --entries " +
                           entries_file() + " --units 4 --partition " + how + " --out " + out.string(), t.dir).code, 0);
        for (int u = 1; u <= 4; ++u) {
            char name[32];
            std::snprintf(name, sizeof name, "xl_unit_%02d.cpp", u);
            std::string s = slurp(out / name);
            const std::string head = "#define LOAD_()";
            for (size_t p = s.find(head); p != std::string::npos;) {
                size_t next = s.find(head, p + 1);
                std::string r = s.substr(p, next == std::string::npos ? std::string::npos : next - p);
                // The function's head (a routine's or one of its pieces').
                size_t at = r.find("(uint32_t pc)\n{");
                ASSERT_NE(at, std::string::npos);
                size_t b = r.rfind(" L_", at) + 1;
                std::string fn = r.substr(b, at - b);
                EXPECT_TRUE(got.emplace(fn, std::pair{u, r}).second) << how << ": " << fn << " twice";
                p = next;
            }
        }
    };
    texts by_order, by_cost;
    routines("order", by_order);
    routines("cost", by_cost);
    EXPECT_GT(by_order.size(), 100u);
    ASSERT_EQ(by_order.size(), by_cost.size());
    size_t moved = 0;
    for (auto& [fn, ut] : by_order) {
        ASSERT_TRUE(by_cost.count(fn)) << fn;
        EXPECT_EQ(by_cost[fn].second, ut.second) << fn;
        moved += by_cost[fn].first != ut.first;
    }
    EXPECT_GT(moved, by_order.size() / 4);
    for (const char* f : {"xl_dispatch.cpp", "xl_decls.h", "xl_side.cpp", "xl_ident.cpp", "xl_manifest.txt"})
        EXPECT_EQ(slurp(t.dir / "order" / f), slurp(t.dir / "cost" / f)) << f;
}

// Cutting routines into pieces changes only how each routine is compiled:
// the tables and the functions that other code sees stay the same, and every
// case of a routine is in exactly one of its pieces.
TEST(Tool, PiecesKeepTheTablesAndEveryCase)
{
    Tmp t;
    fs::create_directories(t.dir / "whole");
    fs::create_directories(t.dir / "cut");
    std::string common = std::string("translate --image ") + QF_T68_IMAGE + " --profile " + QF_T68_PROFILE +
                         " --entries " + entries_file() + " --units 1 --out ";
    ASSERT_EQ(xlat(common + (t.dir / "whole").string() + " --piece-insns 0", t.dir).code, 0);
    ASSERT_EQ(xlat(common + (t.dir / "cut").string() + " --piece-insns 3", t.dir).code, 0);
    for (const char* f : {"xl_dispatch.cpp", "xl_decls.h", "xl_side.cpp", "xl_manifest.txt"})
        EXPECT_EQ(slurp(t.dir / "whole" / f), slurp(t.dir / "cut" / f)) << f;
    auto count = [](const std::string& s, const std::string& w) {
        int n = 0;
        for (size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1)) ++n;
        return n;
    };
    std::string whole = slurp(t.dir / "whole" / "xl_unit_01.cpp"), cut = slurp(t.dir / "cut" / "xl_unit_01.cpp");
    EXPECT_EQ(count(whole, "\nint L_"), count(cut, "\nint L_"));
    EXPECT_EQ(count(whole, "\n    case 0x"), count(cut, "\n    case 0x"));
    EXPECT_EQ(count(whole, "\nstatic int L_"), 0);
    EXPECT_GT(count(cut, "\nstatic int L_"), 2 * count(cut, "\nint L_"));
    // The unit division counts a routine in pieces at what its pieces cost.
    EXPECT_EQ(routine_cost(4000, 500), 8 * routine_cost(500));
    EXPECT_EQ(routine_cost(500, 500), routine_cost(500));
}

// A cut stays at the even division where that is clean, else moves to the
// nearest clean place within an eighth of a piece, the later one first.
TEST(Tool, PieceCutsFallOnTheNearestCleanPlace)
{
    struct Row {
        std::set<size_t> clean;  // indices where no instruction falls through
        std::vector<size_t> cuts;
    };
    // 40 instructions in pieces of at most 16: even cuts at 13 and 26, moved
    // by up to 2.
    const Row rows[] = {
        {{}, {0, 13, 26, 40}},
        {{10, 11, 12, 13, 14, 15, 16, 24, 25, 26, 27, 28}, {0, 13, 26, 40}},
        {{12, 14, 28}, {0, 14, 28, 40}},
        {{11, 24}, {0, 11, 24, 40}},
        {{10, 16, 23, 29}, {0, 13, 26, 40}},
    };
    for (const Row& r : rows) {
        auto clean = [&](size_t i) { return r.clean.count(i) > 0; };
        EXPECT_EQ(piece_cuts(40, 16, clean), r.cuts) << testing::PrintToString(r.clean);
    }
}

TEST(Tool, InputsThatDoNotFitFailWithAClearMessage)
{
    Tmp t;
    fs::create_directories(t.dir / "out");
    std::string out = " --units 1 --out " + (t.dir / "out").string();
    int nprof = 0;
    auto prof = [&](const std::string& text) {
        fs::path p = t.dir / std::string("p").append(std::to_string(nprof++)).append(".prof");
        std::ofstream(p) << text;
        return " --profile " + p.string();
    };
    std::string base = "no-code-below 0x1000\nvector-base 0\ncode-region 0x1000 0x3FFFFF\n";
    struct Row { std::string args; const char* message; };
    std::ofstream(t.dir / "short.img", std::ios::binary) << std::string(1000, 'x');
    fs::create_directories(t.dir / "halflanes");
    std::ofstream(t.dir / "halflanes" / "qv2verb.4", std::ios::binary) << std::string(0x100000, 'x');
    std::ofstream(t.dir / "bad.entries") << "1000\n1003\n";
    const Row rows[] = {
        {"translate --image " + (t.dir / "short.img").string() + prof(base) + out, "1000 bytes, expected 4194304"},
        {"translate --image " + (t.dir / "none.img").string() + prof(base) + out, "cannot open"},
        {"translate --lanes " + (t.dir / "halflanes").string() + prof(base) + out, "qv2verb.3"},
        {std::string("translate --image ") + QF_T68_IMAGE + prof(base + "expect insn 0x1000 \"nop\"\n") + out, "the profile expects 'nop'"},
        {std::string("translate --image ") + QF_T68_IMAGE + prof(base + "side crate_run first=0x30000 last=0x3001A\n") + out,
         "without landing"},
        {std::string("translate --image ") + QF_T68_IMAGE + prof(base + "reset-entry 0x0FFE\n") + out, "reset entry 0xFFE is no instruction"},
        {std::string("translate --image ") + QF_T68_IMAGE + prof(base + "frobnicate 1\n") + out, ":4: unknown key"},
        {std::string("translate --image ") + QF_T68_IMAGE + prof(base + "side x first=0x30000 last=0x3001C message=\"%s\"\n") + out,
         "exactly one %u"},
        {std::string("translate --image ") + QF_T68_IMAGE + prof(base) + " --entries " + (t.dir / "bad.entries").string() + out,
         "bad.entries:2: not an even"},
        {std::string("translate --image ") + QF_T68_IMAGE + prof(base + "quirk aux-branch at=0x1000 clear=0xD test=5 target=0x10\n") + out,
         "quirk at 0x1000 does not fit"},
    };
    for (const Row& r : rows) {
        ToolRun res = xlat(r.args, t.dir);
        EXPECT_NE(res.code, 0) << r.args;
        EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
    }
}

}  // namespace

namespace {

TEST(Tool, LearnAddsLookupMissTargetsOnce)
{
    Tmp t;
    std::ofstream(t.dir / "run.log") << "[TRAP] f3 at 0x001234 -> 0x00005678: jump to an address that is no known instruction\n"
                                        "[TRAP] f4 at 0x001234 -> 0x00005679: jump to an address that is no known instruction\n"
                                        "[TRAP] f5 at 0x002000 -> 0x00000000: unimplemented userop __m68k_trap\n"
                                        "[TRAP] f6 at 0x001234 -> 0x00005678: jump to an address that is no known instruction\n";
    std::ofstream(t.dir / "e.txt") << "1000\n";
    std::string args = "learn --log " + (t.dir / "run.log").string() + " --entries " + (t.dir / "e.txt").string();
    ASSERT_EQ(xlat(args, t.dir).code, 0);
    EXPECT_EQ(slurp(t.dir / "e.txt"), "# entries learned from run logs\n1000\n5678\n");
    ASSERT_EQ(xlat(args, t.dir).code, 0);
    EXPECT_EQ(slurp(t.dir / "e.txt"), "# entries learned from run logs\n1000\n5678\n");
}

}  // namespace

namespace {

// The test program, decoded and divided into routines as the tool does it.
void t68_program(Program& p, Options& opt)
{
    std::string err;
    p.image.assign(k_image_size, 0xFF);
    {
        std::ifstream f(QF_T68_IMAGE, std::ios::binary);
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(p.image.data()), std::streamsize(p.image.size())));
    }
    ASSERT_TRUE(parse_profile(slurp(QF_T68_PROFILE), "t68", p.prof, err)) << err;
    ASSERT_TRUE(parse_entries(slurp(entries_file()), "e", k_image_size, opt.entries, err)) << err;
    ASSERT_TRUE(build_program(p, opt, err)) << err;
}

TEST(Division, SizeCapSplitsLongRoutines)
{
    Program p;
    Options opt;
    opt.max_routine_insns = 8;
    ASSERT_NO_FATAL_FAILURE(t68_program(p, opt));
    size_t total = 0;
    for (auto& r : p.routines) {
        EXPECT_LE(r.addrs.size(), 8u) << std::hex << r.entry;
        total += r.addrs.size();
    }
    EXPECT_EQ(total, p.owner.size());
}

}  // namespace

namespace {

// The first index of each of routine r's pieces after the first, read from
// the routine's own function in the emitted units, and the unit that holds
// it; false when no unit does.
bool emitted_cuts(const std::vector<OutFile>& out, const Routine& r, unsigned& unit, std::vector<size_t>& cuts)
{
    char head[64];
    std::snprintf(head, sizeof head, "\nint L_%X_at(uint32_t pc)\n{\n", r.entry);
    bool found = false;
    for (const OutFile& f : out) {
        unsigned u = 0;
        if (std::sscanf(f.name.c_str(), "xl_unit_%u.cpp", &u) != 1) continue;
        size_t at = f.text.find(head);
        if (at == std::string::npos) continue;
        EXPECT_FALSE(found) << head << " in two units";
        found = true;
        unit = u - 1;
        std::istringstream body(f.text.substr(at, f.text.find("\n}\n", at) - at));
        for (std::string line; std::getline(body, line);) {
            uint32_t start = 0;
            if (std::sscanf(line.c_str(), " if (pc < 0x%X", &start) != 1) continue;
            auto k = std::lower_bound(r.addrs.begin(), r.addrs.end(), start);
            EXPECT_TRUE(k != r.addrs.end() && *k == start) << std::hex << start;
            cuts.push_back(size_t(k - r.addrs.begin()));
        }
    }
    return found;
}

// Whether a cut before index k of a routine's addresses splits no straight
// run: the instruction before k never falls through, or what it falls
// through to is not k (the routine's addresses leave a gap there).
bool clean_place(const Program& p, const std::vector<uint32_t>& a, size_t k)
{
    const Insn& in = p.insns.at(a[k - 1]);
    bool goes_on = in.flow == Flow::Fall || in.flow == Flow::Branch || in.flow == Flow::Call ||
                   in.flow == Flow::CallInd || in.flow == Flow::Invalid;
    return !goes_on || in.addr + in.len != a[k];
}

// The test program emitted in four units with its routines of more than 40
// instructions in pieces: each routine's unit, and the first index of each
// of its pieces after the first.
struct CutProgram {
    static constexpr size_t k_piece = 40;
    static constexpr unsigned k_units = 4;
    Program p;
    std::vector<unsigned> unit;
    std::vector<std::vector<size_t>> cuts;
};
void cut_program(CutProgram& c)
{
    Options opt;
    opt.units = CutProgram::k_units;
    opt.piece_insns = CutProgram::k_piece;
    ASSERT_NO_FATAL_FAILURE(t68_program(c.p, opt));
    std::vector<OutFile> out;
    std::string err;
    ASSERT_TRUE(emit_program(c.p, opt, out, err)) << err;
    c.unit.assign(c.p.routines.size(), ~0u);
    c.cuts.assign(c.p.routines.size(), {});
    for (size_t i = 0; i < c.p.routines.size(); ++i)
        EXPECT_TRUE(emitted_cuts(out, c.p.routines[i], c.unit[i], c.cuts[i])) << std::hex << c.p.routines[i].entry;
}

// A long routine is cut where the instruction before the cut never falls
// through to it, the nearest such place within an eighth of a piece of the
// even division (the later of two at equal distance); with none in reach, at
// the even division.
TEST(Tool, LongRoutinesAreCutAfterInstructionsThatNeverFallThrough)
{
    CutProgram c;
    ASSERT_NO_FATAL_FAILURE(cut_program(c));
    constexpr size_t limit = CutProgram::k_piece, reach = limit / 8;
    size_t cut = 0, moved = 0, clean_cuts = 0;
    for (size_t i = 0; i < c.p.routines.size(); ++i) {
        const std::vector<uint32_t>& a = c.p.routines[i].addrs;
        size_t n = a.size();
        if (n <= limit) {
            EXPECT_TRUE(c.cuts[i].empty()) << i;
            continue;
        }
        size_t m = (n + limit - 1) / limit;
        std::vector<size_t> want = {0};
        for (size_t k = 1; k < m; ++k) {
            size_t even = n * k / m, best = even;
            auto dist = [&](size_t j) { return j > even ? j - even : even - j; };
            bool clean_seen = false;
            for (size_t j = even - reach; j <= even + reach; ++j)
                if (clean_place(c.p, a, j) && (!clean_seen || dist(j) <= dist(best))) {
                    best = j;
                    clean_seen = true;
                }
            want.push_back(best);
            ++cut;
            moved += best != even;
            clean_cuts += clean_seen;
        }
        want.push_back(n);
        std::vector<size_t> got = {0};
        got.insert(got.end(), c.cuts[i].begin(), c.cuts[i].end());
        got.push_back(n);
        EXPECT_EQ(got, want) << "routine " << i << " of " << n;
        // No piece longer than the limit and twice the reach of a cut.
        for (size_t k = 0; k + 1 < got.size(); ++k) EXPECT_LE(got[k + 1] - got[k], limit + 2 * reach) << i;
    }
    // The routines give cuts moved to a clean place, cuts already clean where
    // they were, and cuts with no clean place in reach.
    EXPECT_GT(moved, 5u);
    EXPECT_GT(clean_cuts, moved);
    EXPECT_LT(clean_cuts, cut);
}

// What the instruction before a place of a routine is, and how the routine
// goes on from there.
enum class Place {
    Jump,    // a BRA to the next instruction
    Return,  // an RTS, the next instruction reached by a branch before it
    Gap,     // a NOP that falls into another routine, the routine's next
             // instruction beyond it reached by a branch before it
    Call,    // a JSR, which returns to the next instruction
};

// A routine of n instructions at 0x1000 with the given places (index: kind),
// the rest NOPs and a closing RTS, decoded, divided and emitted in pieces of
// at most limit as the tool does it; gives the routine's cuts.
void cut_routine(size_t n, size_t limit, const std::map<size_t, Place>& places, std::vector<size_t>& cuts)
{
    Program p;
    p.image.assign(k_image_size, 0xFF);
    Options opt;
    opt.piece_insns = limit;
    opt.entries.push_back(0x1000);
    uint32_t at = 0x1000;
    auto word = [&](uint16_t w) {
        p.image[at++] = uint8_t(w >> 8);
        p.image[at++] = uint8_t(w);
    };
    auto place = [&](size_t i) {
        auto f = places.find(i);
        return f == places.end() ? std::optional<Place>() : f->second;
    };
    for (size_t i = 0; i < n; ++i) {
        std::optional<Place> next = place(i + 1), after = place(i + 2);
        if (i + 1 == n) {
            word(0x4E75);
        } else if (after == Place::Return || after == Place::Gap) {
            word(0x6600);  // bne.w past the next instruction (and the gap)
            word(after == Place::Gap ? 6 : 4);
        } else if (next == Place::Jump) {
            word(0x6000);
            word(2);
        } else if (next == Place::Return) {
            word(0x4E75);
        } else if (next == Place::Call) {
            word(0x4E90);  // jsr (a0)
        } else if (next == Place::Gap) {
            word(0x4E71);
            opt.entries.push_back(at);
            word(0x4E75);  // the other routine
        } else {
            word(0x4E71);
        }
    }
    std::string err;
    ASSERT_TRUE(parse_profile("no-code-below 0x1000\ncode-region 0x1000 0x1FFF\n", "t", p.prof, err)) << err;
    ASSERT_TRUE(build_program(p, opt, err)) << err;
    ASSERT_EQ(p.routines.size(), opt.entries.size());
    const Routine& r = p.routines.at(p.entry_index.at(0x1000));
    ASSERT_EQ(r.addrs.size(), n);
    for (auto [i, kind] : places) EXPECT_TRUE(clean_place(p, r.addrs, i) == (kind != Place::Call)) << i;
    std::vector<OutFile> out;
    ASSERT_TRUE(emit_program(p, opt, out, err)) << err;
    unsigned unit = 0;
    ASSERT_TRUE(emitted_cuts(out, r, unit, cuts));
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(n);
}

// Where a routine falls into another one, its next own instruction is no
// continuation either: a cut there splits no straight run, as after a jump.
TEST(Tool, ARoutineIsCutAfterAJumpAReturnOrAGapInItsAddresses)
{
    struct Row {
        const char* what;
        std::map<size_t, Place> places;
        std::vector<size_t> cuts;
    };
    // 40 instructions in pieces of at most 16: even cuts at 13 and 26, moved
    // by up to 2.
    const Row rows[] = {
        {"no clean place", {}, {0, 13, 26, 40}},
        {"gaps at the even cuts", {{13, Place::Gap}, {26, Place::Gap}}, {0, 13, 26, 40}},
        {"gaps after the even cuts and before", {{14, Place::Gap}, {24, Place::Gap}}, {0, 14, 24, 40}},
        {"a gap nearer than a jump", {{12, Place::Gap}, {15, Place::Jump}, {25, Place::Jump}, {28, Place::Gap}},
         {0, 12, 25, 40}},
        {"the later at equal distance", {{12, Place::Return}, {14, Place::Gap}, {24, Place::Gap}, {28, Place::Return}},
         {0, 14, 28, 40}},
        {"calls in reach and gaps out of it", {{14, Place::Call}, {16, Place::Gap}, {25, Place::Call}, {29, Place::Gap}},
         {0, 13, 26, 40}},
    };
    for (const Row& r : rows) {
        std::vector<size_t> cuts;
        ASSERT_NO_FATAL_FAILURE(cut_routine(40, 16, r.places, cuts)) << r.what;
        EXPECT_EQ(cuts, r.cuts) << r.what;
    }
}

// Where the program is divided into units, a routine in pieces counts at
// what its pieces cost, which puts some routines elsewhere than their whole
// cost would.
TEST(Units, TheProgramsUnitsCountRoutinesAtTheirPiecesCost)
{
    CutProgram c;
    ASSERT_NO_FATAL_FAILURE(cut_program(c));
    EXPECT_EQ(c.unit, divide_units(c.p, CutProgram::k_units, Partition::cost, CutProgram::k_piece));
    EXPECT_NE(c.unit, divide_units(c.p, CutProgram::k_units, Partition::cost));
}

TEST(Decoder, EncodingZooDecodesInStep)
{
    std::vector<uint8_t> img(k_image_size);
    {
        std::ifstream f(QF_T68_IMAGE, std::ios::binary);
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(img.data()), std::streamsize(img.size())));
    }
    uint32_t count = (uint32_t(img[sym_data_zoo_count]) << 24) | (uint32_t(img[sym_data_zoo_count + 1]) << 16) |
                     (uint32_t(img[sym_data_zoo_count + 2]) << 8) | img[sym_data_zoo_count + 3];
    uint32_t a = sym_data_zoo_start, n = 0;
    while (a < sym_data_zoo_end && n < count + 1) {
        Insn in = decode(img.data(), uint32_t(img.size()), a);
        EXPECT_NE(in.op, Op::Invalid) << "at " << std::hex << a << " after " << std::dec << n << " instructions";
        if (in.op == Op::Invalid) break;
        a += in.len;
        ++n;
    }
    EXPECT_EQ(a, sym_data_zoo_end);
    EXPECT_EQ(n, count);
}

}  // namespace

#if defined(QF_MAKE_ROMS) && defined(QF_ROMZIP)
namespace {

// The zipped form of a ROM set reaches the translator as the same bytes.
TEST(Tool, LanesFromTheZipTranslateLikeTheImage)
{
    Tmp t;
    fs::create_directories(t.dir / "lanes");
    fs::create_directories(t.dir / "a");
    fs::create_directories(t.dir / "b");
    std::string zip = (t.dir / "quellfir.zip").string();
    std::string mk = std::string(QF_MAKE_ROMS) + " " + (t.dir / "roms").string() + " --program " QF_T68_IMAGE " --zip " + zip +
                     " > /dev/null 2>&1";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    ASSERT_EQ(std::system((std::string(QF_ROMZIP) + " " + zip + " " + (t.dir / "lanes").string()).c_str()), 0);
    std::string common = std::string(" --profile ") + QF_T68_PROFILE + " --entries " + entries_file() + " --units 2";
    ASSERT_EQ(xlat("translate --image " QF_T68_IMAGE + common + " --out " + (t.dir / "a").string(), t.dir).code, 0);
    ASSERT_EQ(xlat("translate --lanes " + (t.dir / "lanes").string() + common + " --out " + (t.dir / "b").string(), t.dir).code, 0);
    for (auto& e : fs::directory_iterator(t.dir / "a"))
        EXPECT_EQ(slurp(e.path()), slurp(t.dir / "b" / e.path().filename())) << e.path().filename();
    ToolRun bad = xlat(std::string("translate --lanes ") + (t.dir / "nolanes").string() + common + " --out " +
                       (t.dir / "b").string(), t.dir);
    EXPECT_NE(bad.code, 0);
}

}  // namespace
#endif
