// A test OpenXR runtime: a simulated headset with two controllers on a
// virtual display clock, swapchains backed by GL textures in the
// application's context, a trace of calls, call-order checks and failure
// injection at any call. Loaded by the system's OpenXR loader through its
// manifest ("XR_RUNTIME_JSON").
#include "tests/simxr/simxr_gl.h"
#include <openxr/openxr_reflection.h>

#include "tests/simxr/simxr.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#define SIMXR_EXPORT extern "C" __declspec(dllexport)
#else
// Gives the function an unmangled name that is visible outside the library, so the loader and the
// tests can look it up by that name.
#define SIMXR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The loader's negotiation records, as the loader interface defines them.
enum simxr_loader_struct : int32_t {
    // The tag's value and its 32-bit width are part of the records below, which cross the library
    // boundary, so neither may change.
    SIMXR_LOADER_INFO = 1,
    SIMXR_RUNTIME_REQUEST = 3,
};
// The negotiation compares structSize with this structure's size, so a field added or moved here
// makes the two sides disagree.
struct XrNegotiateLoaderInfo {
    simxr_loader_struct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};
// The loader fills the first three fields. The runtime checks them and answers in the last three.
struct XrNegotiateRuntimeRequest {
    simxr_loader_struct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

namespace {

// The trailing underscore keeps these names clear of the GL headers' macros. They are 64 bits wide
// because OpenXR lists swapchain formats as int64_t.
constexpr int64_t GL_SRGB8_ALPHA8_ = 0x8C43;
constexpr int64_t GL_RGBA8_ = 0x8058;

// Makes call number nth of a function, counted from 1, return result instead of running. A rule
// matches one call, so failing three calls in a row takes three rules.
struct fail_rule {
    std::string fn;
    uint32_t nth;
    XrResult result;
};

// One "@frame" entry of the script. The frame is the count of xrWaitFrame calls in the session,
// starting at 1.
struct scripted {
    uint32_t frame;
    std::string what;
    // Read by "stall" alone, as milliseconds: 20 moves the clock on by 20,000,000 ns.
    double value;
    // Controller inputs and the head: the path of the input, its values.
    std::string path;
    std::vector<float> values;
    bool lost = false;
};

// One controller input as the script set it: a button or value in v[0], a
// thumbstick in v[0..1], a pose as position then orientation in v[0..6].
struct input {
    // The last default is the w of the orientation, so an input that was not set still holds an
    // identity rotation at the origin.
    float v[7] = {0, 0, 0, 0, 0, 0, 1};
    // Cleared by "lost". Locating the controller's space then gives no valid pose, while the
    // action state reads do not look at this flag.
    bool present = true;
    // Virtual time in nanoseconds at which the script last set the input, even if it set the same
    // value again.
    int64_t changed = 0;
};

// The defaults describe the headset an empty script gives; parse overwrites the settings that the
// script names.
struct config {
    float display_hz = 90.0f;
    std::vector<float> rates = {72.0f, 80.0f, 90.0f, 120.0f};
    // "accept" switches to the requested rate and queues an event, "reject" refuses, and another
    // word reports success while the rate stays as it is.
    std::string policy = "accept";
    bool ext_perf = true, ext_refresh = true;
    std::vector<int64_t> formats = {GL_SRGB8_ALPHA8_, GL_RGBA8_};
    uint32_t rec_w = 320, rec_h = 336, max_w = 2880, max_h = 2880;
    XrVersion gl_min = XR_MAKE_VERSION(4, 0, 0), gl_max = XR_MAKE_VERSION(4, 6, 0);
    // Sets how many views the enumeration reports. xrLocateViews and xrEndFrame stay at two, so
    // another number tests how the application handles the list.
    uint32_t views = 2;
    uint32_t images = 3;
    // Makes acquire report an index one past the last image, such as 3 for a chain of three.
    bool bad_index = false;
    // Copies the image back from GL at each release, for simxr_image to return.
    bool capture = false;
    bool focus = true;  // VISIBLE and FOCUSED after the first frame
    std::vector<fail_rule> fails;
    std::vector<scripted> script;
};

// One structure stands behind every kind of handle: the handle is the pointer itself, and kind
// says which of the fields below have a meaning.
struct obj {
    enum kind_t { instance, session, space, swapchain, action_set, action } kind;
    // swapchain
    uint32_t w = 0, h = 0, view = 0;
    int64_t format = 0;
    std::vector<GLuint> textures;
    uint32_t next = 0;
    // Index of the image the application holds, or -1 for none, so a chain has at most one image
    // out at a time.
    int32_t acquired = -1;
    bool waited = false;
    // Set by release and cleared by xrBeginFrame, so xrEndFrame can tell whether the chain got a
    // new image in this frame.
    bool released_this_frame = false;
    std::vector<uint8_t> readback;
    // action set
    bool attached = false;
    // action
    obj* set = nullptr;
    XrActionType type = XR_ACTION_TYPE_BOOLEAN_INPUT;
    std::vector<XrPath> subactions;
    // Full input paths, such as "/user/hand/left/input/x/click". A new suggestion for the Touch
    // profile replaces the whole list.
    std::vector<std::string> bound;
    std::string name;
    // action space (a reference space has no action)
    obj* of_action = nullptr;
    XrPath subaction = XR_NULL_PATH;
    // XrPosef holds the orientation before the position, so this is the identity rotation at the
    // origin.
    XrPosef offset{{0, 0, 0, 1}, {0, 0, 0}};
};

// The complete state of the simulated headset. simxr_configure replaces it as a whole, so a field
// added here is reset between tests with no further code.
struct runtime {
    config cfg;
    std::vector<std::string> trace;
    // Owns the text whose pointer simxr_trace returns.
    std::string trace_text;
    std::map<std::string, uint32_t> calls;
    // The objects that exist. A handle is looked up here before its pointer is followed, and the
    // size of the set is the live count reported to tests.
    std::set<obj*> live;
    std::deque<XrEventDataBuffer> events;
    // Path text to its number. The number is the position in path_names plus one, so the two
    // containers must grow together.
    std::map<std::string, XrPath> paths;
    std::vector<std::string> path_names;
    obj* inst = nullptr;
    bool ext_enabled_perf = false, ext_enabled_refresh = false, ext_enabled_gl = false;
    bool requirements_called = false;
    obj* sess = nullptr;
    XrSessionState state = XR_SESSION_STATE_UNKNOWN;
    bool running = false;
    bool in_frame = false;
    bool waited = false;
    bool first_end_done = false;
    // Nanoseconds, starting at one second. Time moves by frames and scripted stalls and not by the
    // real clock, so a run gives the same times whenever it is repeated.
    int64_t clock = 1000000000;
    int64_t predicted = 0;
    uint32_t frames = 0;
    uint32_t shown = 0, empty = 0;
    uint32_t violations = 0;
    float rate = 90.0f;
    bool tracked = true;
    uint32_t chains = 0;
    // The first two swapchains of a session in order of creation, which simxr_image treats as
    // views 0 and 1.
    obj* view_chain[2] = {nullptr, nullptr};
    // Inputs as scripted, and as the last successful sync saw them.
    std::map<std::string, input> inputs, synced, before_sync;
    // The sets named in the last focused sync. Actions of other sets read as inactive.
    std::set<obj*> active_sets;
    bool synced_ok = false;
    // Position of the head in metres, starting at a standing eye height of 1.6.
    float head[3] = {0.0f, 1.6f, 0.0f};
};

// The single instance behind the entry points. Nothing here locks it, so calls from several
// threads must not overlap.
runtime R;

// The attribute lets the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not take it in this place on a definition.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...)
{
    // Longer text is cut to 511 characters, which can reach a line that carries names from the
    // application.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    R.trace.emplace_back(buf);
    // Binary: the same bytes on every OS, one line per call.
    if (const char* path = std::getenv("SIMXR_TRACE")) {
        // Opening and closing the file for each line keeps the lines written so far even if the
        // process dies in a later call.
        if (FILE* f = std::fopen(path, "ab")) {
            std::fprintf(f, "%s\n", buf);
            std::fclose(f);
        }
    }
}

// Counts and records a misuse, then hands the result back, so a check can do all three in its
// return statement.
XrResult violation(XrResult r, const char* what)
{
    ++R.violations;
    note("violation %s", what);
    return r;
}

// Counts the call and answers an injected failure when one is due.
bool failing(const char* fn, XrResult* out)
{
    // The count rises before the rules are compared, so the first call is number 1. With "fail
    // xrWaitFrame 2 -2", calls 1 and 3 run normally and call 2 returns -2.
    uint32_t n = ++R.calls[fn];
    for (const auto& f : R.cfg.fails) {
        if (f.fn == fn && f.nth == n) {
            note("fail %s %u %d", fn, n, static_cast<int>(f.result));
            *out = f.result;
            return true;
        }
    }
    return false;
}
// A macro because it must return from the entry point that uses it. It stands ahead of the other
// work there, so an injected failure changes nothing but the call count and the trace.
#define GATE(name)                                                                                           \
    do {                                                                                                     \
        XrResult injected_;                                                                                  \
        if (failing(name, &injected_))                                                                       \
            return injected_;                                                                                \
    } while (0)

// Creates a zeroed object owned by R.live until destroy, forget_action or simxr_configure frees
// it.
obj* make(obj::kind_t k)
{
    obj* o = new obj();
    o->kind = k;
    R.live.insert(o);
    return o;
}
// Turns a handle back into its object, or null for a null, unknown or wrongly typed handle.
// Membership in R.live is tested before kind is read, so a pointer that is not in the set is not
// followed.
template <class H>
obj* find(H h, obj::kind_t k)
{
    obj* o = reinterpret_cast<obj*>(h);
    if (!o || !R.live.count(o) || o->kind != k)
        return nullptr;
    return o;
}
// Takes out just the entry in R.live. The caller clears other pointers to the object, such as
// R.sess, R.view_chain or R.active_sets.
void destroy(obj* o)
{
    R.live.erase(o);
    delete o;
}

// Copies an event into the general buffer, with the rest left zero. This works because the event
// structures begin with the same type and next fields; size must not exceed that of the buffer.
void push_event(const void* e, size_t size)
{
    XrEventDataBuffer b{};
    std::memcpy(&b, e, size);
    R.events.push_back(b);
}

// The new state counts at once for the runtime's own checks, while the application learns of it
// when it polls the event. R.sess must be set beforehand, as the event carries its handle.
void set_state(XrSessionState s)
{
    R.state = s;
    XrEventDataSessionStateChanged e{};
    e.type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    e.session = reinterpret_cast<XrSession>(R.sess);
    e.state = s;
    e.time = R.clock;
    push_event(&e, sizeof e);
}

// The usual OpenXR pair of calls: capacity 0 asks for the count, a second call gets the items. For
// the four default rates, a capacity of 2 reports 4 and fails without writing an item.
template <class T>
XrResult two_call(uint32_t capacity, uint32_t* count, T* out, const std::vector<T>& items)
{
    if (!count)
        return XR_ERROR_VALIDATION_FAILURE;
    *count = static_cast<uint32_t>(items.size());
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < items.size())
        return XR_ERROR_SIZE_INSUFFICIENT;
    for (size_t i = 0; i < items.size(); ++i)
        out[i] = items[i];
    return XR_SUCCESS;
}

// GL entry points beyond 1.1 come through the lookup in the caller's context.
using pfn_tex_storage = void(APIENTRY*)(GLenum, GLsizei, GLenum, GLsizei, GLsizei);
// The lookup runs once and its answer is kept for the life of the process, across calls of
// simxr_configure too.
pfn_tex_storage tex_storage()
{
    static pfn_tex_storage p = reinterpret_cast<pfn_tex_storage>(simxr_gl_proc("glTexStorage2D"));
    return p;
}

// ---- instance, system, results ----

const char* const offered[] = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME, XR_EXT_PERFORMANCE_SETTINGS_EXTENSION_NAME,
                               XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME};

