// Opening and closing the host: the window and its GL context, the OpenXR
// instance, session, reference space and per-eye swapchains, then the GL
// layer, gun model, menu and audio, in a fixed order.
#include "vr/hx40_host.h"

#include "board/hx40_host_desc.h"
#include "render/gl/qgl.h"
#include "sound/eng_audio.h"
#include "vr/qgun.h"
#include "vr/qhost_math.h"
#include "vr/qhost_render.h"
#include "vr/qhost_state.h"
#include "vr/qinput.h"
#include "vr/qui.h"

#include <SDL.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// One shared state object for the whole host. The steps of an open fill in its handles one by one,
// and hx40_host_close tests them to learn how far the open got, so a handle must go in here as
// soon as it exists.
qhost_state g_qhost;
qhost_aim g_qhost_aim;
// hx40_host_open fills this before the window or the headset starts, because later steps read it:
// xr_eye takes its resolution from here, and the menu is given the same value.
qoptions_record options;
int32_t options_page;
uint8_t options_saved = 1;

// A reference to g_qhost, not a copy, so a change made through either name is seen through both.
static qhost_state& H = g_qhost;

// The few entry points the host needs beyond the GL layer's table.
using pfn_get_string = const GLubyte* (*)(GLenum);
using pfn_flush = void (*)();
// Both pointers are looked up in hx40_host_open once a GL context is current, and the open fails
// if either is null. Before that point they must not be called.
pfn_get_string qhost_glGetString;
pfn_flush qhost_glFlush;

static void* gl_lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

// Success is result >= 0 and not just XR_SUCCESS, because OpenXR gives positive codes to calls
// that worked with a remark, such as a pending session loss. Failures go to stderr and the Android
// log, and the caller decides whether to stop.
bool xr_ok(XrResult result, const char* text)
{
    if (result >= 0)
        return true;
    // The number is written first as a fallback, since xrResultToString needs an instance. A
    // failure while the instance is still being made therefore prints as, for example, -2 instead
    // of a name.
    char name[XR_MAX_RESULT_STRING_SIZE];
    std::snprintf(name, sizeof name, "%d", static_cast<int>(result));
    if (H.instance != XR_NULL_HANDLE) {
        char got[XR_MAX_RESULT_STRING_SIZE] = {};
        if (xrResultToString(H.instance, result, got) >= 0 && got[0])
            std::snprintf(name, sizeof name, "%s", got);
    }
    std::fprintf(stderr, "[XR] %s: %s\n", text, name);
    __android_log_print(0, "QFVR", "%s: %s", text, name);
    return false;
}

bool hx40_host_active() { return H.active; }
bool hx40_host_restart_requested() { return false; }
bool hx40_host_open_headless() { return false; }
void hx40_host_shot(const char*) {}

// The outputs are written even when the host is closed, so all three pointers must be valid. The
// return value tells whether the host is open; whether the aim itself can be used is told
// separately through valid.
bool hx40_host_pointer(float* x, float* y, bool* valid)
{
    *x = g_qhost_aim.nx;
    *y = g_qhost_aim.ny;
    *valid = g_qhost_aim.aim_valid;
    return H.active;
}

static bool has_extension(const std::vector<XrExtensionProperties>& list, const char* name)
{
    for (const auto& e : list)
        if (std::strncmp(e.extensionName, name, XR_MAX_EXTENSION_NAME_SIZE) == 0)
            return true;
    return false;
}

// The second call of a two-call enumeration may report fewer items than the
// first, never more than the capacity it was given.
static bool count_within(uint32_t got, uint32_t capacity, const char* what)
{
    if (got <= capacity)
        return true;
    std::fprintf(stderr, "[XR] %s reported %u items for %u slots\n", what, got, capacity);
    return false;
}

