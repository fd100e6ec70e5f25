// The input module on an open host against the test OpenXR runtime: the
// action set as the runtime sees it, and recoil pulses in its trace.
#include "tests/vr/host_fixture.h"
#include "vr/qinput.h"

#include "vr/hx40_host.h"

TEST_F(HostTest, ActionsAndRecoilPulsesReachTheRuntime)
{
    ASSERT_TRUE(open(""));
    EXPECT_TRUE(in_order(trace(), {"xrCreateActionSet quellfire", "xrCreateAction aim", "xrCreateAction trigger",
                                   "xrCreateAction grip_cover", "xrCreateAction lower_button",
                                   "xrCreateAction upper_button", "xrCreateAction pause", "xrCreateAction weapon_hand",
                                   "xrCreateAction gun_angle", "xrCreateAction gun_angle_reset",
                                   "xrCreateAction view_distance", "xrCreateAction recoil",
                                   "xrAttachSessionActionSets", "xrCreateActionSpace", "xrCreateActionSpace"}));
    ASSERT_EQ(run_games(30), 1);
    ASSERT_TRUE(g_qhost.focused && g_qhost.running);
    for (uint16_t out : {0x02, 0x02, 0x00, 0x02})
        hx40_out_poll(out);
    std::string t = trace();
    const std::string pulse = "xrApplyHapticFeedback dur=45000000 freq=0 amp=0.7324331";
    size_t first = t.find(pulse);
    ASSERT_NE(first, std::string::npos) << t;
    size_t second = t.find(pulse, first + 1);
    EXPECT_NE(second, std::string::npos);
    EXPECT_EQ(t.find(pulse, second + 1), std::string::npos) << "one pulse per rising edge";
    // Changing the weapon hand stops the old hand's pulse.
    change_weapon_hand();
    EXPECT_NE(trace().find("xrStopHapticFeedback"), std::string::npos);
}
