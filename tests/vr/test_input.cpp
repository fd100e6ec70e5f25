// Controller state scripted frame by frame through the sampling, then the
// board inputs, recoil haptics and option handlers that follow from it.
#include "vr/qinput.h"

#include "board/hx40_hw.h"
#include "board/hx40_host_desc.h"
#include "vr/hx40_host.h"
#include "vr/qhost_render.h"
#include "vr/qhost_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>
#include <unistd.h>

// The board's gun registers and the scene's aim, where the board core and
// the renderer are not linked: the aim plane is 2.5 m ahead, 3.2 x 2.4 m.
__attribute__((weak)) uint16_t g_hx40_gun_x = 381;
// Weak, like its neighbours, so that a strong definition from the board core replaces it at link
// time instead of clashing. The starting pair 381, 163 is what an aim at 0.5, 0.5 gives.
__attribute__((weak)) uint16_t g_hx40_gun_y = 163;
__attribute__((weak)) uint8_t g_hx40_gun_off;
// Cuts the ray from o along d with the plane z = -2.5 and scales the hit to 0..1, x from the left
// edge and y from the top. From (0.2, 0, -0.35) straight ahead, k is 2.15, the hit is (0.2, 0,
// -2.5), and nx, ny come out as 0.5625, 0.5.
__attribute__((weak)) bool qvr_aim(const float o[3], const float d[3], float* nx, float* ny, float hit[3])
{
    // Written as a negation so that a NaN direction is refused along with rays that run parallel
    // to the plane or away from it. The outputs stay unwritten on this path.
    if (!(d[2] < 0.0f))
        return false;
    float k = (-2.5f - o[2]) / d[2];
    for (int i = 0; i < 3; ++i)
        hit[i] = o[i] + k * d[i];
    *nx = (hit[0] + 1.6f) / 3.2f;
    *ny = (1.2f - hit[1]) / 2.4f;
    // A hit beside the picture still leaves its coordinates in nx, ny and hit; the result alone
    // says that it missed. The edges 0 and 1 count as inside.
    return *nx >= 0.0f && *nx <= 1.0f && *ny >= 0.0f && *ny <= 1.0f;
}

namespace fs = std::filesystem;

namespace {

// One call of the haptic hook, kept in call order. A stop request is stored like a pulse and told
// apart by its flag.
struct pulse {
    int32_t hand;
    int64_t duration;
    float amplitude;
    bool stop;
};
std::vector<pulse> pulses;
// Has the parameters of qinput_haptic_fn, so it can be put in g_qinput_haptic in place of the
// runtime's path.
void record(int32_t hand, int64_t duration, float amplitude, bool stop)
{
    pulses.push_back({hand, duration, amplitude, stop});
}

// XrTime counts nanoseconds, so one millisecond is a million of them.
constexpr XrTime ms = 1000000;

// Gives each case a fresh host state, default options and an empty folder. A case edits f, passes
// it on with frame(), and calls update() where it wants the board's side to run; the two advance
// separately, so a case can hold one still while stepping the other.
class Input : public testing::Test {
protected:
    fs::path dir, previous;
    qinput_frame f{};
    qinput_haptic_fn haptic = nullptr;

