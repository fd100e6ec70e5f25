/*
 * Turns projected polygons into batches of fixed-function GL triangles. eng_draw_begin opens the
 * drawing, eng_draw_quad takes the polygons in back to front order and eng_draw_end closes it;
 * eng_draw_resume reopens it after other GL work in between. For each polygon draw_quad_one finds
 * the scissor box, bakes the texture, clips, fogs and places the vertices, and bb_emit appends
 * them to the batch. Vertices are drawn late, so the batch has to be flushed before GL state or a
 * texture it uses changes. The working state sits in one shared Drawer without locking, so one
 * thread at a time may draw.
 */
#include "render/quad_draw.h"

#include "board/platform/plat.h"
#include "render/gl/qgl.h"
#include "render/hx40_video.h"
#include "render/qvr_scene.h"
#include "render/tex_atlas.h"
#include "render/tex_cache.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int32_t g_perf_enabled;
// Seconds, added up while g_perf_enabled is set.
double g_perf_bake, g_perf_clip, g_perf_gl;
uint32_t g_bb_draws, g_bb_binds;
// Left and right edge of the view in board pixels. The caller sets them before the first quad of a
// view, as clipping, scissor and margins all depend on them.
float g_scene_x0 = 0.0f, g_scene_x1 = 640.0f;
// Optional hooks: without the first a quad is not shifted, without the second qvr_vertex places
// the vertices.
int32_t (*g_eng_quad_dx)(const eng_quad* q);
eng_vertex_place g_eng_vertex_place;

namespace {

constexpr int kQuadSlots = 32;
// Vertices, a multiple of three, so a full batch holds 20000 whole triangles.
constexpr int kBatchMax = 60000;

// What two polygons must have in common to share a draw call. fog_mode is 0 for none or 2 for fog
// on the second texture unit; prio keeps the polygon from writing alpha.
struct BatchState {
    uint32_t texture;
    int32_t rgb_scale;
    uint8_t alpha_test, blend, prio, textured, scissor;
    int32_t fog_mode;
    int32_t sc[4];
    float fog[3];
};

bool same_fog(const BatchState& a, const BatchState& b)
{
    return a.fog_mode == b.fog_mode && a.fog[0] == b.fog[0] && a.fog[1] == b.fog[1] &&
           a.fog[2] == b.fog[2];
}

bool same_scissor(const BatchState& a, const BatchState& b)
{
    return a.scissor == b.scissor && std::memcmp(a.sc, b.sc, sizeof a.sc) == 0;
}

bool same_state(const BatchState& a, const BatchState& b)
{
    return a.texture == b.texture && a.textured == b.textured && a.rgb_scale == b.rgb_scale &&
           a.alpha_test == b.alpha_test && a.blend == b.blend && a.prio == b.prio &&
           same_scissor(a, b) && same_fog(a, b);
}

// The qa_ arrays hold the polygon at hand, the bb_ arrays the triangles waiting to be drawn.
// bb_run describes the GL state in force and means something only while bb_valid is set. -1 in
// mt_state, nobatch and wide_env stands for not decided yet.
struct Drawer {
    float qa_xy[kQuadSlots][4];
    float qa_rgba[kQuadSlots][4];
    float qa_st[kQuadSlots][4];
    float bb_xy[kBatchMax][4];
    float bb_rgba[kBatchMax][4];
    float bb_st[kBatchMax][4];
    int bb_n = 0;
    BatchState bb_run{};
    bool bb_valid = false;
    int mt_state = -1;
    GLuint mt_dummy_tex = 0;
    int fog_in_force = 0;
    GLint draw_vp[4] = {0, 0, 640, 480};
    int nobatch = -1;
    bool report_registered = false;
    bool hook_installed = false;
    int wide_env = -1;
    eng_batch_stats br{};
};

Drawer& D()
{
    static Drawer* d = new Drawer();  // large; lives for the process
    return *d;
}

double seconds_now()
{
    uint64_t f = plat_perf_frequency();
    return f ? double(plat_perf_counter()) / double(f) : 0.0;
}

// Converting a double outside the int range is undefined in C++, so large values stop at the
// limits and NaN becomes 0.
int32_t sat_int(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

bool env_begins(const char* name, char c)
{
    const char* v = std::getenv(name);
    return v && v[0] == c;
}

// Runs at exit. One break can count under several causes, so the causes may add up to more than
// the number of breaks.
void bb_runstats()
{
    if (!std::getenv("ENG_RUNSTATS")) return;
    const eng_batch_stats& s = D().br;
    std::fprintf(stderr,
                 "[RUNSTATS] quads %" PRId64 "  breaks: tex %" PRId64 " env %" PRId64
                 " alpha %" PRId64 " blend %" PRId64 " prio %" PRId64 " scissor %" PRId64
                 " fog %" PRId64 " hook %" PRId64 " full %" PRId64 "\n",
                 s.quads, s.tex, s.env, s.alpha, s.blend, s.prio, s.sc, s.fog, s.hook, s.full);
}

// Vertex colours are clamped to 1, so draw_quad_one stores a quarter of the brightness and this
// scale of 4 restores it after the texture: 2.5 travels as 0.625.
void rgb_scale_setup(int32_t scale)
{
    if (scale) {
        qglTexEnvi(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_MODE, QGL_COMBINE);
        qglTexEnvi(QGL_TEXTURE_ENV, QGL_COMBINE_RGB, QGL_MODULATE);
        qglTexEnvf(QGL_TEXTURE_ENV, QGL_RGB_SCALE, float(scale));
    } else {
        qglTexEnvi(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_MODE, QGL_MODULATE);
    }
}

// Unit 1 off and unit 0's alpha back to texture times colour.
void fog_units_off()
{
    // Unit 0 has to be the active one again on return, because the other functions set their
    // texture state without selecting a unit.
    qglActiveTexture(GL_TEXTURE1);
    qglDisable(GL_TEXTURE_2D);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_MODE, QGL_MODULATE);
    qglActiveTexture(GL_TEXTURE0);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_COMBINE_ALPHA, QGL_MODULATE);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_SOURCE0_ALPHA, GL_TEXTURE);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_SOURCE1_ALPHA, QGL_PRIMARY_COLOR);
    D().fog_in_force = 0;
}

