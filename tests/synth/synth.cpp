// The synthetic translated program: routines in the generated form over the
// runtime's contract (budget, polls, shadow frames, tail transfers), and its
// dispatch tables. See synth.h for the guest layout.
#include "tests/synth/synth.h"

#include "board/hx40_state.h"
#include "board/hx40_xlident.h"
#include "board/rr_regs.h"
#include "translated/rr_tables.h"

#include <cstdlib>

// Emulates a small guest program whose routines are C++ functions that switch on a guest address,
// so each can be entered at its start or resumed midway. Steps charge a shared budget and act on
// the register file R and guest memory through the rr_ functions. Calls and returns pass through
// call(), rts() and stays(), which either continue the same switch at a new pc or hand a result
// back to the runtime. The tables at the end map an address to its routine. Callbacks in
// synth_cfg() and switches from the environment divert chosen steps.
uintptr_t synth_sp_lo = 0, synth_sp_hi = 0;

synth_config& synth_cfg()
{
    // Built on the first call, so code running during static initialisation elsewhere can use it
    // too.
    static synth_config c;
    return c;
}

namespace {

// ---- Routine form -------------------------------------------------------------

void charge() { rr_budget -= 1; }

void poll()
{
    // The snapshot comes before the tick, so it records the state as it was before rr_tick() could
    // change anything.
    if (rd_poll_rec)
        rd_poll_snap();
    // Straight-line steps charge without polling, so the budget can already be below zero here;
    // hence a test for less than one and not for equality.
    if (rr_budget < 1)
        rr_tick();
}

// One unsigned compare covers both ends: a pc below first wraps to a huge value. For 0x110D0 to
// 0x110E8 the limit is 0x19; 0x110E8 gives 0x18 and passes, 0x110CF gives 0xFFFFFFFF and fails.
bool in_span(uint32_t pc, uint32_t first, uint32_t last) { return pc - first < last - first + 1u; }

// The hook runs only when a routine is entered at its first address, not when it is resumed
// midway. A nonzero result must be returned by the routine at once, before it charges or changes
// anything.
int head(uint32_t pc, uint32_t entry) { return pc == entry && rd_on ? rd_hook(entry) : 0; }

// Direct transfer to another routine's entry.
int to_entry(rr_fn fn, uint32_t target, uint32_t site)
{
    // A nonzero stop result replaces the transfer, so the target routine does not run. There is no
    // poll here; a loop built from such transfers has to poll elsewhere, as 0x13102 does.
    if (rd_stop_on) {
        if (int r = rd_jump_stop(target, site))
            return r;
    }
    return rr_tail(fn, target);
}

// Guest call (fn null: the target is known only now). 0 with *pc the address
// to resume at, or the value the calling routine returns.
int call(rr_fn fn, uint32_t target, uint32_t site, uint32_t ret, uint32_t* pc)
{
    // The return address goes on the guest stack before the shadow frame is pushed and before the
    // poll, so whatever runs in rr_tick() finds the call complete. With A7 at 0xE40000 the address
    // lands at 0xE3FFFC.
    uint32_t sp = rr_al(7) - 4u;
    rr_set_al(7, sp);
    rr_write(sp, 4, ret);
    int f = rr_call_push(ret);
    poll();
    if (fn)
        rr_run(fn, target);
    else
        rr_call_ind(target, site);
    // Nonzero means that the call did not come back to this frame in the ordinary way; the caller
    // returns the value and skips its code after the call.
    if (int e = rr_after_call(f))
        return e;
    *pc = rr_ret_to;
    return 0;
}

// RTS: nonzero when a shadow frame matched; else *pc is the popped address,
// polled for, to be taken as a jump.
int rts(uint32_t* pc)
{
    // The pop is finished, with R.pc and A7 both updated, before rr_return() looks for a frame, so
    // the guest state is already right on either way out.
    uint32_t sp = rr_al(7);
    uint32_t a = rr_read(sp, 4);
    rr_st32(R.pc, a);
    rr_set_al(7, sp + 4u);
    if (int e = rr_return(a))
        return e;
    poll();
    *pc = a;
    return 0;
}

// After a call or an RTS (e its result): true to dispatch *pc inside the
// routine [first, last]; false with *r what the routine returns.
bool stays(int e, const uint32_t* pc, uint32_t first, uint32_t last, uint32_t site, int* r)
{
    // The result is tested first because *pc is meaningful only when e is 0. An address inside the
    // span that is no case label still returns true, and the routine's default branch then passes
    // it to rr_jump().
    if (e) {
        *r = e;
        return false;
    }
    if (in_span(*pc, first, last))
        return true;
    *r = rr_jump(*pc, site);
    return false;
}

// X is left alone, unlike in addq_flags(), so an earlier carry out of an addition survives a move
// or test.
void logic_flags(uint32_t r)
{
    R.n = uint8_t(r >> 31);
    R.z = r == 0;
    R.v = 0;
    R.c = 0;
}

void moveq(int reg, uint32_t v)
{
    rr_set_dl(reg, v);
    logic_flags(v);
}

// Carry shows as the sum wrapping below d: 0xFFFFFFFF + 1 gives 0, setting C, X and Z but not V.
// Overflow needs operands of equal sign and a result of the other: 0x7FFFFFFF + 1 gives
// 0x80000000, setting V and N but not C.
uint32_t addq_flags(uint32_t d, uint32_t s)
{
    uint32_t r = d + s;
    R.x = R.c = r < d;
    R.v = ((~(d ^ s) & (d ^ r)) >> 31) != 0;
    R.n = uint8_t(r >> 31);
    R.z = r == 0;
    return r;
}

void addq_long_mem(uint32_t addr) { rr_write(addr, 4, addq_flags(rr_read(addr, 4), 1)); }

// ---- Misbehaviour switches ------------------------------------------------------

struct switches {
    bool loaded = false;
    // A negative count turns the event off; 0 makes it due on the first check.
    int64_t trap_at = -1, eeprom_at = -1;
    bool ret = false, badjump = false, abandon = false;
    // Latches that keep each event to one firing until the switches are loaded again.
    bool trapped = false, eeprom_done = false;
};
switches sw;

// Unset and empty both give -1, which means off. Text without leading digits gives 0, which for
// the count switches means due at once.
int64_t env_num(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoll(v, nullptr, 10) : -1;
}

void load_switches()
{
    // Starting from a fresh object also clears the two latches, so a reload arms the trap and the
    // write again.
    sw = switches();
    sw.loaded = true;
    sw.trap_at = env_num("SYNTH_TRAP_AT");
    sw.eeprom_at = env_num("SYNTH_EEPROM_AT");
    sw.ret = env_num("SYNTH_RETURN") == 1;
    sw.badjump = env_num("SYNTH_BADJUMP") == 1;
    sw.abandon = env_num("SYNTH_ABANDON") == 1;
}

void count_switches()
{
    // Once neither event is pending, the guest counter is no longer read on each pass of the loop.
    if ((sw.trap_at < 0 || sw.trapped) && (sw.eeprom_at < 0 || sw.eeprom_done))
        return;
    // This is the long that L_90C8_at increments. It can advance by more than one between two
    // checks, so the tests below use >= and not equality.
    int64_t count = rr_read(0xE00004, 4);
    if (sw.trap_at >= 0 && !sw.trapped && count >= sw.trap_at) {
        // Latched before the trap, so that a later pass cannot raise it again even if rr_trap()
        // does not return here.
        sw.trapped = true;
        rr_trap(0x110E0, 0, "invalid instruction (data disassembled as code)");
    }
    if (sw.eeprom_at >= 0 && !sw.eeprom_done && count >= sw.eeprom_at) {
        sw.eeprom_done = true;
        rr_write(0x460000, 1, 0x5A);
    }
}

} // namespace

