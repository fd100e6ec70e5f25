// Inline helpers of the generated 68020 routines: register access, the flag
// rules of each instruction class, shifts, multiply/divide, BCD and bit
// fields. Everything is unsigned arithmetic; signed views are casts of bit
// patterns, and no shift count reaches the operand width.
#pragma once
#include <cstdint>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#include "board/hx40_state.h"
#include "board/rr_regs.h"
#include "board/rr_runtime.h"

#define XL_POLL()                         \
    do {                                  \
        if (rd_poll_rec) rd_poll_snap();  \
        if (rr_budget < 1) rr_tick();     \
    } while (0)

RR_INLINE uint32_t xl_d(int r) { return rr_ld32(R.d[r]); }
RR_INLINE uint32_t xl_a(int r) { return rr_ld32(R.a[r]); }
RR_INLINE void xl_set_d(int r, uint32_t v) { rr_st32(R.d[r], v); }
RR_INLINE void xl_set_a(int r, uint32_t v) { rr_st32(R.a[r], v); }
RR_INLINE uint32_t xl_dw(int r) { return rr_ld16(R.d[r] + 2); }
RR_INLINE void xl_set_dw(int r, uint32_t v) { rr_st16(R.d[r] + 2, uint16_t(v)); }
RR_INLINE void xl_set_db(int r, uint32_t v) { R.d[r][3] = uint8_t(v); }

// ---- bus ------------------------------------------------------------------------
RR_INLINE uint32_t xl_be(const uint8_t* p, int sz) { return sz == 1 ? p[0] : sz == 2 ? rr_ld16(p) : rr_ld32(p); }
RR_INLINE void xl_put_be(uint8_t* p, int sz, uint32_t v)
{
    if (sz == 1) p[0] = uint8_t(v);
    else if (sz == 2) rr_st16(p, uint16_t(v));
    else rr_st32(p, v);
}
// Program ROM and work RAM inline: true when the access was made here, false
// when it has to be a bus call. A routine holds the view in a local (stores
// through guest memory cannot alias it, so its pointers stay in host
// registers) and takes it again after everything that could change it: a bus
// call, a poll, a call.
// Region bases stay constants, so that an absolute address folds its range
// test away and leaves only the pointer test.
struct xl_view {
    const uint8_t* rom;
    uint8_t* wram;
    uint32_t watch;
};
RR_INLINE xl_view xl_view_now() { return xl_view{rr_mem.rom, rr_mem.wram, *rr_mem.wram_watch}; }
RR_INLINE bool xl_rd_in(const xl_view& m, uint32_t address, int sz, uint32_t& v)
{
    uint32_t a = address & 0xFFFFFFu;
    uint32_t off = a - rr_wram_base;
    if (off <= rr_wram_size - uint32_t(sz) && m.wram) {
        v = xl_be(m.wram + off, sz);
        return true;
    }
    if (a <= rr_rom_end - uint32_t(sz) && m.rom) {
        v = xl_be(m.rom + a, sz);
        return true;
    }
    return false;
}
RR_INLINE bool xl_wr_in(const xl_view& m, uint32_t address, int sz, uint32_t v)
{
    uint32_t off = (address & 0xFFFFFFu) - rr_wram_base;
    if (off <= rr_wram_size - uint32_t(sz) && m.wram && off != m.watch) {
        xl_put_be(m.wram + off, sz, v);
        return true;
    }
    return false;
}
RR_INLINE bool xl_rd_in(uint32_t address, int sz, uint32_t& v) { return xl_rd_in(xl_view_now(), address, sz, v); }
RR_INLINE bool xl_wr_in(uint32_t address, int sz, uint32_t v) { return xl_wr_in(xl_view_now(), address, sz, v); }
// For code whose register file is R itself.
RR_INLINE uint32_t xl_rd(uint32_t address, int sz)
{
    uint32_t v;
    return xl_rd_in(address, sz, v) ? v : rr_read(address, sz);
}
RR_INLINE void xl_wr(uint32_t address, int sz, uint32_t v)
{
    if (!xl_wr_in(address, sz, v)) rr_write(address, sz, v);
}

