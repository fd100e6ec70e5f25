// The MCU's life cycle and on-chip peripherals: interrupt controller, the
// eight timers in timer mode, the A-D converter, SFR writes.
#include "sound/m37710.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sound/m377_mem.h"

namespace {

// Cycles per timer count, indexed by the top two bits of a timer's mode register (0x56 + i).
constexpr uint32_t k_tscale[4] = {2, 16, 64, 512};

// vector is the bank 0 address holding the handler's address; control is the SFR whose low three
// bits give the source's level, 0 meaning it is never taken.
struct irq_source {
    uint16_t vector;
    uint8_t control;
};

// The index is the source number and also its bit in pending: 0 is the A-D converter and 5 to 12
// are timers 0 to 7, so the order must match adc_tick, timers_tick and line_to_source.
constexpr irq_source k_irq_tab[16] = {
    {0xFFD6, 0x70}, {0xFFDC, 0x71}, {0xFFDE, 0x72}, {0xFFD8, 0x73}, {0xFFDA, 0x74},
    {0xFFEE, 0x75}, {0xFFEC, 0x76}, {0xFFEA, 0x77}, {0xFFE8, 0x78}, {0xFFE6, 0x79},
    {0xFFE4, 0x7A}, {0xFFE2, 0x7B}, {0xFFE0, 0x7C}, {0xFFF4, 0x7D}, {0xFFF2, 0x7E},
    {0xFFF0, 0x7F},
};

// Start jitter of the timers; -1 until read.
int64_t g_tjitter = -1;

int line_to_source(int16_t line) {
    switch (line) {
    case -10: return 0;
    case -4: return 1;
    case -2: return 2;
    case -8: return 3;
    case -6: return 4;
    case 14: return 5;
    case 12: return 6;
    case 10: return 7;
    case 8: return 8;
    case 6: return 9;
    case 4: return 10;
    case 2: return 11;
    case 0: return 12;
    case 20: return 13;
    case 18: return 14;
    case 16: return 15;
    default: return -1;
    }
}

// Reload 0x00FF with mode 0x40 gives 256 * 16 = 4096 cycles. The result is at least 2, so
// timers_tick can divide by it.
uint64_t timer_period(const m37710_cpu* c, int i) {
    uint32_t reload = c->sfr[0x46 + 2 * i] | (static_cast<uint32_t>(c->sfr[0x47 + 2 * i]) << 8);
    return static_cast<uint64_t>(reload + 1) * k_tscale[c->sfr[0x56 + i] >> 6];
}

uint64_t adc_time(uint8_t control) { return (control & 0x80) ? 228 : 456; }

void timers_tick(m37710_cpu* c) {
    for (unsigned bits = c->timers_running; bits; bits &= bits - 1) {
        int i = std::countr_zero(bits);
        if (c->timer_next[i] > c->cycles) continue;
        c->halted = 0;
        uint64_t period = timer_period(c, i);
        // Missed expiries collapse into one, the next stays on the timer's grid.
        uint64_t late = c->cycles - c->timer_next[i];
        // With an expiry due at 1000, a period of 100 and cycles at 1250, late is 250 and the next
        // expiry becomes 1300. The period is read afresh here, so a changed reload or prescaler
        // takes effect from this expiry.
        c->timer_next[i] += (late / period + 1) * period;
        c->pending |= 1u << (5 + i);
    }
}

// Finishes at most one conversion per call. In sweep mode the channel field of 0x1E moves on after
// each channel, so the register itself holds the sweep position.
void adc_tick(m37710_cpu* c) {
    if (c->adc_done == 0 || c->adc_done > c->cycles) return;
    uint8_t ctl = c->sfr[0x1E];
    unsigned ch = ctl & 7;
    c->adc_out[ch] = c->adc_in[ch];
    bool sweep = (ctl & 0x10) != 0;
    if (sweep) c->sfr[0x1E] = static_cast<uint8_t>((ctl & 0xF8) | ((ch + 1) & 7));
    unsigned last = (c->sfr[0x1F] & 3) * 2 + 1;
    // Repeat mode, or a sweep short of its last channel (1, 3, 5 or 7), starts the next conversion
    // from the current cycle and raises no interrupt.
    if ((ctl & 0x08) || (sweep && ch != last)) {
        c->adc_done = c->cycles + adc_time(ctl);
        return;
    }
    c->adc_done = 0;
    c->sfr[0x1E] &= 0xB7;
    c->pending |= 1u;
    c->halted = 0;
}

// The pending source the MCU would take now and its level, or -1.
int acceptable_source(const m37710_cpu* c, unsigned* level_out) {
    if (c->pending == 0 || (c->ps & M377_I)) return -1;
    unsigned limit = (c->ps >> 8) & 7;
    int cand = -1;
    // A source must beat the current level strictly, and each hit raises the bar for those after
    // it. On equal levels the higher number wins: sources 14 and 5 both at level 4 give 14.
    for (int src = 15; src >= 0; --src) {
        if (!(c->pending & (1u << src))) continue;
        unsigned level = c->sfr[k_irq_tab[src].control] & 7;
        if (level > limit) {
            cand = src;
            limit = level;
        }
    }
    *level_out = limit;
    return cand;
}

// The return state is pushed before ps and pg change, so the handler's return restores the
// interrupted bank, address, flags and level.
void accept_interrupt(m37710_cpu* c) {
    unsigned limit = 0;
    const int cand = acceptable_source(c, &limit);
    if (cand < 0) return;
    c->pending &= ~(1u << cand);
    c->irqs_taken++;
    m377::push8(c, c->pg);
    m377::push8(c, static_cast<uint8_t>(c->pc >> 8));
    m377::push8(c, static_cast<uint8_t>(c->pc));
    m377::push8(c, static_cast<uint8_t>(c->ps >> 8));
    m377::push8(c, static_cast<uint8_t>(c->ps));
    c->ps = static_cast<uint16_t>((c->ps | M377_I) & ~M377_D);
    c->pg = 0;
    c->pc = m377::rd16(c, k_irq_tab[cand].vector);
    c->ps = static_cast<uint16_t>((c->ps & ~0x0700u) | (limit << 8));
}

// False for the program addresses from which timer register writes are expected; both range ends
// are included.
bool stray_pc(uint16_t pc) {
    if (pc >= 0xC030 && pc <= 0xC700) return false;
    if (pc >= 0xCD90 && pc <= 0xCDC0) return false;
    return pc != 0xD1D4 && pc != 0xD24F;
}

void stray_report(m37710_cpu* c, uint8_t n, uint8_t v, uint8_t old) {
    std::fprintf(stderr,
                 "[M377] STRAY peripheral write SFR[%02X]=%02X (was %02X) at pc=%04X A=%04X B=%04X X=%04X "
                 "Y=%04X DPR=%04X DT=%02X ps=%04X\n  path:",
                 n, v, old, c->pc, c->a, c->b, c->x, c->y, c->dpr, c->dt, c->ps);
    for (unsigned k = 0; k < 64; ++k) std::fprintf(stderr, " %04X", c->pc_trail[(c->trail_pos + k) & 63]);
    std::fprintf(stderr, "\n");
    c->stray_watch = 0;
}

// A negative setting is returned but not cached, because -1 marks the cache as unread; the
// environment is then consulted at each start.
int64_t start_jitter() {
    if (g_tjitter < 0) {
        const char* s = std::getenv("GLIMBERT_SNDTJITTER");
        int64_t v = s ? std::atoll(s) : 0;
        if (v >= 0) g_tjitter = v;
        return v;
    }
    return g_tjitter;
}

// Only a 0 to 1 change of a count bit starts a timer, so rewriting a set bit leaves a running
// timer's schedule alone. Mode and reload are sampled here and must be written before the count
// bit.
void count_start(m37710_cpu* c, uint8_t v, uint8_t old) {
    for (int i = 0; i < 8; ++i) {
        uint8_t bit = static_cast<uint8_t>(1u << i);
        if (!(v & bit)) {
            c->timers_running &= static_cast<uint8_t>(~bit);
            continue;
        }
        if (old & bit) continue;
        int64_t jitter = start_jitter();
        uint8_t mode = c->sfr[0x56 + i];
        uint32_t reload = c->sfr[0x46 + 2 * i] | (static_cast<uint32_t>(c->sfr[0x47 + 2 * i]) << 8);
        // Modes other than timer mode, and the two-cycle period of reload 0 at the fastest
        // prescaler, are not scheduled.
        if ((mode & 3) || (reload == 0 && (mode >> 6) == 0)) {
            c->timers_running &= static_cast<uint8_t>(~bit);
            continue;
        }
        c->timers_running |= bit;
        // The start is cycles + jitter + period; a negative jitter that would
        // take the sum below zero (right after reset) would wrap it and the
        // timer would never expire, so the sum stops at 0 there instead.
        const uint64_t ahead = c->cycles + timer_period(c, i);
        if (jitter >= 0) {
            c->timer_next[i] = ahead + static_cast<uint64_t>(jitter);
        } else {
            // Adding 1 before negating keeps the most negative int64_t from overflowing: jitter -5
            // gives 4 + 1 = 5.
            const uint64_t back = static_cast<uint64_t>(-(jitter + 1)) + 1;
            c->timer_next[i] = back <= ahead ? ahead - back : 0;
        }
    }
}

}  // namespace

