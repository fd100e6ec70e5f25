// A flat bus for the sound MCU (1 MB, mirrored through the 24-bit space) with an access trace, and a direct
// executor path that reads instructions from memory (no fetch cursor), the
// reference the translated program is compared against.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/m37710.h"
#include "sound/m377_mem.h"
#include "sound/m377_scan.h"
#include "sound/snd_xlat.h"

struct m377_access {
    uint64_t cycles;
    uint32_t addr;
    uint8_t value;
    bool operator==(const m377_access&) const = default;
};

struct m377_bus {
    static constexpr uint32_t mask = 0xFFFFF;
    std::vector<uint8_t> mem = std::vector<uint8_t>(mask + 1, 0);
    std::vector<m377_access> writes;
    std::vector<m377_access> reads;
    bool log_reads = false;
    bool rom_protect = true;  // bank 0 0xC000-0xFFFF ignores writes, as on the board
    void (*on_read)(m377_bus* bus, uint32_t addr) = nullptr;
    m37710_cpu cpu{};

    static uint8_t rd(void* u, uint32_t a) {
        auto* b = static_cast<m377_bus*>(u);
        if (b->on_read) b->on_read(b, a);
        if (b->log_reads) b->reads.push_back({b->cpu.cycles, a, b->mem[a & mask]});
        return b->mem[a & mask];
    }
    static void wr(void* u, uint32_t a, uint8_t v) {
        auto* b = static_cast<m377_bus*>(u);
        b->writes.push_back({b->cpu.cycles, a, v});
        if (b->rom_protect && (a & mask) >= 0xC000 && (a & mask) <= 0xFFFF) return;
        b->mem[a & mask] = v;
    }

    m377_bus() { m37710_init(&cpu, rd, wr, this); }
    m377_bus(const m377_bus&) = delete;
    m377_bus& operator=(const m377_bus&) = delete;

    void load(uint32_t addr, std::initializer_list<uint8_t> bytes) {
        for (uint8_t v : bytes) mem[addr++ & mask] = v;
    }
    // Places a program image (offset = MCU address) at 0xC000-0xFFFF of bank 0.
    void load_rom(const std::vector<uint8_t>& image) {
        std::memcpy(mem.data() + 0xC000, image.data() + 0xC000, 0x4000);
    }
    // The program image in place (its vectors with it) and the MCU reset.
    void boot(const std::vector<uint8_t>& image) {
        load_rom(image);
        m37710_reset(&cpu);
    }
};

// One instruction by the calling protocol: from the given bytes through the
// fetch cursor, or, with none, read from memory at pg:pc. Returns the bytes
// taken through the cursor.
inline int m377_exec_bytes(m37710_cpu* c, const uint8_t* bytes) {
    c->cursor = bytes;
    uint8_t op = m377::fetch8(c);
    c->use_b = 0;
    if (op == 0x42) {
        c->use_b = 1;
        op = m377::fetch8(c);
    }
    c->cycles++;
    m377_exec(c, op);
    const int n = bytes ? static_cast<int>(c->cursor - bytes) : 0;
    c->cursor = nullptr;
    return n;
}

inline void m377_exec_direct(m37710_cpu* c) { m377_exec_bytes(c, nullptr); }

// The run loop of the translated program with the direct path in place of step.
inline void m377_run_direct(m37710_cpu* c, uint64_t target) {
    if (c->cycles >= target) return;
    do {
        if (c->stopped) return;
        m37710_service(c);
        if (c->halted) {
            c->cycles = target;
            return;
        }
        m377_exec_direct(c);
    } while (c->cycles < target);
}

inline bool m377_same_regs(const m37710_cpu& a, const m37710_cpu& b) {
    return a.a == b.a && a.b == b.b && a.x == b.x && a.y == b.y && a.s == b.s && a.pc == b.pc && a.dpr == b.dpr &&
           a.pg == b.pg && a.dt == b.dt && a.ps == b.ps && a.cycles == b.cycles && a.halted == b.halted &&
           a.stopped == b.stopped && a.pending == b.pending && a.irqs_taken == b.irqs_taken &&
           std::memcmp(a.sfr, b.sfr, sizeof a.sfr) == 0;
}

// Installs a translation for the duration of a test.
struct m377_installed {
    m377_table table;
    const snd_program* saved = g_snd_program;
    explicit m377_installed(const std::vector<uint8_t>& image, const std::vector<m377_seed>& seeds = {}) {
        m377_build_table(m377_scan(image, seeds).insns, &table);
        g_snd_program = &table.prog;
    }
    ~m377_installed() { g_snd_program = saved; }
};
