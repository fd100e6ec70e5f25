/*
 * Runs a C25 DSP program whose instructions are carried out by the exec routine set in the state,
 * and adds interrupts, the timer and idling around it. r58_step is the full single step; r58_run
 * spends a step budget and takes shortcuts for quiet stretches, idling and a known polling loop,
 * each of which must leave the state that single steps would have left. Timer firings set
 * tint_pending, which moves into ifr when interrupts can be accepted. A failure stores its text in
 * err and comes back as false, so a program and exec must be in place before a run.
 */
#include "dsp/c25_core.h"
#include "dsp/c25_exec_ops.h"
#include "board/platform/plat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct irq_row {
    uint16_t bit;
    uint16_t vector;
};
// The order is the priority: r58_step takes the first row whose bit is pending and enabled.
constexpr irq_row k_irqs[6] = {
    {C25_INT0, 0x02}, {C25_INT1, 0x04}, {C25_INT2, 0x06},
    {C25_TINT, 0x18}, {C25_RINT, 0x1A}, {C25_XINT, 0x1C},
};

// Ticks until the timer next fires; it fires on reaching zero and also when a
// decrement lands on prd (only possible with tim written above prd).
uint32_t ticks_to_fire(const c25_dsp* d)
{
    // With tim 5 and prd 100 it fires on tick 6, the one that finds zero. With tim 10 and prd 7 it
    // fires on tick 3, as 10 counts down to 7.
    return d->tim <= d->prd ? uint32_t(d->tim) + 1 : uint32_t(d->tim) - d->prd;
}

// left ticks at once, with the firings they contain.
void pass_ticks(c25_dsp* d, uint32_t left)
{
    // The result must match that many calls of c25_tick.
    uint32_t e = ticks_to_fire(d);
    if (left < e) {
        d->tim = uint16_t(d->tim - left);
        return;
    }
    // Several firings leave one pending flag, and firings while the timer is masked leave none.
    if (d->imr & C25_TINT)
        d->tint_pending = 1;
    uint32_t period = uint32_t(d->prd) + 1;
    // After a firing tim equals prd, and each full period brings it back there. With prd 9, tim 3
    // and 25 ticks, the first firing takes 4, and 21 % 10 = 1 leaves tim at 8. The period is 32
    // bits wide, so prd 0xFFFF gives 65536 and not zero.
    d->tim = uint16_t(d->prd - (left - e) % period);
}

// Whether the next step would take an interrupt; then nothing may be skipped.
bool irq_due(const c25_dsp* d)
{
    // tint_pending counts as a flag here without being stored in ifr, so asking changes nothing.
    uint32_t flags = d->ifr | (d->tint_pending ? C25_TINT : 0);
    return !d->intm && !d->rptc && (flags & d->imr & 0x3F) != 0;
}

int32_t load_words(uint16_t* prog, uint32_t base, uint32_t limit, const char* path)
{
    FILE* f = plat_fopen(path, "rb");
    if (!f)
        return -1;
    int32_t n = 0;
    uint8_t b[2];
    // Words are stored high byte first. A short file leaves the remaining words as they were and
    // an odd last byte is dropped. The address is 32 bits wide, so a limit of 0xFFFF still ends
    // the loop.
    for (uint32_t a = base; a <= limit && std::fread(b, 1, 2, f) == 2; ++a, ++n)
        prog[a] = uint16_t(b[0] << 8 | b[1]);
    std::fclose(f);
    return n;
}

} // namespace

void c25_fail(c25_dsp* d, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(d->err, sizeof d->err, fmt, ap);
    va_end(ap);
}