    void SetUp() override
    {
        // The options file is named without a folder, so the working directory decides where it
        // lands. The process id in the folder's name keeps test processes running side by side
        // apart, and the removal clears what an aborted run left behind.
        previous = fs::current_path();
        dir = fs::temp_directory_path() / ("qf_input_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        g_qhost = qhost_state{};
        g_qhost.focused = true;
        g_qhost.running = true;
        g_qhost.origin_set = true;
        // A rotation quaternion of four zeros turns nothing into anything useful; w = 1 is the
        // identity, so poses pass into the origin's space unturned.
        g_qhost.origin_rotation[3] = 1.0f;
        g_qhost_aim = qhost_aim{};
        options = qoptions_defaults;
        options_page = 0;
        options_saved = 1;
        // Comes after the options are set, because the reset takes the weapon hand from
        // options.left_handed.
        qinput_reset_all();
        // Pulses are recorded here instead of reaching a runtime; the cases
        // on an open host after these take the runtime's path again.
        haptic = g_qinput_haptic;
        g_qinput_haptic = record;
        pulses.clear();
        f = idle();
    }
    void TearDown() override
    {
        g_qinput_haptic = haptic;
        // Leaves the folder before deleting it; otherwise the process would be left in a directory
        // that no longer exists.
        fs::current_path(previous);
        fs::remove_all(dir);
    }

    // Both controllers tracked 35 cm ahead at chest height, pointing ahead,
    // every action active and released.
    static qinput_frame idle()
    {
        qinput_frame s{};
        s.t = 1000 * ms;
        s.synced = true;
        s.pause_active = s.hand_active = s.reset_active = true;
        s.right_stick_active = s.left_stick_active = true;
        s.head_height = 1.7f;
        s.head_tracked = true;
        // Index 0 is the left hand and 1 the right, here and in weapon_hand and the recorded
        // pulses.
        for (int i = 0; i < 2; ++i) {
            qinput_hand& h = s.hands[i];
            h.pose_valid = true;
            h.position[0] = i ? 0.2f : -0.2f;
            h.position[1] = 0.0f;
            h.position[2] = -0.35f;
            // The identity orientation points along -z, which is straight ahead at the aim plane.
            h.orientation[3] = 1.0f;
            h.trigger_active = h.grip_active = h.lower_active = h.upper_active = true;
        }
        return s;
    }
    // Applies the sample first and moves the clock after, so between calls f.t already holds the
    // time of the next frame.
    void frame()
    {
        qinput_apply(f);
        f.t += 11 * ms;
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            frame();
    }
    // Runs one board input update and returns the word it sent. In that word 0x01 is the coin,
    // 0x10 the trigger and 0x20 the pedal. Each call uses up one coin count unless paused, and a
    // waiting shot is taken by it, so extra calls change what a case sees later.
    uint16_t update()
    {
        hx40_input_update();
        return qinput_state().sent_buttons;
    }
    // One full press of the menu button, which toggles the pause. The released frame in front is
    // needed because a button counts as pressed only after a released sample; the one at the end
    // lets the next press count.
    void pause_menu()
    {
        f.pause = false;
        frame();
        f.pause = true;
        frame();
        f.pause = false;
        frame();
    }
};

}  // namespace

// The aim maps 0..1 onto 68..694 across and 43..284 down, cut to whole numbers: 0.5 gives 43 +
// 120.5, hence 163. Values outside are clamped and NaN goes to the low end. The off flag follows
// aim_valid alone, so the infinite row still reads as on screen.
TEST_F(Input, GunPositionFromTheAim)
{
    const float nan_f = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float nx, ny;
        bool valid;
        uint16_t x, y;
        uint8_t off;
    };
    const Case cases[] = {
        {0.5f, 0.5f, true, 381, 163, 0},   {-0.3f, 1.7f, false, 68, 284, 1},
        {0.0f, 0.0f, true, 68, 43, 0},     {1.0f, 1.0f, true, 694, 284, 0},
        {nan_f, nan_f, false, 68, 43, 1},  {std::numeric_limits<float>::infinity(), -1e30f, true, 694, 43, 0},
    };
    for (const Case& c : cases) {
        g_qhost_aim.nx = c.nx;
        g_qhost_aim.ny = c.ny;
        g_qhost_aim.aim_valid = c.valid;
        hx40_input_update();
        EXPECT_EQ(g_hx40_gun_x, c.x) << c.nx;
        EXPECT_EQ(g_hx40_gun_y, c.y) << c.ny;
        EXPECT_EQ(g_hx40_gun_off, c.off) << c.nx;
    }
    // Updated also while paused.
    g_qhost.paused = true;
    // The last row left x at 694, so reading 68 afterwards shows that the paused update wrote the
    // register.
    g_qhost_aim.nx = 0.0f;
    hx40_input_update();
    EXPECT_EQ(g_hx40_gun_x, 68);
}

