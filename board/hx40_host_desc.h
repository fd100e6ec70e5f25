// The host descriptor: what the harness hands the host when it opens.
#pragma once
#include <cstdint>

struct hx40_host_desc {
    const char* title;
    const char* controls_file;
    const char* tag;
    const char* short_name;
    void (*init)();
    int (*page)();
    void (*event)();
    void (*update)();
    void (*neutral)();
    void (*audio_switch)(int on);
    double gain;
    bool (*aim)(float* x, float* y);
    // Nonzero once a save of the board's files failed (EEPROM, recording,
    // log): the menu shows it as it shows a failed save of the options.
    const uint8_t* save_failed;
    // Says one whole line (its newline included) where the player sees it:
    // in the log, and on the console too once the log cannot take lines. The
    // host's own failed saves are said through it.
    void (*say)(const char* line);
};