void fog_off(int32_t scale)
{
    fog_units_off();
    rgb_scale_setup(scale);
}

// Unit 0 makes the lit texture colour, and unit 1 mixes it with the fog colour by vertex alpha:
// colour * vis + fog * (1 - vis). As vertex alpha carries the visibility here, unit 0 takes its
// alpha from the texture alone, which keeps the alpha test independent of fog.
void qs_fog(const BatchState& s)
{
    if (D().fog_in_force != 0 && D().fog_in_force != 2) fog_off(s.rgb_scale);
    rgb_scale_setup(s.rgb_scale);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_COMBINE_ALPHA, GL_REPLACE);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_SOURCE0_ALPHA, GL_TEXTURE);
    qglActiveTexture(GL_TEXTURE1);
    qglEnable(GL_TEXTURE_2D);
    // The mix never uses this texture's colour, but a unit without a complete texture bound counts
    // as switched off.
    qglBindTexture(GL_TEXTURE_2D, D().mt_dummy_tex);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_MODE, QGL_COMBINE);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_COMBINE_RGB, QGL_INTERPOLATE);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_SOURCE0_RGB, QGL_PREVIOUS);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_SOURCE1_RGB, QGL_CONSTANT);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_SOURCE2_RGB, QGL_PRIMARY_COLOR);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_OPERAND2_RGB, GL_SRC_ALPHA);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_COMBINE_ALPHA, GL_REPLACE);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_SOURCE0_ALPHA, QGL_PREVIOUS);
    // Unit 0 has already multiplied by the scale; doing it here as well would brighten the fog
    // colour too.
    qglTexEnvf(QGL_TEXTURE_ENV, QGL_RGB_SCALE, 1.0f);
    const float colour[4] = {s.fog[0], s.fog[1], s.fog[2], 1.0f};
    qglTexEnvfv(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_COLOR, colour);
    qglActiveTexture(GL_TEXTURE0);
    D().fog_in_force = 2;
}

