// The sound MCU: an M37710-family 16-bit CPU at 16,384,000 Hz, its on-chip
// peripherals, the instruction executor and the run loops of its translated
// program. The board's sound glue owns one record and supplies the callbacks.
#pragma once
#include <cstdint>

using m377_bus_read_fn = uint8_t (*)(void* user, uint32_t addr);
using m377_bus_write_fn = void (*)(void* user, uint32_t addr, uint8_t value);
using m377_port_read_fn = uint8_t (*)(void* user, uint8_t sfr, uint8_t current);
using m377_port_write_fn = void (*)(void* user, uint8_t sfr, uint8_t value);

// Processor status bits.
enum : uint16_t {
    M377_C = 0x01,
    M377_Z = 0x02,
    M377_I = 0x04,
    M377_D = 0x08,
    M377_X = 0x10,
    M377_M = 0x20,
    M377_V = 0x40,
    M377_N = 0x80,
};

struct m37710_cpu {
    uint16_t a;
    uint16_t b;
    uint16_t x;
    uint16_t y;
    uint16_t s;
    uint16_t pc;
    uint16_t dpr;
    uint8_t pg;
    uint8_t dt;
    uint16_t ps;
    uint8_t halted;  // after WIT/STP; woken by any interrupt request or peripheral event
    uint16_t pc_trail[64];
    uint32_t trail_pos;
    uint8_t stray_watch;  // arms the one-shot stray timer-register write report
    uint64_t irqs_taken;
    uint32_t pending;  // bit n: interrupt source n
    uint8_t sfr[128];
    uint64_t timer_next[8];
    uint8_t timers_running;
    uint16_t adc_in[8];
    uint16_t adc_out[8];
    uint64_t adc_done;  // 0 while the converter is idle
    uint8_t use_b;      // accumulator select of the current instruction (0x42 prefix)
    const uint8_t* cursor;  // the current instruction's remaining bytes, or null
    uint64_t cycles;
    m377_bus_read_fn bus_read;    // every address from 0x80 up outside the RAM window below
    m377_bus_write_fn bus_write;  // every address from 0x80 up outside the RAM window below
    void* user;
    m377_port_read_fn port_read;    // SFRs 0x0A, 0x0B, 0x0E; may be null
    m377_port_write_fn port_write;  // SFRs 0x0A, 0x0B, 0x0E, 0x32; may be null
    uint32_t fail_addr;  // (bank << 16) | pc of the instruction that stopped the MCU
    uint16_t fail_op;    // 0x200 | sub-opcode, or 0xFFFF for a missing translation
    uint8_t stopped;
    uint32_t sfr_writes;  // counts SFR writes, so a run loop sees peripheral changes
    // RAM the bus serves without side effects, ram_n bytes from ram_lo (0x80
    // or above): accesses there skip the callbacks. Empty after m37710_init.
    uint8_t* ram;
    uint32_t ram_lo;
    uint32_t ram_n;
};

// Life cycle and peripherals.
void m37710_init(m37710_cpu* cpu, m377_bus_read_fn rd, m377_bus_write_fn wr, void* user);
void m37710_reset(m37710_cpu* cpu);
// Raise an interrupt line (16 = INT2, 18 = INT1, 20 = INT0, ...); unknown lines only wake.
void m37710_irq(m37710_cpu* cpu, int16_t line);
// Bring timers and the A-D converter up to `cycles`, then accept at most one interrupt.
void m37710_service(m37710_cpu* cpu);
// True when no pending interrupt would be taken now (none pending, I set, or
// every pending source at or below the current level).
bool m37710_no_interrupt_due(const m37710_cpu* cpu);
// Earliest running timer expiry or A-D completion; all ones when none.
uint64_t m37710_next_event(const m37710_cpu* cpu);
// Write one SFR byte (0x00-0x7F) with its side effects.
void m377_sfr_w(m37710_cpu* cpu, uint8_t n, uint8_t v);

// One instruction whose opcode (and 0x42 prefix) has been fetched already.
void m377_exec(m37710_cpu* cpu, uint16_t opcode);

// Translated program and run loops.
// Runs one instruction at pg:pc from the translation, or stops the MCU.
void step(m37710_cpu* cpu);
// The translation-failure stop.
void trap(m37710_cpu* cpu, uint32_t key, const char* message);
// Runs n cycles (nothing for n <= 0); returns 0.
int32_t snd_run(m37710_cpu* cpu, int32_t n);
// Runs until `cycles` reaches the absolute target.
void run_chunk(m37710_cpu* cpu, uint64_t target);
// The same with the peripherals and interrupts serviced before every
// instruction: the reference for run_chunk, which skips the service while it
// could do nothing.
void run_chunk_stepwise(m37710_cpu* cpu, uint64_t target);
// The stepwise loop through the one executor `m377_exec`, each instruction
// fetched through the cursor: the reference for both.
void run_chunk_reference(m37710_cpu* cpu, uint64_t target);
// Idle-loop skip; limit is an absolute MCU cycle the skip must not reach.
// Returns the cycles advanced, 0 when it declined.
uint64_t snd_spin_fast(m37710_cpu* cpu, uint64_t limit);
// Logs the size of the translation; once at sound start-up.
void snd_executor_init();
// Number of translated (address, width state) variants.
int32_t snd_executor_count();

extern bool g_in_spin;
// Instructions executed by `step` since the start of the process.
extern uint64_t g_snd_steps;