// Resets registers, timer, interrupts and stack. The program words, exec and the poll loop
// settings stay, so a loaded program can be started again.
void r58_reset(c25_dsp* d)
{
    d->half_mode = 0;
    d->half_latch = 0;
    d->point_addr = 0;
    d->point_latch = 0;
    d->bio = 1;
    // The address at which r58_load places the program file.
    d->pc = 0x4000;
    d->pfc = 0;
    d->treg = 0;
    d->acc = 0;
    d->p = 0;
    std::memset(d->ar, 0, sizeof d->ar);
    d->arp = d->arb = d->dp = d->pm = 0;
    d->sxm = 1;
    d->ovm = d->intm = d->c = d->test_bit = d->cnf = 0;
    d->imr = C25_INT0 | C25_TINT;
    d->prd = 0xFFFF;
    d->tim = 0xFFFF;
    d->tint_pending = 0;
    d->idle = 0;
    d->ifr = 0;
    std::memset(d->stack, 0, sizeof d->stack);
    d->depth = 0;
    d->rptc = 0;
    d->steps = 0;
    d->err[0] = 0;
}

void r58_load_builtin_bios(c25_dsp* d)
{
    std::memcpy(d->prog, r58_bios_words, sizeof r58_bios_words);
}

bool r58_load(uint16_t* prog, const char* builtin_path, const char* program_path)
{
    // A null path skips its part, and an empty file counts as loaded. When the second file cannot
    // be opened, the words of the first are already in prog.
    if (program_path && load_words(prog, 0x4000, 0xFFFF, program_path) < 0)
        return false;
    if (builtin_path && load_words(prog, 0x0000, 0x3FFF, builtin_path) < 0)
        return false;
    return true;
}

void c25_push(c25_dsp* d, uint16_t value) { c25x_push(d, value); }

void c25_tick(c25_dsp* d)
{
    bool fire;
    if (d->tim == 0) {
        d->tim = d->prd;
        fire = true;
    } else {
        d->tim = uint16_t(d->tim - 1);
        // Reached when tim was written above prd: with prd 7, the tick from 8 to 7 fires.
        fire = d->tim == d->prd;
    }
    // A firing while the timer is masked is not remembered, so enabling it later does not deliver
    // it.
    if (fire && (d->imr & C25_TINT))
        d->tint_pending = 1;
}

// Accepts at most one interrupt, then executes one instruction, so the first instruction of a
// handler belongs to the step that entered it. Returns false only when the program cannot go on.
bool r58_step(c25_dsp* d)
{
    if (!d->intm && !d->rptc) {
        if (d->tint_pending)
            d->ifr |= C25_TINT;
        uint16_t pending = d->ifr & d->imr & 0x3F;
        if (pending) {
            for (const irq_row& r : k_irqs) {
                if (!(pending & r.bit))
                    continue;
                c25_push(d, d->pc);
                d->pc = r.vector;
                // Further interrupts wait until the program clears intm again.
                d->intm = 1;
                d->ifr &= uint16_t(~r.bit);
                d->idle = 0;
                // Both copies of the timer flag must go, or the next open step would flag the same
                // firing again.
                if (r.bit == C25_TINT)
                    d->tint_pending = 0;
                break;
            }
        }
    }
    // An idle step moves only the timer. steps stays as it was, which is how r58_run tells it from
    // an executed instruction.
    if (d->idle) {
        c25_tick(d);
        return true;
    }
    d->last_pc = d->pc;
    d->steps++;
    // The timer moves before the instruction, which therefore sees the lowered tim; the shortcuts
    // keep this order.
    c25_tick(d);
    if (!d->exec) {
        c25_fail(d, "no program translation");
        return false;
    }
    return d->exec(d, d->pc);
}

