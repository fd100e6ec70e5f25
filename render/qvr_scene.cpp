#include "render/qvr_scene.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/eng_switch.h"

float qvr_units_per_meter = 12000.0f;
float qvr_world_scale = 1.0f;
float qvr_view_distance = 0.0f;
int32_t qvr_flat_view;

namespace {

constexpr int32_t GRID_W = 20, GRID_H = 15;
constexpr int32_t FIRST_IMPACT_TILE = 9368, LAST_IMPACT_TILE = 9373;

struct camera_slot {
    qvr_camera cam;
    uint32_t weight;
};

struct link {
    int32_t tri, next;
};

struct sprite_slot {
    eng_sprite_item item;
    float depth;
};

camera_slot cameras[QVR_MAX_CAMERAS];
int32_t camera_n;
qvr_triangle tris[QVR_MAX_TRIANGLES];
int32_t tri_n;
sprite_slot sprites[ENG_SPRITE_ITEMS_MAX];
int32_t sprite_n;
float farthest;
uint32_t frame_no;
FILE* capture;
qvr_camera flat_camera = {772.5625f, 320.0f, 240.0f};

int32_t cell_head[GRID_W * GRID_H];
link links[QVR_MAX_LINKS];
int32_t link_n;
bool grid_overflow;

// The aim grid: the frame's triangles binned as they are stored, by their
// direction from the eye (x / e, y / e over -AIM_RANGE .. AIM_RANGE, e = -z),
// so that it needs no camera and no pass of its own. A ray visits the cells its
// path through that plane crosses, near to far, tests there the runs whose
// depths meet its own, and stops once its best hit lies before the next cell.
// Triangles reaching outside the range, or too close to the eye plane to
// project safely, are always tested.
constexpr int32_t AIM_CELLS = 128;
constexpr float AIM_RANGE = 1.0f;
constexpr float AIM_SCALE = float(AIM_CELLS) / (2.0f * AIM_RANGE);
// A polygon covering more than 6 cells goes to the coarse cell level, of
// 4 x 4 cells each, so that large polygons cost few entries to store; the walk
// reads a coarse cell's list as it enters it.
constexpr int32_t AIM_COARSE_SHIFT = 2;
constexpr int32_t AIM_COARSE_CELLS = AIM_CELLS >> AIM_COARSE_SHIFT;
// Triangles are binned this much larger (in cells) than their projection, which
// covers the rounding of the projection and of the cell walk.
constexpr float AIM_MARGIN = 1.0f / 64.0f;
// Cells and the outer list name a polygon's run of fan triangles: the first
// in the low 17 bits, the count above.
constexpr int32_t AIM_LINKS = QVR_MAX_TRIANGLES * 6;
constexpr int32_t AIM_RUN_SHIFT = 17;
// A cell's runs are kept in blocks of two cache lines, newest block first, each
// run with the depth range of its polygon as two keys (see aim_depth_key): the
// walk reads a cell's list without chasing one link per run (a busy cell out of
// the cache costs two or three reads in turn), and tests only the runs whose
// depths meet the ray's depths inside the cell.
constexpr int32_t AIM_BLOCK_RUNS = 15;
struct aim_entry {
    uint32_t run;
    uint32_t depth;   // nearest key in the low half, farthest in the high half
};
// A cell with up to 7 runs touches only the block's first line.
struct alignas(128) aim_block {
    int32_t next, n;
    aim_entry e[AIM_BLOCK_RUNS];
};
static_assert(sizeof(aim_block) == 128);
// Enough blocks for AIM_LINKS runs however they fall on the cells of both levels.
constexpr int32_t AIM_BLOCKS =
    AIM_LINKS / AIM_BLOCK_RUNS + AIM_CELLS * AIM_CELLS + AIM_COARSE_CELLS * AIM_COARSE_CELLS;
int32_t aim_head[AIM_CELLS * AIM_CELLS];
int32_t aim_coarse_head[AIM_COARSE_CELLS * AIM_COARSE_CELLS];
aim_block aim_blocks[AIM_BLOCKS];
int32_t aim_block_n;
int32_t aim_link_n;
uint32_t aim_outer[QVR_MAX_TRIANGLES];
int32_t aim_outer_n;
bool aim_overflow;
// The aim call that last tested each run (by its first triangle), so that a run
// met in several cells is tested once.
uint32_t aim_seen[QVR_MAX_TRIANGLES];
uint32_t aim_stamp;

bool usable(const qvr_camera& c)
{
    return std::isfinite(c.focal) && c.focal > 0.0f && std::isfinite(c.cx) && std::isfinite(c.cy);
}

void sub(const float a[3], const float b[3], float o[3])
{
    o[0] = a[0] - b[0];
    o[1] = a[1] - b[1];
    o[2] = a[2] - b[2];
}
void cross(const float a[3], const float b[3], float o[3])
{
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
}
float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Moller-Trumbore; t of the hit, or a negative value for none.
float ray_triangle(const float o[3], const float d[3], const qvr_triangle& tr)
{
    float e1[3], e2[3], p[3], g[3], q[3];
    sub(tr.v[1], tr.v[0], e1);
    sub(tr.v[2], tr.v[0], e2);
    cross(d, e2, p);
    const float det = dot(e1, p);
    if (std::fabs(det) < 0.0000001f) return -1.0f;
    sub(o, tr.v[0], g);
    const float u = dot(g, p) / det;
    if (u < 0.0f || u > 1.0f) return -1.0f;
    cross(g, e1, q);
    const float v = dot(d, q) / det;
    if (v < 0.0f || u + v > 1.0f) return -1.0f;
    const float t = dot(e2, q) / det;
    return t < 0.02f ? -1.0f : t;
}

// Nearest hit over every triangle; the index of its triangle or -1.
int32_t cast_all(const float o[3], const float d[3], float* best)
{
    int32_t hit = -1;
    for (int32_t i = 0; i < tri_n; ++i) {
        const float t = ray_triangle(o, d, tris[i]);
        if (t >= 0.0f && (hit < 0 || t < *best)) {
            *best = t;
            hit = i;
        }
    }
    return hit;
}

void aim_reset()
{
    std::fill(std::begin(aim_head), std::end(aim_head), -1);
    std::fill(std::begin(aim_coarse_head), std::end(aim_coarse_head), -1);
    aim_block_n = 0;
    aim_link_n = 0;
    aim_outer_n = 0;
    aim_overflow = false;
}

// A scene vertex's place on the aim grid, in cells; false when it lies outside
// the grid's range with its margin (also for NaN, and for the huge values of a
// vertex next to the eye plane). The reciprocal's rounding is far inside the margin.
bool aim_place(const float v[3], float g[2])
{
    const float inv = 1.0f / -v[2];
    g[0] = (v[0] * inv + AIM_RANGE) * AIM_SCALE;
    g[1] = (v[1] * inv + AIM_RANGE) * AIM_SCALE;
    const float hi = float(AIM_CELLS) - AIM_MARGIN;
    return g[0] >= AIM_MARGIN && g[0] <= hi && g[1] >= AIM_MARGIN && g[1] <= hi;
}

// A key that orders non-negative floats as they are ordered (the top half of
// their bits); one key step is 1/256 to 1/128 of the value.
uint32_t aim_depth_key(float w)
{
    uint32_t bits;
    std::memcpy(&bits, &w, sizeof bits);
    return bits >> 16;
}

// The keys of an inverse-depth range [lo, hi], widened by a key step or two on
// each side: far more than the rounding of the values they are compared with.
uint32_t aim_depth_range(float lo, float hi)
{
    const uint32_t a = aim_depth_key(lo), b = aim_depth_key(hi) + 2;
    return (a > 0 ? a - 1 : 0) | std::min(b, 0xFFFFu) << 16;
}

bool aim_depths_meet(uint32_t a, uint32_t b)
{
    return (a & 0xFFFF) <= b >> 16 && (b & 0xFFFF) <= a >> 16;
}

// Bins the run of n stored triangles from first, whose polygon's n + 2
// vertices lie at g on the grid, with depths (e = -z) from e_lo to e_hi.
void aim_bin(int32_t first, int32_t n, bool inside, const float (*g)[2], float e_lo, float e_hi)
{
    if (aim_overflow || n <= 0) return;
    const uint32_t run = uint32_t(first | (n << AIM_RUN_SHIFT));
    if (!inside) {
        aim_outer[aim_outer_n++] = run;
        return;
    }
    float x_lo = g[0][0], x_hi = g[0][0], y_lo = g[0][1], y_hi = g[0][1];
    for (int32_t k = 1; k < n + 2; ++k) {
        x_lo = std::min(x_lo, g[k][0]);
        x_hi = std::max(x_hi, g[k][0]);
        y_lo = std::min(y_lo, g[k][1]);
        y_hi = std::max(y_hi, g[k][1]);
    }
    int32_t c0 = int32_t(x_lo - AIM_MARGIN), c1 = std::min(int32_t(x_hi + AIM_MARGIN), AIM_CELLS - 1);
    int32_t r0 = int32_t(y_lo - AIM_MARGIN), r1 = std::min(int32_t(y_hi + AIM_MARGIN), AIM_CELLS - 1);
    const bool coarse = (c1 - c0 + 1) * (r1 - r0 + 1) > 6;
    int32_t* heads = aim_head;
    int32_t width = AIM_CELLS;
    if (coarse) {
        c0 >>= AIM_COARSE_SHIFT, c1 >>= AIM_COARSE_SHIFT, r0 >>= AIM_COARSE_SHIFT, r1 >>= AIM_COARSE_SHIFT;
        heads = aim_coarse_head;
        width = AIM_COARSE_CELLS;
    }
    const int32_t need = (c1 - c0 + 1) * (r1 - r0 + 1);
    if (need > AIM_LINKS - aim_link_n) {
        aim_overflow = true;
        return;
    }
    aim_link_n += need;
    const uint32_t depth = aim_depth_range(1.0f / e_hi, 1.0f / e_lo);
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t col = c0; col <= c1; ++col) {
            int32_t& head = heads[r * width + col];
            if (head < 0 || aim_blocks[head].n == AIM_BLOCK_RUNS) {
                aim_blocks[aim_block_n].next = head;
                aim_blocks[aim_block_n].n = 0;
                head = aim_block_n++;
            }
            aim_block& b = aim_blocks[head];
            b.e[b.n++] = aim_entry{run, depth};
        }
}

