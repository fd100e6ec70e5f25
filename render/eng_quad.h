// The renderer's prepared polygons and the view record they are built with.
// Screen positions are sixteenths of a pixel with y downward; depth is in the
// board's units; matrices are 1.15 fixed point (0x7FFF stands for 1.0).
#pragma once
#include <cstdint>

struct eng_vertex {
    int32_t sx, sy;      // screen position, 1/16 pixel
    int32_t z;           // camera depth (at least 1 once clipped)
    int32_t u, v;        // texel coordinates, 12 bits
    int32_t bright;      // integer brightness
    int32_t valid;       // 1 when projected
    int32_t u_frac, v_frac, bright_frac;   // 16.16; 0 in source vertices
};

struct eng_quad {
    eng_vertex src[4];    // transformed, before clipping; zero with valid 0 when z <= 0
    eng_vertex clip[10];  // after the near clip; at most six are filled
    int32_t count;        // clipped vertices, 3..6, or 0
    int32_t colour;       // the quad entry's colour word (24 bits, sign-extended)
    int32_t tex_bank;     // bits 12-15 of t1
    int32_t tex_flags;    // bits 12-15 of t0
    int32_t fog_sel;      // attribute bits 10-11
    int32_t zkey;         // depth in bits 0-20, layer in bits 21-23
    int32_t view_colour;  // the view's colour word
    int32_t order;        // emission number within the frame
    int32_t object;       // object number
    int32_t clip_x0, clip_x1, clip_y0, clip_y1;   // inclusive pixel bounds
    uint16_t u_min, u_max, v_min, v_max;          // texel bounds of the four vertices
    int32_t colour_mode;
    float focal;          // zoom mantissa x 2^-shift
    float cx, cy;         // screen centre, pixels
};

// Receives each finished polygon; the result is ignored by the producer. The
// record is the producer's and is rebuilt for the next polygon: a sink that
// keeps it keeps a copy.
using eng_quad_sink = int32_t (*)(const eng_quad* q, void* user);

// One object's view, as the walk forms it.
struct eng_view {
    int32_t m[9];          // V = C.M column by column: V00, V10, V20, V01, ...
    int32_t t[3];          // T = C.t
    int32_t zoom_m, zoom_shift;
    int32_t cx_off, cy_off;   // centre is (320 + cx_off, 240 + cy_off)
    float wl, wr, wt, wb;     // window terms
    int32_t window_valid;
    int32_t zsort;         // bit 21 absolute, bits 18-20 layer add, bits 0-17 signed offset
    int32_t colour;
    int32_t layer_base;
    int32_t cull_sense;    // 1 when exactly one flip bit is set
    int32_t cam[9];        // C column by column: c0, c3, c6, c1, c4, c7, c2, c5, c8
    int32_t light[3];
    int32_t ambient;
    int32_t diffuse;
    int32_t colour_mode;   // 0..7
};