namespace {

struct run_pair {
    c25_exec_fn exec;
    c25_run_fn runs;
};
run_pair g_run_pairs[16];
int32_t g_run_pair_count;

// Steps in which nothing can be accepted and the timer does not fire, up to
// n: straight-line runs where the program has them, single steps between
// them without the checks of a full step. Returns the steps done (at least
// one), or -1 after a failure.
int32_t quiet_steps(c25_dsp* d, c25_run_fn runs, uint32_t k)
{
    // A repeat in progress has to be finished by single steps. A result of 0 means that no run
    // begins at this pc.
    if (runs && !d->rptc) {
        int32_t got = runs(d, int32_t(k));
        if (got != 0)
            return got;
    }
    const c25_exec_fn exec = d->exec;
    const int32_t intm = d->intm;
    const uint16_t imr = d->imr, prd = d->prd;
    uint32_t i = 0;
    for (;;) {
        d->last_pc = d->pc;
        d->steps++;
        // Plain decrement: the caller keeps k below ticks_to_fire, so tim neither passes zero nor
        // lands on prd here.
        const uint16_t t = uint16_t(d->tim - 1);
        d->tim = t;
        ++i;
        if (!exec(d, d->pc))
            return -1;
        // What the caller decided on has changed: it decides again.
        const uint32_t changed = uint32_t(d->intm ^ intm) | uint32_t(d->idle) | uint32_t(d->imr ^ imr) |
                                 uint32_t(d->prd ^ prd) | uint32_t(d->tim ^ t);
        if (changed != 0 || i >= k)
            return int32_t(i);
        if (runs && !d->rptc) {
            int32_t got = runs(d, int32_t(k - i));
            if (got < 0)
                return -1;
            if (got > 0)
                return int32_t(i) + got;
        }
    }
}

} // namespace

bool c25_register_runs(c25_exec_fn exec, c25_run_fn runs)
{
    // When the table is full the pair is not kept; c25_runs_of then gives null and that program
    // goes by single steps.
    if (g_run_pair_count < int32_t(sizeof g_run_pairs / sizeof g_run_pairs[0]))
        g_run_pairs[g_run_pair_count++] = {exec, runs};
    return true;
}

c25_run_fn c25_runs_of(c25_exec_fn exec)
{
    for (int32_t i = 0; i < g_run_pair_count; ++i)
        if (g_run_pairs[i].exec == exec)
            return g_run_pairs[i].runs;
    return nullptr;
}

