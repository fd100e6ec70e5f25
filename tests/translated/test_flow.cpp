// Control flow of the translated routines: polls and budget, calls and
// returns through the shadow stack, computed jumps, interrupts at frame ends,
// traps, the broken-invariant exits and a flat host stack.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>
#include "xl_fixture.h"

namespace {

TEST(Polls, BackwardLoopTicksWhenTheBudgetIsSpent)
{
    xl_reset();
    rr_set_dl(7, 9);  // ten rounds of addq + dbf
    rr_budget = 5;
    g_tick_budget = 7;
    xl_call(sym_fl_dbf);
    // 5-2=3, 1, -1 tick -> 7, 5, 3, 1, -1 tick -> 7, 5, 3, 1 (falls through), rts 0
    EXPECT_EQ(g_tick_calls, 2);
    EXPECT_EQ(g_tick_left, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(rr_budget, 0);
    EXPECT_EQ(rr_dl(1), 10u);
}

TEST(Polls, ForwardBranchNeverTicks)
{
    xl_reset();
    rr_budget = -1000;
    xl_call(sym_fl_forward);
    EXPECT_EQ(g_tick_calls, 0);
    EXPECT_EQ(rr_dl(0), 2u);
}

TEST(Polls, BackwardBranchAtBudgetOneTicksOnce)
{
    xl_reset();
    rr_budget = 4;  // moveq, addq, cmp, bne: the taken bne leaves 0
    xl_call(sym_fl_back_once);
    EXPECT_EQ(g_tick_calls, 1);
    EXPECT_EQ(g_tick_left, (std::vector<int32_t>{0}));
}

TEST(Polls, BranchToItselfTicksWhenTheBudgetIsSpent)
{
    xl_reset();
    rr_set_dl(1, 9);  // nine taken dbf, one that falls through
    rr_budget = 5;
    g_tick_budget = 7;
    xl_call(sym_fl_dbf_self);
    // The fifth dbf leaves 0 and ticks; the new budget of 7 covers the rest.
    EXPECT_EQ(g_tick_calls, 1);
    EXPECT_EQ(g_tick_left, (std::vector<int32_t>{0}));
    EXPECT_EQ(rr_dl(1) & 0xFFFFu, 0xFFFFu);
}

TEST(Polls, BraToItselfReachesTheBoard)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The board ends the process at the loop's first tick; a loop without a
    // poll runs until the alarm.
    EXPECT_EXIT(({
                    xl_reset();
                    g_tick_hook = [] { std::_Exit(7); };
                    rr_budget = 3;
                    alarm(10);
                    xl_call(sym_fl_bra_self);
                }),
                ::testing::ExitedWithCode(7), "");
}

TEST(Calls, NestedCallsReturnThroughTheirFrames)
{
    xl_reset();
    xl_call(sym_fl_nest);
    EXPECT_EQ(rr_dl(0), 7u);
    EXPECT_EQ(rr_shadow_depth(), 0);
}

TEST(Calls, ReturnToAnOlderFrameUnwindsSeveralNativeCalls)
{
    xl_reset();
    xl_call(sym_fl_unwind);
    EXPECT_EQ(m_rd(0xE00010, 4), 0u) << "Q resumed although U returned past it";
    EXPECT_EQ(m_rd(0xE00014, 4), 0x50u);
}

TEST(Calls, ReturnToAPushedAddressIsAJumpWithAPoll)
{
    xl_reset();
    rr_budget = 2;  // pea, rts: the unmatched rts polls at 0
    xl_call(sym_fl_pea_rts);
    EXPECT_EQ(rr_dl(0), 7u);
    EXPECT_EQ(g_tick_calls, 1);
}

// A branch to a return: the return charges its unit and leaves what the way
// through the branch changed, on both ways.
TEST(Calls, ABranchToTheReturnChargesItAndLeavesWhatChanged)
{
    struct way { uint32_t d0; int32_t spent; uint32_t d1, z; };
    for (const way& w : {way{0, 3, 0x1234, 1}, way{5, 4, 7, 0}}) {
        xl_reset();
        rr_set_dl(0, w.d0);
        rr_set_dl(1, 0x1234);
        R.z = uint8_t(1 - w.z);
        EXPECT_EQ(xl_call(sym_fl_ret_branch), w.spent) << w.d0;
        EXPECT_EQ(rr_dl(1), w.d1) << w.d0;
        EXPECT_EQ(R.z, w.z) << w.d0;
        EXPECT_EQ(rr_shadow_depth(), 0);
    }
}

TEST(Calls, JsrThroughMemoryReadsTheTargetBeforeThePush)
{
    xl_reset();
    xl_call(sym_fl_jsr_mem);
    EXPECT_EQ(rr_dl(0), 9u);
}

TEST(Jumps, ComputedJumpToAnotherRoutine)
{
    xl_reset();
    rr_set_al(0, sym_fl_target9);
    rr_budget = 1;  // the jmp spends the slice: it polls before it leaves
    xl_call(sym_fl_jmp_a0);
    EXPECT_EQ(rr_dl(0), 9u);
    EXPECT_EQ(g_tick_calls, 1);
    EXPECT_EQ(g_tick_left, (std::vector<int32_t>{0}));
}

TEST(Jumps, JumpTableInsideARoutine)
{
    for (uint32_t i = 0; i < 4; ++i) {
        xl_reset();
        rr_set_dl(0, i);
        xl_call(sym_fl_table);
        EXPECT_EQ(rr_dl(1), 10 + i);
    }
}

int g_level = 0;
int level_fn() { return g_level; }

TEST(Interrupts, FrameEndsDeliverAndTheHandlerStatusIsUndone)
{
    struct Row { int level, mask; bool taken; };
    for (Row r : {Row{3, 2, true}, Row{3, 3, false}, Row{7, 7, true}}) {
        xl_reset();
        m_wr(0x60 + 4 * uint32_t(r.level), 4, sym_fl_irq_count);
        R.ipl = uint8_t(r.mask);
        R.s = 1;
        rr_store_sr();
        g_level = r.level;
        g_irq_level = level_fn;
        g_irq_every = 16;
        g_tick_budget = 10;
        rr_set_dl(1, 3000);
        rr_set_dl(6, 0);
        rr_budget = 10;
        xl_call(sym_fl_spin);
        int frames = g_tick_calls / 16;
        ASSERT_GT(frames, 10);
        // one handler run per frame end: the source stays pending, so delivery stops
        EXPECT_EQ(m_rd(0xE00020, 4), r.taken ? uint32_t(frames) : 0u) << "level " << r.level << " mask " << r.mask;
        EXPECT_EQ(R.ipl, r.mask);
        EXPECT_EQ(R.s, 1);
        EXPECT_EQ(rr_ld16(R.sr) & 0xFF00u, rr_pack_sr() & 0xFF00u);
        EXPECT_EQ(rr_dl(0), 3000u);
        EXPECT_EQ(rr_dl(6), r.taken ? 0xFFFFFFFFu : 0u);
    }
}

TEST(Interrupts, RteInACalledRoutineEndsTheHandler)
{
    xl_reset();
    m_wr(0x70, 4, sym_fl_irq_callee);
    R.ipl = 0;
    R.x = 1;
    R.c = 1;
    rr_irq_enter(4);
    EXPECT_EQ(m_rd(0xE00024, 4), 1u);
    EXPECT_EQ(m_rd(0xE00028, 4), 0u);
    EXPECT_EQ(rr_shadow_depth(), 0);
    EXPECT_EQ(R.x, 1);
    EXPECT_EQ(R.c, 1);
    EXPECT_EQ(R.ipl, 0);
}

TEST(Traps, FortiethTrapClosesTheReport)
{
    xl_reset();
    std::string text;
    {
        xl_stderr_capture cap;
        for (int i = 0; i < 21; ++i) {  // two traps each: trap #1, trapv with V set
            R.v = 1;
            xl_call(sym_fl_two_traps);
        }
        text = cap.text();
    }
    EXPECT_EQ(rr_n_traps, 42u);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 41u);
    EXPECT_NE(text.find("[TRAP] (further traps counted, not printed)\n"), std::string::npos);
    EXPECT_EQ(rr_dl(0), 5u);
}