// ---- transfers through the tables -------------------------------------------------
// rr_jump in tail position, with the remembered lookups' hit inline: the
// routine that the search found for pc before is taken on directly, as
// rr_hop_on would take rr_jump's continuation. Everything else (a stop test
// switched on, a slot that holds another address, a chain at its bound) is
// rr_jump itself.
RR_INLINE int xl_jump(uint32_t pc, uint32_t site)
{
    uint32_t i = rr_memo_slot(pc);
    rr_fn fn = rr_memo_fn[i];
    if (fn && rr_memo_pc[i] == pc && !rd_stop_on && rr_hops < rr_hop_max) {
        rr_hops++;
        return fn(pc);
    }
    return rr_hop_on(rr_jump(pc, site));
}

// ---- guest calls and returns --------------------------------------------------
// The shadow stack's common cases inline; anything else (a full stack, a host
// stack near its end, a return that is not to the newest frame, a frame that
// ended without its return) goes to the runtime's own operations.
RR_INLINE uintptr_t xl_host_sp()
{
#if defined(_MSC_VER)
    return uintptr_t(_AddressOfReturnAddress());
#else
    return uintptr_t(__builtin_frame_address(0));
#endif
}
// sp is A7 as the routine holds it (R holds the same).
RR_INLINE int xl_call_push(uint32_t ret, uint32_t sp)
{
    int32_t n = rr_sh_n;
    if (n < rr_shadow_max && rr_native_depth < rr_shadow_max + 8 && xl_host_sp() >= rr_stack_floor) {
        rr_sh_ret[n] = ret;
        rr_sh_sp[n] = sp;
        rr_ncalls++;
        rr_sh_n = n + 1;
        rr_native_depth++;
        return n;
    }
    return rr_call_push(ret);
}
RR_INLINE int xl_after_call(int f)
{
    if (rr_sh_target < 0) return rr_after_call(f);
    rr_native_depth--;
    if (rr_sh_target < f) return 1;
    rr_sh_target = -1;
    return 0;
}
RR_INLINE int xl_return(uint32_t pc, uint32_t sp)
{
    int32_t k = rr_sh_n - 1;
    if (k >= 0 && rr_sh_ret[k] == pc && rr_sh_sp[k] + 4u == sp) {
        rr_sh_n = k;
        rr_sh_target = k;
        rr_ret_to = pc;
        return 1;
    }
    return rr_return(pc);
}

// ---- the routine's own copies ---------------------------------------------------
// Write-backs on the paths that leave for the bus or the scheduler: out of line,
// so that the compiler prepares nothing for them on the inline path. Register
// 0-7 data, 8-15 address; flag 0-4 X, N, Z, V, C.
#if defined(__GNUC__)
#define XL_COLD [[gnu::noinline, gnu::cold]]
#elif defined(_MSC_VER)
#define XL_COLD __declspec(noinline)
#else
#define XL_COLD
#endif
XL_COLD inline void xl_wb_r(int r, uint32_t v) { rr_st32(r < 8 ? R.d[r] : R.a[r - 8], v); }
XL_COLD inline void xl_wb_f(int f, uint32_t v)
{
    uint8_t b = uint8_t(v);
    switch (f) {
    case 0: R.x = b; break;
    case 1: R.n = b; break;
    case 2: R.z = b; break;
    case 3: R.v = b; break;
    default: R.c = b; break;
    }
}
// A routine keeps the guest registers, the condition codes and the budget in
// locals while it runs straight-line code and loops, and writes them back to
// R and rr_budget before anything else can look: a bus call, a poll, a call,
// a trap report, a transfer out of the routine.
struct xl_cc {
    uint32_t x, n, z, v, c;
};
// A byte or word write into a data register keeps its upper bits.
RR_INLINE uint32_t xl_ins(int sz, uint32_t old, uint32_t v)
{
    return sz == 1 ? (old & 0xFFFFFF00u) | (v & 0xFFu) : sz == 2 ? (old & 0xFFFF0000u) | (v & 0xFFFFu) : v;
}

