// Quellfire's game and board descriptors and input tables, and the glue the
// board layer calls: program loader, EEPROM filler, reset entry and autoplay.
#include "board/qf_game.h"
#include "board/eng_fail.h"
#include "board/hx40_hw.h"
#include "board/hx40_sched.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_runtime.h"
#include "dsp/hx40_dsp.h"
#include "sound/hx40_snd.h"
#include "translated/rr_tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---- Constant data -------------------------------------------------------------

// Scancodes are SDL's; controller bit n is game-controller button n.
const hx40_action actions[] = {
    {"Insert coin", "coin", {34, 35}, 0x01, 0, 0x0010, 0},
    {"Gun trigger", "trigger", {44, 40}, 0x10, 0, 0x0401, 0x1},
    {"Foot pedal", "pedal", {29, 27}, 0x20, 0, 0x0202, 0x6},
    {"Service", "service", {38, 0}, 0x04, 0, 0, 0},
    {"Test", "test", {59, 0}, 0x08, 0, 0, 0},
};

// The masks repeat the fourth column of actions and the k_ constants autoplay presses with, so a
// changed bit has to change in all three places.
const hx40_press_name presses[] = {
    {"coin", 0x01}, {"trigger", 0x10}, {"pedal", 0x20}, {"service", 0x04}, {"test", 0x08},
};

const hx40_input_desc input = {
    actions,
    5,
    {1, 1023, 511, 12},
    0,
    nullptr,
    {"Enter, then press the new key (Esc cancels)",
     "Mouse / absolute-mouse gun aims: left = trigger, right/middle = pedal; screen edge, R or side button = "
     "off-screen (reload). F8 = gun border",
     "Pad: right stick aims, A/RB trigger, B/LB pedal, Back coin. Arrow keys aim too"},
    hx40_snd_inputs,
    {0x08, 0, 0x04, 0, 0, 1, 0, 0},
    {},
};

// No HUD marks in this game; one zero row keeps the array well-formed.
const hx40_hud_mark hud_marks_none[1] = {};

// Lane 0 is the most significant byte of each big-endian long.
const char* const k_program_lanes[4] = {"qv2verb.4", "qv2verb.3", "qv2verb.2", "qv2verb.1"};
const hx40_board qf_board = {"QF", qf_load_program, qf_load_eeprom, hx40_gun_read, k_program_lanes};

// The initialiser is positional, so a value put in or taken out shifts those after it. The 31
// after k_roms and the 5 after presses are plain literals that have to follow the size of their
// tables.
const hx40_game game = {
    "Quellfire",
    "QF",
    "qf",
    "quellfir.log",
    nullptr,
    &qf_board,
    {"qv1ptrl0.18k", "qv1ptrl1.16k", "qv1ptrl2.15k", nullptr},
    {"qv1ptrm0.18j", "qv1ptrm1.16j", "qv1ptrm2.15j", nullptr},
    {"qv1ptru0.18f", "qv1ptru1.16f", "qv1ptru2.15f", nullptr},
    3,
    qf_c25_exec,
    0,
    0,
    "qv1data.8k",
    "qv1wavea.2l",
    "qv1waveb.1l",
    0,
    8388608,
    16777216,
    0xFFFF,
    1,
    2,
    {"qv1cg0.8d", "qv1cg1.10d", "qv1cg2.12d", "qv1cg3.13d", "qv1cg4.14d", "qv1cg5.16d", "qv1cg6.18d", nullptr},
    "qv1ccrl.3d",
    "qv1ccrh.1d",
    {"qv1scg0.12f", "qv1scg1.10f", "qv1scg2.8f", "qv1scg3.7f", "qv1scg4.5f", "qv1scg5.3f"},
    6,
    16777216,
    0xFF,
    0,
    0,
    {hud_marks_none, 0, 16, -1, 0},
    &input,
    k_roms,
    31,
    "quellfir.zip",
    1,
    1,
    2,
    2.4,
    nullptr,
    L_110D0,
    0,
    67000,
    presses,
    5,
    autoplay,
    nullptr,
    nullptr,
    0,
};

