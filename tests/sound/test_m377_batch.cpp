// The run loop that skips the service between events against the one that
// services before every instruction: random programs that run timers at
// random periods and levels (level 0 leaves a source pending and never taken),
// mask and unmask, restart timers, wait for interrupts and take board lines
// at random times, run in chunks of random length, to the same registers,
// the same writes at the same cycles and the same interrupts. A device read
// inside a run raises board lines too. Both loops step through the handlers
// decoded ahead; a third board runs the stepwise loop over the reference
// executor beside them.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "sound/m377_asm.h"
#include "tests/sound/test_m377_fixture.h"

namespace {

// Timer sources 5..12 (timers A0-A4, B0-B2): control SFR 0x75 + k, vector
// 0xFFEE - 2k, reload 0x46 + 2k, mode 0x56 + k.
std::string timer_program(std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::ostringstream s;
    s << std::hex << std::uppercase;
    s << "        .org $C030\n"
         "reset:  sei\n"
         "        clp #$10\n"
         "        ldx #$02FF\n"
         "        txs\n"
         "        sem\n";
    int start = 0;
    for (int k = 0; k < 8; ++k) {
        if (pick(0, 2) == 0) continue;
        start |= 1 << k;
        const int reload = pick(3, 400);
        s << "        ldm !$" << 0x75 + k << ",#" << std::dec << pick(0, 7) << std::hex << "\n";
        s << "        ldm !$" << 0x46 + 2 * k << ",#$" << (reload & 0xFF) << "\n";
        s << "        ldm !$" << 0x47 + 2 * k << ",#$" << (reload >> 8) << "\n";
        s << "        ldm !$" << 0x56 + k << ",#$" << (pick(0, 1) ? 0x00 : 0x40) << "\n";
    }
    s << "        ldm !$7D,#" << std::dec << pick(1, 7) << std::hex << "\n";   // INT0
    s << "        ldm !$7F,#" << std::dec << pick(1, 7) << std::hex << "\n";   // INT2
    s << "        ldm !$40,#$" << start << "\n";
    s << "        cli\n";
    s << "main:\n";
    const int n = pick(20, 60);
    for (int i = 0; i < n; ++i) {
        switch (pick(0, 11)) {
        case 0: s << "        sei\n"; break;
        case 1: s << "        cli\n"; break;
        case 2: s << "        wit\n"; break;
        case 3: {
            const int k = pick(0, 7);
            s << "        ldm !$" << 0x46 + 2 * k << ",#$" << pick(3, 255) << "\n";
            s << "        ldm !$40,#$" << pick(0, 255) << "\n";
            break;
        }
        case 4: s << "        ldm !$" << 0x75 + pick(0, 7) << ",#" << std::dec << pick(0, 7) << std::hex << "\n"; break;
        case 5: s << "        php\n        sei\n        lda <$10\n        plp\n"; break;
        case 6: s << "        lda !$0230\n"; break;   // a device that raises a board line
        default:
            s << "        lda <$" << pick(0x10, 0x1F) << "\n        adc #$" << pick(0, 255) << "\n        sta <$"
              << pick(0x10, 0x1F) << "\n";
        }
    }
    s << "        jmp main\n";
    // Every handler counts itself into its own byte, some open the mask again.
    for (int k = 0; k < 10; ++k) {
        s << "h" << k << ":     inc !$" << 0x200 + k << "\n";
        if (pick(0, 3) == 0) s << "        cli\n        nop\n        nop\n";
        s << "        rti\n";
    }
    for (int k = 0; k < 8; ++k) s << "        .org $" << 0xFFEE - 2 * k << "\n        .word h" << k << "\n";
    s << "        .org $FFF4\n        .word h8\n        .org $FFF0\n        .word h9\n";   // INT0, INT2
    s << "        .org $FFFE\n        .word reset\n";
    return s.str();
}

TEST(M377Batch, RunsThatSkipTheServiceEqualTheStepwiseRun) {
    const uint32_t seed = 6161;
    std::mt19937 rng(seed);
    uint64_t irqs = 0, halts = 0;
    for (int prog = 0; prog < 60; ++prog) {
        const std::string src = timer_program(rng);
        m377_asm_result r = m377_assemble(src);
        ASSERT_TRUE(r.ok) << r.error << "\n" << src;
        m377_installed t(r.image);
        m377_bus a, b, ref;
        for (m377_bus* bus : {&a, &b, &ref}) {
            bus->boot(r.image);
            bus->on_read = [](m377_bus* self, uint32_t addr) {
                if (addr == 0x0230) m37710_irq(&self->cpu, self->mem[0x0231]++ % 3 ? 20 : 16);
            };
        }
        for (int chunk = 0; chunk < 400 && !a.cpu.stopped; ++chunk) {
            const uint64_t len = std::uniform_int_distribution<uint64_t>(1, 300)(rng);
            run_chunk(&a.cpu, a.cpu.cycles + len);
            run_chunk_stepwise(&b.cpu, b.cpu.cycles + len);
            run_chunk_reference(&ref.cpu, ref.cpu.cycles + len);
            halts += a.cpu.halted;
            if (rng() % 4 == 0) {
                const int16_t line = rng() % 2 ? 16 : 20;
                m37710_irq(&a.cpu, line);
                m37710_irq(&b.cpu, line);
                m37710_irq(&ref.cpu, line);
            }
            ASSERT_TRUE(m377_same_regs(a.cpu, b.cpu))
                << "seed " << seed << " program " << prog << " chunk " << chunk << " pc " << std::hex << a.cpu.pc
                << " vs " << b.cpu.pc;
            ASSERT_TRUE(m377_same_regs(b.cpu, ref.cpu))
                << "seed " << seed << " program " << prog << " chunk " << chunk << " pc " << std::hex << b.cpu.pc
                << " vs the reference's " << ref.cpu.pc;
        }
        EXPECT_FALSE(a.cpu.stopped) << "seed " << seed << " program " << prog << " stopped at " << std::hex
                                    << a.cpu.fail_addr << " op " << a.cpu.fail_op;
        ASSERT_EQ(a.writes, b.writes) << "seed " << seed << " program " << prog;
        ASSERT_EQ(b.writes, ref.writes) << "seed " << seed << " program " << prog;
        irqs += a.cpu.irqs_taken;
    }
    // The programs did take interrupts and wait for them.
    EXPECT_GT(irqs, 2000u);
    EXPECT_GT(halts, 20u);
}

// A device read inside a run raises a board line that the MCU cannot take
// there: with I set (taken at the CLI), and inside a handler at its own level
// (taken after the RTI). A line it can take is taken inside the read. Where
// each handler starts, against the loop that services before every
// instruction and the reference executor.
TEST(M377Batch, ALineRaisedInsideARunIsTakenWhereTheMaskOpens) {
    const char* src =
        "        .org $C030\n"
        "reset:  sei\n"
        "        clp #$10\n"
        "        ldx #$02FF\n"
        "        txs\n"
        "        sem\n"
        "        ldm !$7D,#2\n"       // INT0 level 2
        "        ldm !$7F,#2\n"       // INT2 level 2
        "        nop\n"               // the SFR write ends a run: a new one here
        "        nop\n"
        "        lda !$0230\n"        // INT0, with I set
        "        nop\n"
        "        nop\n"
        "        cli\n"
        "        nop\n"
        "        nop\n"
        "        lda !$0230\n"        // INT2 at level 2 with the mask at 0: at once
        "        nop\n"
        "main:   inc !$0210\n"
        "        bra main\n"
        "h_int0: inc !$0200\n"
        "        lda !$0230\n"        // INT2 at the handler's own level
        "        nop\n"
        "        nop\n"
        "        rti\n"
        "h_int2: inc !$0201\n"
        "        rti\n"
        "        .org $FFF4\n        .word h_int0\n"
        "        .org $FFF0\n        .word h_int2\n"
        "        .org $FFFE\n        .word reset\n";
    m377_asm_result r = m377_assemble(src);
    ASSERT_TRUE(r.ok) << r.error;
    m377_installed t(r.image);
    m377_bus a, ref;
    for (m377_bus* bus : {&a, &ref}) {
        bus->boot(r.image);
        bus->on_read = [](m377_bus* self, uint32_t addr) {
            if (addr == 0x0230) m37710_irq(&self->cpu, self->mem[0x0231]++ ? 16 : 20);
        };
    }
    run_chunk(&a.cpu, a.cpu.cycles + 400);
    run_chunk_reference(&ref.cpu, ref.cpu.cycles + 400);
    EXPECT_TRUE(m377_same_regs(a.cpu, ref.cpu)) << std::hex << a.cpu.pc << " vs " << ref.cpu.pc;
    EXPECT_EQ(a.writes, ref.writes);
    EXPECT_EQ(a.mem[0x0200], 1) << "INT0 taken";
    EXPECT_EQ(a.mem[0x0201], 2) << "INT2 taken twice";
    EXPECT_EQ(a.cpu.irqs_taken, 3u);
}

}  // namespace