void run_guest(uint32_t routine)
{
    xl_reset();
    xl_call(routine);
}

TEST(Exits, BrokenInvariantsStopWithTheirCodes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char mid[160];
    std::snprintf(mid, sizeof mid, "at 0x%06X -> 0x%08X: jump to an address that is no known instruction",
                  sym_fl_jmp_a0, sym_fl_mid_jump + 2);
    EXPECT_EXIT(({ xl_reset(); rr_set_al(0, sym_fl_mid_jump + 2); xl_call(sym_fl_jmp_a0); }),
                ::testing::ExitedWithCode(5), mid);
    char odd[160];
    std::snprintf(odd, sizeof odd, "-> 0x%08X: jump to an address", 0x801u);
    EXPECT_EXIT(({ xl_reset(); rr_set_al(0, 0x801); xl_call(sym_fl_jmp_a0); }), ::testing::ExitedWithCode(5), odd);
    char fell[160];
    std::snprintf(fell, sizeof fell, "at 0x%06X -> 0x%08X: fell off function end", sym_fl_fell, sym_fl_fell + 4);
    EXPECT_EXIT(run_guest(sym_fl_call_fell), ::testing::ExitedWithCode(5), fell);
    char over[64];
    std::snprintf(over, sizeof over, "shadow stack overflow at %08X", sym_fl_recurse + 4);
    EXPECT_EXIT(run_guest(sym_fl_recurse), ::testing::ExitedWithCode(4), over);
    EXPECT_EXIT(run_guest(sym_fl_rte_noirq), ::testing::ExitedWithCode(6), "rte with no interrupt on the shadow stack");
    char rts[64];
    std::snprintf(rts, sizeof rts, "irq handler %08X ended without rte", sym_fl_handler_rts);
    EXPECT_EXIT(({ xl_reset(); m_wr(0x70, 4, sym_fl_handler_rts); R.ipl = 0; rr_irq_enter(4); }), ::testing::ExitedWithCode(6), rts);
}