bool r58_run(c25_dsp* d, int32_t n)
{
    const c25_run_fn runs = n > 0 && d->exec ? c25_runs_of(d->exec) : nullptr;
    while (n > 0) {
        // Awake, no poll loop, nothing pending that could be accepted while
        // intm, imr and idle stay as they are, and the timer not about to
        // fire: the steps up to the timer's firing need no checks.
        if (!d->idle && !d->poll_pc && d->exec && !d->tint_pending && (d->intm || !(d->ifr & d->imr & 0x3F))) {
            // The tick that fires is left out. k is 0 when the very next tick fires, and the step
            // then takes one of the paths below.
            uint32_t k = ticks_to_fire(d) - 1;
            if (k > uint32_t(n))
                k = uint32_t(n);
            if (k > 0) {
                int32_t got = quiet_steps(d, runs, k);
                if (got < 0)
                    return false;
                n -= got;
                continue;
            }
        }
        // The common step: awake, nothing to accept, no poll loop configured.
        if (!d->idle && !d->poll_pc && d->exec && !irq_due(d)) {
            // r58_step flags a pending timer in ifr even when it is masked, so this path has to do
            // so too.
            if (d->tint_pending && !d->intm && !d->rptc)
                d->ifr |= C25_TINT;
            d->last_pc = d->pc;
            d->steps++;
            c25_tick(d);
            if (!d->exec(d, d->pc))
                return false;
            --n;
            continue;
        }
        uint64_t before = d->steps;
        if (!r58_step(d))
            return false;
        uint32_t left = uint32_t(n - 1);
        n = int32_t(left);
        if (left == 0)
            break;
        if (d->idle) {
            if (irq_due(d))
                continue;
            // The board raises its own interrupts only between runs.
            if (d->intm || !(d->imr & C25_TINT)) {
                if (!d->intm && !d->rptc && d->tint_pending)
                    d->ifr |= C25_TINT;  // what each of the skipped steps would flag
                pass_ticks(d, left);
                return true;
            }
            // Jumps to just before the firing: tim 50, prd 100 and 200 steps left give k = 50 and
            // tim 0, and the next step fires with 150 left.
            uint32_t k = ticks_to_fire(d) - 1;
            if (k > left)
                k = left;
            d->tim = uint16_t(d->tim - k);
            n = int32_t(left - k);
            continue;
        }
        // Goes on only when a real instruction has just brought pc to the top of the configured
        // loop with no repeat running.
        if (d->steps == before || !d->poll_pc || d->pc != d->poll_pc || d->rptc)
            continue;
        uint16_t pp = d->poll_pc;
        // The skip holds only while program memory still contains the expected two-instruction
        // loop, whose last word leads back to pp. Bit 7 of poll_op must be clear because the data
        // address below is built from dp and the low seven bits: dp 4 and 0x12 give 0x212.
        if (d->prog[pp] != d->poll_op || d->prog[uint16_t(pp + 1)] != 0xF580 || (d->poll_op & 0x80) ||
            d->prog[uint16_t(pp + 2)] != pp)
            continue;
        uint16_t raw = c25_dr(d, uint16_t(uint32_t(d->dp) << 7 | (d->poll_op & 0x7F)));
        int32_t v = d->sxm ? int32_t(int16_t(raw)) : int32_t(raw);
        // A zero value ends the loop, and a due interrupt must be taken first, so both go back to
        // normal steps.
        if (v == 0 || irq_due(d))
            continue;
        // One round is two steps, so only an even count leaves pc at the top: 7 steps left skip 6.
        uint32_t cnt = left & ~1u;
        if (d->intm || !(d->imr & C25_TINT)) {
            if (cnt && !d->intm && d->tint_pending)
                d->ifr |= C25_TINT;
            if (cnt)
                pass_ticks(d, cnt);
        } else {
            // Stops short of the firing in whole rounds: with 8 ticks to go, 7 are free and 6 are
            // used.
            uint32_t k = (ticks_to_fire(d) - 1) & ~1u;
            if (k < cnt)
                cnt = k;
            d->tim = uint16_t(d->tim - cnt);
        }
        if (cnt) {
            // Leaves what the last skipped round would leave: the shifted value in acc, the steps
            // counted, and last_pc on the second instruction.
            d->acc = int32_t(uint32_t(v) << ((d->poll_op >> 8) & 15));
            d->steps += cnt;
            d->last_pc = uint16_t(pp + 1);
            n = int32_t(left - cnt);
        }
    }
    return true;
}

int64_t pshift(const c25_dsp* d) { return c25_pshift(d); }

// Adds from bit 15 down, each carry going into the next lower bit.
uint16_t c25_reverse_carry_add(uint16_t a, uint16_t b)
{
    // Adding 8 again and again from 0 gives 8, 4, 12, 2, the bit-reversed order of 16 entries. A
    // carry out of bit 0 is dropped.
    uint32_t r = 0, carry = 0;
    for (int32_t bit = 15; bit >= 0; --bit) {
        uint32_t s = ((a >> bit) & 1u) + ((b >> bit) & 1u) + carry;
        r |= (s & 1u) << bit;
        carry = s >> 1;
    }
    return uint16_t(r);
}

void ind(c25_dsp* d, uint32_t code) { c25_ind(d, code); }

bool c25x_fail_at(c25_dsp* d, const char* why, uint16_t pc)
{
    c25_fail(d, "TRANSLATED C25: %s at %04X", why, unsigned(pc));
    d->op_words = nullptr;
    return false;
}

namespace {

bool pop(c25_dsp* d, const char* what, uint16_t pc, uint16_t* out)
{
    // On an empty stack out is not written, so a failed return leaves pc unchanged.
    if (d->depth == 0) {
        c25_fail(d, "%s on empty stack at %04X", what, unsigned(pc));
        return false;
    }
    *out = d->stack[--d->depth];
    return true;
}

} // namespace

