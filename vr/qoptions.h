// The player's settings and their file "quest-options.cfg".
#pragma once
#include <cstdint>

struct qoptions_record {
    uint8_t laser_enabled;
    uint8_t physical_crouch;
    uint8_t left_handed;
    int32_t gun_pitch;
    int32_t world_scale;
    int32_t view_distance;
    uint8_t texture_filtering;
    int32_t resolution;
};

constexpr qoptions_record qoptions_defaults{1, 0, 0, 0, 100, 40, 1, 0};

// Per-eye resolution presets; preset 0 is the size derived from the runtime.
struct qresolution_size {
    const char* label;
    int32_t width, height;
};
constexpr int32_t qresolution_count = 6;
extern const qresolution_size qresolution_sizes[qresolution_count];
// The preset's label, "DEFAULT" for anything out of range.
const char* qresolution_label(int32_t preset);

// Fills the record with the defaults, then with every valid line of the file.
void qoptions_load(const char* path, qoptions_record* o);
// Writes all eight settings through a temporary file and one replace, so the
// old or the new file survives a crash, or in place when no temporary file
// can be made beside it; false when that failed.
bool qoptions_save(const char* path, const qoptions_record* o);
