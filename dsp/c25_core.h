// The master DSP: a TMS320C25 core with the custom part's built-in program,
// advanced one instruction per step through a translated executor.
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define C25_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define C25_PRINTF(f, a)
#endif

struct c25_dsp;

using c25_exec_fn = bool (*)(c25_dsp* d, uint16_t pc);

struct c25_dsp {
    uint16_t prog[65536];   // 0x000-0xFFF built-in program, 0x4000 up the upload
    uint16_t data[65536];   // only addresses below 0x4000 are reached here
    uint32_t* dsp_ram;      // the board's DSP RAM, 32,768 cells
    const int32_t* point_rom;
    uint32_t point_rom_count;
    int32_t point_ram[131072];
    uint32_t half_mode;
    uint16_t half_latch;
    uint32_t point_addr;
    uint32_t point_latch;
    uint32_t bio;
    uint16_t pc;
    uint16_t pfc;
    uint16_t treg;
    int32_t acc;
    int64_t p;
    uint16_t ar[8];
    int32_t arp;
    int32_t arb;
    int32_t dp;
    int32_t pm;
    int32_t sxm;
    int32_t ovm;
    int32_t intm;
    int32_t c;
    int32_t test_bit;
    int32_t cnf;
    uint16_t imr;
    uint16_t prd;
    uint16_t tim;
    int32_t tint_pending;
    uint32_t point_ram_base;
    int32_t pdp_enabled;
    uint16_t port2_value;
    int32_t idle;
    uint32_t pdp_count;
    uint16_t ifr;
    void (*on_port12)(uint16_t value);
    void (*on_port8)(c25_dsp* d, uint16_t value);
    void (*on_pdp_begin)(c25_dsp* d);
    void (*on_port7)(uint16_t value);
    void (*on_port3)(c25_dsp* d);
    uint16_t stack[8];
    int32_t depth;
    int32_t rptc;
    uint16_t last_pc;
    uint64_t steps;
    char err[96];
    int32_t idle_honoured;
    int32_t port3_sets_bio;
    uint16_t poll_pc;
    uint16_t poll_op;
    c25_exec_fn exec;
    const uint16_t* op_words;
};

// The custom part's own program, 4,096 words, carried in the system's data.
extern const uint16_t r58_bios_words[4096];

void r58_reset(c25_dsp* d);
void r58_load_builtin_bios(c25_dsp* d);
// Loads big-endian word files: the program from 0x4000, then the built-in
// program from 0; either path may be null.
bool r58_load(uint16_t* prog, const char* builtin_path, const char* program_path);
bool r58_step(c25_dsp* d);
bool r58_run(c25_dsp* d, int32_t n);

// Shared by the executors.
int64_t pshift(const c25_dsp* d);
void ind(c25_dsp* d, uint32_t code);
bool misc(c25_dsp* d, uint16_t word, uint16_t pc);
void c25_push(c25_dsp* d, uint16_t value);
void c25_tick(c25_dsp* d);
// Formats err, bounded to its size.
void c25_fail(c25_dsp* d, const char* fmt, ...) C25_PRINTF(2, 3);

// Data, program and port space.
uint16_t c25_dr(c25_dsp* d, uint16_t a);
void c25_dw(c25_dsp* d, uint16_t a, uint16_t v);
uint16_t c25_pr(c25_dsp* d, uint16_t a);
void c25_pw(c25_dsp* d, uint16_t a, uint16_t v);
uint16_t c25_port_in(c25_dsp* d, uint32_t port);
void c25_port_out(c25_dsp* d, uint32_t port, uint32_t value);
// The PDP command list processor behind a port-2 read (without the end handling).
void pdp_list(c25_dsp* d);

// Interrupt flag bits.
enum : uint16_t {
    C25_INT0 = 0x01, C25_INT1 = 0x02, C25_INT2 = 0x04,
    C25_TINT = 0x08, C25_RINT = 0x10, C25_XINT = 0x20,
};
