// Runtime of the translated 68020 program: dispatch by guest address, the
// shadow call stack, interrupt entry and exit, trap and division reports, and
// the cells every generated routine shares.
#pragma once
#include <cstddef>
#include <cstdint>

// A translated routine: started at any guest instruction address it owns.
using rr_fn = int (*)(uint32_t pc);

// ---- Tail transfers ---------------------------------------------------------
// The host compilers give no guaranteed tail call, so a routine that leaves by
// a tail transfer hands its continuation back instead: it returns rr_tail(fn,
// pc), and whoever made the nested native call (a guest call site, the
// interrupt entry, the harness) runs the continuation in a loop. The host stack
// therefore grows only with guest calls and interrupts, never with jumps.
extern rr_fn rr_next_fn;
extern uint32_t rr_next_pc;

inline int rr_tail(rr_fn fn, uint32_t pc)
{
    rr_next_fn = fn;
    rr_next_pc = pc;
    return 0;
}

// A tail transfer may also call the next routine directly, as the last act of
// the routine that leaves: optimising compilers turn such a call into a jump,
// and without that each one keeps the leaving routine's frame until the chain
// returns. rr_hops counts the direct transfers since the chain last came back
// to a loop below; at rr_hop_max the transfer hands its continuation back
// instead, so a chain never holds more than rr_hop_max frames.
extern int32_t rr_hops;
#if defined(__OPTIMIZE__) || (defined(_MSC_VER) && !defined(_DEBUG))
constexpr int32_t rr_hop_max = 16;
#else
constexpr int32_t rr_hop_max = 4;
#endif

inline int rr_hop(rr_fn fn, uint32_t pc)
{
    if (rr_hops < rr_hop_max) {
        rr_hops++;
        return fn(pc);
    }
    return rr_tail(fn, pc);
}
// The same for the continuation that a transfer such as rr_jump left behind
// (r is its result when it left none).
inline int rr_hop_on(int r)
{
    if (rr_next_fn && rr_hops < rr_hop_max) {
        rr_fn fn = rr_next_fn;
        rr_next_fn = nullptr;
        rr_hops++;
        return fn(rr_next_pc);
    }
    return r;
}

// The tables never change, so a lookup's hit can be remembered: computed
// jumps and returns that leave a routine come back to the same few addresses.
// A slot holds an address and the routine the search found for it (null: empty).
constexpr uint32_t rr_memo_n = 1024;
extern uint32_t rr_memo_pc[rr_memo_n];
extern rr_fn rr_memo_fn[rr_memo_n];
constexpr uint32_t rr_memo_slot(uint32_t pc) { return (pc >> 1) & (rr_memo_n - 1); }

// Runs the continuations left behind by a routine that returned r; gives the
// result of the last routine that really returned.
inline int rr_drain(int r)
{
    while (rr_next_fn) {
        rr_fn fn = rr_next_fn;
        rr_next_fn = nullptr;
        rr_hops = 0;
        r = fn(rr_next_pc);
    }
    return r;
}

// A nested chain (guest call, handler run, reset entry) counts its own direct
// transfers; the caller's count is back when it returns.
struct rr_chain {
    int32_t saved = rr_hops;
    rr_chain() { rr_hops = 0; }
    ~rr_chain() { rr_hops = saved; }
    rr_chain(const rr_chain&) = delete;
    rr_chain& operator=(const rr_chain&) = delete;
};
inline int rr_run(rr_fn fn, uint32_t pc)
{
    rr_chain c;
    return rr_drain(fn(pc));
}

// ---- Inline bus path ------------------------------------------------------------
// The two regions whose bytes are plain storage, for the translated code's
// inline accesses: the program ROM (reads) and the work RAM (reads and
// writes). Everything else, and every access while a pointer is null, goes to
// rr_read and rr_write. A work-RAM write at the offset *wram_watch takes the
// bus call too, so a write watch still sees it.
constexpr uint32_t rr_rom_end = 0x400000u;
constexpr uint32_t rr_wram_base = 0xE00000u;
constexpr uint32_t rr_wram_size = 0x40000u;
struct rr_mem_view {
    const uint8_t* rom;
    uint8_t* wram;
    const uint32_t* wram_watch;
};
extern rr_mem_view rr_mem;

