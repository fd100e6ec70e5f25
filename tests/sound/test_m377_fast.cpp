// The step's handlers decoded ahead against the reference executor: every
// opcode in every width state with and without the B prefix, on random
// registers, flags, operands and memory, with device reads that take an
// interrupt in the middle of an instruction; and whole programs (random ones
// with timers and interrupts, the load benchmark's sound program) run by the
// fast loop against the stepwise loop over the reference, chunk by chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "sound/m377_asm.h"
#include "sound/m377_fast.h"
#include "sound/m377_optable.h"
#include "tests/sound/test_m377_fixture.h"

#ifdef QF_M377_LOAD_TRANSLATED
// The load benchmark's sound program, translated beside the build's.
extern const snd_program g_snd_load_translated;
#endif

namespace {

// One instruction by the reference's protocol, with the prefix given.
void reference_exec(m37710_cpu* c, const uint8_t* bytes, uint8_t op, int prefix) {
    c->cursor = bytes;
    m377::fetch8(c);
    c->use_b = static_cast<uint8_t>(prefix);
    if (prefix) m377::fetch8(c);
    c->cycles++;
    m377_exec(c, op);
    c->cursor = nullptr;
}

// A device at 0x0230-0x023F: reading it raises INT0 or INT2 at once, so the
// interrupt is taken inside the instruction that reads it.
void device_irq(m377_bus* self, uint32_t addr) {
    if ((addr & 0xFFFFF0u) == 0x0230) m37710_irq(&self->cpu, (addr & 1) ? 20 : 16);
}

struct pair {
    m377_bus fast, ref;
    pair() {
        for (m377_bus* b : {&fast, &ref}) {
            b->log_reads = true;
            b->on_read = device_irq;
            b->rom_protect = false;
        }
    }
};

// Registers the handlers read, so that indexed and indirect forms land in the
// small window of memory the test fills and watches.
void random_state(std::mt19937& rng, m37710_cpu* c, int w) {
    auto r16 = [&] { return static_cast<uint16_t>(rng()); };
    c->a = r16();
    c->b = r16();
    // Index registers mostly small, sometimes anything.
    c->x = rng() % 4 ? static_cast<uint16_t>(rng() % 0x40) : r16();
    c->y = rng() % 4 ? static_cast<uint16_t>(rng() % 0x40) : r16();
    c->s = static_cast<uint16_t>(0x0180 + rng() % 0x80);
    c->dpr = rng() % 3 ? static_cast<uint16_t>(0x0200 + rng() % 0x40) : r16();
    c->dt = static_cast<uint8_t>(rng() % 4 ? 0 : rng());
    c->pg = static_cast<uint8_t>(rng() % 4 ? 0 : rng());
    c->pc = r16();
    // Any flags and level bits; the width bits from w.
    c->ps = static_cast<uint16_t>((rng() & 0x07CF) | (w << 4));
    c->cycles = 1000 + rng() % 1000;
    c->halted = 0;
    c->stopped = 0;
    c->pending = rng() % 4 ? 0 : static_cast<uint32_t>(rng() & 0xFFFF);
    c->irqs_taken = 0;
    c->sfr[0x7D] = static_cast<uint8_t>(rng() % 8);  // INT0 level
    c->sfr[0x7F] = static_cast<uint8_t>(rng() % 8);  // INT2 level
}

TEST(M377Fast, EveryHandlerActsAsTheReferenceExecutor) {
    std::mt19937 rng(7710);
    pair p;
    // The same random memory on both buses; equal writes keep it equal.
    for (size_t i = 0; i < p.fast.mem.size(); ++i) p.fast.mem[i] = static_cast<uint8_t>(rng());
    p.ref.mem = p.fast.mem;
    uint64_t mid_irqs = 0, decoded = 0;
    for (int w = 0; w < 4; ++w) {
        for (int prefix = 0; prefix < 2; ++prefix) {
            for (int op = 0; op < 256; ++op) {
                decoded += !m377_fast_is_reference(static_cast<uint8_t>(op));
                for (int trial = 0; trial < 24; ++trial) {
                    uint8_t bytes[8];
                    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
                    int n = 0;
                    if (prefix) bytes[n++] = 0x42;
                    bytes[n++] = static_cast<uint8_t>(op);
                    // Point some direct-page and absolute operands at the device.
                    if (trial % 3 == 0) {
                        bytes[n] = static_cast<uint8_t>(0x30 + rng() % 16);
                        bytes[n + 1] = 0x02;
                    }
                    if (op == 0x89 && trial % 2) bytes[n] = m377_ext_at(static_cast<int>(rng() % m377_ext_count)).sub;
                    const uint32_t seed = static_cast<uint32_t>(rng());
                    std::mt19937 s1(seed), s2(seed);
                    random_state(s1, &p.fast.cpu, w);
                    random_state(s2, &p.ref.cpu, w);
                    if (trial % 3 == 0) p.fast.cpu.dpr = p.ref.cpu.dpr = 0x0200;
                    p.fast.writes.clear();
                    p.ref.writes.clear();
                    p.fast.reads.clear();
                    p.ref.reads.clear();
                    g_m377_fast.fn[(w << 9) | (prefix << 8) | op](&p.fast.cpu, bytes, nullptr, 0);
                    reference_exec(&p.ref.cpu, bytes, static_cast<uint8_t>(op), prefix);
                    const std::string what = "op " + std::to_string(op) + " w " + std::to_string(w) + " prefix " +
                                             std::to_string(prefix) + " trial " + std::to_string(trial);
                    ASSERT_TRUE(m377_same_regs(p.fast.cpu, p.ref.cpu))
                        << what << ": pc " << std::hex << p.fast.cpu.pc << " vs " << p.ref.cpu.pc << ", cycles "
                        << std::dec << p.fast.cpu.cycles << " vs " << p.ref.cpu.cycles << ", ps " << std::hex
                        << p.fast.cpu.ps << " vs " << p.ref.cpu.ps;
                    ASSERT_EQ(p.fast.cpu.use_b, p.ref.cpu.use_b) << what;
                    ASSERT_EQ(p.fast.cpu.cursor, nullptr) << what;
                    ASSERT_EQ(p.fast.cpu.fail_op, p.ref.cpu.fail_op) << what;
                    ASSERT_EQ(p.fast.cpu.fail_addr, p.ref.cpu.fail_addr) << what;
                    ASSERT_EQ(p.fast.writes, p.ref.writes) << what;
                    ASSERT_EQ(p.fast.reads, p.ref.reads) << what;
                    mid_irqs += p.fast.cpu.irqs_taken;
                }
            }
        }
    }
    // The reference carries only the 0x89 page, the block moves and PUL.
    EXPECT_EQ(decoded, 8u * 252u);
    // Interrupts were taken inside instructions.
    EXPECT_GT(mid_irqs, 500u);
}

std::string read_source(const std::string& rel) {
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind("tests/sound/")) + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The board's two video-line interrupts, as the sound glue raises them.
uint64_t line_irq_time(uint64_t n) {
    const uint64_t line = (n / 2) * 525 + ((n & 1) ? 480 : 240);
    return line * 16384000000ull / 31450650;
}

// True when the program laid out holds exactly the variants a walk of the
// image finds (the build's translation may come from the game's ROM set).
bool translates(const snd_program& p, const std::vector<uint8_t>& image) {
    m377_table t;
    m377_build_table(m377_scan(image, {}).insns, &t);
    if (p.count != t.prog.count) return false;
    for (uint32_t k = 0; k < snd_xlat_size; ++k) {
        if ((p.index[k] == 0) != (t.index[k] == 0)) return false;
        if (!p.index[k]) continue;
        for (int w = 0; w < 4; ++w) {
            const snd_variant& x = p.slots[p.index[k] - 1].variant[w];
            const snd_variant& y = t.slots[t.index[k] - 1].variant[w];
            if (x.len != y.len || std::memcmp(x.bytes, y.bytes, sizeof x.bytes) != 0) return false;
        }
    }
    return true;
}

// Programs run by the fast loop (each variant's own code where the build
// translated the program, else the handlers decoded ahead; the service
// skipped between events) and by the stepwise reference loop, in the glue's
// chunks of at most 64 cycles up to each video-line interrupt, to the same
// registers after every chunk and the same writes at the same cycles. Reads
// of shared RAM now and then take an interrupt inside the instruction.
TEST(M377Fast, ProgramsRunAsTheReferenceLoop) {
    struct row {
        const char* name;
        std::string source;
        const snd_program* translated;  // null: laid out here
        uint64_t frames;
    };
    std::vector<row> rows = {
        {"load benchmark", read_source("testrom/load/load.s77"), nullptr, 3},
        {"stand-in", read_source("testrom/m377/sound.s77"), nullptr, 3},
        {"the build's stand-in translation", read_source("testrom/m377/sound.s77"), &g_snd_translated, 3},
#ifdef QF_M377_LOAD_TRANSLATED
        {"load benchmark translated", read_source("testrom/load/load.s77"), &g_snd_load_translated, 3},
#endif
    };
    int generated = 0;
    for (const row& r : rows) {
        m377_asm_result img = m377_assemble(r.source);
        ASSERT_TRUE(img.ok) << r.name << ": " << img.error;
        std::unique_ptr<m377_installed> laid_out;
        const snd_program* saved = g_snd_program;
        if (r.translated) {
            if (!translates(*r.translated, img.image)) continue;  // the build translated the game's program
            for (const snd_variant& v : r.translated->slots[0].variant) {
                if (v.len) {
                    ASSERT_NE(v.fn, nullptr) << r.name << ": the translation has no code of its own";
                }
            }
            g_snd_program = r.translated;
            generated++;
        } else {
            laid_out = std::make_unique<m377_installed>(img.image);
        }
        m377_bus a, b;
        for (m377_bus* bus : {&a, &b}) {
            bus->boot(img.image);
            bus->on_read = [](m377_bus* self, uint32_t addr) {
                if (addr >= 0x4000 && addr <= 0xBFFF && ++self->mem[0xF0000] % 5 == 0) {
                    self->mem[0xF0001] = 1;
                    m37710_irq(&self->cpu, (self->mem[0xF0000] & 8) ? 20 : 16);
                }
            };
        }
        uint64_t pin = 0, chunks = 0;
        const uint64_t end = a.cpu.cycles + r.frames * 273495;
        while (a.cpu.cycles < end && !a.cpu.stopped) {
            while (a.cpu.cycles >= line_irq_time(pin)) {
                const int16_t line = static_cast<int16_t>(16 + 4 * (pin & 1));
                m37710_irq(&a.cpu, line);
                m37710_irq(&b.cpu, line);
                pin++;
            }
            const uint64_t next = std::min(line_irq_time(pin), end);
            const uint64_t k = next == a.cpu.cycles ? 1 : std::min<uint64_t>(next - a.cpu.cycles, 64);
            run_chunk(&a.cpu, a.cpu.cycles + k);
            run_chunk_reference(&b.cpu, b.cpu.cycles + k);
            ASSERT_TRUE(m377_same_regs(a.cpu, b.cpu))
                << r.name << " chunk " << chunks << " pc " << std::hex << a.cpu.pc << " vs " << b.cpu.pc;
            chunks++;
        }
        g_snd_program = saved;
        EXPECT_FALSE(a.cpu.stopped) << r.name << " stopped at " << std::hex << a.cpu.fail_addr;
        EXPECT_EQ(a.writes, b.writes) << r.name;
        EXPECT_GT(a.cpu.irqs_taken, 2 * r.frames) << r.name;
        EXPECT_GT(a.writes.size(), 1000u) << r.name;
        EXPECT_EQ(a.mem[0xF0001], 1) << r.name << ": no interrupt inside an instruction";
    }
#ifdef QF_M377_LOAD_TRANSLATED
    EXPECT_GE(generated, 1);
#endif
}

// A RAM window over the bus's own memory: the load program runs to the same
// registers, memory and writes outside the window as through the callbacks,
// and the callbacks see no access inside it.
TEST(M377Fast, RamWindowSkipsTheCallbacksOnly) {
    m377_asm_result img = m377_assemble(read_source("testrom/load/load.s77"));
    ASSERT_TRUE(img.ok) << img.error;
    m377_installed t(img.image);
    m377_bus a, b;
    for (m377_bus* bus : {&a, &b}) {
        bus->log_reads = true;
        bus->boot(img.image);
    }
    b.cpu.ram = b.mem.data() + 0x80;
    b.cpu.ram_lo = 0x80;
    b.cpu.ram_n = 0x380;
    auto inside = [](const m377_access& x) { return x.addr >= 0x80 && x.addr <= 0x3FF; };
    uint64_t pin = 0;
    const uint64_t end = a.cpu.cycles + 2 * 273495;
    while (a.cpu.cycles < end && !a.cpu.stopped) {
        while (a.cpu.cycles >= line_irq_time(pin)) {
            m37710_irq(&a.cpu, static_cast<int16_t>(16 + 4 * (pin & 1)));
            m37710_irq(&b.cpu, static_cast<int16_t>(16 + 4 * (pin & 1)));
            pin++;
        }
        const uint64_t next = std::min(line_irq_time(pin), end);
        const uint64_t k = next == a.cpu.cycles ? 1 : std::min<uint64_t>(next - a.cpu.cycles, 64);
        run_chunk(&a.cpu, a.cpu.cycles + k);
        run_chunk(&b.cpu, b.cpu.cycles + k);
        ASSERT_TRUE(m377_same_regs(a.cpu, b.cpu)) << "pc " << std::hex << a.cpu.pc << " vs " << b.cpu.pc;
    }
    EXPECT_EQ(a.mem, b.mem);
    std::vector<m377_access> outside_w, outside_r;
    for (const m377_access& x : a.writes)
        if (!inside(x)) outside_w.push_back(x);
    for (const m377_access& x : a.reads)
        if (!inside(x)) outside_r.push_back(x);
    EXPECT_EQ(b.writes, outside_w);
    EXPECT_EQ(b.reads, outside_r);
    // The program does use the window's RAM (its direct page and stack).
    EXPECT_GT(a.writes.size(), outside_w.size() + 1000);
    EXPECT_GT(a.reads.size(), outside_r.size() + 1000);
}

}  // namespace