// Needed when the environment changes after the first run, since L_110D0_at loads the switches
// only once by itself.
void synth_reload_env() { load_switches(); }

// ---- Routines -----------------------------------------------------------------------

int L_90C8_at(uint32_t pc)
{
    if (int r = head(pc, 0x90C8))
        return r;
    switch (pc) {
    case 0x90C8:
        charge();
        rr_write(0x700004, 1, 0);
        logic_flags(0);
        [[fallthrough]];
    case 0x90CE:
        charge();
        addq_long_mem(0xE00004);
        [[fallthrough]];
    case 0x90D4:
        // Leaves with 0 before this step is charged and without rr_rte(), so the handler ends with
        // no return from exception.
        if (synth_cfg().handler_no_rte)
            return 0;
        charge();
        return rr_rte();
    default:
        return rr_jump(pc, pc);
    }
}

// Sets up once, then loops from 0x110E0 to 0x110E8: bump the long at 0xE00000, call L_11100_at,
// branch back. D6 is cleared only on the way in, so it counts the calls made.
int L_110D0_at(uint32_t pc)
{
    if (int r = head(pc, 0x110D0))
        return r;
    if (!sw.loaded)
        load_switches();
    int r = 0;
    for (;;) {
        switch (pc) {
        case 0x110D0:
            charge();
            rr_write(0x700000, 1, 0x04);
            [[fallthrough]];
        case 0x110D8:
            charge();
            R.t = 0;
            R.s = 1;
            R.ipl = 0;
            R.x = R.n = R.z = R.v = R.c = 0;
            // The separate fields are set first and stored together, so the status register never
            // holds a half-made mixture.
            rr_store_sr();
            // These diversions come after the status store, so they run with the new mask. If
            // several are on, the return wins over the bad jump, and that over the abandoned
            // calls.
            if (sw.ret)
                return 0;
            if (sw.badjump)
                return rr_jump(0x1004, 0x1004);
            if (sw.abandon) {
                // Into the routine that abandons each call it makes.
                rr_set_al(1, 0x16008);
                return rr_jump(0x16000, 0x110D8);
            }
            [[fallthrough]];
        case 0x110DC:
            charge();
            moveq(6, 0);
            [[fallthrough]];
        case 0x110DE:
            charge();
            [[fallthrough]];
        case 0x110E0:
            charge();
            count_switches();
            addq_long_mem(0xE00000);
            [[fallthrough]];
        case 0x110E6:
            charge();
            // The return address 0x110E8 is inside the span, so an ordinary return continues with
            // the case below.
            if (stays(call(L_11100_at, 0x11100, 0x110E6, 0x110E8, &pc), &pc, 0x110D0, 0x110E8, 0x110E6, &r))
                continue;
            return r;
        case 0x110E8:
            charge();
            // The backward branch polls, which bounds how long the loop can run before rr_tick()
            // gets its turn.
            poll();
            pc = 0x110E0;
            continue;
        default:
            return rr_jump(pc, pc);
        }
    }
}

