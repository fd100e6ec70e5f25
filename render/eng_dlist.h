// The display-list walk: camera, parameter, view and object packets in DSP
// RAM, and the point-ROM object lists they name.
#pragma once
#include <cstdint>

#include "render/eng_frame.h"
#include "render/eng_quad.h"

// Walk bounds: a corrupt list cannot make the walk run long.
constexpr int ENG_WALK_MAX_PACKETS = 4096;
constexpr int ENG_WALK_MAX_SUBLISTS = 4096;
constexpr uint32_t ENG_WALK_MAX_SUBLIST_WORDS = 256;
constexpr uint32_t ENG_WALK_START = 0x304;

// Packet lengths, which are also the packet types.
enum : uint32_t {
    ENG_PKT_CAMERA = 10,
    ENG_PKT_OBJECT = 13,
    ENG_PKT_PARAM = 16,
    ENG_PKT_VIEW = 21,
};

// Point-ROM entry kinds.
enum : int32_t {
    ENG_ENT_NORMALS = 13,
    ENG_ENT_LIGHT_RESET = 16,
    ENG_ENT_QUAD = 23,
    ENG_ENT_QUAD_Z = 24,
};

struct eng_walk_params {
    uint32_t start;
    int32_t colour_mode_enable;   // 0: parameter packets leave the colour mode alone
    int32_t* zoom_m_out;          // when set, all four outputs are written
    int32_t* zoom_shift_out;
    int32_t* cx_off_out;
    int32_t* cy_off_out;
};

extern eng_view g_view;      // the current object's view
extern int32_t g_bbox_cur;   // object being walked, -1 outside one

// Returns the number of object packets walked.
int eng_walk_list(eng_word_reader rd, const eng_walk_params* p, eng_quad_sink sink, void* user);
void geo_hw_set_view(const eng_view* v);
void geo_hw_object(int32_t object, eng_quad_sink sink, void* user);
void geo_hw_zoom_from_dspfloat(uint32_t word, int32_t* mantissa, int32_t* shift);
// Value of a DSP float word: s16 mantissa scaled by 2^-max(0, 46 - exponent).
float eng_dspfloat(uint32_t word);
// Point-ROM word at a, 0 beyond the end (or without a ROM). Inline: the walk
// reads some 20 words for every polygon.
inline int32_t eng_point_rd(int64_t a)
{
    if (!g_eng_pointrom || a < 0 || static_cast<uint64_t>(a) >= g_eng_pointrom_n)
        return 0;
    return g_eng_pointrom[a];
}