// A coin loads a count of 36 that each unpaused update lowers by one. The first update still sees
// 36 and sends nothing, the next six see 35 to 30 and send the bit. Paused updates send 0 and keep
// the count, so the second pulse arrives whole afterwards.
TEST_F(Input, CoinsArriveAsThreePulsesAndWaitOutThePause)
{
    qinput_coins();
    std::string seen;
    for (int i = 0; i < 12; ++i)
        seen += (update() & 0x01) ? '1' : '0';
    g_qhost.paused = true;
    for (int i = 0; i < 5; ++i)
        seen += (update() & 0x01) ? '1' : '0';
    g_qhost.paused = false;
    for (int i = 0; i < 26; ++i)
        seen += (update() & 0x01) ? '1' : '0';
    // Counts 35-30, 23-18 and 11-6 carry the coin bit.
    std::string expect;
    for (int count = 36; count > 24; --count)
        expect += count % 12 >= 6 ? '1' : '0';
    expect += "00000";
    // Runs two updates past the end of the count, to show that the line stays low once the coin is
    // spent.
    for (int count = 24; count > -2; --count)
        expect += count > 0 && count % 12 >= 6 ? '1' : '0';
    EXPECT_EQ(seen, expect);
}

TEST_F(Input, TriggerFiresOnlyPastItsThreshold)
{
    const struct {
        float value;
        bool fires;
    } cases[] = {{0.5f, false}, {0.53f, false}, {0.55f, false}, {0.552f, true}, {0.9f, true}};
    for (const auto& c : cases) {
        // Dropping to 0.1 arms the trigger again. Without it the row with 0.9 could not fire,
        // since the row before has already fired.
        f.hands[1].trigger = 0.1f;
        frame();
        update();
        ASSERT_FALSE(qinput_state().shot_pending) << c.value;
        f.hands[1].trigger = c.value;
        frame();
        EXPECT_EQ(qinput_state().shot_pending, c.fires) << c.value;
        EXPECT_EQ(g_qhost_aim.trigger, c.fires ? 1.0f : 0.0f) << c.value;
        update();
    }
}

TEST_F(Input, TriggerNeedsArmingAndHoldsUntilReleased)
{
    f.hands[1].trigger = 0.6f;
    frames(3);
    EXPECT_FALSE(qinput_state().shot_pending) << "not armed since the last shot";
    EXPECT_EQ(g_qhost_aim.trigger, 0.0f);
    // 0.1 arms; 0.3 and 0.5 lie between the release and firing levels and keep it armed; 0.56
    // crosses and fires.
    for (float v : {0.1f, 0.3f, 0.5f, 0.56f}) {
        f.hands[1].trigger = v;
        frame();
    }
    EXPECT_TRUE(qinput_state().shot_pending);
    EXPECT_EQ(g_qhost_aim.trigger, 1.0f);
    EXPECT_EQ(update() & 0x10, 0x10);
    // The update that sends the shot also takes it, so shot_pending lasts until the board has run,
    // however many frames are sampled before that.
    EXPECT_FALSE(qinput_state().shot_pending);
    f.hands[1].trigger = 0.3f;
    frames(5);
    EXPECT_EQ(g_qhost_aim.trigger, 1.0f) << "held between the thresholds";
    EXPECT_EQ(update() & 0x10, 0x10);
    f.hands[1].trigger = 0.1f;
    frame();
    EXPECT_EQ(g_qhost_aim.trigger, 0.0f);
    EXPECT_EQ(update() & 0x10, 0);
}

