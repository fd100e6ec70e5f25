/*
 * Moves overlay text and HUD polygons toward the edges of a picture wider than the 640-pixel game
 * screen. eng_hud_begin sets the shared offset g_eng_hud_e, which the later shift decisions read
 * through eng_hud_dx. For polygons, eng_hud_quads_scan collects the clip windows that
 * eng_hud_quad_dx then consults. For text, a scan groups 4 x 4 pixel cells into words and lines
 * and gives each group one centre, so that a group moves as a whole. eng_hud_text_runs and
 * eng_hud_text_draw turn those centres into shifted strips.
 */
#include "render/eng_hud.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "board/hx40_game.h"
#include "render/eng_text.h"
#include "render/gl/qgl.h"
#include "render/quad_draw.h"

int32_t g_eng_hud_e;
int32_t g_eng_hud_edges_on = 1;

namespace {

constexpr int32_t CELLS = ENG_HUD_CELLS_X * ENG_HUD_CELLS_Y;
constexpr int32_t MAX_WIN = 16;
constexpr int32_t PIXELS = ENG_TEXT_W * ENG_TEXT_H;

// A clip rectangle narrower than the screen, with the shift chosen from its centre.
struct window {
    int32_t left, right, top, bottom, shift;
};
window win[MAX_WIN];
int32_t nwin;
int32_t hud_band = -1;
uint8_t hud_zero_depth;

uint8_t occ[PIXELS];
uint8_t drawn[CELLS];
// Union-find links between cells; a cell that is its own parent is the root of its group.
int32_t parent[CELLS];
int32_t miny[CELLS], maxy[CELLS], minx[CELLS], maxx[CELLS];
// Row extent of each cell's group as it was before words are joined into lines.
int16_t pminy[CELLS], pmaxy[CELLS];
uint8_t cshort[CELLS];
int16_t cell_cx[CELLS];
bool scanned;

uint8_t shade_split;
uint8_t* only_buf;
uint8_t* shd_buf;

int32_t find(int32_t a)
{
    // Each step points a cell at its grandparent, which shortens the path for later lookups.
    while (parent[a] != a) {
        parent[a] = parent[parent[a]];
        a = parent[a];
    }
    return a;
}

// Links b's root under a's root.
void join(int32_t a, int32_t b)
{
    const int32_t ra = find(a), rb = find(b);
    if (ra != rb) parent[rb] = ra;
}

// Clip bounds are inclusive, so a full-width right edge is 639.
bool full_width(int32_t left, int32_t right) { return left <= 0 && right > 638; }

int32_t trunc_sat(double v)
{
    // NaN is the one value unequal to itself; it gives 0.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

} // namespace

// Looks for a mark's word in the tile map, which has 64 big-endian words per row. A match sets
// hold to 8, so after the mark disappears the answer stays true for seven more calls and a brief
// gap does not make the HUD jump.
bool eng_hud_marks_up(const uint8_t* tile_map, const hx40_hud_mark* marks, int32_t count, int32_t* hold)
{
    for (int32_t i = 0; marks && tile_map && i < count; ++i) {
        const int64_t off = int64_t(marks[i].row) * 128 + int64_t(marks[i].col) * 2;
        // The offset is always even, so one below 8192 leaves room for the second byte too.
        if (off < 0 || off >= 8192) continue;
        const uint32_t word = uint32_t(tile_map[off]) << 8 | tile_map[off + 1];
        if (word == (uint32_t(marks[i].word) & 0xFFFF)) {
            *hold = 8;
            return true;
        }
    }
    if (*hold > 0) {
        --*hold;
        return *hold > 0;
    }
    return false;
}

void eng_hud_begin(uint8_t hud_up)
{
    static int32_t centred = -1;
    if (centred < 0) {
        const char* v = std::getenv("ENG_HUD_CENTER");
        centred = v && v[0] != '0' ? 1 : 0;
    }
    // The offset is the width of the picture left of x = 0, cut to whole pixels: -106.7 gives 106.
    // It is 0, which turns all shifts off, when the picture is not wider or the HUD is not up.
    g_eng_hud_e = !centred && g_scene_x0 < 0.0f && g_eng_hud_edges_on && hud_up ? trunc_sat(-double(g_scene_x0)) : 0;
}

// Centres left of 260 move left, those right of 380 move right, and the 120 pixels between stay.
int32_t eng_hud_dx(double x)
{
    const double c = x - 320.0;
    if (c < -60.0) return -g_eng_hud_e;
    if (c > 60.0) return g_eng_hud_e;
    return 0;
}

void eng_hud_quads_scan(const eng_quad* quads, int32_t count, int32_t hud_layer, int32_t mode, const int32_t* order)
{
    // The old windows and settings are replaced before the early return, so eng_hud_quad_dx never
    // sees those of a previous frame.
    nwin = 0;
    hud_band = hud_layer;
    hud_zero_depth = uint8_t(mode);
    if (g_eng_hud_e == 0 || !quads || count <= 0) return;
    // Keeps at most 16 distinct windows, in draw order when one is given. The order matters
    // because the first window that fits a polygon decides its shift.
    for (int32_t i = 0; i < count && nwin < MAX_WIN; ++i) {
        const eng_quad& q = quads[order ? order[i] : i];
        if (full_width(q.clip_x0, q.clip_x1)) continue;
        bool known = false;
        for (int32_t w = 0; w < nwin && !known; ++w)
            known = win[w].left == q.clip_x0 && win[w].right == q.clip_x1 && win[w].top == q.clip_y0 &&
                    win[w].bottom == q.clip_y1;
        if (!known)
            win[nwin++] = window{q.clip_x0, q.clip_x1, q.clip_y0, q.clip_y1,
                                 eng_hud_dx((double(q.clip_x0) + double(q.clip_x1)) / 2.0)};
    }
}

int32_t eng_hud_quad_dx(const eng_quad* q)
{
    if (g_eng_hud_e == 0) return 0;
    // A polygon with its own window moves by the window's centre, whatever its vertices, so all
    // the contents of one window stay together.
    if (!full_width(q->clip_x0, q->clip_x1)) return eng_hud_dx((double(q->clip_x0) + double(q->clip_x1)) / 2.0);
    // Among full-width polygons only those on the HUD layer, or in mode 1 those with depth key 0,
    // may move; the rest belong to the scene.
    const bool on_layer = hud_band >= 0 && ((q->zkey >> 21) & 7) == hud_band;
    const bool zero_depth = hud_zero_depth == 1 && (q->zkey & 0x1FFFFF) == 0;
    if (!on_layer && !zero_depth) return 0;
    if (q->count <= 0 || q->count > 10) return 0;
    // Vertex positions are in sixteenths of a pixel, hence the shift by 4.
    int32_t l = q->clip[0].sx >> 4, r = l, t = q->clip[0].sy >> 4, b = t;
    for (int32_t i = 1; i < q->count; ++i) {
        const int32_t x = q->clip[i].sx >> 4, y = q->clip[i].sy >> 4;
        l = x < l ? x : l;
        r = x > r ? x : r;
        t = y < t ? y : t;
        b = y > b ? y : b;
    }
    // A polygon reaching more than 64 pixels past the 640 x 480 screen is not taken for a HUD
    // element.
    if (l < -64 || r > 704 || t < -64 || b > 544) return 0;
    // A polygon inside a window, give or take 4 pixels, follows that window. In one spanning 16 to
    // 304, a polygon from 250 to 300 moves left with it, though its own centre 275 would leave it
    // in place.
    for (int32_t w = 0; w < nwin; ++w)
        if (l >= win[w].left - 4 && r <= win[w].right + 4 && t >= win[w].top - 4 && b <= win[w].bottom + 4)
            return win[w].shift;
    return eng_hud_dx((double(l) + double(r)) / 2.0);
}

// Marks the cells holding any nonzero pixel, joins touching cells into words, joins nearby words
// into lines, and stores each group's centre in cell_cx.
void eng_hud_text_scan(const uint8_t* map)
{
    for (int32_t cy = 0; cy < ENG_HUD_CELLS_Y; ++cy) {
        for (int32_t cx = 0; cx < ENG_HUD_CELLS_X; ++cx) {
            uint8_t any = 0;
            for (int32_t y = 0; y < 4 && !any; ++y)
                for (int32_t x = 0; x < 4; ++x)
                    any |= map[(cy * 4 + y) * ENG_TEXT_W + cx * 4 + x];
            const int32_t c = cy * ENG_HUD_CELLS_X + cx;
            drawn[c] = any ? 1 : 0;
            parent[c] = c;
        }
    }
    auto occupied = [](int32_t x, int32_t y) {
        return x >= 0 && x < ENG_HUD_CELLS_X && y >= 0 && y < ENG_HUD_CELLS_Y && drawn[y * ENG_HUD_CELLS_X + x];
    };
    // Right, lower left, below and lower right are enough: the other four neighbours are covered
    // when the scan visits those cells.
    static const int32_t NB[4][2] = {{1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (int32_t cy = 0; cy < ENG_HUD_CELLS_Y; ++cy)
        for (int32_t cx = 0; cx < ENG_HUD_CELLS_X; ++cx)
            if (drawn[cy * ENG_HUD_CELLS_X + cx])
                for (const auto& n : NB)
                    if (occupied(cx + n[0], cy + n[1]))
                        join(cy * ENG_HUD_CELLS_X + cx, (cy + n[1]) * ENG_HUD_CELLS_X + cx + n[0]);

    for (int32_t c = 0; c < CELLS; ++c) {
        miny[c] = INT32_MAX;
        maxy[c] = INT32_MIN;
    }
    for (int32_t c = 0; c < CELLS; ++c) {
        if (!drawn[c]) continue;
        const int32_t r = find(c), y = c / ENG_HUD_CELLS_X;
        miny[r] = y < miny[r] ? y : miny[r];
        maxy[r] = y > maxy[r] ? y : maxy[r];
    }
    for (int32_t c = 0; c < CELLS; ++c) {
        if (!drawn[c]) continue;
        const int32_t r = find(c);
        // Copied per cell because the joins below change the roots; the line test must see the
        // words' own heights, not those of a partly joined line.
        pminy[c] = int16_t(miny[r]);
        pmaxy[c] = int16_t(maxy[r]);
        // Only groups up to 48 pixels (12 cells) high may join into lines, which leaves tall
        // pictures out.
        cshort[c] = (maxy[r] - miny[r]) * 4 + 4 <= 48;
    }
    // Words of one line join across gaps of fewer than ten cells.
    for (int32_t cy = 0; cy < ENG_HUD_CELLS_Y; ++cy) {
        int32_t a = -1;
        for (int32_t cx = 0; cx < ENG_HUD_CELLS_X; ++cx) {
            const int32_t l = cy * ENG_HUD_CELLS_X + cx;
            if (!drawn[l]) continue;
            if (a >= 0 && l - a < 10 && cshort[a] && cshort[l]) {
                const int32_t overlap = (pmaxy[a] < pmaxy[l] ? pmaxy[a] : pmaxy[l]) -
                                        (pminy[a] > pminy[l] ? pminy[a] : pminy[l]);
                const int32_t ha = pmaxy[a] - pminy[a], hl = pmaxy[l] - pminy[l];
                // The shared rows must be about 70 percent of the smaller extent. For extents 4
                // and 6 an overlap of 3 passes (33 against 28) and 2 does not (23); two words one
                // row high pass with 3 against 0.
                if (10 * overlap + 3 >= 7 * (ha < hl ? ha : hl)) join(a, l);
            }
            a = l;
        }
    }
    for (int32_t c = 0; c < CELLS; ++c) {
        minx[c] = INT32_MAX;
        maxx[c] = INT32_MIN;
    }
    for (int32_t c = 0; c < CELLS; ++c) {
        if (!drawn[c]) continue;
        const int32_t r = find(c), x = c % ENG_HUD_CELLS_X;
        minx[r] = x < minx[r] ? x : minx[r];
        maxx[r] = x > maxx[r] ? x : maxx[r];
    }
    for (int32_t c = 0; c < CELLS; ++c) {
        if (!drawn[c]) {
            cell_cx[c] = ENG_HUD_EMPTY;
            continue;
        }
        const int32_t r = find(c);
        // A group wider than 400 pixels counts as centred and stays put. Otherwise columns 10 to
        // 19 give (40 + 76 + 4) / 2 = 60.
        cell_cx[c] = int16_t((maxx[r] - minx[r] + 1) * 4 >= 401 ? 320 : (minx[r] * 4 + maxx[r] * 4 + 4) / 2);
    }
    scanned = true;
}

void eng_hud_text_scan_rgba(const uint8_t* rgba)
{
    for (int32_t i = 0; i < PIXELS; ++i)
        occ[i] = rgba[i * 4 + 3];
    eng_hud_text_scan(occ);
}

void eng_hud_split_off() { shade_split = 0; }

// Scans the text without its dark translucent pixels, which would otherwise tie all the text they
// lie behind into one group. When there are many of them the picture is also split into a text
// copy and a shade copy.
void text_hud_scan(const uint8_t* rgba)
{
    int32_t dark = 0;
    for (int32_t i = 0; i < PIXELS; ++i) {
        const bool d = text_dark_translucent(rgba + i * 4);
        dark += d;
        occ[i] = rgba[i * 4 + 3] != 0 && !d;
    }
    eng_hud_text_scan(occ);
    // That is more than an eighth of a 640 x 480 picture.
    shade_split = dark >= 38401;
    if (!shade_split) return;
    if (!only_buf) only_buf = static_cast<uint8_t*>(std::malloc(size_t(PIXELS) * 4));
    if (!shd_buf) shd_buf = static_cast<uint8_t*>(std::malloc(size_t(PIXELS) * 4));
    // Without the buffers the split is off, but the cell centres found above remain valid.
    if (!only_buf || !shd_buf) {
        shade_split = 0;
        return;
    }
    for (int32_t i = 0; i < PIXELS; ++i) {
        const bool d = text_dark_translucent(rgba + i * 4);
        // Each pixel goes to one copy and is cleared to transparent in the other.
        std::memcpy(d ? shd_buf + i * 4 : only_buf + i * 4, rgba + i * 4, 4);
        std::memset(d ? only_buf + i * 4 : shd_buf + i * 4, 0, 4);
    }
    // Fill the shade under the glyphs from the nearest shade pixel of the row.
    for (int32_t y = 0; y < ENG_TEXT_H; ++y) {
        const uint8_t* row = rgba + size_t(y) * ENG_TEXT_W * 4;
        for (int32_t x = 0; x < ENG_TEXT_W; ++x) {
            if (row[x * 4 + 3] == 0 || text_dark_translucent(row + x * 4)) continue;
            // Searches outward up to 48 pixels, the left side first at equal distance. It reads
            // the source picture, so a filled pixel never becomes the source of another; with no
            // shade in reach the pixel stays transparent.
            for (int32_t dist = 1; dist <= 48; ++dist) {
                const int32_t cand[2] = {x - dist, x + dist};
                int32_t found = -1;
                for (int32_t k = 0; k < 2 && found < 0; ++k)
                    if (cand[k] >= 0 && cand[k] < ENG_TEXT_W && text_dark_translucent(row + cand[k] * 4))
                        found = cand[k];
                if (found >= 0) {
                    std::memcpy(shd_buf + (size_t(y) * ENG_TEXT_W + size_t(x)) * 4, row + found * 4, 4);
                    break;
                }
            }
        }
    }
}

bool eng_hud_shade_split(const uint8_t** text_only, const uint8_t** shade)
{
    *text_only = only_buf;
    *shade = shd_buf;
    // The pointers are meaningful only when this is true; otherwise they may be null or hold an
    // earlier picture.
    return shade_split != 0;
}

const int16_t* eng_hud_cell_cx() { return cell_cx; }

// Cuts each row into runs of drawn cells sharing one shift, with l one past the last cell. The
// result counts all runs, also those beyond max that were not stored; before the first scan it is
// 0.
int32_t eng_hud_text_runs(eng_hud_run* out, int32_t max)
{
    int32_t n = 0;
    for (int32_t j = 0; scanned && j < ENG_HUD_CELLS_Y; ++j) {
        const int16_t* row = cell_cx + j * ENG_HUD_CELLS_X;
        for (int32_t k = 0; k < ENG_HUD_CELLS_X;) {
            if (row[k] == ENG_HUD_EMPTY) {
                ++k;
                continue;
            }
            const int32_t shift = eng_hud_dx(row[k]);
            int32_t l = k + 1;
            while (l < ENG_HUD_CELLS_X && row[l] != ENG_HUD_EMPTY && eng_hud_dx(row[l]) == shift)
                ++l;
            if (n < max) out[n] = eng_hud_run{j, k, l, shift};
            ++n;
            k = l;
        }
    }
    return n;
}

void eng_hud_text_draw()
{
    // One entry per cell is the most that can occur, so no run is lost.
    static eng_hud_run runs[ENG_HUD_CELLS_X * ENG_HUD_CELLS_Y];
    const int32_t n = eng_hud_text_runs(runs, ENG_HUD_CELLS_X * ENG_HUD_CELLS_Y);
    qglBegin(QGL_QUADS);
    for (int32_t i = 0; i < n; ++i) {
        const eng_hud_run& r = runs[i];
        // Only the x position carries the shift; the texture coordinates still point at the
        // unshifted place in the text picture.
        const float x0 = float(4 * r.k + r.shift), x1 = float(4 * r.l + r.shift);
        const float y0 = float(4 * r.row), y1 = float(4 * r.row + 4);
        const float s0 = float(4 * r.k) / 640.0f, s1 = float(4 * r.l) / 640.0f;
        const float t0 = y0 / 480.0f, t1 = y1 / 480.0f;
        qglTexCoord2f(s0, t0);
        qglVertex2f(x0, y0);
        qglTexCoord2f(s1, t0);
        qglVertex2f(x1, y0);
        qglTexCoord2f(s1, t1);
        qglVertex2f(x1, y1);
        qglTexCoord2f(s0, t1);
        qglVertex2f(x0, y1);
    }
    qglEnd();
}
