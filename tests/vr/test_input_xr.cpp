// The input module on an open host against the test OpenXR runtime: the
// action set as the runtime sees it, scripted controllers and head becoming
// the board's input word and gun position each game frame, the buttons'
// option toggles and menu navigation, and recoil pulses in its trace.
#include "tests/vr/host_fixture.h"
#include "vr/qinput.h"

#include "board/hx40_hw.h"
#include "vr/hx40_host.h"
#include "vr/qoptions.h"

#include <string>
#include <vector>

namespace {

// The board's inputs as one game frame left them.
struct game_frame {
    uint32_t display;  // the runtime's frame count at the update
    uint16_t buttons;
    uint8_t gun_off;
    uint16_t gun_x, gun_y;
};
std::vector<game_frame> games;

void board_update()
{
    hx40_input_update();
    games.push_back({0, qinput_state().sent_buttons, g_hx40_gun_off, g_hx40_gun_x, g_hx40_gun_y});
}

// The right hand held 30 cm ahead and aiming straight ahead, from the start.
const std::string steady_aim = "@1 right/aim/pose 0.1 1.4 -0.3 0 0 0 1; ";

class InputTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The input module outlives a host in one process: the outputs an
        // earlier case left high would hide this case's first rising edge.
        qinput_reset_all();
        games.clear();
    }

    // Runs game frames until the runtime passed the display frame.
    bool run_to(uint32_t display)
    {
        desc.update = board_update;
        while (xr.frames() < display) {
            if (!hx40_host_frame())
                return false;
            if (!games.empty())
                games.back().display = xr.frames();
        }
        return true;
    }

    // Whether any game frame with its display frame in [from, to) had the bits.
    static bool any(uint32_t from, uint32_t to, uint16_t bits)
    {
        for (const game_frame& g : games)
            if (g.display >= from && g.display < to && (g.buttons & bits))
                return true;
        return false;
    }
    static const game_frame& last() { return games.back(); }
};

}  // namespace

TEST_F(InputTest, ActionsAndRecoilPulsesReachTheRuntime)
{
    ASSERT_TRUE(open(""));
    EXPECT_TRUE(in_order(trace(), {"xrCreateActionSet quellfire", "xrCreateAction aim", "xrCreateAction trigger",
                                   "xrCreateAction grip_cover", "xrCreateAction lower_button",
                                   "xrCreateAction upper_button", "xrCreateAction pause", "xrCreateAction weapon_hand",
                                   "xrCreateAction gun_angle", "xrCreateAction gun_angle_reset",
                                   "xrCreateAction view_distance", "xrCreateAction recoil",
                                   "xrSuggestInteractionProfileBindings 17", "xrAttachSessionActionSets",
                                   "xrCreateActionSpace aim /user/hand/left",
                                   "xrCreateActionSpace aim /user/hand/right"}));
    ASSERT_EQ(run_games(30), 1);
    ASSERT_TRUE(g_qhost.focused && g_qhost.running);
    for (uint16_t out : {0x02, 0x02, 0x00, 0x02})
        hx40_out_poll(out);
    std::string t = trace();
    const std::string pulse =
        "xrApplyHapticFeedback dur=45000000 freq=0 amp=0.7324331 /user/hand/right/output/haptic\n";
    size_t first = t.find(pulse);
    ASSERT_NE(first, std::string::npos) << t;
    size_t second = t.find(pulse, first + 1);
    EXPECT_NE(second, std::string::npos);
    EXPECT_EQ(t.find(pulse, second + 1), std::string::npos) << "one pulse per rising edge";
    // Changing the weapon hand stops the old hand's pulse; the next goes to the new hand.
    change_weapon_hand();
    EXPECT_NE(trace().find("xrStopHapticFeedback /user/hand/right/output/haptic"), std::string::npos);
    hx40_out_poll(0x00);
    hx40_out_poll(0x02);
    EXPECT_NE(trace().find("amp=0.7324331 /user/hand/left/output/haptic"), std::string::npos);
    hx40_host_close();
    EXPECT_EQ(xr.live(), 0) << "the action set took its actions with it";
    EXPECT_NE(trace().find("xrDestroyActionSet actions=11"), std::string::npos);
}