// The board can tell two shots apart only if the trigger bit drops between them. A shot that
// arrives while the bit is still up is therefore sent as one update without it and one with it.
TEST_F(Input, ShotWhileThePressIsStillSentIsReleasedFirst)
{
    f.hands[1].trigger = 0.1f;
    f.hands[0].trigger = 0.1f;
    frame();
    f.hands[1].trigger = 0.9f;
    frame();
    EXPECT_EQ(update() & 0x10, 0x10);
    // The left hand fires while the right still holds.
    f.hands[0].trigger = 0.9f;
    frame();
    EXPECT_EQ(qinput_state().weapon_hand, 0);
    EXPECT_EQ(update() & 0x10, 0) << "one frame released";
    EXPECT_EQ(update() & 0x10, 0x10) << "then pressed";
}

// The later trigger_changed wins: 9 on the left against 5 on the right moves the gun to the left
// hand. A tie stays with the right hand, which holds the gun after the reset.
TEST_F(Input, BothTriggersInOneFrame)
{
    struct Case {
        XrTime left, right;
        int32_t hand;
    };
    for (const Case& c : {Case{5, 9, 1}, Case{9, 5, 0}, Case{7, 7, 1}}) {
        qinput_reset_all();
        pulses.clear();
        f = idle();
        f.hands[0].trigger = f.hands[1].trigger = 0.1f;
        frame();
        f.hands[0].trigger = f.hands[1].trigger = 0.9f;
        f.hands[0].trigger_changed = c.left;
        f.hands[1].trigger_changed = c.right;
        testing::internal::CaptureStderr();
        frame();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(qinput_state().weapon_hand, c.hand) << c.left << " " << c.right;
        // Only a real change of hands is logged, and it stops the pulse of the hand that loses the
        // gun.
        if (c.hand == 0) {
            EXPECT_EQ(log, "[INPUT] weapon hand LEFT (trigger)\n");
            ASSERT_EQ(pulses.size(), 1u);
            EXPECT_TRUE(pulses[0].stop);
            EXPECT_EQ(pulses[0].hand, 1);
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

// A press needs an active, released sample before it. The button is held from before the focus
// came, so three focused frames add no coin; letting go and pressing once loads the 36 counts.
TEST_F(Input, HeldButtonAtFocusGainIsNoPress)
{
    g_qhost.focused = false;
    f.hands[1].lower = true;
    frames(2);
    g_qhost.focused = true;
    frames(3);
    EXPECT_EQ(qinput_state().coin_frames, 0);
    f.hands[1].lower = false;
    frame();
    f.hands[1].lower = true;
    frame();
    EXPECT_EQ(qinput_state().coin_frames, 36);
    // The other hand's lower button recentres; an inactive sample is no press.
    f.hands[0].lower_active = false;
    f.hands[0].lower = true;
    frame();
    // The button turns active while already down, which counts as held and not as pressed, so no
    // recentring is requested.
    f.hands[0].lower_active = true;
    frame();
    EXPECT_FALSE(g_qhost.recenter_requested);
    f.hands[0].lower = false;
    frame();
    f.hands[0].lower = true;
    frame();
    EXPECT_TRUE(g_qhost.recenter_requested);
}

// Coins and the laser move to the left controller, and cover mode to the right one.
TEST_F(Input, LeftHandedSwapsTheFaceButtons)
{
    options.left_handed = 1;
    // SetUp has already reset with the right-handed default, so the option takes effect on the
    // inputs only through this second reset.
    qinput_reset_all();
    EXPECT_EQ(qinput_state().weapon_hand, 0);
    // A frame with everything released, so that the buttons set next count as presses.
    frame();
    f.hands[0].lower = true;  // X: coins
    f.hands[1].upper = true;  // B: cover mode, only in the menu
    testing::internal::CaptureStderr();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(qinput_state().coin_frames, 36);
    EXPECT_EQ(options.physical_crouch, 0);
    f.hands[0].upper = true;  // Y: laser
    frame();
    EXPECT_EQ(options.laser_enabled, 0);
}

TEST_F(Input, RightStickRepeatsOnDisplayTime)
{
    pause_menu();
    ASSERT_TRUE(g_qhost.paused);
    f.rx = 0.9f;
    std::vector<int32_t> sizes;
    XrTime start = f.t;
    // The push itself steps at once, the first repeat follows after 400 ms and later ones every
    // 100 ms: 105 at 0, 110 at 400, 115 at 500, 120 at 600. The times are set by hand and
    // qinput_apply called directly, as frame() would add 11 ms of its own.
    for (XrTime at : {0, 399, 400, 499, 500, 600}) {
        f.t = start + at * ms;
        qinput_apply(f);
        sizes.push_back(options.world_scale);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{105, 105, 110, 110, 115, 120}));
    // Page 1: one preset step per push.
    f.rx = 0.0f;
    f.ly = 0.9f;
    qinput_apply(f);
    ASSERT_EQ(options_page, 1);
    f.ly = 0.0f;
    // The page switch disarms the stick, so the first two pushes to the right do nothing. 0.1 arms
    // it, -0.9 wraps from preset 0 to 5, and holding it adds nothing; 0.0 arms again and the last
    // push gives 4. Samples are 500 ms apart, long enough for a repeat to show if this page had
    // one.
    for (float x : {0.9f, 0.9f, 0.1f, -0.9f, -0.9f, 0.0f, -0.9f}) {
        f.rx = x;
        f.t += 500 * ms;
        qinput_apply(f);
    }
    EXPECT_EQ(options.resolution, 4) << "armed only after the switch, once per push";
}

TEST_F(Input, LeftStickSwitchesPagesOncePerPush)
{
    pause_menu();
    f.ly = 0.9f;
    frames(4);
    EXPECT_EQ(options_page, 1);
    // 0.3 is a return towards the centre but not far enough, so the next 0.9 is still the same
    // push.
    f.ly = 0.3f;
    frame();
    f.ly = 0.9f;
    frame();
    EXPECT_EQ(options_page, 1) << "only below 0.25 arms again";
    f.ly = 0.0f;
    frame();
    f.ly = -0.9f;
    frame();
    EXPECT_EQ(options_page, 0);
    // View distance steps by 5 cm on page 0.
    f.ly = 0.0f;
    f.lx = 0.0f;
    frame();
    // One push to the left takes the default of 40 cm to 35.
    f.lx = -0.8f;
    frame();
    EXPECT_EQ(options.view_distance, 35);
}

// The answer depends on the way the head came: 1.55 m, 15 cm below upright, is standing on the way
// down but still ducked after 1.48, and only 1.60 brings the pedal back. Lost tracking or an
// infinite height gives no pedal, while a NaN height leaves the state uncalibrated.
TEST_F(Input, PhysicalCoverHysteresis)
{
    qcover_state c{};
    EXPECT_FALSE(qcover_pedal(&c, 1.7f, true)) << "not calibrated";
    qcover_calibrate(&c, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(c.calibrated);
    qcover_calibrate(&c, 1.70f);
    struct Step {
        float height;
        bool tracked, out;
    };
    const Step steps[] = {{1.70f, true, true},  {1.55f, true, true},   {1.48f, true, false}, {1.55f, true, false},
                          {1.60f, true, true},  {1.70f, false, false}, {1.70f, true, true},
                          {std::numeric_limits<float>::infinity(), true, false}};
    for (const Step& s : steps)
        EXPECT_EQ(qcover_pedal(&c, s.height, s.tracked), s.out) << s.height;
}

TEST_F(Input, PedalFromGripOrDucking)
{
    // The larger of the two grips becomes the pedal value. A NaN grip counts for nothing and does
    // not spoil the other hand's 0.3.
    f.hands[0].grip = 0.3f;
    f.hands[1].grip = std::numeric_limits<float>::quiet_NaN();
    testing::internal::CaptureStderr();
    frame();
    // The first frame with a tracked head sets the upright height that the ducking below is
    // measured from.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[COVER] upright height 1.700 m\n");
    EXPECT_FLOAT_EQ(g_qhost_aim.pedal, 0.3f);
    f.hands[1].grip = 0.8f;
    frame();
    EXPECT_EQ(update() & 0x20, 0x20);
    options.physical_crouch = 1;
    // 25 cm below the calibrated 1.7 m. The right grip is still squeezed at 0.8, so a pedal of 0
    // also shows that the grips are ignored in this mode.
    f.head_height = 1.45f;
    frame();
    EXPECT_EQ(g_qhost_aim.pedal, 0.0f);
    f.head_height = 1.69f;
    frame();
    EXPECT_EQ(g_qhost_aim.pedal, 1.0f);
}

// The grip and the trigger pull here would press the pedal and fire once the origin is set; until
// then the frame clears the gun, the aim, the pedal and the shot.
TEST_F(Input, NothingAimsOrShootsBeforeTheOrigin)
{
    g_qhost.origin_set = false;
    f.hands[1].grip = 0.9f;
    f.hands[1].trigger = 0.1f;
    frame();
    f.hands[1].trigger = 0.9f;
    frame();
    EXPECT_FALSE(g_qhost_aim.gun_tracked);
    EXPECT_FALSE(g_qhost_aim.aim_valid);
    EXPECT_EQ(g_qhost_aim.pedal, 0.0f);
    EXPECT_FALSE(qinput_state().shot_pending);
}

TEST_F(Input, AimAndGunPose)
{
    frame();
    EXPECT_TRUE(g_qhost_aim.gun_tracked);
    EXPECT_TRUE(g_qhost_aim.aim_valid);
    EXPECT_FLOAT_EQ(g_qhost_aim.gun_position[0], 0.2f);
    // Pointing up misses the picture: the board sees the gun off-screen.
    const float up = std::sin(0.7853982f);
    f.hands[1].orientation[0] = up;
    f.hands[1].orientation[3] = up;
    frame();
    // Tracking and aiming are separate: a controller pointing away from the picture is still drawn
    // in place, and only the aim is invalid.
    EXPECT_TRUE(g_qhost_aim.gun_tracked);
    EXPECT_FALSE(g_qhost_aim.aim_valid);
    hx40_input_update();
    EXPECT_EQ(g_hx40_gun_off, 1);
    // A lost pose: no gun, no aim, no shot.
    f.hands[1].pose_valid = false;
    frame();
    EXPECT_FALSE(g_qhost_aim.gun_tracked);
}

TEST_F(Input, RecoilPulsesOnRisingEdges)
{
    for (uint16_t out : {0x02, 0x02, 0x00, 0x02, 0x03, 0x01, 0x00})
        hx40_out_poll(out);
    ASSERT_EQ(pulses.size(), 2u);
    for (const pulse& p : pulses) {
        EXPECT_EQ(p.hand, 1);
        EXPECT_EQ(p.duration, 45000000);
        EXPECT_FLOAT_EQ(p.amplitude, 0.7324331f);
        EXPECT_FALSE(p.stop);
    }
    EXPECT_NE(g_qhost_aim.recoil_started, 0u);
    // Unfocused: the animation starts, the hand stays still.
    g_qhost.focused = false;
    g_qhost_aim.recoil_started = 0;
    hx40_out_poll(0x02);
    EXPECT_EQ(pulses.size(), 2u);
    EXPECT_NE(g_qhost_aim.recoil_started, 0u);
}

TEST_F(Input, OptionHandlersClampSaveAndLog)
{
    // Each row prepares the options, calls one handler, then compares the log and the result. The
    // lambdas capture nothing, which lets them convert to plain function pointers. An empty log
    // stands for a call that changed nothing.
    struct Case {
        const char* what;
        void (*setup)();
        void (*act)();
        const char* log;
        bool (*check)();
    };
    // World size stays within 25 to 400 and view distance within 0 to 100: 27 - 5 would be 22 and
    // becomes 25, which is still a change and is saved. Stepping on from a limit changes nothing.
    // Presets wrap instead, from 0 to 5 and back.
    const Case cases[] = {
        {"world 27 - 5", [] { options.world_scale = 27; }, [] { adjust_horizontal(-1); },
         "[OPTIONS] world size 25%; saved 1\n", [] { return options.world_scale == 25 && qvr_world_scale == 0.25f; }},
        {"world 25 - 5", [] { options.world_scale = 25; }, [] { adjust_horizontal(-1); }, "",
         [] { return options.world_scale == 25; }},
        {"world 400 + 5", [] { options.world_scale = 400; }, [] { adjust_horizontal(1); }, "",
         [] { return options.world_scale == 400; }},
        {"gun angle 60 + 1", [] { options.gun_pitch = 60; }, [] { adjust_vertical(1); }, "",
         [] { return options.gun_pitch == 60; }},
        {"gun angle -3 - 1", [] { options.gun_pitch = -3; }, [] { adjust_vertical(-1); },
         "[OPTIONS] gun angle -4 deg; saved 1\n", [] { return options.gun_pitch == -4; }},
        {"gun angle on page 1", [] { options_page = 1; }, [] { adjust_vertical(1); }, "",
         [] { return options.gun_pitch == 0; }},
        {"preset wraps left", [] { options_page = 1; }, [] { adjust_horizontal(-1); },
         "[OPTIONS] resolution 3360 X 3520 per eye; saved 1; restart to apply\n",
         [] { return options.resolution == 5; }},
        {"preset wraps right", [] { options_page = 1, options.resolution = 5; }, [] { adjust_horizontal(1); },
         "[OPTIONS] resolution DEFAULT per eye; saved 1; restart to apply\n", [] { return options.resolution == 0; }},
        {"reset gun angle", [] { options.gun_pitch = 12; }, [] { reset_page_setting(); },
         "[OPTIONS] gun angle +0 deg; saved 1\n", [] { return options.gun_pitch == 0; }},
        {"reset preset", [] { options_page = 1, options.resolution = 2; }, [] { reset_page_setting(); },
         "[OPTIONS] resolution DEFAULT per eye; saved 1; restart to apply\n", [] { return options.resolution == 0; }},
        {"reset with nothing to reset", [] {}, [] { reset_page_setting(); }, "", [] { return true; }},
        {"view distance 130", [] {}, [] { set_view_distance(130); }, "[OPTIONS] view distance 100 cm; saved 1\n",
         [] { return options.view_distance == 100 && qvr_view_distance == 1.0f; }},
        {"view distance unchanged", [] {}, [] { set_view_distance(40); }, "", [] { return true; }},
        {"view distance -5", [] {}, [] { set_view_distance(-5); }, "[OPTIONS] view distance 0 cm; saved 1\n",
         [] { return options.view_distance == 0; }},
    };
    for (const Case& c : cases) {
        options = qoptions_defaults;
        options_page = 0;
        // A file saved by the row before would hide whether this row wrote one.
        fs::remove("quest-options.cfg");
        c.setup();
        testing::internal::CaptureStderr();
        c.act();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, c.log) << c.what;
        EXPECT_TRUE(c.check()) << c.what;
        // On an empty std::string, log[0] is the terminating zero, so this reads as whether the
        // handler logged something.
        EXPECT_EQ(fs::exists("quest-options.cfg"), log[0] != 0) << c.what << ": saved only on a change";
    }
}

TEST_F(Input, FailedSaveKeepsTheChangeAndReportsZero)
{
    // A folder by the file's name can be written neither through a temporary
    // file nor in place.
    // The system's reason comes with the first failure, not with each.
    fs::create_directory("quest-options.cfg");
    testing::internal::CaptureStderr();
    adjust_horizontal(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[OPTIONS] quest-options.cfg cannot be saved: ") + std::strerror(EISDIR) +
                  "\n[OPTIONS] world size 105%; saved 0\n");
    EXPECT_EQ(options_saved, 0);
    EXPECT_EQ(options.world_scale, 105);
    testing::internal::CaptureStderr();
    adjust_horizontal(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OPTIONS] world size 110%; saved 0\n");
    // Removing the empty folder frees the name, so the next change can be saved and options_saved
    // returns to 1.
    fs::remove("quest-options.cfg");
    testing::internal::CaptureStderr();
    adjust_horizontal(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(options_saved, 1);
}

// The board's say takes the line where the player sees it (on the console
// too, once the log fails); the change's own line stays in the log.
TEST_F(Input, FailedSaveIsSaidThroughTheBoard)
{
    // Static because a lambda without captures can still reach it; it outlives the case, hence the
    // clear before use when the case is repeated in one process.
    static std::string heard;
    heard.clear();
    hx40_host_desc desc{};
    desc.say = [](const char* line) { heard += line; };
    g_qhost.host = &desc;
    fs::create_directory("quest-options.cfg");
    testing::internal::CaptureStderr();
    adjust_horizontal(1);
    adjust_horizontal(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OPTIONS] world size 105%; saved 0\n[OPTIONS] world size 110%; saved 0\n");
    EXPECT_EQ(heard, std::string("[OPTIONS] quest-options.cfg cannot be saved: ") + std::strerror(EISDIR) + "\n");
    // desc lives on this function's stack, so the global pointer must be dropped before it goes.
    g_qhost.host = nullptr;
}

// The coin count and the waiting shot belong to the inputs that a change of hands resets, so both
// are lost, the trigger is let go and the old hand's pulse is stopped.
TEST_F(Input, WeaponHandChangeResetsTheInputs)
{
    qinput_coins();
    f.hands[1].trigger = 0.1f;
    frame();
    f.hands[1].trigger = 0.9f;
    frame();
    testing::internal::CaptureStderr();
    change_weapon_hand();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OPTIONS] weapon hand LEFT; saved 1\n");
    qinput_view s = qinput_state();
    EXPECT_EQ(s.weapon_hand, 0);
    EXPECT_EQ(s.coin_frames, 0);
    EXPECT_FALSE(s.shot_pending);
    EXPECT_EQ(g_qhost_aim.trigger, 0.0f);
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_TRUE(pulses[0].stop);
    EXPECT_EQ(pulses[0].hand, 1);
    // Through the menu: the right thumbstick click while paused.
    pause_menu();
    f.hand = true;
    frame();
    EXPECT_EQ(options.left_handed, 0);
    EXPECT_EQ(qinput_state().weapon_hand, 1);
}

// The trigger pull and the menu press arrive in the same frame, and the menu wins: the shot is
// dropped instead of waiting for the game to go on.
TEST_F(Input, MenuTogglesFreezeTheGameInputs)
{
    f.hands[1].trigger = 0.1f;
    frame();
    f.hands[1].trigger = 0.9f;
    f.pause = true;
    frame();
    EXPECT_TRUE(g_qhost.paused);
    EXPECT_EQ(g_qhost_aim.trigger, 0.0f);
    EXPECT_FALSE(qinput_state().shot_pending);
    EXPECT_EQ(update() & 0x10, 0);
    // Texture filtering by the left grip in the menu: released, then squeezed.
    f.pause = false;
    f.hands[0].grip = 0.1f;
    frame();
    f.hands[0].grip = 0.7f;
    testing::internal::CaptureStderr();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OPTIONS] texture filtering OFF; saved 1\n");
    frames(3);
    EXPECT_EQ(options.texture_filtering, 0) << "once per squeeze";
    // A lost sync clears everything like a lost focus.
    f.synced = false;
    frame();
    EXPECT_FALSE(g_qhost_aim.gun_tracked);
}
