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

void qoptions_load(const char* path, qoptions_record* o);
bool qoptions_save(const char* path, const qoptions_record* o);
