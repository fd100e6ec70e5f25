// The test runtime through the system's OpenXR loader, as any client sees it:
// negotiation and extensions, the graphics checks, session states, call-order
// checks, the virtual clock per rate, image read-back, refresh-rate policies,
// scripted controller actions and haptics, failure injection and handle
// counts.
#include "tests/simxr/client_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives an OpenXR client through the loader and compares its results, events, pixels and trace
// with what the test's script asked for. A test first hands the script to configure(), then
// creates the instance, calls requirements() and creates the session; that order is itself under
// test in places. The helpers here work on the fixture's shared instance and session: begin()
// starts the session, and frame_wait(), xrBeginFrame and frame_end() make up one frame. Events sit
// in one queue, so each drain shows only what was queued since the last one.
class Simxr : public SimxrClient {
protected:
    // Polls until xrPollEvent returns something other than XR_SUCCESS, which is how an empty queue
    // ends the loop. Events of other types are taken off the queue and dropped, so a test that
    // wants one must poll for it itself.
    std::vector<XrSessionState> drain_states()
    {
        std::vector<XrSessionState> out;
        for (;;) {
            // A new buffer each turn: a successful poll overwrites the type, which has to be
            // XR_TYPE_EVENT_DATA_BUFFER again before the next call.
            auto ev = xr_struct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
            if (xrPollEvent(instance, &ev) != XR_SUCCESS)
                return out;
            if (ev.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED)
                out.push_back(reinterpret_cast<XrEventDataSessionStateChanged*>(&ev)->state);
        }
    }

    void begin()
    {
        // Throws away what session creation queued (IDLE, READY), so the test's next drain starts
        // with the states that follow xrBeginSession.
        drain_states();
        auto b = xr_struct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
        b.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        // A failed ASSERT leaves only this helper; the calling test carries on. ASSERT also needs
        // a function returning void, which is why the helpers that return a value use EXPECT.
        ASSERT_EQ(xrBeginSession(session, &b), XR_SUCCESS);
    }

    XrFrameState frame_wait()
    {
        auto wi = xr_struct<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
        auto fs = xr_struct<XrFrameState>(XR_TYPE_FRAME_STATE);
        EXPECT_EQ(xrWaitFrame(session, &wi, &fs), XR_SUCCESS);
        return fs;
    }

    // Hands back the result unchecked, so a test can end a frame at a wrong time or twice and look
    // at the error. No layers are submitted.
    XrResult frame_end(XrTime t)
    {
        auto end = xr_struct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
        end.displayTime = t;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        return xrEndFrame(session, &end);
    }

    // One complete frame in the order the runtime insists on: wait, begin, end, with the end
    // carrying the time that the wait predicted.
    void empty_frame()
    {
        XrFrameState fs = frame_wait();
        auto bi = xr_struct<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
        ASSERT_EQ(xrBeginFrame(session, &bi), XR_SUCCESS);
        ASSERT_EQ(frame_end(fs.predictedDisplayTime), XR_SUCCESS);
    }
};

}  // namespace

TEST_F(Simxr, ExtensionsAndVersionsThroughTheLoader)
{
    // The script decides which extensions are offered, so it has to be in place before the first
    // enumeration. It lists two, and the checks below expect performance settings to be absent.
    ASSERT_EQ(configure("extensions opengl refresh"), 1);
    uint32_t n = 0;
    // The usual two calls: capacity 0 asks for the count, then the array is filled. Each element
    // needs its type set before the second call.
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, 0, &n, nullptr), XR_SUCCESS);
    std::vector<XrExtensionProperties> props(n, xr_struct<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES));
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, n, &n, props.data()), XR_SUCCESS);
    std::string names;
    for (const auto& p : props)
        names += std::string(p.extensionName) + " ";
    EXPECT_NE(names.find("XR_KHR_opengl_enable"), std::string::npos);
    EXPECT_NE(names.find("XR_FB_display_refresh_rate"), std::string::npos);
    EXPECT_EQ(names.find("XR_EXT_performance_settings"), std::string::npos);
    EXPECT_EQ(create_instance({"XR_KHR_opengl_enable", "XR_EXT_performance_settings"}),
              XR_ERROR_EXTENSION_NOT_PRESENT);
    // The extension list is the one that succeeds on the next line, so the requested version 1.1.0
    // is the only cause of this refusal.
    EXPECT_EQ(create_instance({"XR_KHR_opengl_enable"}, XR_MAKE_VERSION(1, 1, 0)), XR_ERROR_API_VERSION_UNSUPPORTED);
    ASSERT_EQ(create_instance({"XR_KHR_opengl_enable"}), XR_SUCCESS);
    // Functions of an extension that was not enabled are not handed out.
    PFN_xrVoidFunction fn = nullptr;
    EXPECT_EQ(xrGetInstanceProcAddr(instance, "xrGetDisplayRefreshRateFB", &fn), XR_ERROR_FUNCTION_UNSUPPORTED);
    char name[XR_MAX_RESULT_STRING_SIZE];
    ASSERT_EQ(xrResultToString(instance, XR_ERROR_CALL_ORDER_INVALID, name), XR_SUCCESS);
    EXPECT_STREQ(name, "XR_ERROR_CALL_ORDER_INVALID");
}