// Makes the instance with the required OpenGL extension and those of the two optional ones the
// runtime lists. A missing optional extension, or a failed lookup of one of its functions, leaves
// the matching pointer in H unset and does not fail the open.
static bool xr_instance()
{
    uint32_t available_count = 0;
    if (!xr_ok(xrEnumerateInstanceExtensionProperties(nullptr, 0, &available_count, nullptr),
               "xrEnumerateInstanceExtensionProperties(((void*)0),0,&available_count,((void*)0))"))
        return false;
    // Each element needs its type field set before the call, since OpenXR reads it to know which
    // structure it is filling. That is why the vector is filled with a prepared element and not
    // left zeroed.
    std::vector<XrExtensionProperties> available(available_count, xr_struct<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES));
    uint32_t capacity = available_count;
    XrResult enumeration = xrEnumerateInstanceExtensionProperties(nullptr, capacity, &available_count,
                                                                  available.data());
    if (!xr_ok(enumeration, "enumeration") || !count_within(available_count, capacity, "extension list"))
        return false;
    // Drops unused tail elements when the second call reported fewer, so has_extension searches
    // real entries.
    available.resize(available_count);
    bool perf = has_extension(available, XR_EXT_PERFORMANCE_SETTINGS_EXTENSION_NAME);
    bool refresh = has_extension(available, XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME);
    // Room for exactly the one required and two optional names below; another extension needs a
    // larger array.
    const char* enabled[3];
    uint32_t n = 0;
    // The OpenGL extension is requested without looking in the list. If the runtime lacks it,
    // xrCreateInstance fails and the open ends there.
    enabled[n++] = XR_KHR_OPENGL_ENABLE_EXTENSION_NAME;
    if (perf)
        enabled[n++] = XR_EXT_PERFORMANCE_SETTINGS_EXTENSION_NAME;
    if (refresh)
        enabled[n++] = XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME;

    XrInstanceCreateInfo ic = xr_struct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::snprintf(ic.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "%s", "Quellfire VR");
    ic.applicationInfo.applicationVersion = 1;
    std::snprintf(ic.applicationInfo.engineName, XR_MAX_ENGINE_NAME_SIZE, "%s", "Varnok40 Quest");
    ic.applicationInfo.engineVersion = 1;
    ic.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 34);
    ic.enabledExtensionCount = n;
    ic.enabledExtensionNames = enabled;
    XrInstance instance = XR_NULL_HANDLE;
    if (!xr_ok(xrCreateInstance(&ic, &instance), "xrCreateInstance(&ic,&instance)"))
        return false;
    // Stored before the function lookups so that xr_ok can turn their errors into names and
    // hx40_host_close can destroy the instance after a later failure.
    H.instance = instance;

    if (perf) {
        PFN_xrPerfSettingsSetPerformanceLevelEXT set_performance = nullptr;
        if (xr_ok(xrGetInstanceProcAddr(instance, "xrPerfSettingsSetPerformanceLevelEXT",
                                        (PFN_xrVoidFunction*)&set_performance),
                  "xrGetInstanceProcAddr(instance,\"xrPerfSettingsSetPerformanceLevelEXT\",(PFN_xrVoidFunction*)&set_performance)"))
            H.set_performance = set_performance;
    }
    // The three lookups are independent, so one pointer can be set while another stays null. Each
    // must be tested before its own use, as xr_open does with enumerate_rates.
    if (refresh) {
        PFN_xrEnumerateDisplayRefreshRatesFB enumerate_rates = nullptr;
        PFN_xrRequestDisplayRefreshRateFB request_rate = nullptr;
        PFN_xrGetDisplayRefreshRateFB get_rate = nullptr;
        if (xr_ok(xrGetInstanceProcAddr(instance, "xrEnumerateDisplayRefreshRatesFB",
                                        (PFN_xrVoidFunction*)&enumerate_rates),
                  "xrGetInstanceProcAddr(instance,\"xrEnumerateDisplayRefreshRatesFB\",(PFN_xrVoidFunction*)&enumerate_rates)"))
            H.enumerate_rates = enumerate_rates;
        if (xr_ok(xrGetInstanceProcAddr(instance, "xrRequestDisplayRefreshRateFB",
                                        (PFN_xrVoidFunction*)&request_rate),
                  "xrGetInstanceProcAddr(instance,\"xrRequestDisplayRefreshRateFB\",(PFN_xrVoidFunction*)&request_rate)"))
            H.request_rate = request_rate;
        if (xr_ok(xrGetInstanceProcAddr(instance, "xrGetDisplayRefreshRateFB", (PFN_xrVoidFunction*)&get_rate),
                  "xrGetInstanceProcAddr(instance,\"xrGetDisplayRefreshRateFB\",(PFN_xrVoidFunction*)&get_rate)"))
            H.get_rate = get_rate;
    }
    return true;
}

