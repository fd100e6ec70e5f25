// Controller actions in the test runtime through the system's loader: the
// script's inputs reach only the paths an application bound, reads follow
// each sync, action spaces locate at the scripted poses, haptics name the
// bound output, and destroying the set frees its actions.
#include "tests/simxr/client_fixture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Feeds scripted controller input to a client and checks what its actions report. open() builds
// everything a test needs, from the instance to the attached action set, and leaves the handles in
// the members that the other helpers use. Input then travels in steps: frame() applies the
// script's lines for that frame, sync() makes them visible to the client, and only then do the
// reads and located spaces change. Script frame numbers count calls to frame() from 1, so adding
// or removing one shifts the script against the checks.
class SimxrActions : public SimxrClient {
protected:
    XrActionSet set = XR_NULL_HANDLE;
    // Index 0 is left and 1 is right throughout. Filled by open(), since paths can only be made
    // once the instance exists.
    XrPath hands[2] = {XR_NULL_PATH, XR_NULL_PATH};
    XrAction pose = XR_NULL_HANDLE, trigger = XR_NULL_HANDLE, button = XR_NULL_HANDLE, stick = XR_NULL_HANDLE,
             unbound = XR_NULL_HANDLE, buzz = XR_NULL_HANDLE;
    XrSpace local = XR_NULL_HANDLE;
    // A test that wants the set left unattached clears this before it calls open(); later changes
    // have no effect.
    bool attach = true;

    // Destroys the set only if a test has not already done so; a test that destroys it must null
    // the member, or it would be destroyed twice.
    void teardown_more() override
    {
        if (set)
            xrDestroyActionSet(set);
        set = XR_NULL_HANDLE;
    }

    XrPath path(const char* text)
    {
        XrPath p = XR_NULL_PATH;
        EXPECT_EQ(xrStringToPath(instance, text, &p), XR_SUCCESS) << text;
        return p;
    }

