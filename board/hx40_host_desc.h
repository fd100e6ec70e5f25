// The host descriptor: what the harness hands the host when it opens.
#pragma once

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
};
