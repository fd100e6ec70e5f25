// Condition codes that the routines keep pending (the last operation's kind
// and operands) against a definitional reference: every condition read after
// each kind of operation, on the way in from the operation and through the
// routine's switch; a device that looks at R in the middle of a pending
// state; a condition read after a merge of two kinds; X kept apart.
#include <gtest/gtest.h>
#include <functional>
#include <random>
#include <vector>
#include "xl_fixture.h"
#include "xl_oracle.h"

namespace {

constexpr uint32_t k_buf = 0xE00100u;

uint32_t mask_of(int bits) { return bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }
int sign_of(uint32_t r, int bits) { return int((r >> (bits - 1)) & 1u); }
void nz(xl_flags& f, uint32_t r, int bits)
{
    f.n = sign_of(r, bits);
    f.z = (r & mask_of(bits)) == 0;
}
// A result of size bits written into D0, the rest of D0 kept.
uint32_t into(uint32_t d0, uint32_t r, int bits) { return (d0 & ~mask_of(bits)) | (r & mask_of(bits)); }

// d = D0, s = D1 (A2 for the address compare); f holds the flags before and
// gets the flags after; returns D0 after (A2 unchanged by the compare).
using Rule = std::function<uint32_t(uint32_t d, uint32_t s, uint32_t a2, xl_flags& f)>;

Rule add_sub(int bits, bool sub, bool store, bool setx)
{
    return [=](uint32_t d, uint32_t s, uint32_t, xl_flags& f) {
        uint64_t m = mask_of(bits);
        uint64_t ud = d & m, us = s & m;
        int64_t sd = sval(d, bits), ss = sval(s, bits);
        int64_t ures = sub ? int64_t(ud) - int64_t(us) : int64_t(ud + us);
        int64_t sres = sub ? sd - ss : sd + ss;
        uint32_t r = uint32_t(uint64_t(ures) & m);
        nz(f, r, bits);
        f.v = !fits(sres, bits);
        f.c = ures < 0 || ures > int64_t(m);
        if (setx) f.x = f.c;
        return store ? into(d, r, bits) : d;
    };
}
Rule logic(int bits, std::function<uint32_t(uint32_t, uint32_t)> op, bool store = true)
{
    return [=](uint32_t d, uint32_t s, uint32_t, xl_flags& f) {
        uint32_t r = op(d, s) & mask_of(bits);
        nz(f, r, bits);
        f.v = 0;
        f.c = 0;
        return store ? into(d, r, bits) : d;
    };
}
// One-bit shifts and rotates: the result, the bit that went out, V.
Rule shift1(int bits, char kind)
{
    return [=](uint32_t d, uint32_t, uint32_t, xl_flags& f) {
        uint32_t m = mask_of(bits), x = d & m, top = (x >> (bits - 1)) & 1u, r;
        int out, v = 0;
        switch (kind) {
        case 'L': r = (x << 1) & m; out = int(top); break;
        case 'A': r = (x << 1) & m; out = int(top); v = int(top != ((x >> (bits - 2)) & 1u)); break;
        case 'R': r = x >> 1; out = int(x & 1u); break;
        case 'S': r = (x >> 1) | (top << (bits - 1)); out = int(x & 1u); break;
        case 'O': r = ((x << 1) | top) & m; out = int(top); break;
        case 'P': r = (x >> 1) | ((x & 1u) << (bits - 1)); out = int(x & 1u); break;
        default: r = ((x << 1) | uint32_t(f.x)) & m; out = int(top); break;  // through X
        }
        nz(f, r, bits);
        f.v = v;
        f.c = out;
        if (kind != 'O' && kind != 'P') f.x = out;
        return into(d, r, bits);
    };
}

struct Kind {
    const char* name;
    uint32_t routine;
    Rule rule;
};

std::vector<Kind> kinds()
{
    auto AND = [](uint32_t a, uint32_t b) { return a & b; };
    auto OR = [](uint32_t a, uint32_t b) { return a | b; };
    auto EOR = [](uint32_t a, uint32_t b) { return a ^ b; };
    auto MOV = [](uint32_t, uint32_t b) { return b; };
    std::vector<Kind> k = {
        {"add.b", sym_ck_add_b, add_sub(8, false, true, true)},  {"add.w", sym_ck_add_w, add_sub(16, false, true, true)},
        {"add.l", sym_ck_add_l, add_sub(32, false, true, true)}, {"sub.b", sym_ck_sub_b, add_sub(8, true, true, true)},
        {"sub.w", sym_ck_sub_w, add_sub(16, true, true, true)},  {"sub.l", sym_ck_sub_l, add_sub(32, true, true, true)},
        {"cmp.b", sym_ck_cmp_b, add_sub(8, true, false, false)}, {"cmp.w", sym_ck_cmp_w, add_sub(16, true, false, false)},
        {"cmp.l", sym_ck_cmp_l, add_sub(32, true, false, false)}, {"and.b", sym_ck_and_b, logic(8, AND)},
        {"and.w", sym_ck_and_w, logic(16, AND)},                 {"and.l", sym_ck_and_l, logic(32, AND)},
        {"move.b", sym_ck_move_b, logic(8, MOV)},                {"move.w", sym_ck_move_w, logic(16, MOV)},
        {"move.l", sym_ck_move_l, logic(32, MOV)},               {"or.w", sym_ck_or_w, logic(16, OR)},
        {"eor.b", sym_ck_eor_b, logic(8, EOR)},
        {"tst.w", sym_ck_tst_w, logic(16, [](uint32_t a, uint32_t) { return a; }, false)},
        {"clr.l", sym_ck_clr_l, logic(32, [](uint32_t, uint32_t) { return 0u; })},
        {"lsl.b", sym_ck_lsl_b, shift1(8, 'L')},  {"lsl.w", sym_ck_lsl_w, shift1(16, 'L')},
        {"lsl.l", sym_ck_lsl_l, shift1(32, 'L')}, {"asl.b", sym_ck_asl_b, shift1(8, 'A')},
        {"asl.w", sym_ck_asl_w, shift1(16, 'A')}, {"asl.l", sym_ck_asl_l, shift1(32, 'A')},
        {"lsr.w", sym_ck_lsr_w, shift1(16, 'R')}, {"asr.b", sym_ck_asr_b, shift1(8, 'S')},
        {"rol.l", sym_ck_rol_l, shift1(32, 'O')}, {"ror.w", sym_ck_ror_w, shift1(16, 'P')},
        {"roxl.b", sym_ck_roxl_b, shift1(8, 'X')},
    };
    for (auto [name, routine, bits] : {std::tuple{"neg.b", sym_ck_neg_b, 8}, {"neg.w", sym_ck_neg_w, 16},
                                       {"neg.l", sym_ck_neg_l, 32}})
        k.push_back({name, routine, [bits = bits](uint32_t d, uint32_t, uint32_t, xl_flags& f) {
                         return add_sub(bits, true, true, true)(0u, d, 0, f) | (d & ~mask_of(bits));
                     }});
    k.push_back({"addq.w", sym_ck_addq_w, [](uint32_t d, uint32_t, uint32_t, xl_flags& f) {
                     return add_sub(16, false, true, true)(d, 1u, 0, f);
                 }});
    k.push_back({"subq.l", sym_ck_subq_l, [](uint32_t d, uint32_t, uint32_t, xl_flags& f) {
                     return add_sub(32, true, true, true)(d, 1u, 0, f);
                 }});
    k.push_back({"cmpi.b", sym_ck_cmpi_b, [](uint32_t d, uint32_t, uint32_t, xl_flags& f) {
                     return add_sub(8, true, false, false)(d, 0x80u, 0, f);
                 }});
    k.push_back({"cmpa.w", sym_ck_cmpa_w, [](uint32_t d, uint32_t s, uint32_t a2, xl_flags& f) {
                     add_sub(32, true, false, false)(a2, uint32_t(int32_t(int16_t(uint16_t(s)))), 0, f);
                     return d;
                 }});
    k.push_back({"mulu.w", sym_ck_mulu_w, [](uint32_t d, uint32_t s, uint32_t, xl_flags& f) {
                     uint32_t p = (d & 0xFFFFu) * (s & 0xFFFFu);
                     nz(f, p, 32);
                     f.v = 0;
                     f.c = 0;
                     return p;
                 }});
    // Z only when the result is not zero; X in.
    k.push_back({"addx.l", sym_ck_addx_l, [](uint32_t d, uint32_t s, uint32_t, xl_flags& f) {
                     uint64_t u = uint64_t(d) + s + uint64_t(f.x);
                     int64_t sv = int64_t(int32_t(d)) + int32_t(s) + f.x;
                     uint32_t r = uint32_t(u);
                     f.n = sign_of(r, 32);
                     if (r) f.z = 0;
                     f.v = !fits(sv, 32);
                     f.c = f.x = int(u >> 32);
                     return r;
                 }});
    // Z alone changes.
    k.push_back({"btst", sym_ck_btst_l, [](uint32_t d, uint32_t s, uint32_t, xl_flags& f) {
                     f.z = ((d >> (s & 31u)) & 1u) == 0;
                     return d;
                 }});
    // BTST after another operation: that one's N V C, its own Z.
    auto then_btst = [](Rule before, uint32_t bit = 0xFFFFFFFFu) {
        return Rule([=](uint32_t d, uint32_t s, uint32_t a2, xl_flags& f) {
            uint32_t r = before(d, s, a2, f);
            f.z = ((r >> ((bit == 0xFFFFFFFFu ? s : bit) & 31u)) & 1u) == 0;
            return r;
        });
    };
    auto keep = [](uint32_t d, uint32_t, uint32_t, xl_flags&) { return d; };
    k.push_back({"bsr; btst", sym_ck_bt_call, then_btst([](uint32_t d, uint32_t, uint32_t a2, xl_flags& f) {
                     add_sub(32, true, false, false)(a2, d, 0, f);
                     return d;
                 })});
    k.push_back({"lsl.l; btst", sym_ck_bt_shift, then_btst(shift1(32, 'L'))});
    k.push_back({"btst; btst", sym_ck_bt_btst, then_btst(then_btst(keep, 3))});
    k.push_back({"cmp.l; btst", sym_ck_bt_cmp, then_btst(add_sub(32, true, false, false))});
    // BTST after flags left plain. Z of the first goes either way into
    // BTST's: D1 = 4 sets it and bit 4 of D0 = 0xFF clears it again; D1 = 0
    // clears it and bit 0 of D0 = 0 sets it.
    k.push_back({"move ccr; btst", sym_ck_bt_ccr, then_btst([](uint32_t d, uint32_t s, uint32_t, xl_flags& f) {
                     f = {int(s >> 4 & 1u), int(s >> 3 & 1u), int(s >> 2 & 1u), int(s >> 1 & 1u), int(s & 1u)};
                     return d;
                 })});
    // The field is D0's top byte: D0 = 0x7F gives Z, and bit 0 clears it.
    k.push_back({"bftst; btst", sym_ck_bt_bf, then_btst([](uint32_t d, uint32_t, uint32_t, xl_flags& f) {
                     nz(f, d >> 24, 8);
                     f.v = 0;
                     f.c = 0;
                     return d;
                 })});
    return k;
}

// The address of the routine's first read (the instruction after its
// operation): SHI (A0)+.
uint32_t first_read(uint32_t routine)
{
    for (uint32_t a = routine + 2; a < routine + 12; a += 2)
        if (m_rd(a, 2) == 0x52D8u) return a;
    ADD_FAILURE() << "no SHI (A0)+ after " << std::hex << routine;
    return routine;
}

struct Seen {
    std::vector<xl_flags> at_writes;
};
Seen g_seen;

// Runs from addr with D0, D1, A2 and the flags given; checks the fourteen
// SCC bytes, the BCC bits, the flags after, and R's flags at each SCC write.
void run_and_check(const std::string& what, uint32_t addr, uint32_t d0, uint32_t d1, uint32_t a2, xl_flags in,
                   uint32_t want_d0, xl_flags want, bool bus_seen, int& failures)
{
    rr_set_dl(0, d0);
    rr_set_dl(1, d1);
    rr_set_al(2, a2);
    rr_set_al(0, k_buf);
    rr_set_al(1, 0);
    for (uint32_t i = 0; i < 14; ++i) m_wr(k_buf + i, 1, 0x5A);
    xl_set_flags(in);
    g_seen.at_writes.clear();
    g_bus_hook = [](const xl_access& a) {
        if (a.kind == 'W' && a.size == 1 && a.addr >= k_buf && a.addr < k_buf + 14) g_seen.at_writes.push_back(xl_now());
    };
    xl_call(addr);
    g_bus_hook = nullptr;
    std::string bad;
    uint32_t false_bits = 0;
    for (int c = 2; c < 16; ++c) {
        bool t = xl_cond_oracle(c, want);
        if (!t) false_bits |= 1u << (c - 2);
        if (m_rd(k_buf + uint32_t(c - 2), 1) != (t ? 0xFFu : 0u)) bad += " s" + std::to_string(c);
    }
    if (rr_al(1) != false_bits) bad += " bcc";
    if (rr_dl(0) != want_d0) bad += " d0";
    if (xl_now() != want) bad += " flags " + xl_str(xl_now());
    if (bus_seen) {
        if (g_seen.at_writes.size() != 14) bad += " writes " + std::to_string(g_seen.at_writes.size());
        for (const xl_flags& f : g_seen.at_writes)
            if (f != want) {
                bad += " seen " + xl_str(f);
                break;
            }
    }
    if (!bad.empty() && ++failures <= 10)
        ADD_FAILURE() << what << std::hex << " d0=" << d0 << " d1=" << d1 << " a2=" << a2 << " in " << xl_str(in) << " want "
                      << xl_str(want) << ":" << bad;
}

const uint32_t k_edges[] = {0u, 1u, 2u, 0x7Fu, 0x80u, 0xFFu, 0x7FFFu, 0x8000u, 0xFFFFu, 0x7FFFFFFFu, 0x80000000u,
                            0xFFFFFFFFu, 0xFF80u, 0x12345680u, 0x00010000u};

// Every condition after every kind, on the way in from the operation (the
// pending form) and entered at the first read (the flags as R holds them),
// with bus calls (a device sees R at each read's write) and inline.
TEST(PendingFlags, EveryConditionAfterEveryKindOnBothWaysIn)
{
    std::mt19937 rng(1729);
    std::vector<std::pair<uint32_t, uint32_t>> ops;
    for (uint32_t d : k_edges)
        for (uint32_t s : k_edges) ops.push_back({d, s});
    for (int i = 0; i < 40; ++i) ops.push_back({uint32_t(rng()), uint32_t(rng())});
    for (const Kind& k : kinds()) {
        int failures = 0;
        for (bool inline_bus : {false, true}) {
            xl_reset();
            xl_inline_bus(inline_bus);
            uint32_t read = first_read(k.routine);
            int n = 0;
            for (auto [d, s] : ops) {
                int bits = int(rng() & 31u);
                xl_flags in{bits >> 4 & 1, bits >> 3 & 1, bits >> 2 & 1, bits >> 1 & 1, bits & 1};
                xl_flags want = in;
                uint32_t a2 = (n++ & 1) ? d ^ s : s;
                uint32_t want_d0 = k.rule(d, s, a2, want);
                run_and_check(std::string(k.name) + " fall-through", k.routine, d, s, a2, in, want_d0, want, !inline_bus,
                              failures);
                // Through the switch: the operation's flags already in R.
                run_and_check(std::string(k.name) + " switch", read, want_d0, s, a2, want, want_d0, want, !inline_bus,
                              failures);
            }
        }
    }
}

// A condition read where two kinds meet: a compare on one way in, a logic
// result on the other.
TEST(PendingFlags, ConditionsAfterAMergeOfTwoKinds)
{
    xl_reset();
    int failures = 0;
    for (uint32_t d : k_edges)
        for (uint32_t s : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x8000u})
            for (uint32_t way : {0u, 1u}) {
                rr_set_dl(2, way);
                xl_flags in{1, 0, 1, 1, 0};
                xl_flags want = in;
                uint32_t want_d0 = way ? add_sub(32, true, false, false)(d, s, 0, want) : logic(32, [](uint32_t a, uint32_t b) {
                                                                                             return a & b;
                                                                                         })(d, s, 0, want);
                run_and_check(way ? "merge cmp" : "merge and", sym_ck_merge, d, s, 0, in, want_d0, want, true, failures);
            }
}