    // Needs the set to exist and, for a per-hand action, both entries of hands to be filled in. A
    // failure is recorded and a null handle returned, so the test goes on to its next step.
    XrAction action(const char* name, XrActionType type, bool per_hand)
    {
        auto ci = xr_struct<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
        std::snprintf(ci.actionName, sizeof ci.actionName, "%s", name);
        std::snprintf(ci.localizedActionName, sizeof ci.localizedActionName, "%s", name);
        ci.actionType = type;
        // Without these paths the action cannot be read for one hand: asking for a hand is then an
        // error, not an inactive state.
        if (per_hand) {
            ci.countSubactionPaths = 2;
            ci.subactionPaths = hands;
        }
        XrAction a = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateAction(set, &ci, &a), XR_SUCCESS) << name;
        return a;
    }

    // Turns the path texts into XrPath values and returns the runtime's verdict unchecked, so
    // tests can offer bindings that must be refused. In OpenXR a successful suggestion replaces
    // the earlier ones for that profile, so a profile's bindings belong in one call.
    XrResult suggest(const std::vector<std::pair<XrAction, const char*>>& bindings,
                     const char* profile = "/interaction_profiles/oculus/touch_controller")
    {
        std::vector<XrActionSuggestedBinding> b;
        for (const auto& [a, p] : bindings)
            b.push_back({a, path(p)});
        auto s = xr_struct<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
        s.interactionProfile = path(profile);
        s.countSuggestedBindings = static_cast<uint32_t>(b.size());
        s.suggestedBindings = b.data();
        return xrSuggestInteractionProfileBindings(instance, &s);
    }

    // Instance, focused session, one set of six actions, the Touch bindings
    // (the "unbound" action on another profile only) and the set attached
    // unless the test says not.
    void open(const char* script)
    {
        ASSERT_EQ(configure(script), 1) << script;
        ASSERT_EQ(create_instance({"XR_KHR_opengl_enable"}), XR_SUCCESS);
        ASSERT_EQ(requirements(), XR_SUCCESS);
        ASSERT_EQ(create_session(), XR_SUCCESS);
        auto sb = xr_struct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
        sb.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        // The session is running but not yet focused; that takes the first frame(), and action
        // input depends on it. The state events stay in the queue, as these tests do not read
        // them.
        ASSERT_EQ(xrBeginSession(session, &sb), XR_SUCCESS);
        auto rc = xr_struct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
        rc.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
        rc.poseInReferenceSpace.orientation.w = 1;
        ASSERT_EQ(xrCreateReferenceSpace(session, &rc, &local), XR_SUCCESS);

        auto sci = xr_struct<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
        std::snprintf(sci.actionSetName, sizeof sci.actionSetName, "%s", "test");
        std::snprintf(sci.localizedActionSetName, sizeof sci.localizedActionSetName, "%s", "Test");
        ASSERT_EQ(xrCreateActionSet(instance, &sci, &set), XR_SUCCESS);
        // Before the actions, because each per-hand action passes this array at creation.
        hands[0] = path("/user/hand/left");
        hands[1] = path("/user/hand/right");
        pose = action("aim", XR_ACTION_TYPE_POSE_INPUT, true);
        trigger = action("trigger", XR_ACTION_TYPE_FLOAT_INPUT, true);
        button = action("button", XR_ACTION_TYPE_BOOLEAN_INPUT, true);
        // Neither this action nor the next gets subaction paths, so both are read without naming a
        // hand.
        stick = action("stick", XR_ACTION_TYPE_VECTOR2F_INPUT, false);
        unbound = action("unbound", XR_ACTION_TYPE_BOOLEAN_INPUT, false);
        buzz = action("buzz", XR_ACTION_TYPE_VIBRATION_OUTPUT, true);
        // The runtime accepts this profile's bindings but does not simulate the controller, so the
        // action exists and is attached yet stays inactive.
        ASSERT_EQ(suggest({{unbound, "/user/hand/left/input/select/click"}},
                          "/interaction_profiles/khr/simple_controller"),
                  XR_SUCCESS);
        // The gaps matter as much as the entries: button and buzz are bound on the right only, and
        // tests check that the left hand's side stays inactive or silent.
        ASSERT_EQ(suggest({{pose, "/user/hand/left/input/aim/pose"},
                           {pose, "/user/hand/right/input/aim/pose"},
                           {trigger, "/user/hand/left/input/trigger/value"},
                           {trigger, "/user/hand/right/input/trigger/value"},
                           {button, "/user/hand/right/input/a/click"},
                           {stick, "/user/hand/left/input/thumbstick"},
                           {buzz, "/user/hand/right/output/haptic"}}),
                  XR_SUCCESS);
        if (!attach)
            return;
        // Attaching fixes the set: from here on the runtime refuses new actions in it and new
        // bindings, so this has to be the last step.
        auto ai = xr_struct<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
        ai.countActionSets = 1;
        ai.actionSets = &set;
        ASSERT_EQ(xrAttachSessionActionSets(session, &ai), XR_SUCCESS);
    }

    // One display frame; the script's line for it applies at the wait.
    void frame()
    {
        auto wi = xr_struct<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
        auto fs = xr_struct<XrFrameState>(XR_TYPE_FRAME_STATE);
        ASSERT_EQ(xrWaitFrame(session, &wi, &fs), XR_SUCCESS);
        auto bi = xr_struct<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
        ASSERT_EQ(xrBeginFrame(session, &bi), XR_SUCCESS);
        auto end = xr_struct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
        end.displayTime = fs.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        ASSERT_EQ(xrEndFrame(session, &end), XR_SUCCESS);
    }

    // The null path makes the set active for both hands at once. The result is returned unchecked
    // because some tests expect a refusal or an unfocused session.
    XrResult sync()
    {
        XrActiveActionSet active{set, XR_NULL_PATH};
        auto si = xr_struct<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
        si.countActiveActionSets = 1;
        si.activeActionSets = &active;
        return xrSyncActions(session, &si);
    }

    // Leaving out sub asks for the action as a whole, with both hands combined when it has
    // subaction paths.
    static XrActionStateGetInfo get(XrAction a, XrPath sub = XR_NULL_PATH)
    {
        auto gi = xr_struct<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
        gi.action = a;
        gi.subactionPath = sub;
        return gi;
    }

    // For reads that must succeed; the test then looks at the state. Reads expected to fail call
    // the runtime directly with get(). An inactive action still counts as a successful read.
    XrActionStateFloat read_float(XrAction a, XrPath sub)
    {
        auto gi = get(a, sub);
        auto s = xr_struct<XrActionStateFloat>(XR_TYPE_ACTION_STATE_FLOAT);
        EXPECT_EQ(xrGetActionStateFloat(session, &gi, &s), XR_SUCCESS);
        return s;
    }

    XrActionStateBoolean read_bool(XrAction a, XrPath sub = XR_NULL_PATH)
    {
        auto gi = get(a, sub);
        auto s = xr_struct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
        EXPECT_EQ(xrGetActionStateBoolean(session, &gi, &s), XR_SUCCESS);
        return s;
    }
};

}  // namespace