// Keeps the nearest hit over a run of triangles; at equal distance the earlier
// triangle, as the walk over every triangle in store order does.
void aim_try(const float o[3], const float d[3], uint32_t run, int32_t* hit, float* best)
{
    const int32_t first = int32_t(run & ((1u << AIM_RUN_SHIFT) - 1)), end = first + int32_t(run >> AIM_RUN_SHIFT);
    for (int32_t i = first; i < end; ++i) {
        const float t = ray_triangle(o, d, tris[i]);
        if (t >= 0.0f && (*hit < 0 || t < *best || (t == *best && i < *hit))) {
            *best = t;
            *hit = i;
        }
    }
}

// Tests the runs of a cell's list whose depths meet ray_depth and that this
// call has not tested yet.
void aim_scan(const float o[3], const float d[3], int32_t head, uint32_t ray_depth, int32_t* hit, float* best)
{
    for (int32_t b = head; b >= 0; b = aim_blocks[b].next) {
        const aim_block& blk = aim_blocks[b];
        for (int32_t k = 0; k < blk.n; ++k) {
            if (!aim_depths_meet(blk.e[k].depth, ray_depth)) continue;
            uint32_t& seen = aim_seen[blk.e[k].run & ((1u << AIM_RUN_SHIFT) - 1)];
            if (seen == aim_stamp) continue;
            seen = aim_stamp;
            aim_try(o, d, blk.e[k].run, hit, best);
        }
    }
}