int L_11100_at(uint32_t pc)
{
    if (int r = head(pc, 0x11100))
        return r;
    int r = 0;
    for (;;) {
        switch (pc) {
        case 0x11100:
            charge();
            rr_set_dl(6, addq_flags(rr_dl(6), 1));
            [[fallthrough]];
        case 0x11102:
            charge();
            if (stays(rts(&pc), &pc, 0x11100, 0x11102, 0x11102, &r))
                continue;
            return r;
        default:
            return rr_jump(pc, pc);
        }
    }
}

// P and Q of the unwinding example share their shape: a call, a marking
// instruction at the return address, an RTS.
static int call_mark_return(uint32_t pc, uint32_t entry, rr_fn callee, uint32_t target, int mark_reg)
{
    if (int r = head(pc, entry))
        return r;
    // Both callers rely on this spacing: entry 0x12000 gives 0x12004 and 0x12006, which must also
    // stand in rr_ia_.
    const uint32_t ret = entry + 4, last = entry + 6;
    int r = 0;
    for (;;) {
        if (pc == entry) {
            charge();
            // If the callee drops this routine's return address, the call yields nonzero and the
            // marking step is skipped.
            if (stays(call(callee, target, entry, ret, &pc), &pc, entry, last, entry, &r))
                continue;
            return r;
        }
        if (pc == ret) {
            charge();
            moveq(mark_reg, uint32_t(mark_reg));
            if (synth_cfg().note)
                synth_cfg().note(ret);
            // Falls into the RTS below, which is also where a resume at last arrives directly.
            pc = last;
        }
        if (pc != last)
            return rr_jump(pc, pc);
        charge();
        if (stays(rts(&pc), &pc, entry, last, last, &r))
            continue;
        return r;
    }
}