constexpr uint32_t xl_msk(int sz) { return sz == 1 ? 0xFFu : sz == 2 ? 0xFFFFu : 0xFFFFFFFFu; }
constexpr uint32_t xl_msb(int sz) { return sz == 1 ? 0x80u : sz == 2 ? 0x8000u : 0x80000000u; }
constexpr uint32_t xl_sx(int sz, uint32_t v)
{
    return sz == 1 ? uint32_t(int32_t(int8_t(uint8_t(v)))) : sz == 2 ? uint32_t(int32_t(int16_t(uint16_t(v)))) : v;
}
RR_INLINE void xl_set_dsz(int r, int sz, uint32_t v)
{
    if (sz == 1) xl_set_db(r, v);
    else if (sz == 2) xl_set_dw(r, v);
    else xl_set_d(r, v);
}

// ---- condition codes pending ----------------------------------------------------
// A routine keeps N, Z, V and C as the last flag-setting operation left them:
// its kind and operands (k_, f1_, f2_), and derives the flags only where a
// condition is tested or R must hold them. X is kept apart in cc.x. Kinds:
// the four flags themselves, one bit a byte (N, Z, V, C from the low byte up);
// a logic result (N and Z of the value, V = C = 0); an add or a subtract of
// two operands of the kind's size; a shift's result with its carry bit
// (N and Z of the value, V = 0, C the bit). The emitter knows the kind in a straight
// run, so a test there folds to one host compare.
enum : uint32_t { XL_K_RAW = 0, XL_K_LOG = 1, XL_K_ADD = 4, XL_K_SUB = 7, XL_K_SHIFT = 10 };
constexpr uint32_t xl_kind(uint32_t base, int sz) { return base + (sz == 1 ? 0u : sz == 2 ? 1u : 2u); }
constexpr int xl_ksz(uint32_t k) { return (k - 1) % 3 == 0 ? 1 : (k - 1) % 3 == 1 ? 2 : 4; }
struct xl_nzvc {
    uint32_t n, z, v, c;
};
RR_INLINE uint32_t xl_raw(uint32_t n, uint32_t z, uint32_t v, uint32_t c) { return n | z << 8 | v << 16 | c << 24; }
RR_INLINE uint32_t xl_raw_of_r() { return xl_raw(R.n, R.z, R.v, R.c); }
RR_INLINE xl_nzvc xl_flags(uint32_t k, uint32_t a, uint32_t b)
{
    if (k == XL_K_RAW) return {a & 1u, (a >> 8) & 1u, (a >> 16) & 1u, (a >> 24) & 1u};
    int sz = xl_ksz(k);
    uint32_t m = sz == 1 ? 0xFFu : sz == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t h = sz == 1 ? 0x80u : sz == 2 ? 0x8000u : 0x80000000u;
    if (k < XL_K_ADD) return {(a & h) != 0, (a & m) == 0, 0u, 0u};
    if (k >= XL_K_SHIFT) return {(a & h) != 0, (a & m) == 0, 0u, b & 1u};
    if (k < XL_K_SUB) {
        uint32_t r = (a + b) & m;
        uint32_t c = uint32_t(((uint64_t(a & m) + (b & m)) >> (sz * 8)) & 1u);
        return {(r & h) != 0, r == 0, ((~(a ^ b) & (a ^ r)) & h) != 0, c};
    }
    uint32_t r = (a - b) & m;
    return {(r & h) != 0, r == 0, (((a ^ b) & (a ^ r)) & h) != 0, (a & m) < (b & m)};
}
// X of an add (the carry) and of a subtract (the borrow) of size sz.
RR_INLINE uint32_t xl_carry(int sz, uint32_t d, uint32_t s)
{
    uint32_t m = sz == 1 ? 0xFFu : sz == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    return uint32_t(((uint64_t(d & m) + (s & m)) >> (sz * 8)) & 1u);
}
RR_INLINE uint32_t xl_borrow(int sz, uint32_t d, uint32_t s)
{
    uint32_t m = sz == 1 ? 0xFFu : sz == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    return (d & m) < (s & m);
}
// Condition c (Bcc numbering) of a pending state.
RR_INLINE bool xl_test(uint32_t k, unsigned c, uint32_t a, uint32_t b)
{
    c &= 15;
    if (c < 2) return c == 0;
    if (k != XL_K_RAW && k < XL_K_ADD) {
        int sz = xl_ksz(k);
        uint32_t u = a & (sz == 1 ? 0xFFu : sz == 2 ? 0xFFFFu : 0xFFFFFFFFu);
        int32_t s = int32_t(xl_sx(sz, a));
        switch (c) {
        case 2: case 6: return u != 0;
        case 3: case 7: return u == 0;
        case 4: case 8: return true;
        case 5: case 9: return false;
        case 10: case 12: return s >= 0;
        case 11: case 13: return s < 0;
        case 14: return s > 0;
        default: return s <= 0;
        }
    }
    if (k >= XL_K_SUB && k < XL_K_SHIFT && c != 8 && c != 9 && c != 10 && c != 11) {
        int sz = xl_ksz(k);
        uint32_t m = sz == 1 ? 0xFFu : sz == 2 ? 0xFFFFu : 0xFFFFFFFFu;
        uint32_t ua = a & m, ub = b & m;
        int32_t sa = int32_t(xl_sx(sz, a)), sb = int32_t(xl_sx(sz, b));
        switch (c) {
        case 2: return ua > ub;
        case 3: return ua <= ub;
        case 4: return ua >= ub;
        case 5: return ua < ub;
        case 6: return ua != ub;
        case 7: return ua == ub;
        case 12: return sa >= sb;
        case 13: return sa < sb;
        case 14: return sa > sb;
        default: return sa <= sb;
        }
    }
    xl_nzvc f = xl_flags(k, a, b);
    switch (c) {
    case 2: return !f.c && !f.z;
    case 3: return f.c || f.z;
    case 4: return !f.c;
    case 5: return f.c;
    case 6: return !f.z;
    case 7: return f.z;
    case 8: return !f.v;
    case 9: return f.v;
    case 10: return !f.n;
    case 11: return f.n;
    case 12: return f.n == f.v;
    case 13: return f.n != f.v;
    case 14: return f.n == f.v && !f.z;
    default: return f.z || f.n != f.v;
    }
}
RR_INLINE void xl_put(uint32_t k, uint32_t a, uint32_t b)
{
    xl_nzvc f = xl_flags(k, a, b);
    R.n = uint8_t(f.n);
    R.z = uint8_t(f.z);
    R.v = uint8_t(f.v);
    R.c = uint8_t(f.c);
}
// The same for a kind known only at run time: out of line, so that each use
// is one call (entries through the switch, where the kind is a merge).
#if defined(__GNUC__)
#define XL_NOINLINE [[gnu::noinline]]
#elif defined(_MSC_VER)
#define XL_NOINLINE __declspec(noinline)
#else
#define XL_NOINLINE
#endif
XL_NOINLINE inline bool xl_test_any(uint32_t k, unsigned c, uint32_t a, uint32_t b) { return xl_test(k, c, a, b); }
RR_INLINE uint32_t xl_raw_of(uint32_t k, uint32_t a, uint32_t b)
{
    xl_nzvc f = xl_flags(k, a, b);
    return xl_raw(f.n, f.z, f.v, f.c);
}
XL_NOINLINE inline uint32_t xl_raw_any(uint32_t k, uint32_t a, uint32_t b) { return xl_raw_of(k, a, b); }
XL_NOINLINE inline void xl_put_any(uint32_t k, uint32_t a, uint32_t b) { xl_put(k, a, b); }
// On the paths to the bus and the scheduler.
XL_COLD inline void xl_wb_k(uint32_t k, uint32_t a, uint32_t b) { xl_put(k, a, b); }