void* ping_thread(void*)
{
    xl_reset();
    rr_set_dl(0, 10000000);
    rr_set_al(1, sym_fl_ping);
    xl_call(sym_fl_ping);
    return nullptr;
}

TEST(HostStack, TenMillionJumpsRunInAQuarterMegabyteStack)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, ping_thread, nullptr), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(rr_dl(0), 0u);
    EXPECT_EQ(rr_shadow_depth(), 0);
}

// Jumps from routine to routine call the next one directly until the bound,
// then hand the chain back to the loop below: the count never passes the
// bound, the chain goes on past it, and each time it comes back round (from the
// loop that ran the continuation) the same count sits at the same host stack
// depth in the same routine. One pair leaves by a direct transfer and a
// computed jump (ticks in one routine), the other by computed jumps only (whose
// targets the lookups remember after the first round; ticks in both, told apart
// by D3).
TEST(HostStack, DirectTransfersHandTheChainBackAtTheirBound)
{
    for (uint32_t ping : {sym_fl_ping, sym_fl_cping}) {
        xl_reset();
        static std::vector<std::tuple<int32_t, uint32_t, uintptr_t>> seen;
        seen.clear();
        g_tick_begin = [] { seen.emplace_back(rr_hops, rr_dl(3), uintptr_t(__builtin_frame_address(0))); };
        g_tick_budget = 1;
        rr_budget = 1;
        rr_set_dl(0, uint32_t(4 * rr_hop_max));
        rr_set_al(1, ping);
        rr_set_al(2, sym_fl_cpong);
        xl_call(ping);
        EXPECT_EQ(rr_dl(0), 0u);
        ASSERT_GE(seen.size(), size_t(3 * rr_hop_max));
        int32_t most = 0, backs = 0;
        std::map<std::pair<int32_t, uint32_t>, uintptr_t> depth;
        for (size_t i = 0; i < seen.size(); ++i) {
            auto [hops, which, sp] = seen[i];
            most = std::max(most, hops);
            if (i && hops < std::get<0>(seen[i - 1])) backs++;
            if (!backs) continue;
            auto [at, fresh] = depth.emplace(std::pair{hops, which}, sp);
            EXPECT_EQ(at->second, sp) << "count " << hops << " at tick " << i << ", pair at " << ping;
        }
        EXPECT_LE(most, rr_hop_max) << ping;
        EXPECT_GE(most, rr_hop_max - 1) << ping;
        EXPECT_GE(backs, 2) << ping;
        EXPECT_GE(depth.size(), size_t(rr_hop_max / 2)) << ping;
    }
}

}  // namespace

// The C program, compiled for the guest at three levels and for the host.
void prog_native(uint32_t* out);