int L_12000_at(uint32_t pc) { return call_mark_return(pc, 0x12000, L_12100_at, 0x12100, 1); }
int L_12100_at(uint32_t pc) { return call_mark_return(pc, 0x12100, L_12200_at, 0x12200, 2); }

int L_12200_at(uint32_t pc)
{
    if (int r = head(pc, 0x12200))
        return r;
    if (pc != 0x12200)
        return rr_jump(pc, pc);
    charge();
    return to_entry(L_12300_at, 0x12300, 0x12200);
}

int L_12300_at(uint32_t pc)
{
    if (int r = head(pc, 0x12300))
        return r;
    switch (pc) {
    case 0x12300:
        charge();
        logic_flags(rr_dl(0));
        [[fallthrough]];
    case 0x12302:
        charge();
        // D0 decides whether a frame is dropped. Starting from 0x12000 with D0 zero, the jump
        // skips the stack adjustment and the RTS returns to 0x12104, so both D2 and D1 get marked.
        if (R.z)
            return rr_jump(0x12402, 0x12302);
        [[fallthrough]];
    case 0x12306:
        charge();
        return to_entry(L_12400_at, 0x12400, 0x12306);
    default:
        return rr_jump(pc, pc);
    }
}

int L_12400_at(uint32_t pc)
{
    if (int r = head(pc, 0x12400))
        return r;
    int r = 0;
    for (;;) {
        switch (pc) {
        case 0x12400:
            charge();
            // Discards the top return address. Starting from 0x12000 that is 0x12104, so the RTS
            // pops 0x12004 instead: D1 is marked and D2 is not.
            rr_set_al(7, rr_al(7) + 4u);
            [[fallthrough]];
        case 0x12402:
            charge();
            if (stays(rts(&pc), &pc, 0x12400, 0x12402, 0x12402, &r))
                continue;
            return r;
        default:
            return rr_jump(pc, pc);
        }
    }
}

// Forms one loop with L_13100_at, which jumps back into the middle of this routine at 0x13002.
// With D0 at 3 on entry, D1 gains 2 before the RTS; D0 at 0 wraps and runs on for a very long
// time.
int L_13000_at(uint32_t pc)
{
    if (int r = head(pc, 0x13000))
        return r;
    int r = 0;
    for (;;) {
        switch (pc) {
        case 0x13000:
            charge();
            [[fallthrough]];
        case 0x13002:
            charge();
            rr_set_dl(0, rr_dl(0) - 1u);
            R.z = rr_dl(0) == 0;
            [[fallthrough]];
        case 0x13004:
            charge();
            if (!R.z)
                return to_entry(L_13100_at, 0x13100, 0x13004);
            [[fallthrough]];
        case 0x13008:
            charge();
            if (stays(rts(&pc), &pc, 0x13000, 0x13008, 0x13008, &r))
                continue;
            return r;
        default:
            return rr_jump(pc, pc);
        }
    }
}

int L_13100_at(uint32_t pc)
{
    if (int r = head(pc, 0x13100))
        return r;
    switch (pc) {
    case 0x13100:
        charge();
        rr_set_dl(1, rr_dl(1) + 1u);
        [[fallthrough]];
    case 0x13102:
        charge();
        poll();
        return rr_jump(0x13002, 0x13102);
    default:
        return rr_jump(pc, pc);
    }
}

// Recurses through real guest calls, D0 levels deep: with D0 at 3 it is entered three times, and
// the innermost entry skips the call.
int L_14000_at(uint32_t pc)
{
    if (int r = head(pc, 0x14000))
        return r;
    int r = 0;
    for (;;) {
        switch (pc) {
        // The braces are required: without them the later case labels would jump past initialised
        // locals, which C++ rejects.
        case 0x14000: {
            charge();
            // The address of a volatile local stands for the host stack depth of this entry; the
            // lowest and highest seen show how much host stack the recursion took. Zero in
            // synth_sp_lo means no sample yet.
            volatile char here = 0;
            uintptr_t sp = uintptr_t(&here);
            if (!synth_sp_lo || sp < synth_sp_lo)
                synth_sp_lo = sp;
            if (sp > synth_sp_hi)
                synth_sp_hi = sp;
            rr_set_dl(0, rr_dl(0) - 1u);
            R.z = rr_dl(0) == 0;
        }
            [[fallthrough]];
        case 0x14002:
            charge();
            if (R.z) {
                pc = 0x1400A;
                continue;
            }
            [[fallthrough]];
        case 0x14004:
            charge();
            if (stays(call(L_14000_at, 0x14000, 0x14004, 0x14008, &pc), &pc, 0x14000, 0x1400A, 0x14004, &r))
                continue;
            return r;
        case 0x14008:
            charge();
            [[fallthrough]];
        case 0x1400A:
            charge();
            if (stays(rts(&pc), &pc, 0x14000, 0x1400A, 0x1400A, &r))
                continue;
            return r;
        default:
            return rr_jump(pc, pc);
        }
    }
}