TEST_F(InputTest, TriggerGripAndCoinBecomeTheBoardInputWord)
{
    ASSERT_TRUE(open((steady_aim +
                      "@20 right/trigger/value 1; @40 right/trigger/value 0; @60 right/trigger/value 0.9;"
                      "@80 right/trigger/value 0; @100 left/squeeze/value 0.8; @120 left/squeeze/value 0.3;"
                      "@140 right/a/click 1; @142 right/a/click 0")
                         .c_str()));
    ASSERT_TRUE(run_to(240));
    EXPECT_FALSE(any(0, 20, 0x31)) << "nothing held at first";
    EXPECT_TRUE(any(21, 40, 0x10)) << "trigger";
    EXPECT_FALSE(any(42, 60, 0x10)) << "released";
    EXPECT_TRUE(any(61, 80, 0x10)) << "a second pull fires again";
    EXPECT_FALSE(any(0, 100, 0x20));
    EXPECT_TRUE(any(101, 120, 0x20)) << "either grip held leaves cover";
    EXPECT_FALSE(any(122, 240, 0x20)) << "a grip at 0.3 is not held";
    EXPECT_FALSE(any(0, 140, 0x01));
    EXPECT_TRUE(any(141, 240, 0x01)) << "A adds a coin";
    // The coin line pulses: on for 6 game frames of each 12, 36 frames in all.
    uint32_t on = 0;
    for (const game_frame& g : games)
        on += (g.buttons & 0x01) ? 1 : 0;
    EXPECT_EQ(on, 18u);
    EXPECT_EQ(last().gun_off, 0) << "aimed straight ahead";
}