XRAPI_ATTR XrResult XRAPI_CALL EnumerateInstanceExtensionProperties(const char* layer, uint32_t capacity,
                                                                   uint32_t* count, XrExtensionProperties* props)
{
    GATE("xrEnumerateInstanceExtensionProperties");
    std::vector<XrExtensionProperties> list;
    // Matches the offered array index for index, so a new extension needs an entry in both. The
    // OpenGL one cannot be switched off by the script.
    bool on[3] = {true, R.cfg.ext_perf, R.cfg.ext_refresh};
    for (int i = 0; i < 3; ++i) {
        if (!on[i])
            continue;
        XrExtensionProperties p{};
        p.type = XR_TYPE_EXTENSION_PROPERTIES;
        std::snprintf(p.extensionName, sizeof p.extensionName, "%s", offered[i]);
        p.extensionVersion = 1;
        list.push_back(p);
    }
    // two_call overwrites whole elements, so the caller's next pointers are copied into the list
    // first to survive.
    if (capacity && props)
        for (uint32_t i = 0; i < capacity && i < list.size(); ++i)
            list[i].next = props[i].next;
    return two_call(capacity, count, props, list);
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateApiLayerProperties(uint32_t, uint32_t* count, XrApiLayerProperties*)
{
    if (count)
        *count = 0;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL CreateInstance(const XrInstanceCreateInfo* ci, XrInstance* out)
{
    GATE("xrCreateInstance");
    if (!ci || !out || ci->type != XR_TYPE_INSTANCE_CREATE_INFO)
        return XR_ERROR_VALIDATION_FAILURE;
    // The state has room for one instance; a second is refused until the first is destroyed.
    if (R.inst)
        return XR_ERROR_LIMIT_REACHED;
    XrVersion v = ci->applicationInfo.apiVersion;
    // Accepts 1.0 with whatever patch number, so 1.0.34 passes and 1.1.0 does not.
    if (XR_VERSION_MAJOR(v) != 1 || XR_VERSION_MINOR(v) != 0)
        return XR_ERROR_API_VERSION_UNSUPPORTED;
    std::string ext;
    bool gl = false, perf = false, refresh = false;
    for (uint32_t i = 0; i < ci->enabledExtensionCount; ++i) {
        const char* e = ci->enabledExtensionNames[i];
        bool g = std::strcmp(e, offered[0]) == 0;
        bool p = std::strcmp(e, offered[1]) == 0 && R.cfg.ext_perf;
        bool r = std::strcmp(e, offered[2]) == 0 && R.cfg.ext_refresh;
        // The debug utilities extension passes although the enumeration does not list it. One that
        // the script has switched off counts as not present.
        if (!g && !p && !r && std::strcmp(e, XR_EXT_DEBUG_UTILS_EXTENSION_NAME) != 0)
            return XR_ERROR_EXTENSION_NOT_PRESENT;
        gl |= g;
        perf |= p;
        refresh |= r;
        if (!ext.empty())
            ext += ',';
        ext += e;
    }
    note("xrCreateInstance api=%u.%u.%u app=\"%s\" %u engine=\"%s\" %u layers=%u ext=%s",
         static_cast<unsigned>(XR_VERSION_MAJOR(v)), static_cast<unsigned>(XR_VERSION_MINOR(v)),
         static_cast<unsigned>(XR_VERSION_PATCH(v)), ci->applicationInfo.applicationName,
         ci->applicationInfo.applicationVersion, ci->applicationInfo.engineName, ci->applicationInfo.engineVersion,
         ci->enabledApiLayerCount, ext.c_str());
    // Created after the checks, so a refused call leaves neither an object nor changed extension
    // flags.
    R.inst = make(obj::instance);
    R.ext_enabled_gl = gl;
    R.ext_enabled_perf = perf;
    R.ext_enabled_refresh = refresh;
    // The requirements call belongs to an instance, so a new instance has to make it again before
    // a session.
    R.requirements_called = false;
    *out = reinterpret_cast<XrInstance>(R.inst);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroyInstance(XrInstance instance)
{
    GATE("xrDestroyInstance");
    obj* o = find(instance, obj::instance);
    if (!o)
        return XR_ERROR_HANDLE_INVALID;
    note("xrDestroyInstance");
    // Frees the instance alone. Sessions, spaces or sets that the application has not destroyed
    // stay in R.live and still show in simxr_live.
    destroy(o);
    R.inst = nullptr;
    R.events.clear();
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL ResultToString(XrInstance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE])
{
    const char* name = nullptr;
// The reflection header calls this macro once per known result, giving a row of tests. A value
// that matches none, say -9999, is printed as XR_UNKNOWN_FAILURE_-9999.
#define SIMXR_RESULT_CASE(n, v)                                                                              \
    if (value == v)                                                                                          \
        name = #n;
    XR_LIST_ENUM_XrResult(SIMXR_RESULT_CASE)
#undef SIMXR_RESULT_CASE
    if (name)
        std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", name);
    else
        std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_UNKNOWN_%s_%d", value < 0 ? "FAILURE" : "SUCCESS",
                      static_cast<int>(value));
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL StructureTypeToString(XrInstance, XrStructureType value,
                                                     char buffer[XR_MAX_STRUCTURE_NAME_SIZE])
{
    const char* name = "XR_UNKNOWN_STRUCTURE_TYPE";
#define SIMXR_TYPE_CASE(n, v)                                                                                \
    if (value == v)                                                                                          \
        name = #n;
    XR_LIST_ENUM_XrStructureType(SIMXR_TYPE_CASE)
#undef SIMXR_TYPE_CASE
    std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "%s", name);
    return XR_SUCCESS;
}

// The one system id there is: xrGetSystem gives it out and the other calls compare against it.
constexpr XrSystemId SYSTEM = 0x5157;

XRAPI_ATTR XrResult XRAPI_CALL GetSystem(XrInstance instance, const XrSystemGetInfo* info, XrSystemId* out)
{
    GATE("xrGetSystem");
    if (!find(instance, obj::instance))
        return XR_ERROR_HANDLE_INVALID;
    if (!info || info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY)
        return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
    note("xrGetSystem hmd");
    *out = SYSTEM;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetOpenGLGraphicsRequirementsKHR(XrInstance instance, XrSystemId system,
                                                                XrGraphicsRequirementsOpenGLKHR* req)
{
    GATE("xrGetOpenGLGraphicsRequirementsKHR");
    if (!find(instance, obj::instance))
        return XR_ERROR_HANDLE_INVALID;
    if (system != SYSTEM)
        return XR_ERROR_SYSTEM_INVALID;
    if (!req || req->type != XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR)
        return XR_ERROR_VALIDATION_FAILURE;
    req->minApiVersionSupported = R.cfg.gl_min;
    req->maxApiVersionSupported = R.cfg.gl_max;
    // Unlocks xrCreateSession, which reports a violation while this is false.
    R.requirements_called = true;
    note("xrGetOpenGLGraphicsRequirementsKHR");
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL StringToPath(XrInstance instance, const char* text, XrPath* out)
{
    GATE("xrStringToPath");
    if (!find(instance, obj::instance))
        return XR_ERROR_HANDLE_INVALID;
    // The order matters for an empty string: its first character is not a slash, so the test stops
    // before strlen(text) - 1 could wrap round. A lone "/" fails the last test.
    if (!text || text[0] != '/' || std::strstr(text, "//") || text[std::strlen(text) - 1] == '/')
        return XR_ERROR_PATH_FORMAT_INVALID;
    auto it = R.paths.find(text);
    if (it == R.paths.end()) {
        // The name is stored first and the new size used as its number, so the first path is 1 and
        // 0 stays free for XR_NULL_PATH. The same text gets the same number again.
        R.path_names.emplace_back(text);
        it = R.paths.emplace(text, static_cast<XrPath>(R.path_names.size())).first;
    }
    *out = it->second;
    return XR_SUCCESS;
}

// ---- session and events ----

XRAPI_ATTR XrResult XRAPI_CALL CreateSession(XrInstance instance, const XrSessionCreateInfo* ci, XrSession* out)
{
    GATE("xrCreateSession");
    if (!find(instance, obj::instance))
        return XR_ERROR_HANDLE_INVALID;
    if (!ci || ci->systemId != SYSTEM)
        return XR_ERROR_SYSTEM_INVALID;
    if (!R.requirements_called)
        return violation(XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING, "session before graphics requirements");
    // The graphics binding hangs on the next pointer. The helper answers null for a usable one and
    // otherwise the text to record.
    if (const char* fault = simxr_gl_binding_fault(ci->next))
        return violation(XR_ERROR_GRAPHICS_DEVICE_INVALID, fault);
    if (R.sess)
        return XR_ERROR_LIMIT_REACHED;
    // Comes before set_state below, which puts this handle into the events.
    R.sess = make(obj::session);
    R.running = false;
    R.in_frame = R.waited = R.first_end_done = false;
    R.clock = 1000000000;
    R.predicted = 0;
    // Counting starts again, so a second session runs the script's "@1" entries anew. Scripted
    // inputs and the head position carry over from the session before.
    R.frames = 0;
    R.rate = R.cfg.display_hz;
    R.tracked = true;
    // The next two swapchains become views 0 and 1 again.
    R.chains = 0;
    R.view_chain[0] = R.view_chain[1] = nullptr;
    note("xrCreateSession %s", simxr_gl_binding_name);
    // Both events are queued now, so the runtime is READY at once and the application reads IDLE
    // and then READY.
    set_state(XR_SESSION_STATE_IDLE);
    set_state(XR_SESSION_STATE_READY);
    *out = reinterpret_cast<XrSession>(R.sess);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySession(XrSession session)
{
    GATE("xrDestroySession");
    obj* o = find(session, obj::session);
    if (!o)
        return XR_ERROR_HANDLE_INVALID;
    // The extra word in the trace shows a session that was destroyed without xrEndSession.
    note("xrDestroySession%s", R.running ? " running" : "");
    destroy(o);
    R.sess = nullptr;
    R.running = false;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL BeginSession(XrSession session, const XrSessionBeginInfo* b)
{
    GATE("xrBeginSession");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    if (!b || b->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    if (R.running)
        return XR_ERROR_SESSION_RUNNING;
    // READY is the state after creation. A second begin after an end fails here, since
    // xrEndSession leaves the state at EXITING.
    if (R.state != XR_SESSION_STATE_READY)
        return violation(XR_ERROR_SESSION_NOT_READY, "begin outside READY");
    R.running = true;
    note("xrBeginSession stereo");
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EndSession(XrSession session)
{
    GATE("xrEndSession");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    if (!R.running)
        return XR_ERROR_SESSION_NOT_RUNNING;
    // The script has to ask for "stopping" first; nothing else in the runtime enters that state.
    if (R.state != XR_SESSION_STATE_STOPPING)
        return violation(XR_ERROR_SESSION_NOT_STOPPING, "end outside STOPPING");
    R.running = false;
    note("xrEndSession");
    set_state(XR_SESSION_STATE_IDLE);
    set_state(XR_SESSION_STATE_EXITING);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL PollEvent(XrInstance instance, XrEventDataBuffer* out)
{
    GATE("xrPollEvent");
    if (!find(instance, obj::instance))
        return XR_ERROR_HANDLE_INVALID;
    // An empty queue answers with a success code and not an error, so the application's loop must
    // compare the result and not just its sign.
    if (R.events.empty())
        return XR_EVENT_UNAVAILABLE;
    *out = R.events.front();
    R.events.pop_front();
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL CreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* ci,
                                                    XrSpace* out)
{
    GATE("xrCreateReferenceSpace");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    if (!ci || ci->referenceSpaceType < XR_REFERENCE_SPACE_TYPE_VIEW ||
        ci->referenceSpaceType > XR_REFERENCE_SPACE_TYPE_STAGE)
        return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
    const XrQuaternionf& q = ci->poseInReferenceSpace.orientation;
    // The squared length must lie within 0.001 of 1. An orientation left at zeros has length 0 and
    // is refused.
    if (std::fabs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1.0f) > 1e-3f)
        return XR_ERROR_POSE_INVALID;
    // The type and pose are checked but not stored, so reference spaces of all types share one
    // origin in xrLocateSpace.
    note("xrCreateReferenceSpace %d", static_cast<int>(ci->referenceSpaceType));
    *out = reinterpret_cast<XrSpace>(make(obj::space));
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySpace(XrSpace space)
{
    GATE("xrDestroySpace");
    obj* o = find(space, obj::space);
    if (!o)
        return XR_ERROR_HANDLE_INVALID;
    note("xrDestroySpace");
    destroy(o);
    return XR_SUCCESS;
}

// ---- views and swapchains ----

XRAPI_ATTR XrResult XRAPI_CALL EnumerateViewConfigurationViews(XrInstance instance, XrSystemId system,
                                                               XrViewConfigurationType type, uint32_t capacity,
                                                               uint32_t* count, XrViewConfigurationView* views)
{
    GATE("xrEnumerateViewConfigurationViews");
    if (!find(instance, obj::instance))
        return XR_ERROR_HANDLE_INVALID;
    if (system != SYSTEM)
        return XR_ERROR_SYSTEM_INVALID;
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    XrViewConfigurationView v{};
    v.type = XR_TYPE_VIEW_CONFIGURATION_VIEW;
    v.recommendedImageRectWidth = R.cfg.rec_w;
    v.recommendedImageRectHeight = R.cfg.rec_h;
    v.maxImageRectWidth = R.cfg.max_w;
    v.maxImageRectHeight = R.cfg.max_h;
    v.recommendedSwapchainSampleCount = 1;
    v.maxSwapchainSampleCount = 1;
    // The views are identical copies, as many as the script asks for.
    std::vector<XrViewConfigurationView> list(R.cfg.views, v);
    note("xrEnumerateViewConfigurationViews capacity=%u", capacity);
    return two_call(capacity, count, views, list);
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count,
                                                         int64_t* formats)
{
    GATE("xrEnumerateSwapchainFormats");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    return two_call(capacity, count, formats, R.cfg.formats);
}

XRAPI_ATTR XrResult XRAPI_CALL CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* ci, XrSwapchain* out)
{
    GATE("xrCreateSwapchain");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    bool listed = false;
    for (int64_t f : R.cfg.formats)
        listed |= f == ci->format;
    if (!listed)
        return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    // The chains modelled here are plain 2D images with one sample, face, layer and level. A size
    // equal to the maximum is still allowed.
    if (ci->width == 0 || ci->height == 0 || ci->width > R.cfg.max_w || ci->height > R.cfg.max_h ||
        ci->sampleCount != 1 || ci->faceCount != 1 || ci->arraySize != 1 || ci->mipCount != 1)
        return violation(XR_ERROR_VALIDATION_FAILURE, "swapchain parameters");
    auto storage = tex_storage();
    if (!storage || !simxr_gl_current())
        return violation(XR_ERROR_GRAPHICS_DEVICE_INVALID, "no GL context for swapchain");
    obj* o = make(obj::swapchain);
    o->w = ci->width;
    o->h = ci->height;
    o->format = ci->format;
    // Numbers the chains created successfully in this session; the third and later ones have no
    // view slot and cannot be read through simxr_image.
    o->view = R.chains++;
    if (o->view < 2)
        R.view_chain[o->view] = o;
    // This runs in the application's GL context, so the texture binding is remembered here and put
    // back after the loop.
    GLint saved = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
    o->textures.resize(R.cfg.images);
    glGenTextures(static_cast<GLsizei>(o->textures.size()), o->textures.data());
    for (GLuint t : o->textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        storage(GL_TEXTURE_2D, 1, static_cast<GLenum>(ci->format), static_cast<GLsizei>(ci->width),
                static_cast<GLsizei>(ci->height));
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
    note("xrCreateSwapchain %ux%u format=0x%x usage=0x%x samples=%u faces=%u array=%u mips=%u", ci->width,
         ci->height, static_cast<unsigned>(ci->format), static_cast<unsigned>(ci->usageFlags), ci->sampleCount,
         ci->faceCount, ci->arraySize, ci->mipCount);
    *out = reinterpret_cast<XrSwapchain>(o);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySwapchain(XrSwapchain chain)
{
    GATE("xrDestroySwapchain");
    obj* o = find(chain, obj::swapchain);
    if (!o)
        return XR_ERROR_HANDLE_INVALID;
    if (simxr_gl_current() && !o->textures.empty())
        glDeleteTextures(static_cast<GLsizei>(o->textures.size()), o->textures.data());
    // simxr_image follows these pointers, so a slot must not outlive its chain.
    for (auto& v : R.view_chain)
        if (v == o)
            v = nullptr;
    note("xrDestroySwapchain");
    destroy(o);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateSwapchainImages(XrSwapchain chain, uint32_t capacity, uint32_t* count,
                                                        XrSwapchainImageBaseHeader* images)
{
    GATE("xrEnumerateSwapchainImages");
    obj* o = find(chain, obj::swapchain);
    if (!o)
        return XR_ERROR_HANDLE_INVALID;
    *count = static_cast<uint32_t>(o->textures.size());
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < o->textures.size())
        return XR_ERROR_SIZE_INSUFFICIENT;
    // The caller passes an array of the OpenGL type behind the base header, which gives the right
    // step between elements. It must have set the type of each one beforehand.
    auto* gl = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
    for (size_t i = 0; i < o->textures.size(); ++i) {
        if (gl[i].type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR)
            return XR_ERROR_VALIDATION_FAILURE;
        gl[i].image = o->textures[i];
    }
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL AcquireSwapchainImage(XrSwapchain chain, const XrSwapchainImageAcquireInfo*,
                                                     uint32_t* index)
{
    GATE("xrAcquireSwapchainImage");
    obj* o = find(chain, obj::swapchain);
    if (!o)
        return XR_ERROR_HANDLE_INVALID;
    if (o->acquired >= 0)
        return violation(XR_ERROR_CALL_ORDER_INVALID, "acquire while an image is held");
    // Keeps the true index even when the caller is given a bad one, so wait and release go on
    // working.
    o->acquired = static_cast<int32_t>(o->next);
    o->waited = false;
    *index = R.cfg.bad_index ? static_cast<uint32_t>(o->textures.size()) : o->next;
    // Images go round in turn: 0, 1, 2, 0 for a chain of three.
    o->next = (o->next + 1) % static_cast<uint32_t>(o->textures.size());
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL WaitSwapchainImage(XrSwapchain chain, const XrSwapchainImageWaitInfo*)
{
    GATE("xrWaitSwapchainImage");
    obj* o = find(chain, obj::swapchain);
    if (!o)
        return XR_ERROR_HANDLE_INVALID;
    // Also refuses a second wait for the same image, under the same text.
    if (o->acquired < 0 || o->waited)
        return violation(XR_ERROR_CALL_ORDER_INVALID, "wait without acquire");
    o->waited = true;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL ReleaseSwapchainImage(XrSwapchain chain, const XrSwapchainImageReleaseInfo*)
{
    GATE("xrReleaseSwapchainImage");
    obj* o = find(chain, obj::swapchain);
    if (!o)
        return XR_ERROR_HANDLE_INVALID;
    if (o->acquired < 0 || !o->waited)
        return violation(XR_ERROR_CALL_ORDER_INVALID, "release without wait");
    if (R.cfg.capture && simxr_gl_current()) {
        // The OpenGL binding lets the runtime use the application's context
        // here; everything it changes is put back.
        GLint tex = 0, align = 0, row = 0, pbo = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
        glGetIntegerv(GL_PACK_ALIGNMENT, &align);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
        glGetIntegerv(0x88ED /* GL_PIXEL_PACK_BUFFER_BINDING */, &pbo);
        using pfn_bind_buffer = void(APIENTRY*)(GLenum, GLuint);
        static pfn_bind_buffer bind_buffer = reinterpret_cast<pfn_bind_buffer>(simxr_gl_proc("glBindBuffer"));
        // With a pack buffer bound, glGetTexImage would take the pointer as an offset into that
        // buffer instead of a memory address.
        if (pbo && bind_buffer)
            bind_buffer(0x88EB /* GL_PIXEL_PACK_BUFFER */, 0);
        // Rows must follow each other without padding to fit the w * h * 4 bytes reserved below.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // For an image of 320 by 336 this is 430,080 bytes. The buffer stays with the chain until
        // the next release or its destruction.
        o->readback.assign(static_cast<size_t>(o->w) * o->h * 4, 0);
        glBindTexture(GL_TEXTURE_2D, o->textures[static_cast<size_t>(o->acquired)]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, o->readback.data());
        // The application does not expect a release to change its GL state, so binding and pack
        // settings return to the saved values.
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
        glPixelStorei(GL_PACK_ALIGNMENT, align);
        glPixelStorei(GL_PACK_ROW_LENGTH, row);
        if (pbo && bind_buffer)
            bind_buffer(0x88EB, static_cast<GLuint>(pbo));
    }
    // Frees the chain for the next acquire; clearing waited makes that image need a wait of its
    // own.
    o->acquired = -1;
    o->waited = false;
    o->released_this_frame = true;
    return XR_SUCCESS;
}

// ---- frames ----

void run_script(uint32_t frame)
{
    // Entries for one frame run in the order of the script, so a stall placed before an input also
    // moves that input's change time.
    for (const auto& s : R.cfg.script) {
        if (s.frame != frame)
            continue;
        if (s.what == "head") {
            for (int k = 0; k < 3; ++k)
                R.head[k] = s.values[static_cast<size_t>(k)];
        } else if (!s.path.empty()) {
            input& in = R.inputs[s.path];
            in.present = !s.lost;
            // "lost" brings no values, so the last pose stays stored and just present is cleared.
            // A later pose line makes the controller present again.
            for (size_t k = 0; k < s.values.size() && k < 7; ++k)
                in.v[k] = s.values[k];
            // xrWaitFrame has already moved the clock to this frame, so the change carries the
            // frame's own time.
            in.changed = R.clock;
        } else if (s.what == "focused")
            set_state(XR_SESSION_STATE_FOCUSED);
        else if (s.what == "visible")
            set_state(XR_SESSION_STATE_VISIBLE);
        else if (s.what == "stopping")
            set_state(XR_SESSION_STATE_STOPPING);
        else if (s.what == "loss_pending")
            set_state(XR_SESSION_STATE_LOSS_PENDING);
        else if (s.what == "untracked")
            R.tracked = false;
        else if (s.what == "tracked")
            R.tracked = true;
        else if (s.what == "stall")
            R.clock += static_cast<int64_t>(s.value * 1e6);
        else if (s.what == "refspace") {
            XrEventDataReferenceSpaceChangePending e{};
            e.type = XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING;
            e.session = reinterpret_cast<XrSession>(R.sess);
            e.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
            push_event(&e, sizeof e);
        } else if (s.what == "lost") {
            XrEventDataEventsLost e{};
            e.type = XR_TYPE_EVENT_DATA_EVENTS_LOST;
            e.lostEventCount = 3;
            push_event(&e, sizeof e);
        } else if (s.what == "perf") {
            XrEventDataPerfSettingsEXT e{};
            e.type = XR_TYPE_EVENT_DATA_PERF_SETTINGS_EXT;
            e.domain = XR_PERF_SETTINGS_DOMAIN_GPU_EXT;
            e.subDomain = XR_PERF_SETTINGS_SUB_DOMAIN_THERMAL_EXT;
            e.toLevel = XR_PERF_SETTINGS_NOTIF_LEVEL_WARNING_EXT;
            push_event(&e, sizeof e);
        } else if (s.what == "instance_loss") {
            XrEventDataInstanceLossPending e{};
            e.type = XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING;
            push_event(&e, sizeof e);
        }
    }
}

// Whole nanoseconds for one frame at the current rate: 11,111,111 at 90 Hz, 13,888,889 at 72 Hz.
int64_t period_ns() { return static_cast<int64_t>(std::llround(1e9 / static_cast<double>(R.rate))); }

XRAPI_ATTR XrResult XRAPI_CALL WaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* fs)
{
    GATE("xrWaitFrame");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    if (!R.running)
        return XR_ERROR_SESSION_NOT_RUNNING;
    // A wait stays open until a begin takes it, so two waits in a row are out of order.
    if (R.waited)
        return violation(XR_ERROR_CALL_ORDER_INVALID, "second wait without begin");
    ++R.frames;
    // The first frame keeps the starting time and enters SYNCHRONIZED. At 90 Hz the frames fall at
    // 1,000,000,000, 1,011,111,111 and so on.
    if (R.frames == 1)
        set_state(XR_SESSION_STATE_SYNCHRONIZED);
    else
        R.clock += period_ns();
    // Runs after the clock step and before the state is read, so a stall delays this frame's own
    // display time and a state change already decides shouldRender.
    run_script(R.frames);
    R.predicted = R.clock;
    fs->predictedDisplayTime = R.clock;
    fs->predictedDisplayPeriod = period_ns();
    // SYNCHRONIZED counts as well, so the application is asked to draw its first frame before
    // VISIBLE has been announced.
    fs->shouldRender = R.state == XR_SESSION_STATE_VISIBLE || R.state == XR_SESSION_STATE_FOCUSED ||
                       R.state == XR_SESSION_STATE_SYNCHRONIZED;
    R.waited = true;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL BeginFrame(XrSession session, const XrFrameBeginInfo*)
{
    GATE("xrBeginFrame");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    if (!R.waited)
        return violation(XR_ERROR_CALL_ORDER_INVALID, "begin without wait");
    R.waited = false;
    R.in_frame = true;
    // A release before this point does not count for the new frame; each chain shown must be
    // released again.
    for (obj* o : R.live)
        if (o->kind == obj::swapchain)
            o->released_this_frame = false;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EndFrame(XrSession session, const XrFrameEndInfo* end)
{
    GATE("xrEndFrame");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    if (!R.in_frame)
        return violation(XR_ERROR_CALL_ORDER_INVALID, "end without begin");
    // Must be exactly the time given out by the last wait, not one the application worked out
    // itself.
    if (end->displayTime != R.predicted)
        return violation(XR_ERROR_TIME_INVALID, "display time not from the wait");
    if (end->environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE)
        return violation(XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED, "blend mode");
    // From here on the frame is over even if its layers are refused below, so the next call must
    // be a new wait.
    R.in_frame = false;
    if (end->layerCount == 0) {
        ++R.empty;
        note("xrEndFrame layers=0");
    } else {
        if (end->layerCount != 1 || end->layers[0]->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION)
            return violation(XR_ERROR_LAYER_INVALID, "layer list");
        const auto* p = reinterpret_cast<const XrCompositionLayerProjection*>(end->layers[0]);
        if (p->viewCount != 2)
            return violation(XR_ERROR_VALIDATION_FAILURE, "projection views");
        for (uint32_t i = 0; i < 2; ++i) {
            const XrSwapchainSubImage& s = p->views[i].subImage;
            obj* o = find(s.swapchain, obj::swapchain);
            // Catches a destroyed or foreign handle and also a chain whose image was left from an
            // earlier frame.
            if (!o || !o->released_this_frame)
                return violation(XR_ERROR_LAYER_INVALID, "swapchain not released this frame");
            // Negative offsets are tested before the sums are cast to unsigned. A rectangle that
            // ends exactly at the image's edge passes.
            if (s.imageRect.offset.x < 0 || s.imageRect.offset.y < 0 ||
                static_cast<uint32_t>(s.imageRect.offset.x + s.imageRect.extent.width) > o->w ||
                static_cast<uint32_t>(s.imageRect.offset.y + s.imageRect.extent.height) > o->h)
                return violation(XR_ERROR_SWAPCHAIN_RECT_INVALID, "image rectangle");
        }
        const XrRect2Di& r = p->views[0].subImage.imageRect;
        // Traces the rectangle of the first view alone, though both were checked.
        note("xrEndFrame layers=1 views=2 rect=%d,%d,%d,%d", r.offset.x, r.offset.y, r.extent.width,
             r.extent.height);
        ++R.shown;
    }
    // The first frame to end without an error, empty or not, brings VISIBLE and FOCUSED. If the
    // script moved the state during that frame, the state is no longer SYNCHRONIZED and the
    // script's choice stands.
    if (!R.first_end_done) {
        R.first_end_done = true;
        if (R.cfg.focus && R.state == XR_SESSION_STATE_SYNCHRONIZED) {
            set_state(XR_SESSION_STATE_VISIBLE);
            set_state(XR_SESSION_STATE_FOCUSED);
        }
    }
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL LocateViews(XrSession session, const XrViewLocateInfo* li, XrViewState* vs,
                                           uint32_t capacity, uint32_t* count, XrView* views)
{
    GATE("xrLocateViews");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    if (li->viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    *count = 2;
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < 2)
        return XR_ERROR_SIZE_INSUFFICIENT;
    // Without tracking the flags are zero but the poses are still written, so the application has
    // to look at the flags.
    vs->viewStateFlags = R.tracked ? (XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                                      XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT)
                                   : 0;
    const float q = 0.7853982f;  // 45 degrees
    // The eyes sit 32 mm to each side of the head, 64 mm apart, both looking straight ahead. The
    // requested space and time are not used.
    for (int i = 0; i < 2; ++i) {
        if (views[i].type != XR_TYPE_VIEW)
            return XR_ERROR_VALIDATION_FAILURE;
        views[i].pose.orientation = {0, 0, 0, 1};
        views[i].pose.position = {R.head[0] + (i == 0 ? -0.032f : 0.032f), R.head[1], R.head[2]};
        // The order is left, right, up, down, which makes 90 degrees in both directions.
        views[i].fov = {-q, q, q, -q};
    }
    return XR_SUCCESS;
}

// The Touch controller's inputs the script can set, with their value count
// (7 for a pose); outputs are bindable but not scripted.
const struct {
    // The part of the path after "input/". The same component may be limited to one hand, so
    // "x/click" exists on the left and not on the right.
    const char* component;
    int32_t hand;  // 0 left, 1 right, 2 both
    int32_t values;
} touch_inputs[] = {
    {"x/click", 0, 1},          {"y/click", 0, 1},          {"menu/click", 0, 1},     {"a/click", 1, 1},
    {"b/click", 1, 1},          {"trigger/value", 2, 1},    {"squeeze/value", 2, 1},  {"thumbstick", 2, 2},
    {"thumbstick/click", 2, 1}, {"aim/pose", 2, 7},         {"grip/pose", 2, 7},
};

// The value count of a Touch input path, 0 for a haptic output, -1 if the
// controller has no such path.
int32_t touch_path(const std::string& path)
{
    static const char* const hands[2] = {"/user/hand/left/", "/user/hand/right/"};
    // "/user/hand/right/input/trigger/value" leaves "input/trigger/value" and answers 1.
    // "/user/hand/left/input/a/click" finds no entry, as that button is on the right, and answers
    // -1.
    for (int32_t h = 0; h < 2; ++h) {
        std::string p = hands[h];
        if (path.compare(0, p.size(), p) != 0)
            continue;
        std::string rest = path.substr(p.size());
        if (rest == "output/haptic")
            return 0;
        for (const auto& t : touch_inputs)
            if ((t.hand == 2 || t.hand == h) && rest == std::string("input/") + t.component)
                return t.values;
    }
    return -1;
}

// ---- actions: bound to the Touch controller's paths by the application's
// suggestions; the script sets the inputs, each sync takes a snapshot ----

const char* const touch_profile = "/interaction_profiles/oculus/touch_controller";

// The reverse of StringToPath. A null or unknown number gives an empty string, which the callers
// take as an invalid path.
std::string path_name(XrPath p)
{
    if (p == XR_NULL_PATH || p > R.path_names.size())
        return "";
    return R.path_names[static_cast<size_t>(p - 1)];
}

// The null path means no restriction and fits each action. Another one must have been declared
// when the action was created.
bool has_subaction(const obj* a, XrPath p)
{
    if (p == XR_NULL_PATH)
        return true;
    for (XrPath s : a->subactions)
        if (s == p)
            return true;
    return false;
}

// The bound paths of the action under the subaction path (all for none).
std::vector<std::string> bound_under(const obj* a, XrPath sub)
{
    std::vector<std::string> out;
    // The added slash makes the prefix end at a whole path element. With no subaction the prefix
    // is empty and matches each bound path.
    std::string prefix = sub == XR_NULL_PATH ? "" : path_name(sub) + "/";
    for (const auto& b : a->bound)
        if (b.compare(0, prefix.size(), prefix) == 0)
            out.push_back(b);
    return out;
}

XRAPI_ATTR XrResult XRAPI_CALL CreateActionSet(XrInstance instance, const XrActionSetCreateInfo* ci, XrActionSet* out)
{
    GATE("xrCreateActionSet");
    if (!find(instance, obj::instance))
        return XR_ERROR_HANDLE_INVALID;
    // Looks for the terminator inside the array before the name is used as a string, so an
    // unterminated name is not read past its end.
    if (!ci || !out || std::memchr(ci->actionSetName, 0, sizeof ci->actionSetName) == nullptr ||
        ci->actionSetName[0] == 0)
        return violation(XR_ERROR_NAME_INVALID, "action set name");
    note("xrCreateActionSet %s", ci->actionSetName);
    *out = reinterpret_cast<XrActionSet>(make(obj::action_set));
    return XR_SUCCESS;
}

// Action spaces hold a plain pointer to their action, so it is cleared in them before the action
// is freed.
void forget_action(obj* a)
{
    for (obj* o : R.live)
        if (o->kind == obj::space && o->of_action == a)
            o->of_action = nullptr;
    R.live.erase(a);
    delete a;
}

// Frees the set's actions with it.
XRAPI_ATTR XrResult XRAPI_CALL DestroyActionSet(XrActionSet set)
{
    GATE("xrDestroyActionSet");
    obj* o = find(set, obj::action_set);
    if (!o)
        return XR_ERROR_HANDLE_INVALID;
    // The actions are gathered first because forget_action erases from R.live, which would
    // invalidate the iterator of a loop over it.
    std::vector<obj*> actions;
    for (obj* a : R.live)
        if (a->kind == obj::action && a->set == o)
            actions.push_back(a);
    for (obj* a : actions)
        forget_action(a);
    // The set could still be there from the last sync, and its pointer must not remain after
    // destroy.
    R.active_sets.erase(o);
    note("xrDestroyActionSet actions=%u", static_cast<unsigned>(actions.size()));
    destroy(o);
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL CreateAction(XrActionSet set, const XrActionCreateInfo* ci, XrAction* out)
{
    GATE("xrCreateAction");
    obj* s = find(set, obj::action_set);
    if (!s)
        return XR_ERROR_HANDLE_INVALID;
    // Attaching freezes a set, so its actions have to be created before that.
    if (s->attached)
        return violation(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED, "action created after attach");
    if (!ci || !out || std::memchr(ci->actionName, 0, sizeof ci->actionName) == nullptr || ci->actionName[0] == 0)
        return violation(XR_ERROR_NAME_INVALID, "action name");
    if (ci->countSubactionPaths > 0 && !ci->subactionPaths)
        return violation(XR_ERROR_VALIDATION_FAILURE, "subaction paths");
    obj* a = make(obj::action);
    // State reads go through this link to find out whether the set is attached and was synced.
    a->set = s;
    a->type = ci->actionType;
    a->name = ci->actionName;
    for (uint32_t i = 0; i < ci->countSubactionPaths; ++i)
        a->subactions.push_back(ci->subactionPaths[i]);
    note("xrCreateAction %s", ci->actionName);
    *out = reinterpret_cast<XrAction>(a);
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL DestroyAction(XrAction a)
{
    obj* o = find(a, obj::action);
    if (!o)
        return XR_ERROR_HANDLE_INVALID;
    forget_action(o);
    return XR_SUCCESS;
}

// Compares the action type with the value count from touch_path. Boolean and float both take one
// value, so a boolean action can be bound to a trigger. An unknown path, -1, fits no type.
bool type_fits(XrActionType t, int32_t values)
{
    switch (t) {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
    case XR_ACTION_TYPE_FLOAT_INPUT:
        return values == 1;
    case XR_ACTION_TYPE_VECTOR2F_INPUT:
        return values == 2;
    case XR_ACTION_TYPE_POSE_INPUT:
        return values == 7;
    case XR_ACTION_TYPE_VIBRATION_OUTPUT:
        return values == 0;
    default:
        return false;
    }
}

// Looks at the live sets, so destroying the attached sets makes suggesting and attaching possible
// again.
static bool any_set_attached()
{
    for (const obj* o : R.live)
        if (o->kind == obj::action_set && o->attached)
            return true;
    return false;
}

// Only the Touch profile is simulated; other profiles are accepted unused.
XRAPI_ATTR XrResult XRAPI_CALL SuggestBindings(XrInstance instance, const XrInteractionProfileSuggestedBinding* s)
{
    GATE("xrSuggestInteractionProfileBindings");
    if (!find(instance, obj::instance))
        return XR_ERROR_HANDLE_INVALID;
    if (!s || (s->countSuggestedBindings > 0 && !s->suggestedBindings))
        return violation(XR_ERROR_VALIDATION_FAILURE, "suggested bindings");
    if (any_set_attached())
        return violation(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED, "bindings suggested after attach");
    bool touch = path_name(s->interactionProfile) == touch_profile;
    if (path_name(s->interactionProfile).empty())
        return XR_ERROR_PATH_INVALID;
    // Collected first and applied after the loop, so one bad entry refuses the whole suggestion
    // and leaves the earlier bindings in place.
    std::vector<std::pair<obj*, std::string>> bindings;
    for (uint32_t i = 0; i < s->countSuggestedBindings; ++i) {
        obj* a = find(s->suggestedBindings[i].action, obj::action);
        if (!a)
            return XR_ERROR_HANDLE_INVALID;
        std::string p = path_name(s->suggestedBindings[i].binding);
        if (p.empty())
            return XR_ERROR_PATH_INVALID;
        // For another profile the paths must exist as strings but are not checked against the
        // controller.
        if (touch && !type_fits(a->type, touch_path(p))) {
            note("xrSuggestInteractionProfileBindings unsupported %s for %s", p.c_str(), a->name.c_str());
            return XR_ERROR_PATH_UNSUPPORTED;
        }
        bindings.emplace_back(a, p);
    }
    note("xrSuggestInteractionProfileBindings %u", s->countSuggestedBindings);
    if (!touch)
        return XR_SUCCESS;
    // A later suggestion for the profile takes the place of the earlier one.
    for (obj* o : R.live)
        if (o->kind == obj::action)
            o->bound.clear();
    for (auto& b : bindings)
        b.first->bound.push_back(b.second);
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL AttachActionSets(XrSession session, const XrSessionActionSetsAttachInfo* ai)
{
    GATE("xrAttachSessionActionSets");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    if (!ai || (ai->countActionSets > 0 && !ai->actionSets))
        return violation(XR_ERROR_VALIDATION_FAILURE, "attach info");
    if (any_set_attached())
        return violation(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED, "second attach");
    // The handles are checked before one is marked, so a bad handle leaves every set unattached.
    for (uint32_t i = 0; i < ai->countActionSets; ++i)
        if (!find(ai->actionSets[i], obj::action_set))
            return XR_ERROR_HANDLE_INVALID;
    for (uint32_t i = 0; i < ai->countActionSets; ++i)
        find(ai->actionSets[i], obj::action_set)->attached = true;
    note("xrAttachSessionActionSets");
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL CreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* ci, XrSpace* out)
{
    GATE("xrCreateActionSpace");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    obj* a = ci ? find(ci->action, obj::action) : nullptr;
    if (!a || !out)
        return XR_ERROR_HANDLE_INVALID;
    // Pose actions are the kind that has a position to follow; xrLocateSpace reads their seven
    // values.
    if (a->type != XR_ACTION_TYPE_POSE_INPUT)
        return violation(XR_ERROR_ACTION_TYPE_MISMATCH, "action space of a non-pose action");
    if (!has_subaction(a, ci->subactionPath))
        return violation(XR_ERROR_PATH_UNSUPPORTED, "action space subaction path");
    const XrQuaternionf& q = ci->poseInActionSpace.orientation;
    // Allows the squared length to be off by 0.01, a wider margin than for reference spaces.
    if (std::fabs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1.0f) > 0.01f)
        return violation(XR_ERROR_POSE_INVALID, "action space pose");
    obj* sp = make(obj::space);
    // This pointer is what tells an action space from a reference space later.
    sp->of_action = a;
    sp->subaction = ci->subactionPath;
    sp->offset = ci->poseInActionSpace;
    note("xrCreateActionSpace %s %s", a->name.c_str(), path_name(ci->subactionPath).c_str());
    *out = reinterpret_cast<XrSpace>(sp);
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL SyncActions(XrSession session, const XrActionsSyncInfo* si)
{
    GATE("xrSyncActions");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    if (!si || (si->countActiveActionSets > 0 && !si->activeActionSets))
        return violation(XR_ERROR_VALIDATION_FAILURE, "sync info");
    // Filled locally and stored at the end, so a call that fails halfway keeps the sets of the
    // sync before.
    std::set<obj*> sets;
    for (uint32_t i = 0; i < si->countActiveActionSets; ++i) {
        obj* s = find(si->activeActionSets[i].actionSet, obj::action_set);
        if (!s)
            return XR_ERROR_HANDLE_INVALID;
        if (!s->attached)
            return violation(XR_ERROR_ACTIONSET_NOT_ATTACHED, "sync of an unattached set");
        sets.insert(s);
    }
    // Keeps the snapshot of the previous sync, against which the state reads find out whether a
    // value has changed.
    R.before_sync = R.synced;
    // Without focus the inputs read as inactive. The emptied snapshot becomes before_sync next
    // time, so a button held through the loss of focus counts as changed when focus returns. The
    // result is a success code.
    if (R.state != XR_SESSION_STATE_FOCUSED) {
        R.synced_ok = false;
        R.synced.clear();
        R.active_sets.clear();
        return XR_SESSION_NOT_FOCUSED;
    }
    R.synced_ok = true;
    // A copy, so what the script sets afterwards stays unseen until the next sync and the reads of
    // one frame agree.
    R.synced = R.inputs;
    R.active_sets = sets;
    return XR_SUCCESS;
}

// The action of a state read, checked; the synced inputs it is bound to
// under the subaction path. Active when the set was synced and a path binds.
XrResult state_inputs(const XrActionStateGetInfo* gi, XrActionType type, const std::map<std::string, input>& from,
                      std::vector<input>* out, bool* active)
{
    obj* a = gi ? find(gi->action, obj::action) : nullptr;
    if (!a)
        return XR_ERROR_HANDLE_INVALID;
    if (a->type != type)
        return violation(XR_ERROR_ACTION_TYPE_MISMATCH, "state read of another type");
    if (!a->set->attached)
        return violation(XR_ERROR_ACTIONSET_NOT_ATTACHED, "state read of an unattached set");
    if (!has_subaction(a, gi->subactionPath))
        return violation(XR_ERROR_PATH_UNSUPPORTED, "state read subaction path");
    out->clear();
    *active = false;
    // An action that was not synced is no error: the read succeeds, inactive and without inputs.
    if (!R.synced_ok || !R.active_sets.count(a->set))
        return XR_SUCCESS;
    // A bound path that the script has not set still makes the action active, with a default input
    // of zeros.
    for (const auto& p : bound_under(a, gi->subactionPath)) {
        auto it = from.find(p);
        out->push_back(it == from.end() ? input{} : it->second);
        *active = true;
    }
    return XR_SUCCESS;
}

// Bound inputs combine as the largest value, the last change time with them.
void combine(const std::vector<input>& in, float* value, int64_t* changed)
{
    *value = 0.0f;
    *changed = 0;
    // The magnitudes are compared and the sign is kept: -0.8 and 0.5 give -0.8. For buttons this
    // means pressed if one of the bound ones is pressed.
    for (const input& i : in) {
        if (std::fabs(i.v[0]) > std::fabs(*value))
            *value = i.v[0];
        if (i.changed > *changed)
            *changed = i.changed;
    }
}

// A button or value read: the combined value now and at the sync before.
struct scalar {
    bool active;
    // The combined value at the last sync and at the one before it, which the callers compare in
    // their own way.
    float now, before;
    int64_t changed;
};
// Shared by the boolean and float reads. The caller's output is passed in just to be tested for
// null; the caller fills it from s.
XrResult scalar_state(XrSession session, const XrActionStateGetInfo* gi, XrActionType type, const void* out,
                      scalar* s)
{
    if (!find(session, obj::session) || !out)
        return XR_ERROR_HANDLE_INVALID;
    std::vector<input> now, was;
    bool was_active = false;
    XrResult r = state_inputs(gi, type, R.synced, &now, &s->active);
    if (r < 0)
        return r;
    // The result is not needed: the same checks have passed in the call above. This one differs
    // only in reading the older snapshot.
    state_inputs(gi, type, R.before_sync, &was, &was_active);
    int64_t unused = 0;
    combine(now, &s->now, &s->changed);
    combine(was, &s->before, &unused);
    if (!s->active)
        *s = scalar{false, 0.0f, 0.0f, 0};
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetBoolean(XrSession session, const XrActionStateGetInfo* gi, XrActionStateBoolean* s)
{
    GATE("xrGetActionStateBoolean");
    scalar v{};
    XrResult r = scalar_state(session, gi, XR_ACTION_TYPE_BOOLEAN_INPUT, s, &v);
    if (r < 0)
        return r;
    s->isActive = v.active ? XR_TRUE : XR_FALSE;
    // Whatever is not zero counts as pressed, so a trigger at 0.1 bound to a boolean action reads
    // as true.
    s->currentState = v.now != 0.0f ? XR_TRUE : XR_FALSE;
    // Compares pressed with pressed and not the values: a trigger going from 0.2 to 0.7 is no
    // change here, but is one for xrGetActionStateFloat.
    s->changedSinceLastSync = (v.now != 0.0f) != (v.before != 0.0f) ? XR_TRUE : XR_FALSE;
    s->lastChangeTime = v.changed;
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL GetFloat(XrSession session, const XrActionStateGetInfo* gi, XrActionStateFloat* s)
{
    GATE("xrGetActionStateFloat");
    scalar v{};
    XrResult r = scalar_state(session, gi, XR_ACTION_TYPE_FLOAT_INPUT, s, &v);
    if (r < 0)
        return r;
    s->isActive = v.active ? XR_TRUE : XR_FALSE;
    s->currentState = v.now;
    s->changedSinceLastSync = v.now != v.before ? XR_TRUE : XR_FALSE;
    s->lastChangeTime = v.changed;
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL GetVector2f(XrSession session, const XrActionStateGetInfo* gi,
                                           XrActionStateVector2f* s)
{
    GATE("xrGetActionStateVector2f");
    if (!find(session, obj::session) || !s)
        return XR_ERROR_HANDLE_INVALID;
    std::vector<input> now;
    bool active = false;
    XrResult r = state_inputs(gi, XR_ACTION_TYPE_VECTOR2F_INPUT, R.synced, &now, &active);
    if (r < 0)
        return r;
    s->isActive = active ? XR_TRUE : XR_FALSE;
    // Takes the first bound path, without combining several. now has an element whenever active is
    // true, as state_inputs sets the two together.
    s->currentState = active ? XrVector2f{now[0].v[0], now[0].v[1]} : XrVector2f{0, 0};
    s->changedSinceLastSync = XR_FALSE;
    s->lastChangeTime = active ? now[0].changed : 0;
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL GetPose(XrSession session, const XrActionStateGetInfo* gi, XrActionStatePose* s)
{
    GATE("xrGetActionStatePose");
    if (!find(session, obj::session) || !s)
        return XR_ERROR_HANDLE_INVALID;
    std::vector<input> now;
    bool active = false;
    XrResult r = state_inputs(gi, XR_ACTION_TYPE_POSE_INPUT, R.synced, &now, &active);
    if (r < 0)
        return r;
    // Active means synced and bound. A controller marked as lost is still active here, and its
    // missing pose shows in xrLocateSpace.
    s->isActive = active ? XR_TRUE : XR_FALSE;
    return XR_SUCCESS;
}

// Turns v by the unit quaternion q, where u is its vector part; c is u x v and d is u x c. A
// quarter turn about y, (0, 0.7071, 0, 0.7071), takes (0, 0, -1) to (-1, 0, 0).
XrVector3f rotate(const XrQuaternionf& q, const XrVector3f& v)
{
    // v + 2w(u x v) + 2u x (u x v)
    const float ux = q.x, uy = q.y, uz = q.z;
    const float cx = uy * v.z - uz * v.y, cy = uz * v.x - ux * v.z, cz = ux * v.y - uy * v.x;
    const float dx = uy * cz - uz * cy, dy = uz * cx - ux * cz, dz = ux * cy - uy * cx;
    return {v.x + 2 * (q.w * cx + dx), v.y + 2 * (q.w * cy + dy), v.z + 2 * (q.w * cz + dz)};
}

// The product a * b applies b first and then a, so the order of the arguments matters.
XrQuaternionf multiply(const XrQuaternionf& a, const XrQuaternionf& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Reference spaces all sit at the tracking origin; an action space is at its
// bound pose as last synced, times its offset.
XRAPI_ATTR XrResult XRAPI_CALL LocateSpace(XrSpace space, XrSpace base, XrTime, XrSpaceLocation* loc)
{
    GATE("xrLocateSpace");
    obj* sp = find(space, obj::space);
    obj* b = find(base, obj::space);
    if (!sp || !b || !loc)
        return XR_ERROR_HANDLE_INVALID;
    // Set before the early returns below, so each of them answers success with an identity pose
    // that the empty flags mark as not valid.
    loc->locationFlags = 0;
    loc->pose = XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
    // Locating relative to an action space is not simulated and gives no valid pose.
    if (b->of_action)
        return XR_SUCCESS;
    const XrSpaceLocationFlags all = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                                     XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT |
                                     XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    // Both spaces are reference spaces and share one origin, so the identity pose set above is the
    // answer.
    if (!sp->of_action) {
        loc->locationFlags = all;
        return XR_SUCCESS;
    }
    obj* a = sp->of_action;
    if (!R.synced_ok || !R.active_sets.count(a->set))
        return XR_SUCCESS;
    std::vector<std::string> bound = bound_under(a, sp->subaction);
    if (bound.empty())
        return XR_SUCCESS;
    // A controller the script never placed is not tracked.
    auto it = R.synced.find(bound[0]);
    if (it == R.synced.end() || !it->second.present)
        return XR_SUCCESS;
    const input& pose = it->second;
    const XrQuaternionf q{pose.v[3], pose.v[4], pose.v[5], pose.v[6]};
    // The offset is given in the controller's own axes, so it is turned by the controller's
    // orientation before being added. A controller at (0.2, 1, -0.3) without rotation and an
    // offset of (0, 0, -0.1) give (0.2, 1, -0.4).
    const XrVector3f off = rotate(q, sp->offset.position);
    loc->pose.orientation = multiply(q, sp->offset.orientation);
    loc->pose.position = {pose.v[0] + off.x, pose.v[1] + off.y, pose.v[2] + off.z};
    loc->locationFlags = all;
    return XR_SUCCESS;
}

// The haptic output of the action under the subaction path; "" when the
// action is not a bound vibration.
XrResult haptic_target(XrSession session, const XrHapticActionInfo* hi, std::string* where)
{
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    obj* a = hi ? find(hi->action, obj::action) : nullptr;
    if (!a)
        return XR_ERROR_HANDLE_INVALID;
    if (a->type != XR_ACTION_TYPE_VIBRATION_OUTPUT)
        return violation(XR_ERROR_ACTION_TYPE_MISMATCH, "haptic on a non-vibration action");
    if (!a->set->attached)
        return violation(XR_ERROR_ACTIONSET_NOT_ATTACHED, "haptic on an unattached set");
    if (!has_subaction(a, hi->subactionPath))
        return violation(XR_ERROR_PATH_UNSUPPORTED, "haptic subaction path");
    where->clear();
    // Each path gets a space in front, so the callers can append the text directly to their trace
    // line. With no subaction path, both hands can appear.
    for (const auto& p : bound_under(a, hi->subactionPath))
        *where += " " + p;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL ApplyHaptic(XrSession session, const XrHapticActionInfo* hi,
                                           const XrHapticBaseHeader* h)
{
    GATE("xrApplyHapticFeedback");
    std::string where;
    XrResult r = haptic_target(session, hi, &where);
    if (r < 0)
        return r;
    // The type is checked before the cast, as the base header alone does not say which structure
    // follows.
    if (!h || h->type != XR_TYPE_HAPTIC_VIBRATION)
        return XR_ERROR_VALIDATION_FAILURE;
    const auto* v = reinterpret_cast<const XrHapticVibration*>(h);
    // Seven significant digits keep close amplitudes apart in the trace.
    note("xrApplyHapticFeedback dur=%" PRId64 " freq=%g amp=%.7g%s", v->duration,
         static_cast<double>(v->frequency), static_cast<double>(v->amplitude), where.c_str());
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL StopHaptic(XrSession session, const XrHapticActionInfo* hi)
{
    GATE("xrStopHapticFeedback");
    std::string where;
    XrResult r = haptic_target(session, hi, &where);
    if (r < 0)
        return r;
    note("xrStopHapticFeedback%s", where.c_str());
    return XR_SUCCESS;
}

// ---- extensions ----

XRAPI_ATTR XrResult XRAPI_CALL PerfLevel(XrSession session, XrPerfSettingsDomainEXT domain,
                                         XrPerfSettingsLevelEXT level)
{
    GATE("xrPerfSettingsSetPerformanceLevelEXT");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    note("xrPerfSettingsSetPerformanceLevelEXT domain=%d level=%d", static_cast<int>(domain), static_cast<int>(level));
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL EnumerateRates(XrSession session, uint32_t capacity, uint32_t* count, float* rates)
{
    GATE("xrEnumerateDisplayRefreshRatesFB");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    return two_call(capacity, count, rates, R.cfg.rates);
}
XRAPI_ATTR XrResult XRAPI_CALL GetRate(XrSession session, float* rate)
{
    GATE("xrGetDisplayRefreshRateFB");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    *rate = R.rate;
    return XR_SUCCESS;
}
XRAPI_ATTR XrResult XRAPI_CALL RequestRate(XrSession session, float rate)
{
    GATE("xrRequestDisplayRefreshRateFB");
    if (!find(session, obj::session))
        return XR_ERROR_HANDLE_INVALID;
    // Recorded before the checks, so the trace shows refused requests too.
    note("xrRequestDisplayRefreshRateFB %.0f", static_cast<double>(rate));
    bool listed = false;
    for (float r : R.cfg.rates)
        listed |= std::fabs(r - rate) < 0.01f;
    if (!listed || R.cfg.policy == "reject")
        return XR_ERROR_DISPLAY_REFRESH_RATE_UNSUPPORTED_FB;
    // Asking for the current rate succeeds without an event. Going from 90 to 72 queues an event
    // with both rates, and the next frame step already uses the new period.
    if (R.cfg.policy == "accept" && std::fabs(R.rate - rate) >= 0.01f) {
        XrEventDataDisplayRefreshRateChangedFB e{};
        e.type = XR_TYPE_EVENT_DATA_DISPLAY_REFRESH_RATE_CHANGED_FB;
        e.fromDisplayRefreshRate = R.rate;
        e.toDisplayRefreshRate = rate;
        R.rate = rate;
        push_event(&e, sizeof e);
    }
    return XR_SUCCESS;
}

// ---- dispatch ----

XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* out);

// One function the loader can ask for by name, with the condition for giving it out.
struct entry {
    const char* name;
    PFN_xrVoidFunction fn;
    int needs;  // 0 core, 1 opengl, 2 perf, 3 refresh; -1 callable without an instance
};
#define E(n, f, k) {n, reinterpret_cast<PFN_xrVoidFunction>(f), k}
// The functions are reachable through this table alone, so a new entry point needs a line here.
// The names must be the official OpenXR ones; the order does not matter.
const entry table[] = {
    E("xrGetInstanceProcAddr", GetInstanceProcAddr, -1),
    E("xrEnumerateInstanceExtensionProperties", EnumerateInstanceExtensionProperties, -1),
    E("xrEnumerateApiLayerProperties", EnumerateApiLayerProperties, -1),
    E("xrCreateInstance", CreateInstance, -1),
    E("xrDestroyInstance", DestroyInstance, 0),
    E("xrResultToString", ResultToString, 0),
    E("xrStructureTypeToString", StructureTypeToString, 0),
    E("xrGetSystem", GetSystem, 0),
    E("xrStringToPath", StringToPath, 0),
    E("xrCreateSession", CreateSession, 0),
    E("xrDestroySession", DestroySession, 0),
    E("xrBeginSession", BeginSession, 0),
    E("xrEndSession", EndSession, 0),
    E("xrPollEvent", PollEvent, 0),
    E("xrCreateReferenceSpace", CreateReferenceSpace, 0),
    E("xrDestroySpace", DestroySpace, 0),
    E("xrEnumerateViewConfigurationViews", EnumerateViewConfigurationViews, 0),
    E("xrEnumerateSwapchainFormats", EnumerateSwapchainFormats, 0),
    E("xrCreateSwapchain", CreateSwapchain, 0),
    E("xrDestroySwapchain", DestroySwapchain, 0),
    E("xrEnumerateSwapchainImages", EnumerateSwapchainImages, 0),
    E("xrAcquireSwapchainImage", AcquireSwapchainImage, 0),
    E("xrWaitSwapchainImage", WaitSwapchainImage, 0),
    E("xrReleaseSwapchainImage", ReleaseSwapchainImage, 0),
    E("xrWaitFrame", WaitFrame, 0),
    E("xrBeginFrame", BeginFrame, 0),
    E("xrEndFrame", EndFrame, 0),
    E("xrLocateViews", LocateViews, 0),
    E("xrCreateActionSet", CreateActionSet, 0),
    E("xrDestroyActionSet", DestroyActionSet, 0),
    E("xrCreateAction", CreateAction, 0),
    E("xrDestroyAction", DestroyAction, 0),
    E("xrSuggestInteractionProfileBindings", SuggestBindings, 0),
    E("xrAttachSessionActionSets", AttachActionSets, 0),
    E("xrCreateActionSpace", CreateActionSpace, 0),
    E("xrSyncActions", SyncActions, 0),
    E("xrGetActionStateBoolean", GetBoolean, 0),
    E("xrGetActionStateFloat", GetFloat, 0),
    E("xrGetActionStateVector2f", GetVector2f, 0),
    E("xrGetActionStatePose", GetPose, 0),
    E("xrLocateSpace", LocateSpace, 0),
    E("xrApplyHapticFeedback", ApplyHaptic, 0),
    E("xrStopHapticFeedback", StopHaptic, 0),
    E("xrGetOpenGLGraphicsRequirementsKHR", GetOpenGLGraphicsRequirementsKHR, 1),
    E("xrPerfSettingsSetPerformanceLevelEXT", PerfLevel, 2),
    E("xrEnumerateDisplayRefreshRatesFB", EnumerateRates, 3),
    E("xrGetDisplayRefreshRateFB", GetRate, 3),
    E("xrRequestDisplayRefreshRateFB", RequestRate, 3),
};
#undef E

XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* out)
{
    if (!name || !out)
        return XR_ERROR_VALIDATION_FAILURE;
    *out = nullptr;
    for (const auto& e : table) {
        if (std::strcmp(e.name, name) != 0)
            continue;
        // Before an instance exists, just the functions marked -1 are given out.
        if (instance == XR_NULL_HANDLE && e.needs != -1)
            return XR_ERROR_HANDLE_INVALID;
        bool enabled = e.needs <= 0 || (e.needs == 1 && R.ext_enabled_gl) || (e.needs == 2 && R.ext_enabled_perf) ||
                       (e.needs == 3 && R.ext_enabled_refresh);
        if (!enabled)
            return XR_ERROR_FUNCTION_UNSUPPORTED;
        // Lookups of extension functions count towards a failure rule for xrGetInstanceProcAddr
        // and core ones do not, so nth does not depend on how many core functions the loader asks
        // for.
        if (e.needs > 0) {
            XrResult injected;
            if (failing("xrGetInstanceProcAddr", &injected))
                return injected;
        }
        *out = e.fn;
        return XR_SUCCESS;
    }
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

// The whole word must be a number: "0.5" passes, "0.5x" and an empty word do not.
bool number(const std::string& word, float* out)
{
    char* end = nullptr;
    double v = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0')
        return false;
    *out = static_cast<float>(v);
    return true;
}

// The arguments of a frame line: one number for the session events, the
// values of a controller input ("right/trigger/value 1", "left/aim/pose
// x y z qx qy qz qw" or "lost"), or the head position ("head x y z").
bool script_line(std::istringstream& in, scripted* s, std::string* error)
{
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    int32_t want = -1;
    if (s->what == "head") {
        want = 3;
    } else if (s->what.compare(0, 5, "left/") == 0 || s->what.compare(0, 6, "right/") == 0) {
        // "left/aim/pose" splits at the first slash into "/user/hand/left/input/aim/pose", for
        // which touch_path answers 7.
        size_t slash = s->what.find('/');
        s->path = "/user/hand/" + s->what.substr(0, slash) + "/input/" + s->what.substr(slash + 1);
        want = touch_path(s->path);
        if (want <= 0) {
            *error = "no such controller input " + s->what;
            return false;
        }
        // Accepted for poses alone; for another input the word "lost" is reported as a bad number.
        if (want == 7 && words.size() == 1 && words[0] == "lost") {
            s->lost = true;
            return true;
        }
    } else {
        // A session event without a number keeps value 0. Its name is not checked here, and
        // run_script passes over a name it does not know.
        if (!words.empty())
            s->value = std::strtod(words[0].c_str(), nullptr);
        return true;
    }
    for (const auto& word : words) {
        float v = 0;
        if (!number(word, &v)) {
            *error = "bad number " + word + " for " + s->what;
            return false;
        }
        s->values.push_back(v);
    }
    // Too few and too many values are both refused, so a pose line needs exactly seven.
    if (static_cast<int32_t>(s->values.size()) != want) {
        *error = s->what + " takes " + std::to_string(want) + " values";
        return false;
    }
    return true;
}

// Reads settings separated by line ends or semicolons and stores each as it comes. On an error it
// stops there, with the settings before it already in cfg.
bool parse(const std::string& text, config* cfg, std::string* error)
{
    std::string line;
    std::istringstream all(text);
    while (std::getline(all, line, '\n')) {
        std::istringstream parts(line);
        std::string segment;
        while (std::getline(parts, segment, ';')) {
            std::istringstream in(segment);
            std::string key;
            // A "#" hides its segment up to the next semicolon or line end, so text after a
            // semicolon in a comment is read as a setting.
            if (!(in >> key) || key[0] == '#')
                continue;
            if (key == "display") {
                in >> cfg->display_hz;
            } else if (key == "rates") {
                // A list replaces the defaults and does not add to them.
                cfg->rates.clear();
                float r;
                while (in >> r)
                    cfg->rates.push_back(r);
            } else if (key == "policy") {
                in >> cfg->policy;
            } else if (key == "extensions") {
                // Both are switched off first, so "extensions perf" leaves the refresh rate
                // extension out and "extensions" alone removes both.
                cfg->ext_perf = cfg->ext_refresh = false;
                std::string e;
                while (in >> e) {
                    cfg->ext_perf |= e == "perf";
                    cfg->ext_refresh |= e == "refresh";
                }
            } else if (key == "formats") {
                cfg->formats.clear();
                std::string f;
                while (in >> f)
                    cfg->formats.push_back(f == "srgb8a8" ? GL_SRGB8_ALPHA8_ : f == "rgba8" ? GL_RGBA8_ : 0x8051);
            } else if (key == "recommended") {
                in >> cfg->rec_w >> cfg->rec_h;
            } else if (key == "max") {
                in >> cfg->max_w >> cfg->max_h;
            } else if (key == "gl_range") {
                // "gl_range 4.3 4.6" reads as 4, dot, 3, then 4, dot, 6. The two versions are
                // separated by a space.
                uint32_t a, b, c, d;
                char dot;
                in >> a >> dot >> b >> c >> dot >> d;
                cfg->gl_min = XR_MAKE_VERSION(a, b, 0);
                cfg->gl_max = XR_MAKE_VERSION(c, d, 0);
            } else if (key == "views") {
                in >> cfg->views;
            } else if (key == "images") {
                in >> cfg->images;
            } else if (key == "bad_index") {
                cfg->bad_index = true;
            } else if (key == "capture") {
                std::string v;
                in >> v;
                cfg->capture = v == "on";
            } else if (key == "nofocus") {
                cfg->focus = false;
            } else if (key == "fail") {
                // The count and the result are optional: "fail xrEndFrame" makes the first call
                // return XR_ERROR_RUNTIME_FAILURE.
                fail_rule f{"", 1, XR_ERROR_RUNTIME_FAILURE};
                int32_t r = 0;
                in >> f.fn;
                if (in >> f.nth) {
                    if (in >> r)
                        f.result = static_cast<XrResult>(r);
                } else {
                    // A word that is not a number would leave 0 in nth, and no call has that
                    // number.
                    f.nth = 1;
                }
                cfg->fails.push_back(f);
            } else if (key[0] == '@') {
                // "@12 stall 20" takes the 12 after the sign as its frame, then the event's name,
                // and script_line reads the rest.
                scripted s{static_cast<uint32_t>(std::atoi(key.c_str() + 1)), "", 0, "", {}, false};
                in >> s.what;
                if (!script_line(in, &s, error))
                    return false;
                cfg->script.push_back(s);
            } else {
                *error = "unknown key " + key;
                return false;
            }
        }
    }
    return true;
}

// Records that a configuration was given, so the loader's negotiation does not replace it. It
// stands outside runtime because simxr_configure resets that as a whole.
bool configured = false;

}  // namespace

// Starts a fresh runtime from a script, where null means the defaults. Handles from before become
// invalid, so call it with no instance open. Returns 1, or 0 with the reason on stderr.
SIMXR_EXPORT int simxr_configure(const char* text)
{
    // The objects belong to this set and must be freed before the assignment below drops the
    // pointers.
    for (obj* o : R.live)
        delete o;
    R = runtime{};
    configured = true;
    std::string error;
    if (!parse(text ? text : "", &R.cfg, &error)) {
        std::fprintf(stderr, "[SIMXR] %s\n", error.c_str());
        return 0;
    }
    // R.rate has a default of its own, so the scripted display rate is copied over once the script
    // is read.
    R.rate = R.cfg.display_hz;
    return 1;
}

// One line per recorded call. The pointer holds until the next simxr_trace or simxr_configure, so
// a caller that needs the text longer must copy it.
SIMXR_EXPORT const char* simxr_trace()
{
    R.trace_text.clear();
    for (const auto& t : R.trace)
        R.trace_text += t + "\n";
    return R.trace_text.c_str();
}
// Handles not yet destroyed, of whatever kind; a test can expect 0 after an orderly shutdown.
SIMXR_EXPORT int32_t simxr_live() { return static_cast<int32_t>(R.live.size()); }
SIMXR_EXPORT uint32_t simxr_frames() { return R.frames; }
SIMXR_EXPORT uint32_t simxr_frames_shown() { return R.shown; }
SIMXR_EXPORT uint32_t simxr_frames_empty() { return R.empty; }
SIMXR_EXPORT uint32_t simxr_violations() { return R.violations; }
SIMXR_EXPORT float simxr_display_rate() { return R.rate; }
// The last captured image of a view as RGBA bytes, in GL's order with the bottom row first. Null,
// with w and h untouched, before the first captured release. The pointer holds until the chain's
// next release or destruction.
SIMXR_EXPORT const uint8_t* simxr_image(int32_t view, uint32_t* w, uint32_t* h)
{
    if (view < 0 || view > 1 || !R.view_chain[view] || R.view_chain[view]->readback.empty())
        return nullptr;
    *w = R.view_chain[view]->w;
    *h = R.view_chain[view]->h;
    return R.view_chain[view]->readback.data();
}

// The entry point the loader looks up in the library. It checks that both sides mean the same
// structures and versions, then hands over the one function through which the others are found.
SIMXR_EXPORT XrResult xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* info,
                                                        XrNegotiateRuntimeRequest* req)
{
    if (!info || !req || info->structType != SIMXR_LOADER_INFO || info->structVersion != 1 ||
        info->structSize != sizeof(XrNegotiateLoaderInfo) || req->structType != SIMXR_RUNTIME_REQUEST ||
        req->structVersion != 1 || req->structSize != sizeof(XrNegotiateRuntimeRequest) ||
        info->minInterfaceVersion > 1 || info->maxInterfaceVersion < 1 ||
        info->minApiVersion > XR_CURRENT_API_VERSION || info->maxApiVersion < XR_MAKE_VERSION(1, 0, 0))
        return XR_ERROR_INITIALIZATION_FAILED;
    // A test that called simxr_configure keeps its settings. Otherwise the script file named in
    // the environment is used, which serves a program that cannot call into this library.
    if (!configured) {
        configured = true;
        if (const char* path = std::getenv("SIMXR_SCRIPT")) {
            std::string text;
            if (FILE* f = std::fopen(path, "r")) {
                char buf[4096];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                    text.append(buf, n);
                std::fclose(f);
            }
            // A file that cannot be opened leaves the text empty, which gives the default headset.
            simxr_configure(text.c_str());
        }
    }
    req->runtimeInterfaceVersion = 1;
    req->runtimeApiVersion = XR_MAKE_VERSION(1, 0, 20);
    req->getInstanceProcAddr = GetInstanceProcAddr;
    return XR_SUCCESS;
}