// Clips the ray o + t d, t >= t0, to the pyramid of the grid's range in front
// of the eye; false when it misses it. tmax is infinite when the ray stays inside.
bool aim_clip(const float o[3], const float d[3], float t0, float* tmin, float* tmax)
{
    // Slightly wider than the grid, so rounding never shortens the path inside it.
    const float r = AIM_RANGE * 1.001f;
    const float oe = -o[2], de = -d[2];
    const float f0[4] = {r * oe - o[0], r * oe + o[0], r * oe - o[1], r * oe + o[1]};
    const float f1[4] = {r * de - d[0], r * de + d[0], r * de - d[1], r * de + d[1]};
    float lo = t0, hi = INFINITY;
    for (int32_t k = 0; k < 4; ++k) {
        if (f1[k] == 0.0f) {
            if (f0[k] < 0.0f) return false;
        } else if (f1[k] > 0.0f) {
            lo = std::max(lo, -f0[k] / f1[k]);
        } else {
            hi = std::min(hi, -f0[k] / f1[k]);
        }
    }
    *tmin = lo;
    *tmax = hi;
    return lo <= hi;
}

// The nearest hit through the aim grid; the same triangle and distance as
// cast_all. Returns -2 when the grid cannot answer and cast_all must.
int32_t aim_cast(const float o[3], const float d[3], float* best)
{
    for (int32_t a = 0; a < 3; ++a)
        if (!std::isfinite(o[a]) || !std::isfinite(d[a]) || std::fabs(o[a]) > 1e6f || std::fabs(d[a]) > 1e6f)
            return -2;
    if (aim_overflow) return -2;
    int32_t hit = -1;
    for (int32_t k = 0; k < aim_outer_n; ++k)
        aim_try(o, d, aim_outer[k], &hit, best);
    // Hits nearer than 0.02 do not count; a little less keeps the path's start safe.
    float tmin, tmax;
    if (!aim_clip(o, d, 0.0199f, &tmin, &tmax)) return hit;
    // The path's ends on the grid (in cells); with no far end the ray runs to its
    // vanishing point, the projection of d.
    const float de = -d[2];
    const float a_pt[3] = {o[0] + tmin * d[0], o[1] + tmin * d[1], o[2] + tmin * d[2]};
    const float ea = -a_pt[2];
    const bool endless = std::isinf(tmax);
    float b_pt[3];
    float eb;
    if (endless) {
        std::copy(d, d + 3, b_pt);
        eb = de;
    } else {
        for (int32_t a = 0; a < 3; ++a)
            b_pt[a] = o[a] + tmax * d[a];
        eb = -b_pt[2];
    }
    // An end next to the eye plane, against the size of what it was computed
    // from, projects too coarsely for the margin.
    const float o_size = std::fabs(o[0]) + std::fabs(o[1]) + std::fabs(o[2]);
    const float d_size = std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]);
    const float b_size = endless ? d_size : o_size + tmax * d_size;
    if (!(ea > 0.001f * (o_size + tmin * d_size)) || !(eb > 0.001f * b_size)) return -2;
    const float ga[2] = {(a_pt[0] / ea + AIM_RANGE) * AIM_SCALE, (a_pt[1] / ea + AIM_RANGE) * AIM_SCALE};
    const float gb[2] = {(b_pt[0] / eb + AIM_RANGE) * AIM_SCALE, (b_pt[1] / eb + AIM_RANGE) * AIM_SCALE};
    // Ray distance at a fraction s of the path from its start.
    auto t_at = [&](float frac) {
        if (endless) return frac >= 1.0f ? INFINITY : tmin + frac * ea / ((1.0f - frac) * de);
        return tmin + (tmax - tmin) * (frac * ea / (frac * ea + (1.0f - frac) * eb));
    };
    // Cell walk along the path (ends clamped into the grid), in order of distance.
    const float dx = gb[0] - ga[0], dy = gb[1] - ga[1];
    auto clamp_cell = [](float g) { return std::clamp(int32_t(std::floor(g)), 0, AIM_CELLS - 1); };
    int32_t cx = clamp_cell(ga[0]), cy = clamp_cell(ga[1]);
    const int32_t ex = clamp_cell(gb[0]), ey = clamp_cell(gb[1]);
    const int32_t sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    float next_x = dx != 0.0f ? ((float(cx) + (sx > 0 ? 1.0f : 0.0f)) - ga[0]) / dx : INFINITY;
    float next_y = dy != 0.0f ? ((float(cy) + (sy > 0 ? 1.0f : 0.0f)) - ga[1]) / dy : INFINITY;
    const float step_x = dx != 0.0f ? float(sx) / dx : INFINITY, step_y = dy != 0.0f ? float(sy) / dy : INFINITY;
    // Inverse depth runs linearly along the path, from 1 / ea to 1 / eb (0 at
    // the vanishing point). A cell's share of the path is widened by 1/16 cell
    // so that rounding of the walk never leaves out where the ray meets a run.
    const float wa = 1.0f / ea, wb = endless ? 0.0f : 1.0f / eb;
    const float widen = 0.0625f / std::max({std::fabs(dx), std::fabs(dy), 0.0625f});
    auto w_at = [&](float frac) {
        const float f = std::clamp(frac, 0.0f, 1.0f);
        return (1.0f - f) * wa + f * wb;
    };
    if (++aim_stamp == 0) {
        std::fill(std::begin(aim_seen), std::end(aim_seen), 0u);
        aim_stamp = 1;
    }
    auto depths_between = [&](float from, float to) {
        const float w0 = w_at(from - widen), w1 = w_at(to + widen);
        return aim_depth_range(std::min(w0, w1), std::max(w0, w1));
    };
    int32_t coarse = -1;
    float enter = 0.0f;
    for (int32_t guard = 0; guard < 4 * AIM_CELLS; ++guard) {
        // Nothing in this cell or after it can beat a hit clearly before it.
        if (hit >= 0 && *best * 1.001f + 1e-5f < t_at(enter)) break;
        // The walk never comes back to a coarse cell it has left: it reads
        // the coarse cell's list on entering, for the path's share from here
        // to where the path leaves the coarse cell's square (past the path's
        // end, the share ends there).
        const int32_t ccx = cx >> AIM_COARSE_SHIFT, ccy = cy >> AIM_COARSE_SHIFT;
        if (ccy * AIM_COARSE_CELLS + ccx != coarse) {
            coarse = ccy * AIM_COARSE_CELLS + ccx;
            const float bx = float((ccx + (sx > 0 ? 1 : 0)) << AIM_COARSE_SHIFT);
            const float by = float((ccy + (sy > 0 ? 1 : 0)) << AIM_COARSE_SHIFT);
            const float out =
                std::min(dx != 0.0f ? (bx - ga[0]) / dx : INFINITY, dy != 0.0f ? (by - ga[1]) / dy : INFINITY);
            aim_scan(o, d, aim_coarse_head[coarse], depths_between(enter, out), &hit, best);
        }
        const bool last = cx == ex && cy == ey;
        const float leave = last ? 1.0f : std::min(next_x, next_y);
        aim_scan(o, d, aim_head[cy * AIM_CELLS + cx], depths_between(enter, leave), &hit, best);
        if (last) break;
        if (next_x < next_y) {
            enter = next_x;
            next_x += step_x;
            cx += sx;
        } else {
            enter = next_y;
            next_y += step_y;
            cy += sy;
        }
        if (cx < 0 || cx >= AIM_CELLS || cy < 0 || cy >= AIM_CELLS || enter > 1.0f) break;
    }
    return hit;
}

