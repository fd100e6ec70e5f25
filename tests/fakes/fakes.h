// Test doubles of the subsystems around the board core. Every call is noted in
// one event list, so tests can check the order of a frame end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string>& fake_events();
void fake_reset();

// Behaviour switches of the doubles.
struct fake_config {
    bool dsp_init_ok = true;
    bool snd_init_ok = true;
    bool video_init_ok = true;
    bool host_open_ok = true;
    int host_quit_at = -1;        // hx40_host_frame returns 0 at this call count
    int host_fill_at = -1;        // at this call count the host fills the disk of the working folder
    uint16_t snd_outputs = 0;
};
fake_config& fake_cfg();

// Counters the doubles keep.
struct fake_counts {
    int snd_poll = 0;
    int snd_slice = 0;
    int dsp_serial = 0;
    int dsp_vblank = 0;
    int host_frames = 0;
    int64_t menu_failed_at = -1;         // frame of the first host frame whose menu showed a failed save
    int64_t dsp_steps = 0;
    std::vector<int32_t> dsp_runs;       // step counts, in order
    std::vector<uint8_t> dsp_run_vblank; // g_hx40_in_vblank at each run
    std::vector<uint8_t> dsp_controls;   // bytes given to hx40_dsp_control
    std::vector<bool> snd_runs;          // values given to hx40_snd_set_run
    struct inputs { uint16_t buttons; int32_t a0, a1, a2; };
    std::vector<inputs> snd_inputs;
};
fake_counts& fake_n();
