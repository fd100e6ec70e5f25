// The in-headset menu panel: a 640 x 480 image drawn 1.6 m in front of a
// pose, with the "PAUSE / OPTIONS" and "GRAPHICS" pages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct qoptions_record;

// What the panel's last line says of the saves (the draws' saved): every
// one worked, one failed, or the options file is marked read-only.
constexpr uint8_t qui_saving_failed = 0, qui_saved = 1, qui_saved_read_only = 2;

bool qui_init();
void qui_set_resolution(int32_t boot_preset, int32_t width, int32_t height);
void qui_draw(const float view[16], const float projection[16], const float position[3],
              const float orientation[4], const qoptions_record* options, int32_t page, uint8_t saved);
void qui_shutdown();

constexpr int32_t qui_width = 640, qui_height = 480;

// One line of text on the panel, top-left pixel and colour.
struct qui_line {
    int32_t x, y;
    std::string text;
    uint8_t r, g, b;
};
// What a page shows for these settings, in drawing order.
std::vector<qui_line> qui_page_lines(const qoptions_record& o, int32_t page, uint8_t saved, int32_t boot_preset,
                                     int32_t active_width, int32_t active_height);
// Paints the whole panel image (RGBA, row 0 at the top) for a page.
void qui_paint(uint8_t* pixels, const qoptions_record& o, int32_t page, uint8_t saved, int32_t boot_preset,
               int32_t active_width, int32_t active_height);
// Draws a string into the panel image; characters are 16 pixels apart.
void qui_text(uint8_t* pixels, int32_t x, int32_t y, const char* s, uint8_t r, uint8_t g, uint8_t b);
// The world-size knob's first column.
int32_t qui_knob_column(int32_t world_scale);
// 96 glyphs (32..127) of 16 x 16 pixels, 4 bits each, 15 = transparent.
extern const uint8_t* const builtin_font;
// Panel image uploads since start, for tests of the redraw rule.
uint32_t qui_uploads();
