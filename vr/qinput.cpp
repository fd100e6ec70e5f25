/*
 * Turns controller samples into gun aim, pedal and trigger values, then into the button bits and
 * gun coordinates sent to the board. qinput_sample syncs and reads OpenXR into one frame, and
 * qinput_apply runs the menu, cover, firing and aiming logic on it, leaving its results in
 * g_qhost_aim. hx40_input_update later takes those results, with shots handed over through
 * file-level flags that have no lock. actions_init needs the instance and session in g_qhost
 * before any sampling. The option handlers at the end change one setting, save it and log it.
 */
#include "vr/qinput.h"

#include "board/hx40_hw.h"
#include "render/gl/qgl.h"
#include "render/qvr_scene.h"
#include "sound/eng_audio.h"
#include "sound/hx40_snd.h"
#include "vr/hx40_host.h"
#include "vr/qgun.h"
#include "vr/qhost_math.h"
#include "vr/qhost_render.h"
#include "vr/qhost_state.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>

namespace {

// One button's last reading. While sampled is false, down is stale and press ignores it.
struct latch {
    bool sampled, down;
};
// armed means the trigger has been seen below 0.2 since the last shot or clear. down lasts from
// the pull past 0.55 until the trigger falls below 0.2 again.
struct fire_latch {
    bool armed, down;
};
// The zero value is unarmed, so after a clear a stick that is still held does nothing until it has
// been near the centre. Direction 0 means no step has been made since then.
struct stick_axis {
    bool armed;
    int32_t direction;
    XrTime repeat_time;
};

XrActionSet action_set;
XrAction aim_action, trigger_action, grip_action, lower_action, upper_action, pause_action, hand_action,
    pitch_action, pitch_reset_action, distance_action, haptic_action;
// Index 0 is left and 1 is right, here and in aim_spaces, fire_triggers, the frame's hands and
// active_weapon_hand.
XrPath hand_paths[2];
XrSpace aim_spaces[2];

int32_t active_weapon_hand = 1;
latch coin_button, recenter_button, pause_button, laser_button, cover_button, hand_button, pitch_reset_button;
fire_latch fire_triggers[2];
bool filter_armed;
stick_axis scale_axis, pitch_axis, distance_axis;
bool page_armed;
qcover_state cover;
// Clearing this makes the next tracked head height the new upright height; the old height stays in
// cover until then.
bool calibration_done;
// Handshake between sampling and the board update. shot_pending holds a pull until the board has
// been given it, shot_needs_release asks for one update with the trigger bit up first, and
// fire_output_down is the bit as last sent.
bool shot_pending, shot_needs_release, fire_output_down;
// Counts down one for each board update that is focused and not paused, so a pause suspends the
// coin pulses and does not lose them.
int32_t coin_frames;
uint16_t previous_outputs;
uint16_t sent_buttons;

qhost_state& H = g_qhost;
qhost_aim& A = g_qhost_aim;

const char* hand_name(int32_t hand) { return hand ? "RIGHT" : "LEFT"; }

// Does nothing before the session and the haptic action exist, which also covers the time after
// actions_destroy_set. A stop ignores the duration and amplitude.
void xr_haptic(int32_t hand, int64_t duration_ns, float amplitude, bool stop)
{
    if (H.session == XR_NULL_HANDLE || haptic_action == XR_NULL_HANDLE)
        return;
    XrHapticActionInfo info = xr_struct<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
    info.action = haptic_action;
    info.subactionPath = hand_paths[hand & 1];
    if (stop) {
        xrStopHapticFeedback(H.session, &info);
        return;
    }
    XrHapticVibration v = xr_struct<XrHapticVibration>(XR_TYPE_HAPTIC_VIBRATION);
    v.duration = duration_ns;
    v.frequency = XR_FREQUENCY_UNSPECIFIED;
    v.amplitude = amplitude;
    xrApplyHapticFeedback(H.session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&v));
}

void send_neutral() { hx40_snd_inputs(0, 512, 0, 0); }

void clear_buttons()
{
    coin_button = recenter_button = pause_button = laser_button = cover_button = hand_button =
        pitch_reset_button = latch{};
}

void clear_right_stick() { scale_axis = pitch_axis = stick_axis{}; }

void clear_left_stick()
{
    page_armed = false;
    distance_axis = stick_axis{};
}

// Leaves both triggers unarmed as well as dropping a waiting shot, so a trigger held across the
// clear must be let go before it can fire.
void clear_fire()
{
    fire_triggers[0] = fire_triggers[1] = fire_latch{};
    fire_output_down = shot_needs_release = shot_pending = false;
}

// A press needs one active sample with the button up before it.
bool press(latch* l, bool active, bool value)
{
    // down is left alone because the next active sample only overwrites it. A button already held
    // when its action becomes active therefore gives no press.
    if (!active) {
        l->sampled = false;
        return false;
    }
    bool pressed = l->sampled && !l->down && value;
    l->sampled = true;
    l->down = value;
    return pressed;
}

