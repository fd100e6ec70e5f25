// The host's per-frame step: OpenXR frames paced against the game's 59.906 Hz
// clock, the desktop window's frame, the event pump with the desktop keys and
// the eye captures.
#include "vr/hx40_host.h"

#include "board/hx40_host_desc.h"
#include "board/platform/plat.h"
#include "render/gl/qgl.h"
#include "sound/eng_audio.h"
#include "sound/hx40_snd.h"
#include "vr/qgun.h"
#include "vr/qhost_math.h"
#include "vr/qhost_render.h"
#include "vr/qhost_state.h"
#include "vr/qinput.h"
#include "vr/qui.h"

#include <SDL.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using pfn_get_string = const GLubyte* (*)(GLenum);
using pfn_flush = void (*)();
extern pfn_get_string qhost_glGetString;
extern pfn_flush qhost_glFlush;

static qhost_state& H = g_qhost;
static qhost_aim& A = g_qhost_aim;

// A function pointer, so another source can stand in for the window. desktop_frame calls it for
// each picture and uses no other mouse, key or window size input for aiming and firing.
qdesk_sampler g_qdesk_sampler = qdesk_sample_window;

// Running sums in milliseconds over a run of counted frames, divided by count when printed.
// render_eye adds to parts 1 to 4 once per eye, so those means cover both eyes together.
struct qprofile {
    double parts[6];  // input, acquire, world, overlays, release, end
    double thread;
    double wall_sum, wall_max;
    uint32_t count, over;
};
static qprofile prof;

static double ms_since(uint64_t start)
{
    uint64_t now = plat_perf_counter();
    return static_cast<double>(now - start) * 1000.0 / static_cast<double>(plat_perf_frequency());
}

void qhost_send_neutral() { hx40_snd_inputs(0, 512, 0, 0); }

// Runs one game step. Both the host and its callback may be null, and then the frame functions
// still report a finished step.
static void call_update()
{
    if (H.host && H.host->update)
        H.host->update();
}

// Why the last save of the options failed, for the menu's line.
static int options_err = 0;

// Keeps the result in options_saved and the reason in options_err, which qhost_menu_saved turns
// into the menu's line. The previous options_saved is passed in with the options.
void qhost_save_options()
{
    options_saved =
        qoptions_store(k_qoptions_file, &options, options_saved, H.host ? H.host->say : nullptr, &options_err);
}

// The read-only case is tested first, so it wins over a failed board save. Otherwise both saves
// must be good: options stored but the board's flag set still gives qui_saving_failed.
uint8_t qhost_menu_saved()
{
    if (!options_saved && options_err == k_qoptions_read_only)
        return qui_saved_read_only;
    const bool board_failed = H.host && H.host->save_failed && *H.host->save_failed;
    return options_saved && !board_failed ? qui_saved : qui_saving_failed;
}

// A file named capture.request asks for the picture. Eye 0 leaves it in place so that eye 1 of the
// same VR frame is captured too, and eye 1 then removes it. The desktop path has just eye 0 and
// removes the file itself.
void capture_eye(int32_t eye, int32_t w, int32_t h)
{
    if (!plat_file_exists("capture.request"))
        return;
    if (w <= 0 || h <= 0)
        return;
    size_t row = static_cast<size_t>(w) * 4;
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(row * static_cast<size_t>(h)));
    if (!pixels)
        return;
    // Makes GL write rows exactly w * 4 bytes apart, which is what the row stride assumes. With an
    // alignment of 8, a width of 3 would be padded from 12 bytes to 16.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    char name[32];
    std::snprintf(name, sizeof name, "eye-%d.ppm", static_cast<int>(eye));
    FILE* f = plat_fopen(name, "wb");
    if (f) {
        std::fprintf(f, "P6\n%d %d\n255\n", static_cast<int>(w), static_cast<int>(h));
        uint8_t* rgb = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * 3));
        bool ok = rgb != nullptr;
        // GL returns the bottom row first while a PPM starts at the top, so rows are written from
        // h - 1 down to 0. A failed allocation or short write ends the loop through ok.
        for (int32_t y = h - 1; ok && y >= 0; --y) {
            const uint8_t* src = pixels + row * static_cast<size_t>(y);
            for (int32_t x = 0; x < w; ++x) {
                rgb[3 * x] = src[4 * x];
                rgb[3 * x + 1] = src[4 * x + 1];
                rgb[3 * x + 2] = src[4 * x + 2];
            }
            ok = std::fwrite(rgb, 3, static_cast<size_t>(w), f) == static_cast<size_t>(w);
        }
        std::free(rgb);
        // Buffered data may not reach the disk until fclose, so its result counts as well before
        // the capture is reported.
        if (std::fclose(f) == 0 && ok)
            std::fprintf(stderr, "[XR] captured %s\n", name);
    }
    std::free(pixels);
    if (eye != 0)
        std::remove("capture.request");
}