// Decodes by the low byte alone. The pc argument serves only the error texts; return addresses
// come from d->pc.
bool misc(c25_dsp* d, uint16_t word, uint16_t pc)
{
    uint32_t lo = word & 0xFF;
    uint32_t old = uint32_t(d->acc);
    switch (lo) {
    case 0x00: d->intm = 0; return true;
    case 0x01: d->intm = 1; return true;
    case 0x02: d->ovm = 0; return true;
    case 0x03: d->ovm = 1; return true;
    case 0x04: d->cnf = 0; return true;
    case 0x05: d->cnf = 1; return true;
    case 0x06: d->sxm = 0; return true;
    case 0x07: d->sxm = 1; return true;
    case 0x08: case 0x09: case 0x0A: case 0x0B: c25x_SPM(d, word); return true;
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x20: case 0x21: case 0x36: case 0x37: return true;
    case 0x14: c25x_PAC(d, word); return true;
    case 0x15: c25x_APAC_op(d); return true;
    case 0x16: c25x_acc_sub(d, pshift(d)); return true;
    case 0x18: c25x_SFL(d, word); return true;
    case 0x19: c25x_SFR(d, word); return true;
    case 0x1B:
        // Negating 0x80000000 would overflow, so it becomes 0x7FFFFFFF with ovm set and otherwise
        // stays.
        if (d->acc < 0)
            d->acc = old == 0x80000000u ? (d->ovm ? INT32_MAX : d->acc) : -d->acc;
        d->c = 0;
        return true;
    case 0x1C: c25_push(d, uint16_t(old)); return true;
    case 0x1D: {
        uint16_t v;
        if (!pop(d, "POP", pc, &v))
            return false;
        // The popped word is zero-extended, so the upper half of acc is cleared.
        d->acc = v;
        return true;
    }
    case 0x1E:
        c25_push(d, d->pc);
        d->pc = 0x1E;
        return true;
    case 0x1F: c25x_IDLE(d, word); return true;
    case 0x23: c25x_NEG(d, word); return true;
    case 0x24: c25x_CALA(d, word); return true;
    case 0x25: c25x_BACC(d, word); return true;
    case 0x26: return pop(d, "RET", pc, &d->pc);
    case 0x27: d->acc = int32_t(~old); return true;
    case 0x30: d->c = 0; return true;
    case 0x31: d->c = 1; return true;
    case 0x32: d->test_bit = 0; return true;
    case 0x33: d->test_bit = 1; return true;
    case 0x34:
        // Rotates through the carry: 0x80000001 with c = 0 becomes 0x00000002 with c = 1. old
        // still holds the bit that moves out.
        d->acc = int32_t(old << 1 | uint32_t(d->c & 1));
        d->c = int32_t(old >> 31);
        return true;
    case 0x35:
        d->acc = int32_t(uint32_t(d->c & 1) << 31 | old >> 1);
        d->c = int32_t(old & 1);
        return true;
    default: break;
    }
    if (lo >= 0x50 && lo <= 0x57) {
        c25x_CMPR(d, word);
        return true;
    }
    if (lo & 0x80) {
        // One normalising step: while bits 31 and 30 agree, acc shifts left and ind runs along
        // with it. 0x10000000 takes two such steps to 0x40000000; the third finds the bits
        // different and sets test_bit. A zero acc sets it at once, as no shift could normalise it.
        if (old != 0 && ((old >> 31) & 1) == ((old >> 30) & 1)) {
            d->test_bit = 0;
            d->acc = int32_t(old << 1);
            ind(d, lo);
        } else {
            d->test_bit = 1;
        }
        return true;
    }
    c25_fail(d, "%s %04X at %04X", "CE", unsigned(word), unsigned(pc));
    return false;
}
