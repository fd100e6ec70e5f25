// The host stack: flat across guest jumps, one bounded step per guest call.
#include "tests/board/runtime_fixture.h"

#include "board/platform/plat.h"

#include <cstdio>
#include <cstdlib>

namespace {

class RuntimeStack : public ::testing::Test {
protected:
    void SetUp() override { runtime_reset(); }
};

struct loop_run {
    uint32_t rounds;
    int result = -1;
};

void run_loop(void* p)
{
    auto* run = static_cast<loop_run*>(p);
    push_sentinel();
    rr_set_dl(0, run->rounds + 1);
    run->result = guest_call(L_13000_at, 0x13000);
}

// Each round is a direct tail transfer (A to B's entry) and an rr_jump into
// the middle of A: 10,000,000 transfers on a 256 KiB stack. Any host frame
// kept per transfer would overflow it long before the end.
TEST_F(RuntimeStack, TenMillionTransfersOnASmallStack)
{
    synth_tick_budget = 1 << 20;
    loop_run run{5000000};
    ASSERT_TRUE(plat_run_on_big_stack(256 * 1024, run_loop, &run));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(rr_dl(1), 5000000u); // B ran once per round
    EXPECT_EQ(rr_dl(0), 0u);
    EXPECT_EQ(rr_shadow_depth(), 1);
    EXPECT_EQ(rr_n_traps, 0u);
    EXPECT_GT(synth_tick_calls, 0); // B's backward branch polled
}

struct depth_run {
    uint32_t calls;
    int result = -1;
};

void run_recursion(void* p)
{
    auto* run = static_cast<depth_run*>(p);
    push_sentinel();
    rr_set_dl(0, run->calls);
    run->result = guest_call(L_14000_at, 0x14000);
}

// Prints the host bytes one nested guest call takes in this build, and checks
// that the recommended stack holds 4,096 of them sixteen times over.
TEST_F(RuntimeStack, HostBytesPerGuestCall)
{
    depth_run run{2000};
    ASSERT_TRUE(plat_run_on_big_stack(rr_host_stack_bytes, run_recursion, &run));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(rr_shadow_depth(), 1);
    uint64_t per_call = (synth_sp_hi - synth_sp_lo) / (run.calls - 1);
    std::printf("host stack per nested guest call: %u bytes\n", unsigned(per_call));
    RecordProperty("host_bytes_per_guest_call", int(per_call));
    EXPECT_GT(per_call, 0u);
    EXPECT_LE(per_call * 4096 * 16, uint64_t(rr_host_stack_bytes));
}

using RuntimeStackDeathTest = RuntimeStack;

// 4,096 nested guest calls fill the shadow stack: the next call stops the
// process with its report, on the stack the program is meant to run on.
TEST_F(RuntimeStackDeathTest, DeepestCallsReachTheShadowLimit)
{
    EXPECT_EXIT(
        {
            depth_run run{10000};
            plat_run_on_big_stack(rr_host_stack_bytes, run_recursion, &run);
            std::exit(99);
        },
        ::testing::ExitedWithCode(4), exactly("[RR] shadow stack overflow at 00014008\n"));
}

void run_abandoning(void* p)
{
    rr_host_stack_set(*static_cast<size_t*>(p));
    push_sentinel();
    rr_set_al(1, 0x16008);
    guest_call(L_16000_at, 0x16000);
}

// A guest that reloads A7 above its calls and calls again keeps every native
// call alive while pruning empties the shadow stack: the guard stops it
// cleanly before the host stack overflows.
TEST_F(RuntimeStackDeathTest, AbandonedCallsStopBeforeTheHostStackEnds)
{
    EXPECT_EXIT(
        {
            synth_tick_budget = 1;
            rr_budget = 1;
            synth_tick_hook = rr_shadow_prune;
            size_t bytes = size_t(8) << 20;
            plat_run_on_big_stack(bytes, run_abandoning, &bytes);
            std::exit(99);
        },
        ::testing::ExitedWithCode(4),
        "^\\[RR\\] 4105 guest calls are live on the host stack \\(abandoned calls pile up\\)\n"
        "\\[RR\\] host stack exhausted after [0-9]+ nested guest calls -- stopping\n$");
}

} // namespace