// Drops a pending shot, the pedal and the trigger, then passes the neutral state on at once, so
// nothing stays held while play is stopped. Latches are separate: pause and focus changes clear
// them first.
static void freeze_inputs()
{
    qinput_clear_shot();
    A.pedal = 0.0f;
    A.trigger = 0.0f;
    qhost_send_neutral();
}

// Gets first presses only, as events() filters out key repeats; otherwise a held Escape would flip
// the pause over and over. The keys that edit settings, apart from the laser toggle, work only
// while paused.
static void key_down(SDL_Keycode key)
{
    switch (key) {
    case SDLK_ESCAPE:
        H.paused = !H.paused;
        qinput_clear_latches();
        freeze_inputs();
        break;
    case SDLK_l:
        options.laser_enabled = options.laser_enabled ? 0 : 1;
        qhost_save_options();
        break;
    case SDLK_c:
        qinput_coins();
        break;
    case SDLK_TAB:
        if (H.paused) {
            options_page = options_page ? 0 : 1;
            qinput_clear_sticks();
        }
        break;
    case SDLK_r:
        // Just a request: vr_frame acts on it at the next frame whose head pose is valid, since
        // the new origin is computed from that pose.
        H.recenter_requested = true;
        break;
    case SDLK_f:
        if (H.paused) {
            options.texture_filtering = options.texture_filtering ? 0 : 1;
            qgl_set_texture_filter(options.texture_filtering);
            qhost_save_options();
            std::fprintf(stderr, "[OPTIONS] texture filtering %s; saved %d\n",
                         options.texture_filtering ? "ON" : "OFF", options_saved);
        }
        break;
    case SDLK_h:
        if (H.paused)
            change_weapon_hand();
        break;
    case SDLK_UP:
    case SDLK_DOWN:
        // Up and down apply to page 0 alone, whereas left and right below are passed on for either
        // page.
        if (H.paused && options_page == 0)
            adjust_vertical(key == SDLK_UP ? 1 : -1);
        break;
    case SDLK_HOME:
        if (H.paused)
            reset_page_setting();
        break;
    case SDLK_LEFT:
    case SDLK_RIGHT:
        if (H.paused)
            adjust_horizontal(key == SDLK_RIGHT ? 1 : -1);
        break;
    case SDLK_END:
        // Already being at 100 skips a needless save. The option is a percentage and
        // qvr_world_scale a factor, so 100 becomes 1.0 and both must change together.
        if (H.paused && options_page == 0 && options.world_scale != 100) {
            options.world_scale = 100;
            qvr_world_scale = 1.0f;
            qhost_save_options();
            std::fprintf(stderr, "[OPTIONS] world size %d%%; saved %d\n", options.world_scale, options_saved);
        }
        break;
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
        // Moves by 5 per press and hands over the raw sum; no range is applied here.
        if (H.paused && options_page == 0)
            set_view_distance(options.view_distance + (key == SDLK_PAGEUP ? 5 : -5));
        break;
    default:
        break;
    }
}

// The caller must have checked that H.request_rate is set. Acceptance only means the runtime took
// the request, so refresh_check later reads the real rate back.
static void request_rate(uint32_t attempt)
{
    XrResult result = H.request_rate(H.session, H.preferred_rate);
    bool accepted = xr_ok(result, "result");
    std::fprintf(stderr, "[XR] display request %.0f Hz attempt %u: %s\n", static_cast<double>(H.preferred_rate),
                 attempt, accepted ? "accepted (not yet confirmed)" : "rejected");
}