// Float to a cell index without undefined conversion for huge values.
int32_t cell_of(float v, int32_t limit)
{
    const float c = v * 0.03125f;
    if (!(c > 0.0f)) return 0;
    if (c >= float(limit)) return limit - 1;
    return int32_t(c);
}

void build_grid()
{
    for (int32_t& h : cell_head)
        h = -1;
    link_n = 0;
    grid_overflow = false;
    const qvr_camera& m = flat_camera;
    for (int32_t i = 0; i < tri_n; ++i) {
        float x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;
        for (int32_t k = 0; k < 3; ++k) {
            const float* v = tris[i].v[k];
            const float e = -v[2];
            const float sx = m.cx + m.focal * v[0] / e;
            const float sy = m.cy - m.focal * v[1] / e;
            if (k == 0 || sx < x_lo) x_lo = sx;
            if (k == 0 || sx > x_hi) x_hi = sx;
            if (k == 0 || sy < y_lo) y_lo = sy;
            if (k == 0 || sy > y_hi) y_hi = sy;
        }
        // Written so that a NaN bound skips the triangle too.
        if (!(x_lo < 640.0f) || !(y_lo < 480.0f) || !(x_hi >= 0.0f) || !(y_hi >= 0.0f)) continue;
        const int32_t r0 = cell_of(std::fmax(y_lo, 0.0f), GRID_H), r1 = cell_of(std::fmin(y_hi, 479.0f), GRID_H);
        const int32_t c0 = cell_of(std::fmax(x_lo, 0.0f), GRID_W), c1 = cell_of(std::fmin(x_hi, 639.0f), GRID_W);
        for (int32_t r = r0; r <= r1; ++r) {
            for (int32_t c = c0; c <= c1; ++c) {
                if (link_n >= QVR_MAX_LINKS) {
                    grid_overflow = true;
                    return;
                }
                const int32_t cell = r * GRID_W + c;
                links[link_n] = link{i, cell_head[cell]};
                cell_head[cell] = link_n++;
            }
        }
    }
}

