// The assembler and the translator as the build runs them.
#include "board/platform/plat.h"
#include "dsp/c25_optable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Scratch directory for one test or table row. The constructor creates it and the destructor
// deletes it with its contents, so sources, binaries and err.txt must be read while the object
// lives. Methods take bare file names; path() gives the full path that command lines and expected
// messages need.
struct tool_dir {
    // The clock reading makes the name, so two objects alive together need different readings;
    // with equal ones they would share a directory and the first destructor would empty it for
    // both.
    fs::path dir = fs::temp_directory_path() / ("qf-c25tools-" + std::to_string(plat_clock_ns()));
    tool_dir() { fs::create_directories(dir); }
    ~tool_dir() { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    // The temporary stream is flushed and closed at the end of this statement, so a tool started
    // next reads the whole text. Zero bytes inside the string are written too, which the RAM dump
    // below relies on.
    void write(const char* name, const std::string& text) const { std::ofstream(path(name)) << text; }
    std::string read(const char* name) const
    {
        // A file that cannot be opened reads as an empty string, so a missing output shows up as a
        // failed comparison in the caller and not as an error here.
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Joins byte pairs with the high byte first: bytes 03 10 become 0x0310. The casts to uint8_t
    // keep a byte such as 0x90 from being sign-extended into the upper half.
    std::vector<uint16_t> words(const char* name) const
    {
        std::string b = read(name);
        std::vector<uint16_t> w;
        // Testing i + 1 against the size drops an odd last byte and also handles an empty file,
        // where size() - 1 would wrap around.
        for (size_t i = 0; i + 1 < b.size(); i += 2)
            w.push_back(uint16_t(uint8_t(b[i]) << 8 | uint8_t(b[i + 1])));
        return w;
    }
    // Runs a tool; its standard error lands in "err.txt".
    int run(const std::string& tool, const std::string& args) const
    {
        // The shell truncates err.txt on each run, so it holds the messages of the latest tool
        // alone. The result is the raw status of std::system: zero means success, but an exit code
        // has to be taken out with WEXITSTATUS.
        std::string cmd = std::string(QF_DSP_TOOLS_DIR) + "/" + tool + " " + args + " 2>" + path("err.txt");
        return std::system(cmd.c_str());
    }
};

// Encodings of the published instruction set, written out by hand.
TEST(C25Tools, GoldenEncodings)
{
    // One source line and the words it must give. Operand fields are merged into the opcode: in
    // "LAC *+, 0, AR2" the low byte is 0xA0 for *+, plus 8 for a next ARP, plus 2 for AR2, giving
    // 0xAA. "LALK 0x1234, 4" puts the shift in the second hex digit, 0xD401, and the constant in a
    // word of its own.
    struct row {
        const char* src;
        std::vector<uint16_t> words;
    } rows[] = {
        {"ADD 0x10, 3", {0x0310}},          {"SUB *-", {0x1090}},
        {"LAC *+, 0, AR2", {0x20AA}},        {"LAR AR2, 0x10", {0x3210}},
        {"MPY *", {0x3880}},                 {"LT 0x10", {0x3C10}},
        {"LTA 0x10", {0x3D10}},              {"LTP 0x10", {0x3E10}},
        {"ZALH 0x10", {0x4010}},             {"ZALS 0x10", {0x4110}},
        {"ADDC 0x10", {0x4310}},             {"SUBC 0x10", {0x4710}},
        {"ADDH 0x10", {0x4810}},             {"ADDS 0x10", {0x4910}},
        {"RPT 0x10", {0x4B10}},              {"XOR 0x10", {0x4C10}},
        {"OR 0x10", {0x4D10}},               {"AND 0x10", {0x4E10}},
        {"LST 0x10", {0x5010}},              {"LST1 0x10", {0x5110}},
        {"NOP", {0x5500}},                   {"LARP AR3", {0x558B}},
        {"MAR *0+, AR4", {0x55EC}},          {"TBLR 0x11", {0x5811}},
        {"SACL 0x11, 4", {0x6411}},          {"SACH 0x11, 1", {0x6911}},
        {"SAR AR3, 0x11", {0x7311}},         {"SST 0x11", {0x7811}},
        {"SST1 0x11", {0x7911}},             {"SPL 0x11", {0x7C11}},
        {"ADRK 0x10", {0x7E10}},             {"SBRK 0x10", {0x7F10}},
        {"IN 0x20, 9", {0x8920}},            {"BIT 0x10, 3", {0x9310}},
        {"LARK AR5, 0x7F", {0xC57F}},        {"LDPK 0x1FF", {0xC9FF}},
        {"ZAC", {0xCA00}},                   {"LACK 0xFF", {0xCAFF}},
        {"RPTK 7", {0xCB07}},                {"ADDK 5", {0xCC05}},
        {"SUBK 3", {0xCD03}},                {"EINT", {0xCE00}},
        {"DINT", {0xCE01}},                  {"ROVM", {0xCE02}},
        {"SOVM", {0xCE03}},                  {"CNFD", {0xCE04}},
        {"RSXM", {0xCE06}},                  {"SSXM", {0xCE07}},
        {"SPM 2", {0xCE0A}},                 {"RXF", {0xCE0C}},
        {"SXF", {0xCE0D}},                   {"PAC", {0xCE14}},
        {"APAC", {0xCE15}},                  {"SFL", {0xCE18}},
        {"SFR", {0xCE19}},                   {"IDLE", {0xCE1F}},
        {"NEG", {0xCE23}},                   {"CALA", {0xCE24}},
        {"BACC", {0xCE25}},                  {"RET", {0xCE26}},
        {"CMPR 1", {0xCE51}},                {"NORM *", {0xCE82}},
        {"NORM *+", {0xCEA2}},               {"MPYU 0x10", {0xCF10}},
        {"LRLK AR6, 0xBEEF", {0xD600, 0xBEEF}}, {"LALK 0x1234, 4", {0xD401, 0x1234}},
        {"ADLK 0xFFFF", {0xD002, 0xFFFF}},   {"ANDK 0x0FF0, 4", {0xD404, 0x0FF0}},
        {"ORK 0x8000, 1", {0xD105, 0x8000}}, {"XORK 0xFFFF, 8", {0xD806, 0xFFFF}},
        {"OUT *, 13", {0xED80}},             {"BGZ 0x40", {0xF180, 0x0040}},
        {"BLZ 0x40", {0xF380, 0x0040}},      {"BGEZ 0x40", {0xF480, 0x0040}},
        {"BNZ 0x40", {0xF580, 0x0040}},      {"BZ 0x40", {0xF680, 0x0040}},
        {"BBZ 0x40", {0xF880, 0x0040}},      {"BBNZ 0x40", {0xF980, 0x0040}},
        {"BIOZ 0x40", {0xFA80, 0x0040}},     {"BANZ 0x40", {0xFB90, 0x0040}},
        {"BANZ 0x40, *-, AR1", {0xFB99, 0x0040}}, {"BLKP 0x290, *+", {0xFCA0, 0x0290}},
        {"CALL 0x1234", {0xFE80, 0x1234}},   {"B 0x1234", {0xFF80, 0x1234}},
    };
    tool_dir t;
    std::string src;
    std::vector<uint16_t> want;
    // The rows are assembled as one program in table order, and the expected words are joined in
    // the same order, so a word's position is enough to find its row again below.
    for (const row& r : rows) {
        src += "    " + std::string(r.src) + "\n";
        want.insert(want.end(), r.words.begin(), r.words.end());
    }
    t.write("golden.s25", src);
    ASSERT_EQ(t.run("c25asm", t.path("golden.s25") + " -o " + t.path("golden.bin")), 0) << t.read("err.txt");
    std::vector<uint16_t> got = t.words("golden.bin");
    // Must stop the test on a mismatch, because the loop below indexes got by the lengths of the
    // expected rows.
    ASSERT_EQ(got.size(), want.size());
    size_t at = 0;
    // One flag for each entry of the instruction table. A new table entry without a row above
    // stays false and fails the last loop, so instruction and golden row have to be added
    // together.
    std::vector<bool> kind_seen(static_cast<size_t>(c25_op_count), false);
    for (const row& r : rows) {
        for (size_t k = 0; k < r.words.size(); ++k)
            EXPECT_EQ(got[at + k], r.words[k]) << r.src << " word " << k;
        // Decodes the expected word, not the assembled one, so the table is checked independently
        // of the assembler. A negative result means no match and must stop here, before it is used
        // as an index.
        int32_t op = c25_decode(r.words[0]);
        ASSERT_GE(op, 0) << r.src;
        std::string name = r.src;
        // The mnemonic is the text before the first space; without a space, as in "NOP", find
        // gives npos and substr keeps the whole string. The name must be exact even where opcodes
        // share a high byte: 0x5500 is NOP, 0x558B LARP and 0x55EC MAR.
        EXPECT_EQ(name.substr(0, name.find(' ')), c25_ops[op].name) << "the table decodes what it encodes";
        EXPECT_EQ(size_t(c25_words(c25_ops[op].fmt)), r.words.size()) << r.src;
        kind_seen[size_t(op)] = true;
        at += r.words.size();
    }
    for (int32_t i = 0; i < c25_op_count; ++i)
        EXPECT_TRUE(kind_seen[size_t(i)]) << c25_ops[i].name << " has no golden encoding";
}

TEST(C25Tools, AssemblerErrorsNameTheLine)
{
    struct row {
        const char* src;
        const char* text;
    } rows[] = {
        {"  NOP\n  FOO 1\n", ":2: unknown mnemonic 'FOO'"},
        {"  B nowhere\n", ":1: unknown symbol 'nowhere'"},
        {"  LACK 256\n", ":1: constant out of range: 256"},
        {"  LAC *9\n", ":1: bad indirect mode '*9'"},
        {"  LAC 0x10, 3, AR1\n", ":1: a next ARP needs an indirect operand"},
        {"x:\n  NOP\nx:\n  NOP\n", ":3: label defined twice: x"},
        {"  .org 5\n  NOP\n  .org 5\n  NOP\n", ":4: address written twice"},
    };
    for (const row& r : rows) {
        tool_dir t;
        t.write("bad.s25", r.src);
        EXPECT_NE(t.run("c25asm", t.path("bad.s25") + " -o " + t.path("bad.bin")), 0) << r.src;
        EXPECT_NE(t.read("err.txt").find(r.text), std::string::npos) << t.read("err.txt");
    }
}

TEST(C25Tools, TranslatorRefusesWhatItCannotTranslate)
{
    // Each source breaks at one point of the walk from the entry. "B 1" assembles to FF80 0001 at
    // address 0, so its target is its own second word. The lone 0xFF80 at 0001 is a B whose second
    // word would be at 0002, past the end of the image.
    struct row {
        const char* src;
        const char* args;
        const char* text;
    } rows[] = {
        {"  NOP\n  .word 0xCE10\n", "--seed 0", "c25xlat: unknown instruction word CE10 at 0001, word 1 of "},
        {"  B 0x300\n", "--seed 0", "c25xlat: code at 0300 lies outside the program images\n"},
        {"  NOP\n  .word 0xFF80\n", "--seed 0", "the second word of the instruction at 0001 lies outside"},
        {"  B 1\n", "--seed 0", "c25xlat: 0001 is the second word of the instruction at 0000\n"},
        {"  NOP\n", "--via 0x40", "c25xlat: entry word at 0040 lies outside the program images\n"},
    };
    for (const row& r : rows) {
        tool_dir t;
        t.write("p.s25", r.src);
        // The assembler has to accept the source, so that the failure expected next can come from
        // the translator alone. Base 0 makes word n of the file address n, which the addresses in
        // the messages count on.
        ASSERT_EQ(t.run("c25asm", t.path("p.s25") + " -o " + t.path("p.bin") + " --base 0"), 0) << t.read("err.txt");
        EXPECT_NE(t.run("c25xlat", "--name f -o " + t.path("p.cpp") + " --image 0:" + t.path("p.bin") + " " + r.args),
                  0)
            << r.src;
        EXPECT_NE(t.read("err.txt").find(r.text), std::string::npos) << t.read("err.txt");
    }
}

// A word that decodes to nothing names the file it came from, where it is in
// that file, and that the file is the likely cause: a wrong file given as the
// DSP's built-in program is refused in the words of the one who gave it.
TEST(C25Tools, TranslatorNamesTheFileOfAnUnknownWord)
{
    tool_dir t;
    // A valid program that loops back to 0, so the second row gets past the built-in image and
    // fails in the other one.
    t.write("good.s25", "  NOP\n  B 0\n");
    ASSERT_EQ(t.run("c25asm", t.path("good.s25") + " -o " + t.path("good.bin") + " --base 0"), 0) << t.read("err.txt");
    // The bad word is the third one, at 0x4002. The message must count it from the start of its
    // own image, as word 2, while still giving the full address.
    t.write("up.s25", "  .org 0x4000\n  NOP\n  NOP\n  .word 0xCE10\n");
    ASSERT_EQ(t.run("c25asm", t.path("up.s25") + " -o " + t.path("up.bin") + " --base 0x4000"), 0) << t.read("err.txt");
    std::string noise;
    // 4096 copies of one undecodable word, 8192 bytes in all, so that the very first word at seed
    // 0 is refused.
    for (int i = 0; i < 4096; i++)
        noise += "\xCE\x10";
    t.write("noise.bin", noise);
    struct row {
        const char* builtin;
        const char* seed;
        std::string text;
    } rows[] = {
        {"noise.bin", "0", "c25xlat: unknown instruction word CE10 at 0000, word 0 of " + t.path("noise.bin") +
                               ": that file is likely not the DSP program it is given as"},
        {"good.bin", "0x4000", "c25xlat: unknown instruction word CE10 at 4002, word 2 of " + t.path("up.bin") +
                                   ": that file is likely not the DSP program it is given as"},
    };
    for (const row& r : rows) {
        // Both images are loaded in both rows and the seed picks the one that is decoded. The bad
        // word in up.bin therefore causes no message in the first row, where decoding starts and
        // fails at 0.
        EXPECT_NE(t.run("c25xlat", "--name f -o " + t.path("p.cpp") + " --image 0:" + t.path(r.builtin) +
                                       " --image 0x4000:" + t.path("up.bin") + " --seed " + r.seed),
                  0);
        EXPECT_NE(t.read("err.txt").find(r.text), std::string::npos) << t.read("err.txt");
    }
}

// A seeds file line that is no address, or an address the DSP's program
// memory does not have, is refused with the file and the line, never folded.
TEST(C25Tools, SeedsFileRefusesWhatIsNoProgramAddress)
{
    // Exit code 2 stands for a seeds file that cannot be accepted, 1 for a good address with no
    // code behind it. Folding to 16 bits would turn 0x10000 into 0, a valid start in this program,
    // and hide the mistake. Blank and comment lines still count towards the line number.
    struct row {
        const char* text;
        int rc;
        const char* err;
    } rows[] = {
        {"0\n0x14000\n", 2, "line 2: '0x14000' lies outside the program's address range 0000-FFFF\n"},
        {"-1\n", 2, "line 1: '-1' is not a program address\n"},
        {"# first\n\n0x10000 ; comment\n", 2, "line 3: '0x10000' lies outside the program's address range"},
        {"0x0 start\n", 2, "line 1: '0x0 start' is not a program address\n"},
        {"99999999999999999999999\n", 2, "lies outside the program's address range"},
        {"entry\n", 2, "line 1: 'entry' is not a program address\n"},
        {"# only comments\n0x0 ; start\n  0x1\t\n1\n", 0, "c25xlat: f: 3 cases, 1 two-word"},
        {"0xFFFF", 1, "c25xlat: code at FFFF lies outside the program images\n"},
    };
    for (const row& r : rows) {
        tool_dir t;
        // Four words: NOP at 0, NOP at 1 and a two-word B at 2. The accepted seeds name 0 once and
        // 1 twice, in two spellings, and still give three cases, one of them two words long.
        t.write("p.s25", "  NOP\n  NOP\n  B 0\n");
        ASSERT_EQ(t.run("c25asm", t.path("p.s25") + " -o " + t.path("p.bin") + " --base 0"), 0) << t.read("err.txt");
        t.write("s.txt", r.text);
        int rc = t.run("c25xlat", "--name f -o " + t.path("p.cpp") + " --image 0:" + t.path("p.bin") + " --seeds " +
                                      t.path("s.txt"));
        // WEXITSTATUS has a meaning only after a normal exit, so a tool killed by a signal must be
        // told apart first.
        ASSERT_TRUE(WIFEXITED(rc)) << r.text;
        EXPECT_EQ(WEXITSTATUS(rc), r.rc) << r.text << t.read("err.txt");
        EXPECT_NE(t.read("err.txt").find(r.err), std::string::npos) << t.read("err.txt");
        if (r.rc == 2) {
            EXPECT_NE(t.read("err.txt").find("c25xlat: " + t.path("s.txt") + " line "), std::string::npos)
                << t.read("err.txt");
        }
    }
}

TEST(C25Tools, TranslationIsDeterministicAndFollowsTheFlow)
{
    tool_dir t;
    // Data words after the return and in the skipped branch target are never decoded.
    t.write("p.s25",
            "      .org 0x4000\n      .word 0, 0, entry, 0, 0, 0, 0, 0\n"
            "entry: LACK 1\n      B over\n      .word 0xCE10\nover: CALL sub\n      RET\n"
            "sub:  NOP\n      RET\n      .word 0xFFFF, 0xCE11\n");
    ASSERT_EQ(t.run("c25asm", t.path("p.s25") + " -o " + t.path("p.bin")), 0) << t.read("err.txt");
    // A seed is itself a code address, whereas --via names a cell that holds one. No --base was
    // given above, so the binary has to begin at the .org address for cell 0x4002 to be its word
    // 2.
    std::string args = "--name f --image 0x4000:" + t.path("p.bin") + " --via 0x4002 -o ";
    ASSERT_EQ(t.run("c25xlat", args + t.path("a.cpp")), 0) << t.read("err.txt");
    // The two runs differ in the output path alone, so that path must not appear in the generated
    // text either.
    ASSERT_EQ(t.run("c25xlat", args + t.path("b.cpp")), 0) << t.read("err.txt");
    std::string a = t.read("a.cpp");
    EXPECT_EQ(a, t.read("b.cpp"));
    EXPECT_NE(a.find("6 cases"), std::string::npos) << a.substr(0, 200);
    for (const char* c : {"c_4008(", "c_4009(", "c_400C(", "c_400E(", "c_400F(", "c_4010("})
        EXPECT_NE(a.find(c), std::string::npos) << c;
    EXPECT_EQ(a.find("c_400B("), std::string::npos) << "the skipped data word has no case";
}

TEST(C25Tools, UploadFromADspRamDump)
{
    tool_dir t;
    // Builds a DSP RAM image of big-endian 32-bit cells: the count in cell 0x300, the words from
    // 0x301 on. The count is one less than the number of words, so 9 announces ten.
    auto dump = [&](uint32_t count, size_t bytes) {
        std::string b(bytes, '\0');
        auto put = [&](uint32_t cell, uint32_t v) {
            for (int32_t k = 0; k < 4; ++k)
                b[cell * 4 + uint32_t(k)] = char(v >> (24 - 8 * k));
        };
        put(0x300, count);
        // The second condition keeps the writes inside the 0x8000 cells when the count is meant to
        // be too large.
        for (uint32_t i = 0; i <= count && 0x301 + i < 0x8000; ++i)
            put(0x301 + i, 0xAB0000u | (0x4000 + i));  // high halves are not program words
        t.write("poly.bin", b);
    };
    dump(9, 0x20000);
    ASSERT_EQ(t.run("c25xlat", "--extract-upload " + t.path("poly.bin") + " -o " + t.path("up.bin")), 0)
        << t.read("err.txt");
    std::vector<uint16_t> w = t.words("up.bin");
    ASSERT_EQ(w.size(), 10u);
    for (uint16_t i = 0; i < 10; ++i)
        EXPECT_EQ(w[i], 0x4000 + i);
    // The smallest count that does not fit: the last word would be in cell 0x301 + 0x7CFF =
    // 0x8000, one past the final cell 0x7FFF.
    dump(0x7CFF, 0x20000);
    EXPECT_NE(t.run("c25xlat", "--extract-upload " + t.path("poly.bin") + " -o " + t.path("up.bin")), 0);
    EXPECT_NE(t.read("err.txt").find("the upload count 31999 in cell 0x300 runs past DSP RAM"), std::string::npos)
        << t.read("err.txt");
    // A valid count again, so the missing last byte is the one reason left for refusing the dump.
    dump(9, 0x1FFFF);
    EXPECT_NE(t.run("c25xlat", "--extract-upload " + t.path("poly.bin") + " -o " + t.path("up.bin")), 0);
    EXPECT_NE(t.read("err.txt").find("holds 131071 bytes, not the 131072 of a DSP RAM dump"), std::string::npos)
        << t.read("err.txt");
}

TEST(C25Tools, TranslatorReportsTransfersIntoTheBuiltInProgram)
{
    tool_dir t;
    // The data word at 0xFFF stretches the built-in image to that address, well past its code,
    // which ends at 0x20.
    t.write("b.s25", "      .org 0\n      B 0x20\n      .org 0x20\nsvc:  RET\n      .org 0xFFF\n      .word 0\n");
    // CALL 0x20 leaves the uploaded image and must be reported. The B back to 0x4008 stays inside
    // it, and the B 0x20 of the built-in program starts there, so the total is 1.
    t.write("u.s25", "      .org 0x4000\n      .word 0, 0, 0x4008, 0, 0, 0, 0, 0\n      CALL 0x20\n      B 0x4008\n");
    ASSERT_EQ(t.run("c25asm", t.path("b.s25") + " -o " + t.path("b.bin") + " --base 0"), 0) << t.read("err.txt");
    ASSERT_EQ(t.run("c25asm", t.path("u.s25") + " -o " + t.path("u.bin")), 0) << t.read("err.txt");
    // Such a transfer is reported on standard error but is no failure: the exit status stays zero
    // and the output is written.
    ASSERT_EQ(t.run("c25xlat", "--name f -o " + t.path("x.cpp") + " --image 0:" + t.path("b.bin") + " --image 0x4000:" +
                                   t.path("u.bin") + " --seed 0 --via 0x4002"),
              0)
        << t.read("err.txt");
    std::string err = t.read("err.txt");
    EXPECT_NE(err.find("c25xlat: CALL at 4008 goes into the built-in program at 0020\n"), std::string::npos) << err;
    EXPECT_NE(err.find("1 transfers into the built-in program"), std::string::npos) << err;
}

} // namespace