// Follows the OpenXR session life cycle. False comes back only when the session can't be begun; a
// loss or exit sets H.quit instead, which events() reports once its queue is empty.
static bool session_state(const XrEventDataSessionStateChanged& e)
{
    XrSession session = H.session;
    H.state = static_cast<int32_t>(e.state);
    std::fprintf(stderr, "[XR] session state %d\n", static_cast<int>(e.state));
    if (e.state == XR_SESSION_STATE_READY) {
        XrSessionBeginInfo b = xr_struct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
        b.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        if (!xr_ok(xrBeginSession(session, &b), "xrBeginSession(session,&b)"))
            return false;
        // Releases vr_frame from its idle loop, so it must come after xrBeginSession has
        // succeeded: frame calls are errors on a session that isn't running.
        H.running = true;
        H.game_deadline = 0;
        // The extension function is optional and these are hints, so their results don't affect
        // the session.
        if (auto set_performance = H.set_performance) {
            xr_ok(set_performance(session, XR_PERF_SETTINGS_DOMAIN_CPU_EXT, XR_PERF_SETTINGS_LEVEL_SUSTAINED_HIGH_EXT),
                  "set_performance(session,XR_PERF_SETTINGS_DOMAIN_CPU_EXT,XR_PERF_SETTINGS_LEVEL_SUSTAINED_HIGH_EXT)");
            xr_ok(set_performance(session, XR_PERF_SETTINGS_DOMAIN_GPU_EXT, XR_PERF_SETTINGS_LEVEL_SUSTAINED_HIGH_EXT),
                  "set_performance(session,XR_PERF_SETTINGS_DOMAIN_GPU_EXT,XR_PERF_SETTINGS_LEVEL_SUSTAINED_HIGH_EXT)");
        }
        H.rate_attempts = 0;
        H.rate_check_time = 0;
        if (H.request_rate && H.preferred_rate > 0.0f) {
            H.rate_attempts = 1;
            request_rate(1);
        }
        if (auto get_rate = H.get_rate) {
            float actual = 0.0f;
            if (xr_ok(get_rate(session, &actual), "get_rate(session,&actual)"))
                std::fprintf(stderr, "[XR] display requested %.0f Hz, current %.0f Hz\n",
                             static_cast<double>(H.preferred_rate), static_cast<double>(actual));
        }
    } else if (e.state == XR_SESSION_STATE_STOPPING) {
        // xrEndSession is valid only for a running session, and clearing running afterwards sends
        // vr_frame back to its idle loop.
        if (H.running)
            xr_ok(xrEndSession(session), "xrEndSession(session)");
        H.running = false;
        H.game_deadline = 0;
    } else if (e.state == XR_SESSION_STATE_LOSS_PENDING || e.state == XR_SESSION_STATE_EXITING) {
        H.quit = true;
    }
    bool focused_now = e.state == XR_SESSION_STATE_FOCUSED;
    // Acts on a change of focus, not on each state event, so moving between two unfocused states
    // doesn't reset the input again. A press held across the change is dropped, and the old pacing
    // deadline goes with it.
    if (focused_now != H.focused) {
        H.focused = focused_now;
        qinput_clear_latches();
        H.game_deadline = 0;
        freeze_inputs();
        eng_audio_set_volume(H.focused && !H.paused ? 100 : 0);
        // Each new focus gets a fresh set of tries, so the request made when the session began
        // isn't counted among the three in refresh_check.
        if (focused_now) {
            H.rate_attempts = 0;
            H.rate_check_time = 0;
        }
    }
    return true;
}

// Drains the SDL queue, then the OpenXR queue, and returns false when the program should stop, by
// request or by failure. The frame functions call it on every wait and loop so that quitting and
// unpausing still work there.
bool events()
{
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_QUIT)
            H.quit = true;
        else if (ev.type == SDL_KEYDOWN && !ev.key.repeat)
            key_down(ev.key.keysym.sym);
    }
    if (H.desktop || H.instance == XR_NULL_HANDLE)
        return !H.quit;
    for (;;) {
        // The runtime overwrites the type field with that of the event, so each poll needs a newly
        // initialised buffer.
        XrEventDataBuffer buffer = xr_struct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
        XrResult result = xrPollEvent(H.instance, &buffer);
        if (result == XR_EVENT_UNAVAILABLE)
            return !H.quit;
        if (result != XR_SUCCESS)
            return H.quit ? false : xr_ok(result, "result");
        switch (buffer.type) {
        case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
            H.quit = true;
            break;
        case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED: {
            XrEventDataSessionStateChanged e;
            // Copying the bytes into the concrete event type avoids reading the buffer through a
            // pointer of another type.
            std::memcpy(&e, &buffer, sizeof e);
            if (!session_state(e))
                return false;
            break;
        }
        case XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING:
            // The stored origin belongs to the old reference space, so it has to be taken again.
            H.recenter_requested = true;
            break;
        case XR_TYPE_EVENT_DATA_PERF_SETTINGS_EXT: {
            XrEventDataPerfSettingsEXT e;
            std::memcpy(&e, &buffer, sizeof e);
            std::fprintf(stderr, "[XR] performance domain %d subdomain %d level %d\n", static_cast<int>(e.domain),
                         static_cast<int>(e.subDomain), static_cast<int>(e.toLevel));
            break;
        }
        case XR_TYPE_EVENT_DATA_DISPLAY_REFRESH_RATE_CHANGED_FB: {
            XrEventDataDisplayRefreshRateChangedFB e;
            std::memcpy(&e, &buffer, sizeof e);
            // The spacing of display times has changed, so the pacing deadline starts afresh.
            H.game_deadline = 0;
            std::fprintf(stderr, "[XR] display changed %.0f -> %.0f Hz\n", static_cast<double>(e.fromDisplayRefreshRate),
                         static_cast<double>(e.toDisplayRefreshRate));
            break;
        }
        default:
            break;
        }
    }
}