template <class F>
RR_INLINE void xl_nz(F& f, int sz, uint32_t r)
{
    f.n = (r & xl_msb(sz)) != 0;
    f.z = (r & xl_msk(sz)) == 0;
}
template <class F>
RR_INLINE void xl_logic(F& f, int sz, uint32_t r)
{
    xl_nz(f, sz, r);
    f.v = 0;
    f.c = 0;
}

// ---- add / subtract / compare / negate ----------------------------------------
template <class F>
RR_INLINE uint32_t xl_add(F& f, int sz, uint32_t d, uint32_t s)
{
    uint32_t m = xl_msk(sz);
    uint64_t w = uint64_t(d & m) + (s & m);
    uint32_t r = uint32_t(w) & m;
    f.c = f.x = uint8_t((w >> (sz * 8)) & 1);
    f.v = ((~(d ^ s) & (d ^ r)) & xl_msb(sz)) != 0;
    xl_nz(f, sz, r);
    return r;
}
template <class F>
RR_INLINE uint32_t xl_addx(F& f, int sz, uint32_t d, uint32_t s)
{
    uint32_t m = xl_msk(sz);
    uint64_t w = uint64_t(d & m) + (s & m) + f.x;
    uint32_t r = uint32_t(w) & m;
    f.c = f.x = uint8_t((w >> (sz * 8)) & 1);
    f.v = ((~(d ^ s) & (d ^ r)) & xl_msb(sz)) != 0;
    f.n = (r & xl_msb(sz)) != 0;
    if (r) f.z = 0;
    return r;
}
template <class F>
RR_INLINE uint32_t xl_cmp(F& f, int sz, uint32_t d, uint32_t s)
{
    uint32_t m = xl_msk(sz);
    uint32_t r = (d - s) & m;
    f.c = (d & m) < (s & m);
    f.v = (((d ^ s) & (d ^ r)) & xl_msb(sz)) != 0;
    xl_nz(f, sz, r);
    return r;
}
template <class F>
RR_INLINE uint32_t xl_sub(F& f, int sz, uint32_t d, uint32_t s)
{
    uint32_t r = xl_cmp(f, sz, d, s);
    f.x = f.c;
    return r;
}
template <class F>
RR_INLINE uint32_t xl_subx(F& f, int sz, uint32_t d, uint32_t s)
{
    uint32_t m = xl_msk(sz);
    uint32_t r = (d - s - f.x) & m;
    f.c = f.x = uint64_t(d & m) < uint64_t(s & m) + f.x;
    f.v = (((d ^ s) & (d ^ r)) & xl_msb(sz)) != 0;
    f.n = (r & xl_msb(sz)) != 0;
    if (r) f.z = 0;
    return r;
}
template <class F>
RR_INLINE uint32_t xl_neg(F& f, int sz, uint32_t d)
{
    uint32_t r = (0u - d) & xl_msk(sz);
    f.c = f.x = r != 0;
    f.v = (d & r & xl_msb(sz)) != 0;
    xl_nz(f, sz, r);
    return r;
}
template <class F>
RR_INLINE uint32_t xl_negx(F& f, int sz, uint32_t d)
{
    uint32_t m = xl_msk(sz);
    uint32_t r = (0u - d - f.x) & m;
    f.c = f.x = ((d & m) + uint64_t(f.x)) != 0;
    f.v = (d & r & xl_msb(sz)) != 0;
    f.n = (r & xl_msb(sz)) != 0;
    if (r) f.z = 0;
    return r;
}

