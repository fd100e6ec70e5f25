// Runtime of the translated 68020 program: lookups by guest address, the
// shadow call stack that pairs guest calls with native calls, interrupt entry
// and exit, and the trap and division reports.
#include "board/rr_runtime.h"

#include "board/hx40_state.h"
#include "board/rr_regs.h"
#include "translated/rr_tables.h"

#include <cstdio>
#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace {

// Runs guest calls as native calls while a shadow stack records the guest return address and A7 of
// each open one. Jump targets are found through a memo backed by a binary search of the translated
// tables. A guest return cuts the shadow stack and puts the frame to resume in rr_sh_target;
// native callers then unwind through rr_after_call until that frame is reached. Interrupts share
// the stack, with a marker in place of a return address. Each rr_call_push needs its
// rr_after_call, or the native depth drifts.
constexpr int32_t k_depth = rr_shadow_max;
constexpr uint32_t k_marker = 0xFFFFFFFFu;
constexpr int32_t k_trap_lines = 40;
constexpr uint32_t k_div0_lines = 3;
constexpr const char* k_no_insn = "jump to an address that is no known instruction";


bool warned_native = false;
uintptr_t stack_base = 0;
uintptr_t stack_room = 0;

#if defined(_MSC_VER)
uintptr_t host_sp() { return uintptr_t(_AddressOfReturnAddress()); }
#else
uintptr_t host_sp() { return uintptr_t(__builtin_frame_address(0)); }
#endif

// The native depth only passes the shadow stack's when the guest keeps
// abandoning calls: their native calls never end.
void native_enter()
{
    rr_native_depth++;
    if (rr_native_depth > k_depth + 8 && !warned_native) {
        warned_native = true;
        std::fprintf(stderr, "[RR] %d guest calls are live on the host stack (abandoned calls pile up)\n",
                     int(rr_native_depth));
    }
    uintptr_t sp = host_sp();
    if (stack_room && sp < stack_base && stack_base - sp > stack_room) {
        std::fprintf(stderr, "[RR] host stack exhausted after %d nested guest calls -- stopping\n",
                     int(rr_native_depth));
        hx40_exit(4);
    }
}

} // namespace

uint32_t rr_memo_pc[rr_memo_n];
rr_fn rr_memo_fn[rr_memo_n];

int32_t rr_sh_n = 0;
uint32_t rr_sh_ret[rr_shadow_max];
uint32_t rr_sh_sp[rr_shadow_max];
int32_t rr_sh_target = -1;
uintptr_t rr_stack_floor = 0;

// Depth is measured from the stack position at this call, so it belongs near the start of the
// thread that runs the guest. Of 8 MiB, 1 MiB is kept back and 7 MiB remain; of 1 MiB, half is
// kept back. Zero bytes turns the check off.
void rr_host_stack_set(size_t bytes)
{
    // What runs between two guest calls (a slice of the board, a frame of the
    // host) needs its own room below the last call.
    const uintptr_t reserve = bytes > (uintptr_t(2) << 20) ? uintptr_t(1) << 20 : uintptr_t(bytes / 2);
    stack_base = host_sp();
    stack_room = bytes ? uintptr_t(bytes) - reserve : 0;
    rr_stack_floor = stack_room && stack_base > stack_room ? stack_base - stack_room : 0;
}

namespace {

int32_t push(uint32_t ret)
{
    if (rr_sh_n >= k_depth) {
        std::fprintf(stderr, "[RR] shadow stack overflow at %08X\n", unsigned(ret));
        hx40_exit(4);
    }
    rr_sh_ret[rr_sh_n] = ret;
    rr_sh_sp[rr_sh_n] = rr_al(7);
    rr_ncalls++;
    return rr_sh_n++;
}

// Exact search of the main tables, then the crate range.
rr_fn search(uint32_t pc)
{
    int32_t lo = 0, hi = rr_ia_n - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        uint32_t a = rr_ia_[mid];
        if (pc < a)
            hi = mid - 1;
        else if (pc > a)
            lo = mid + 1;
        else
            return rr_fnp_[rr_if_[mid]];
    }
    return qf_crate_entry(pc);
}

