// The runtime's shadow call stack, lookups, fatal control-flow errors and
// reports, over the synthetic translated program.
#include "tests/board/runtime_fixture.h"

#include "translated/rr_tables.h"

#include <functional>
#include <vector>

namespace {

// The runtime keeps its state in globals, so a test would otherwise inherit the frames, counters
// and switches of the one before. SetUp runs once per test, not once per table row: a loop whose
// rows need a fresh start calls runtime_reset() itself.
class Runtime : public ::testing::Test {
protected:
    void SetUp() override { runtime_reset(); }
};

// ---- The unwinding example ----------------------------------------------------

struct note_seen {
    // One resumed caller: the address it reported, and the shadow stack as it stood at that
    // moment. A target of -1 means that no unwinding is under way any more.
    uint32_t addr;
    int32_t depth;
    int32_t target;
};
std::vector<note_seen> notes;

// Reads depth and target during the run, since both have moved on by the time rr_run returns.
void take_note(uint32_t addr) { notes.push_back({addr, rr_shadow_depth(), rr_shadow_target()}); }

TEST_F(Runtime, UnwindingExample)
{
    struct variant {
        const char* name;
        uint32_t d0;                    // 0: V pops R2; 1: V drops R2 and pops R1
        std::vector<note_seen> resumed; // who resumed, with the depth it saw
        uint32_t d2;
    };
    // With d0 = 0 the RTS in V returns to Q (depth 2) and Q's own returns to P (depth 1), so two
    // notes arrive. With d0 = 1 the return goes straight to P: Q's frame is dropped, its code
    // after the call never runs, and the one note has depth 1.
    const variant variants[] = {
        {"R2", 0, {{0x12104, 2, -1}, {0x12004, 1, -1}}, 2},
        {"R1", 1, {{0x12004, 1, -1}}, 0}, // Q's call ended without Q's RTS
    };
    for (const variant& v : variants) {
        SCOPED_TRACE(v.name);
        runtime_reset();
        notes.clear();
        synth_cfg().note = take_note;
        // P plays the reset routine: frame 0 is the sentinel, and P's own RTS
        // pops the sentinel's address to end the run.
        rr_set_al(7, k_stack_top - 4u);
        // The sentinel has to be in both places: P's RTS pops this long from guest memory, and the
        // match then looks for the same address among the shadow frames. The pop adds 4, which is
        // why A7 ends at k_stack_top.
        rr_write(k_stack_top - 4u, 4, k_sentinel);
        push_sentinel();
        rr_set_dl(0, v.d0);
        EXPECT_EQ(rr_run(L_12000_at, 0x12000), 1);
        // Has to stop the test on a mismatch, as the loop below indexes v.resumed by the positions
        // in notes.
        ASSERT_EQ(notes.size(), v.resumed.size());
        for (size_t i = 0; i < notes.size(); i++) {
            EXPECT_EQ(notes[i].addr, v.resumed[i].addr) << i;
            EXPECT_EQ(notes[i].depth, v.resumed[i].depth) << i;
            EXPECT_EQ(notes[i].target, v.resumed[i].target) << i;
        }
        EXPECT_EQ(rr_dl(1), 1u);
        EXPECT_EQ(rr_dl(2), v.d2);
        EXPECT_EQ(rr_shadow_depth(), 0);
        // The last RTS matched the sentinel, frame 0. No call site stands there to take the target
        // and set it back to -1, so it stays 0.
        EXPECT_EQ(rr_shadow_target(), 0);
        EXPECT_EQ(rr_ret_to, k_sentinel);
        EXPECT_EQ(rr_al(7), k_stack_top);
        EXPECT_EQ(rr_native_depth, 1); // the sentinel's push has no native call to end
        EXPECT_EQ(rr_ld32(R.pc), k_sentinel);
        EXPECT_EQ(rr_n_traps, 0u);
    }
}

// ---- RTS matching -----------------------------------------------------------------

TEST_F(Runtime, ReturnMatching)
{
    // sp is the address of the slot that holds the return address. An RTS leaves A7 four above it,
    // so a frame fits when sp + 4 equals A7: 0xE3FFF0 fits 0xE3FFF4.
    struct frame {
        uint32_t ret, sp;
    };
    struct row {
        const char* name;
        std::vector<frame> frames;
        uint32_t a7, pc;
        int result;
        int32_t depth, target;
    };
    const uint32_t r = 0x2000;
    // Matching takes two passes: first address and A7 together, then the address alone, newest
    // frame first. In the second row frames 1 and 3 both hold 0x2000, but 0xE3FFD0 + 4 is not
    // 0xE3FFF4, so frame 1 wins and depth and target become 1. In the third no slot fits 0xE3F000,
    // so the newer of the two, frame 2, is taken.
    const row rows[] = {
        {"the newest frame, A7 fits", {{k_sentinel, 0xE40000}, {r, 0xE3FFF0}}, 0xE3FFF4, r, 1, 1, 1},
        {"an older frame's slot: drops every frame above it",
         {{k_sentinel, 0xE40000}, {r, 0xE3FFF0}, {0x3000, 0xE3FFE0}, {r, 0xE3FFD0}}, 0xE3FFF4, r, 1, 1, 1},
        {"A7 fits none: the newest frame with that address",
         {{k_sentinel, 0xE40000}, {r, 0xE3FFF0}, {r, 0xE3FFE0}, {0x3000, 0xE3FFD0}}, 0xE3F000, r, 1, 2, 2},
        {"second pass skips markers", {{k_sentinel, 0xE40000}, {k_marker, 0xE3FFF0}}, 0xE3F000, k_marker, 0, 2, -1},
        {"first pass takes a marker whose A7 fits", {{k_sentinel, 0xE40000}, {k_marker, 0xE3FFF0}}, 0xE3FFF4,
         k_marker, 1, 1, 1},
        {"no frame with that address", {{k_sentinel, 0xE40000}, {r, 0xE3FFF0}}, 0xE3FFF4, 0x2002, 0, 2, -1},
        {"empty stack", {}, 0xE3FFF4, r, 0, 0, -1},
        {"32-bit wrap of the saved A7", {{k_sentinel, 0xE40000}, {r, 0xFFFFFFFC}}, 0x00000000, r, 1, 1, 1},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        runtime_reset();
        // A value that is none of the return addresses, so that a failed match can be seen to
        // leave rr_ret_to alone.
        rr_ret_to = 0x5555;
        for (const frame& f : w.frames)
            push_frame_at(f.ret, f.sp);
        rr_set_al(7, w.a7);
        EXPECT_EQ(rr_return(w.pc), w.result);
        EXPECT_EQ(rr_shadow_depth(), w.depth);
        EXPECT_EQ(rr_shadow_target(), w.target);
        EXPECT_EQ(rr_ret_to, w.result ? w.pc : 0x5555u);
    }
}

TEST_F(Runtime, AfterCallDecidesByTheUnwindTarget)
{
    // f is the index of the frame the call site pushed. A target below f belongs to an older
    // caller: the result is 1 and the target stays for that caller. Otherwise the unwinding ends
    // here, with result 0 and the target back at -1.
    struct row {
        int32_t target, f;
        int result;
        int32_t target_after;
    };
    const row rows[] = {
        {2, 3, 1, 2},  // matched an older frame: keep unwinding
        {3, 3, 0, -1}, // this call site
        {4, 3, 0, -1}, // at or above: this call site too
        {0, 1, 1, 0},
    };
    for (const row& w : rows) {
        runtime_reset();
        rr_shadow_load(5, w.target, 0x1234);
        EXPECT_EQ(rr_after_call(w.f), w.result) << w.target << " " << w.f;
        EXPECT_EQ(rr_shadow_target(), w.target_after);
    }
}

TEST_F(Runtime, RteUnwindsToTheNewestMarker)
{
    // The frames are 0 the sentinel, 1 a marker, 2 a call, 3 a marker, 4 and 5 calls. The first
    // rte drops 5, 4 and the marker at 3, and returns that marker's index.
    push_sentinel();
    rr_irq_push();
    rr_call_push(0x2000);
    rr_irq_push();
    rr_call_push(0x2004);
    rr_call_push(0x2008);
    EXPECT_EQ(rr_rte(), 3);
    EXPECT_EQ(rr_shadow_depth(), 3);
    EXPECT_EQ(rr_shadow_target(), 3);
    EXPECT_EQ(rr_ret_to, k_marker);
    // Puts the target back to -1 at depth 3, as if the first unwinding had arrived. The outer
    // marker at 1 is now the newest, so the second rte goes there.
    rr_shadow_load(3, -1, 0);
    EXPECT_EQ(rr_rte(), 1);
    EXPECT_EQ(rr_shadow_depth(), 1);
}

// ---- Pruning --------------------------------------------------------------------------

TEST_F(Runtime, Prune)
{
    struct frame {
        uint32_t ret, sp;
    };
    const std::vector<frame> stack = {
        {k_sentinel, 0xE40000}, {0x2000, 0xE3FFF0}, {k_marker, 0xE3FFE0}, {0x2004, 0xE3FFD0}, {k_marker, 0xE3FFC0},
    };
    struct row {
        const char* name;
        std::vector<frame> frames;
        uint32_t a7;
        // The count before the prune need not agree with the frames: 7 with two markers on the
        // stack shows that it is recounted only when a frame was dropped.
        int32_t in_irq_before;
        int32_t depth, in_irq;
    };
    // A frame goes when its saved A7 is below the current one; an equal one stays. With A7 at
    // 0xE3FFD8 the frames at 0xE3FFC0 and 0xE3FFD0 go, which leaves depth 3 and the one marker at
    // 0xE3FFE0.
    const row rows[] = {
        {"A7 above every frame: all gone, the sentinel too", stack, 0xE40004, 2, 0, 0},
        {"partial: the markers left are recounted", stack, 0xE3FFD8, 2, 3, 1},
        {"partial, no marker left", stack, 0xE3FFE4, 2, 2, 0},
        {"none below A7: nothing changes, the count included", stack, 0xE3FFC0, 7, 5, 7},
        {"a frame at A7 stops the drop", stack, 0xE3FFD0, 2, 4, 1},
        {"empty stack", {}, 0xE40004, 3, 0, 3},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        runtime_reset();
        for (const frame& f : w.frames)
            push_frame_at(f.ret, f.sp);
        rr_in_irq = w.in_irq_before;
        rr_set_al(7, w.a7);
        rr_shadow_prune();
        EXPECT_EQ(rr_shadow_depth(), w.depth);
        EXPECT_EQ(rr_in_irq, w.in_irq);
        // The frames that survive must be the oldest ones, unmoved, and not just the right number
        // of them.
        for (int32_t i = 0; i < w.depth; i++)
            EXPECT_EQ(rr_shadow_sp(i), w.frames[size_t(i)].sp);
    }
}

// ---- Fatal control-flow errors ------------------------------------------------------

void fill_shadow_stack(int32_t n)
{
    // Pushes no sentinel, so n is the whole depth after a reset, and the frames have indices 0 to
    // n - 1.
    for (int32_t i = 0; i < n; i++)
        rr_call_push(0x2000u + 4u * uint32_t(i));
}

TEST_F(Runtime, PushAtTheLastFrameSucceeds)
{
    // The stack holds 4096 frames. With 4095 there the next push gets the last index, 4095; one
    // more is the fatal case tested below.
    fill_shadow_stack(4095);
    EXPECT_EQ(rr_call_push(0xABCD), 4095);
    EXPECT_EQ(rr_shadow_depth(), 4096);
    EXPECT_EQ(rr_ncalls, 4096u);
}

using RuntimeDeathTest = Runtime;

// GoogleTest runs suites whose names end in DeathTest before the others, hence the alias of the
// same fixture.
TEST_F(RuntimeDeathTest, FatalErrorsExitWithTheirCodeAndText)
{
    struct row {
        const char* name;
        std::function<void()> run;
        int code;
        std::string text;
    };
    // The overflow text names what was being pushed: the return address of a call, or FFFFFFFF for
    // an interrupt marker.
    const row rows[] = {
        {"push on a full stack",
         [] {
             fill_shadow_stack(4096);
             rr_call_push(0xABCD);
         },
         4, "[RR] shadow stack overflow at 0000ABCD\n"},
        {"interrupt entry on a full stack",
         [] {
             set_vector(0, 4, 0x90C8);
             fill_shadow_stack(4096);
             rr_irq_enter(4);
         },
         4, "[RR] shadow stack overflow at FFFFFFFF\n"},
        {"marker push on a full stack",
         [] {
             fill_shadow_stack(4096);
             rr_irq_push();
         },
         4, "[RR] shadow stack overflow at FFFFFFFF\n"},
        {"a call that returned with no unwind target",
         [] {
             rr_shadow_load(3, -1, 0);
             rr_after_call(2);
         },
         5, "[RR] call frame 2 returned without rts -- stopping\n"},
        {"an indirect call to no instruction",
         [] {
             // The jump finds no function, so nothing runs that could do an RTS and set a target.
             // The trap itself is not fatal; the JSR's call site then stops the run. Its frame is
             // 2, above the sentinel and the one of guest_call.
             push_sentinel();
             rr_set_al(0, 0x1004);
             guest_call(L_15400_at, 0x15400);
         },
         5,
         "[TRAP] f0 at 0x015400 -> 0x00001004: jump to an address that is no known instruction\n"
         "[RR] call frame 2 returned without rts -- stopping\n"},
        {"rte with no marker",
         [] {
             push_sentinel();
             rr_call_push(0x2000);
             rr_rte();
         },
         6, "[RR] rte with no interrupt on the shadow stack\n"},
        {"handler ending without rte",
         [] {
             synth_cfg().handler_no_rte = true;
             set_vector(0, 4, 0x90C8);
             push_sentinel();
             rr_irq_enter(4);
         },
         6, "[RR] irq handler 000090C8 ended without rte\n"},
        {"handler whose RTS matches a frame below its marker",
         [] {
             // The long at sp and the shadow frame agree, so the handler's RTS does find a match,
             // but at frame 1, under the marker at 2. A valid target is therefore not enough:
             // interrupt entry must see its own marker reached.
             push_sentinel();
             uint32_t sp = k_stack_top - 4u;
             rr_write(sp, 4, 0x12004);
             push_frame_at(0x12004, sp);
             set_vector(0, 4, 0x15100);
             rr_irq_enter(4);
         },
         6, "[RR] irq handler 00015100 ended without rte\n"},
        {"vector to no instruction",
         [] {
             set_vector(0, 6, 0x1004);
             push_sentinel();
             rr_irq_enter(6);
         },
         6,
         "[TRAP] f0 at 0xFFFFFFFF -> 0x00001004: jump to an address that is no known instruction\n"
         "[RR] irq handler 00001004 ended without rte\n"},
    };
    // EXPECT_EXIT runs the row in a child process, so the full stacks and changed vectors never
    // reach this process, and the rows need no reset between them.
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        EXPECT_EXIT(w.run(), ::testing::ExitedWithCode(w.code), exactly(w.text));
    }
}