void apply_state(const BatchState& s)
{
    Drawer& d = D();
    if (s.textured) {
        qglEnable(GL_TEXTURE_2D);
        qglBindTexture(GL_TEXTURE_2D, s.texture);
        ++g_bb_binds;
        // With two-pass fog the second unit is never touched, so the scale is all there is to set.
        if (d.mt_state == 1) {
            if (s.fog_mode == 2) {
                qs_fog(s);
            } else {
                if (d.fog_in_force) fog_off(s.rgb_scale);
                rgb_scale_setup(s.rgb_scale);
            }
        } else {
            rgb_scale_setup(s.rgb_scale);
        }
    } else {
        qglDisable(GL_TEXTURE_2D);
        if (d.fog_in_force) fog_off(s.rgb_scale);
    }
    if (s.alpha_test) qglEnable(QGL_ALPHA_TEST);
    else qglDisable(QGL_ALPHA_TEST);
    if (s.blend) {
        qglEnable(GL_BLEND);
        qglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        qglDisable(GL_BLEND);
    }
    qglColorMask(1, 1, 1, s.prio ? 0 : 1);
    if (s.scissor) {
        qglEnable(GL_SCISSOR_TEST);
        qglScissor(s.sc[0], s.sc[1], s.sc[2], s.sc[3]);
    } else {
        qglDisable(GL_SCISSOR_TEST);
    }
}

// bb_valid stays set, so further polygons of the same state can follow without applying it again.
void flush_batch()
{
    Drawer& d = D();
    if (d.bb_n <= 0) return;
    if (d.bb_run.textured) {
        // Bound again because baking other textures since apply_state may have changed the
        // binding.
        qglBindTexture(GL_TEXTURE_2D, d.bb_run.texture);
        ++g_bb_binds;
        tex_bake_commit(d.bb_run.texture);
    }
    qglDrawArrays(GL_TRIANGLES, 0, d.bb_n);
    ++g_bb_draws;
    d.bb_n = 0;
}

// Also makes the next polygon apply its state in full, which is needed whenever GL state may have
// changed outside the batch.
void close_batch()
{
    flush_batch();
    D().bb_valid = false;
}

// Four texture coordinates are passed because the last one carries 1/z, by which GL divides for
// perspective. The arrays never move, so the pointers hold until eng_draw_end.
void point_arrays()
{
    Drawer& d = D();
    qglEnableClientState(0);
    qglVertexPointer(4, GL_FLOAT, 0, d.bb_xy);
    qglColorPointer(4, GL_FLOAT, 0, d.bb_rgba);
    qglTexCoordPointer(4, GL_FLOAT, 0, d.bb_st);
}

void bb_emit(int count, BatchState state)
{
    Drawer& d = D();
    if (!d.report_registered) {
        d.report_registered = true;
        std::atexit(bb_runstats);
    }
    ++d.br.quads;
    // An unfogged polygon on the same texture takes over the fog of the running batch. Its vertex
    // alpha is 1, full visibility, so it looks the same and the batch need not break.
    if (d.bb_valid && d.bb_run.textured && d.bb_run.fog_mode != 0 && state.textured &&
        state.fog_mode == 0 && state.texture == d.bb_run.texture) {
        state.fog_mode = d.bb_run.fog_mode;
        std::memcpy(state.fog, d.bb_run.fog, sizeof state.fog);
    }
    // Unless the switch forces it off, batching depends on the atlas being active; without it each
    // polygon is drawn by itself.
    if (d.nobatch < 0) d.nobatch = env_begins("ENG_NOBATCH", '1') ? 1 : (tex_bake_atlas_active() ? 0 : 1);
    if (d.bb_valid && !same_state(d.bb_run, state)) {
        const BatchState& a = d.bb_run;
        if (a.texture != state.texture || a.textured != state.textured) ++d.br.tex;
        if (a.rgb_scale != state.rgb_scale) ++d.br.env;
        if (a.alpha_test != state.alpha_test) ++d.br.alpha;
        if (a.blend != state.blend) ++d.br.blend;
        if (a.prio != state.prio) ++d.br.prio;
        if (!same_scissor(a, state)) ++d.br.sc;
        if (!same_fog(a, state)) ++d.br.fog;
        close_batch();
    }
    if (!d.bb_valid) {
        d.bb_run = state;
        apply_state(state);
        d.bb_valid = true;
    }
    if (d.nobatch) flush_batch();
    // A polygon of count corners gives count - 2 triangles, 6 vertices for a quad. The batch is
    // drawn first if they would not fit.
    if (d.bb_n + 3 * count - 6 > kBatchMax) {
        ++d.br.full;
        flush_batch();
    }
    // Fan around corner 0: a quad becomes 0 1 2 and 0 2 3. Appending in call order keeps later
    // polygons on top.
    for (int k = 1; k + 1 < count; ++k) {
        const int src[3] = {0, k, k + 1};
        for (int s : src) {
            std::memcpy(d.bb_xy[d.bb_n], d.qa_xy[s], sizeof d.bb_xy[0]);
            std::memcpy(d.bb_rgba[d.bb_n], d.qa_rgba[s], sizeof d.bb_rgba[0]);
            std::memcpy(d.bb_st[d.bb_n], d.qa_st[s], sizeof d.bb_st[0]);
            ++d.bb_n;
        }
    }
    if (d.nobatch) close_batch();
}

