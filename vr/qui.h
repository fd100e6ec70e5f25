// The in-headset menu panel.
#pragma once
#include <cstdint>

struct qoptions_record;

bool qui_init();
void qui_set_resolution(int32_t boot_preset, int32_t width, int32_t height);
void qui_draw(const float view[16], const float projection[16], const float position[3],
              const float orientation[4], const qoptions_record* options, int32_t page, uint8_t saved);
void qui_shutdown();