// Reads the display rate back two seconds after focus and asks again if it's wrong. With focus
// first seen at 10 s and a rate that never matches, requests go out at 12, 14 and 16 s, and the
// check at 18 s gives up. A rate_attempts of 4 means finished, and a rate_check_time of 0 means
// not yet armed.
static void refresh_check(XrTime t)
{
    if (!H.focused || !H.get_rate || H.preferred_rate <= 0.0f || H.rate_attempts > 3)
        return;
    if (H.rate_check_time == 0) {
        // XrTime counts nanoseconds, so this is two seconds of display time.
        H.rate_check_time = t + 2000000000;
        return;
    }
    if (t < H.rate_check_time)
        return;
    XrSession session = H.session;
    auto get_rate = H.get_rate;
    float actual = 0.0f;
    if (xr_ok(get_rate(session, &actual), "get_rate(session,&actual)")) {
        std::fprintf(stderr, "[XR] display verified %.0f Hz; requested %.0f Hz\n", static_cast<double>(actual),
                     static_cast<double>(H.preferred_rate));
        // Runtimes may report fractional rates, so 89.95 counts as 90 while 72 doesn't.
        if (std::fabs(actual - H.preferred_rate) < 0.1f) {
            H.rate_attempts = 4;
            return;
        }
    }
    if (H.rate_attempts < 3 && H.request_rate) {
        ++H.rate_attempts;
        request_rate(H.rate_attempts);
    } else if (H.rate_attempts >= 3) {
        std::fprintf(stderr, "[XR] runtime retained its display rate; no further requests this focus session\n");
        H.rate_attempts = 4;
    }
    H.rate_check_time = t + 2000000000;
}

// Makes the point midway between the eyes the new origin. Only the yaw is kept, because taking
// over pitch or roll would tilt the whole world. Both views must hold valid poses, which vr_frame
// checks first.
static void recentre()
{
    for (int k = 0; k < 3; ++k) {
        const float a = (&H.views[0].pose.position.x)[k];
        const float b = (&H.views[1].pose.position.x)[k];
        H.origin[k] = (a + b) * 0.5f;
    }
    const float* q = &H.views[0].pose.orientation.x;
    float yaw = qhost_yaw(q);
    H.origin_rotation[0] = 0.0f;
    // A turn about the y axis as a quaternion takes half the angle: a yaw of 90 degrees gives (0,
    // 0.707, 0, 0.707).
    H.origin_rotation[1] = std::sin(yaw / 2.0f);
    H.origin_rotation[2] = 0.0f;
    H.origin_rotation[3] = std::cos(yaw / 2.0f);
    H.origin_set = true;
    H.recenter_requested = false;
    qcover_reset();
}

// Worked out once per display frame and shared by both eyes, so they agree on the head pose and
// the recoil. The head pose is relative to the recentred origin.
struct qframe_views {
    float view[2][16];
    float proj[2][16];
    float head_pos[3];
    float head_rot[4];
    float recoil;
};