// Needs the instance from xr_instance, a current GL context and a loaded g_gl table, because it
// asks the driver for its version before it creates the session.
static bool xr_system_and_session()
{
    XrSystemGetInfo system_info = xr_struct<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    system_info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    XrInstance instance = H.instance;
    if (!xr_ok(xrGetSystem(instance, &system_info, &system), "xrGetSystem(instance,&system_info,&system)"))
        return false;
    H.system = system;

    // Extension functions are not exported directly and have to be fetched from the instance. The
    // call is also compulsory: OpenXR refuses to create an OpenGL session unless the graphics
    // requirements were queried first.
    PFN_xrGetOpenGLGraphicsRequirementsKHR requirements = nullptr;
    if (!xr_ok(xrGetInstanceProcAddr(instance, "xrGetOpenGLGraphicsRequirementsKHR",
                                     (PFN_xrVoidFunction*)&requirements),
               "xrGetInstanceProcAddr(instance,\"xrGetOpenGLGraphicsRequirementsKHR\",(PFN_xrVoidFunction*)&requirements)") ||
        !requirements)
        return false;
    XrGraphicsRequirementsOpenGLKHR req = xr_struct<XrGraphicsRequirementsOpenGLKHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR);
    if (!xr_ok(requirements(instance, system, &req), "requirements(instance,system,&req)"))
        return false;
    GLint major = 0, minor = 0;
    g_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    g_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    // Packs the GL version the way XrVersion does: major in the top 16 bits, minor in the next 16,
    // patch in the low 32, left at 0 here. GL 4.3 becomes 0x0004000300000000, so a plain integer
    // comparison orders versions correctly.
    XrVersion have = (static_cast<uint64_t>(static_cast<uint32_t>(major)) << 48) |
                     (static_cast<uint64_t>(static_cast<uint32_t>(minor)) << 32);
    if (have < req.minApiVersionSupported || have > req.maxApiVersionSupported) {
        std::fprintf(stderr, "[XR] OpenGL version outside runtime range\n");
        return false;
    }

    const void* binding = qxr_graphics_binding();
    if (!binding)
        return false;
    XrSessionCreateInfo sc = xr_struct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    // The GL context reaches the runtime through this chained structure, so the context must
    // outlive the session. hx40_host_close keeps to that by deleting the context after the
    // session.
    sc.next = binding;
    sc.systemId = system;
    XrSession session = XR_NULL_HANDLE;
    if (!xr_ok(xrCreateSession(instance, &sc, &session), "xrCreateSession(instance,&sc,&session)"))
        return false;
    H.session = session;
    return true;
}

// Reads the wanted rate in Hz from a text file in the working directory. A file starting with 90
// gives 90; a missing file, or one that does not start with a number, gives 120.
static float refresh_preference()
{
    float preference = 120.0f;
    FILE* f = std::fopen("refresh-rate.txt", "r");
    if (f) {
        float v = 0.0f;
        if (std::fscanf(f, "%f", &v) == 1)
            preference = v;
        std::fclose(f);
    }
    return preference;
}

