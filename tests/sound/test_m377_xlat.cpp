// The assembler, the translator's walk, and the translated program against
// the executor reading memory directly: the stand-in program and random
// programs, the idle-loop skip, the run loops and the translation traps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "sound/m377_asm.h"
#include "sound/m377_optable.h"
#include "sound/m377_scan.h"
#include "sound/snd_xlat.h"
#include "tests/sound/test_m377_fixture.h"

namespace {

// A source that does not assemble records a failure without ending the test. The image is then
// replaced by 0x80000 bytes of 0xFF, so callers that scan it or read the vectors at 0xFFFE still
// find memory of the full size.
std::vector<uint8_t> assemble(const std::string& src) {
    m377_asm_result r = m377_assemble(src);
    EXPECT_TRUE(r.ok) << r.error;
    if (!r.ok) r.image.assign(0x80000, 0xFF);
    return r.image;
}

// The source tree is found from __FILE__, cut at its last "tests/sound/", so the tree the test was
// built from has to be in place when it runs. If the program cannot be opened, the result is an
// empty string.
std::string standin_source() {
    std::string here = __FILE__;
    std::string root = here.substr(0, here.rfind("tests/sound/"));
    std::ifstream in(root + "testrom/m377/sound.s77");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Assembler.

TEST(M377Asm, EncodesModesWidthsAndPrefix) {
    struct row {
        const char* src;
        std::vector<uint8_t> bytes;
    };
    // The branch rows show where displacements count from: bbs at $C000 is four bytes long, so
    // going back from $C004 is -4, or 0xFC; brl ends at $C003 and skips a one-byte nop, which
    // gives 01 00. After clp #$30 the assembler itself widens both immediates to two bytes.
    const row rows[] = {
        {"lda #$12", {0xA9, 0x12}},
        {".m16\n lda #$1234", {0xA9, 0x34, 0x12}},
        {"clp #$30\n lda #1\n ldx #2", {0xC2, 0x30, 0xA9, 0x01, 0x00, 0xA2, 0x02, 0x00}},
        {"lda.b $10", {0x42, 0xA5, 0x10}},
        {"lda !$10", {0xAD, 0x10, 0x00}},
        {"lda >$123456,x", {0xBF, 0x56, 0x34, 0x12}},
        {"lda ($10),y", {0xB1, 0x10}},
        {"lda ($10,x)", {0xA1, 0x10}},
        {"lda ($03,s),y", {0xB3, 0x03}},
        {"lda [$10],y", {0xB7, 0x10}},
        {"sta 3,s", {0x83, 0x03}},
        {"jmp ($1234)", {0x6C, 0x34, 0x12}},
        {"jsr ($1234,x)", {0xFC, 0x34, 0x12}},
        {"jml [$0300]", {0xDC, 0x00, 0x03}},
        {"inc", {0x3A}},
        {"dec a", {0x1A}},
        {"stx $20,y", {0x96, 0x20}},
        {"seb $20,#$81", {0x04, 0x20, 0x81}},
        {"ldm $20,x,#5", {0x74, 0x20, 0x05}},
        {"ldm $2000,#5", {0x9C, 0x00, 0x20, 0x05}},
        {".org $C000\nx: bbs $20,#1,x", {0x24, 0x20, 0x01, 0xFC}},
        {".org $C000\n bne y\ny: nop", {0xD0, 0x00, 0xEA}},
        {".org $C000\n brl z\n nop\nz:", {0x82, 0x01, 0x00, 0xEA}},
        {"mvn 1,2", {0x54, 0x01, 0x02}},
        {"mpy #$07", {0x89, 0x09, 0x07}},
        {"div $10", {0x89, 0x25, 0x10}},
        {"xab", {0x89, 0x28}},
        {"ldt #$7E", {0x89, 0xC2, 0x7E}},
        {"k = $40\n lda #k+2-1", {0xA9, 0x41}},
        {".byte 1, %101\n .word $BEEF", {0x01, 0x05, 0xEF, 0xBE}},
    };
    for (const row& r : rows) {
        std::string src = std::string(".org $C000\n") + r.src;
        m377_asm_result res = m377_assemble(src);
        ASSERT_TRUE(res.ok) << r.src << ": " << res.error;
        std::vector<uint8_t> got(res.image.begin() + 0xC000, res.image.begin() + 0xC000 + r.bytes.size());
        EXPECT_EQ(got, r.bytes) << r.src;
    }
}

// These sources are assembled with nothing put in front, because the line number in each message
// is compared too. In the branch row, bra ends at $C002 and far lies at $C100, a distance of 254,
// past the 127 that a one-byte displacement reaches.
TEST(M377Asm, ReportsErrorsWithTheLine) {
    struct row {
        const char* src;
        const char* error;
    };
    const row rows[] = {
        {"nop\n frob #1", "line 2: unknown instruction 'frob'"},
        {"lda undefined_label", "line 1: unknown symbol 'undefined_label'"},
        {"a1: nop\na1: nop", "line 2: label 'a1' defined twice"},
        {".org $C000\n bra far\n .org $C100\nfar:", "line 2: branch out of range"},
        {"stx $1234,x", "line 1: 'stx' has no such addressing mode"},
        {"jsr #1", "line 1: 'jsr' has no immediate form"},
        {".org $80000", "line 1: .org past the image"},
        {"lda #$123456789", "line 1: number too large: 123456789"},
        {"lda #$1234", "line 1: value $1234 does not fit in 1 byte(s)"},
        {"lda <$0300", "line 1: value $300 does not fit in 1 byte(s)"},
        {".byte 256", "line 1: value $100 does not fit in 1 byte(s)"},
    };
    for (const row& r : rows) {
        m377_asm_result res = m377_assemble(r.src);
        EXPECT_FALSE(res.ok) << r.src;
        EXPECT_EQ(res.error, r.error) << r.src;
    }
}

// Translator walk.

TEST(M377Scan, FollowsWidthsBranchesCallsAndVectors) {
    // The width state w is two bits, M as 2 and X as 1, and is 3 at the reset address. clp #$10
    // clears X, so the first jsr enters sub at 2; clm then clears M, so the second enters it at 0.
    std::vector<uint8_t> rom = assemble(R"(
        .org $C030
start:  clp #$10        ; w 3 -> 2
        jsr sub
        clm             ; w 0
        jsr sub
        sem
        beq skip
        nop
skip:   jmp (ptr)
target: bra target
sub:    lda #1          ; immediate: length depends on M
        rts
isr:    jsr ($1234,x)
        rti
ptr:    .word target
        .org $C100
seeded: rts
        .org $FFF0
        .word isr
        .org $FFFE
        .word start
    )");
    m377_scan_result r = m377_scan(rom, {{0xC100, 2}});
    // Widths are kept in the order the scan lists them, so a comparison with {0, 2} also checks
    // that the entries of one address come in rising width.
    std::map<uint16_t, std::vector<int>> widths;
    std::map<uint8_t, uint16_t> where;  // opcode -> its (last) address
    for (const m377_insn& in : r.insns) {
        widths[in.addr].push_back(in.w);
        where[in.opcode] = in.addr;
    }
    EXPECT_EQ(widths[0xC030], std::vector<int>({3}));
    // sub is reached at width 2 and 0, with different lengths.
    ASSERT_TRUE(where.count(0xA9));
    EXPECT_EQ(widths[where[0xA9]], std::vector<int>({0, 2}));
    for (const m377_insn& in : r.insns)
        if (in.opcode == 0xA9) {
            EXPECT_EQ(in.len, in.w == 0 ? 3 : 2);
        }
    // The JMP (abs) target came from the pointer in ROM.
    EXPECT_TRUE(where.count(0x80));
    // The handler runs in every width the program uses, and so does the code
    // after its computed call.
    ASSERT_TRUE(where.count(0x40));
    EXPECT_EQ(widths[where[0x40]], std::vector<int>({0, 2, 3}));
    EXPECT_EQ(widths[0xC100], std::vector<int>({2}));
    std::vector<std::string> want_notes = {"computed call (targets need seeds) at " +
                                           [&] {
                                               char b[8];
                                               std::snprintf(b, sizeof b, "%04X", where[0xFC]);
                                               return std::string(b);
                                           }()};
    EXPECT_EQ(r.notes, want_notes);
    // Walks are deterministic.
    m377_scan_result again = m377_scan(rom, {{0xC100, 2}});
    ASSERT_EQ(again.insns.size(), r.insns.size());
    // memcmp covers the whole struct, with padding and unused instruction bytes, so both walks
    // have to fill those alike.
    for (size_t i = 0; i < r.insns.size(); ++i) EXPECT_EQ(std::memcmp(&again.insns[i], &r.insns[i], sizeof r.insns[i]), 0);
}

TEST(M377Scan, FollowsJumpTablesAndPointersInRom) {
    std::vector<uint8_t> rom = assemble(R"(
        .org $C030
start:  clp #$10
        ldx #2
        jsr (table,x)
        jml [far]
one:    rts
two:    rts
three:  bra three
table:  .word one, two
        .word $0100             ; not in the program: the table ends
far:    .word three
        .byte 0
        .org $FFFE
        .word start
    )");
    m377_scan_result r = m377_scan(rom, {});
    // Two rts mean that both table entries were followed, and one bra that the three-byte pointer
    // at far was read from ROM. An instruction walked at a second width would raise these counts.
    int rts = 0, bra = 0;
    for (const m377_insn& in : r.insns) {
        rts += in.opcode == 0x60;
        bra += in.opcode == 0x80;
    }
    EXPECT_EQ(rts, 2);
    EXPECT_EQ(bra, 1);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("computed call at C035: 2 table entries followed"), std::string::npos) << r.notes[0];
}

TEST(M377Scan, CallersContinueInTheWidthsTheirSubroutinesReturnIn) {
    std::vector<uint8_t> rom = assemble(R"(
        .org $C030
start:  clp #$30        ; w 0
        jsr narrow      ; returns with M set
        .m8
        lda #1          ; so this runs at w 2
        jsr keep        ; PHP ... PLP: returns in the width it was entered
        lda #2
        jsr same        ; plain: returns in the width it was entered
        lda #3
        bra start
narrow: sep #$20
        rts
keep:   php
        clp #$20
        plp
        rts
same:   nop
        rts
        .org $FFFE
        .word start
    )");
    m377_scan_result r = m377_scan(rom, {});
    // Each lda is recognised by the low byte of its immediate, which directly follows the opcode
    // at either length, so entries of different widths meet under one key.
    std::map<uint16_t, std::set<int>> lda;  // immediate value -> widths
    for (const m377_insn& in : r.insns)
        if (in.opcode == 0xA9) lda[in.bytes[1]].insert(in.w);
    // The caller's own width (0) is walked too; what matters is that 2 is there.
    EXPECT_TRUE(lda[1].count(2));
    EXPECT_TRUE(lda[2].count(2));
    EXPECT_TRUE(lda[3].count(2));
    EXPECT_FALSE(lda[3].count(3));
}

TEST(M377Scan, CodeAfterPulledStatusIsWalkedInEveryWidth) {
    std::vector<uint8_t> rom = assemble(R"(
        .org $C030
start:  php
        clp #$30
        plp
        lda #1
        bra start
        .org $FFFE
        .word start
    )");
    m377_scan_result r = m377_scan(rom, {});
    std::vector<int> w_lda;
    for (const m377_insn& in : r.insns)
        if (in.opcode == 0xA9) w_lda.push_back(in.w);
    // The walk cannot know what plp pulls, so it takes the widths this program uses: 3 from the
    // reset and 0 between clp and plp. Widths 1 and 2 do not occur and are not walked.
    EXPECT_EQ(w_lda, std::vector<int>({0, 3}));
}

TEST(M377Scan, RefusesInstructionsOutsideTheProgram) {
    // The fill byte 0xEA is the one-byte nop, so the address alone decides the decodes at 0xC02F,
    // one below the first program address, and at 0xFFFD, where one byte still fits.
    std::vector<uint8_t> rom(0x80000, 0xEA);
    m377_insn in{};
    EXPECT_FALSE(m377_decode(rom, 0xC02F, 3, &in));
    rom[0xFFFE] = 0xAD;  // LDA abs would run past 0xFFFF
    EXPECT_FALSE(m377_decode(rom, 0xFFFE, 3, &in));
    EXPECT_TRUE(m377_decode(rom, 0xFFFD, 3, &in));
    EXPECT_EQ(in.len, 1);
    rom[0xC040] = 0x42;
    rom[0xC041] = 0xA9;
    ASSERT_TRUE(m377_decode(rom, 0xC040, 0, &in));
    EXPECT_EQ(in.prefix, 1);
    EXPECT_EQ(in.opcode, 0xA9);
    EXPECT_EQ(in.len, 4);
}

// Translated program against the direct executor.

// A board-like driver: slices of 1/16 frame, the two video-line interrupts on
// their schedule, runs of at most 64 cycles, optionally the idle skip.
struct driver {
    m377_bus bus;
    bool translated = true;
    bool spin = false;
    uint64_t pin_n = 0;
    // The cycle count at which the last slice was due to end. Slices are measured from here and
    // not from the CPU's own count, so an instruction that overruns one slice shortens the next
    // instead of shifting the schedule.
    uint64_t grid = 0;
    // What the division for the slice length left over, in 1/958496 of a cycle. The first slice is
    // 17093 cycles with 427872 left, the second leaves 855744, and the third gets 17094 cycles
    // with 325120 left.
    uint64_t owed = 0;
    std::vector<std::string> log;