bool finite2(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

// A held stick steps at once, again after 400 ms, then every 100 ms.
template <class Step>
void repeating(stick_axis* a, float v, float arm, float act, XrTime now, Step step)
{
    // Near the centre the axis arms and forgets its direction. Between arm and act nothing
    // changes, so a stick wavering around act does not count as a new push.
    if (std::fabs(v) < arm) {
        *a = stick_axis{true, 0, 0};
        return;
    }
    if (std::fabs(v) < act || !a->armed)
        return;
    int32_t d = v > 0 ? 1 : -1;
    // Direction 0 after arming makes the first push step at once. Swinging straight from one side
    // to the other also steps at once, with no need for a sample at the centre.
    if (d != a->direction) {
        step(d);
        a->repeat_time = now + 400000000;
        a->direction = d;
    } else if (now >= a->repeat_time) {
        // The next time is counted from now and not from the missed time, so a long gap between
        // samples gives one step and no burst.
        step(d);
        a->repeat_time = now + 100000000;
    }
}

// On page 0 the stick repeats while held. On the other page each push gives one step and needs x
// back under 0.25 before the next.
void right_stick(const qinput_frame& f)
{
    if (!f.right_stick_active || !finite2(f.rx, f.ry)) {
        clear_right_stick();
        return;
    }
    float x = f.rx, y = f.ry;
    // The weaker axis is passed as 0, which re-arms it, so a diagonal push changes one setting
    // only. On a tie the vertical axis wins: x 0.7 and y 0.7 adjusts the vertical setting.
    if (options_page == 0) {
        float xd = std::fabs(x) > std::fabs(y) ? x : 0.0f;
        float yd = std::fabs(y) >= std::fabs(x) ? y : 0.0f;
        repeating(&scale_axis, xd, 0.25f, 0.65f, f.t, [](int32_t d) { adjust_horizontal(d); });
        repeating(&pitch_axis, yd, 0.25f, 0.65f, f.t, [](int32_t d) { adjust_vertical(d); });
        return;
    }
    if (std::fabs(x) < 0.25f) {
        scale_axis.armed = true;
    } else if (std::fabs(x) >= 0.65f && std::fabs(x) > std::fabs(y) && scale_axis.armed) {
        adjust_horizontal(x > 0 ? 1 : -1);
        scale_axis.armed = false;
    }
}

void left_stick(const qinput_frame& f)
{
    if (!f.left_stick_active || !finite2(f.lx, f.ly)) {
        clear_left_stick();
        return;
    }
    float x = f.lx, y = f.ly;
    if (std::fabs(y) < 0.25f)
        page_armed = true;
    // The page flips only on a nearly pure vertical push, up or down alike. Clearing both sticks
    // afterwards keeps the held stick from flipping back on the next sample, or the right stick
    // from acting on the new page.
    if (std::fabs(y) >= 0.65f && std::fabs(x) < 0.25f && page_armed) {
        options_page = options_page ? 0 : 1;
        clear_right_stick();
        clear_left_stick();
        return;
    }
    if (options_page != 0)
        return;
    // Re-arming here also resets the repeat, so repeating only sees an axis that is armed and past
    // 0.65. A step is 5 cm: from 40 a push right asks for 45, and set_view_distance does the
    // clamping.
    if (std::fabs(x) < 0.25f) {
        distance_axis = stick_axis{true, 0, 0};
    } else if (std::fabs(x) >= 0.65f && std::fabs(y) <= std::fabs(x) && distance_axis.armed) {
        repeating(&distance_axis, x, 0.25f, 0.65f, f.t,
                  [](int32_t d) { set_view_distance(options.view_distance + 5 * d); });
    }
}

// Input is dropped in both directions: a trigger or stick held while the menu opens or closes must
// be released before it counts. The neutral inputs go out at once, so the board is not left with a
// button down.
void toggle_menu()
{
    H.paused = !H.paused;
    filter_armed = false;
    clear_fire();
    clear_right_stick();
    clear_left_stick();
    H.game_deadline = 0;
    eng_audio_set_volume(H.paused ? 0 : 100);
    A.pedal = 0.0f;
    A.trigger = 0.0f;
    send_neutral();
}

// Uses the left grip whatever the weapon hand, and only in the menu. The grip must be seen under
// 0.2 before a squeeze past 0.55 toggles, so a grip held for cover when the menu opens changes
// nothing.
void texture_filter(const qinput_frame& f)
{
    const qinput_hand& left = f.hands[0];
    if (!H.paused || !left.grip_active || !std::isfinite(left.grip)) {
        filter_armed = false;
        return;
    }
    if (left.grip < 0.2f) {
        filter_armed = true;
    } else if (left.grip > 0.55f && filter_armed) {
        filter_armed = false;
        options.texture_filtering = options.texture_filtering ? 0 : 1;
        qgl_set_texture_filter(options.texture_filtering);
        qhost_save_options();
        std::fprintf(stderr, "[OPTIONS] texture filtering %s; saved %d\n", options.texture_filtering ? "ON" : "OFF",
                     options_saved);
    }
}

// The roles follow options.left_handed and not active_weapon_hand, so firing with the other hand
// does not swap the buttons. With the right hand as default, A adds a coin and X recentres.
void face_buttons(const qinput_frame& f)
{
    int32_t dflt = options.left_handed ? 0 : 1, other = 1 - dflt;
    const qinput_hand& d = f.hands[dflt];
    const qinput_hand& o = f.hands[other];
    // A press during a running count restarts it at 36 and does not add to it.
    if (press(&coin_button, d.lower_active, d.lower))
        coin_frames = 36;
    if (press(&recenter_button, o.lower_active, o.lower))
        H.recenter_requested = true;
    if (press(&laser_button, d.upper_active, d.upper)) {
        options.laser_enabled = options.laser_enabled ? 0 : 1;
        qhost_save_options();
        std::fprintf(stderr, "[OPTIONS] laser %s; saved %d\n", options.laser_enabled ? "ON" : "OFF", options_saved);
    }
    // press runs before the pause test so that its latch stays current during play. With the test
    // first, a button held while the menu opens could be judged against an old sample.
    if (press(&cover_button, o.upper_active, o.upper) && H.paused) {
        options.physical_crouch = options.physical_crouch ? 0 : 1;
        qhost_save_options();
        // The upright height is taken again, possibly later in this same qinput_apply call, so the
        // player should be standing when switching to physical cover.
        if (options.physical_crouch)
            calibration_done = false;
        std::fprintf(stderr, "[OPTIONS] cover %s; saved %d\n", options.physical_crouch ? "PHYSICAL" : "GRIP",
                     options_saved);
    }
}

// Makes the hand that has just fired the weapon hand. Must run before the pose is used, so the
// shot is aimed with the hand that pulled.
void choose_hand(bool fired[2], const qinput_frame& f)
{
    int32_t winner = -1;
    if (fired[0] && fired[1]) {
        XrTime l = f.hands[0].trigger_changed, r = f.hands[1].trigger_changed;
        // When both fire in one sample the later trigger change wins: times 100 left and 90 right
        // pick the left. Equal times keep the current hand.
        winner = l > r ? 0 : r > l ? 1 : active_weapon_hand;
    } else if (fired[0] || fired[1]) {
        winner = fired[0] ? 0 : 1;
    }
    if (winner < 0 || winner == active_weapon_hand)
        return;
    std::fprintf(stderr, "[INPUT] weapon hand %s (trigger)\n", hand_name(winner));
    // The stop goes to the old hand before the index moves, otherwise its vibration would run on
    // with nothing left to address it.
    if (H.running)
        g_qinput_haptic(active_weapon_hand, 0, 0.0f, true);
    active_weapon_hand = winner;
    // Recoil and aim belonged to the old hand. qinput_apply fills the aim again in the same call
    // if the new hand has a valid pose.
    A.recoil_started = 0;
    A.gun_tracked = false;
    A.aim_valid = false;
}

// Written so that NaN fails the first comparison and becomes 0.
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

void haptic_pulse(int64_t duration_ns, float amplitude)
{
    if (H.focused && H.running)
        g_qinput_haptic(active_weapon_hand, duration_ns, amplitude, false);
}

XrActionStateGetInfo get_info(XrAction action, XrPath path)
{
    XrActionStateGetInfo gi = xr_struct<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    gi.action = action;
    gi.subactionPath = path;
    return gi;
}

// OpenXR reads; a failed or inactive read counts as released or centred.
bool read_bool(XrAction action, XrPath path, bool* value)
{
    XrActionStateGetInfo gi = get_info(action, path);
    XrActionStateBoolean s = xr_struct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
    if (xrGetActionStateBoolean(H.session, &gi, &s) < 0 || !s.isActive)
        return false;
    *value = s.currentState == XR_TRUE;
    return true;
}

bool read_float(XrAction action, XrPath path, float* value, XrTime* changed)
{
    XrActionStateGetInfo gi = get_info(action, path);
    XrActionStateFloat s = xr_struct<XrActionStateFloat>(XR_TYPE_ACTION_STATE_FLOAT);
    if (xrGetActionStateFloat(H.session, &gi, &s) < 0 || !s.isActive)
        return false;
    *value = s.currentState;
    if (changed)
        *changed = s.lastChangeTime;
    return true;
}

// Passes no hand path because the stick actions are created without any; left and right are told
// apart by the action and its binding.
bool read_vec(XrAction action, float* x, float* y)
{
    XrActionStateGetInfo gi = get_info(action, XR_NULL_PATH);
    XrActionStateVector2f s = xr_struct<XrActionStateVector2f>(XR_TYPE_ACTION_STATE_VECTOR2F);
    if (xrGetActionStateVector2f(H.session, &gi, &s) < 0 || !s.isActive)
        return false;
    *x = s.currentState.x;
    *y = s.currentState.y;
    return true;
}

bool read_pose(int32_t hand, XrTime t, qinput_hand* out)
{
    XrActionStateGetInfo gi = get_info(aim_action, hand_paths[hand]);
    XrActionStatePose s = xr_struct<XrActionStatePose>(XR_TYPE_ACTION_STATE_POSE);
    if (xrGetActionStatePose(H.session, &gi, &s) < 0 || !s.isActive)
        return false;
    // The pose is asked for at time t in local_space, the space in which the recentring origin is
    // later subtracted. Only the valid bits are required, so a position the runtime infers without
    // tracking still counts.
    XrSpaceLocation loc = xr_struct<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
    if (xrLocateSpace(aim_spaces[hand], H.local_space, t, &loc) < 0)
        return false;
    const XrSpaceLocationFlags need = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    if ((loc.locationFlags & need) != need)
        return false;
    out->position[0] = loc.pose.position.x;
    out->position[1] = loc.pose.position.y;
    out->position[2] = loc.pose.position.z;
    out->orientation[0] = loc.pose.orientation.x;
    out->orientation[1] = loc.pose.orientation.y;
    out->orientation[2] = loc.pose.orientation.z;
    out->orientation[3] = loc.pose.orientation.w;
    return true;
}

void read_frame(XrTime t, qinput_frame* f)
{
    f->pause_active = read_bool(pause_action, XR_NULL_PATH, &f->pause);
    f->hand_active = read_bool(hand_action, XR_NULL_PATH, &f->hand);
    f->reset_active = read_bool(pitch_reset_action, XR_NULL_PATH, &f->reset);
    f->right_stick_active = read_vec(pitch_action, &f->rx, &f->ry);
    f->left_stick_active = read_vec(distance_action, &f->lx, &f->ly);
    for (int32_t h = 0; h < 2; ++h) {
        qinput_hand& hand = f->hands[h];
        hand.pose_valid = read_pose(h, t, &hand);
        hand.trigger_active = read_float(trigger_action, hand_paths[h], &hand.trigger, &hand.trigger_changed);
        hand.grip_active = read_float(grip_action, hand_paths[h], &hand.grip, nullptr);
        hand.lower_active = read_bool(lower_action, hand_paths[h], &hand.lower);
        hand.upper_active = read_bool(upper_action, hand_paths[h], &hand.upper);
    }
}

// Per-hand actions take hand_paths, so those paths must be resolved first. Without them the later
// reads by hand would be refused.
bool action(XrAction* out, const char* name, const char* localized, XrActionType type, bool hands)
{
    XrActionCreateInfo ci = xr_struct<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
    std::snprintf(ci.actionName, sizeof ci.actionName, "%s", name);
    std::snprintf(ci.localizedActionName, sizeof ci.localizedActionName, "%s", localized);
    ci.actionType = type;
    if (hands) {
        ci.countSubactionPaths = 2;
        ci.subactionPaths = hand_paths;
    }
    return xr_ok(xrCreateAction(action_set, &ci, out), "xrCreateAction(action_set,&ci,out)");
}

}  // namespace

