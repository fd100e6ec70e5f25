// Doubles of the modules around the host that are not built yet: the
// compositor and scene mapping, the options file, gun model, menu, controller
// actions and option handlers, the audio output and the sound glue's input
// sink. Each records its calls in one event list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct vrfake_config {
    bool gun_ok[2] = {true, true};   // varnok-gun, player-gun
    bool ui_ok = true;
    bool actions_ok = true;
    // Called from the input sampling double with the sample count.
    void (*on_sample)(uint32_t n) = nullptr;
    float clear[2][4] = {{0.2f, 0.4f, 0.6f, 1.0f}, {0.8f, 0.1f, 0.3f, 1.0f}};
};
vrfake_config& vrfake_cfg();
std::vector<std::string>& vrfake_events();
// Number of recorded events equal to name.
uint32_t vrfake_count(const char* name);
// Neutral inputs and input-update callbacks seen.
struct vrfake_counts {
    uint32_t neutral, updates, draws, samples, volume_zero, volume_full;
    uint8_t ui_saved;  // the save result the menu was last drawn with
};
vrfake_counts& vrfake_n();
void vrfake_reset();