    static uint64_t pin_time(uint64_t n) {
        uint64_t line = (n / 2) * 525 + ((n & 1) ? 480 : 240);
        return line * 16384000000ull / 31450650;  // exact in 64 bits for the lines a test reaches
    }
    explicit driver(const std::vector<uint8_t>& image) {
        bus.load_rom(image);
        bus.mem[0xFFFE] = image[0xFFFE];
        bus.mem[0xFFFF] = image[0xFFFF];
        m37710_reset(&bus.cpu);
    }
    // snd_run takes a number of cycles, m377_run_direct an absolute cycle count, hence the sum.
    // Both finish the instruction that crosses the end.
    void run(uint64_t k) {
        if (translated)
            snd_run(&bus.cpu, static_cast<int32_t>(k));
        else
            m377_run_direct(&bus.cpu, bus.cpu.cycles + k);
    }
    // Advances the MCU to the next slice boundary and logs its registers. Both drivers of a
    // comparison follow this one schedule, so a difference in their logs comes from the way the
    // code was run. A stopped CPU leaves the loop but still gets its log line.
    void slice() {
        m37710_cpu* c = &bus.cpu;
        owed += 16384000000ull;
        uint64_t target = grid + owed / 958496;
        owed %= 958496;
        while (c->cycles < target && !c->stopped) {
            // Lines that are already due are raised before any code runs; after this loop the next
            // line lies ahead of the current cycle, so the distance computed from it is not zero.
            while (c->cycles >= pin_time(pin_n)) {
                m37710_irq(c, static_cast<int16_t>(16 + 4 * (pin_n & 1)));
                pin_n++;
            }
            uint64_t next = std::min(pin_time(pin_n), target);
            if (spin) snd_spin_fast(c, next);
            uint64_t now = c->cycles;
            // Runs are cut at 64 cycles so that the loop comes back to the line schedule and the
            // skip. Should the skip have used up the whole distance, 1 is passed, since a run of 0
            // executes nothing.
            run(next == now ? 1 : std::min<uint64_t>(next - now, 64));
        }
        grid = target;
        char line[200];
        std::snprintf(line, sizeof line, "A=%04X B=%04X X=%04X Y=%04X S=%04X PC=%02X%04X ps=%04X DPR=%04X DT=%02X irqs=%" PRIu64,
                      c->a, c->b, c->x, c->y, c->s, c->pg, c->pc, c->ps, c->dpr, c->dt, c->irqs_taken);
        log.push_back(line);
    }
};

#ifdef QF_M377XLAT
// The translator as the build runs it, given a seeds file: a line it cannot
// use names the file, the line and what is wrong with it.
TEST(M377Xlat, SeedsFileErrorsNameTheFileAndLine) {
    std::string dir = testing::TempDir() + "m377seeds-" + std::to_string(::getpid());
    std::string mk = "mkdir -p " + dir;
    ASSERT_EQ(std::system(mk.c_str()), 0);
    std::vector<uint8_t> image = assemble(standin_source());
    // The stream is a temporary, destroyed at the end of the statement, which closes the file
    // before the translator reads it. The seeds file below relies on the same thing.
    std::ofstream(dir + "/rom.bin", std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                             static_cast<std::streamsize>(image.size()));
    struct row {
        const char* text;
        int rc;
        const char* err;
    } rows[] = {
        {"C030 2\nC0ZZ 1\n", 2, "line 2: the address is not a hexadecimal number: 'C0ZZ 1'\n"},
        {"# seeds\n10000 0\n", 2, "line 2: the address lies outside bank 0 (0000-FFFF): '10000 0'\n"},
        {"C030\n", 2, "line 1: the width state (0-3) is missing: 'C030'\n"},
        {"C030 4\n", 2, "line 1: the width state is not 0, 1, 2 or 3: 'C030 4'\n"},
        {"C030 -1\n", 2, "line 1: the width state is not 0, 1, 2 or 3: 'C030 -1'\n"},
        {"C030 2 7\n", 2, "line 1: more than an address and a width state: 'C030 2 7'\n"},
        {"-C030 2\n", 2, "line 1: the address is not a hexadecimal number: '-C030 2'\n"},
        {"# only good lines\n\nC030 2  # reset\n", 0, ""},
    };
    for (const row& r : rows) {
        std::ofstream(dir + "/seeds.txt") << r.text;
        std::string cmd = std::string(QF_M377XLAT) + " " + dir + "/rom.bin " + dir + "/out.cpp --seeds " + dir +
                          "/seeds.txt 2>" + dir + "/err.txt";
        // std::system returns a wait status and not the exit code, so WIFEXITED and WEXITSTATUS
        // take it apart below.
        int rc = std::system(cmd.c_str());
        std::ifstream in(dir + "/err.txt");
        std::stringstream err;
        err << in.rdbuf();
        ASSERT_TRUE(WIFEXITED(rc)) << r.text;
        EXPECT_EQ(WEXITSTATUS(rc), r.rc) << r.text << err.str();
        if (r.rc) {
            EXPECT_NE(err.str().find("m377xlat: " + dir + "/seeds.txt " + r.err), std::string::npos) << err.str();
            EXPECT_EQ(err.str().find("bad argument"), std::string::npos) << err.str();
        }
    }
    std::string missing = std::string(QF_M377XLAT) + " " + dir + "/rom.bin " + dir + "/out.cpp --seeds " + dir +
                          "/none.txt 2>" + dir + "/err.txt";
    EXPECT_NE(std::system(missing.c_str()), 0);
    std::ifstream in(dir + "/err.txt");
    std::stringstream err;
    err << in.rdbuf();
    EXPECT_EQ(err.str(), "m377xlat: cannot read seeds file " + dir + "/none.txt\n");
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(std::system(rm.c_str()), 0);
}
#endif

// Each entry of the built table is decoded again from the assembled image at the same address and
// width. That finds entries that differ but not instructions the table lacks; the count compared
// further down covers those.
TEST(M377Xlat, BuildTranslationIsTheStandIn) {
    std::vector<uint8_t> image = assemble(standin_source());
    const snd_program& p = g_snd_translated;
    int mismatched = 0;
    for (uint32_t k = 0; k < snd_xlat_size; ++k) {
        // The index holds the slot number plus one, so that 0 can mean nothing starts at this
        // address.
        if (!p.index[k]) continue;
        for (int w = 0; w < 4; ++w) {
            const snd_variant& v = p.slots[p.index[k] - 1].variant[w];
            if (v.len == 0) continue;
            uint32_t addr = snd_xlat_first + k;
            m377_insn in;
            if (!m377_decode(image, static_cast<uint16_t>(addr), static_cast<uint8_t>(w), &in) ||
                in.len != v.len || std::memcmp(in.bytes, v.bytes, in.len) != 0 || in.opcode != v.opcode ||
                in.prefix != v.prefix)
                mismatched++;
        }
    }
    if (mismatched) GTEST_SKIP() << "the build translated another program (QF_ROMSET_DIR)";
    EXPECT_EQ(p.count, static_cast<int32_t>(m377_scan(image, {}).insns.size()));
    testing::internal::CaptureStdout();
    snd_executor_init();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[SND] translated sound program (" + std::to_string(p.count) + " instructions)\n");
}

TEST(M377Xlat, StandInRunsIdenticallyTranslatedAndDirect) {
    std::vector<uint8_t> image = assemble(standin_source());
    // The global program pointer is switched to a translation of this very image until the test
    // ends, so the result does not depend on what the build translated.
    m377_installed t(image);
    driver a(image), b(image);
    b.translated = false;
    for (int s = 0; s < 16 * 20; ++s) {
        a.slice();
        b.slice();
        ASSERT_EQ(a.log.back(), b.log.back()) << "slice " << s;
        // The log line gives a readable difference; this adds what it leaves out, such as the
        // cycle count and the pending interrupts.
        ASSERT_TRUE(m377_same_regs(a.bus.cpu, b.bus.cpu)) << "slice " << s;
    }
    EXPECT_FALSE(a.bus.cpu.stopped);
    EXPECT_EQ(a.bus.writes, b.bus.writes);
    // The program did its work: interrupts counted into shared RAM, the
    // subroutine ran at both widths, MVN copied the table.
    EXPECT_GT(a.bus.cpu.irqs_taken, 100u);
    EXPECT_EQ(a.bus.mem[0x4020], 0x85);                     // 0x13 * 7
    EXPECT_EQ(a.bus.mem[0x4022], 30);                       // 0x012C / 10
    EXPECT_EQ(a.bus.mem[0x4024], 0x23);                     // 0x12 + 0x11
    EXPECT_EQ(a.bus.mem[0x4026] | a.bus.mem[0x4027] << 8, 0x1245);  // 0x1234 + 0x0011
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a.bus.mem[0x4030 + i], 0x11 * (i + 1));
    EXPECT_GT(a.bus.mem[0x4002], 0);  // INT2 count
}