qinput_haptic_fn g_qinput_haptic = xr_haptic;

// The order matters: OpenXR takes binding suggestions only before the set is attached, and a
// session accepts one attachment. A failure part way leaves the handles made so far, which
// actions_destroy_spaces and actions_destroy_set release.
bool actions_init()
{
    XrActionSetCreateInfo ci = xr_struct<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    std::snprintf(ci.actionSetName, sizeof ci.actionSetName, "%s", "quellfire");
    std::snprintf(ci.localizedActionSetName, sizeof ci.localizedActionSetName, "%s", "Quellfire");
    ci.priority = 0;
    if (!xr_ok(xrCreateActionSet(H.instance, &ci, &action_set), "xrCreateActionSet(instance,&ci,&action_set)"))
        return false;
    if (!xr_ok(xrStringToPath(H.instance, "/user/hand/left", &hand_paths[0]),
               "xrStringToPath(instance,\"/user/hand/left\",&hand_paths[0])") ||
        !xr_ok(xrStringToPath(H.instance, "/user/hand/right", &hand_paths[1]),
               "xrStringToPath(instance,\"/user/hand/right\",&hand_paths[1])"))
        return false;
    if (!action(&aim_action, "aim", "Gun aim", XR_ACTION_TYPE_POSE_INPUT, true) ||
        !action(&trigger_action, "trigger", "Select weapon hand and fire", XR_ACTION_TYPE_FLOAT_INPUT, true) ||
        !action(&grip_action, "grip_cover", "Hold either grip to leave cover", XR_ACTION_TYPE_FLOAT_INPUT, true) ||
        !action(&lower_action, "lower_button", "Add credits / recenter", XR_ACTION_TYPE_BOOLEAN_INPUT, true) ||
        !action(&upper_action, "upper_button", "Toggle laser / change cover mode", XR_ACTION_TYPE_BOOLEAN_INPUT,
                true) ||
        !action(&pause_action, "pause", "Pause", XR_ACTION_TYPE_BOOLEAN_INPUT, false) ||
        !action(&hand_action, "weapon_hand", "Change weapon hand in options", XR_ACTION_TYPE_BOOLEAN_INPUT, false) ||
        !action(&pitch_action, "gun_angle", "Adjust gun angle in options", XR_ACTION_TYPE_VECTOR2F_INPUT, false) ||
        !action(&pitch_reset_action, "gun_angle_reset", "Reset gun angle in options", XR_ACTION_TYPE_BOOLEAN_INPUT,
                false) ||
        !action(&distance_action, "view_distance", "Adjust view distance in options", XR_ACTION_TYPE_VECTOR2F_INPUT,
                false) ||
        !action(&haptic_action, "recoil", "Gun recoil", XR_ACTION_TYPE_VIBRATION_OUTPUT, true))
        return false;

    struct binding {
        XrAction* action;
        const char* path;
    };
    // X and A share one action, as do Y and B, and face_buttons decides what each hand's button
    // means. The length 17 is repeated in the array, the loop and the count below, so a new row
    // must change them all.
    const binding table[17] = {
        {&aim_action, "/user/hand/left/input/aim/pose"},
        {&aim_action, "/user/hand/right/input/aim/pose"},
        {&trigger_action, "/user/hand/left/input/trigger/value"},
        {&trigger_action, "/user/hand/right/input/trigger/value"},
        {&grip_action, "/user/hand/left/input/squeeze/value"},
        {&grip_action, "/user/hand/right/input/squeeze/value"},
        {&lower_action, "/user/hand/left/input/x/click"},
        {&lower_action, "/user/hand/right/input/a/click"},
        {&upper_action, "/user/hand/left/input/y/click"},
        {&upper_action, "/user/hand/right/input/b/click"},
        {&pause_action, "/user/hand/left/input/menu/click"},
        {&hand_action, "/user/hand/right/input/thumbstick/click"},
        {&pitch_action, "/user/hand/right/input/thumbstick"},
        {&pitch_reset_action, "/user/hand/left/input/thumbstick/click"},
        {&distance_action, "/user/hand/left/input/thumbstick"},
        {&haptic_action, "/user/hand/left/output/haptic"},
        {&haptic_action, "/user/hand/right/output/haptic"},
    };
    XrActionSuggestedBinding suggested[17];
    for (int i = 0; i < 17; ++i) {
        suggested[i].action = *table[i].action;
        if (!xr_ok(xrStringToPath(H.instance, table[i].path, &suggested[i].binding),
                   "xrStringToPath(instance,path,&binding)"))
            return false;
    }
    XrPath profile = XR_NULL_PATH;
    if (!xr_ok(xrStringToPath(H.instance, "/interaction_profiles/oculus/touch_controller", &profile),
               "xrStringToPath(instance,profile,&profile)"))
        return false;
    XrInteractionProfileSuggestedBinding suggest =
        xr_struct<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
    suggest.interactionProfile = profile;
    suggest.countSuggestedBindings = 17;
    suggest.suggestedBindings = suggested;
    if (!xr_ok(xrSuggestInteractionProfileBindings(H.instance, &suggest),
               "xrSuggestInteractionProfileBindings(instance,&suggest)"))
        return false;
    XrSessionActionSetsAttachInfo attach = xr_struct<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
    attach.countActionSets = 1;
    attach.actionSets = &action_set;
    if (!xr_ok(xrAttachSessionActionSets(H.session, &attach), "xrAttachSessionActionSets(session,&attach)"))
        return false;
    for (int32_t i = 0; i < 2; ++i) {
        XrActionSpaceCreateInfo space = xr_struct<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
        space.action = aim_action;
        space.subactionPath = hand_paths[i];
        // The identity rotation needs w = 1, since an all-zero quaternion is not a valid pose.
        space.poseInActionSpace.orientation.w = 1.0f;
        if (!xr_ok(xrCreateActionSpace(H.session, &space, &aim_spaces[i]),
                   "xrCreateActionSpace(session,&space,&aim_spaces[i])"))
            return false;
    }
    return true;
}