// Calls whose frames a prune dropped keep their native calls: once that
// passes what the shadow stack can hold, one line says so.
TEST_F(Runtime, AbandonedCallsAreReportedOnce)
{
    testing::internal::CaptureStderr();
    // Each round pushes with a low A7 and then raises it, so the prune empties the shadow stack
    // while no rr_after_call ends the native call. The 4105th push prints the line; the 895 after
    // it are silent.
    for (int i = 0; i < 5000; i++) {
        rr_set_al(7, 0xE3F000);
        rr_call_push(0x2000);
        rr_set_al(7, 0xE40000);
        rr_shadow_prune();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[RR] 4105 guest calls are live on the host stack (abandoned calls pile up)\n");
    EXPECT_EQ(rr_shadow_depth(), 0);
    EXPECT_EQ(rr_native_depth, 5000);
}

// ---- Lookups --------------------------------------------------------------------------

TEST_F(Runtime, LookupTable)
{
    struct row {
        uint32_t pc;
        rr_fn fn;
    };
    const row rows[] = {
        {0x90C8, L_90C8_at},      // first table position
        {0x1600C, L_16000_at},    // last table position
        {0x15404, L_15400_at},
        {0x110D0, L_110D0_at},    // an entry
        {0x110DC, L_110D0_at},    // inside a routine
        {0x12402, L_12400_at},    // not the entry, an RTS
        {0x4A4A2, synth_crate_run}, // not in the tables: the crate entry answers
        {0x4A4A4, nullptr},       // the crate entry answers null
        {0x1004, nullptr},        // middle of an instruction
        {0x90C9, nullptr},        // odd
        {0x0FFE, nullptr},        // below the program
        {0x90C6, nullptr},        // just below the first address
        {0x1600E, nullptr},       // just past the last
        {0, nullptr},
        {0xFFFFFFFF, nullptr},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << w.pc);
        runtime_reset();
        EXPECT_EQ(rd_lifted_entry(w.pc), w.fn);
        // rr_jump runs nothing and returns 0 for known and unknown addresses alike; the outcome is
        // in rr_next_fn. The plain lookup above reports no trap, so the one trap counted for an
        // unknown address is the jump's.
        int r = rr_jump(w.pc, 0x2222);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(rr_next_fn, w.fn); // run in tail position by the caller's drain
        EXPECT_EQ(rr_n_traps, w.fn ? 0u : 1u);
        if (w.fn) {
            EXPECT_EQ(rr_next_pc, w.pc);
        }
        rr_next_fn = nullptr;
    }
}