static void frame_matrices(qframe_views* fv)
{
    for (int i = 0; i < 2; ++i) {
        const XrView& v = H.views[i];
        qhost_view_matrix(&v.pose.position.x, &v.pose.orientation.x, H.origin, H.origin_rotation, fv->view[i]);
        qhost_projection(v.fov.angleLeft, v.fov.angleRight, v.fov.angleUp, v.fov.angleDown, fv->proj[i]);
    }
    // The conjugate of a unit quaternion is its inverse, so c undoes the recentring turn. Right
    // after recentring, the mean below is zero and so is head_pos.
    const float c[4] = {-H.origin_rotation[0], -H.origin_rotation[1], -H.origin_rotation[2], H.origin_rotation[3]};
    qhost_quat_mul(c, &H.views[0].pose.orientation.x, fv->head_rot);
    float mean[3];
    for (int k = 0; k < 3; ++k)
        mean[k] = ((&H.views[0].pose.position.x)[k] + (&H.views[1].pose.position.x)[k]) * 0.5f - H.origin[k];
    qhost_quat_rotate(c, mean, fv->head_pos);
    fv->recoil = qhost_recoil(SDL_GetTicks64(), A.recoil_started);
}

// One eye of a rendered frame; false when the swapchain calls failed.
static bool render_eye(int i, const qframe_views& fv, XrCompositionLayerProjectionView* pv, bool* acquired)
{
    qhost_eye* eye = &H.eyes[i];
    uint64_t t0 = plat_perf_counter();
    XrSwapchainImageAcquireInfo acq = xr_struct<XrSwapchainImageAcquireInfo>(XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO);
    uint32_t index = 0;
    // An image must be acquired, then waited for, before it's drawn to, and released afterwards;
    // the runtime may still be reading it until the wait returns.
    if (!xr_ok(xrAcquireSwapchainImage(eye->chain, &acq, &index), "xrAcquireSwapchainImage(eye->chain,&acq,&index)"))
        return false;
    *acquired = true;
    XrSwapchainImageWaitInfo wait = xr_struct<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
    wait.timeout = XR_INFINITE_DURATION;
    if (!xr_ok(xrWaitSwapchainImage(eye->chain, &wait), "xrWaitSwapchainImage(eye->chain,&wait)"))
        return false;
    if (index >= eye->n) {
        // A runtime's index past its own image list must not pick a framebuffer.
        std::fprintf(stderr, "[XR] xrAcquireSwapchainImage(eye->chain,&acq,&index): image %u of %u\n", index, eye->n);
        return false;
    }
    prof.parts[1] += ms_since(t0);
    uint64_t t1 = plat_perf_counter();
    GLuint fb = eye->framebuffers[index];
    int32_t w = static_cast<int32_t>(eye->width), h = static_cast<int32_t>(eye->height);
    qgl_target(i, fb);
    g_gl.Viewport(0, 0, w, h);
    qgl_eye(fv.view[i], fv.proj[i]);
    hx40_draw(w, h);
    if (options.laser_enabled && H.focused && A.aim_valid && !H.paused)
        qgl_pointer(A.gun_origin, A.gun_hit);
    qgl_flush();
    prof.parts[2] += ms_since(t1);
    uint64_t t2 = plat_perf_counter();
    if (H.focused && A.gun_tracked)
        qgun_draw(fv.view[i], fv.proj[i], A.gun_position, A.gun_rotation, fv.recoil, A.trigger);
    // Both eyes get the same head pose and differ only in their matrices, which gives the menu its
    // depth.
    if (H.focused && H.paused)
        qui_draw(fv.view[i], fv.proj[i], fv.head_pos, fv.head_rot, &options, options_page, qhost_menu_saved());
    // Comes after the gun and menu so that they're in the picture, and before the blit below
    // changes the framebuffer bindings that the read depends on.
    capture_eye(i, w, h);
    prof.parts[3] += ms_since(t2);
    uint64_t t3 = plat_perf_counter();
    const GLenum depth = GL_DEPTH_ATTACHMENT;
    // Only colour is submitted and mirrored, so the depth contents can be dropped, which saves
    // tile-based GPUs from writing them to memory.
    g_gl.InvalidateFramebuffer(GL_FRAMEBUFFER, 1, &depth);
    GLenum err = g_gl.GetError();
    if (err != 0)
        std::fprintf(stderr, "[XR] eye %d GL error 0x%x\n", i, static_cast<unsigned>(err));
    // Mirrors the first eye to the desktop window, stretched to its size. Doing this for one eye
    // keeps it to a single window swap per frame.
    if (i == 0) {
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(H.window, &dw, &dh);
        g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fb);
        g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        g_gl.BlitFramebuffer(0, 0, w, h, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        SDL_GL_SwapWindow(H.window);
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, fb);
    }
    // Submits the queued GL work before the image goes back to the runtime.
    qhost_glFlush();
    XrSwapchainImageReleaseInfo rel = xr_struct<XrSwapchainImageReleaseInfo>(XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO);
    if (!xr_ok(xrReleaseSwapchainImage(eye->chain, &rel), "xrReleaseSwapchainImage(eye->chain,&rel)"))
        return false;
    *acquired = false;
    prof.parts[4] += ms_since(t3);
    *pv = xr_struct<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW);
    // The runtime corrects for head movement from this pose, so it must be the one the eye was
    // drawn with. It stays in the local space named in the layer, without the recentring.
    pv->pose = H.views[i].pose;
    pv->fov = H.views[i].fov;
    pv->subImage.swapchain = eye->chain;
    pv->subImage.imageRect.offset = {0, 0};
    pv->subImage.imageRect.extent = {w, h};
    pv->subImage.imageArrayIndex = 0;
    return true;
}