int L_15000_at(uint32_t pc)
{
    if (int r = head(pc, 0x15000))
        return r;
    switch (pc) {
    case 0x15000:
        charge();
        if (synth_cfg().ack)
            synth_cfg().ack();
        [[fallthrough]];
    case 0x15006:
        charge();
        R.t = 1;
        R.s = 0;
        R.ipl = 0;
        // Flipping makes each condition code differ from what it was just before, so any that
        // rr_rte() failed to restore would show.
        R.x ^= 1;
        R.n ^= 1;
        R.z ^= 1;
        R.v ^= 1;
        R.c ^= 1;
        rr_store_sr();
        [[fallthrough]];
    case 0x1500A:
        charge();
        return rr_rte();
    default:
        return rr_jump(pc, pc);
    }
}

int L_15100_at(uint32_t pc)
{
    if (int r = head(pc, 0x15100))
        return r;
    if (pc != 0x15100)
        return rr_jump(pc, pc);
    charge();
    // With a single instruction there is no span to stay in, so an unmatched address goes straight
    // to rr_jump().
    if (int e = rts(&pc))
        return e;
    return rr_jump(pc, 0x15100);
}

int L_15200_at(uint32_t pc)
{
    if (int r = head(pc, 0x15200))
        return r;
    int r = 0;
    for (;;) {
        switch (pc) {
        case 0x15200:
            charge();
            if (stays(call(L_15300_at, 0x15300, 0x15200, 0x15204, &pc), &pc, 0x15200, 0x15206, 0x15200, &r))
                continue;
            return r;
        case 0x15204:
            charge();
            // D4 becomes 9 only if execution reaches the return address, although the callee
            // leaves by rr_rte().
            moveq(4, 9);
            [[fallthrough]];
        case 0x15206:
            charge();
            return rr_rte();
        default:
            return rr_jump(pc, pc);
        }
    }
}

// Ends a call with rr_rte() and not rts(), so the 0x15204 pushed by L_15200_at is not taken off by
// an ordinary return.
int L_15300_at(uint32_t pc)
{
    if (int r = head(pc, 0x15300))
        return r;
    if (pc != 0x15300)
        return rr_jump(pc, pc);
    charge();
    return rr_rte();
}

int L_15400_at(uint32_t pc)
{
    if (int r = head(pc, 0x15400))
        return r;
    int r = 0;
    for (;;) {
        switch (pc) {
        case 0x15400:
            charge();
            // The null function sends call() through rr_call_ind(), which has to find the routine
            // from the address in D0.
            if (stays(call(nullptr, rr_al(0), 0x15400, 0x15402, &pc), &pc, 0x15400, 0x15404, 0x15400, &r))
                continue;
            return r;
        case 0x15402:
            charge();
            moveq(3, 3);
            [[fallthrough]];
        case 0x15404:
            charge();
            if (stays(rts(&pc), &pc, 0x15400, 0x15404, 0x15404, &r))
                continue;
            return r;
        default:
            return rr_jump(pc, pc);
        }
    }
}

