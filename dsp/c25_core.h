// The master DSP: a TMS320C25 core with the custom part's built-in program,
// advanced one instruction per step through a translated executor.
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define C25_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define C25_INLINE inline __attribute__((always_inline))
#else
#define C25_PRINTF(f, a)
#define C25_INLINE __forceinline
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

// Straight-line runs of a translated program: from the record's pc, at most
// limit steps in which nothing can be accepted and the timer does not fire.
// Returns the steps done, 0 when no run starts at pc or the run there is
// longer than limit (the caller then steps), or -1 after a failure.
using c25_run_fn = int32_t (*)(c25_dsp* d, int32_t limit);
// Pairs an executor with its runs; the translated programs register
// themselves at start-up. Returns true.
bool c25_register_runs(c25_exec_fn exec, c25_run_fn runs);
c25_run_fn c25_runs_of(c25_exec_fn exec);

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

template <class D>
inline constexpr bool c25_is_run = false;

// The same three inline, for the translated cases: with the instruction word
// a constant, the addressing mode and the memory region fold away.
uint16_t c25_reverse_carry_add(uint16_t a, uint16_t b);

template <class D>
C25_INLINE void c25_ind(D* d, uint32_t code)
{
    uint16_t& r = d->ar[d->arp & 7];
    switch ((code >> 4) & 7) {
    case 1: r = uint16_t(r - 1); break;
    case 2: r = uint16_t(r + 1); break;
    case 4: r = c25_reverse_carry_add(r, uint16_t(0u - d->ar[0])); break;
    case 5: r = uint16_t(r - d->ar[0]); break;
    case 6: r = uint16_t(r + d->ar[0]); break;
    case 7: r = c25_reverse_carry_add(r, d->ar[0]); break;
    default: break;
    }
    if (code & 8) {
        d->arb = d->arp;
        d->arp = int32_t(code & 7);
    }
}

template <class D>
C25_INLINE int64_t c25_pshift(const D* d)
{
    uint32_t lo = uint32_t(d->p);
    switch (d->pm & 3) {
    case 0: return int32_t(lo);
    case 1: return int32_t(lo << 1);
    case 2: return int32_t(lo << 4);
    default: return int32_t(lo) >> 6;
    }
}

template <class D>
C25_INLINE uint16_t c25_dr_in(D* d, uint16_t a)
{
    if (a & 0x8000) {
        if (!d->dsp_ram)
            return 0;
        uint32_t cell = d->dsp_ram[a & 0x7FFF];
        switch (d->half_mode & 3) {
        case 0: return uint16_t(cell);
        case 1: return uint16_t(cell >> 16);
        case 2: d->half_latch = uint16_t(cell >> 16); return uint16_t(cell);
        default: return 0;
        }
    }
    if (a >= 0x4000)
        return d->prog[a];
    if (a == 2)
        return d->tim;
    if (a == 4)
        return d->imr;
    return d->data[a];
}

template <class D>
C25_INLINE void c25_dw_in(D* d, uint16_t a, uint16_t v)
{
    if (a & 0x8000) {
        if (!d->dsp_ram)
            return;
        uint32_t& cell = d->dsp_ram[a & 0x7FFF];
        switch (d->half_mode & 3) {
        case 0: cell = (cell & 0xFFFF0000u) | v; break;
        case 1: cell = (cell & 0xFFFFu) | uint32_t(v) << 16; break;
        case 2: cell = uint32_t(d->half_latch) << 16 | v; break;
        default: break;
        }
        return;
    }
    if (a >= 0x4000) {
        if constexpr (c25_is_run<D>)
            d->brk = 1;
        d->prog[a] = v;
        return;
    }
    if constexpr (c25_is_run<D>) {
        if (a <= 4)
            d->brk = 1;
    }
    if (a <= 4) {
        if (a == 2)
            d->tim = v;
        else if (a == 3)
            d->prd = v;
        else if (a == 4)
            d->imr = v;
    }
    d->data[a] = v;
}

// Point space: the ROM wins where both would answer.
constexpr uint32_t c25_point_ram_size = 0x20000;
C25_INLINE bool c25_point_get(const c25_dsp* d, uint32_t a, int32_t* out)
{
    a &= 0xFFFFFFu;
    if (d->point_rom && a < d->point_rom_count) {
        *out = d->point_rom[a];
        return true;
    }
    if (uint32_t(a - d->point_ram_base) < c25_point_ram_size) {
        *out = d->point_ram[a - d->point_ram_base];
        return true;
    }
    return false;
}

C25_INLINE void c25_point_put(c25_dsp* d, uint32_t a, uint32_t v)
{
    a &= 0xFFFFFFu;
    if (uint32_t(a - d->point_ram_base) < c25_point_ram_size)
        d->point_ram[a - d->point_ram_base] = int32_t(v & 0xFFFFFFu);
}

// The port reads and writes behind a hook, out of line.
void c25_pdp_read(c25_dsp* d);
void c25_port3_read(c25_dsp* d);

C25_INLINE uint16_t c25_port_in_in(c25_dsp* d, uint32_t port)
{
    int32_t v;
    switch (port) {
    case 0: return c25_point_get(d, d->point_addr, &v) ? uint16_t(v) : uint16_t(0xFFFF);
    case 1: {
        uint16_t r = c25_point_get(d, d->point_addr, &v) ? uint16_t(0x8000 | ((uint32_t(v) >> 16) & 0xFF)) : 0x80FF;
        d->point_addr++;
        return r;
    }
    case 2: c25_pdp_read(d); return 0;
    case 3: c25_port3_read(d); return 0;
    case 9: return 99;
    default: return 0;
    }
}

C25_INLINE void c25_port_out_in(c25_dsp* d, uint32_t port, uint32_t value)
{
    uint16_t v = uint16_t(value);
    switch (port) {
    case 0:
        d->point_latch |= v;
        c25_point_put(d, d->point_addr, d->point_latch);
        d->point_addr++;
        break;
    case 1: d->point_latch = uint32_t(v) << 16; break;
    case 2: d->port2_value = v; break;
    case 3: d->point_addr = d->point_addr << 16 | v; break;
    case 7:
        if (d->on_port7)
            d->on_port7(v);
        break;
    case 8:
        if (d->on_port8)
            d->on_port8(d, v);
        break;
    case 12:
        if (d->on_port12)
            d->on_port12(v);
        break;
    case 13: d->half_mode = v & 3u; break;
    default: break;
    }
}

// Interrupt flag bits.
enum : uint16_t {
    C25_INT0 = 0x01, C25_INT1 = 0x02, C25_INT2 = 0x04,
    C25_TINT = 0x08, C25_RINT = 0x10, C25_XINT = 0x20,
};