TEST_F(Simxr, SessionNeedsRequirementsAndTheCurrentContext)
{
    ASSERT_EQ(configure(""), 1);
    ASSERT_EQ(create_instance({"XR_KHR_opengl_enable"}), XR_SUCCESS);
    // Called before requirements() on purpose: OpenXR obliges a client to ask for the graphics
    // requirements before it creates a session.
    EXPECT_EQ(create_session(), XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING);
    ASSERT_EQ(requirements(), XR_SUCCESS);
    // The requirements are met by now, so with no context current the refusal can only come from
    // the graphics binding. Making the context current again is enough for the next attempt to
    // pass.
    SDL_GL_MakeCurrent(window, nullptr);
    EXPECT_EQ(create_session(), XR_ERROR_GRAPHICS_DEVICE_INVALID);
    SDL_GL_MakeCurrent(window, gl);
    ASSERT_EQ(create_session(), XR_SUCCESS);
    // Both states are queued by creation alone; xrBeginSession has not been called.
    EXPECT_EQ(drain_states(), (std::vector<XrSessionState>{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY}));
}

TEST_F(Simxr, StatesCallOrderAndClock)
{
    // Frames are counted by their waits: a is frame 1, b is frame 2 and the loop below runs 3 to
    // 5, so STOPPING arrives with the loop's last frame.
    ASSERT_EQ(configure("display 72; @5 stopping"), 1);
    ASSERT_EQ(create_instance({"XR_KHR_opengl_enable"}), XR_SUCCESS);
    ASSERT_EQ(requirements(), XR_SUCCESS);
    ASSERT_EQ(create_session(), XR_SUCCESS);
    begin();
    auto bi = xr_struct<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
    // No frame has been waited for yet, so there is nothing to begin.
    EXPECT_EQ(xrBeginFrame(session, &bi), XR_ERROR_CALL_ORDER_INVALID);
    XrFrameState a = frame_wait();
    // 1,000,000,000 ns / 72 = 13,888,888.9, rounded to the nearest nanosecond.
    EXPECT_EQ(a.predictedDisplayPeriod, 13888889);
    ASSERT_EQ(xrBeginFrame(session, &bi), XR_SUCCESS);
    // One nanosecond off the predicted time is refused, and the refusal leaves the frame open: the
    // next call ends the same frame with the right time.
    EXPECT_EQ(frame_end(a.predictedDisplayTime + 1), XR_ERROR_TIME_INVALID);
    ASSERT_EQ(frame_end(a.predictedDisplayTime), XR_SUCCESS);
    // The frame is closed now, and a second end without a new begin is out of order.
    EXPECT_EQ(frame_end(a.predictedDisplayTime), XR_ERROR_CALL_ORDER_INVALID);
    // begin() dropped IDLE and READY, so these are the states passed through from xrBeginSession
    // to the end of the first frame.
    EXPECT_EQ(drain_states(), (std::vector<XrSessionState>{XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_VISIBLE,
                                                           XR_SESSION_STATE_FOCUSED}));
    XrFrameState b = frame_wait();
    // The clock is virtual: it moves exactly one period per frame, however long the test itself
    // takes, so equality is a fair check.
    EXPECT_EQ(b.predictedDisplayTime - a.predictedDisplayTime, 13888889);
    ASSERT_EQ(xrBeginFrame(session, &bi), XR_SUCCESS);
    ASSERT_EQ(frame_end(b.predictedDisplayTime), XR_SUCCESS);
    // A running session can be ended only after the runtime has announced STOPPING; frame 2 is too
    // early.
    EXPECT_EQ(xrEndSession(session), XR_ERROR_SESSION_NOT_STOPPING);
    // Frame 5 must still wait, begin and end successfully although the session turns to STOPPING
    // in it.
    for (int k = 0; k < 3; ++k)
        empty_frame();
    EXPECT_EQ(drain_states(), (std::vector<XrSessionState>{XR_SESSION_STATE_STOPPING}));
    EXPECT_EQ(xrEndSession(session), XR_SUCCESS);
    EXPECT_EQ(drain_states(), (std::vector<XrSessionState>{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING}));
}