TEST(M377Xlat, IdleSkipChangesNothingButSpeed) {
    std::vector<uint8_t> image = assemble(standin_source());
    m377_installed t(image);
    driver off(image), on(image);
    on.spin = true;
    uint64_t steps_off = 0, steps_on = 0;
    for (int f = 0; f < 60; ++f) {
        uint64_t s0 = g_snd_steps;
        for (int s = 0; s < 16; ++s) off.slice();
        steps_off += g_snd_steps - s0;
        s0 = g_snd_steps;
        for (int s = 0; s < 16; ++s) on.slice();
        steps_on += g_snd_steps - s0;
    }
    EXPECT_EQ(on.log, off.log);
    EXPECT_EQ(on.bus.writes, off.bus.writes);
    EXPECT_EQ(on.bus.cpu.irqs_taken, off.bus.cpu.irqs_taken);
    // Without the wait loop, each wake-up costs a bounded number of steps.
    EXPECT_LT(steps_on * 3, steps_off);
    EXPECT_LT(steps_on / on.bus.cpu.irqs_taken, 200u) << steps_on << " steps, " << on.bus.cpu.irqs_taken << " irqs";
}

// Random straight-line programs: every instruction that falls through, at
// random widths, with and without the B prefix, ending in a loop on itself.
std::vector<uint8_t> random_program(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> image(0x80000, 0xFF);
    uint32_t pc = 0xC030;
    // Has to follow the program's M and X bits exactly, starting from the reset state. With a
    // wrong width an immediate would get the wrong length, and the rest of the program would be
    // read out of step.
    int w = 3;
    std::vector<uint8_t> ops;
    for (int op = 0; op < 256; ++op) {
        const m377_op& o = m377_opcode(static_cast<uint8_t>(op));
        bool ok = o.flow == m377_flow::next || o.flow == m377_flow::branch;
        // Pulled status, halts, CLI and block moves with random counts are left out.
        for (int bad : {0x28, 0xFB, 0xCB, 0xDB, 0x58, 0x54, 0x44, 0x42}) ok &= op != bad;
        if (ok) ops.push_back(static_cast<uint8_t>(op));
    }
    int n = 200 + static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) {
        uint8_t op = ops[rng() % ops.size()];
        const m377_op& o = m377_opcode(op);
        uint8_t bytes[8];
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        // 0x89 opens a second opcode table, so the byte after it is drawn from the entries that
        // exist and not left random.
        if (op == 0x89) {
            bytes[0] = m377_ext_at(static_cast<int>(rng() % m377_ext_count)).sub;
        }
        if (op == 0xC2) bytes[0] &= static_cast<uint8_t>(~M377_I);  // keep interrupts off
        int len = m377_length(op, bytes[0], w);
        if (o.flow == m377_flow::branch) bytes[len - 2] = 0;  // the target is the next instruction
        if ((rng() & 7) == 0) image[pc++] = 0x42;
        image[pc++] = op;
        for (int k = 0; k < len - 1; ++k) image[pc++] = bytes[k];
        // M and X are 0x20 and 0x10 in the status mask, so shifting right by 4 gives w's own
        // layout: sep #$20 yields 2 and sets M. sem and clm change that bit alone.
        if (op == 0xE2) w |= (bytes[0] >> 4) & 3;
        if (op == 0xC2) w &= ~((bytes[0] >> 4) & 3);
        if (op == 0xF8) w |= 2;
        if (op == 0xD8) w &= 1;
    }
    // 0x80 0xFE is a bra to itself, which keeps the CPU busy for the remaining chunks and out of
    // the 0xFF fill.
    image[pc++] = 0x80;
    image[pc++] = 0xFE;
    image[0xFFFE] = 0x30;
    image[0xFFFF] = 0xC0;
    return image;
}

