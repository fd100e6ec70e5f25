// The harness's settings as the scheduler, the recorder and the state dumps
// read them, the option parser that fills them, and the scheduler's own calls.
#pragma once
#include <cstdint>
#include <string>

struct hx40_game;

// One scripted press of "--press": board bits while start <= clock < start + duration.
struct hx40_press {
    uint16_t bits;
    uint16_t zero;
    int32_t start;
    int32_t duration;
};

// The sound sweep of "--sndsweep".
struct hx40_sweep {
    int32_t on;
    int32_t period;
    int32_t mode;
    int32_t first;  // first slot (16-bit word of the MCU's shared RAM)
    int32_t last;   // last slot
    int32_t code;   // highest code
    int32_t start;  // start frame
};

constexpr int32_t k_max_presses = 32;

struct hx40_options {
    const char* rom_dir = "extracted";
    int32_t polls_per_frame = 0;
    int32_t dsp_steps_per_frame = 166667;
    uint32_t max_frames = 600;
    bool frames_given = false;
    int32_t win_scale = 0;  // 0 headless, -1 the host's own size, >0 a scale
    uint8_t win_full = 0;
    const char* shot_dir = nullptr;
    int32_t shot_every = 0;
    const char* dump_dir = nullptr;
    int32_t dump_every = 0;
    uint8_t dump_wram_only = 0;
    const char* render_dir = nullptr;  // "--render-dump" folder, frame and picture
    uint32_t render_frame = 0;
    const char* render_out = nullptr;
    uint8_t autoplay = 0;
    const char* rec_path = nullptr;
    const char* rep_path = nullptr;
    const char* start_name = nullptr;
    int32_t clock_addr = 0;
    int32_t input_offset = 0;
    int32_t pedal_from = -1;
    hx40_press presses[k_max_presses] = {};
    int32_t npress = 0;
    hx40_sweep sweep = {};
    bool help = false;  // "--help" or "-h": show the usage and end with 0
};

// The settings of the running board; the harness fills them before the reset.
extern hx40_options g_hx40_opt;
// 1 once the picture runs (video started and host open).
extern uint8_t g_hx40_video_on;
// The stage driver's last answer.
extern uint8_t g_hx40_start_on;

// Reads the harness's arguments (argv[0] is skipped) into *out, which starts
// from the game's defaults. Lines the user should see ("bad --sndsweep ...")
// are appended to *log. Returns 0, or 2 when the start-up must end ("--stage",
// an argument that begins with '-' and is no option, an option without its
// values or with a number that is none, a "--press" that cannot be pressed);
// a refusal's log ends with the usage.
int hx40_parse_options(int argc, char* const* argv, const hx40_game* g, hx40_options* out, std::string* log);
// The short usage text of the harness's and the launcher's options.
const char* hx40_usage();

// Text to a 32-bit integer the way the C conversions read it (leading white
// space, sign, digits in the given base, 0 for no number), clamped to int32.
int32_t hx40_to_i32(const char* text, int base);

// Environment hooks of the scheduler; they do nothing in this system.
int hx40_env_init(const char* value);
int hx40_env_active();
void hx40_env_report();

// Puts the scheduler back to its start state (slice and frame-time counters,
// lazily read switches, sweep generator).
void hx40_sched_reset();

// The slow-frame delay's sleep; tests count it.
extern void (*g_hx40_sleep_ns)(uint64_t ns);