float cast_sprite(const eng_sprite_item& it)
{
    const qvr_camera& m = flat_camera;
    const float cxp = float(it.x) + float(it.w) * 0.5f;
    const float cyp = float(it.y) + float(it.h) * 0.5f;
    const float o[3] = {0.0f, 0.0f, 0.0f};
    const float d[3] = {(cxp - m.cx) / m.focal, (m.cy - cyp) / m.focal, -1.0f};
    float best = 0.0f;
    int32_t hit = -1;
    if (cxp >= 0.0f && cxp < 640.0f && cyp >= 0.0f && cyp < 480.0f && !grid_overflow) {
        const int32_t cell = int32_t(cyp * 0.03125f) * GRID_W + int32_t(cxp * 0.03125f);
        for (int32_t l = cell_head[cell]; l >= 0; l = links[l].next) {
            const float t = ray_triangle(o, d, tris[links[l].tri]);
            if (t >= 0.0f && (hit < 0 || t < best)) {
                best = t;
                hit = links[l].tri;
            }
        }
    } else {
        hit = cast_all(o, d, &best);
    }
    return hit < 0 ? 0.0f : 0.98f * best;
}

bool is_impact(const eng_sprite_item& it)
{
    return it.tile >= FIRST_IMPACT_TILE && it.tile <= LAST_IMPACT_TILE && it.zkey == 0;
}