TEST(M377Xlat, RandomProgramsRunIdenticallyTranslatedAndDirect) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::vector<uint8_t> image = random_program(seed);
        m377_installed t(image);
        m377_bus a, b;
        for (m377_bus* bus : {&a, &b}) {
            bus->load_rom(image);
            bus->mem[0xFFFE] = 0x30;
            bus->mem[0xFFFF] = 0xC0;
            m37710_reset(&bus->cpu);
            bus->cpu.a = static_cast<uint16_t>(seed * 0x9E37u);
            bus->cpu.b = static_cast<uint16_t>(seed * 0x7F4Au);
            bus->cpu.x = static_cast<uint16_t>(seed * 0x1234u);
            bus->cpu.dpr = static_cast<uint16_t>(seed * 0x0101u);
        }
        // The two sides are compared every 64 cycles, so a difference shows up near the
        // instruction that made it.
        for (int chunk = 0; chunk < 100 && !a.cpu.stopped; ++chunk) {
            run_chunk(&a.cpu, a.cpu.cycles + 64);
            m377_run_direct(&b.cpu, b.cpu.cycles + 64);
            ASSERT_TRUE(m377_same_regs(a.cpu, b.cpu)) << "seed " << seed << " chunk " << chunk << " pc "
                                                      << std::hex << a.cpu.pc << " vs " << b.cpu.pc;
        }
        EXPECT_FALSE(a.cpu.stopped) << "seed " << seed;
        ASSERT_EQ(a.writes, b.writes) << "seed " << seed;
    }
}