namespace {

TEST(Programs, GuestBuildsMatchTheNativeBuild)
{
    uint32_t want[17] = {};
    prog_native(want);
    for (uint32_t entry : {sym_prog_O0, sym_prog_O2, sym_prog_Os}) {
        xl_reset();
        uint32_t sp = rr_al(7) - 4u;
        rr_set_al(7, sp);
        m_wr(sp, 4, 0xE10000);
        xl_call(entry);
        for (uint32_t i = 0; i < 17; ++i)
            EXPECT_EQ(m_rd(0xE10000 + 4 * i, 4), want[i]) << "entry " << std::hex << entry << " out[" << std::dec << i << "]";
        EXPECT_EQ(rr_n_traps, 0u);
    }
}

}  // namespace

// Switch statements of several shapes, compiled for the guest at every level
// and for the host: the translator finds every case through its table.
void switch_native(uint32_t* out);

namespace {

TEST(Programs, GuestSwitchesMatchTheNativeBuildAtEveryLevel)
{
    uint32_t want[8] = {};
    switch_native(want);
    struct level {
        const char* name;
        uint32_t entry;
    } levels[] = {{"-O0", sym_switch_O0}, {"-O1", sym_switch_O1}, {"-O2", sym_switch_O2},
                  {"-O3", sym_switch_O3}, {"-Os", sym_switch_Os}};
    for (const level& l : levels) {
        xl_reset();
        uint32_t sp = rr_al(7) - 4u;
        rr_set_al(7, sp);
        m_wr(sp, 4, 0xE10000);
        std::string text;
        {
            xl_stderr_capture cap;
            xl_call(l.entry);
            text = cap.text();
        }
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(m_rd(0xE10000 + 4 * i, 4), want[i]) << l.name << " out[" << i << "]";
        EXPECT_EQ(rr_n_traps, 0u) << l.name << ": " << text;
    }
}

// Table dispatches in the hand-written forms: each case is found and runs.
TEST(Flow, EveryTableFormReachesEachCase)
{
    struct form {
        const char* name;
        uint32_t routine;
        uint32_t base;
    } forms[] = {
        {"movea.w offset, jmp (2,pc,a0.w)", sym_tb_an_index, 40},
        {"32-bit offsets, scale 4", sym_tb_long_offsets, 50},
        {"table before the jump, (a1,d3.w)", sym_tb_before, 60},
        {"movea.l address, jmp (a2)", sym_tb_addresses, 70},
        {"jmp ([table,pc,d0.w*4])", sym_tb_indirect, 80},
        {"jmp ([table,d0.l*8]) absolute", sym_tb_abs_scale8, 90},
        {"lea; adda.w (a0,d0.w*2); jmp (a0)", sym_tb_adda, 100},
        {"absolute base, 16-bit offsets", sym_tb_abs_words, 110},
        {"jsr ([table,pc,d0.w*4])", sym_tb_call, 121},
    };
    for (const form& f : forms)
        for (uint32_t i = 0; i < 4; ++i) {
            xl_reset();
            rr_set_dl(0, i);
            std::string text;
            {
                xl_stderr_capture cap;
                xl_call(f.routine);
                text = cap.text();
            }
            EXPECT_EQ(rr_dl(1), f.base + i) << f.name << " case " << i << ": " << text;
            EXPECT_EQ(rr_n_traps, 0u) << f.name << " case " << i << ": " << text;
        }
}

// A computed jump to an address inside its own routine where no instruction
// starts is reported at the jump, not at the target.
// A lookup remembered for one address gives nothing for another that shares
// its slot: a jump there is still no known instruction, reported with the
// jump as its site.
TEST(Exits, ComputedJumpToAnAddressSharingARememberedSlot)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char want[160];
    std::snprintf(want, sizeof want, "at 0x%06X -> 0x%08X: jump to an address that is no known instruction",
                  sym_fl_slot_jump, sym_data_fl_slot_far);
    auto run = [](uint32_t target) {
        xl_reset();
        rr_set_al(0, target);
        xl_call(sym_fl_slot_jump);
    };
    EXPECT_EXIT(({
                    for (int i = 0; i < 3; ++i) run(sym_fl_slot_a);
                    run(sym_data_fl_slot_far);
                }),
                ::testing::ExitedWithCode(5), want);
    run(sym_fl_slot_a);
    EXPECT_EQ(rr_dl(0), 5u);
}

// A return that matches no frame and stays in the routine's span, but at no
// instruction: the switch's default reports the address as its own site.
TEST(Exits, ReturnIntoTheMiddleOfAnInstructionOfTheRoutine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char want[160];
    std::snprintf(want, sizeof want, "at 0x%06X -> 0x%08X: jump to an address that is no known instruction",
                  sym_fl_rts_mid + 8, sym_fl_rts_mid + 8);
    EXPECT_EXIT(({ xl_reset(); xl_call(sym_fl_rts_mid); }), ::testing::ExitedWithCode(5), want);
}