// Clears the whole record, so the port callbacks and the RAM window must be set after this call,
// and it must precede m37710_reset, which already reads the bus.
void m37710_init(m37710_cpu* cpu, m377_bus_read_fn rd, m377_bus_write_fn wr, void* user) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->bus_read = rd;
    cpu->bus_write = wr;
    cpu->user = user;
}

void m37710_reset(m37710_cpu* cpu) {
    cpu->a = cpu->b = cpu->x = cpu->y = 0;
    cpu->dpr = 0;
    cpu->pg = cpu->dt = 0;
    cpu->s = 0x01FF;
    // Sets M, X and I: 8-bit accumulator and index registers, interrupts masked, level 0.
    cpu->ps = 0x0034;
    std::memset(cpu->sfr, 0, sizeof cpu->sfr);
    cpu->sfr[0x34] = cpu->sfr[0x3C] = 0x08;
    cpu->sfr[0x35] = cpu->sfr[0x3D] = 0x02;
    cpu->timers_running = 0;
    std::memset(cpu->timer_next, 0, sizeof cpu->timer_next);
    cpu->adc_done = 0;
    std::memset(cpu->adc_out, 0, sizeof cpu->adc_out);
    cpu->pending = 0;
    cpu->irqs_taken = 0;
    cpu->halted = 0;
    cpu->stopped = 0;
    cpu->cycles = 1;
    uint16_t lo = cpu->bus_read(cpu->user, 0xFFFE);
    cpu->cycles++;
    cpu->pc = static_cast<uint16_t>(lo | (cpu->bus_read(cpu->user, 0xFFFF) << 8));
}