TEST_F(SimxrActions, ScriptedInputsFollowEachSyncOnBoundPathsOnly)
{
    // The two literals join into one script, so the semicolon closing the first is needed as a
    // separator. Frame 3 sets four inputs, one of them unbound, and frame 5 releases two.
    open("@3 right/trigger/value 0.8; @3 left/thumbstick 0.5 -1; @3 right/a/click 1; @3 left/y/click 1;"
         "@5 right/trigger/value 0; @5 right/a/click 0");
    frame();  // focused from here
    frame();
    ASSERT_EQ(sync(), XR_SUCCESS);
    // Bound but untouched means active with value 0; inactive is kept for actions with no usable
    // binding.
    EXPECT_TRUE(read_float(trigger, hands[1]).isActive);
    EXPECT_EQ(read_float(trigger, hands[1]).currentState, 0.0f);
    EXPECT_FALSE(read_bool(unbound).isActive) << "bound on a profile the runtime does not simulate";

    frame();  // frame 3: the inputs change, but reads keep the last sync
    EXPECT_EQ(read_float(trigger, hands[1]).currentState, 0.0f);
    ASSERT_EQ(sync(), XR_SUCCESS);
    XrActionStateFloat t = read_float(trigger, hands[1]);
    // Exact comparison is meant: the script's 0.8 has to arrive as the same float, with no scaling
    // or smoothing.
    EXPECT_EQ(t.currentState, 0.8f);
    EXPECT_TRUE(t.changedSinceLastSync);
    EXPECT_GT(t.lastChangeTime, 0);
    // The left trigger is bound too, but the script moved only the right one, so a mix-up of hands
    // would show here.
    EXPECT_EQ(read_float(trigger, hands[0]).currentState, 0.0f);
    EXPECT_EQ(read_float(trigger, XR_NULL_PATH).currentState, 0.8f) << "no subaction path combines both hands";
    XrActionStateBoolean a = read_bool(button, hands[1]);
    EXPECT_TRUE(a.isActive && a.currentState && a.changedSinceLastSync);
    // The left hand's button is not bound: the scripted Y press never shows.
    EXPECT_FALSE(read_bool(button, hands[0]).isActive);
    // The stick has no subaction paths, so the read names none. Both axes come from one script
    // line and keep their signs.
    auto gi = get(stick);
    auto v = xr_struct<XrActionStateVector2f>(XR_TYPE_ACTION_STATE_VECTOR2F);
    ASSERT_EQ(xrGetActionStateVector2f(session, &gi, &v), XR_SUCCESS);
    EXPECT_TRUE(v.isActive);
    EXPECT_EQ(v.currentState.x, 0.5f);
    EXPECT_EQ(v.currentState.y, -1.0f);

    // Frame 4 has no script line, so the button is still held. The changed flag compares this sync
    // with the one before, pressed and pressed, and falls back to false.
    frame();
    ASSERT_EQ(sync(), XR_SUCCESS);
    EXPECT_TRUE(read_bool(button, hands[1]).currentState);
    EXPECT_FALSE(read_bool(button, hands[1]).changedSinceLastSync);
    frame();  // frame 5: released
    // Pressed at the previous sync and released at this one, so the state is false while the
    // changed flag is true.
    ASSERT_EQ(sync(), XR_SUCCESS);
    EXPECT_FALSE(read_bool(button, hands[1]).currentState);
    EXPECT_TRUE(read_bool(button, hands[1]).changedSinceLastSync);
    EXPECT_EQ(read_float(trigger, hands[1]).currentState, 0.0f);
}