void actions_destroy_spaces()
{
    for (XrSpace& s : aim_spaces) {
        if (s != XR_NULL_HANDLE)
            xrDestroySpace(s);
        s = XR_NULL_HANDLE;
    }
}

void actions_destroy_set()
{
    if (action_set != XR_NULL_HANDLE)
        xrDestroyActionSet(action_set);
    action_set = XR_NULL_HANDLE;
    // Destroying the set also destroys its actions, so their handles are only cleared here.
    aim_action = trigger_action = grip_action = lower_action = upper_action = pause_action = hand_action =
        pitch_action = pitch_reset_action = distance_action = haptic_action = XR_NULL_HANDLE;
}

void actions_default_hand() { active_weapon_hand = options.left_handed ? 0 : 1; }

// Does not touch a shot already waiting for the board; clear_fire or qinput_clear_shot drops that.
void qinput_clear_latches()
{
    filter_armed = false;
    clear_buttons();
    clear_right_stick();
    clear_left_stick();
    fire_triggers[0] = fire_triggers[1] = fire_latch{};
}

void qinput_clear_shot()
{
    A.pedal = 0.0f;
    A.trigger = 0.0f;
    fire_output_down = shot_needs_release = shot_pending = false;
}

void qinput_clear_sticks()
{
    clear_right_stick();
    clear_left_stick();
}