// A frame that doesn't count throws the sums away, so each report covers 240 counted frames in a
// row: a pause after 200 starts again from zero.
static void profile_frame(bool counts, uint64_t wall_start, double thread_ms, int64_t period)
{
    if (!counts) {
        prof = qprofile{};
        return;
    }
    double wall = ms_since(wall_start);
    prof.thread += thread_ms;
    prof.wall_sum += wall;
    if (wall > prof.wall_max)
        prof.wall_max = wall;
    // The period is in nanoseconds: 11,111,111 becomes a budget of 11.11 ms, and the same period
    // is printed as 90 Hz below.
    if (wall > static_cast<double>(period) / 1000000.0)
        ++prof.over;
    if (++prof.count < 240)
        return;
    double n = prof.count;
    std::fprintf(stderr, "[XRPERF] render wall mean %.2f ms max %.2f ms over-budget %u/%u period %.2f ms\n",
                 prof.wall_sum / n, prof.wall_max, prof.over, prof.count, static_cast<double>(period) / 1000000.0);
    std::fprintf(stderr, "[XRPERF] runtime frame cadence %.2f Hz (display rate is logged separately)\n",
                 period < 1 ? 0.0 : 1000000000.0 / static_cast<double>(period));
    std::fprintf(stderr, "[XRSTAGE] input %.2f acquire %.2f world %.2f overlays %.2f release %.2f end %.2f thread %.2f ms\n",
                 prof.parts[0] / n, prof.parts[1] / n, prof.parts[2] / n, prof.parts[3] / n, prof.parts[4] / n,
                 prof.parts[5] / n, prof.thread / n);
    prof = qprofile{};
}

