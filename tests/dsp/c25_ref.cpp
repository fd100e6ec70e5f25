/*
 * Interprets one DSP instruction per call, as a second result to hold translated code against.
 * c25_ref_exec checks the address and the words in program memory against g_c25_ref, turns the
 * decoded table row into a kind through kinds(), moves pc on and takes over the repeat count, then
 * calls once for each repetition. Operands come through operand_address, which also steps the
 * address registers, and sums are formed in 64 bits before store_acc narrows them. A failure
 * leaves its text in err and travels back as false.
 */
#include "tests/dsp/c25_ref.h"
#include "dsp/c25_optable.h"

#include <cstdio>
#include <cstring>
#include <string>

// Borrowed, not owned: the program must outlive the run, and c25_ref_exec dereferences the pointer
// without testing it.
const c25_ref_program* g_c25_ref;

namespace {

// The order is free, but k_names must follow it position by position, since kinds() uses the index
// of a name as its kind.
enum kind {
    ADD, SUB, LAC, LAR, MPY, LT, LTA, LTP, ZALH, ZALS, ADDC, SUBC, ADDH, ADDS, RPT, XOR, OR, AND, LST, LST1, NOP,
    LARP, MAR, TBLR, SACL, SACH, SAR, SST, SST1, SPL, ADRK, SBRK, IN, BIT, LARK, LDPK, ZAC, LACK, RPTK, ADDK, SUBK,
    EINT, DINT, ROVM, SOVM, CNFD, RSXM, SSXM, SPM, RXF, SXF, PAC, APAC, SFL, SFR, IDLE, NEG, CALA, BACC, RET, CMPR,
    NORM, MPYU, LRLK, LALK, ADLK, ANDK, ORK, XORK, OUT, BGZ, BLZ, BGEZ, BNZ, BZ, BBZ, BBNZ, BIOZ, BANZ, BLKP, CALL,
    B, KIND_COUNT
};

const char* const k_names[KIND_COUNT] = {
    "ADD", "SUB", "LAC", "LAR", "MPY", "LT", "LTA", "LTP", "ZALH", "ZALS", "ADDC", "SUBC", "ADDH", "ADDS", "RPT",
    "XOR", "OR", "AND", "LST", "LST1", "NOP", "LARP", "MAR", "TBLR", "SACL", "SACH", "SAR", "SST", "SST1", "SPL",
    "ADRK", "SBRK", "IN", "BIT", "LARK", "LDPK", "ZAC", "LACK", "RPTK", "ADDK", "SUBK", "EINT", "DINT", "ROVM",
    "SOVM", "CNFD", "RSXM", "SSXM", "SPM", "RXF", "SXF", "PAC", "APAC", "SFL", "SFR", "IDLE", "NEG", "CALA", "BACC",
    "RET", "CMPR", "NORM", "MPYU", "LRLK", "LALK", "ADLK", "ANDK", "ORK", "XORK", "OUT", "BGZ", "BLZ", "BGEZ", "BNZ",
    "BZ", "BBZ", "BBNZ", "BIOZ", "BANZ", "BLKP", "CALL", "B"};

// Table row -> kind, by name, so the interpreter does not depend on row order.
const std::vector<int32_t>& kinds()
{
    static std::vector<int32_t> k = [] {
        // A row whose name is not in k_names stays -1. In once it then lands in the default branch
        // and fails with "kind not handled".
        std::vector<int32_t> v(size_t(c25_op_count), -1);
        for (int32_t i = 0; i < c25_op_count; ++i)
            for (int32_t j = 0; j < KIND_COUNT; ++j)
                if (std::string(c25_ops[i].name) == k_names[j])
                    v[size_t(i)] = j;
        return v;
    }();
    return k;
}

// Takes n bits from position lo up, so bits(0xA5, 4, 4) is 0xA. n must stay below 32, or the shift
// is undefined.
uint32_t bits(uint32_t v, int32_t lo, int32_t n) { return (v >> lo) & ((1u << n) - 1); }

// Mirrors the low 16 bits, so 0x0008 becomes 0x1000. Higher bits are ignored, which drops the
// carry out of a sum passed in.
uint16_t rev(uint32_t v)
{
    uint32_t r = 0;
    for (int32_t i = 0; i < 16; ++i)
        if (v & (1u << i))
            r |= 1u << (15 - i);
    return uint16_t(r);
}

void upd(c25_dsp* d, uint32_t code)
{
    // Bits 4 to 6 of the code choose the change to the current address register, with ar[0] as the
    // step. Values 0 and 3 leave it alone. Sums may run past 16 bits, as the store below cuts
    // them.
    uint32_t a = d->ar[d->arp], z = d->ar[0];
    switch (bits(code, 4, 3)) {
    case 1: a += 0xFFFF; break;
    case 2: a += 1; break;
    case 4: a = rev(rev(a) + rev((0x10000 - z) & 0xFFFF)); break;
    case 5: a += 0x10000 - z; break;
    case 6: a += z; break;
    // Reverse carry addition: with 12 in the register and 8 in ar[0], 0x3000 + 0x1000 gives
    // 0x4000, which mirrors back to 2.
    case 7: a = rev(rev(a) + rev(z)); break;
    default: break;
    }
    d->ar[d->arp] = uint16_t(a);
    // The switch comes after the store, so the update reaches the old register and the next access
    // uses the new one.
    if (code & 8) {
        d->arb = d->arp;
        d->arp = int32_t(code & 7);
    }
}

// Gives the data address of a memory operand. With bit 7 clear it is page plus offset: dp 4 and
// offset 0x12 give 0x212. Otherwise it is the register's value before the update. Since the call
// changes ar and arp, make it once per repetition.
uint16_t operand_address(c25_dsp* d, uint16_t w)
{
    if (!(w & 0x80))
        return uint16_t((uint32_t(d->dp) * 128 + (w & 0x7F)) & 0xFFFF);
    uint16_t a = d->ar[d->arp];
    upd(d, w);
    return a;
}

// Multiplies instead of shifting because a left shift of a negative value is not defined in older
// language standards.
int64_t sh(int64_t v, uint32_t s) { return v * (int64_t(1) << s); }

int64_t ext(const c25_dsp* d, uint16_t v) { return d->sxm && (v & 0x8000) ? int64_t(v) - 0x10000 : int64_t(v); }

// Only the low 32 bits of p count, read as signed. Modes 1 and 2 scale up and wrap to 32 bits, and
// mode 3 divides by 64.
int64_t product(const c25_dsp* d)
{
    int64_t lo = int64_t(int32_t(uint32_t(uint64_t(d->p))));
    switch (d->pm) {
    case 1: return int32_t(uint32_t(lo * 2));
    case 2: return int32_t(uint32_t(lo * 16));
    // Rounds towards minus infinity, as an arithmetic shift does: -65 gives -(128 / 64) = -2,
    // where plain division would give -1.
    case 3: return lo >= 0 ? lo / 64 : -((-lo + 63) / 64);
    default: return lo;
    }
}

// Clamping needs both the caller's consent and ovm. With them 0x7FFFFFFF plus 1 stays put; without
// them it wraps to 0x80000000. Plain loads pass false.
void store_acc(c25_dsp* d, int64_t v, bool clamp)
{
    if (clamp && d->ovm)
        v = v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x80000000LL ? -0x80000000LL : v;
    d->acc = int32_t(uint32_t(uint64_t(v) & 0xFFFFFFFFu));
}

void add_to_acc(c25_dsp* d, int64_t v)
{
    uint64_t before = uint32_t(d->acc);
    store_acc(d, int64_t(d->acc) + v, true);
    // Carry is read off the unsigned values before and after: 0xFFFFFFFF plus 1 ends at 0, which
    // is smaller, so c is 1. Adding zero gives 0.
    d->c = before > uint64_t(uint32_t(d->acc)) ? 1 : 0;
}

void sub_from_acc(c25_dsp* d, int64_t v)
{
    uint64_t before = uint32_t(d->acc);
    store_acc(d, int64_t(d->acc) - v, true);
    // Here c is 1 when there was no borrow: 5 - 3 sets it, 3 - 5 clears it, and subtracting zero
    // sets it.
    d->c = before >= uint64_t(uint32_t(d->acc)) ? 1 : 0;
}

void push(c25_dsp* d, uint16_t v)
{
    // depth counts the entries in use. A ninth push drops the oldest, stack[0], and moves the
    // others down instead of failing.
    if (d->depth == 8) {
        for (int32_t i = 0; i < 7; ++i)
            d->stack[i] = d->stack[i + 1];
        d->depth = 7;
    }
    d->stack[d->depth] = v;
    d->depth += 1;
}

bool fail(c25_dsp* d, const char* text)
{
    std::snprintf(d->err, sizeof d->err, "%s", text);
    d->op_words = nullptr;
    return false;
}

// One repetition; false with err set on failure.
bool once(c25_dsp* d, int32_t k, uint16_t w, uint16_t at)
{
    // Takes the second word at pc and steps past it, so a repeated instruction must not use it.
    // BLKP, which can repeat, has its second word read in c25_ref_exec.
    auto second = [d]() {
        uint16_t v = d->prog[d->pc];
        d->pc = uint16_t(d->pc + 1);
        return v;
    };
    auto rd = [d](uint16_t w0) { return c25_dr(d, operand_address(d, w0)); };
    uint32_t s4 = bits(w, 8, 4), s3 = bits(w, 8, 3), k8 = w & 0xFF;
    // The accumulator as it was before the operation, unsigned. The cases below use it for carry
    // and for shifts that must not drag the sign along.
    uint32_t acc = uint32_t(d->acc);
    switch (k) {
    case ADD: add_to_acc(d, sh(ext(d, rd(w)), s4)); break;
    case SUB: sub_from_acc(d, sh(ext(d, rd(w)), s4)); break;
    case LAC: store_acc(d, sh(ext(d, rd(w)), s4), false); break;
    // The value is read first, so when the target is also the current address register, the load
    // wins over the indirect update.
    case LAR: { uint16_t v = rd(w); d->ar[s3] = v; break; }
    case MPY: d->p = int64_t(int16_t(d->treg)) * int64_t(int16_t(rd(w))); break;
    case MPYU: d->p = int64_t(uint64_t(d->treg) * rd(w)); break;
    case LT: d->treg = rd(w); break;
    case LTA: d->treg = rd(w); add_to_acc(d, product(d)); break;
    case LTP: d->treg = rd(w); store_acc(d, product(d), false); break;
    case ZALH: d->acc = int32_t(uint32_t(rd(w)) << 16); break;
    case ZALS: d->acc = int32_t(rd(w)); break;
    case ADDC: {
        int64_t v = int64_t(rd(w)) + d->c;
        int32_t before = d->acc;
        store_acc(d, int64_t(d->acc) + v, true);
        // If the accumulator did not move, as when a sum is clamped at 0x7FFFFFFF, c keeps its old
        // value.
        if (d->acc != before)
            d->c = uint32_t(before) > uint32_t(d->acc);
        break;
    }
    case SUBC: {
        // One step of a long division, with the divisor lined up at bit 15. Sixteen repetitions on
        // 7 with divisor 2 leave 0x00010003: remainder 1 above, quotient 3 below.
        uint64_t dv = uint64_t(ext(d, rd(w)) * 32768) & 0xFFFFFFFFu;
        if (acc >= dv) {
            d->acc = int32_t(uint32_t((acc - dv) * 2 + 1));
            d->c = 1;
        } else {
            d->acc = int32_t(acc * 2);
            d->c = 0;
        }
        break;
    }
    case ADDH: {
        int32_t hi = int16_t(acc >> 16), v = int16_t(rd(w));
        uint32_t wide = (acc >> 16) + (uint32_t(v) & 0xFFFF);
        // Carry is set here but not cleared, so a sum without a carry leaves the old c.
        if (wide > 0xFFFF)
            d->c = 1;
        int32_t sum = hi + v;
        uint32_t nh = uint32_t(sum) & 0xFFFF;
        // The direction follows the old high half. With ovm, 0x7000 + 0x2000 passes 32767 and
        // becomes 0x7FFF, and the low half is kept.
        if (d->ovm && (sum > 32767 || sum < -32768))
            nh = hi < 0 ? 0x8000 : 0x7FFF;
        d->acc = int32_t(nh << 16 | (acc & 0xFFFF));
        break;
    }
    case ADDS: {
        int64_t s = int64_t(d->acc) + rd(w);
        // The operand is unsigned, so the sum can pass the upper limit only.
        if (d->ovm && s > 0x7FFFFFFF)
            s = 0x7FFFFFFF;
        store_acc(d, s, false);
        d->c = acc > uint32_t(d->acc);
        break;
    }
    // The count is meant for the next instruction. c25_ref_exec cleared the old one before this
    // ran, so the value stands; 3 means four executions.
    case RPT: d->rptc = rd(w) & 0xFF; break;
    case RPTK: d->rptc = int32_t(k8); break;
    case XOR: d->acc = int32_t(acc ^ rd(w)); break;
    case OR: d->acc = int32_t(acc | rd(w)); break;
    case AND: d->acc = int32_t(acc & rd(w)); break;
    case LST: {
        uint16_t v = rd(w);
        // The status fields are set after the operand is read, so the loaded arp replaces whatever
        // the indirect update chose.
        d->arp = int32_t(bits(v, 13, 3));
        d->ovm = int32_t(bits(v, 11, 1));
        d->intm = int32_t(bits(v, 9, 1));
        d->dp = int32_t(bits(v, 0, 9));
        break;
    }
    case LST1: {
        uint16_t v = rd(w);
        d->arp = int32_t(bits(v, 13, 3));
        d->arb = d->arp;
        d->test_bit = int32_t(bits(v, 11, 1));
        d->sxm = int32_t(bits(v, 10, 1));
        d->c = int32_t(bits(v, 9, 1));
        d->pm = int32_t(bits(v, 0, 2));
        break;
    }
    case NOP: case RXF: case SXF: break;
    case LARP: d->arb = d->arp; d->arp = int32_t(w & 7); break;
    case MAR: operand_address(d, w); break;
    case TBLR: {
        d->pfc = uint16_t(acc);
        uint16_t a = operand_address(d, w);
        c25_dw(d, a, d->prog[d->pfc]);
        d->pfc = uint16_t(d->pfc + 1);
        break;
    }
    case SACL: { uint16_t a = operand_address(d, w); c25_dw(d, a, uint16_t(acc << s3)); break; }
    case SACH: { uint16_t a = operand_address(d, w); c25_dw(d, a, uint16_t((uint64_t(acc) << s3) >> 16)); break; }
    case SAR: { uint16_t a = operand_address(d, w); c25_dw(d, a, d->ar[s3]); break; }
    case SPL: { uint16_t a = operand_address(d, w); c25_dw(d, a, uint16_t(uint64_t(product(d)))); break; }
    case SST: {
        uint16_t a = operand_address(d, w);
        // Same field positions as LST reads, with bit 10 set: arp 2, ovm 1, intm 0 and dp 4 give
        // 0x4C04.
        c25_dw(d, a, uint16_t(d->arp * 8192 + d->ovm * 2048 + d->intm * 512 + 1024 + d->dp));
        break;
    }
    case SST1: {
        uint16_t a = operand_address(d, w);
        c25_dw(d, a, uint16_t(d->arb * 8192 + d->test_bit * 2048 + d->sxm * 1024 + d->c * 512 + d->pm));
        break;
    }
    case ADRK: d->ar[d->arp] = uint16_t(d->ar[d->arp] + k8); break;
    case SBRK: d->ar[d->arp] = uint16_t(d->ar[d->arp] - k8); break;
    case IN: { uint16_t a = operand_address(d, w); c25_dw(d, a, c25_port_in(d, s4)); break; }
    case OUT: { uint16_t v = rd(w); c25_port_out(d, s4, v); break; }
    // The field counts from the top: 0 tests bit 15 and 15 tests bit 0.
    case BIT: d->test_bit = int32_t(bits(rd(w), int32_t(15 - s4), 1)); break;
    case LARK: d->ar[s3] = uint16_t(k8); break;
    case LDPK: d->dp = int32_t(w & 0x1FF); break;
    case ZAC: d->acc = 0; break;
    case LACK: d->acc = int32_t(k8); break;
    case ADDK: add_to_acc(d, k8); break;
    case SUBK: sub_from_acc(d, k8); break;
    case EINT: d->intm = 0; break;
    case DINT: d->intm = 1; break;
    case ROVM: d->ovm = 0; break;
    case SOVM: d->ovm = 1; break;
    case CNFD: d->cnf = 0; break;
    case RSXM: d->sxm = 0; break;
    case SSXM: d->sxm = 1; break;
    case SPM: d->pm = int32_t(w & 3); break;
    case PAC: store_acc(d, product(d), false); break;
    case APAC: add_to_acc(d, product(d)); break;
    case SFL: d->c = int32_t(acc >> 31); d->acc = int32_t(acc << 1); break;
    case SFR:
        d->c = int32_t(acc & 1);
        d->acc = int32_t(d->sxm && (acc & 0x80000000u) ? (acc >> 1) | 0x80000000u : acc >> 1);
        break;
    case IDLE:
        if (d->idle_honoured) {
            d->intm = 0;
            d->idle = 1;
        }
        break;
    case NEG:
        // The lowest number has no positive counterpart, so it becomes 0x7FFFFFFF under ovm and
        // otherwise stays.
        if (acc == 0x80000000u) {
            d->c = 0;
            if (d->ovm)
                d->acc = 0x7FFFFFFF;
        } else {
            d->c = acc == 0;
            d->acc = int32_t(uint32_t(-int64_t(acc)));
        }
        break;
    case NORM:
        // Shifts while bits 31 and 30 agree, and the register update counts the shifts. From
        // 0x10000000 two repetitions reach 0x40000000; further ones just set test_bit.
        if (acc != 0 && bits(acc, 31, 1) == bits(acc, 30, 1)) {
            d->test_bit = 0;
            d->acc = int32_t(acc << 1);
            upd(d, w & 0xFF);
        } else {
            d->test_bit = 1;
        }
        break;
    case CALA: push(d, d->pc); d->pc = uint16_t(acc); break;
    case BACC: d->pc = uint16_t(acc); break;
    case RET:
        if (d->depth == 0) {
            char t[64];
            std::snprintf(t, sizeof t, "RET on empty stack at %04X", unsigned(at));
            return fail(d, t);
        }
        d->depth -= 1;
        d->pc = d->stack[d->depth];
        break;
    case CMPR: {
        uint16_t x = d->ar[d->arp], y = d->ar[0];
        bool r[4] = {x == y, x < y, x > y, x != y};
        d->test_bit = r[w & 3];
        break;
    }
    case LRLK: d->ar[s3] = second(); break;
    case LALK: store_acc(d, sh(ext(d, second()), s4), false); break;
    case ADLK: add_to_acc(d, sh(ext(d, second()), s4)); break;
    case ANDK: d->acc = int32_t(acc & (uint32_t(second()) << s4)); break;
    case ORK: d->acc = int32_t(acc | (uint32_t(second()) << s4)); break;
    case XORK: d->acc = int32_t(acc ^ (uint32_t(second()) << s4)); break;
    case BLKP: {
        uint16_t a = operand_address(d, w);
        // c25_ref_exec loads pfc once, before the repetitions, so a repeated BLKP copies
        // consecutive words.
        c25_dw(d, a, d->prog[d->pfc]);
        d->pfc = uint16_t(d->pfc + 1);
        break;
    }
    default: {
        uint16_t target = second();
        // BANZ tests the register as it was before the update, so a loop entered with 3 and
        // stepping down by one runs four times.
        uint16_t old_ar = d->ar[d->arp];
        upd(d, w);
        bool taken = false;
        switch (k) {
        case B: taken = true; break;
        // pc is already past both words here, so it is the return address.
        case CALL: push(d, d->pc); taken = true; break;
        case BZ: taken = d->acc == 0; break;
        case BNZ: taken = d->acc != 0; break;
        case BGEZ: taken = d->acc >= 0; break;
        case BGZ: taken = d->acc > 0; break;
        case BLZ: taken = d->acc < 0; break;
        case BBZ: taken = !d->test_bit; break;
        case BBNZ: taken = d->test_bit != 0; break;
        case BIOZ: taken = d->bio == 0; break;
        case BANZ: taken = old_ar != 0; break;
        default: return fail(d, "reference: kind not handled");
        }
        if (taken)
            d->pc = target;
        break;
    }
    }
    return true;
}

} // namespace