// ---- shifts and rotates, count 0-63 -------------------------------------------
template <class F>
RR_INLINE uint32_t xl_asl(F& f, int sz, uint32_t x, uint32_t c, bool arith)
{
    uint32_t s = uint32_t(sz) * 8, m = xl_msk(sz);
    x &= m;
    uint32_t r;
    uint8_t cf, vf = 0;
    if (c == 0) {
        r = x;
        cf = 0;
    } else if (c < s) {
        r = uint32_t((uint64_t(x) << c) & m);
        cf = uint8_t((x >> (s - c)) & 1);
        uint64_t top = uint64_t(x) >> (s - 1 - c);  // bits s-1 .. s-1-c
        uint64_t all = (uint64_t(1) << (c + 1)) - 1;
        vf = top != 0 && top != all;
    } else {
        r = 0;
        cf = c == s ? uint8_t(x & 1) : 0;
        vf = x != 0;
    }
    f.c = cf;
    if (c) f.x = cf;
    f.v = arith ? vf : 0;
    xl_nz(f, sz, r);
    return r;
}
template <class F>
RR_INLINE uint32_t xl_lsr(F& f, int sz, uint32_t x, uint32_t c)
{
    uint32_t s = uint32_t(sz) * 8;
    x &= xl_msk(sz);
    uint32_t r = c < s ? x >> c : 0;
    uint8_t cf = (c >= 1 && c <= s) ? uint8_t((x >> (c - 1)) & 1) : 0;
    f.c = cf;
    if (c) f.x = cf;
    f.v = 0;
    xl_nz(f, sz, r);
    return r;
}
template <class F>
RR_INLINE uint32_t xl_asr(F& f, int sz, uint32_t x, uint32_t c)
{
    int64_t v = int64_t(int32_t(xl_sx(sz, x)));
    uint32_t r = uint32_t(uint64_t(v >> c)) & xl_msk(sz);
    uint8_t cf = c ? uint8_t(uint64_t(v >> (c - 1)) & 1) : 0;
    f.c = cf;
    if (c) f.x = cf;
    f.v = 0;
    xl_nz(f, sz, r);
    return r;
}
template <class F>
RR_INLINE uint32_t xl_rol(F& f, int sz, uint32_t x, uint32_t c, bool left)
{
    uint32_t s = uint32_t(sz) * 8, m = xl_msk(sz);
    x &= m;
    uint32_t k = c % s;
    if (!left) k = (s - k) % s;
    uint32_t r = k ? (((x << k) | (x >> (s - k))) & m) : x;
    f.c = c == 0 ? 0 : left ? uint8_t(r & 1) : uint8_t((r >> (s - 1)) & 1);
    f.v = 0;
    xl_nz(f, sz, r);
    return r;
}
// Rotate through X: an (s+1)-bit quantity, count modulo s+1.
template <class F>
RR_INLINE uint32_t xl_rox(F& f, int sz, uint32_t x, uint32_t c, bool left)
{
    uint32_t s = uint32_t(sz) * 8, m = xl_msk(sz);
    uint64_t all = (uint64_t(1) << (s + 1)) - 1;
    uint64_t v = (uint64_t(f.x) << s) | (x & m);
    uint32_t k = c % (s + 1);
    if (!left) k = (s + 1 - k) % (s + 1);
    if (k) v = ((v << k) | (v >> (s + 1 - k))) & all;
    uint32_t r = uint32_t(v) & m;
    f.x = uint8_t((v >> s) & 1);
    f.c = f.x;
    f.v = 0;
    xl_nz(f, sz, r);
    return r;
}