// ---- Reset entry -----------------------------------------------------------------

int L_110D0() { return rr_run(L_110D0_at, 0x110D0); }

// ---- Program loader ----------------------------------------------------------------

namespace {

constexpr uint32_t k_lane_bytes = 0x100000;

// Reads one byte lane of the program image; the line it logs carries no tag.
bool load_lane(const char* rom_dir, const char* name, uint32_t lane, std::vector<uint8_t>& buf)
{
    const std::string path = std::string(rom_dir) + "/" + name;
    FILE* f = plat_fopen(path.c_str(), "rb");
    if (!f) {
        eng_fail_log("cannot open %s\n", path.c_str());
        return false;
    }
    size_t got = 0;
    while (got < k_lane_bytes) {
        size_t n = std::fread(buf.data() + got, 1, k_lane_bytes - got, f);
        if (n == 0)
            break;
        got += n;
    }
    // Lanes interleave by four: byte 3 of lane 2 lands at 4 * 3 + 2 = 14. Whatever a short file
    // yields is stored before the length check, so a failed load leaves part of the image in
    // place.
    for (size_t i = 0; i < got; i++)
        g_hx40.rom[4 * i + lane] = buf[i];
    std::fclose(f);
    if (got < k_lane_bytes) {
        eng_fail_log("short %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

bool qf_load_program(const char* rom_dir)
{
    std::vector<uint8_t> buf(k_lane_bytes);
    for (uint32_t lane = 0; lane < 4; lane++)
        if (!load_lane(rom_dir, k_program_lanes[lane], lane, buf))
            return false;
    return true;
}

// ---- EEPROM default --------------------------------------------------------------------

bool qf_load_eeprom(const char*)
{
    uint8_t fill = 0xFF;
    // Base 0 takes decimal, 0x hex and leading-zero octal. Only the low byte counts, so 0x1FF and
    // -1 both fill with 0xFF, and text that is no number fills with 0.
    if (const char* v = std::getenv("QF_EEPROM_FILL"))
        fill = uint8_t(uint64_t(std::strtoll(v, nullptr, 0)) & 0xFF);
    std::memset(g_hx40.eeprom, fill, sizeof g_hx40.eeprom);
    return true;
}

// ---- Autoplay -------------------------------------------------------------------------

namespace {

constexpr uint16_t k_coin = 0x01, k_service = 0x04, k_test = 0x08, k_trigger = 0x10, k_pedal = 0x20;

struct autoplay_state {
    bool env_read;
    bool test_mode;
    uint32_t seed;
    bool gen_ready;
    uint32_t gen;
    int32_t hold;
    uint16_t held;
    uint8_t offscreen;
};
autoplay_state ap;

void read_env()
{
    const char* seed = std::getenv("QF_SEED");
    ap.seed = seed ? uint32_t(hx40_to_i32(seed, 10)) : 0;
    const char* mode = std::getenv("QF_AUTOPLAY");
    ap.test_mode = mode && std::strcmp(mode, "test") == 0;
    ap.env_read = true;
}

// Three six-frame coin presses per 7000 frames: clock 7300 gives m = 300 and starts the first
// press of the second round.
bool coin_due(int32_t clock)
{
    int32_t m = clock % 7000;
    return (m >= 300 && m <= 305) || (m >= 340 && m <= 345) || (m >= 380 && m <= 385);
}

// From 601 the trigger is down for 4 frames in 45, first at 630 to 633. From 1501 the pedal is
// down for the first 90 frames of each 300, though the first press starts one frame late, at 1501.
void play_fixed(int32_t clock, uint16_t* buttons)
{
    if (clock >= 601 && clock % 45 <= 3)
        *buttons |= k_trigger;
    if (clock >= 1501 && clock % 300 <= 89)
        *buttons |= k_pedal;
}

// One draw holds for a 12-frame window.
void play_seeded(int32_t clock, uint16_t* buttons)
{
    if (clock < 601)
        return;
    uint32_t k = uint32_t(clock) / 12;
    // The draw depends on the seed and the window number alone, so each call within a window gets
    // the same one and a run repeats without stored state.
    uint32_t h = (ap.seed * 0x9E37u) ^ (k * 0x9E3779B1u);
    h ^= h >> 15;
    h *= 0x85EBCA77u;
    h ^= h >> 13;
    g_hx40_gun_off = (h & 0xF) == 0 ? 1 : 0;
    g_hx40_gun_x = uint16_t((h >> 4) % 626 + 68);
    g_hx40_gun_y = uint16_t((h >> 14) % 241 + 43);
    // Pressed for the first 5 of the 12 frames, so the trigger is let go before the next window
    // can press it again. An off-screen draw already has bit 3 clear, which leaves bit 4 alone to
    // decide.
    if ((h & 0x18) == 0 && clock % 12 <= 4)
        *buttons |= k_trigger;
    if ((h & 0xE00) == 0)
        *buttons |= k_pedal;
}

uint32_t lcg(uint32_t s) { return s * 1103515245u + 12345u; }

// Splits r, 0 to 99, into 25 values for trigger, 20 for off-screen trigger, 25 for pedal, 12 for
// service, 6 for coin and 12 for idle. The generator steps twice, once for the action and once for
// its length.
void draw_action()
{
    uint32_t s1 = lcg(ap.gen);
    uint32_t r = ((s1 >> 16) & 0x7FFF) % 100;
    ap.offscreen = 0;
    if (r <= 24) {
        ap.held = k_trigger;
    } else if (r <= 44) {
        ap.held = k_trigger;
        ap.offscreen = 1;
    } else if (r <= 69) {
        ap.held = k_pedal;
    } else if (r <= 81) {
        ap.held = k_service;
    } else if (r <= 87) {
        ap.held = k_coin;
    } else {
        ap.held = 0;
    }
    uint32_t s2 = lcg(s1) & 0x7FFFFFFF;
    ap.gen = s2;
    // The hold is 12 to 31, and the call that draws an action plays it too, so it lasts 13 to 32
    // calls.
    ap.hold = int32_t((s2 >> 16) % 20 + 12);
}

// Holds the test switch and works random buttons for the test menus.
void play_test(int32_t clock, uint16_t* buttons)
{
    if (!ap.gen_ready) {
        const char* v = std::getenv("QF_TEST_SEED");
        ap.gen = v ? uint32_t(std::strtoull(v, nullptr, 0)) : 12345u;
        ap.gen_ready = true;
    }
    int64_t t = int64_t(clock) - 300;
    if (t < 0)
        return;
    // Test stays down for clock 300 to 4299, then is let go for the first 120 frames of each
    // further 4000, such as 4300 to 4419.
    if (t < 4000 || t % 4000 >= 120)
        *buttons |= k_test;
    if (clock < 401)
        return;
    if (ap.hold > 0)
        ap.hold--;
    else
        draw_action();
    *buttons |= ap.held;
    g_hx40_gun_off = ap.offscreen;
    // A fixed aim at the middle of the ranges play_seeded draws from, 68 to 693 across and 43 to
    // 283 down.
    g_hx40_gun_x = 381;
    g_hx40_gun_y = 163;
}

} // namespace

void qf_autoplay_reset() { ap = autoplay_state{}; }

// Presses are ORed into buttons, so bits already set stay. The environment is read once and then
// again only after qf_autoplay_reset. Test mode replaces the coin schedule as well as the play,
// and a seed of 0 picks the fixed pattern.
void autoplay(int32_t clock, uint16_t* buttons, int32_t*, int32_t*, int32_t*)
{
    if (!ap.env_read)
        read_env();
    if (ap.test_mode) {
        play_test(clock, buttons);
        return;
    }
    if (coin_due(clock))
        *buttons |= k_coin;
    if (ap.seed == 0)
        play_fixed(clock, buttons);
    else
        play_seeded(clock, buttons);
}