// Visibility from 0, all fog, to 255, no fog. A table is indexed by z / 256, up to entry 8191, and
// its value plus delta is the fog amount: a sum of 55 leaves 200. Without a table a negative
// fixed_vis means clear.
int vis(const eng_quad_fog& rec, float z)
{
    if (!rec.table) return rec.fixed_vis >= 0 ? rec.fixed_vis : 255;
    int32_t zi = sat_int(double(z));
    int index = zi < 256 ? 0 : (zi >> 8);
    if (index > 8191) index = 8191;
    int s = int(rec.table[index]) + rec.delta;
    if (s <= 0) return 255;
    if (s < 255) return 255 - s;
    return 0;
}

void faded(const eng_draw_ctx* ctx, float* r, float* g, float* b)
{
    if (ctx->fade) ctx->fade(r, g, b);
}

void place(const eng_quad* q, float x, float y, float z, float out[4])
{
    if (g_eng_vertex_place) g_eng_vertex_place(q, x, y, z, out);
    else qvr_vertex(q, x, y, z, out);
}

// Texel window of one axis: start and width, and the half-texel offset.
void texel_window(int lo, int hi, int extent_size, int centre_mode, int* start, int* width,
                  float* offset)
{
    // Ranges of up to 15 texels get a window of 16 centred on them: 20 to 27 gives (8 + 40) / 2 -
    // 8 = 16, so 16 to 31. Close to zero the start is held at 0 and the range sits off centre.
    int extent = hi - lo + 1;
    if (extent <= 15) {
        *width = 16;
        *start = (extent_size + 2 * lo) / 2 - 8;
    } else {
        *width = extent_size;
        *start = lo;
    }
    if (*start < 0) *start = 0;
    *offset = (centre_mode == 0 && extent > 1) ? 0.0f : 0.5f;
}