TEST_F(Simxr, ReleasedImageReadsBackByteExact)
{
    ASSERT_EQ(configure("capture on"), 1);
    ASSERT_EQ(create_instance({"XR_KHR_opengl_enable"}), XR_SUCCESS);
    ASSERT_EQ(requirements(), XR_SUCCESS);
    ASSERT_EQ(create_session(), XR_SUCCESS);
    auto cc = xr_struct<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
    cc.format = 0x8C43;  // GL_SRGB8_ALPHA8
    cc.width = 16;
    cc.height = 8;
    // One sample, face, layer and mip level make each image a plain 2D texture, which the
    // attachment at level 0 further down relies on.
    cc.sampleCount = cc.faceCount = cc.arraySize = cc.mipCount = 1;
    XrSwapchain chain = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateSwapchain(session, &cc, &chain), XR_SUCCESS);
    uint32_t n = 0;
    ASSERT_EQ(xrEnumerateSwapchainImages(chain, 0, &n, nullptr), XR_SUCCESS);
    ASSERT_EQ(n, 3u);
    std::vector<XrSwapchainImageOpenGLKHR> imgs(n, xr_struct<XrSwapchainImageOpenGLKHR>(XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR));
    // A capacity of 2 is too small for three images. It has its own variable because the call
    // writes the count back through the pointer, and n is still needed.
    uint32_t small = 2;
    EXPECT_EQ(xrEnumerateSwapchainImages(chain, small, &small, (XrSwapchainImageBaseHeader*)imgs.data()),
              XR_ERROR_SIZE_INSUFFICIENT);
    ASSERT_EQ(xrEnumerateSwapchainImages(chain, n, &n, (XrSwapchainImageBaseHeader*)imgs.data()), XR_SUCCESS);
    auto rel = xr_struct<XrSwapchainImageReleaseInfo>(XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO);
    // Nothing has been acquired or waited for, so there is no image to release. The same info
    // struct serves for the valid release later.
    EXPECT_EQ(xrReleaseSwapchainImage(chain, &rel), XR_ERROR_CALL_ORDER_INVALID);
    auto acq = xr_struct<XrSwapchainImageAcquireInfo>(XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO);
    // Outside the range 0 to 2, so the check below also catches an acquire that succeeds without
    // writing an index.
    uint32_t index = 99;
    ASSERT_EQ(xrAcquireSwapchainImage(chain, &acq, &index), XR_SUCCESS);
    ASSERT_LT(index, n);
    auto wait = xr_struct<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
    wait.timeout = XR_INFINITE_DURATION;
    // An acquired image may not be drawn to until this wait succeeds; the release also depends on
    // it.
    ASSERT_EQ(xrWaitSwapchainImage(chain, &wait), XR_SUCCESS);
    using gen_fb = void (*)(GLsizei, GLuint*);
    using bind_fb = void (*)(GLenum, GLuint);
    using fb_tex = void (*)(GLenum, GLenum, GLenum, GLuint, GLint);
    using fb_status = GLenum (*)(GLenum);
    // Framebuffer functions lie beyond GL 1.1 and are looked up by name. The lookup needs the
    // fixture's context, and a missing one is caught by the null check before any is called.
    auto gen = reinterpret_cast<gen_fb>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    auto bind = reinterpret_cast<bind_fb>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    auto attach = reinterpret_cast<fb_tex>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    auto status = reinterpret_cast<fb_status>(SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
    ASSERT_TRUE(gen && bind && attach && status);
    GLuint fb = 0;
    gen(1, &fb);
    bind(0x8D40, fb);
    attach(0x8D40, 0x8CE0, GL_TEXTURE_2D, imgs[index].image, 0);
    // A clear that did not reach the image names itself here, not as a wrong byte.
    ASSERT_EQ(status(0x8D40), 0x8CD5u);  // GL_FRAMEBUFFER_COMPLETE
    glDisable(0x8DB9);  // GL_FRAMEBUFFER_SRGB: raw values
    // Chosen to land on whole bytes: 0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255 = 153. With sRGB
    // encoding left on, the first would come out near 124 instead.
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    bind(0x8D40, 0);
    // Drawing has to be finished before this call, since the client may not touch a released
    // image. The pixels are therefore fetched only afterwards.
    ASSERT_EQ(xrReleaseSwapchainImage(chain, &rel), XR_SUCCESS);
    uint32_t w = 0, h = 0;
    const uint8_t* px = image(0, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 8u);
    // Pixels are four bytes each with no padding between rows, so pixel i starts at 4 * i for i
    // from 0 to 127. The clear gave them all one colour, so row order does not matter; alpha is
    // not compared.
    for (uint32_t i = 0; i < w * h; ++i) {
        // ASSERT stops at the first wrong pixel and prints its index instead of reporting the
        // whole image.
        ASSERT_EQ(px[4 * i], 51) << i;
        ASSERT_EQ(px[4 * i + 1], 102) << i;
        ASSERT_EQ(px[4 * i + 2], 153) << i;
    }
    xrDestroySwapchain(chain);
}

