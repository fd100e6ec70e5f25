// State that the host's modules share: the session set-up, the frame loop,
// the input sampling and the option handlers. One instance, owned by the host.
#pragma once
#include "vr/qoptions.h"

#include "vr/qxr.h"

#include <cstdint>

struct SDL_Window;
struct hx40_host_desc;

struct qhost_eye {
    XrSwapchain chain;
    uint32_t width, height;
    uint32_t n;
    XrSwapchainImageOpenGLKHR* images;
    uint32_t* framebuffers;
    uint32_t depth;
};

struct qhost_state {
    const hx40_host_desc* host;
    bool desktop;
    SDL_Window* window;
    void* context;
    bool gpu_ready;
    XrInstance instance;
    XrSystemId system;
    XrSession session;
    XrSpace local_space;
    PFN_xrPerfSettingsSetPerformanceLevelEXT set_performance;
    PFN_xrEnumerateDisplayRefreshRatesFB enumerate_rates;
    PFN_xrRequestDisplayRefreshRateFB request_rate;
    PFN_xrGetDisplayRefreshRateFB get_rate;
    float preferred_rate;
    qhost_eye eyes[2];
    XrView views[2];
    bool active;
    bool running;

    // Frame loop.
    bool focused;
    bool paused;
    bool quit;
    int32_t state;
    int64_t game_deadline;
    int64_t last_display_time;
    bool last_tracking;
    uint32_t rate_attempts;
    int64_t rate_check_time;
    float origin[3];
    float origin_rotation[4];
    bool origin_set;
    bool recenter_requested;
    uint64_t desktop_deadline;
    uint32_t desktop_frame;
};

extern qhost_state g_qhost;

// Written by the input sampling, read by the frame loop for drawing.
struct qhost_aim {
    float gun_position[3];
    float gun_rotation[4];
    float gun_origin[3];
    float gun_hit[3];
    bool gun_tracked;
    bool aim_valid;
    float nx, ny;
    float trigger;
    float pedal;
    uint64_t recoil_started;  // millisecond tick, 0 = none
};
extern qhost_aim g_qhost_aim;

extern qoptions_record options;
extern int32_t options_page;
extern uint8_t options_saved;
// What the menu's line shows (qui_saved...): qui_saved while every save
// worked, of the options file and of the board's files (EEPROM, recording,
// log), qui_saved_read_only while the options file is marked read-only, else
// qui_saving_failed.
uint8_t qhost_menu_saved();
// Writes the options file after a change; options_saved takes the result.
void qhost_save_options();

// Logs a failed OpenXR call with its text and the runtime's result name.
bool xr_ok(XrResult result, const char* text);
bool events();
void capture_eye(int32_t eye, int32_t w, int32_t h);
// Neutral board inputs, for a frozen game.
void qhost_send_neutral();

// The window-system half of the OpenGL graphics binding: filled from the
// current context, handed to xrCreateSession as its next chain.
const void* qxr_graphics_binding();

// What the desktop step reads of the window each round; tests replace the
// sampler to play minimised windows, lost focus, mouse buttons and Space.
struct qdesk_input {
    int32_t dw, dh;  // drawable
    int32_t ww, wh;  // window
    int32_t mx, my;
    bool left, right, space;
    bool focused;
};
using qdesk_sampler = qdesk_input (*)();
extern qdesk_sampler g_qdesk_sampler;
qdesk_input qdesk_sample_window();