void qcover_reset() { calibration_done = false; }

void qinput_coins() { coin_frames = 36; }

// A height that is not finite keeps the previous calibration. A new height starts out of cover.
void qcover_calibrate(qcover_state* c, float height)
{
    if (!std::isfinite(height))
        return;
    c->upright = height;
    c->calibrated = true;
    c->ducked = false;
}

// True means standing out of cover. The gap between 0.12 m and 0.20 m holds the last state so
// small head movements do not flicker: with upright 1.70, height 1.45 ducks, 1.55 stays ducked and
// 1.60 stands up. Lost tracking answers false but keeps the state.
bool qcover_pedal(qcover_state* c, float height, bool tracked)
{
    if (!tracked || !c->calibrated || !std::isfinite(height))
        return false;
    float drop = c->upright - height;
    if (drop >= 0.20f) {
        c->ducked = true;
        return false;
    }
    if (drop <= 0.12f) {
        c->ducked = false;
        return true;
    }
    return !c->ducked;
}

// Works only from the frame and the shared state, without reading OpenXR. The order counts: the
// pause button goes first so everything after it sees the new state, and the hand is chosen before
// aiming.
void qinput_apply(const qinput_frame& f)
{
    // Cleared up front so that each early return below leaves no pedal, trigger or aim from an
    // earlier sample.
    A.pedal = 0.0f;
    A.trigger = 0.0f;
    A.gun_tracked = false;
    A.aim_valid = false;
    if (!H.focused || !f.synced) {
        qinput_clear_latches();
        clear_fire();
        return;
    }
    if (press(&pause_button, f.pause_active, f.pause))
        toggle_menu();
    texture_filter(f);
    if (press(&hand_button, f.hand_active, f.hand) && H.paused) {
        change_weapon_hand();
        // The handler has just cleared the latches and shots; going on would feed them this
        // frame's samples, taken for the old hand.
        return;
    }
    bool skip_right = false;
    if (press(&pitch_reset_button, f.reset_active, f.reset) && H.paused) {
        reset_page_setting();
        clear_right_stick();
        // Keeps a right stick deflected during the reset click from changing the value just reset.
        // Since it is also unarmed, it must return to the centre first.
        skip_right = true;
    }
    if (!H.paused) {
        // Clearing on each sample in play leaves the sticks unarmed when the menu opens.
        clear_right_stick();
        clear_left_stick();
    } else {
        if (!skip_right)
            right_stick(f);
        left_stick(f);
    }
    face_buttons(f);
    // Cover and aim are measured from the recentred frame, so they wait for an origin. The menu
    // and face buttons above work without one.
    if (!H.origin_set)
        return;

    if (!calibration_done && f.head_tracked) {
        qcover_calibrate(&cover, f.head_height);
        calibration_done = true;
        std::fprintf(stderr, "[COVER] upright height %.3f m\n", static_cast<double>(f.head_height));
    }
    bool out = qcover_pedal(&cover, f.head_height, f.head_tracked);
    if (!H.paused) {
        // Physical mode gives a full or empty pedal; grip mode passes the stronger squeeze of
        // either hand, which the board update compares with 0.55.
        if (options.physical_crouch) {
            A.pedal = out && calibration_done ? 1.0f : 0.0f;
        } else {
            float p = 0.0f;
            for (const qinput_hand& h : f.hands)
                if (h.grip_active && h.grip > p)  // NaN never compares greater
                    p = h.grip;
            A.pedal = p;
        }
    }

    bool fired[2] = {false, false};
    for (int32_t i = 0; i < 2; ++i) {
        const qinput_hand& h = f.hands[i];
        fire_latch& l = fire_triggers[i];
        // Pause, a lost pose or an inactive trigger disarms the hand, so a finger already on the
        // trigger cannot fire when these return. Between 0.2 and 0.55 the state holds, giving one
        // shot for each full pull.
        if (!H.paused && h.pose_valid && h.trigger_active) {
            if (h.trigger < 0.2f) {
                l = fire_latch{true, false};
            } else if (h.trigger > 0.55f && l.armed) {
                l = fire_latch{false, true};
                fired[i] = true;
            }
        } else {
            l = fire_latch{};
        }
    }
    choose_hand(fired, f);
    if (fired[0] || fired[1]) {
        shot_pending = true;
        // If the board last saw the trigger down, a new pull would look like the old one still
        // held. One update then goes out with the bit up, and the next carries the shot.
        shot_needs_release = fire_output_down;
    }
    const int32_t w = active_weapon_hand;
    const qinput_hand& h = f.hands[w];
    // A shot still waiting is dropped when the weapon hand loses its trigger or pose, so it cannot
    // go off later with another aim.
    if (!h.trigger_active)
        shot_pending = shot_needs_release = false;
    if (!h.pose_valid) {
        shot_pending = shot_needs_release = false;
        return;
    }
    const float* o = H.origin_rotation;
    // The conjugate undoes the origin's unit rotation. Position and orientation both go through
    // it, which brings the gun into the recentred frame.
    const float c[4] = {-o[0], -o[1], -o[2], o[3]};
    float rel[3] = {h.position[0] - H.origin[0], h.position[1] - H.origin[1], h.position[2] - H.origin[2]};
    A.gun_tracked = true;
    qhost_quat_rotate(c, rel, A.gun_position);
    float a = static_cast<float>(options.gun_pitch) * 3.14159265358979f / 180.0f;
    // A quaternion holds half the angle: 60 degrees gives sine 0.5 and cosine about 0.866.
    // Multiplied on the right below, it turns about the gun's own X axis, so a positive angle
    // raises the muzzle however the hand is held.
    const float pitch[4] = {std::sin(a / 2.0f), 0.0f, 0.0f, std::cos(a / 2.0f)};
    float turned[4];
    qhost_quat_mul(c, h.orientation, turned);
    qhost_quat_mul(turned, pitch, A.gun_rotation);
    qgun_muzzle(A.gun_origin, A.gun_position, A.gun_rotation);
    const float forward[3] = {0.0f, 0.0f, -1.0f};
    float d[3];
    qhost_quat_rotate(A.gun_rotation, forward, d);
    A.aim_valid = qvr_aim(A.gun_origin, d, &A.nx, &A.ny, A.gun_hit);
    // The aim is worked out in the menu too, but the trigger only counts in play.
    if (!H.paused && fire_triggers[w].down)
        A.trigger = 1.0f;
}