// A search that finds nothing is not stored, so an unknown address is searched for again each time
// and drives no known one out of its slot.
[[gnu::noinline]] rr_fn lookup_miss(uint32_t pc, uint32_t i)
{
    rr_fn fn = search(pc);
    if (fn) {
        rr_memo_pc[i] = pc;
        rr_memo_fn[i] = fn;
    }
    return fn;
}

inline rr_fn lookup(uint32_t pc)
{
    uint32_t i = rr_memo_slot(pc);
    if (rr_memo_fn[i] && rr_memo_pc[i] == pc)
        return rr_memo_fn[i];
    return lookup_miss(pc, i);
}

// Counts saturate: a wrapped trap count would turn a failed run into exit 0.
void bump(uint32_t& n)
{
    if (n != 0xFFFFFFFFu)
        n++;
}

} // namespace

int rr_jump(uint32_t pc, uint32_t site)
{
    if (rd_stop_on) {
        int r = rd_jump_stop(pc, site);
        if (r)
            return r;
    }
    rr_fn fn = lookup(pc);
    if (!fn) {
        rr_trap(site, pc, k_no_insn);
        return 0;
    }
    return rr_tail(fn, pc);
}

int rr_call_ind(uint32_t pc, uint32_t site)
{
    // Stops are off while the called routine runs, so an rr_jump inside it does not consult
    // rd_jump_stop. The old setting comes back on both paths.
    int32_t saved = rd_stop_on;
    rd_stop_on = 0;
    int r = 0;
    if (rr_fn fn = lookup(pc))
        r = rr_run(fn, pc);
    else
        rr_trap(site, pc, k_no_insn);
    rd_stop_on = saved;
    return r;
}

rr_fn rd_lifted_entry(uint32_t pc) { return lookup(pc); }

int rr_call_push(uint32_t ret)
{
    int32_t f = push(ret);
    native_enter();
    return f;
}

int rr_irq_push() { return push(k_marker); }

// Tells the native caller of frame f whether the last guest return was meant for it. With target
// 3, frame 5 gets 1 and must itself return; frame 3 gets 0, clears the target and goes on. No
// target means the callee ended without a guest return, which stops the run.
int rr_after_call(int f)
{
    rr_native_depth--;
    if (rr_sh_target < 0) {
        rd_budget_out();
        std::fprintf(stderr, "[RR] call frame %d returned without rts -- stopping\n", f);
        hx40_exit(5);
    }
    if (rr_sh_target < f)
        return 1;
    rr_sh_target = -1;
    return 0;
}

int rr_return(uint32_t pc)
{
    uint32_t a7 = rr_al(7);
    int32_t k = rr_sh_n - 1;
    // Address and stack must both agree: a call recorded with A7 at 0xFFC returns with A7 at
    // 0x1000. Frames above the match are dropped with it, which is how a guest that skips levels
    // unwinds.
    while (k >= 0 && !(rr_sh_ret[k] == pc && rr_sh_sp[k] + 4u == a7))
        k--;
    if (k < 0) {
        // The guest moved A7 on its own: take the newest call with that address.
        k = rr_sh_n - 1;
        while (k >= 0 && !(rr_sh_ret[k] == pc && rr_sh_ret[k] != k_marker))
            k--;
        if (k < 0)
            return 0;
    }
    rr_sh_n = k;
    rr_sh_target = k;
    rr_ret_to = pc;
    return 1;
}

// Cuts back to the newest marker, dropping calls the handler left open, and aims the unwinding at
// the frame that pushed it.
int rr_rte()
{
    int32_t k = rr_sh_n - 1;
    while (k >= 0 && rr_sh_ret[k] != k_marker)
        k--;
    if (k < 0) {
        std::fprintf(stderr, "[RR] rte with no interrupt on the shadow stack\n");
        hx40_exit(6);
    }
    rr_sh_n = k;
    rr_sh_target = k;
    rr_ret_to = k_marker;
    return k;
}

void rr_shadow_prune()
{
    if (rr_sh_n == 0)
        return;
    uint32_t a7 = rr_al(7);
    int32_t n = rr_sh_n;
    // A frame recorded below the present A7 has been popped by the guest. An equal value stays,
    // and the scan ends at the first frame still live.
    while (n > 0 && rr_sh_sp[n - 1] < a7)
        n--;
    if (n == rr_sh_n)
        return;
    rr_sh_n = n;
    int32_t markers = 0;
    for (int32_t i = 0; i < n; i++)
        markers += rr_sh_ret[i] == k_marker;
    rr_in_irq = markers;
}

