// The MCU's address space, addressing rules, cycle timing of accesses, reset,
// interrupts, timers and the A-D converter.
#include <gtest/gtest.h>

#include <cstdlib>

#include "board/platform/plat.h"
#include "tests/sound/test_m377_fixture.h"

using namespace m377;

namespace {

// Each test starts from a freshly reset CPU wired to its own in-memory bus, with c as shorthand
// for that CPU. Some tests call SetUp again by hand between table rows: that resets the CPU and
// rewrites the vector, but SetUp itself does not clear what a row loaded into memory.
struct Core : ::testing::Test {
    m377_bus bus;
    m37710_cpu* c = &bus.cpu;
    void SetUp() override {
        // The vector must be in memory before the reset, which takes pc from it low byte first:
        // 0x30, 0xC0 gives 0xC030.
        bus.load(0xFFFE, {0x30, 0xC0});
        m37710_reset(c);
    }
};

TEST_F(Core, ResetState) {
    EXPECT_EQ(c->pc, 0xC030);
    EXPECT_EQ(c->s, 0x01FF);
    EXPECT_EQ(c->ps, 0x0034);
    // The counter does not start at 0, so the timing tests measure from a saved c->cycles.
    EXPECT_EQ(c->cycles, 2u);
    EXPECT_EQ(c->sfr[0x34], 0x08);
    EXPECT_EQ(c->sfr[0x3C], 0x08);
    EXPECT_EQ(c->sfr[0x35], 0x02);
    EXPECT_EQ(c->sfr[0x3D], 0x02);
}

TEST_F(Core, WordReadAtBankEndCarriesIntoNextBank) {
    bus.mem[0x00FFFF] = 0x34;
    bus.mem[0x010000] = 0x12;
    bus.mem[0x000000] = 0x99;
    // Data words carry into the next bank, unlike the instruction bytes of fetch16, which stay in
    // the program bank.
    EXPECT_EQ(rd16(c, 0x00FFFF), 0x1234);
}

TEST_F(Core, DirectPageWrapsInBankZero) {
    struct row {
        uint16_t dpr;
        uint8_t n;
        uint32_t ea;
    };
    // The sum keeps only 16 bits: 0xFFF0 + 0x20 = 0x10010 becomes 0x0010, and 0xFFF0 + 0x95 =
    // 0x10085 becomes 0x0085.
    for (row r : {row{0xFFF0, 0x20, 0x000010}, row{0xFFF0, 0x95, 0x000085}, row{0x0300, 0x10, 0x000310}}) {
        c->dpr = r.dpr;
        uint8_t code[] = {r.n};
        // ea_direct takes its offset byte through cursor, so the array must stay alive until the
        // call returns.
        c->cursor = code;
        EXPECT_EQ(ea_direct(c), r.ea) << std::hex << r.dpr << " " << int(r.n);
    }
    // dp 0x10 after the wrap is an SFR: a read sees the SFR byte, not the bus.
    c->sfr[0x10] = 0x5A;
    bus.mem[0x10] = 0x00;
    EXPECT_EQ(rd8(c, 0x10), 0x5A);
    // 0x85 lies above the SFR window, which ends at 0x7F, so this read is answered by the bus.
    bus.mem[0x85] = 0x77;
    EXPECT_EQ(rd8(c, 0x85), 0x77);
}

TEST_F(Core, IndexedAddressesCarryIntoTheBank) {
    // LDA abs,X with dt = 1, operand 0xFFFF, X = 2 reads 0x020001.
    c->dt = 1;
    c->x = 2;
    bus.mem[0x020001] = 0x42;
    uint8_t code[] = {0xBD, 0xFF, 0xFF};
    m377_exec_bytes(c, code);
    // M is set after reset, so the load replaces only A's low byte and the high byte is left out
    // of the check.
    EXPECT_EQ(c->a & 0xFF, 0x42);
    // (dp),Y: pointer in bank 0, sum carries into dt + 1.
    c->dpr = 0;
    c->y = 0x10;
    bus.mem[0x0080] = 0xF8;
    bus.mem[0x0081] = 0xFF;
    // The pointer at 0x80 reads 0xFFF8; with dt = 1 the address is 0x01FFF8 + 0x10 = 0x020008.
    bus.mem[0x020008] = 0x24;
    uint8_t code2[] = {0xB1, 0x80};
    m377_exec_bytes(c, code2);
    EXPECT_EQ(c->a & 0xFF, 0x24);
    // Stack-relative wraps in bank 0.
    c->s = 0xFFFF;
    bus.mem[0x000081] = 0x00;  // through the bus, 0x81 is not an SFR
    // 0xFFFF + 0x81 = 0x10080, which is cut to 0x0080.
    bus.mem[0x000080] = 0x66;
    uint8_t code3[] = {0xA3, 0x81};
    m377_exec_bytes(c, code3);
    EXPECT_EQ(c->a & 0xFF, 0x66);
}

TEST_F(Core, LongPointerBytesAreNotWrappedTo16Bits) {
    // [dp] with the pointer at 0xFFFF: bytes at 0xFFFF, 0x10000, 0x10001.
    c->dpr = 0xFF00;
    // This also overwrites the high byte of the reset vector, so the CPU must not be reset again
    // in this test.
    bus.load(0x00FFFF, {0x00, 0x50, 0x03});
    bus.mem[0x035000] = 0x9C;
    uint8_t code[] = {0xA7, 0xFF};
    m377_exec_bytes(c, code);
    EXPECT_EQ(c->a & 0xFF, 0x9C);
}

TEST_F(Core, AdcWindowReadsResultsNotWrittenBytes) {
    // Channel n answers at 0x20 + 2n with its low byte and at the next address with its high byte,
    // so channel 7 sits at 0x2E and 0x2F.
    c->adc_out[0] = 0x0123;
    c->adc_out[7] = 0x03FF;
    EXPECT_EQ(rd8(c, 0x20), 0x23);
    EXPECT_EQ(rd8(c, 0x21), 0x01);
    EXPECT_EQ(rd8(c, 0x2E), 0xFF);
    EXPECT_EQ(rd8(c, 0x2F), 0x03);
    wr8(c, 0x20, 0x77);
    EXPECT_EQ(c->sfr[0x20], 0x77);
    EXPECT_EQ(rd8(c, 0x20), 0x23);
    // Other banks' low addresses go to the bus.
    bus.mem[0x010020] = 0xAB;
    EXPECT_EQ(rd8(c, 0x010020), 0xAB);
}

// The port callbacks ignore their context pointer and record into the one global g_ports, so a
// test has to empty it before use.
struct port_log {
    int reads = 0;
    uint8_t last_sfr = 0, last_current = 0;
    std::vector<std::pair<uint8_t, uint8_t>> writes;
};
port_log g_ports;

uint8_t port_rd(void*, uint8_t sfr, uint8_t current) {
    g_ports.reads++;
    g_ports.last_sfr = sfr;
    g_ports.last_current = current;
    // Differs from the 0x11 the test keeps in the SFR, which shows whether a read returned the
    // callback's value or the stored one.
    return 0xC3;
}
void port_wr(void*, uint8_t sfr, uint8_t v) { g_ports.writes.push_back({sfr, v}); }

// The internal RAM serves exactly its window and nothing else: its first and
// last bytes without the bus, the byte after it, a word across its end and
// the same offsets in the next bank on the bus, and the byte below it an SFR.
TEST_F(Core, InternalRamServesExactlyItsWindow) {
    std::vector<uint8_t> ram(0x381, 0xEE);  // one byte past the window: a guard
    // The CPU holds a raw pointer into the vector, so the vector must not be resized while the CPU
    // is in use.
    c->ram = ram.data();
    c->ram_lo = 0x80;
    // The window runs from 0x80 to 0x3FF; 0x80 + 0x380 = 0x400 is the first address past it.
    c->ram_n = 0x380;
    ram[0] = 0x44;
    ram[0x37F] = 0x55;
    // The bus holds different bytes at the RAM's own addresses, so an access that took the wrong
    // route would show.
    bus.mem[0x80] = 0x01;
    bus.mem[0x3FF] = 0x11;
    bus.mem[0x400] = 0x22;
    bus.mem[0x10080] = 0x33;
    c->sfr[0x7F] = 0x06;
    bus.log_reads = true;
    EXPECT_EQ(rd8(c, 0x80), 0x44);
    EXPECT_EQ(rd8(c, 0x3FF), 0x55);
    EXPECT_EQ(rd8(c, 0x400), 0x22);
    // Each byte of a word is routed by its own address: 0x55 comes from RAM and 0x22 from the bus.
    EXPECT_EQ(rd16(c, 0x3FF), 0x2255);
    EXPECT_EQ(rd8(c, 0x10080), 0x33);
    EXPECT_EQ(rd8(c, 0x7F), 0x06);
    std::vector<uint32_t> read;
    for (const m377_access& a : bus.reads) read.push_back(a.addr);
    // One 0x400 is from the byte read, the other from the upper half of the word read; RAM and SFR
    // reads leave no entry.
    EXPECT_EQ(read, (std::vector<uint32_t>{0x400, 0x400, 0x10080}));
    wr8(c, 0x80, 0x66);
    wr8(c, 0x400, 0x77);
    // The low byte 0x99 goes to ram[0x37F] and the high byte 0x88 to the bus at 0x400.
    wr16(c, 0x3FF, 0x8899);
    wr8(c, 0x1007F, 0xAB);
    std::vector<std::pair<uint32_t, uint8_t>> wrote;
    for (const m377_access& a : bus.writes) wrote.push_back({a.addr, a.value});
    EXPECT_EQ(wrote, (std::vector<std::pair<uint32_t, uint8_t>>{{0x400, 0x77}, {0x400, 0x88}, {0x1007F, 0xAB}}));
    EXPECT_EQ(ram[0], 0x66);
    EXPECT_EQ(ram[0x37F], 0x99);
    EXPECT_EQ(ram[0x380], 0xEE) << "the byte past the window is the bus's";
    EXPECT_EQ(bus.mem[0x3FF], 0x11);
}

TEST_F(Core, PortCallbacksOnlyForPortRegisters) {
    g_ports = {};
    c->sfr[0x0B] = 0x11;
    EXPECT_EQ(rd8(c, 0x0B), 0x11);  // no callback set
    c->port_read = port_rd;
    c->port_write = port_wr;
    EXPECT_EQ(rd8(c, 0x0B), 0xC3);
    EXPECT_EQ(g_ports.last_sfr, 0x0B);
    EXPECT_EQ(g_ports.last_current, 0x11);
    rd8(c, 0x0C);
    rd8(c, 0x0A);
    rd8(c, 0x0E);
    EXPECT_EQ(g_ports.reads, 3);
    // Each register is written with its own number, so the log shows both. The writes to 0x0C and
    // 0x33 must not reach the callback.
    for (uint8_t n : {0x0A, 0x0B, 0x0C, 0x0E, 0x32, 0x33}) wr8(c, n, n);
    std::vector<std::pair<uint8_t, uint8_t>> want = {{0x0A, 0x0A}, {0x0B, 0x0B}, {0x0E, 0x0E}, {0x32, 0x32}};
    EXPECT_EQ(g_ports.writes, want);
    EXPECT_EQ(c->sfr[0x0C], 0x0C);
}

TEST_F(Core, StackPushesIntoSfrsAndTheBus) {
    // The second pushed byte lands at 0xFFFF and has to be stored there for pop16 to return it.
    bus.rom_protect = false;
    c->s = 0x0000;
    push16(c, 0xBEEF);
    EXPECT_EQ(c->sfr[0x00], 0xBE);
    EXPECT_EQ(bus.mem[0x00FFFF], 0xEF);
    EXPECT_EQ(c->s, 0xFFFE);
    EXPECT_EQ(pop16(c), 0xBEEF);
    EXPECT_EQ(c->s, 0x0000);
}

TEST_F(Core, FetchWrapsWithinTheProgramBank) {
    c->pg = 2;
    c->pc = 0xFFFF;
    bus.mem[0x02FFFF] = 0x11;
    bus.mem[0x020000] = 0x22;
    EXPECT_EQ(fetch16(c), 0x2211);
    EXPECT_EQ(c->pc, 0x0001);
    EXPECT_EQ(c->pg, 2);
}

TEST_F(Core, CallbacksSeeTheCycleOfTheirAccess) {
    uint64_t t0 = c->cycles;
    wr16(c, 0x4000, 0x1234);
    ASSERT_EQ(bus.writes.size(), 2u);
    // The counter advances before the callback runs, so the first byte already sees t0 + 1.
    EXPECT_EQ(bus.writes[0].cycles, t0 + 1);
    EXPECT_EQ(bus.writes[1].cycles, t0 + 2);
    EXPECT_EQ(bus.writes[0].addr, 0x4000u);
    EXPECT_EQ(bus.writes[1].addr, 0x4001u);
    bus.log_reads = true;
    rd16(c, 0x5000);
    EXPECT_EQ(bus.reads[0].cycles, t0 + 3);
    EXPECT_EQ(bus.reads[1].cycles, t0 + 4);
}

// Interrupts.

void set_level(m37710_cpu* c, int src, uint8_t level) { c->sfr[0x70 + src] = level; }

TEST_F(Core, InterruptLevelAgainstIpl) {
    bus.load(0xFFF0, {0x00, 0xD0});
    c->ps = 0x0300;  // I clear, IPL 3
    // An interrupt is taken only when its level is above the IPL, so level 3 against IPL 3 stays
    // pending.
    set_level(c, 15, 3);
    m37710_irq(c, 16);
    EXPECT_EQ(c->pending, 1u << 15);
    EXPECT_EQ(c->pc, 0xC030);
    c->ps = 0x0200;
    uint64_t t0 = c->cycles;
    m37710_service(c);
    EXPECT_EQ(c->pc, 0xD000);
    // Five pushed bytes (pg, pc and ps) and two vector bytes, at one cycle each.
    EXPECT_EQ(c->cycles - t0, 7u);
    EXPECT_EQ((c->ps >> 8) & 7, 3);
    EXPECT_TRUE(c->ps & M377_I);
    EXPECT_EQ(c->irqs_taken, 1u);
    // RTI restores the old IPL.
    uint8_t rti[] = {0x40};
    m377_exec_bytes(c, rti);
    EXPECT_EQ(c->ps, 0x0200);
    EXPECT_EQ(c->pc, 0xC030);
}

TEST_F(Core, HigherSourceWinsAtEqualLevels) {
    bus.load(0xFFF0, {0x00, 0xD0});  // source 15
    bus.load(0xFFF4, {0x00, 0xE0});  // source 13
    c->ps = 0;
    set_level(c, 13, 4);
    set_level(c, 15, 4);
    c->pending = (1u << 13) | (1u << 15);
    m37710_service(c);
    EXPECT_EQ(c->pc, 0xD000);
    EXPECT_EQ(c->pending, 1u << 13);
    // Source 13 at the same level as the new IPL waits.
    c->ps &= static_cast<uint16_t>(~M377_I);
    m37710_service(c);
    EXPECT_EQ(c->pc, 0xD000);
    set_level(c, 13, 5);
    m37710_service(c);
    EXPECT_EQ(c->pc, 0xE000);
}

TEST_F(Core, MaskedInterruptWaitsForCli) {
    bus.load(0xFFF0, {0x00, 0xD0});
    set_level(c, 15, 1);
    m37710_irq(c, 16);  // I is set after reset
    EXPECT_EQ(c->pending, 1u << 15);
    EXPECT_EQ(c->pc, 0xC030);
    uint8_t cli[] = {0x58};
    m377_exec_bytes(c, cli);
    m37710_service(c);
    EXPECT_EQ(c->pc, 0xD000);
}

TEST_F(Core, LinesMapToSources) {
    struct row {
        int16_t line;
        int src;  // -1: none
    };
    for (row r : {row{16, 15}, row{18, 14}, row{20, 13}, row{14, 5}, row{0, 12}, row{-10, 0}, row{1, -1}, row{21, -1}}) {
        c->pending = 0;
        c->halted = 1;
        m37710_irq(c, r.line);
        EXPECT_EQ(c->halted, 0);
        EXPECT_EQ(c->pending, r.src < 0 ? 0u : 1u << r.src) << r.line;
    }
}

TEST_F(Core, VectorsOfBoardLines) {
    struct row {
        int16_t line;
        uint8_t ctl;
        uint16_t vector;
    };
    for (row r : {row{16, 0x7F, 0xFFF0}, row{20, 0x7D, 0xFFF4}}) {
        SetUp();
        bus.load(r.vector, {0x34, 0x12});
        c->ps = 0;
        c->sfr[r.ctl] = 1;
        m37710_irq(c, r.line);
        EXPECT_EQ(c->pc, 0x1234) << r.line;
    }
}

TEST_F(Core, InterruptPushSpillsIntoSfrs) {
    bus.load(0xFFF0, {0x00, 0xD0});
    // The pushes go down from 0x81. pg and the high byte of pc reach the bus; the other three
    // bytes fall into SFRs, among them 0x7F and 0x7D, the level registers of sources 15 and 13.
    c->s = 0x0081;
    c->pg = 0x12;
    c->pc = 0x3456;
    c->ps = 0x0081;
    set_level(c, 15, 1);
    m37710_irq(c, 16);
    EXPECT_EQ(bus.mem[0x81], 0x12);
    EXPECT_EQ(bus.mem[0x80], 0x34);
    EXPECT_EQ(c->sfr[0x7F], 0x56);
    EXPECT_EQ(c->sfr[0x7E], 0x00);
    EXPECT_EQ(c->sfr[0x7D], 0x81);
    EXPECT_EQ(c->s, 0x007C);
}

// Timers.

void setup_timer(m37710_cpu* c, int i, uint16_t reload, uint8_t mode) {
    // Timer i has its 16-bit reload at 0x46 + 2i and its mode at 0x56 + i. Both must be written
    // before bit i of 0x40 starts the timer, because the first expiry is worked out at that
    // moment.
    m377_sfr_w(c, static_cast<uint8_t>(0x46 + 2 * i), static_cast<uint8_t>(reload));
    m377_sfr_w(c, static_cast<uint8_t>(0x47 + 2 * i), static_cast<uint8_t>(reload >> 8));
    m377_sfr_w(c, static_cast<uint8_t>(0x56 + i), mode);
}

TEST_F(Core, TimerPeriodAndLateService) {
    // Mode 0x40 divides the clock by 16, so the period is (99 + 1) * 16 = 1600 cycles.
    setup_timer(c, 0, 99, 0x40);
    uint64_t t0 = c->cycles;
    m377_sfr_w(c, 0x40, 0x01);
    EXPECT_EQ(c->timer_next[0], t0 + 1600);
    EXPECT_EQ(m37710_next_event(c), t0 + 1600);
    c->cycles = t0 + 1599;
    m37710_service(c);
    EXPECT_EQ(c->pending, 0u);
    c->cycles = t0 + 1600;
    m37710_service(c);
    EXPECT_EQ(c->pending, 1u << 5);
    EXPECT_EQ(c->timer_next[0], t0 + 3200);
    // 5,000 cycles late: one interrupt, the next expiry back on the grid.
    c->pending = 0;
    c->cycles = t0 + 3200 + 5000;
    m37710_service(c);
    EXPECT_EQ(c->pending, 1u << 5);
    // The service runs at t0 + 8200, past the grid point t0 + 8000, so the next multiple of 1600
    // is 9600.
    EXPECT_EQ(c->timer_next[0], t0 + 9600);
    EXPECT_GT(c->timer_next[0], c->cycles);
}

TEST_F(Core, TimerStartRules) {
    struct row {
        uint16_t reload;
        uint8_t mode;
        bool runs;
        uint64_t period;
    };
    // The top two mode bits choose a divisor of 2, 16, 64 or 512, and the period is (reload + 1)
    // times it: (9 + 1) * 512 = 5120. Reload 0 with divisor 2 does not run, nor do the modes with
    // one of the low two bits set.
    for (row r : {row{0, 0x00, false, 0}, row{0, 0x40, true, 16}, row{5, 0x01, false, 0}, row{5, 0x02, false, 0},
                  row{1, 0x00, true, 4}, row{9, 0xC0, true, 5120}, row{0xFFFF, 0x80, true, 65536ull * 64}}) {
        SetUp();
        setup_timer(c, 3, r.reload, r.mode);
        m377_sfr_w(c, 0x40, 0x08);
        EXPECT_EQ((c->timers_running >> 3) & 1, r.runs ? 1 : 0) << r.reload << " " << int(r.mode);
        if (r.runs) {
            EXPECT_EQ(c->timer_next[3], c->cycles + r.period);
        }
    }
}

TEST_F(Core, RewritingCountStartDoesNotRestart) {
    setup_timer(c, 1, 99, 0x40);
    m377_sfr_w(c, 0x40, 0x02);
    uint64_t next = c->timer_next[1];
    c->cycles += 700;
    // This asks for timer 0 as well, but that timer was given no reload and does not run. Once
    // timer 1 stops below, no event is left, which m37710_next_event reports as ~0.
    m377_sfr_w(c, 0x40, 0x03);
    EXPECT_EQ(c->timer_next[1], next);
    m377_sfr_w(c, 0x40, 0x01);
    EXPECT_EQ(c->timers_running & 2, 0);
    EXPECT_EQ(m37710_next_event(c), ~0ull);
}

// The jitter is read once per process, so each case runs in a fresh one.
uint64_t timer0_next_from(uint64_t cycles) {
    m377_bus bus;
    m37710_cpu* c = &bus.cpu;
    m37710_reset(c);
    // Set after the reset, which writes the counter itself.
    c->cycles = cycles;
    setup_timer(c, 0, 99, 0x40);  // a period of 1,600 cycles
    m377_sfr_w(c, 0x40, 0x01);
    return c->timer_next[0];
}

TEST(M377Jitter, EnvironmentShiftsTimerStart) {
    // The threadsafe style runs the test program anew for each child, so the variable is set
    // before the jitter is first read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        const char* value;
        uint64_t cycles;
        uint64_t next;  // cycles + jitter + period, stopping at 0 below zero
    };
    // 100 + 37 + 1600 = 1737, and text that is no number counts as 0. In the last row cycles plus
    // period is 2^64 - 1, the largest value that fits, and taking off 2^63 leaves 2^63 - 1.
    for (row r : {row{"37", 100, 1737}, row{"junk", 100, 1700}, row{"-150", 100, 1550}, row{"-1700", 100, 0},
                  row{"-1699", 100, 1}, row{"-5000", 100, 0}, row{"-9223372036854775808", 100, 0},
                  row{"-9223372036854775808", ~0ull - 1600, 0x7FFFFFFFFFFFFFFFull}}) {
        EXPECT_EXIT(
            {
                plat_setenv("GLIMBERT_SNDTJITTER", r.value);
                std::exit(timer0_next_from(r.cycles) == r.next ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << r.value << " at cycle " << r.cycles;
    }
}

// A-D converter.

TEST_F(Core, AdcOneShotTimes) {
    // Bit 0x80 of the control register halves the conversion time.
    for (auto [ctl, time] : {std::pair<uint8_t, uint64_t>{0x40, 456}, {0xC0, 228}}) {
        SetUp();
        c->adc_in[0] = 0x155;
        uint64_t t0 = c->cycles;
        m377_sfr_w(c, 0x1E, ctl);
        EXPECT_EQ(c->adc_done, t0 + time);
        EXPECT_EQ(m37710_next_event(c), t0 + time);
        c->cycles = t0 + time - 1;
        m37710_service(c);
        EXPECT_EQ(c->adc_out[0], 0);
        c->cycles = t0 + time;
        c->halted = 1;
        m37710_service(c);
        EXPECT_EQ(c->adc_out[0], 0x155);
        EXPECT_EQ(c->sfr[0x1E] & 0x40, 0);
        EXPECT_EQ(c->pending, 1u);
        EXPECT_EQ(c->halted, 0);
        EXPECT_EQ(c->adc_done, 0u);
    }
}

TEST_F(Core, AdcSweepEndsAfterItsLastChannel) {
    for (int i = 0; i < 8; ++i) c->adc_in[i] = static_cast<uint16_t>(0x100 + i);
    m377_sfr_w(c, 0x1F, 0x01);
    // 0x50 is the start bit 0x40 with the sweep bit 0x10; with 0x01 in 0x1F the sweep covers
    // channels 0 to 3.
    m377_sfr_w(c, 0x1E, 0x50);
    int raised = 0;
    // adc_done is 0 when no conversion is running. The limit of ten ends the loop if the sweep
    // never stopped.
    for (int k = 0; k < 10 && c->adc_done; ++k) {
        c->cycles = c->adc_done;
        m37710_service(c);
        if (c->pending & 1) raised++;
        c->pending = 0;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c->adc_out[i], 0x100 + i);
    EXPECT_EQ(c->adc_out[4], 0);
    EXPECT_EQ(c->sfr[0x1E] & 7, 4);
    EXPECT_EQ(raised, 1);
}

TEST_F(Core, AdcRepeatNeverRaises) {
    c->adc_in[2] = 7;
    // Start bit 0x40, repeat bit 0x08 and channel 2.
    m377_sfr_w(c, 0x1E, 0x4A);
    for (int k = 0; k < 5; ++k) {
        uint64_t due = c->adc_done;
        c->cycles = due + 3;  // late: the next one counts from now
        m37710_service(c);
        EXPECT_EQ(c->adc_done, c->cycles + 456);
        c->adc_in[2] = static_cast<uint16_t>(c->adc_in[2] + 1);
    }
    // The five conversions store 7, 8, 9, 10 and 11; the input itself has moved on to 12.
    EXPECT_EQ(c->adc_out[2], 11);
    EXPECT_EQ(c->pending, 0u);
    m377_sfr_w(c, 0x1E, 0x0A);  // abandon without an interrupt
    EXPECT_EQ(c->adc_done, 0u);
    EXPECT_EQ(m37710_next_event(c), ~0ull);
}

TEST_F(Core, NextEventIsTheEarlier) {
    setup_timer(c, 2, 99, 0x40);
    m377_sfr_w(c, 0x40, 0x04);
    m377_sfr_w(c, 0x1E, 0x40);
    EXPECT_EQ(m37710_next_event(c), c->adc_done);
    m377_sfr_w(c, 0x1E, 0x00);
    EXPECT_EQ(m37710_next_event(c), c->timer_next[2]);
}

TEST_F(Core, SerialControlOneWriteRule) {
    struct row {
        uint8_t old, v, want;
    };
    // Bits 0 and 2 follow the written value and bits 1 and 3 keep their old state. The top nibble
    // is never taken from the write: it survives when bit 2 is written as 1 and is cleared
    // otherwise, so 0xFA with 0x05 gives 0xFF but with 0x01 gives 0x0B.
    for (row r : {row{0xFA, 0x05, 0xFF}, row{0xFA, 0x01, 0x0B}, row{0x02, 0x00, 0x02}, row{0x0A, 0xF4, 0x0E}}) {
        for (uint8_t n : {0x35, 0x3D}) {
            c->sfr[n] = r.old;
            m377_sfr_w(c, n, r.v);
            EXPECT_EQ(c->sfr[n], r.want) << std::hex << int(r.old) << " " << int(r.v);
        }
    }
}

TEST_F(Core, StrayReportPrintedOnceOutsideTheKnownRange) {
    c->stray_watch = 1;
    testing::internal::CaptureStderr();
    c->pc = 0xC700;
    m377_sfr_w(c, 0x40, 0x00);
    c->pc = 0xCDA0;
    m377_sfr_w(c, 0x50, 0x00);
    std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet, "");
    testing::internal::CaptureStderr();
    c->pc = 0xC701;
    c->a = 0x1234;
    // The previous pc, 0xC700, was silent and 0xC701 is reported. The 00 shown as the old value
    // was left by the first quiet write.
    m377_sfr_w(c, 0x40, 0x05);
    c->pc = 0xE000;
    m377_sfr_w(c, 0x41, 0x01);  // not a timer register
    m377_sfr_w(c, 0x40, 0x01);  // second stray write: nothing more
    std::string out = testing::internal::GetCapturedStderr();
    std::string want =
        "[M377] STRAY peripheral write SFR[40]=05 (was 00) at pc=C701 A=1234 B=0000 X=0000 Y=0000 DPR=0000 DT=00 "
        "ps=0034\n  path:";
    for (int i = 0; i < 64; ++i) want += " 0000";
    want += "\n";
    EXPECT_EQ(out, want);
    EXPECT_EQ(c->stray_watch, 0);
}

}  // namespace