// ---- Shared cells -----------------------------------------------------------
extern int32_t rr_budget;   // guest instructions left in the slice
extern uint32_t rr_ret_to;  // where the unwinding call site resumes
extern uint32_t rr_frame;   // finished frames, advanced by the scheduler

extern int32_t rr_in_irq;
extern uint32_t rr_n_irq[8];
extern uint32_t rr_n_traps;
extern uint32_t rr_n_div0;
extern uint32_t rr_ncalls;

// Guest calls and interrupt entries whose native call is still on the host
// stack. Above the shadow stack's depth only when pruned calls pile up (logged
// once).
extern int32_t rr_native_depth;

// Host stack for the thread that runs the translated program. A nested guest
// call of a small routine takes about 100 bytes at -O2 and 300 in an -O0
// sanitizer build; this leaves over 60 KiB for each of 4,096 calls, room for
// the largest generated routines unoptimised and for abandoned calls that pile
// up. Only reserved: pages are committed as the stack grows.
constexpr size_t rr_host_stack_bytes = size_t(256) << 20;

// Called first on the thread that runs the program, with its stack size: a
// guest call that would come near the end of that stack then stops the
// process with exit code 4 instead of overflowing it. 0 turns the guard off.
void rr_host_stack_set(size_t bytes);

// Debugger interface: never switched on in this system.
extern int32_t rd_on, rd_stop_on, rd_poll_rec, rd_quiet, rd_cov_on;
int rd_hook(uint32_t addr);
int rd_jump_stop(uint32_t target, uint32_t site);
void rd_poll_snap();
void rd_budget_out();
void rd_cov_ins();
int lift_env_init();
int lift_env_active();

// ---- Operations -------------------------------------------------------------
// In tail position: returns rr_tail(owner, pc), a stop request, or 0 after a trap.
int rr_jump(uint32_t pc, uint32_t site);
// Nested: runs the owner of pc to its end.
int rr_call_ind(uint32_t pc, uint32_t site);
rr_fn rd_lifted_entry(uint32_t pc);

int rr_call_push(uint32_t ret);
int rr_irq_push();
int rr_after_call(int f);
int rr_return(uint32_t pc);
int rr_rte();
void rr_shadow_prune();
void rr_shadow_save(int32_t* depth, int32_t* target, uint32_t* ret_to);
void rr_shadow_load(int32_t depth, int32_t target, uint32_t ret_to);

void rr_deliver_irqs(int (*level)());
void rr_irq_enter(int level);
void rr_trap(uint32_t site, uint32_t target, const char* text);
void rr_div0(const char* text);

// Shadow-stack introspection for the scheduler and the tests.
int32_t rr_shadow_depth();
int32_t rr_shadow_target();
uint32_t rr_shadow_ret(int32_t i);
uint32_t rr_shadow_sp(int32_t i);

// ---- The shadow call stack, for the translated code's inline common cases ------
// Frames: the return address and A7 after the push of each live guest call;
// rr_sh_target is the frame a return unwinds to (-1: none).
constexpr int32_t rr_shadow_max = 4096;
extern int32_t rr_sh_n;
extern int32_t rr_sh_target;
extern uint32_t rr_sh_ret[rr_shadow_max];
extern uint32_t rr_sh_sp[rr_shadow_max];
// The lowest host stack address at which a guest call may begin; 0: no guard.
extern uintptr_t rr_stack_floor;

// One slice of the board (the scheduler); called at poll points.
void rr_tick();

// Ends the process with code: flushes every stream, then runs the exit hooks.
[[noreturn]] void hx40_exit(int code);