// Traps, run loops and the skip's own rules.

struct Loop : ::testing::Test {
    std::vector<uint8_t> image = assemble(R"(
        .org $C030
start:  clp #$10
        jmp wait
        .org $C128
wait:   lda <$00
        beq wait
        stp
        .org $C200
        sep #$10
        .org $FFFE
        .word start
    )");
    m377_installed t{image, {{0xC200, 2}}};
    m377_bus bus;
    m37710_cpu* c = &bus.cpu;
    // Each run of one cycle executes one instruction, first clp and then jmp, which leaves the CPU
    // at the head of the wait loop at width 2. With dpr at 0x0300 the lda reads the zero at
    // 0x0300, so the loop keeps going round.
    void SetUp() override {
        bus.load_rom(image);
        bus.mem[0xFFFE] = image[0xFFFE];
        bus.mem[0xFFFF] = image[0xFFFF];
        m37710_reset(c);
        run_chunk(c, c->cycles + 1);
        run_chunk(c, c->cycles + 1);
        ASSERT_EQ(c->pc, 0xC128);
        c->dpr = 0x0300;
    }
};

TEST_F(Loop, TrapsNameTheKeyAndWidth) {
    struct row {
        uint8_t pg;
        uint16_t pc, ps;
        const char* text;
    };
    // The rows miss in different ways: another bank, one byte below the translated range, the
    // operand byte of the lda, and a translated address at a width it has no translation for.
    const row rows[] = {
        {1, 0xC128, 0x0020, "[SND] TRANSLATED DRIVER: no translation for this address at 01C128 (M/X=2) -- sound stopped\n"},
        {0, 0xC02F, 0x0030, "[SND] TRANSLATED DRIVER: no translation for this address at 00C02F (M/X=3) -- sound stopped\n"},
        {0, 0xC129, 0x0020, "[SND] TRANSLATED DRIVER: no translation for this address at 00C129 (M/X=2) -- sound stopped\n"},
        {0, 0xC128, 0x0000, "[SND] TRANSLATED DRIVER: no translation for this M/X at 00C128 (M/X=0) -- sound stopped\n"},
    };
    for (const row& r : rows) {
        c->stopped = 0;
        c->pg = r.pg;
        c->pc = r.pc;
        c->ps = r.ps;
        uint64_t t0 = c->cycles;
        testing::internal::CaptureStderr();
        step(c);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.text);
        EXPECT_EQ(c->stopped, 1);
        EXPECT_EQ(c->fail_addr, (static_cast<uint32_t>(r.pg) << 16) | r.pc);
        EXPECT_EQ(c->fail_op, 0xFFFF);
        EXPECT_EQ(c->pc, r.pc);
        EXPECT_EQ(c->cycles, t0);
        // A stopped MCU runs nothing.
        EXPECT_EQ(snd_run(c, 100), 0);
        EXPECT_EQ(c->cycles, t0);
    }
}