TEST_F(InputTest, MissingOrNonFiniteAimGivesTheOffScreenGun)
{
    const struct {
        const char* pose;
        const char* why;
    } cases[] = {
        {"lost", "tracking lost"},
        {"nan 1.4 -0.3 0 0 0 1", "NaN position"},
        {"0.1 1.4 -0.3 0 0 0 nan", "NaN orientation"},
        {"inf 1.4 -0.3 0 0 0 1", "infinite position"},
        {"0.1 1.4 -0.3 0 -inf 0 1", "infinite orientation"},
        {"0.1 1.4 -0.3 0 1 0 0", "aiming backwards"},
        {"lost; @30 right/grip/pose 0.1 1.4 -0.3 0 0 0 1", "the grip pose is not what aims"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        games.clear();
        ASSERT_TRUE(open((steady_aim + "@30 right/aim/pose " + c.pose).c_str()));
        ASSERT_TRUE(run_to(60));
        bool seen_on = false;
        for (const game_frame& g : games)
            if (g.display > 3 && g.display < 30)
                seen_on |= g.gun_off == 0;
        EXPECT_TRUE(seen_on) << "on screen before the change";
        EXPECT_EQ(last().gun_off, 1);
        EXPECT_GE(last().gun_x, 68);
        EXPECT_LE(last().gun_x, 694);
        EXPECT_GE(last().gun_y, 43);
        EXPECT_LE(last().gun_y, 284);
        hx40_host_close();
    }
}

TEST_F(InputTest, RecentreLaserAndCoverModeButtons)
{
    // X recentres on the head, B toggles the laser, Y changes the cover mode
    // only in the menu (left menu button in and out).
    ASSERT_TRUE(open((steady_aim +
                      "@10 head 0.5 1.6 0; @20 left/x/click 1; @22 left/x/click 0;"
                      "@30 right/b/click 1; @32 right/b/click 0; @40 left/y/click 1; @42 left/y/click 0;"
                      "@50 left/menu/click 1; @52 left/menu/click 0; @60 left/y/click 1; @62 left/y/click 0;"
                      "@70 left/menu/click 1; @72 left/menu/click 0")
                         .c_str()));
    const int32_t laser = options.laser_enabled, cover = options.physical_crouch;
    ASSERT_TRUE(run_to(15));
    EXPECT_FLOAT_EQ(g_qhost.origin[0], 0.0f) << "the origin stays until asked";
    ASSERT_TRUE(run_to(25));
    EXPECT_FLOAT_EQ(g_qhost.origin[0], 0.5f);
    EXPECT_NEAR(g_qhost_aim.gun_position[0], -0.4f, 1e-5f) << "the gun is held relative to the new origin";
    ASSERT_TRUE(run_to(35));
    EXPECT_NE(options.laser_enabled, laser);
    ASSERT_TRUE(run_to(45));
    EXPECT_EQ(options.physical_crouch, cover) << "Y outside the menu";
    ASSERT_TRUE(run_to(80));
    EXPECT_NE(options.physical_crouch, cover);
    EXPECT_FALSE(g_qhost.paused);
    qoptions_record saved{};
    qoptions_load("quest-options.cfg", &saved);
    EXPECT_EQ(saved.laser_enabled, options.laser_enabled);
    EXPECT_EQ(saved.physical_crouch, options.physical_crouch);
}

TEST_F(InputTest, DuckingPhysicallyTakesCoverWhenThatModeIsOn)
{
    // Cover mode to physical in the menu, then duck 30 cm, stand, half-duck.
    ASSERT_TRUE(open((steady_aim +
                      "@10 left/menu/click 1; @12 left/menu/click 0; @14 left/y/click 1; @16 left/y/click 0;"
                      "@18 left/menu/click 1; @20 left/menu/click 0; @40 head 0 1.3 0; @60 head 0 1.55 0;"
                      "@80 head 0 1.44 0; @100 left/squeeze/value 1")
                         .c_str()));
    ASSERT_EQ(options.physical_crouch, 0);
    ASSERT_TRUE(run_to(120));
    ASSERT_EQ(options.physical_crouch, 1);
    EXPECT_TRUE(any(22, 40, 0x20)) << "standing is out of cover";
    EXPECT_FALSE(any(42, 60, 0x20)) << "ducked 30 cm";
    EXPECT_TRUE(any(62, 80, 0x20)) << "back up";
    EXPECT_TRUE(any(82, 100, 0x20)) << "16 cm down is inside the band: still standing";
    EXPECT_NEAR(qinput_state().cover.upright, 1.6f, 1e-5f);
}

TEST_F(InputTest, MenuSticksNavigatePagesAndSettings)
{
    // In the menu: right stick right grows the world, left stick up turns
    // to the second page, where right stick right steps the resolution;
    // the menu closes at the end.
    ASSERT_TRUE(open((steady_aim +
                      "@10 left/menu/click 1; @12 left/menu/click 0; @20 right/thumbstick 1 0;"
                      "@22 right/thumbstick 0 0; @30 right/thumbstick 0 1; @32 right/thumbstick 0 0;"
                      "@40 left/thumbstick 0 1; @42 left/thumbstick 0 0; @50 right/thumbstick 1 0;"
                      "@52 right/thumbstick 0 0; @60 left/menu/click 1; @62 left/menu/click 0")
                         .c_str()));
    const qoptions_record before = options;
    ASSERT_TRUE(run_to(64));
    EXPECT_EQ(options.world_scale, before.world_scale + 5);
    EXPECT_EQ(options.gun_pitch, before.gun_pitch + 1);
    EXPECT_EQ(options_page, 1);
    EXPECT_NE(options.resolution, before.resolution);
    EXPECT_FALSE(g_qhost.paused);
    // Game frames stop in the menu and the board saw nothing held there.
    EXPECT_FALSE(any(11, 61, 0xFFFF));
}

TEST_F(InputTest, TheOtherHandsTriggerTakesTheGunAndItsRecoil)
{
    ASSERT_TRUE(open((steady_aim +
                      "@1 left/aim/pose -0.1 1.4 -0.3 0 0 0 1; @20 left/trigger/value 1; @30 left/trigger/value 0;"
                      "@40 right/trigger/value 0.3; @50 right/trigger/value 0")
                         .c_str()));
    ASSERT_EQ(qinput_state().weapon_hand, 1);
    ASSERT_TRUE(run_to(35));
    EXPECT_EQ(qinput_state().weapon_hand, 0);
    EXPECT_TRUE(any(21, 31, 0x10)) << "the pull that changes hands also fires";
    EXPECT_NEAR(g_qhost_aim.gun_position[0], -0.1f, 1e-5f) << "the gun is in the left hand";
    hx40_out_poll(0x00);
    hx40_out_poll(0x02);
    EXPECT_NE(trace().find("amp=0.7324331 /user/hand/left/output/haptic"), std::string::npos);
    ASSERT_TRUE(run_to(60));
    EXPECT_EQ(qinput_state().weapon_hand, 0) << "a light touch on the right trigger does not take it back";
    EXPECT_FALSE(any(36, 60, 0x10));
}