// Choosing a rate is optional: on any failure or an empty list it returns early and preferred_rate
// stays at the 0 that reset_frame_state gave it. The caller must have checked that
// H.enumerate_rates is not null.
static void xr_refresh_rates()
{
    XrSession session = H.session;
    auto enumerate_rates = H.enumerate_rates;
    uint32_t count = 0;
    if (!xr_ok(enumerate_rates(session, 0, &count, NULL), "enumerate_rates(session,0,&count,NULL)") || count == 0)
        return;
    std::vector<float> rates(count);
    // The next call overwrites count with its result, so the size of the vector is kept apart for
    // the comparison.
    uint32_t capacity = count;
    if (!xr_ok(enumerate_rates(session, count, &count, rates.data()), "enumerate_rates(session,count,&count,rates)") ||
        !count_within(count, capacity, "refresh-rate list"))
        return;
    float preference = refresh_preference();
    std::fprintf(stderr, "[XR] supported refresh rates:");
    for (uint32_t i = 0; i < count; ++i)
        std::fprintf(stderr, " %.0f", static_cast<double>(rates[i]));
    std::fprintf(stderr, " Hz\n");
    // The choice is only recorded here; no rate is requested from the runtime in this function.
    H.preferred_rate = qrefresh_choose(rates.data(), count, preference);
    std::fprintf(stderr, "[XR] display preference %.0f Hz; supported selection %.0f Hz\n",
                 static_cast<double>(preference), static_cast<double>(H.preferred_rate));
}

// Picks one colour format for both eyes. The order in which the runtime lists its formats does not
// matter: sRGB wins wherever it appears, RGBA8 is the fallback, and having neither fails the open.
static bool xr_format(int64_t* chosen)
{
    XrSession session = H.session;
    uint32_t format_count = 0;
    if (!xr_ok(xrEnumerateSwapchainFormats(session, 0, &format_count, nullptr),
               "xrEnumerateSwapchainFormats(session,0,&format_count,((void*)0))"))
        return false;
    std::vector<int64_t> formats(format_count);
    uint32_t capacity = format_count;
    XrResult fmt_result = xrEnumerateSwapchainFormats(session, capacity, &format_count, formats.data());
    if (!xr_ok(fmt_result, "fmt_result") || !count_within(format_count, capacity, "format list"))
        return false;
    bool srgb = false, rgba = false;
    for (uint32_t i = 0; i < format_count; ++i) {
        srgb |= formats[i] == GL_SRGB8_ALPHA8;
        rgba |= formats[i] == GL_RGBA8;
    }
    if (!srgb && !rgba) {
        std::fprintf(stderr, "[XR] No supported 8-bit color swapchain\n");
        return false;
    }
    *chosen = srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    // With this off, GL stores shader output in an sRGB image unchanged. A written 0.5 lands as
    // about 128; with conversion on it would be encoded to about 188 and the picture would look
    // washed out.
    if (srgb)
        g_gl.Disable(GL_FRAMEBUFFER_SRGB);
    std::fprintf(stderr, "[XR] swapchain %s; sRGB write control %s\n",
                 srgb ? "sRGB (raw arcade values)" : "RGBA8 (legacy fallback)", "available");
    return true;
}