void rr_shadow_save(int32_t* depth, int32_t* target, uint32_t* ret_to)
{
    *depth = rr_sh_n;
    *target = rr_sh_target;
    *ret_to = rr_ret_to;
}

// Only the three scalars are restored; the entries stay in their arrays. The depth is clamped so
// that later scans index inside them.
void rr_shadow_load(int32_t depth, int32_t target, uint32_t ret_to)
{
    rr_sh_n = depth < 0 ? 0 : depth > k_depth ? k_depth : depth;
    rr_sh_target = target;
    rr_ret_to = ret_to;
}

void rr_deliver_irqs(int (*level)())
{
    if (rr_in_irq > 4)
        return;
    int l = level();
    // Level 7 cannot be masked. Others must exceed the mask, so a mask of 3 holds back level 3 and
    // lets 4 in.
    while (l != 0 && (l == 7 || l > (R.ipl & 7))) {
        rr_irq_enter(l);
        if (level() == l)
            return; // not acknowledged: its source is still pending
        l = level();
    }
}

void rr_irq_enter(int level)
{
    if (level < 1 || level > 7)
        return;
    // No exception frame goes to guest memory here: the status is kept in this array and put back
    // at the end, whatever flags the handler left.
    const uint8_t saved[8] = {R.t, R.s, R.ipl, R.x, R.n, R.z, R.v, R.c};
    // Level 4 reads its handler from VBR + 0x70, the 68K's autovector slot.
    uint32_t handler = rr_read(rr_ld32(R.vbr) + 0x60u + 4u * uint32_t(level), 4);
    R.s = 1;
    R.ipl = uint8_t(level);
    rr_in_irq++;
    rr_n_irq[level]++;
    rr_store_sr();
    int32_t m = push(k_marker);
    native_enter();
    {
        rr_chain c;
        rr_drain(rr_jump(handler, k_marker));
    }
    rr_native_depth--;
    if (rr_sh_target != m) {
        std::fprintf(stderr, "[RR] irq handler %08X ended without rte\n", unsigned(handler));
        hx40_exit(6);
    }
    rr_sh_target = -1;
    // A prune inside the handler may already have recounted this one away.
    if (rr_in_irq > 0)
        rr_in_irq--;
    R.t = saved[0];
    R.s = saved[1];
    R.ipl = saved[2];
    R.x = saved[3];
    R.n = saved[4];
    R.z = saved[5];
    R.v = saved[6];
    R.c = saved[7];
    rr_store_sr();
}

void rr_trap(uint32_t site, uint32_t target, const char* text)
{
    rd_budget_out();
    if (rd_quiet)
        return;
    bump(rr_n_traps);
    // Trap 40 prints its line and then the notice; later ones only count.
    if (rr_n_traps > uint32_t(k_trap_lines))
        return;
    std::fprintf(stderr, "[TRAP] f%u at 0x%06X -> 0x%08X: %s\n", unsigned(rr_frame), unsigned(site),
                 unsigned(target), text ? text : "");
    if (rr_n_traps == uint32_t(k_trap_lines))
        std::fprintf(stderr, "[TRAP] (further traps counted, not printed)\n");
}

void rr_div0(const char* text)
{
    if (rd_quiet)
        return;
    bump(rr_n_div0);
    if (rr_n_div0 <= k_div0_lines)
        std::fprintf(stderr, "[RR] f%u: %s (the 68K takes vector 5); continuing with 0\n", unsigned(rr_frame),
                     text ? text : "");
}

int32_t rr_shadow_depth() { return rr_sh_n; }
int32_t rr_shadow_target() { return rr_sh_target; }
uint32_t rr_shadow_ret(int32_t i) { return i >= 0 && i < rr_sh_n ? rr_sh_ret[i] : 0; }
uint32_t rr_shadow_sp(int32_t i) { return i >= 0 && i < rr_sh_n ? rr_sh_sp[i] : 0; }
