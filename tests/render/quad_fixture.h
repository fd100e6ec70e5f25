// Prepared quads for the drawer's tests: a screen rectangle at one depth
// textured from a region of a bank, and a fog callback over a test table.
#pragma once
#include "render/quad_draw.h"

#include <cstdint>

// A quad over board pixels [x0, x1] x [y0, y1] (vertex positions), texel
// columns umin..umax and rows 0..vmax of bank 0, palette 3.
inline eng_quad screen_quad(int x0, int y0, int x1, int y1, int z = 1000, int umin = 0,
                            int umax = 63, int bright = 256, int vmax = 63)
{
    eng_quad q{};
    const int xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    const int us[4] = {umin, umax, umax, umin}, vs[4] = {0, 0, vmax, vmax};
    for (int k = 0; k < 4; ++k) {
        eng_vertex& v = q.clip[k];
        v.sx = xs[k] * 16;
        v.sy = ys[k] * 16;
        v.z = z;
        v.u = us[k];
        v.v = vs[k];
        v.u_frac = us[k] * 65536;
        v.v_frac = vs[k] * 65536;
        v.bright = bright;
        v.bright_frac = bright * 65536;
        v.valid = 1;
        q.src[k] = v;
    }
    q.count = 4;
    q.colour = 3 << 8;
    q.clip_x1 = 639;
    q.clip_y1 = 479;
    q.u_min = uint16_t(umin);
    q.u_max = uint16_t(umax);
    q.v_max = uint16_t(vmax);
    q.focal = 500;
    q.cx = 320;
    q.cy = 240;
    return q;
}

// Red fog with the densities of g_test_fog_table.
inline uint8_t g_test_fog_table[8192];
inline int test_fog_red(const eng_quad*, eng_quad_fog* rec)
{
    rec->colour[0] = 255;
    rec->colour[1] = 0;
    rec->colour[2] = 0;
    rec->table = g_test_fog_table;
    rec->delta = 0;
    return 1;
}