// Projects a scene point with a camera and writes the aim's fractions.
bool aim_result(const float h[3], const qvr_camera& c, float* nx, float* ny)
{
    const float px = c.cx - c.focal * h[0] / h[2];
    const float py = c.cy + c.focal * h[1] / h[2];
    *nx = px / 640.0f;
    *ny = py / 480.0f;
    return *nx > 0.0f && *nx < 1.0f && *ny > 0.0f && *ny < 1.0f;
}

} // namespace

void qvr_scene_begin()
{
    camera_n = 0;
    tri_n = 0;
    aim_reset();
    sprite_n = 0;
    farthest = 0.0f;
    ++frame_no;
    if (capture) {
        std::fclose(capture);
        capture = nullptr;
    }
    int64_t want = 0;
    if (eng_switch_int("QFVR_GEOMETRY_CAPTURE_FRAME", &want) && want == int64_t(frame_no)) {
        capture = std::fopen("geometry.csv", "wb");
        if (capture) std::fputs("object,order,vertex,x,y,z,focal,cx,cy,sx,sy,depth\n", capture);
    }
}

void qvr_scene_quad(const eng_quad* q)
{
    const qvr_camera cam = {q->focal, q->cx, q->cy};
    if (!usable(cam) || q->count < 3 || q->count > 10) return;
    float p[10][3];
    for (int32_t i = 0; i < q->count; ++i) {
        const eng_vertex& v = q->clip[i];
        const float e = float(v.z) / qvr_units_per_meter;
        if (!(e > 0.0f)) return;
        const float px = float(v.sx) * 0.0625f, py = float(v.sy) * 0.0625f;
        p[i][0] = (e * (px - cam.cx)) / cam.focal;
        p[i][1] = (e * (cam.cy - py)) / cam.focal;
        p[i][2] = -e;
        if (capture)
            std::fprintf(capture, "%d,%d,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%d\n", q->object, q->order, i,
                         double(p[i][0]), double(p[i][1]), double(p[i][2]), double(cam.focal), double(cam.cx),
                         double(cam.cy), double(px), double(py), v.z);
        if (e > farthest) farthest = e;
    }
    int32_t slot = -1;
    for (int32_t i = 0; i < camera_n && slot < 0; ++i)
        if (cameras[i].cam.focal == cam.focal && cameras[i].cam.cx == cam.cx && cameras[i].cam.cy == cam.cy)
            slot = i;
    if (slot < 0 && camera_n < QVR_MAX_CAMERAS) {
        slot = camera_n++;
        cameras[slot] = camera_slot{cam, 0};
    }
    if (slot >= 0) cameras[slot].weight += uint32_t(q->count - 2);
    if (qvr_flat_view) return;
    float g[10][2];
    bool inside = true;
    float e_lo = -p[0][2], e_hi = -p[0][2];
    for (int32_t i = 0; i < q->count; ++i) {
        inside = aim_place(p[i], g[i]) && inside;
        e_lo = std::min(e_lo, -p[i][2]);
        e_hi = std::max(e_hi, -p[i][2]);
    }
    const int32_t first = tri_n;
    for (int32_t k = 1; k + 1 < q->count && tri_n < QVR_MAX_TRIANGLES; ++k) {
        qvr_triangle& t = tris[tri_n++];
        std::memcpy(t.v[0], p[0], sizeof p[0]);
        std::memcpy(t.v[1], p[k], sizeof p[k]);
        std::memcpy(t.v[2], p[k + 1], sizeof p[k + 1]);
        t.cam = cam;
    }
    aim_bin(first, tri_n - first, inside, g, e_lo, e_hi);
}