// Returns 1 after exactly one game step and 0 to stop. Display frames repeat inside the loop until
// a step is due: the game's step is about 16.7 ms, so a 90 Hz display shows about three frames for
// every two steps.
static int vr_frame()
{
    if (!events())
        return 0;
    XrSession session = H.session;
    for (;;) {
        // No frame calls may be made before the session runs, so this polls for events every 10 ms
        // until it does.
        while (!H.running) {
            SDL_Delay(10);
            if (!events())
                return 0;
            session = H.session;
        }
        // This frame's tracking isn't known yet, so the last frame's result stands in. When
        // qhost_catch_up says so, a step runs without drawing another display frame.
        bool live = H.focused && !H.paused && H.last_tracking;
        if (qhost_catch_up(&H.game_deadline, H.last_display_time, live)) {
            call_update();
            return 1;
        }
        XrFrameWaitInfo wi = xr_struct<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
        XrFrameState frame = xr_struct<XrFrameState>(XR_TYPE_FRAME_STATE);
        if (!xr_ok(xrWaitFrame(session, &wi, &frame), "xrWaitFrame(session,&wi,&frame)"))
            return 0;
        double thread0 = plat_thread_cpu_seconds();
        XrTime t = frame.predictedDisplayTime;
        refresh_check(t);
        // Timing starts after xrWaitFrame because that call blocks to pace the program, and its
        // sleep would otherwise count as work.
        uint64_t wall_start = plat_perf_counter();
        uint64_t input_start = plat_perf_counter();
        XrFrameBeginInfo bi = xr_struct<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
        // Once begun, the frame must be ended, so the path below reaches xrEndFrame even when
        // nothing is drawn or an eye fails.
        if (!xr_ok(xrBeginFrame(session, &bi), "xrBeginFrame(session,&bi)"))
            return 0;
        XrViewLocateInfo li = xr_struct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
        li.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        li.displayTime = t;
        li.space = H.local_space;
        XrViewState vs = xr_struct<XrViewState>(XR_TYPE_VIEW_STATE);
        uint32_t n = 0;
        XrView* views = H.views;
        bool located = xr_ok(xrLocateViews(session, &li, &vs, 2, &n, views), "xrLocateViews(session,&li,&vs,2,&n,views)");
        H.last_display_time = t;
        // Valid poses may still be estimates, which is enough for drawing. The TRACKED bit tested
        // below is stricter and asks for a position actually being measured.
        const XrViewStateFlags need = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
        bool tracked = located && n == 2 && (vs.viewStateFlags & need) == need;
        H.last_tracking = tracked;
        // Must come before qinput_sample and frame_matrices, so that they see the new origin in
        // the same frame.
        if (tracked && (!H.origin_set || H.recenter_requested))
            recentre();
        bool position_tracked = tracked && frame.shouldRender && (vs.viewStateFlags & XR_VIEW_STATE_POSITION_TRACKED_BIT);
        float head_height = (H.views[0].pose.position.y + H.views[1].pose.position.y) * 0.5f;
        qinput_sample(t, head_height, position_tracked);
        prof.parts[0] += ms_since(input_start);

        qframe_views fv;
        frame_matrices(&fv);
        float cx = 0, cy = 0, focal = 0;
        qvr_flat_camera(&cx, &cy, &focal);
        qgl_flat_camera(cx, cy, focal);

        bool rendered = frame.shouldRender && tracked;
        bool failed = false;
        XrCompositionLayerProjectionView pv[2];
        if (rendered) {
            for (int i = 0; i < 2 && !failed; ++i) {
                bool acquired = false;
                if (!render_eye(i, fv, &pv[i], &acquired))
                    failed = true;
            }
        }
        XrCompositionLayerProjection layer = xr_struct<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
        layer.space = H.local_space;
        layer.viewCount = 2;
        layer.views = pv;
        const XrCompositionLayerBaseHeader* layers[1] = {reinterpret_cast<XrCompositionLayerBaseHeader*>(&layer)};
        XrFrameEndInfo end = xr_struct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
        end.displayTime = t;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        // With no layer the frame is still submitted, just empty. This also keeps the runtime away
        // from pv, which is filled only when both eyes succeed.
        end.layerCount = rendered && !failed ? 1 : 0;
        end.layers = end.layerCount ? layers : nullptr;
        uint64_t end_start = plat_perf_counter();
        bool ended = xr_ok(xrEndFrame(session, &end), "xrEndFrame(session,&end)");
        prof.parts[5] += ms_since(end_start);
        if (!ended || failed)
            return 0;
        double thread_ms = (plat_thread_cpu_seconds() - thread0) * 1000.0;
        profile_frame(rendered && H.focused && !H.paused, wall_start, thread_ms, frame.predictedDisplayPeriod);

        bool game_live = tracked && H.focused && !H.paused;
        if (qhost_pace(&H.game_deadline, t, game_live)) {
            call_update();
            return 1;
        }
        // Reached when no step was due. It wipes what qinput_sample just read, so menu use or lost
        // tracking doesn't leave input behind for the game.
        if (!game_live)
            freeze_inputs();
        if (!events())
            return 0;
    }
}