// Builds the swapchain, one framebuffer per swapchain image and a depth buffer for eye i. On
// failure it returns with whatever was made still in H.eyes[i], and hx40_host_close releases it
// through open_failed, so eye->n must match the framebuffers that exist.
static bool xr_eye(int i, const XrViewConfigurationView& cfg, int64_t format, const GLint lim[4])
{
    qhost_eye* eye = &H.eyes[i];
    // The last four values are the texture limit, the renderbuffer limit and the viewport limits
    // for width and height, in the order xr_views_and_eyes reads them.
    qeye_limits l{cfg.recommendedImageRectWidth, cfg.recommendedImageRectHeight, cfg.maxImageRectWidth,
                  cfg.maxImageRectHeight, lim[0], lim[1], lim[2], lim[3]};
    qeye_size size = qhost_eye_size(l, options.resolution);
    if (size.preset_rejected)
        std::fprintf(stderr, "[XR] resolution preset exceeds runtime/GPU limits; using default %ux%u\n", size.w,
                     size.h);
    // A size of zero in either direction is refused here, before it reaches the swapchain and the
    // depth buffer.
    if (size.w == 0 || size.h == 0) {
        std::fprintf(stderr, "[XR] eye %d has no size\n", i);
        return false;
    }
    eye->width = size.w;
    eye->height = size.h;

    XrSwapchainCreateInfo cc = xr_struct<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
    // Colour attachment lets the framebuffers below draw into the images; sampled lets them be
    // read as textures as well.
    cc.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    cc.format = format;
    cc.sampleCount = 1;
    cc.width = size.w;
    cc.height = size.h;
    cc.faceCount = 1;
    cc.arraySize = 1;
    cc.mipCount = 1;
    if (!xr_ok(xrCreateSwapchain(H.session, &cc, &eye->chain), "xrCreateSwapchain(session,&cc,&eye->chain)"))
        return false;
    if (!xr_ok(xrEnumerateSwapchainImages(eye->chain, 0, &eye->n, nullptr),
               "xrEnumerateSwapchainImages(eye->chain,0,&eye->n,((void*)0))"))
        return false;
    if (eye->n == 0) {
        std::fprintf(stderr, "[XR] eye %d swapchain has no images\n", i);
        return false;
    }
    // The array size is fixed now, because the next enumeration writes its own count into eye->n.
    uint32_t capacity = eye->n;
    // Both arrays belong to the eye and are freed with std::free in hx40_host_close, so they must
    // keep coming from calloc. The zeroed framebuffer names are replaced further down.
    eye->images = static_cast<XrSwapchainImageOpenGLKHR*>(std::calloc(capacity, sizeof(XrSwapchainImageOpenGLKHR)));
    eye->framebuffers = static_cast<uint32_t*>(std::calloc(capacity, sizeof(uint32_t)));
    if (!eye->images || !eye->framebuffers) {
        std::fprintf(stderr, "[XR] out of memory for eye %d images\n", i);
        // Nothing has been generated yet, so a count left above zero would make hx40_host_close
        // delete framebuffers that do not exist if just the images allocation had failed.
        eye->n = 0;
        return false;
    }
    for (uint32_t k = 0; k < capacity; ++k)
        eye->images[k].type = XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR;
    bool listed = xr_ok(xrEnumerateSwapchainImages(eye->chain, eye->n, &eye->n,
                                                   (XrSwapchainImageBaseHeader*)eye->images),
                        "xrEnumerateSwapchainImages(eye->chain,eye->n,&eye->n,(XrSwapchainImageBaseHeader*)eye->images)");
    if (!listed || !count_within(eye->n, capacity, "swapchain image list") || eye->n == 0) {
        eye->n = 0;  // no framebuffers made yet
        return false;
    }
    g_gl.GenFramebuffers(static_cast<GLsizei>(eye->n), eye->framebuffers);
    // One depth buffer serves all images of this eye, since its contents are not needed from one
    // image to the next. It has to match the size of the colour images.
    g_gl.GenRenderbuffers(1, &eye->depth);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, eye->depth);
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, static_cast<GLsizei>(size.w),
                             static_cast<GLsizei>(size.h));
    bool complete = true;
    // Attachments are part of a framebuffer's state, so fixing them once here means drawing needs
    // just a bind of the framebuffer for the acquired image. The loop runs on after an incomplete
    // one and the failure is reported once, after the binding is reset.
    for (uint32_t k = 0; k < eye->n; ++k) {
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, eye->framebuffers[k]);
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eye->images[k].image, 0);
        g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, eye->depth);
        if (g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            complete = false;
    }
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        std::fprintf(stderr, "[XR] eye %d framebuffer incomplete\n", i);
        return false;
    }
    H.views[i].type = XR_TYPE_VIEW;
    return true;
}