// ---- multiply / divide -----------------------------------------------------------
template <class F>
RR_INLINE uint32_t xl_mulw(F& f, bool sgn, uint32_t d, uint32_t s)
{
    uint32_t p = sgn ? uint32_t(int32_t(int16_t(uint16_t(d))) * int32_t(int16_t(uint16_t(s))))
                     : (d & 0xFFFFu) * (s & 0xFFFFu);
    f.n = (p >> 31) & 1;
    f.z = p == 0;
    f.v = 0;
    f.c = 0;
    return p;
}
// The register operands are the routine's own copies of the data registers;
// a destination pair that names one register twice is written low part first,
// as the 68020's wide forms leave it.
template <class F>
RR_INLINE void xl_mull(F& f, bool sgn, bool wide, uint32_t& dl, uint32_t& dh, uint32_t s)
{
    uint32_t d = dl;
    uint64_t p = sgn ? uint64_t(int64_t(int32_t(d)) * int64_t(int32_t(s))) : uint64_t(d) * s;
    f.c = 0;
    if (wide) {
        dl = uint32_t(p);
        dh = uint32_t(p >> 32);
        f.n = (p >> 63) & 1;
        f.z = p == 0;
        f.v = 0;
    } else {
        uint32_t lo = uint32_t(p);
        dl = lo;
        f.n = (lo >> 31) & 1;
        f.z = lo == 0;
        f.v = sgn ? int64_t(p) != int64_t(int32_t(lo)) : (p >> 32) != 0;
    }
}
template <class F>
inline void xl_div0(F& f, const char* text)
{
    rr_div0(text);
    rr_div0(text);
    f.n = 0;
    f.z = 1;
    f.v = 0;
    f.c = 0;
}
template <class F>
inline void xl_divw(F& f, bool sgn, uint32_t& dn, uint32_t s, const char* text)
{
    uint32_t d = dn;
    s &= 0xFFFFu;
    f.c = 0;
    if (s == 0) {
        xl_div0(f, text);
        dn = 0;
        return;
    }
    if (!sgn) {
        uint32_t q = d / s, r = d % s;
        f.n = (q >> 15) & 1;
        f.z = q == 0;
        f.v = q > 0xFFFFu;
        if (!f.v) dn = (r << 16) | q;
        return;
    }
    int64_t dv = int32_t(d), sv = int16_t(uint16_t(s));
    int64_t q = sv == -1 ? -dv : dv / sv;
    int64_t r = sv == -1 ? 0 : dv % sv;
    uint32_t q32 = uint32_t(uint64_t(q));
    f.n = (q32 >> 31) & 1;
    f.z = q32 == 0;
    f.v = q < -32768 || q > 32767;
    if (!f.v) dn = ((uint32_t(uint64_t(r)) & 0xFFFFu) << 16) | (q32 & 0xFFFFu);
}
// Long divide: Dq (dividend low, quotient), Dr (dividend high for 64/32, remainder).
template <class F>
inline void xl_divl(F& f, bool sgn, bool wide, uint32_t& dq, uint32_t& dr, uint32_t s, const char* text)
{
    f.c = 0;
    if (s == 0) {
        xl_div0(f, text);
        dr = 0;
        dq = 0;
        return;
    }
    uint64_t lo = dq, hi = wide ? dr : 0;
    uint64_t q, r;
    bool ovf;
    if (!sgn) {
        uint64_t dv = (hi << 32) | lo;
        q = dv / s;
        r = dv % s;
        ovf = q > 0xFFFFFFFFu;
    } else {
        int64_t dv = wide ? int64_t((hi << 32) | lo) : int64_t(int32_t(uint32_t(lo)));
        int64_t sv = int32_t(s);
        int64_t qs = sv == -1 ? int64_t(0 - uint64_t(dv)) : dv / sv;
        int64_t rs = sv == -1 ? 0 : dv % sv;
        ovf = qs < INT32_MIN || qs > INT32_MAX || (sv == -1 && dv == INT64_MIN);
        q = uint64_t(qs);
        r = uint64_t(rs);
    }
    uint32_t q32 = uint32_t(q);
    f.n = (q32 >> 31) & 1;
    f.z = q32 == 0;
    f.v = ovf;
    if (ovf) return;
    dr = uint32_t(r);
    dq = q32;
}