// When unfocused or when the sync fails, the frame stays marked unsynced and is still applied,
// because that is what makes qinput_apply release everything.
void qinput_sample(XrTime t, float head_height, bool position_tracked)
{
    qinput_frame f{};
    f.t = t;
    f.head_height = head_height;
    f.head_tracked = position_tracked;
    if (H.focused && H.session != XR_NULL_HANDLE && action_set != XR_NULL_HANDLE) {
        XrActiveActionSet active{action_set, XR_NULL_PATH};
        XrActionsSyncInfo sync = xr_struct<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
        sync.countActiveActionSets = 1;
        sync.activeActionSets = &active;
        f.synced = xr_ok(xrSyncActions(H.session, &sync), "xrSyncActions(session,&sync)");
        if (f.synced)
            read_frame(t, &f);
    }
    qinput_apply(f);
}

qinput_view qinput_state()
{
    // The values are matched by position, so their order must follow the fields of qinput_view.
    return qinput_view{active_weapon_hand, shot_pending, shot_needs_release, fire_output_down,
                       coin_frames,        sent_buttons,  calibration_done,   cover};
}

// Returns this file's input state to its start, with the hand taken from the options. The OpenXR
// handles and g_qhost_aim are left as they are.
void qinput_reset_all()
{
    active_weapon_hand = options.left_handed ? 0 : 1;
    qinput_clear_latches();
    clear_fire();
    cover = qcover_state{};
    calibration_done = false;
    coin_frames = 0;
    previous_outputs = 0;
    sent_buttons = 0;
}