// Both eyes share the format and GL limits found here. If the second eye fails, the first stays
// built until hx40_host_close clears it.
static bool xr_views_and_eyes()
{
    int64_t format = 0;
    if (!xr_format(&format))
        return false;
    XrInstance instance = H.instance;
    XrSystemId system = H.system;
    uint32_t view_count = 0;
    if (!xr_ok(xrEnumerateViewConfigurationViews(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0,
                                                 &view_count, nullptr),
               "xrEnumerateViewConfigurationViews(instance,system,XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,0,&view_count,((void*)0))"))
        return false;
    // The configs array, H.eyes and H.views are indexed by eye 0 and 1, so any other count is
    // refused before the two-element array is handed over, and checked again after the second
    // call.
    if (view_count != 2) {
        std::fprintf(stderr, "[XR] expected 2 stereo views, runtime has %u\n", view_count);
        return false;
    }
    XrViewConfigurationView configs[2] = {xr_struct<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW),
                                         xr_struct<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW)};
    if (!xr_ok(xrEnumerateViewConfigurationViews(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2,
                                                 &view_count, configs),
               "xrEnumerateViewConfigurationViews(instance,system,XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,2,&view_count,configs)"))
        return false;
    if (view_count != 2) {
        std::fprintf(stderr, "[XR] expected 2 stereo views, runtime has %u\n", view_count);
        return false;
    }
    GLint lim[4] = {0, 0, 0, 0};
    g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &lim[0]);
    g_gl.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &lim[1]);
    // This query returns two numbers, width then height, and so fills lim[2] and lim[3]. The array
    // must keep four elements.
    g_gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, &lim[2]);
    for (int i = 0; i < 2; ++i)
        if (!xr_eye(i, configs[i], format, lim))
            return false;
    return true;
}

// The order follows the handles: instance, then session, then the space, actions and swapchains
// that depend on them. It returns at the first failure and cleans up nothing itself;
// hx40_host_open does that through open_failed.
static bool xr_open()
{
    if (!xr_instance() || !xr_system_and_session())
        return false;
    if (H.enumerate_rates)
        xr_refresh_rates();
    XrReferenceSpaceCreateInfo rc = xr_struct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
    rc.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    // A w of 1 makes the identity rotation, so the space coincides with the runtime's own local
    // space. A quaternion of all zeroes is not a valid rotation and the runtime would reject it.
    rc.poseInReferenceSpace.orientation.w = 1.0f;
    XrSession session = H.session;
    if (!xr_ok(xrCreateReferenceSpace(session, &rc, &H.local_space), "xrCreateReferenceSpace(session,&rc,&local_space)"))
        return false;
    if (!actions_init())
        return false;
    return xr_views_and_eyes();
}

// Clears what a previous run may have left, so a re-open starts fresh. It must run before xr_open,
// which sets preferred_rate; running it later would lose the chosen rate. The handles and the
// running flag are cleared in hx40_host_close instead.
static void reset_frame_state()
{
    H.focused = false;
    H.paused = false;
    H.quit = false;
    H.state = 0;
    H.game_deadline = 0;
    H.last_display_time = 0;
    H.last_tracking = false;
    H.rate_attempts = 0;
    H.rate_check_time = 0;
    H.origin_set = false;
    H.recenter_requested = false;
    H.desktop_deadline = 0;
    H.desktop_frame = 0;
    H.preferred_rate = 0.0f;
    g_qhost_aim = qhost_aim{};
    options_page = 0;
    options_saved = 1;
}

// Why the last open failed, in the player's words, for the start-up's box.
static const char* open_why = "";

// The SDL error is printed before the close, because closing calls SDL_Quit and the text may be
// gone afterwards. Returning false lets each failing step in hx40_host_open report, clean up and
// leave in one statement.
static bool open_failed(const char* why)
{
    open_why = why;
    std::fprintf(stderr, "[XR] initialization failed; SDL: %s\n", SDL_GetError());
    hx40_host_close();
    return false;
}

// The text stays readable after the failed open has closed the host, until the next hx40_host_open
// resets it. It points to string literals, so the caller must not free it.
const char* hx40_host_open_failure() { return open_why; }