TEST(Exits, ComputedJumpIntoTheRoutineNamesTheJumpAsSite)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char want[160];
    std::snprintf(want, sizeof want, "at 0x%06X -> 0x%08X: jump to an address that is no known instruction",
                  sym_tb_hole + 4, sym_tb_hole + 10);
    EXPECT_EXIT(({ xl_reset(); rr_set_dl(0, 2); xl_call(sym_tb_hole); }), ::testing::ExitedWithCode(5), want);
    xl_reset();
    rr_set_dl(0, 0);
    xl_call(sym_tb_hole);
    EXPECT_EQ(rr_n_traps, 0u);
}

}  // namespace

namespace {

TEST(Side, LookupCoversExactlyItsInstructions)
{
    rr_fn side = qf_crate_entry(sym_side_first);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(qf_crate_entry(sym_side_resume), side);
    EXPECT_EQ(qf_crate_entry(sym_side_last), side);
    for (uint32_t a : {sym_side_first - 2, sym_side_first + 2, sym_side_first + 1, sym_side_last + 2, 0u, 0xFFFFFFFFu})
        EXPECT_EQ(qf_crate_entry(a), nullptr) << std::hex << a;
    EXPECT_EQ(rd_lifted_entry(sym_side_first), side) << "the main tables leave the side range out";
}

TEST(Side, EntryMessageOnEveryEntryAtTheFirstAddressOnly)
{
    xl_reset();
    std::string text;
    {
        xl_stderr_capture cap;
        rr_frame = 12;
        xl_call(sym_side_first);
        rr_frame = 13;
        xl_call(sym_side_first);
        text = cap.text();
    }
    EXPECT_EQ(text, "[QFVR] explosion coroutine entered at frame 12\n[QFVR] explosion coroutine entered at frame 13\n");
    EXPECT_EQ(m_rd(0xE00030, 4), 2u);
    EXPECT_EQ(rr_al(3), sym_side_resume);
    rr_frame = 0;
}

TEST(Side, CallsGoThroughTheRuntimeAndTheLastReturnLeaves)
{
    xl_reset();
    rd_stop_on = 0;
    xl_stderr_capture cap;
    xl_call(sym_side_resume);
    EXPECT_EQ(cap.text(), "") << "no message away from the first address";
    EXPECT_EQ(m_rd(0xE00034, 4), 1u);
    EXPECT_EQ(rr_dl(0), 11u) << "resumed after the last call in the main routine";
    EXPECT_EQ(rd_stop_on, 0);
}

}  // namespace

namespace {

TEST(Jumps, CallThroughATableOfCode)
{
    for (uint32_t i = 0; i < 3; ++i) {
        xl_reset();
        rr_set_dl(0, i);
        xl_call(sym_fl_code_table);
        EXPECT_EQ(rr_dl(1), 20 + i);
    }
}

}  // namespace

namespace {

int32_t g_seen_depth = -1;
uint32_t g_seen_ret = 0;
int record_level()
{
    if (g_seen_depth < 0) {
        g_seen_depth = rr_shadow_depth();
        g_seen_ret = rr_shadow_ret(g_seen_depth - 1);
    }
    return 0;
}

TEST(Interrupts, TakenAtACallsPollTheNewFrameIsAlreadyPushed)
{
    xl_reset();
    g_seen_depth = -1;
    g_irq_level = record_level;
    g_irq_every = 1;
    rr_budget = 2;  // moveq, then the bsr spends the slice: its poll is a frame end
    xl_call(sym_fl_nest);
    EXPECT_EQ(g_seen_depth, 2) << "the driver's frame and the bsr's";
    EXPECT_EQ(g_seen_ret, sym_fl_nest + 2 + 4);
    EXPECT_EQ(rr_dl(0), 7u);
}

}  // namespace