// X of an add survives a compare and a device write in between, and ADDX
// reads it.
TEST(PendingFlags, XOfTheAddKeptAcrossTheCompare)
{
    struct Row { uint32_t d0, d1, d2, d3; int x, c_cmp; };
    for (Row r : {Row{0xFFFFFFFFu, 1u, 1u, 2u, 1, 1}, Row{0xFFFFFFFFu, 1u, 2u, 1u, 1, 0}, Row{1u, 1u, 1u, 2u, 0, 1},
                  Row{1u, 1u, 5u, 5u, 0, 0}}) {
        xl_reset();
        rr_set_dl(0, r.d0);
        rr_set_dl(1, r.d1);
        rr_set_dl(2, r.d2);
        rr_set_dl(3, r.d3);
        rr_set_dl(4, 10);
        rr_set_dl(5, 20);
        rr_set_al(0, k_buf);
        xl_set_flags({1 - r.x, 0, 0, 0, 0});
        static std::vector<xl_flags> seen;
        seen.clear();
        g_bus_hook = [](const xl_access& a) {
            if (a.kind == 'W' && a.size == 1) seen.push_back(xl_now());
        };
        xl_call(sym_ck_xkeep);
        g_bus_hook = nullptr;
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].x, r.x) << "X of the add at the first write";
        EXPECT_EQ(seen[0].c, r.c_cmp) << "C of the compare at the first write";
        EXPECT_EQ(m_rd(k_buf, 1), r.c_cmp ? 0xFFu : 0u);
        EXPECT_EQ(rr_dl(4), 30u + uint32_t(r.x)) << "ADDX reads the add's X";
        EXPECT_EQ(seen[1].x, 0);
        EXPECT_EQ(seen[1].z, 0);
        EXPECT_EQ(xl_now(), seen[1]);
    }
}