// Runs the start-up in dependency order and returns true only when everything is up. Each failure
// from SDL's start onwards goes through open_failed, which undoes the earlier steps, so the caller
// has nothing to close after a false. The two unnamed parameters are ignored.
bool hx40_host_open(const hx40_host_desc* desc, int32_t, uint8_t)
{
    // The descriptor may be null; its gain, audio switch and init are then skipped. The pointer
    // itself is kept, so the caller's record has to stay alive while the host uses it.
    H.host = desc;
    open_why = "";
    reset_frame_state();
    // The defaults go in before the load, and a file that cannot be read costs a message but does
    // not stop the start.
    options = qoptions_record{1, 0, 0, 0, 100, 40, 1, 0};
    std::string not_read;
    if (!qoptions_load(k_qoptions_file, &options, &not_read))
        std::fprintf(stderr, "[OPTIONS] %s was not read (%s): the settings are the defaults\n", k_qoptions_file,
                     not_read.c_str());
    qgl_set_texture_filter(options.texture_filtering);
    actions_default_hand();
    // The options hold whole percent and centimetres. A world scale of 100 becomes 1.0, and a view
    // distance of 40 cm becomes 0.4.
    qvr_world_scale = static_cast<float>(options.world_scale) / 100.0f;
    qvr_view_distance = static_cast<float>(options.view_distance) / 100.0f;
    std::fprintf(stderr, "[VR SCALE] %.0f arcade units/metre; world size %d%%; view distance %d cm\n",
                 static_cast<double>(qvr_units_per_meter), options.world_scale, options.view_distance);
    std::fprintf(stderr, "[OPTIONS] laser %s; cover %s; default hand %s; trigger handoff enabled (left menu: options)\n",
                 options.laser_enabled ? "ON" : "OFF", options.physical_crouch ? "PHYSICAL" : "GRIP",
                 options.left_handed ? "LEFT" : "RIGHT");
    std::fprintf(stderr, "[OPTIONS] gun angle %+d deg\n", options.gun_pitch);

    // A re-open after SDL_Quit in the same process can fail its first video
    // start on X11 (SDL 2.26); the second start succeeds.
    const uint32_t subsystems = SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_EVENTS;
    if (SDL_Init(subsystems) != 0) {
        // Clears whatever the first attempt did start, so that the second begins from nothing.
        SDL_Quit();
        if (SDL_Init(subsystems) != 0)
            return open_failed("SDL could not start its video and audio");
    }
    // The variable's presence decides, not its value: QFVR_DESKTOP=0 also selects desktop mode.
    // The flat view is used in that mode unless QFVR_SCENE_VIEW is present too.
    H.desktop = std::getenv("QFVR_DESKTOP") != nullptr;
    qvr_flat_view = H.desktop && std::getenv("QFVR_SCENE_VIEW") == nullptr ? 1 : 0;

    // SDL applies these attributes when it creates the window and context, so they have to be set
    // before both calls.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    // The window asks for no depth buffer of its own; each eye gets one in xr_eye.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    H.window = SDL_CreateWindow("Quellfire VR", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 960,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (!H.window)
        return open_failed("the window could not be made");
    H.context = SDL_GL_CreateContext(H.window);
    if (!H.context)
        return open_failed("the graphics driver gives no OpenGL 4.3 context");
    qhost_glGetString = reinterpret_cast<pfn_get_string>(SDL_GL_GetProcAddress("glGetString"));
    qhost_glFlush = reinterpret_cast<pfn_flush>(SDL_GL_GetProcAddress("glFlush"));
    if (!qgl_api_load(gl_lookup) || !qhost_glGetString || !qhost_glFlush)
        return open_failed("the graphics driver lacks OpenGL 4.3's calls");
    // From here on hx40_host_close may call through g_gl. If loading failed, the flag stays false
    // and the close skips its GL clean-up.
    H.gpu_ready = true;
    g_gl.Disable(GL_FRAMEBUFFER_SRGB);
    // Swapping the desktop window must not wait for the monitor's refresh, which would hold the
    // headset's frames to the monitor's pace.
    SDL_GL_SetSwapInterval(0);

    // In desktop mode OpenXR is skipped entirely, so the session, spaces and swapchains keep their
    // null handles and the close passes over them.
    if (!H.desktop && !xr_open())
        return open_failed("the headset could not start through OpenXR");

    if (!qgl_init())
        return open_failed("the picture could not start on the graphics driver");
    // The gun and the menu are no SDL calls: an older SDL error would be
    // reported as theirs.
    SDL_ClearError();
    // The second model is tried only when the first cannot be used; the open fails if neither can.
    if (!qgun_init("models/varnok-gun.qfgun") && !qgun_init("models/player-gun.qfgun"))
        return open_failed("no gun model in the models folder next to the program can be used");
    if (!qui_init())
        return open_failed("the menu could not start on the graphics driver");
    qui_set_resolution(options.resolution, static_cast<int32_t>(H.eyes[0].width),
                       static_cast<int32_t>(H.eyes[0].height));
    hx40_gl_set_gun_flash(0);
    eng_audio_set_gain(desc ? desc->gain : 1.0);
    eng_audio_open();
    if (desc && desc->audio_switch)
        desc->audio_switch(1);
    if (desc && desc->init)
        desc->init();
    // Set last, after the descriptor's init has returned, so hx40_host_active does not report true
    // during start-up or after a failed one.
    H.active = true;
    const GLubyte* renderer = qhost_glGetString(GL_RENDERER);
    std::fprintf(stderr, "[XR] Renderer initialized: %ux%u per eye; %s\n", H.eyes[0].width, H.eyes[0].height,
                 renderer ? reinterpret_cast<const char*>(renderer) : "unknown");
    return true;
}

