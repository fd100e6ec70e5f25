// Controller actions, input sampling and the option handlers, as the
// session set-up and the frame loop call them.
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