void draw_quad_one(const eng_quad* q, const eng_draw_ctx* ctx)
{
    Drawer& d = D();
    // A clip over the whole board width is opened to the scene edges, so such quads may reach into
    // wide margins. A narrower clip keeps its width and moves with the quad's HUD shift.
    bool full = q->clip_x0 <= 0 && q->clip_x1 >= 639;
    int32_t dx = g_eng_quad_dx ? g_eng_quad_dx(q) : 0;
    int32_t sx0 = sat_int(double(g_scene_x0)), sx1 = sat_int(double(g_scene_x1));
    int32_t left, right;
    if (full) {
        left = sx0;
        right = sx1 - 1;
    } else {
        left = (q->clip_x0 > 0 ? q->clip_x0 : 0) + dx;
        right = (q->clip_x1 < 639 ? q->clip_x1 : 639) + dx;
    }
    int32_t top = q->clip_y0 > 0 ? q->clip_y0 : 0;
    int32_t bottom = q->clip_y1 < 479 ? q->clip_y1 : 479;
    if (left > right || top > bottom) return;

    BatchState st{};
    double span = double(g_scene_x1) - double(g_scene_x0);
    double scale_x = span != 0.0 ? double(d.draw_vp[2]) / span : 0.0;
    double scale_y = double(d.draw_vp[3]) / 480.0;
    // The scissor is left off when the clip covers the whole scene, since a differing box would
    // break the batch.
    if (q->clip_y0 > 0 || q->clip_y1 < 479 || left != sx0 || right != sx1 - 1) {
        int32_t X0 = sat_int((double(left) - g_scene_x0) * scale_x + 0.5);
        // GL counts scissor rows from the bottom, so y is turned over. At 1280 x 960 with a scene
        // of 0 to 640, a clip of x 100..199 and y 50..149 becomes a box at 200, 660 of 200 x 200.
        int32_t Y0 = sat_int(double(479 - bottom) * scale_y + 0.5);
        int32_t X1 = sat_int((double(right) + 1 - g_scene_x0) * scale_x + 0.5);
        int32_t Y1 = sat_int(double(480 - top) * scale_y + 0.5);
        st.scissor = 1;
        st.sc[0] = d.draw_vp[0] + X0;
        st.sc[1] = d.draw_vp[1] + Y0;
        st.sc[2] = X1 - X0;
        st.sc[3] = Y1 - Y0;
    }

    int count = q->count < 8 ? q->count : 8;
    if (count < 0) count = 0;
    int W = q->u_max - q->u_min + 1, H = q->v_max - q->v_min + 1;
    if (W < 1) W = 1;
    if (H < 1) H = 1;
    int32_t min_x = INT32_MAX, max_x = INT32_MIN, min_y = INT32_MAX, max_y = INT32_MIN;
    for (int k = 0; k < count; ++k) {
        int32_t px = q->clip[k].sx >> 4, py = q->clip[k].sy >> 4;
        if (px < min_x) min_x = px;
        if (px > max_x) max_x = px;
        if (py < min_y) min_y = py;
        if (py > max_y) max_y = py;
    }
    // Size on screen of the part inside the clip, in view pixels. The larger of the two is passed
    // to the baker as a size request and reset to 256 after the call.
    double req_x = (double(right < max_x ? right : max_x) - double(left > min_x ? left : min_x) + 1) * scale_x;
    double req_y = (double(bottom < max_y ? bottom : max_y) - double(top > min_y ? top : min_y) + 1) * scale_y;
    double t_bake = g_perf_enabled ? seconds_now() : 0.0;
    g_tex_bake_cap_req = sat_int(req_x > req_y ? req_x : req_y);
    float su = 1, sv = 1, ou = 0, ov = 0;
    // Baking can call bb_bake_hook and flush the batch, so it has to be done before this polygon's
    // vertices are added.
    uint32_t texture = bake_quad_texture(q->u_min, q->v_min, W, H, q->tex_bank,
                                         (q->colour >> 8) & 0x7F, q->tex_flags, &su, &sv, &ou, &ov);
    g_tex_bake_cap_req = 256;
    double t_clip = g_perf_enabled ? seconds_now() : 0.0;
    if (g_perf_enabled) g_perf_bake += t_clip - t_bake;

    int us, uw, vs, vw;
    float uoff, voff;
    texel_window(q->u_min, q->u_max, W, ctx->texel_centre, &us, &uw, &uoff);
    texel_window(q->v_min, q->v_max, H, ctx->texel_centre, &vs, &vw, &voff);

    eng_clip_vertex a[32], b[32];
    for (int k = 0; k < count; ++k) {
        const eng_vertex& v = q->clip[k];
        // Texture coordinates are multiplied by 1/z so that they change linearly across the
        // screen, which lets clip_edge interpolate them. A z of zero or less counts as 1.
        float w = v.z > 0 ? 1.0f / float(v.z) : 1.0f;
        float u = float(v.u_frac) / 65536.0f, t = float(v.v_frac) / 65536.0f;
        // A brightness of 64 is 1.0, and higher values are allowed: 160 gives 2.5.
        float bright = ctx->lighting ? float(v.bright_frac) / 65536.0f / 64.0f : 1.0f;
        a[k].x = float(v.sx) / 16.0f + float(dx);
        a[k].y = float(v.sy) / 16.0f;
        a[k].w = w;
        a[k].sw = ((u - float(us)) + uoff) / float(uw) * su * w;
        a[k].tw = ((t - float(vs)) + voff) / float(vw) * sv * w;
        a[k].bright = bright > 0.0f ? bright : 0.0f;
    }
    eng_clip_vertex* poly = a;
    int n = count;
    // Quads with a positive focal go on unclipped, for place() to position. The others pass the
    // four scene edges in turn, swapping buffers, and the fourth pass ends in a, where poly
    // points.
    if (!(q->focal > 0.0f)) {
        n = clip_edge(a, n, b, 0, g_scene_x0, 1);
        n = clip_edge(b, n, a, 0, g_scene_x1, 0);
        n = clip_edge(a, n, b, 1, 0.0f, 1);
        n = clip_edge(b, n, a, 1, 480.0f, 0);
    }
    double t_gl = g_perf_enabled ? seconds_now() : 0.0;
    if (g_perf_enabled) g_perf_clip += t_gl - t_clip;
    if (n < 3) return;
    if (n > kQuadSlots) n = kQuadSlots;

    // Bit 23 of view_colour turns fog off for this quad.
    bool fog_allowed = ctx->fog_valid && ctx->fog && !(uint32_t(q->view_colour) & (1u << 23));
    int vis_v[32];
    float fog_rgb[3] = {0, 0, 0};
    eng_quad_fog rec{};
    // Has to be settled before the colours are written, since the visibility goes into vertex
    // alpha. If no vertex has fog, fog_mode stays 0.
    if (d.mt_state == 1 && fog_allowed) {
        rec = eng_quad_fog{};
        rec.fixed_vis = -1;
        if (ctx->fog(q, &rec)) {
            for (int c = 0; c < 3; ++c) fog_rgb[c] = float(rec.colour[c]) / 255.0f;
            faded(ctx, &fog_rgb[0], &fog_rgb[1], &fog_rgb[2]);
            for (int k = 0; k < n; ++k) {
                vis_v[k] = vis(rec, poly[k].w > 0 ? 1.0f / poly[k].w : 1.0f);
                if (vis_v[k] < 255) st.fog_mode = 2;
            }
        }
    }
    for (int k = 0; k < n; ++k) {
        const eng_clip_vertex& v = poly[k];
        float c[3] = {v.bright / 4.0f, v.bright / 4.0f, v.bright / 4.0f};
        faded(ctx, &c[0], &c[1], &c[2]);
        d.qa_rgba[k][0] = c[0];
        d.qa_rgba[k][1] = c[1];
        d.qa_rgba[k][2] = c[2];
        d.qa_rgba[k][3] = st.fog_mode == 2 ? float(vis_v[k]) / 255.0f : 1.0f;
        // The offset in the baked texture is multiplied by w as well, because the division by the
        // fourth coordinate applies to the whole sum.
        d.qa_st[k][0] = v.sw + v.w * ou;
        d.qa_st[k][1] = v.tw + v.w * ov;
        d.qa_st[k][2] = 0.0f;
        d.qa_st[k][3] = v.w;
        place(q, v.x, v.y, v.w > 0 ? 1.0f / v.w : 1.0f, d.qa_xy[k]);
    }
    st.texture = texture;
    st.rgb_scale = 4;
    st.alpha_test = 1;
    st.textured = 1;
    if (st.fog_mode == 2) std::memcpy(st.fog, fog_rgb, sizeof st.fog);
    bb_emit(n, st);

    // Draws something only with two-pass fog: the same outline again, untextured, in the fog
    // colour with 255 - vis as alpha. It reuses the positions in qa_xy, and blending over the
    // first pass gives the same mix as the second unit.
    if (st.fog_mode == 0 && fog_allowed) {
        rec = eng_quad_fog{};
        rec.fixed_vis = -1;
        if (ctx->fog(q, &rec)) {
            bool any = false;
            for (int k = 0; k < n; ++k) {
                vis_v[k] = vis(rec, poly[k].w > 0 ? 1.0f / poly[k].w : 1.0f);
                any = any || vis_v[k] < 255;
            }
            if (any) {
                for (int c = 0; c < 3; ++c) fog_rgb[c] = float(rec.colour[c]) / 255.0f;
                faded(ctx, &fog_rgb[0], &fog_rgb[1], &fog_rgb[2]);
                for (int k = 0; k < n; ++k) {
                    std::memcpy(d.qa_rgba[k], fog_rgb, sizeof fog_rgb);
                    d.qa_rgba[k][3] = float(255 - vis_v[k]) / 255.0f;
                }
                BatchState second{};
                second.blend = 1;
                second.scissor = st.scissor;
                std::memcpy(second.sc, st.sc, sizeof st.sc);
                bb_emit(n, second);
            }
        }
    }
    if (g_perf_enabled) g_perf_gl += seconds_now() - t_gl;
}