// ---- BCD --------------------------------------------------------------------------
template <class F>
RR_INLINE uint32_t xl_abcd(F& f, uint32_t d, uint32_t s)
{
    uint32_t low = (d & 0x0Fu) + (s & 0x0Fu) + f.x;
    if (low >= 10) low += 6;
    uint32_t sum = (d & 0xF0u) + (s & 0xF0u) + low;
    if (sum >= 0x9Au) {
        f.c = f.x = 1;
        sum += 0x60;
    } else {
        f.c = f.x = 0;
    }
    uint32_t r = sum & 0xFFu;
    if (r) f.z = 0;
    return r;
}
template <class F>
RR_INLINE uint32_t xl_sbcd(F& f, uint32_t d, uint32_t s)
{
    int32_t lo = int32_t(d & 0x0Fu) - int32_t(s & 0x0Fu) - f.x;
    int32_t hi = int32_t((d >> 4) & 0x0Fu) - int32_t((s >> 4) & 0x0Fu);
    if (lo < 0) {
        lo += 10;
        hi -= 1;
    }
    f.c = f.x = hi < 0;
    if (hi < 0) hi += 10;
    uint32_t r = ((uint32_t(hi) & 0x0Fu) << 4) | (uint32_t(lo) & 0x0Fu);
    if (r) f.z = 0;
    return r;
}

