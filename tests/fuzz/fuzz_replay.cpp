// Replays arbitrary bytes as an input recording while recording the session,
// then replays that recording while recording it again: the second recording
// must equal the first byte for byte, carry the same EEPROM image and apply the
// same inputs at the same frames.
#include "board/hx40_eeprom.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_rec.h"
#include "board/hx40_state.h"
#include "board/rr_runtime.h"
#include "sound/hx40_snd.h"
#include "tests/fuzz/fuzz_scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct applied {
    uint32_t frame;
    uint16_t buttons;
    int32_t a0, a1, a2;
    uint16_t gun_x, gun_y;
    uint8_t off;
    bool operator==(const applied&) const = default;
    bool same_inputs(const applied& o) const
    {
        return buttons == o.buttons && a0 == o.a0 && a1 == o.a1 && a2 == o.a2 && gun_x == o.gun_x &&
               gun_y == o.gun_y && off == o.off;
    }
};

std::vector<applied> g_applied;
hx40_game g_game{};

} // namespace

// What the recorder reads from the board and the sound sink it hooks.
hx40_state g_hx40;
const hx40_game* g_hx40_game = nullptr;
uint32_t rr_frame = 0;
uint16_t g_hx40_gun_x = 381;
uint16_t g_hx40_gun_y = 163;
uint8_t g_hx40_gun_off = 0;
void (*hx40_input_rec_hook)(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2) = nullptr;

void hx40_snd_inputs(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2)
{
    if (hx40_input_rec_hook)
        hx40_input_rec_hook(buttons, a0, a1, a2);
    g_applied.push_back({rr_frame, buttons, a0, a1, a2, g_hx40_gun_x, g_hx40_gun_y, g_hx40_gun_off});
}

void hx40_eeprom_set_saving(bool) {}

namespace {

// Opens the replay and the recording, then runs frame ends up to every
// pending event until the replay ends. -1 when the replay was refused.
int play(const std::string& replay, const std::string& record, uint8_t* image_out, std::vector<applied>* out)
{
    hx40_rec_reset();
    g_applied.clear();
    rr_frame = 0;
    g_hx40_gun_x = 381;
    g_hx40_gun_y = 163;
    g_hx40_gun_off = 0;
    std::memset(g_hx40.eeprom, 0x5A, sizeof g_hx40.eeprom);
    if (hx40_replay_open(replay.c_str()) != 0)
        return -1;
    std::memcpy(image_out, g_hx40.eeprom, sizeof g_hx40.eeprom);
    if (!hx40_record_open(record.c_str()) || !hx40_record_begin())
        std::abort();
    for (;;) {
        hx40_replay_step();
        uint32_t next = 0;
        if (!hx40_replay_pending(&next))
            break;
        // After a step every due event is applied: the next one lies ahead.
        if (next <= rr_frame)
            __builtin_trap();
        rr_frame = next;
    }
    *out = g_applied;
    hx40_rec_reset();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = fuzz_scratch_dir("qf_fuzz_replay");
    static const bool init = [] {
        g_game.tag = "QF";
        g_hx40_game = &g_game;
        return true;
    }();
    (void)init;
    const std::string a = dir + "/a.inputs", b = dir + "/b.inputs", c = dir + "/c.inputs";
    fuzz_write_file(a, data, size);
    static uint8_t img1[8192], img2[8192];
    std::vector<applied> first, second;
    if (play(a, b, img1, &first) < 0)
        return 0;
    if (play(b, c, img2, &second) < 0)
        __builtin_trap();  // our own recording refused
    if (std::memcmp(img1, img2, sizeof img1) != 0)
        __builtin_trap();
    if (fuzz_read_file(b) != fuzz_read_file(c))
        __builtin_trap();
    // The recorder writes only changes, so the second replay applies the
    // first one's inputs without the repeats.
    std::vector<applied> changes;
    for (const applied& e : first)
        if (changes.empty() || !changes.back().same_inputs(e))
            changes.push_back(e);
    if (changes != second)
        __builtin_trap();
    return 0;
}