// Full-width background polygons reach into the margins of wide views.
void wide_backdrop(const eng_quad* q, const eng_draw_ctx* ctx)
{
    Drawer& d = D();
    // Without a margin of at least half a pixel there is nothing to fill.
    if (!ctx->wide_backdrop || !(g_scene_x0 <= -0.5f)) return;
    if (d.wide_env < 0) d.wide_env = env_begins("ENG_WIDE_BACKDROP", '0') ? 0 : 1;
    if (!d.wide_env || q->count != 4 || q->clip_x0 > 0 || q->clip_x1 < 639) return;
    const eng_vertex* v = q->clip;
    int32_t minx = v[0].sx, maxx = v[0].sx, miny = v[0].sy, maxy = v[0].sy;
    for (int k = 0; k < 4; ++k) {
        // Differing depth means the quad is tilted, not a flat backdrop, and stretching its edges
        // would show.
        if (v[k].z != v[0].z) return;
        if (v[k].sx < minx) minx = v[k].sx;
        if (v[k].sx > maxx) maxx = v[k].sx;
        if (v[k].sy < miny) miny = v[k].sy;
        if (v[k].sy > maxy) maxy = v[k].sy;
    }
    // Limits in sixteenths of a pixel: left edge from -8 to 4, right edge from 635 to 648, top no
    // lower than 4 and bottom at least 476.
    if (v[0].z <= 0 || minx < -128 || minx > 64 || maxx < 10160 || maxx > 10368 || miny > 64 ||
        maxy < 7616)
        return;
    int lefts[2], rights[2], nl = 0, nr = 0;
    // Sorts the corners into a left and a right pair, with a pixel of tolerance. A corner that is
    // on neither side, or a third one on the same side, means this is no upright rectangle.
    for (int k = 0; k < 4; ++k) {
        bool is_left = int64_t(v[k].sx) - minx <= 16;
        bool is_right = int64_t(maxx) - v[k].sx <= 16;
        if (is_left && !is_right) {
            if (nl == 2) return;
            lefts[nl++] = k;
        } else if (is_right && !is_left) {
            if (nr == 2) return;
            rights[nr++] = k;
        } else {
            return;
        }
    }
    if (nl != 2 || nr != 2) return;
    auto order = [&](int* pair) {  // top first; on equal y the first of the pair
        if (v[pair[1]].sy < v[pair[0]].sy) {
            int t = pair[0];
            pair[0] = pair[1];
            pair[1] = t;
        }
    };
    order(lefts);
    order(rights);
    // The tops of both sides, and likewise the bottoms, must agree within one pixel.
    auto near = [&](int a, int b) { return std::abs(int64_t(v[a].sy) - int64_t(v[b].sy)) <= 16; };
    if (!near(lefts[0], rights[0]) || !near(lefts[1], rights[1])) return;

    // The edge pair is copied over the far pair, then moved out to x.
    auto strip = [&](const int* edge, const int* far, int32_t x) {
        // Both ends of the strip have the edge's texture coordinates, so the outermost column of
        // the picture is drawn out across the margin. Corners keep their places in the order
        // around the quad.
        eng_quad s = *q;
        s.clip[far[0]] = q->clip[edge[0]];
        s.clip[far[1]] = q->clip[edge[1]];
        s.clip[edge[0]].sx = x;
        s.clip[edge[1]].sx = x;
        draw_quad_one(&s, ctx);
    };
    // Rounded outward so that the margin is covered: an edge at -106.67 becomes -107, or -1712 in
    // sixteenths.
    strip(lefts, rights, sat_int(std::floor(double(g_scene_x0)) * 16.0));
    strip(rights, lefts, sat_int(std::ceil(double(g_scene_x1)) * 16.0));
}

} // namespace