// ---- bit fields ---------------------------------------------------------------------
enum xl_bfop { XL_BF_TST, XL_BF_CHG, XL_BF_CLR, XL_BF_SET, XL_BF_INS };
inline uint32_t xl_bf_mask(uint32_t w) { return w == 32 ? 0xFFFFFFFFu : (1u << w) - 1u; }
template <class F>
inline void xl_bf_flags(F& fl, uint32_t f, uint32_t w)
{
    fl.n = (f >> (w - 1)) & 1;
    fl.z = f == 0;
    fl.v = 0;
    fl.c = 0;
}
inline uint32_t xl_bf_new(xl_bfop op, uint32_t f, uint32_t w, uint32_t ins)
{
    uint32_t m = xl_bf_mask(w);
    switch (op) {
    case XL_BF_CHG: return ~f & m;
    case XL_BF_CLR: return 0;
    case XL_BF_SET: return m;
    case XL_BF_INS: return ins & m;
    default: return f;
    }
}
// Field of a data register: offset from bit 31, wrapping; gives the old field.
template <class F>
inline uint32_t xl_bf_reg(F& fl, xl_bfop op, uint32_t& dn, uint32_t o, uint32_t w, uint32_t ins)
{
    o &= 31;
    uint32_t v = dn;
    uint64_t vv = (uint64_t(v) << 32) | v;
    uint32_t p = 64 - o - w;
    uint32_t m = xl_bf_mask(w);
    uint32_t f = uint32_t(vv >> p) & m;
    uint32_t nf = xl_bf_new(op, f, w, ins);
    xl_bf_flags(fl, op == XL_BF_INS ? nf : f, w);
    if (op != XL_BF_TST) {
        uint64_t M = uint64_t(m) << p, NF = uint64_t(nf) << p;
        uint32_t mv = uint32_t(M) | uint32_t(M >> 32), nv = uint32_t(NF) | uint32_t(NF >> 32);
        dn = (v & ~mv) | nv;
    }
    return f;
}
// Field in memory: the bytes it touches are read one at a time ascending and,
// for the changing forms, all written back in the same order.
// The bytes go through bus calls when the field's neighbours are devices, so
// the caller hands over a register file that is up to date.
template <class F>
inline uint32_t xl_bf_mem(F& fl, xl_bfop op, uint32_t ea, uint32_t o, uint32_t w, uint32_t ins)
{
    uint32_t a = ea + uint32_t(int32_t(o) >> 3);
    uint32_t bo = o & 7;
    uint32_t n = (bo + w + 7) / 8;
    uint64_t g = 0;
    for (uint32_t i = 0; i < n; ++i) g = (g << 8) | xl_rd(a + i, 1);
    uint32_t p = 8 * n - bo - w;
    uint32_t m = xl_bf_mask(w);
    uint32_t f = uint32_t(g >> p) & m;
    uint32_t nf = xl_bf_new(op, f, w, ins);
    xl_bf_flags(fl, op == XL_BF_INS ? nf : f, w);
    if (op != XL_BF_TST) {
        g = (g & ~(uint64_t(m) << p)) | (uint64_t(nf) << p);
        for (uint32_t i = 0; i < n; ++i) xl_wr(a + i, 1, uint32_t(g >> (8 * (n - 1 - i))) & 0xFFu);
    }
    return f;
}
inline uint32_t xl_bf_ffo(uint32_t o, uint32_t f, uint32_t w)
{
    uint32_t k = 0;
    while (k < w && !((f >> (w - 1 - k)) & 1)) ++k;
    return o + k;
}

// ---- status register ------------------------------------------------------------------
RR_INLINE void xl_set_sr(uint32_t v)
{
    R.t = (v >> 15) & 1;
    R.s = (v >> 13) & 1;
    R.ipl = (v >> 8) & 7;
    R.x = (v >> 4) & 1;
    R.n = (v >> 3) & 1;
    R.z = (v >> 2) & 1;
    R.v = (v >> 1) & 1;
    R.c = v & 1;
    rr_store_sr();
}
RR_INLINE void xl_set_ccr(uint32_t v) { xl_set_sr((rr_pack_sr() & 0xFF00u) | (v & 0xFFu)); }

// The same rules on the register file itself (the benchmarks' interpreter).
RR_INLINE void xl_logic(int sz, uint32_t r) { xl_logic(R, sz, r); }
RR_INLINE uint32_t xl_add(int sz, uint32_t d, uint32_t s) { return xl_add(R, sz, d, s); }
RR_INLINE uint32_t xl_cmp(int sz, uint32_t d, uint32_t s) { return xl_cmp(R, sz, d, s); }
RR_INLINE uint32_t xl_sub(int sz, uint32_t d, uint32_t s) { return xl_sub(R, sz, d, s); }
RR_INLINE uint32_t xl_asl(int sz, uint32_t x, uint32_t c, bool arith) { return xl_asl(R, sz, x, c, arith); }
RR_INLINE uint32_t xl_rol(int sz, uint32_t x, uint32_t c, bool left) { return xl_rol(R, sz, x, c, left); }
