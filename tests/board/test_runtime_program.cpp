// The synthetic program run from its reset entry through the runtime and the
// interrupt controller, with a minimal frame end in place of the scheduler:
// what the later end-to-end runs rely on, and its misbehaviour switches.
#include "tests/board/runtime_fixture.h"

#include "board/hx40_hw.h"
#include "translated/rr_tables.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t k_frames = 60;
int32_t ticks = 0;

// Every slice drops abandoned frames; every 16th ends a frame with the
// vertical blank and its delivery; the 60th frame stops the run.
void frame_end_tick()
{
    rr_shadow_prune();
    if (++ticks % 16)
        return;
    rr_frame++;
    hx40_hw_vblank();
    rr_deliver_irqs(hx40_hw_irq_level);
    if (rr_frame == k_frames) {
        std::fprintf(stderr, "stop at frame %u, %u traps, count %u, eeprom %02X, depth %d\n", unsigned(rr_frame),
                     unsigned(rr_n_traps), unsigned(rr_read(0xE00004, 4)), unsigned(g_hx40.eeprom[0]),
                     int(rr_shadow_depth()));
        hx40_exit(rr_n_traps ? 3 : 0);
    }
}

class SynthProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime_reset();
        g_hw = hx40_hw_state{};
        ticks = 0;
        synth_tick_budget = 4187;
        rr_budget = 4187;
        synth_tick_hook = frame_end_tick;
        set_vector(0, 4, 0x90C8);
        push_sentinel();
        for (const char* v : {"SYNTH_TRAP_AT", "SYNTH_EEPROM_AT", "SYNTH_RETURN", "SYNTH_BADJUMP"})
            unsetenv(v);
    }
    void TearDown() override
    {
        for (const char* v : {"SYNTH_TRAP_AT", "SYNTH_EEPROM_AT", "SYNTH_RETURN", "SYNTH_BADJUMP"})
            unsetenv(v);
        synth_reload_env();
    }
};

using SynthProgramDeathTest = SynthProgram;

TEST_F(SynthProgramDeathTest, RunsFramesUntilStopped)
{
    struct row {
        const char* name;
        const char* env;
        const char* value;
        int code;
        std::string text;
    };
    const row rows[] = {
        {"plain", nullptr, nullptr, 0, "stop at frame 60, 0 traps, count 60, eeprom 00, depth 1\n"},
        {"trap at count 10", "SYNTH_TRAP_AT", "10", 3,
         "[TRAP] f10 at 0x0110E0 -> 0x00000000: invalid instruction (data disassembled as code)\n"
         "stop at frame 60, 1 traps, count 60, eeprom 00, depth 1\n"},
        {"EEPROM write at count 5", "SYNTH_EEPROM_AT", "5", 0,
         "stop at frame 60, 0 traps, count 60, eeprom 5A, depth 1\n"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        EXPECT_EXIT(
            {
                if (w.env)
                    setenv(w.env, w.value, 1);
                synth_reload_env();
                rr_run(L_110D0_at, 0x110D0);
                std::exit(99);
            },
            ::testing::ExitedWithCode(w.code), exactly(w.text));
    }
}

TEST_F(SynthProgram, ResetRoutineReturnsOnRequest)
{
    struct row {
        const char* env;
        std::string text;
    };
    const row rows[] = {
        {"SYNTH_RETURN", ""},
        {"SYNTH_BADJUMP", "[TRAP] f0 at 0x001004 -> 0x00001004: jump to an address that is no known instruction\n"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.env);
        SetUp();
        setenv(w.env, "1", 1);
        synth_reload_env();
        testing::internal::CaptureStderr();
        rr_run(L_110D0_at, 0x110D0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), w.text);
        // The set-up ran: interrupt source 0 at level 4, mask 0, supervisor.
        EXPECT_EQ(R.ipl, 0);
        EXPECT_EQ(rr_ld16(R.sr), 0x2000);
        EXPECT_EQ(rr_read(0xE00000, 4), 0u); // the loop never ran
        EXPECT_EQ(rr_shadow_depth(), 1);
    }
}

} // namespace