TEST_F(SimxrActions, ReadsOfTheWrongKindOrPathAndUnfocusedSyncs)
{
    open("nofocus; @2 right/a/click 1");
    frame();
    frame();
    // XR_SESSION_NOT_FOCUSED is a success code, not an error: a client that tests only for failure
    // would miss it.
    EXPECT_EQ(sync(), XR_SESSION_NOT_FOCUSED);
    // The press scripted for frame 2 is on a bound path and a sync has followed it, so the missing
    // focus is what hides it.
    EXPECT_FALSE(read_bool(button, hands[1]).isActive) << "an unfocused session reports every action inactive";
    auto gi = get(trigger, hands[1]);
    auto b = xr_struct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
    // A wrong type is reported even without focus; the read does not simply return an inactive
    // state.
    EXPECT_EQ(xrGetActionStateBoolean(session, &gi, &b), XR_ERROR_ACTION_TYPE_MISMATCH);
    gi = get(stick, hands[1]);
    auto v = xr_struct<XrActionStateVector2f>(XR_TYPE_ACTION_STATE_VECTOR2F);
    EXPECT_EQ(xrGetActionStateVector2f(session, &gi, &v), XR_ERROR_PATH_UNSUPPORTED)
        << "the action has no subaction paths";
    // Bindings and actions are fixed once the set is attached.
    EXPECT_EQ(suggest({{button, "/user/hand/left/input/x/click"}}), XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
    auto ci = xr_struct<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
    std::snprintf(ci.actionName, sizeof ci.actionName, "%s", "late");
    ci.actionType = XR_ACTION_TYPE_BOOLEAN_INPUT;
    XrAction late = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateAction(set, &ci, &late), XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
}

TEST_F(SimxrActions, BindingsOfTheWrongKindAndUseBeforeAttachAreRefused)
{
    // Has to come before open(), which reads it at its end. With the set attached, each suggestion
    // below would be refused for that reason instead of its path.
    attach = false;
    open("");
    // Six pairs whose path does not fit the action's type or does not exist on that hand, then two
    // that fit. The last two show that the refusals come from the pairs, not from suggesting
    // again.
    const struct {
        XrAction* action;
        const char* path;
        XrResult r;
    } cases[] = {
        {&pose, "/user/hand/left/input/trigger/value", XR_ERROR_PATH_UNSUPPORTED},
        {&button, "/user/hand/left/input/thumbstick", XR_ERROR_PATH_UNSUPPORTED},
        {&stick, "/user/hand/right/input/a/click", XR_ERROR_PATH_UNSUPPORTED},
        {&buzz, "/user/hand/right/input/b/click", XR_ERROR_PATH_UNSUPPORTED},
        {&trigger, "/user/hand/right/output/haptic", XR_ERROR_PATH_UNSUPPORTED},
        {&button, "/user/hand/right/input/x/click", XR_ERROR_PATH_UNSUPPORTED},  // X is on the left
        {&trigger, "/user/hand/right/input/squeeze/value", XR_SUCCESS},
        {&pose, "/user/hand/right/input/grip/pose", XR_SUCCESS},
    };
    // One binding per call, so each result belongs to one pair. A refused pair does not prevent a
    // later valid one from being accepted.
    for (const auto& c : cases)
        EXPECT_EQ(suggest({{*c.action, c.path}}), c.r) << c.path;
    EXPECT_EQ(sync(), XR_ERROR_ACTIONSET_NOT_ATTACHED);
    auto gi = get(trigger, hands[1]);
    auto f = xr_struct<XrActionStateFloat>(XR_TYPE_ACTION_STATE_FLOAT);
    EXPECT_EQ(xrGetActionStateFloat(session, &gi, &f), XR_ERROR_ACTIONSET_NOT_ATTACHED);
}

TEST_F(SimxrActions, ActionSpacesLocateAtTheScriptedPoseUntilLost)
{
    // A pose is position x y z, then quaternion x y z w; the head line here gives a position only.
    // The right hand's 0.7071068 in y and w is a turn of 90 degrees about y. Lines need not be in
    // frame order: the head's line for frame 2 comes last.
    open("@2 right/aim/pose 0.1 1.2 -0.3 0 0.7071068 0 0.7071068; @2 left/aim/pose 0 0 0 0 0 0 1;"
         "@3 right/aim/pose lost; @4 left/aim/pose nan 0 0 0 0 0 1; @2 head 0 1.1 0");
    XrSpace spaces[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
    for (int h = 0; h < 2; ++h) {
        auto ci = xr_struct<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
        ci.action = pose;
        ci.subactionPath = hands[h];
        ci.poseInActionSpace.orientation.w = 1;
        // In OpenXR -z points forward. The offset belongs to the space, not the script, so it has
        // to be turned by the controller's rotation before it is added.
        ci.poseInActionSpace.position.z = h == 1 ? -0.1f : 0.0f;  // 10 cm ahead of the right hand
        ASSERT_EQ(xrCreateActionSpace(session, &ci, &spaces[h]), XR_SUCCESS);
    }
    // Success is expected even for an untracked hand: the call works and the location flags say
    // whether the pose means anything, so check them before using it.
    auto locate = [&](int h) {
        auto loc = xr_struct<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
        EXPECT_EQ(xrLocateSpace(spaces[h], local, 0, &loc), XR_SUCCESS);
        return loc;
    };
    const XrSpaceLocationFlags valid = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    // Frame 1, before any scripted pose. The two checks tell apart the reasons for empty flags:
    // first no sync at all, then a sync with no pose to report.
    frame();
    EXPECT_EQ(locate(1).locationFlags, 0u) << "no sync yet";
    ASSERT_EQ(sync(), XR_SUCCESS);
    EXPECT_EQ(locate(1).locationFlags, 0u) << "a controller never placed is not tracked";
    frame();
    ASSERT_EQ(sync(), XR_SUCCESS);
    auto pi = get(pose, hands[1]);
    auto ps = xr_struct<XrActionStatePose>(XR_TYPE_ACTION_STATE_POSE);
    // A pose action's state says only whether it is active; the pose itself comes from locating
    // the action space.
    ASSERT_EQ(xrGetActionStatePose(session, &pi, &ps), XR_SUCCESS);
    EXPECT_TRUE(ps.isActive);
    // The offset (0, 0, -0.1) turned by 90 degrees becomes (-0.1, 0, 0). Added to the scripted
    // (0.1, 1.2, -0.3) it gives (0, 1.2, -0.3). Without the turn, x would stay 0.1 and z would be
    // -0.4.
    XrSpaceLocation r = locate(1);
    // Masked, because the runtime may set the tracked bits as well.
    ASSERT_EQ(r.locationFlags & valid, valid);
    // A quarter turn left about y carries the offset's -z onto -x.
    EXPECT_NEAR(r.pose.position.x, 0.0f, 1e-5f);
    EXPECT_NEAR(r.pose.position.y, 1.2f, 1e-5f);
    EXPECT_NEAR(r.pose.position.z, -0.3f, 1e-5f);
    // The space's own orientation is the identity, so the controller's rotation comes through
    // unchanged.
    EXPECT_NEAR(r.pose.orientation.y, 0.7071068f, 1e-6f);
    // The head pose moves the views.
    auto vi = xr_struct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
    vi.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    vi.space = local;
    auto vs = xr_struct<XrViewState>(XR_TYPE_VIEW_STATE);
    XrView views[2] = {xr_struct<XrView>(XR_TYPE_VIEW), xr_struct<XrView>(XR_TYPE_VIEW)};
    uint32_t n = 0;
    ASSERT_EQ(xrLocateViews(session, &vi, &vs, 2, &n, views), XR_SUCCESS);
    // Only the height is compared, which the script set to 1.1.
    EXPECT_EQ(views[0].pose.position.y, 1.1f);
    frame();
    ASSERT_EQ(sync(), XR_SUCCESS);
    EXPECT_EQ(locate(1).locationFlags, 0u) << "lost";
    // Frame 3 loses the right hand only. The left keeps its pose from frame 2, since a scripted
    // value holds until another line replaces it.
    EXPECT_EQ(locate(0).locationFlags & valid, valid);
    frame();
    ASSERT_EQ(sync(), XR_SUCCESS);
    EXPECT_TRUE(std::isnan(locate(0).pose.position.x)) << "the script can hand the application a non-finite pose";
    // The spaces are local to this test, so they are destroyed here while the session is still
    // alive.
    for (XrSpace s : spaces)
        xrDestroySpace(s);
}

TEST_F(SimxrActions, HapticsNameTheBoundOutputAndTheSetFreesItsActions)
{
    open("");
    // The session needs this one frame to gain focus before haptics are applied. No sync is needed
    // for output.
    frame();
    auto hv = xr_struct<XrHapticVibration>(XR_TYPE_HAPTIC_VIBRATION);
    // Nanoseconds, so 45 ms. The frequency is left unset and appears as freq=0 in the trace.
    hv.duration = 45000000;
    hv.amplitude = 0.5f;
    auto hi = xr_struct<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
    hi.action = buzz;
    hi.subactionPath = hands[1];
    EXPECT_EQ(xrApplyHapticFeedback(session, &hi, (XrHapticBaseHeader*)&hv), XR_SUCCESS);
    // buzz has a left subaction path but no left binding. The call still succeeds, and only the
    // trace shows that no output was reached.
    hi.subactionPath = hands[0];
    EXPECT_EQ(xrApplyHapticFeedback(session, &hi, (XrHapticBaseHeader*)&hv), XR_SUCCESS);
    EXPECT_EQ(xrStopHapticFeedback(session, &hi), XR_SUCCESS);
    // A float input cannot vibrate. The wrong type is an error, unlike the missing binding above.
    hi.action = trigger;
    EXPECT_EQ(xrApplyHapticFeedback(session, &hi, (XrHapticBaseHeader*)&hv), XR_ERROR_ACTION_TYPE_MISMATCH);
    std::string t = trace();
    // The newline is part of both searches. This one needs the output path before the line ends;
    // the next needs the line to end straight after the amplitude, so the right hand's line cannot
    // satisfy it.
    EXPECT_NE(t.find("xrApplyHapticFeedback dur=45000000 freq=0 amp=0.5 /user/hand/right/output/haptic\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("xrApplyHapticFeedback dur=45000000 freq=0 amp=0.5\n"), std::string::npos)
        << "the left hand's output is not bound";

    // Compared as a difference, because the instance, the session and the local space are still
    // alive and counted too.
    int32_t before = live();
    ASSERT_EQ(xrDestroyActionSet(set), XR_SUCCESS);
    // Keeps teardown_more() from destroying the set again.
    set = XR_NULL_HANDLE;
    EXPECT_EQ(live(), before - 7) << "the set and its six actions";
    // The trace is fetched again, since t was copied before the set was destroyed.
    EXPECT_NE(std::string(trace()).find("xrDestroyActionSet actions=6"), std::string::npos);
    // From the innermost handle outwards: space, session, instance. With the set gone already,
    // nothing may be left to count.
    xrDestroySpace(local);
    xrDestroySession(session);
    session = XR_NULL_HANDLE;
    xrDestroyInstance(instance);
    instance = XR_NULL_HANDLE;
    EXPECT_EQ(live(), 0);
}

TEST_F(SimxrActions, ScriptLinesForInputsAreChecked)
{
    // ok is what configure() must return: 1 for an accepted script, 0 for a refused one. No
    // instance is created, so a bad line has to be caught when the script is set, not when its
    // frame comes.
    const struct {
        const char* line;
        int ok;
    } cases[] = {
        {"@1 right/trigger/value 0.5", 1},
        {"@1 left/aim/pose lost", 1},
        {"@1 left/thumbstick 1 0", 1},
        {"@1 head 0 1.2 0", 1},
        {"@1 left/a/click 1", 0},          // A is on the right controller
        {"@1 right/trigger/value", 0},     // no value
        {"@1 left/thumbstick 1", 0},       // one of two
        {"@1 right/grip/pose 1 2 3", 0},   // a pose takes seven
        {"@1 right/trigger/value x", 0},   // not a number
        {"@1 right/trigger/value 1x", 0},  // trailing text
        {"@1 head 0 1", 0},
        {"@1 right/squeeze/lost", 0},
    };
    // Each line is a script of its own, so a refusal cannot be blamed on a neighbour. EXPECT lets
    // the rest run after a failure, and the message names the line.
    for (const auto& c : cases)
        EXPECT_EQ(configure(c.line), c.ok) << c.line;
}