// Requests are latched one bit per source, so repeats before acceptance merge into one. A masked
// request stays pending until a later service can take it.
void m37710_irq(m37710_cpu* cpu, int16_t line) {
    cpu->halted = 0;
    int src = line_to_source(line);
    if (src >= 0) cpu->pending |= 1u << src;
    m37710_service(cpu);
}

// Acceptance comes last so that a timer or A-D request raised in this call can be taken in the
// same call.
void m37710_service(m37710_cpu* cpu) {
    if (cpu->timers_running) timers_tick(cpu);
    if (cpu->adc_done) adc_tick(cpu);
    if (cpu->pending) accept_interrupt(cpu);
}

bool m37710_no_interrupt_due(const m37710_cpu* cpu) {
    unsigned level = 0;
    return acceptable_source(cpu, &level) < 0;
}

// The result may already lie at or before cycles when a service is overdue.
uint64_t m37710_next_event(const m37710_cpu* cpu) {
    uint64_t next = ~0ull;
    for (unsigned bits = cpu->timers_running; bits; bits &= bits - 1) {
        int i = std::countr_zero(bits);
        if (cpu->timer_next[i] < next) next = cpu->timer_next[i];
    }
    if (cpu->adc_done && cpu->adc_done < next) next = cpu->adc_done;
    return next;
}

void m377_sfr_w(m37710_cpu* cpu, uint8_t n, uint8_t v) {
    n &= 0x7F;
    cpu->sfr_writes++;
    uint8_t old = cpu->sfr[n];
    if (cpu->stray_watch && (n == 0x40 || (n >= 0x50 && n <= 0x5F)) && stray_pc(cpu->pc))
        stray_report(cpu, n, v, old);
    // Bits 0 and 2 come from the write. With bit 2 set the other bits keep their old value,
    // otherwise only bits 1 and 3 do: old 0x32 written with 0x01 gives 0x03, with 0x05 gives 0x37.
    if (n == 0x35 || n == 0x3D)
        v = static_cast<uint8_t>((v & 0x05) | (old & ((v & 0x04) ? 0xFA : 0x0A)));
    cpu->sfr[n] = v;
    if (cpu->port_write && (n == 0x0A || n == 0x0B || n == 0x0E || n == 0x32)) cpu->port_write(cpu->user, n, v);
    if (n == 0x40) {
        count_start(cpu, v, old);
    } else if (n == 0x1E) {
        // Only a rising start bit begins a conversion, so rewriting it does not restart one in
        // progress. Clearing it abandons the conversion without an interrupt.
        if ((v & 0x40) && !(old & 0x40))
            cpu->adc_done = cpu->cycles + adc_time(v);
        else if (!(v & 0x40))
            cpu->adc_done = 0;
    }
}