void qvr_sprites_prepare(const eng_sprite_item* items, int32_t count)
{
    if (capture) {
        std::fclose(capture);
        capture = nullptr;
    }
    if (camera_n > 0) {
        int32_t best = 0;
        for (int32_t i = 1; i < camera_n; ++i)
            if (cameras[i].weight > cameras[best].weight) best = i;
        flat_camera = cameras[best].cam;
    }
    const bool diag = std::getenv("QFVR_GEOMETRY_DIAGNOSTICS") != nullptr;
    if (diag) {
        std::fprintf(stderr, "[GEOMETRY] frame %u; cameras %u; main %.6f %.3f %.3f; farthest %.1f m; triangles %u\n",
                     frame_no, uint32_t(camera_n), double(flat_camera.focal), double(flat_camera.cx),
                     double(flat_camera.cy), double(farthest), uint32_t(tri_n));
        for (int32_t i = 0; i < camera_n; ++i)
            std::fprintf(stderr, "[CAMERA] %.6f %.3f %.3f weight %u\n", double(cameras[i].cam.focal),
                         double(cameras[i].cam.cx), double(cameras[i].cam.cy), cameras[i].weight);
    }
    const int32_t n = !items || count < 0 ? 0 : (count > ENG_SPRITE_ITEMS_MAX ? ENG_SPRITE_ITEMS_MAX : count);
    sprite_n = n;
    bool grid_built = false;
    for (int32_t i = 0; i < n; ++i) {
        sprites[i] = sprite_slot{items[i], 0.0f};
        if (!is_impact(items[i])) continue;
        if (!qvr_flat_view) {
            if (!grid_built) {
                build_grid();
                grid_built = true;
            }
            sprites[i].depth = cast_sprite(items[i]);
        }
        if (diag)
            std::fprintf(stderr, "[IMPACT] frame %u tile %d key %u xy %d %d size %d %d depth %.4f\n", frame_no,
                         items[i].tile, items[i].zkey, items[i].x, items[i].y, items[i].w, items[i].h,
                         double(sprites[i].depth));
    }
}

void qvr_vertex(const eng_quad* q, float px, float py, float depth, float out[4])
{
    const qvr_camera cam = {q->focal, q->cx, q->cy};
    if (!qvr_flat_view && usable(cam) && std::isfinite(depth) && depth > 0.0f) {
        const float e = depth / qvr_units_per_meter;
        const float s = qvr_world_scale;
        out[0] = s * ((e * (px - cam.cx)) / cam.focal);
        out[1] = s * ((e * (cam.cy - py)) / cam.focal);
        out[2] = (-e) * s - qvr_view_distance;
        out[3] = 1.0f;
        return;
    }
    out[0] = px;
    out[1] = py;
    out[2] = 0.0f;
    out[3] = 0.0f;
}