TEST_F(Loop, RunLoopEdges) {
    uint64_t t0 = c->cycles, s0 = g_snd_steps;
    EXPECT_EQ(snd_run(c, 0), 0);
    EXPECT_EQ(snd_run(c, -5), 0);
    EXPECT_EQ(c->cycles, t0);
    // A halted CPU waits the run out: its time moves by the full 64 cycles and no step is counted.
    c->halted = 1;
    snd_run(c, 64);
    EXPECT_EQ(c->cycles, t0 + 64);
    EXPECT_EQ(g_snd_steps, s0);
    // A run finishes the instruction that crosses its end.
    c->halted = 0;
    snd_run(c, 1);
    EXPECT_EQ(c->cycles, t0 + 64 + 4);  // LDA dp: opcode, operand, data byte, instruction
}

TEST_F(Loop, SkipLeavesTwoToThreePeriodsBeforeTheLimit) {
    // Starts in the middle of the loop, at the beq. The three steps expected are this branch back
    // to the head (5 cycles) and one full lap of lda and beq (9 cycles).
    c->pc = 0xC12A;
    c->ps = 0x0022;  // Z set: the branch back is taken
    m37710_cpu saved = *c;
    uint64_t t0 = c->cycles, s0 = g_snd_steps;
    uint64_t limit = t0 + 100000;
    uint64_t adv = snd_spin_fast(c, limit);
    EXPECT_EQ(g_snd_steps - s0, 3u);
    EXPECT_EQ(adv, c->cycles - t0);
    const uint64_t p = 9;  // LDA dp (4) + taken BEQ (5)
    // Laps count from t0 + 5. With the limit 100000 ahead, 11108 laps end at t0 + 99977, which
    // leaves 23 cycles, within the 18 to 26 allowed here.
    EXPECT_GE(limit - c->cycles, 2 * p);
    EXPECT_LE(limit - c->cycles, 3 * p - 1);
    EXPECT_EQ(c->pc, 0xC128);
    EXPECT_EQ((c->cycles - (t0 + 5)) % p, 0u);  // still on the loop's grid (BEQ first)
    // Stepping on to the limit ends where stepping all the way does.
    m377_bus ref;
    ref.load_rom(image);
    ref.cpu = saved;
    // The copied CPU still carries the other bus as its user pointer; without this line the
    // reference would work on the memory of the CPU it is compared with.
    ref.cpu.user = &ref;
    run_chunk(&ref.cpu, limit);
    run_chunk(c, limit);
    EXPECT_TRUE(m377_same_regs(ref.cpu, *c));
}