TEST_F(Simxr, RefreshPoliciesAndEvent)
{
    // One policy and what a request for 120 Hz does under it: the call's result, the rate read
    // back afterwards, and whether a change event is queued.
    struct row {
        const char* policy;
        XrResult result;
        float after;
        bool event;
    };
    // The retain row is the subtle one: the request succeeds, yet the rate stays at 90 and no
    // event comes. A client has to read the rate back rather than trust the result.
    const row rows[] = {
        {"policy accept", XR_SUCCESS, 120.0f, true},
        {"policy retain", XR_SUCCESS, 90.0f, false},
        {"policy reject", XR_ERROR_DISPLAY_REFRESH_RATE_UNSUPPORTED_FB, 90.0f, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.policy);
        ASSERT_EQ(configure(r.policy), 1);
        ASSERT_EQ(create_instance({"XR_KHR_opengl_enable", "XR_FB_display_refresh_rate"}), XR_SUCCESS);
        ASSERT_EQ(requirements(), XR_SUCCESS);
        ASSERT_EQ(create_session(), XR_SUCCESS);
        // Clears the session states, so that the single poll below finds either the rate event or
        // an empty queue.
        drain_states();
        PFN_xrRequestDisplayRefreshRateFB request = nullptr;
        PFN_xrGetDisplayRefreshRateFB get = nullptr;
        // Extension functions are fetched through the instance, which works here because the
        // refresh-rate extension was enabled when it was created.
        ASSERT_EQ(xrGetInstanceProcAddr(instance, "xrRequestDisplayRefreshRateFB", (PFN_xrVoidFunction*)&request),
                  XR_SUCCESS);
        ASSERT_EQ(xrGetInstanceProcAddr(instance, "xrGetDisplayRefreshRateFB", (PFN_xrVoidFunction*)&get), XR_SUCCESS);
        EXPECT_EQ(request(session, 100.0f), XR_ERROR_DISPLAY_REFRESH_RATE_UNSUPPORTED_FB);  // not offered
        EXPECT_EQ(request(session, 120.0f), r.result);
        float now = 0;
        ASSERT_EQ(get(session, &now), XR_SUCCESS);
        EXPECT_EQ(now, r.after);
        auto ev = xr_struct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
        bool changed = xrPollEvent(instance, &ev) == XR_SUCCESS &&
                       ev.type == XR_TYPE_EVENT_DATA_DISPLAY_REFRESH_RATE_CHANGED_FB;
        EXPECT_EQ(changed, r.event);
        // The next row needs a fresh instance under its own policy. The session goes before its
        // instance, and both members are nulled so that nothing later takes them for live handles.
        xrDestroySession(session);
        session = XR_NULL_HANDLE;
        xrDestroyInstance(instance);
        instance = XR_NULL_HANDLE;
    }
}

TEST_F(Simxr, FailureInjectionTraceAndHandles)
{
    // Function, call number, result: call 1 works, call 2 returns -6, and call 3 goes through the
    // normal checks again.
    ASSERT_EQ(configure("fail xrCreateReferenceSpace 2 -6"), 1);
    ASSERT_EQ(create_instance({"XR_KHR_opengl_enable"}), XR_SUCCESS);
    ASSERT_EQ(requirements(), XR_SUCCESS);
    ASSERT_EQ(create_session(), XR_SUCCESS);
    auto rc = xr_struct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
    rc.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    // With x, y and z at zero, w = 1 is the identity rotation. Setting w back to 0 below leaves a
    // quaternion of length zero, which is no rotation and is refused.
    rc.poseInReferenceSpace.orientation.w = 1;
    XrSpace a = XR_NULL_HANDLE, b = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateReferenceSpace(session, &rc, &a), XR_SUCCESS);
    EXPECT_EQ(xrCreateReferenceSpace(session, &rc, &b), static_cast<XrResult>(-6));
    rc.poseInReferenceSpace.orientation.w = 0;
    EXPECT_EQ(xrCreateReferenceSpace(session, &rc, &b), XR_ERROR_POSE_INVALID);
    // The instance, the session and space a. Neither failed attempt at b may leave a handle
    // counted.
    EXPECT_EQ(live(), 3);
    xrDestroySpace(a);
    xrDestroySession(session);
    session = XR_NULL_HANDLE;
    xrDestroyInstance(instance);
    instance = XR_NULL_HANDLE;
    EXPECT_EQ(live(), 0);
    // The trace outlives the loader's release of the runtime.
    std::string t = trace();
    EXPECT_NE(t.find("fail xrCreateReferenceSpace 2 -6"), std::string::npos) << t;
    EXPECT_NE(t.find("xrDestroyInstance"), std::string::npos);
}