// The binary search against a linear scan of the tables, over every address
// of the synthetic program's range and a margin.
TEST_F(Runtime, LookupAgreesWithALinearScan)
{
    testing::internal::CaptureStderr();
    // The range starts below the first table address, 0x90C8, and ends past the last, 0x1600C, so
    // the search is also tried off both ends and on odd addresses.
    for (uint32_t pc = 0x9000; pc < 0x16100; pc++) {
        rr_fn want = nullptr;
        for (int32_t i = 0; i < rr_ia_n; i++)
            if (rr_ia_[i] == pc)
                want = rr_fnp_[rr_if_[i]];
        // The lookup asks the crate entry only after the tables, so the expected value has to be
        // built in the same order.
        if (!want)
            want = qf_crate_entry(pc);
        ASSERT_EQ(rd_lifted_entry(pc), want) << std::hex << pc;
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(Runtime, IndirectCallRunsTheCalleeAndRestoresTheStopSwitch)
{
    push_sentinel();
    // Set before the call, so that a callee's change to the switch that was not undone would show
    // in the check below.
    rd_stop_on = 1;
    rr_set_al(0, 0x4A4A2);
    EXPECT_EQ(guest_call(L_15400_at, 0x15400), 0);
    EXPECT_EQ(rr_dl(5), 7u); // the crate routine ran
    EXPECT_EQ(rr_dl(3), 3u); // the caller resumed after the JSR
    EXPECT_EQ(rd_stop_on, 1);
    EXPECT_EQ(rr_shadow_depth(), 1);
}

// ---- Reports --------------------------------------------------------------------------

TEST_F(Runtime, JumpToNoInstructionReportsATrap)
{
    testing::internal::CaptureStderr();
    rr_jump(0x1004, 0x1004);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TRAP] f0 at 0x001004 -> 0x00001004: jump to an address that is no known instruction\n");
    EXPECT_EQ(rr_next_fn, nullptr);
}

TEST_F(Runtime, TrapReportsStopAfterForty)
{
    std::string want;
    testing::internal::CaptureStderr();
    // The address is the same throughout and only the frame number changes, which makes the lines
    // tell their order. Forty are printed, then one notice; the 41st trap only raises the count.
    for (uint32_t i = 1; i <= 41; i++) {
        rr_frame = i;
        rr_trap(0x110E0, 0, "invalid instruction (data disassembled as code)");
        if (i <= 40)
            want += "[TRAP] f" + std::to_string(i) + " at 0x0110E0 -> 0x00000000: invalid instruction (data "
                                                     "disassembled as code)\n";
        if (i == 40)
            want += "[TRAP] (further traps counted, not printed)\n";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    EXPECT_EQ(rr_n_traps, 41u);
}

// Neither report prints: with the quiet switch nothing is counted; a saturated
// count stays saturated (a wrapped trap count would give exit code 0, not 3).
TEST_F(Runtime, SilentReports)
{
    struct row {
        const char* name;
        int32_t quiet;
        uint32_t before, after;
    };
    // In the second row quiet is 0, so it is the count, far past the limits of forty and three
    // lines, that keeps both reports from printing.
    const row rows[] = {{"quiet", 1, 0, 0}, {"saturated", 0, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        rd_quiet = w.quiet;
        rr_n_traps = rr_n_div0 = w.before;
        testing::internal::CaptureStderr();
        rr_trap(0x1000, 0, "x");
        rr_div0("signed divide by zero");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(rr_n_traps, w.after);
        EXPECT_EQ(rr_n_div0, w.after);
    }
}

TEST_F(Runtime, DivisionReportsStopAfterThree)
{
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; i++)
        rr_div0("signed divide by zero");
    // Unlike traps, divisions end without a notice: the fourth is counted but leaves no text. They
    // have a count of their own and do not add to the traps.
    const std::string line = "[RR] f0: signed divide by zero (the 68K takes vector 5); continuing with 0\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line + line);
    EXPECT_EQ(rr_n_div0, 4u);
    EXPECT_EQ(rr_n_traps, 0u);
}

} // namespace