// Cuts a polygon at one vertical or horizontal line by walking its sides: corners inside are kept,
// and a side that crosses adds a point on the line. in and out must be different arrays, as the
// output can get ahead of the corner being read. At most 30 vertices are written.
int clip_edge(const eng_clip_vertex* in, int count, eng_clip_vertex* out, int axis, float bound,
              int keep_greater)
{
    int n = 0;
    auto coord = [axis](const eng_clip_vertex& v) { return axis ? v.y : v.x; };
    auto inside = [&](const eng_clip_vertex& v) {
        return keep_greater ? coord(v) >= bound : coord(v) <= bound;
    };
    for (int k = 0; k < count; ++k) {
        const eng_clip_vertex& p = in[k];
        const eng_clip_vertex& q = in[(k + 1) % count];
        bool pin = inside(p), qin = inside(q);
        if (pin && n < 30) out[n++] = p;
        if (pin != qin && n < 30) {
            float a = coord(p), b = coord(q);
            // Share of the side before the line: from x = -10 to 30 with the bound at 0 it is
            // 0.25.
            float f = b == a ? 0.0f : (bound - a) / (b - a);
            // Treats a vertex as six floats in a row starting at x. Changing the members of
            // eng_clip_vertex means changing this loop.
            const float* pa = &p.x;
            const float* qa = &q.x;
            float* o = &out[n].x;
            for (int c = 0; c < 6; ++c) o[c] = pa[c] + (qa[c] - pa[c]) * f;
            ++n;
        }
    }
    return n;
}