int L_16000_at(uint32_t pc)
{
    if (int r = head(pc, 0x16000))
        return r;
    int r = 0;
    for (;;) {
        switch (pc) {
        case 0x16000:
            charge();
            // Throws away everything stacked so far. With A1 at 0x16008, each call pushes at
            // 0xE3FEFC and the callee resets A7 again, so the calls pile up without returning.
            rr_set_al(7, 0xE3FF00);
            [[fallthrough]];
        case 0x16006:
            charge();
            // The target is read before the poll, so a change to A1 during rr_tick() cannot
            // redirect this jump.
            pc = rr_al(1);
            poll();
            if (in_span(pc, 0x16000, 0x1600C))
                continue;
            return rr_jump(pc, 0x16006);
        case 0x16008:
            charge();
            if (stays(call(L_16000_at, 0x16000, 0x16008, 0x1600C, &pc), &pc, 0x16000, 0x1600C, 0x16008, &r))
                continue;
            return r;
        case 0x1600C:
            charge();
            if (stays(rts(&pc), &pc, 0x16000, 0x1600C, 0x1600C, &r))
                continue;
            return r;
        default:
            return rr_jump(pc, pc);
        }
    }
}

// Has no head() hook and no entries in rr_ia_; qf_crate_entry() hands it out, and only for its
// first address.
int synth_crate_run(uint32_t pc)
{
    int r = 0;
    for (;;) {
        switch (pc) {
        case 0x4A4A2:
            charge();
            moveq(5, 7);
            [[fallthrough]];
        case 0x4A4A4:
            charge();
            if (stays(rts(&pc), &pc, 0x4A4A2, 0x4A4A4, 0x4A4A4, &r))
                continue;
            return r;
        default:
            return rr_jump(pc, pc);
        }
    }
}

// ---- Dispatch tables ----------------------------------------------------------------

const uint32_t rr_ia_[] = {
    0x90C8,  0x90CE,  0x90D4,                                              // 0
    0x110D0, 0x110D8, 0x110DC, 0x110DE, 0x110E0, 0x110E6, 0x110E8,          // 1
    0x11100, 0x11102,                                                      // 2
    0x12000, 0x12004, 0x12006,                                             // 3
    0x12100, 0x12104, 0x12106,                                             // 4
    0x12200,                                                               // 5
    0x12300, 0x12302, 0x12306,                                             // 6
    0x12400, 0x12402,                                                      // 7
    0x13000, 0x13002, 0x13004, 0x13008,                                    // 8
    0x13100, 0x13102,                                                      // 9
    0x14000, 0x14002, 0x14004, 0x14008, 0x1400A,                           // 10
    0x15000, 0x15006, 0x1500A,                                             // 11
    0x15100,                                                               // 12
    0x15200, 0x15204, 0x15206,                                             // 13
    0x15300,                                                               // 14
    0x15400, 0x15402, 0x15404,                                             // 15
    0x16000, 0x16006, 0x16008, 0x1600C,                                    // 16
};

// Runs parallel to rr_ia_, giving each address its index in rr_fnp_. For example 0x12004 is
// element 13, whose value 3 selects L_12000_at.
const uint32_t rr_if_[] = {
    0,  0,  0,  1,  1,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  4,  5,  6,  6,  6,  7,  7,
    8,  8,  8,  8,  9,  9,  10, 10, 10, 10, 10, 11, 11, 11, 12, 13, 13, 13, 14, 15, 15, 15, 16, 16, 16, 16,
};

// The order must match the numbers in rr_if_. The closing null is element 17, which no address
// refers to.
const rr_fn rr_fnp_[] = {
    L_90C8_at,  L_110D0_at, L_11100_at, L_12000_at, L_12100_at, L_12200_at, L_12300_at, L_12400_at, L_13000_at,
    L_13100_at, L_14000_at, L_15000_at, L_15100_at, L_15200_at, L_15300_at, L_15400_at, L_16000_at, nullptr,
};

// Catches an address added to one table and not the other, but not a wrong index.
static_assert(sizeof rr_ia_ / sizeof rr_ia_[0] == sizeof rr_if_ / sizeof rr_if_[0]);
const int32_t rr_ia_n = int32_t(sizeof rr_ia_ / sizeof rr_ia_[0]);

rr_fn qf_crate_entry(uint32_t pc) { return pc == 0x4A4A2 ? synth_crate_run : nullptr; }

// Made from no program image: the start-up checks nothing against it, unless
// SYNTH_OTHER_PROGRAM claims an image that no ROM set holds.
extern const hx40_xl_ident rr_program_ident = {std::getenv("SYNTH_OTHER_PROGRAM") ? 1u : 0u, 0x12345678u,
                                               4u << 20};