TEST_F(Loop, SkipRefusals) {
    struct row {
        const char* what;
        uint16_t dpr, ps;
        uint32_t pending;
        uint64_t ahead;
        bool skips;
    };
    // Two pairs of rows sit on either side of a limit: dpr 0x37C skips and 0x37D does not, and a
    // limit 97 cycles ahead skips while 96 does not.
    const row rows[] = {
        {"baseline", 0x0300, 0x0020, 0, 10000, true},
        {"dpr 0x37C", 0x037C, 0x0020, 0, 10000, true},
        {"dpr 0x37D", 0x037D, 0x0020, 0, 10000, false},
        {"X set", 0x0300, 0x0030, 0, 10000, false},
        {"M clear", 0x0300, 0x0000, 0, 10000, false},
        {"pending", 0x0300, 0x0024, 1u << 15, 10000, false},
        {"limit 96 ahead", 0x0300, 0x0020, 0, 96, false},
        {"limit 97 ahead", 0x0300, 0x0020, 0, 97, true},
    };
    for (const row& r : rows) {
        SetUp();
        c->dpr = r.dpr;
        c->ps = r.ps;
        c->pending = r.pending;
        uint64_t t0 = c->cycles;
        uint64_t adv = snd_spin_fast(c, t0 + r.ahead);
        EXPECT_EQ(adv != 0, r.skips) << r.what;
        if (!r.skips) {
            EXPECT_EQ(c->cycles, t0) << r.what;
        }
    }
    // Not at the loop, halted, or a timer due soon.
    c->pc = 0xC200;
    EXPECT_EQ(snd_spin_fast(c, c->cycles + 10000), 0u);
    SetUp();
    c->ps = 0x0020;
    c->halted = 1;
    EXPECT_EQ(snd_spin_fast(c, c->cycles + 10000), 0u);
    SetUp();
    c->ps = 0x0020;
    c->sfr[0x46] = 1;
    c->sfr[0x56] = 0x00;
    m377_sfr_w(c, 0x40, 0x01);  // period 4: the next event is too close
    EXPECT_EQ(snd_spin_fast(c, c->cycles + 10000), 0u);
}

TEST_F(Loop, InterruptDuringTheMeasurementStopsTheSkip) {
    // The loop's read of its flag raises INT2 (level 1, I clear): the handler
    // is entered during the measuring steps.
    image[0xFFF0] = 0x00;
    image[0xFFF1] = 0xC2;
    bus.load_rom(image);
    c->ps = 0x0020;
    c->sfr[0x7F] = 1;
    bus.on_read = [](m377_bus* b, uint32_t addr) {
        if (addr == 0x0300) b->cpu.pending |= 1u << 15;
    };
    uint64_t t0 = c->cycles;
    uint64_t adv = snd_spin_fast(c, t0 + 100000);
    EXPECT_EQ(c->irqs_taken, 1u);
    EXPECT_EQ(adv, c->cycles - t0);
    // The skip was offered 100000 cycles but has to give up after the measuring steps, because the
    // interrupt took the CPU out of the loop.
    EXPECT_LT(adv, 40u);
    // The flag has to be cleared on this early way out too, or it would hold back later skips.
    EXPECT_FALSE(g_in_spin);
}

}  // namespace