namespace {

uintptr_t g_low_sp = 0;
void sample_stack(const xl_access&)
{
    volatile char here = 0;
    uintptr_t p = reinterpret_cast<uintptr_t>(&here);
    if (!g_low_sp || p < g_low_sp) g_low_sp = p;
}

TEST(HostStack, FullShadowDepthPassesAndTheNextCallStops)
{
    xl_reset();
    rr_set_dl(0, 4096);  // the driver's frame plus 4,095 nested calls: indexes 0 to 4,095
    volatile char top = 0;
    g_low_sp = 0;
    g_bus_hook = sample_stack;  // every call writes its return address
    xl_call(sym_fl_depth);
    g_bus_hook = nullptr;
    EXPECT_EQ(rr_shadow_depth(), 0);
    EXPECT_EQ(rr_dl(0), 0u);
    uintptr_t per_call = (reinterpret_cast<uintptr_t>(&top) - g_low_sp) / 4095;
    RecordProperty("host_stack_bytes_per_guest_call", int(per_call));
    EXPECT_LT(per_call * 4096u, rr_host_stack_bytes) << per_call << " bytes a call";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(({ xl_reset(); rr_set_dl(0, 4097); xl_call(sym_fl_depth); }), ::testing::ExitedWithCode(4),
                "shadow stack overflow at");
}

}  // namespace

namespace {

TEST(Jumps, ReturnIntoAHoleOfTheSpanReachesItsOwner)
{
    xl_reset();
    xl_call(sym_fl_hole);
    EXPECT_EQ(rr_dl(0), 33u);
    EXPECT_EQ(rr_n_traps, 0u);
}

}  // namespace

namespace {

// Recursion from one call site: every frame has the same return address, so
// only the A7 that each frame keeps tells them apart. The deepest level drops
// some return slots and returns to an older frame, which unwinds the native
// calls of the frames above it at once; each level that resumes finds the
// shadow stack and the native calls at its own depth.
TEST(Calls, ARecursionThatReturnsPastItsFramesUnwindsToTheFrameOfTheSlot)
{
    struct row { uint32_t levels, dropped; };
    for (row r : {row{6, 2}, row{6, 0}, row{9, 7}, row{4, 1}}) {
        for (bool inline_bus : {false, true}) {
            xl_reset();
            xl_inline_bus(inline_bus);
            rr_set_dl(0, r.levels);
            rr_set_dl(1, r.dropped);
            rr_set_al(5, 0xA00000);  // a device: a bus call even on the inline path
            static int32_t native0;
            static std::vector<std::pair<int32_t, int32_t>> seen;
            seen.clear();
            native0 = rr_native_depth;
            g_bus_hook = [](const xl_access& a) {
                if (a.kind == 'W' && a.addr == 0xA00000) seen.push_back({rr_shadow_depth(), rr_native_depth - native0});
            };
            uint32_t sp0 = rr_al(7);
            xl_call(sym_fl_rec_drop);
            g_bus_hook = nullptr;
            std::vector<std::pair<int32_t, int32_t>> want;
            // The driver's frame is 0, level j's call frame j; the deepest level
            // (levels - 1 calls down) pops the slot of frame levels - 1 - dropped.
            for (int32_t j = int32_t(r.levels - 1 - r.dropped); j >= 1; --j) want.push_back({j, j});
            EXPECT_EQ(seen, want) << r.levels << " levels, " << r.dropped << " dropped, inline " << inline_bus;
            EXPECT_EQ(rr_shadow_depth(), 0);
            EXPECT_EQ(rr_al(7), sp0);
        }
    }
}

// The scheduler's prune drops a call frame once the guest has raised A7 above
// its return slot, and not while the callee still runs on it: through the
// frames that generated code pushes.
TEST(Calls, APruneDropsAFrameOnceItsSlotIsGivenUp)
{
    xl_reset();
    rr_set_dl(1, 3);
    rr_set_dl(2, 3);
    g_tick_budget = 1;
    rr_budget = 1;
    static std::vector<std::pair<uint32_t, int32_t>> seen;
    seen.clear();
    g_tick_begin = [] {
        rr_shadow_prune();
        seen.push_back({rr_al(7), rr_shadow_depth()});
    };
    uint32_t slot = rr_al(7) - 8u;  // below the driver's return address
    xl_call(sym_fl_abandon);
    g_tick_begin = nullptr;
    int live = 0, given_up = 0;
    for (auto [a7, depth] : seen) {
        if (a7 == slot) {
            ++live;
            EXPECT_EQ(depth, 2) << "the callee's frame stays while A7 is at its slot";
        } else {
            ++given_up;
            EXPECT_EQ(a7, slot + 4u);
            EXPECT_EQ(depth, 1) << "the frame is dropped once A7 is above its slot";
        }
    }
    EXPECT_GE(live, 3);
    EXPECT_GE(given_up, 3);
    EXPECT_EQ(rr_shadow_depth(), 0);
}

}  // namespace