// The board's side.

void hx40_input_update()
{
    uint16_t bits = 0;
    bool trigger_sent = false;
    if (H.focused && !H.paused) {
        if (shot_needs_release) {
            shot_needs_release = false;
        } else if (shot_pending) {
            shot_pending = false;
            trigger_sent = true;
        } else {
            trigger_sent = A.trigger > 0.55f;
        }
        if (trigger_sent)
            bits |= 0x10;
        if (A.pedal > 0.55f)
            bits |= 0x20;
        if (coin_frames != 0) {
            // A count of 36 makes three pulses of six updates: the bit is set at 35 to 30, 23 to
            // 18 and 11 to 6, with gaps between them so each reads as a separate coin.
            if (coin_frames % 12 >= 6)
                bits |= 0x01;
            --coin_frames;
        }
    }
    // Also records false while paused or unfocused, so the next pull needs no extra release.
    fire_output_down = trigger_sent;
    g_hx40_gun_off = A.aim_valid ? 0 : 1;
    // clamp01 sends NaN to 0, so the conversions below are always defined.
    g_hx40_gun_x = static_cast<uint16_t>(clamp01(A.nx) * 626.0f + 68.0f);
    // Maps 0..1 to 43..284, and x above to 68..694; the middle of both gives 381 and 163 after
    // truncation. A.nx and A.ny may be left from an earlier aim, which is why the off flag is set
    // separately.
    g_hx40_gun_y = static_cast<uint16_t>(clamp01(A.ny) * 241.0f + 43.0f);
    sent_buttons = bits;
    hx40_snd_inputs(bits, 512, 0, 0);
}

void hx40_input_neutral()
{
    A.pedal = 0.0f;
    A.trigger = 0.0f;
    fire_output_down = shot_needs_release = shot_pending = false;
    send_neutral();
}

void hx40_input_init(const hx40_input_desc*) {}
int hx40_input_page() { return 0; }
void hx40_input_event() {}
void hx40_input_close() {}
void hx40_input_motor(uint8_t) {}

bool hx40_input_aim(float* x, float* y)
{
    *x = A.nx;
    *y = A.ny;
    return A.aim_valid;
}