// After a guest call the flags are the callee's: the compare's pending state
// before the call is gone, at the next device write and at the next test.
TEST(PendingFlags, TheCalleesFlagsAfterTheReturn)
{
    for (bool inline_bus : {false, true}) {
        xl_reset();
        xl_inline_bus(inline_bus);
        rr_set_dl(0, 1);
        rr_set_dl(1, 2);  // the compare borrows: C = 1, Z = 0
        rr_set_al(0, k_buf);
        static std::vector<xl_flags> seen;
        seen.clear();
        g_bus_hook = [](const xl_access& a) {
            if (a.kind == 'W' && a.size == 1) seen.push_back(xl_now());
        };
        xl_call(sym_ck_after_call);
        g_bus_hook = nullptr;
        EXPECT_EQ(m_rd(k_buf, 1), 0u) << "SCS after MOVEQ #0";
        EXPECT_EQ(m_rd(k_buf + 1, 1), 0xFFu) << "SEQ after MOVEQ #0";
        EXPECT_EQ(xl_now(), (xl_flags{0, 0, 1, 0, 0}));
        if (!inline_bus) {
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0], (xl_flags{0, 0, 1, 0, 0})) << "a device sees the callee's flags";
        }
    }
}

// A BCC right after the operation (tested with the operation's kind on the way
// in from it), fourteen times, each condition once; entered at the first BCC
// it comes through the switch with the flags as R holds them.
TEST(PendingFlags, ABranchRightAfterEachKind)
{
    const std::vector<Kind> all = kinds();
    auto rule = [&all](const char* name) {
        for (const Kind& k : all)
            if (std::string(k.name) == name) return k.rule;
        ADD_FAILURE() << name;
        return all[0].rule;
    };
    struct Row { const char* name; uint32_t routine; };
    const Row rows[] = {{"cmp.b", sym_cf_cmp_b}, {"cmp.w", sym_cf_cmp_w}, {"cmp.l", sym_cf_cmp_l}, {"tst.w", sym_cf_tst_w},
                        {"add.b", sym_cf_add_b}, {"add.w", sym_cf_add_w}, {"add.l", sym_cf_add_l}, {"sub.w", sym_cf_sub_w},
                        {"and.l", sym_cf_and_l}, {"lsl.w", sym_cf_lsl_w}, {"asl.b", sym_cf_asl_b}, {"neg.l", sym_cf_neg_l},
                        {"cmpa.w", sym_cf_cmpa_w}, {"mulu.w", sym_cf_mulu_w}};
    // TST of a byte and a long: the logic rule of that size on D2 = D0.
    auto tst = [](int bits) {
        return logic(bits, [](uint32_t a, uint32_t) { return a; }, false);
    };
    std::vector<std::pair<std::string, std::pair<uint32_t, Rule>>> runs;
    for (const Row& r : rows) runs.push_back({r.name, {r.routine, rule(r.name)}});
    runs.push_back({"tst.b", {sym_cf_tst_b, tst(8)}});
    runs.push_back({"tst.l", {sym_cf_tst_l, tst(32)}});
    std::mt19937 rng(4711);
    xl_reset();
    for (auto& [name, run] : runs) {
        auto [routine, rl] = run;
        uint32_t first_bcc = routine;
        while ((m_rd(first_bcc, 2) & 0xFF00u) != 0x6200u) first_bcc += 2;  // BHI.S
        int failures = 0;
        for (uint32_t d : k_edges)
            for (uint32_t s : {0u, 1u, 0x7Fu, 0x80u, 0x8000u, 0xFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, uint32_t(rng())}) {
                xl_flags in{int(rng() & 1u), 0, 0, 0, 0};
                xl_flags want = in;
                uint32_t d2 = rl(d, s, d, want);
                uint32_t false_bits = 0;
                for (int c = 2; c < 16; ++c)
                    if (!xl_cond_oracle(c, want)) false_bits |= 1u << (c - 2);
                for (uint32_t start : {routine, first_bcc}) {
                    rr_set_dl(0, d);
                    rr_set_dl(1, s);
                    rr_set_dl(2, start == routine ? 0u : d2);
                    rr_set_al(1, 0);
                    xl_set_flags(start == routine ? in : want);
                    xl_call(start);
                    if ((rr_al(1) != false_bits || rr_dl(2) != d2 || xl_now() != want) && ++failures <= 10)
                        ADD_FAILURE() << name << (start == routine ? " from the operation" : " through the switch") << std::hex
                                      << " d0=" << d << " d1=" << s << ": bits " << rr_al(1) << " want " << false_bits
                                      << " d2 " << rr_dl(2) << " want " << d2 << " flags " << xl_str(xl_now()) << " want "
                                      << xl_str(want);
                }
            }
    }
}

// A poll on the way back of a loop whose flags are pending: the scheduler sees
// in R the flags of the subtract just made, and the loop goes on from them.
TEST(PendingFlags, APollSeesThePendingFlags)
{
    xl_reset();
    g_tick_budget = 1;
    rr_budget = 1;
    rr_set_dl(0, 0x12345682u);
    xl_set_flags({1, 1, 1, 1, 1});
    static std::vector<std::pair<uint32_t, xl_flags>> seen;
    seen.clear();
    g_tick_begin = [] { seen.push_back({rr_dl(0), xl_now()}); };
    xl_call(sym_ck_poll);
    g_tick_begin = nullptr;
    ASSERT_EQ(seen.size(), 0x82u) << "one poll a round back";
    for (auto& [d0, f] : seen) {
        xl_flags want{};
        add_sub(8, true, true, true)((d0 + 1u) & 0xFFu, 1u, 0, want);
        EXPECT_EQ(f, want) << std::hex << "d0 " << d0;
    }
    EXPECT_EQ(rr_dl(0), 0x123456FFu);
    EXPECT_EQ(xl_now(), (xl_flags{1, 1, 0, 0, 1}));
}

}  // namespace
