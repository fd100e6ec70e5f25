/*
 * Stands in for the modules around the host and lets a test steer and watch it through three
 * file-level objects. cfg decides what the menu and controller init doubles return and which
 * colour a draw clears to, events keeps named calls in order, and counts tallies the frequent
 * ones. This state lives as long as the process, so vrfake_reset has to run before each test. A
 * double marked weak gives way to a strong definition in the link, while the audio and sound ones
 * are ordinary definitions and would clash with one.
 */
#include "tests/vr/fakes.h"

#include "render/gl/qgl.h"
#include "render/gl/qgl_api.h"
#include "sound/eng_audio.h"
#include "sound/hx40_snd.h"
#include "vr/qgun.h"
#include "vr/qhost_render.h"
#include "vr/qinput.h"
#include "vr/qoptions.h"
#include "vr/qui.h"

#include <cstdio>
#include <cstring>

static vrfake_config cfg;
static std::vector<std::string> events;
static vrfake_counts counts;

vrfake_config& vrfake_cfg() { return cfg; }
std::vector<std::string>& vrfake_events() { return events; }
vrfake_counts& vrfake_n() { return counts; }
void vrfake_reset()
{
    // A fresh config brings back the defaults of the header and drops any on_sample callback,
    // which could otherwise reach into a finished test.
    cfg = vrfake_config{};
    events.clear();
    counts = vrfake_counts{};
}
uint32_t vrfake_count(const char* name)
{
    uint32_t n = 0;
    // The whole text has to match, so an event with a value in it, such as "view_distance 50", is
    // not found under "view_distance".
    for (const auto& e : events)
        n += e == name;
    return n;
}
static void note(const char* e) { events.emplace_back(e); }

// The options, gun model, menu and controller modules are built beside the
// host; these stand in only while a module is absent from the link.
#define VRFAKE_WEAK __attribute__((weak))

VRFAKE_WEAK float qvr_units_per_meter = 12000.0f;
VRFAKE_WEAK float qvr_world_scale = 1.0f;
VRFAKE_WEAK float qvr_view_distance = 0.0f;
VRFAKE_WEAK int32_t qvr_flat_view;

// Each view is cleared to its eye's colour, so captures and readbacks can
// tell the eyes apart; the desktop window uses eye 0's colour.
VRFAKE_WEAK void hx40_draw(int32_t, int32_t)
{
    ++counts.draws;
    // The mask keeps the index within the two colours whatever number target_eye holds.
    const float* c = cfg.clear[qgl_state().target_eye & 1];
    g_gl.ClearColor(c[0], c[1], c[2], c[3]);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
VRFAKE_WEAK void hx40_gl_set_gun_flash(int32_t) { note("gun_flash"); }
VRFAKE_WEAK bool qvr_flat_camera(float* cx, float* cy, float* focal)
{
    *cx = 320.0f;
    *cy = 240.0f;
    *focal = 772.5625f;
    return true;
}

VRFAKE_WEAK bool qgun_init(const char* path)
{
    // Any file that can be opened counts as a model, as its contents are not read here.
    if (FILE* f = std::fopen(path, "rb")) {
        std::fclose(f);
        return true;
    }
    std::fprintf(stderr, "[GUN] missing model: %s\n", path);
    return false;
}
VRFAKE_WEAK void qgun_draw(const float*, const float*, const float*, const float*, float, float) {}
VRFAKE_WEAK void qgun_shutdown() {}

VRFAKE_WEAK bool qui_init()
{
    note("ui_init");
    return cfg.ui_ok;
}
VRFAKE_WEAK void qui_set_resolution(int32_t, int32_t, int32_t) { note("ui_resolution"); }
VRFAKE_WEAK void qui_draw(const float*, const float*, const float*, const float*, const qoptions_record*, int32_t,
                          uint8_t saved)
{
    note("ui_draw");
    vrfake_n().ui_saved = saved;
}
VRFAKE_WEAK void qui_shutdown() { note("ui_shutdown"); }

VRFAKE_WEAK bool actions_init()
{
    note("actions_init");
    return cfg.actions_ok;
}
VRFAKE_WEAK void actions_destroy_spaces() { note("actions_destroy_spaces"); }
VRFAKE_WEAK void actions_destroy_set() { note("actions_destroy_set"); }
VRFAKE_WEAK void actions_default_hand() {}
VRFAKE_WEAK void qinput_sample(XrTime, float, bool)
{
    // Counted before the callback runs, so the first sample passes 1.
    ++counts.samples;
    if (cfg.on_sample)
        cfg.on_sample(counts.samples);
}
VRFAKE_WEAK void qinput_clear_latches() {}
VRFAKE_WEAK void qinput_clear_shot() {}
VRFAKE_WEAK void qinput_clear_sticks() { note("clear_sticks"); }
VRFAKE_WEAK void qcover_reset() { note("cover_reset"); }
VRFAKE_WEAK void qinput_coins() { note("coins"); }
VRFAKE_WEAK void change_weapon_hand() { note("change_weapon_hand"); }
// A step of 0 is recorded as "vertical -1".
VRFAKE_WEAK void adjust_vertical(int32_t d) { note(d > 0 ? "vertical +1" : "vertical -1"); }
VRFAKE_WEAK void adjust_horizontal(int32_t d) { note(d > 0 ? "horizontal +1" : "horizontal -1"); }
VRFAKE_WEAK void reset_page_setting() { note("reset_page_setting"); }
VRFAKE_WEAK void set_view_distance(int32_t cm) { events.push_back("view_distance " + std::to_string(cm)); }

bool eng_audio_open()
{
    note("audio_open");
    return true;
}
void eng_audio_set_gain(double) { note("audio_gain"); }
void eng_audio_set_volume(int32_t percent)
{
    // Every percentage except 0 counts as full, even 1.
    if (percent == 0)
        ++counts.volume_zero;
    else
        ++counts.volume_full;
}
void eng_audio_close() { note("audio_close"); }

void hx40_snd_inputs(uint16_t buttons, int32_t a0, int32_t, int32_t)
{
    if (buttons == 0 && a0 == 512)
        ++counts.neutral;
}
