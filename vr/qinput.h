// Controller actions, input sampling, the board inputs with recoil haptics
// and the option handlers, as the session set-up and the frame loop call them.
#pragma once
#include "vr/qxr.h"

#include <cstdint>

// Creates the action set, actions, bindings and aim spaces on the open session.
bool actions_init();
// Destroys the two aim spaces; then, after the session, the action set.
void actions_destroy_spaces();
void actions_destroy_set();
// The weapon hand goes back to the default hand of the options.
void actions_default_hand();
// One OpenXR frame's sampling at display time t.
void qinput_sample(XrTime t, float head_height, bool position_tracked);
// Forgets button latches, stick state, trigger latches and filter arming.
void qinput_clear_latches();
// Clears pedal, trigger, the sent-trigger flag and both shot flags.
void qinput_clear_shot();
// The physical-cover calibration is measured again at the next tracked frame.
void qcover_reset();
// Starts the 36-frame coin sequence.
void qinput_coins();

void change_weapon_hand();
void adjust_vertical(int32_t direction);
void adjust_horizontal(int32_t direction);
void reset_page_setting();
void set_view_distance(int32_t centimetres);
// Forgets only the stick arming, directions and repeat times (menu page switch).
void qinput_clear_sticks();

// Physical cover: the player's upright head height and whether they ducked.
struct qcover_state {
    float upright;
    bool calibrated;
    bool ducked;
};
void qcover_calibrate(qcover_state* cover, float height);
// True when the player stands (out of cover, pedal held).
bool qcover_pedal(qcover_state* cover, float height, bool tracked);

// One frame's controller state as the actions reported it; the sampling
// reads it from OpenXR, tests script it.
struct qinput_hand {
    bool pose_valid;
    float position[3];
    float orientation[4];
    bool trigger_active;
    float trigger;
    XrTime trigger_changed;
    bool grip_active;
    float grip;
    bool lower_active, lower;  // A / X
    bool upper_active, upper;  // B / Y
};
struct qinput_frame {
    XrTime t;
    bool synced;
    bool pause_active, pause;
    bool hand_active, hand;    // right thumbstick click
    bool reset_active, reset;  // left thumbstick click
    bool right_stick_active;
    float rx, ry;
    bool left_stick_active;
    float lx, ly;
    qinput_hand hands[2];  // [0] left, [1] right
    float head_height;
    bool head_tracked;
};
// Runs one frame of sampling over the given controller state.
void qinput_apply(const qinput_frame& f);

// What the sampling keeps between frames, for tests.
struct qinput_view {
    int32_t weapon_hand;
    bool shot_pending, shot_needs_release, fire_output_down;
    int32_t coin_frames;
    uint16_t sent_buttons;  // the last board input word
    bool calibrated_since_recentre;
    qcover_state cover;
};
qinput_view qinput_state();
// Back to the state of a fresh open.
void qinput_reset_all();

// A haptic pulse on the weapon hand (amplitude as 16 bits, duration in ms).
void hx40_input_rumble(int32_t ignored, int32_t amplitude, int32_t milliseconds);

// Haptic output: the tests record pulses in place of the runtime.
using qinput_haptic_fn = void (*)(int32_t hand, int64_t duration_ns, float amplitude, bool stop);
extern qinput_haptic_fn g_qinput_haptic;