// Drawable sizes are in pixels, while the window size and mouse are in window units. On a high-DPI
// screen these can differ, say 2560 against 1280, so both are passed on.
qdesk_input qdesk_sample_window()
{
    qdesk_input in{};
    SDL_GL_GetDrawableSize(H.window, &in.dw, &in.dh);
    SDL_GetWindowSize(H.window, &in.ww, &in.wh);
    int mx = 0, my = 0;
    uint32_t buttons = SDL_GetMouseState(&mx, &my);
    in.mx = mx;
    in.my = my;
    in.left = (buttons & SDL_BUTTON_LMASK) != 0;
    in.right = (buttons & SDL_BUTTON_RMASK) != 0;
    const uint8_t* keys = SDL_GetKeyboardState(nullptr);
    in.space = keys && keys[SDL_SCANCODE_SPACE];
    in.focused = (SDL_GetWindowFlags(H.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    return in;
}

// Shifts the desktop camera sideways by the variable's value. Text that isn't a number parses as
// 0, and the finite check is for "inf" and "nan", which strtof accepts.
static float scene_eye_x()
{
    const char* s = std::getenv("QFVR_SCENE_EYE_X");
    if (!s || qvr_flat_view)
        return 0.0f;
    float x = std::strtof(s, nullptr);
    return std::isfinite(x) ? x : 0.0f;
}

// Like vr_frame, returns 1 after one game step and 0 to stop. While paused it stays in the loop,
// redrawing the picture and menu without stepping the game.
static int desktop_frame()
{
    bool fast = std::getenv("QFVR_FAST") != nullptr;
    if (!events())
        return 0;
    for (;;) {
        qdesk_input in = g_qdesk_sampler();
        // A window without any area can't be drawn to or give a usable aspect ratio, so wait until
        // it has one, still handling events.
        while (in.dw <= 0 || in.dh <= 0 || in.ww <= 0 || in.wh <= 0) {
            SDL_Delay(20);
            if (!events())
                return 0;
            in = g_qdesk_sampler();
        }
        H.focused = in.focused;
        A.gun_tracked = false;
        A.trigger = in.left && !H.paused && H.focused ? 1.0f : 0.0f;
        A.pedal = H.focused && !H.paused && (in.right || in.space) ? 1.0f : 0.0f;
        qdesk_aim aim = qhost_letterbox(in.dw, in.dh, in.ww, in.wh, in.mx, in.my);
        A.nx = aim.nx;
        A.ny = aim.ny;
        A.aim_valid = aim.valid;

        float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // The matrix is stored by columns, so element 12 is the x translation. Moving the eye
        // right by 0.03 moves the world left, hence the minus sign.
        view[12] = -scene_eye_x();
        float proj[16];
        qhost_desktop_projection(in.dw, in.dh, aim.cw, aim.ch, proj);
        float cx = 0, cy = 0, focal = 0;
        qvr_flat_camera(&cx, &cy, &focal);
        qgl_flat_camera(cx, cy, focal);
        qgl_target(0, 0);
        qgl_eye(view, proj);
        hx40_draw(in.dw, in.dh);
        qgl_flush();
        if (aim.valid && options.laser_enabled && !H.paused) {
            const float from[3] = {0.24f, -0.24f, -0.45f};
            // Spreads the 0 to 1 aim over a plane 3.2 wide and 2.4 high at z = -2.5, with y
            // flipped because ny grows downwards. An aim of (0.75, 0.25) gives (0.8, 0.6, -2.5).
            const float to[3] = {(aim.nx - 0.5f) * 3.2f, (0.5f - aim.ny) * 2.4f, -2.5f};
            qgl_pointer(from, to);
            qgl_flush();
        }
        if (H.paused) {
            const float pos[3] = {0, 0, 0};
            const float rot[4] = {0, 0, 0, 1};
            qui_draw(view, proj, pos, rot, &options, options_page, qhost_menu_saved());
        }
        // Drawn frames, paused ones included, are counted only while this variable is set, and the
        // first is number 1. A value of 120 therefore captures the 120th picture; text without
        // leading digits is ignored.
        if (const char* when = std::getenv("QFVR_CAPTURE_FRAME")) {
            ++H.desktop_frame;
            uint32_t n = 0;
            auto [end, ec] = std::from_chars(when, when + std::strlen(when), n);
            if (ec == std::errc() && end != when && n == H.desktop_frame) {
                if (FILE* f = plat_fopen("capture.request", "wb"))
                    std::fclose(f);
            }
        }
        // Must read the picture before the swap, after which the back buffer's contents are
        // undefined.
        if (plat_file_exists("capture.request")) {
            capture_eye(0, in.dw, in.dh);
            std::remove("capture.request");
        }
        GLenum err = g_gl.GetError();
        if (err != 0)
            std::fprintf(stderr, "[GL] desktop error 0x%x\n", static_cast<unsigned>(err));
        SDL_GL_SwapWindow(H.window);
        if (!fast) {
            uint64_t f = plat_perf_frequency();
            // Sleeps in 1 ms steps until the next frame is due. QFVR_FAST skips this wait, so the
            // game runs as fast as it can be drawn.
            H.desktop_deadline = qhost_desktop_deadline(H.desktop_deadline, plat_perf_counter(), f);
            while (plat_perf_counter() < H.desktop_deadline)
                SDL_Delay(1);
        }
        if (!H.paused) {
            call_update();
            return 1;
        }
        if (!events())
            return 0;
    }
}

int hx40_host_frame()
{
    if (!H.active)
        return 0;
    return H.desktop ? desktop_frame() : vr_frame();
}