bool c25_ref_exec(c25_dsp* d, uint16_t pc)
{
    char t[96];
    const c25_ref_program& p = *g_c25_ref;
    if (pc >= p.start.size() || !p.start[pc]) {
        std::snprintf(t, sizeof t, "TRANSLATED C25: no translation for this address at %04X", unsigned(pc));
        return fail(d, t);
    }
    uint16_t w = p.image[pc];
    int32_t op = c25_decode(w);
    int32_t n = op >= 0 ? c25_words(c25_ops[op].fmt) : 1;
    // Program memory can differ from the image by now. Running such words would compare the wrong
    // program, so a mismatch in either word fails.
    if (d->prog[pc] != w || (n == 2 && d->prog[uint16_t(pc + 1)] != p.image[uint16_t(pc + 1)])) {
        std::snprintf(t, sizeof t, "TRANSLATED C25: program memory holds no translated program here at %04X",
                      unsigned(pc));
        return fail(d, t);
    }
    int32_t k = kinds()[size_t(op)];
    d->pc = uint16_t(pc + 1);
    // Cleared before the loop, because RPT and RPTK store a fresh count while running.
    int32_t reps = d->rptc + 1;
    d->rptc = 0;
    if (k == BLKP) {
        d->pfc = d->prog[d->pc];
        d->pc = uint16_t(pc + 2);
    }
    for (int32_t i = 0; i < reps; ++i)
        if (!once(d, k, w, pc))
            return false;
    return true;
}