bool qvr_sprite_corners(const eng_sprite_item* item, int32_t index, float out[4][4])
{
    if (index < 0 || index >= sprite_n || qvr_flat_view) return false;
    const sprite_slot& sl = sprites[index];
    const eng_sprite_item& a = sl.item;
    if (!(sl.depth > 0.0f)) return false;
    if (a.tile != item->tile || a.list_index != item->list_index || a.x != item->x || a.y != item->y ||
        a.w != item->w || a.h != item->h || a.zkey != item->zkey)
        return false;
    const qvr_camera& m = flat_camera;
    const float e = sl.depth, s = qvr_world_scale, d = qvr_view_distance;
    const float xs[4] = {float(a.x), float(a.x + a.w), float(a.x + a.w), float(a.x)};
    const float ys[4] = {float(a.y), float(a.y), float(a.y + a.h), float(a.y + a.h)};
    for (int32_t k = 0; k < 4; ++k) {
        out[k][0] = s * (e * (xs[k] - m.cx) / m.focal);
        out[k][1] = s * (e * (m.cy - ys[k]) / m.focal);
        out[k][2] = -e * s - d;
        out[k][3] = 1.0f;
    }
    return true;
}

bool qvr_flat_camera(float* cx, float* cy, float* focal)
{
    if (qvr_flat_view) {
        *cx = 320.0f;
        *cy = 240.0f;
        *focal = 500.0f;
        return false;
    }
    *cx = flat_camera.cx;
    *cy = flat_camera.cy;
    *focal = flat_camera.focal;
    return true;
}

namespace {

bool aim(const float origin[3], const float dir[3], float* nx, float* ny, float hit[3], bool grid)
{
    const float s = qvr_world_scale, d = qvr_view_distance;
    if (!qvr_flat_view && tri_n > 0) {
        const float inv = 1.0f / s;
        const float o[3] = {origin[0] * inv, origin[1] * inv, (origin[2] + d) * inv};
        float t = 0.0f;
        int32_t k = grid ? aim_cast(o, dir, &t) : -2;
        if (k == -2) k = cast_all(o, dir, &t);
        if (k >= 0) {
            const float h[3] = {o[0] + t * dir[0], o[1] + t * dir[1], o[2] + t * dir[2]};
            hit[0] = s * h[0];
            hit[1] = s * h[1];
            hit[2] = s * h[2] - d;
            if (h[2] >= -0.001f) return false;
            return aim_result(h, tris[k].cam, nx, ny);
        }
    }
    if (dir[2] >= -0.001f) return false;
    const float t = (-2.5f - origin[2]) / dir[2];
    if (t < 0.0f) return false;
    const float h[3] = {origin[0] + t * dir[0], origin[1] + t * dir[1], origin[2] + t * dir[2]};
    std::memcpy(hit, h, sizeof h);
    const qvr_camera flat = {500.0f, 320.0f, 240.0f};
    return aim_result(h, qvr_flat_view ? flat : flat_camera, nx, ny);
}

} // namespace

bool qvr_aim(const float origin[3], const float dir[3], float* nx, float* ny, float hit[3])
{
    return aim(origin, dir, nx, ny, hit, true);
}

bool qvr_aim_every_triangle(const float origin[3], const float dir[3], float* nx, float* ny, float hit[3])
{
    return aim(origin, dir, nx, ny, hit, false);
}

int32_t qvr_triangle_count() { return tri_n; }
const qvr_triangle* qvr_triangles() { return tris; }
int32_t qvr_camera_count() { return camera_n; }
qvr_camera qvr_main_camera() { return flat_camera; }
float qvr_sprite_depth(int32_t i) { return i >= 0 && i < sprite_n ? sprites[i].depth : 0.0f; }
float qvr_cast_all(const float dir[3])
{
    const float o[3] = {0.0f, 0.0f, 0.0f};
    float t = 0.0f;
    return cast_all(o, dir, &t) < 0 ? 0.0f : t;
}