// Pending vertices are thrown away, as their textures went with the old context, and mt_state at
// -1 makes eng_draw_begin create the white texture anew.
void eng_draw_forget_textures()
{
    Drawer& d = D();
    d.mt_state = -1;
    d.mt_dummy_tex = 0;
    d.bb_n = 0;
    d.bb_valid = false;
}

void eng_draw_begin()
{
    Drawer& d = D();
    if (!d.hook_installed) {
        d.hook_installed = true;
        tex_bake_set_flush_hook(bb_bake_hook);
    }
    if (d.mt_state < 0) {
        // Decided once per context. The switch selects fog as a second blended polygon and skips
        // the second texture unit.
        if (env_begins("ENG_FOG2PASS", '1')) {
            d.mt_state = 0;
        } else {
            d.mt_state = 1;
            qglActiveTexture(GL_TEXTURE1);
            g_gl.GenTextures(1, &d.mt_dummy_tex);
            qglBindTexture(GL_TEXTURE_2D, d.mt_dummy_tex);
            qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            const uint8_t white[4] = {255, 255, 255, 255};
            qglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
            qglActiveTexture(GL_TEXTURE0);
        }
    }
    // Read back from GL, so the caller has to set the viewport first.
    g_gl.GetIntegerv(GL_VIEWPORT, d.draw_vp);
    // GL state was changed outside the batch, so the first quad must apply its own in full.
    close_batch();
    point_arrays();
}

void eng_draw_quad(const eng_quad* q, const eng_draw_ctx* ctx)
{
    if (!q || !ctx) return;
    draw_quad_one(q, ctx);
    // The strips come right after their quad, at the same place in the drawing order.
    wide_backdrop(q, ctx);
}

// For use after eng_draw_end and other GL drawing: state is applied afresh and the arrays are
// switched on again.
void eng_draw_resume()
{
    close_batch();
    point_arrays();
}

// Restores the state that the sprite, fade and text drawing starts from: one texture unit, plain
// modulation, alpha test on, blending and scissor off, alpha writes open.
void eng_draw_end()
{
    Drawer& d = D();
    close_batch();
    qglDisableClientState(0);
    if (d.fog_in_force) {
        fog_units_off();
        qglTexEnvf(QGL_TEXTURE_ENV, QGL_RGB_SCALE, 1.0f);
    }
    qglDisable(GL_TEXTURE_2D);
    qglEnable(QGL_ALPHA_TEST);
    qglDisable(GL_BLEND);
    qglDisable(GL_SCISSOR_TEST);
    qglColorMask(1, 1, 1, 1);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_MODE, QGL_MODULATE);
    qglMatrixMode(QGL_TEXTURE_MATRIX_MODE);
    qglLoadIdentity();
    qglMatrixMode(QGL_MODELVIEW);
}

// Called by the texture baker. Waiting triangles are drawn before it goes on, and the state is
// marked unknown because baking may bind other textures.
void bb_bake_hook(uint32_t)
{
    Drawer& d = D();
    ++d.br.hook;
    if (d.bb_valid && d.bb_n > 0) flush_batch();
    d.bb_valid = false;
}

// The next quad looks both switches up again. The choice of fog method is not reread.
void eng_draw_reread_switches()
{
    D().nobatch = -1;
    D().wide_env = -1;
}

eng_batch_stats eng_batch_stats_now() { return D().br; }