void hx40_input_rumble(int32_t, int32_t amplitude, int32_t milliseconds)
{
    // Widened to 64 bits before the change to nanoseconds, as a 32-bit product would overflow from
    // 2148 ms on. A negative time becomes 0.
    int64_t ms = milliseconds > 0 ? milliseconds : 0;
    haptic_pulse(ms * 1000000, static_cast<float>(static_cast<uint16_t>(amplitude)) / 65535.0f);
}

// Acts on bit 0x02 going from 0 to 1: after 0x01, a word of 0x03 starts one recoil, and repeating
// 0x03 does nothing. The word is stored before the test so that a release is remembered too.
void hx40_out_poll(uint16_t outputs)
{
    uint16_t rising = static_cast<uint16_t>(outputs & ~previous_outputs);
    previous_outputs = outputs;
    if (!(rising & 0x02))
        return;
    // 0 stands for no recoil, so the first millisecond of a run counts as 1.
    uint64_t now = SDL_GetTicks64();
    A.recoil_started = now ? now : 1;
    haptic_pulse(45000000, 0.7324331f);
}

void hx40_out_close() {}

// The option handlers.

void change_weapon_hand()
{
    options.left_handed = options.left_handed ? 0 : 1;
    qhost_save_options();
    int32_t hand = options.left_handed ? 0 : 1;
    if (hand != active_weapon_hand) {
        if (H.running)
            g_qinput_haptic(active_weapon_hand, 0, 0.0f, true);
        active_weapon_hand = hand;
    }
    qinput_clear_latches();
    clear_fire();
    A.recoil_started = 0;
    coin_frames = 0;
    A.gun_tracked = false;
    A.aim_valid = false;
    A.pedal = 0.0f;
    A.trigger = 0.0f;
    send_neutral();
    std::fprintf(stderr, "[OPTIONS] weapon hand %s; saved %d\n", options.left_handed ? "LEFT" : "RIGHT",
                 options_saved);
}

// Steps the gun angle by one degree within -60..60. At a limit nothing changes, so a held stick
// does not rewrite the options file.
void adjust_vertical(int32_t direction)
{
    if (options_page == 1)
        return;
    int32_t v = options.gun_pitch + (direction > 0 ? 1 : direction < 0 ? -1 : 0);
    v = v < -60 ? -60 : v > 60 ? 60 : v;
    if (v == options.gun_pitch)
        return;
    options.gun_pitch = v;
    qhost_save_options();
    std::fprintf(stderr, "[OPTIONS] gun angle %+d deg; saved %d\n", options.gun_pitch, options_saved);
}

// Acts on the page shown: resolution returns to preset 0 on page 1, the gun angle to 0 otherwise.
// A value already at its default is not saved again.
void reset_page_setting()
{
    if (options_page == 1) {
        if (options.resolution == 0)
            return;
        options.resolution = 0;
        qhost_save_options();
        std::fprintf(stderr, "[OPTIONS] resolution %s per eye; saved %d; restart to apply\n", qresolution_label(0),
                     options_saved);
        return;
    }
    if (options.gun_pitch == 0)
        return;
    options.gun_pitch = 0;
    qhost_save_options();
    std::fprintf(stderr, "[OPTIONS] gun angle %+d deg; saved %d\n", options.gun_pitch, options_saved);
}

void adjust_horizontal(int32_t direction)
{
    int32_t d = direction > 0 ? 1 : direction < 0 ? -1 : 0;
    if (options_page == 1) {
        // The presets wrap round. C++ keeps the sign in a remainder, so the count is added and the
        // remainder taken again: preset 0 stepped down gives -1, then count - 1, the last preset.
        int32_t preset = ((options.resolution + d) % qresolution_count + qresolution_count) % qresolution_count;
        if (preset == options.resolution)
            return;
        options.resolution = preset;
        qhost_save_options();
        std::fprintf(stderr, "[OPTIONS] resolution %s per eye; saved %d; restart to apply\n",
                     qresolution_label(preset), options_saved);
        return;
    }
    int32_t v = options.world_scale + 5 * d;
    // World size moves in steps of 5 percent between 25 and 400. Unlike the resolution it takes
    // effect at once: 100 stepped up becomes 105 and the renderer's scale 1.05.
    v = v < 26 ? 25 : v > 400 ? 400 : v;
    if (v == options.world_scale)
        return;
    options.world_scale = v;
    qvr_world_scale = static_cast<float>(v) / 100.0f;
    qhost_save_options();
    std::fprintf(stderr, "[OPTIONS] world size %d%%; saved %d\n", options.world_scale, options_saved);
}

// Clamps to 0..100 cm and gives the renderer metres, so 45 becomes 0.45. An unchanged value
// returns before the save, as when the stick is held at a limit.
void set_view_distance(int32_t centimetres)
{
    int32_t v = centimetres < 0 ? 0 : centimetres > 100 ? 100 : centimetres;
    if (v == options.view_distance)
        return;
    options.view_distance = v;
    qvr_view_distance = static_cast<float>(v) / 100.0f;
    qhost_save_options();
    std::fprintf(stderr, "[OPTIONS] view distance %d cm; saved %d\n", options.view_distance, options_saved);
}