// Undoes an open in roughly reverse order, after a full run or a failure midway. Handles are
// tested before they are destroyed and reset afterwards, so the host can be opened again.
void hx40_host_close()
{
    H.active = false;
    eng_audio_close();
    // GL objects can be deleted only while the context exists and the function table is loaded.
    // The three shutdowns also run when the open failed before some of their init calls were
    // reached.
    bool gl = H.context && H.gpu_ready;
    if (gl) {
        qui_shutdown();
        qgun_shutdown();
        qgl_shutdown();
    }
    for (auto& eye : H.eyes) {
        if (gl) {
            // The framebuffers go before the swapchain, because their colour attachments are
            // textures the swapchain owns. Those textures are not deleted here; xrDestroySwapchain
            // does that.
            if (eye.framebuffers && eye.n)
                g_gl.DeleteFramebuffers(static_cast<GLsizei>(eye.n), eye.framebuffers);
            if (eye.depth)
                g_gl.DeleteRenderbuffers(1, &eye.depth);
        }
        if (eye.chain != XR_NULL_HANDLE)
            xrDestroySwapchain(eye.chain);
        std::free(eye.images);
        std::free(eye.framebuffers);
        // Resets the count, sizes and pointers together, so a second close does not free the
        // arrays twice.
        eye = qhost_eye{};
    }
    // Spaces belong to the session and go before it; the action set belongs to the instance, so it
    // can follow the session but must precede the instance.
    actions_destroy_spaces();
    if (H.local_space != XR_NULL_HANDLE)
        xrDestroySpace(H.local_space);
    if (H.session != XR_NULL_HANDLE)
        xrDestroySession(H.session);
    actions_destroy_set();
    if (H.instance != XR_NULL_HANDLE)
        xrDestroyInstance(H.instance);
    H.local_space = XR_NULL_HANDLE;
    H.session = XR_NULL_HANDLE;
    H.instance = XR_NULL_HANDLE;
    H.system = XR_NULL_SYSTEM_ID;
    // These pointers came from the destroyed instance. A stale enumerate_rates would make the next
    // xr_open call into it even if the new instance lacks the extension.
    H.set_performance = nullptr;
    H.enumerate_rates = nullptr;
    H.request_rate = nullptr;
    H.get_rate = nullptr;
    H.running = false;
    // The context goes after the session that was bound to it, and before the window it was
    // created for.
    if (H.context) {
        SDL_GL_DeleteContext(H.context);
        H.context = nullptr;
    }
    H.gpu_ready = false;
    if (H.window) {
        SDL_DestroyWindow(H.window);
        H.window = nullptr;
    }
    SDL_Quit();
}
