// Polygon transform, lighting, back-face test, z keys, near clip, projection,
// and the frame's polygon list with its sort.
#pragma once
#include <cstdint>

#include "render/eng_quad.h"

constexpr int ENG_LIGHTS_MAX = 512;

// Light table of the object being walked.
extern int32_t g_lit[ENG_LIGHTS_MAX];
extern int32_t g_lit_n;
extern int32_t g_lit_idx;

// The frame's polygons (the compositor sets qn and qorder to 0 each frame).
extern eng_quad* qbuf;
extern int32_t qn, qcap, qorder;
// The frame's draw order (positions into qbuf, qcap of them), by eng_quad_order.
extern int32_t* qsorted;
extern int32_t g_sort_tie_emit;
// The renderer's prepared-frame counter, advanced by the compositor.
extern int32_t g_eng_frame;

void quad_fixed(int32_t colour, int64_t vblock, int32_t zword, int32_t attr, int32_t flags,
                eng_quad_sink sink, void* user);
void register_normals(int64_t a);
// Appends to the frame's list; the object number, or 0 when storing failed.
int32_t push_quad(const eng_quad* q, void* user);
// Largest z key first; equal keys later-emitted first (tie 0) or earlier first (tie 1).
// Moves the records; the reference for eng_quad_order.
void eng_quad_sort(eng_quad* q, int32_t n, int32_t tie);
// The same order as positions into q, without moving a record: order[k] is the
// position of the k-th polygon to draw. Orders must be unique (push_quad's are).
// When its scratch keys cannot be grown the order is the array's own.
void eng_quad_order(const eng_quad* q, int32_t n, int32_t tie, int32_t* order);

struct eng_sort_key {
    int32_t zkey, order, pos;
};
bool zcmp(const eng_sort_key& a, const eng_sort_key& b);

// Float to int32, truncating toward zero and saturating; NaN gives 0.
int32_t eng_sat_i32(float f);
