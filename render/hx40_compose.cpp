// The top of the renderer: once per emulated frame the frame input becomes
// fog state, palettes, text and sprite snapshots, the sorted polygons and the
// VR scene; once per view the picture is composed from them, polygons and
// sprites merged back to front by z key, then the fade, the text and the
// gamma pass. Work that all views of a frame share is done once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/hx40_game.h"
#include "render/eng_dlist.h"
#include "render/eng_fog.h"
#include "render/eng_frame.h"
#include "render/eng_geom.h"
#include "render/eng_hud.h"
#include "render/eng_sprite.h"
#include "render/eng_switch.h"
#include "render/eng_text.h"
#include "render/eng_texrom.h"
#include "render/gl/qgl.h"
#include "render/hx40_compose.h"
#include "render/qvr_scene.h"
#include "render/quad_draw.h"
#include "render/tex_cache.h"

// One byte per screen pixel, row by row. draw_sprite marks it only while rendering a sprite, so
// later views of a frame rely on the marks of the first; prune_sprite_cache clears them when the
// next frame is first drawn.
uint8_t prio_mask[ENG_TEXT_W * ENG_TEXT_H];
uint8_t prio_any;
int64_t g_spr_renders;

namespace {

constexpr GLenum PROJECTION = 0x1701;
// Bytes of RGBA texels, 32 MiB in all. Sprites that would go past it share spr_tex and are
// rendered again for each view.
constexpr uint64_t SPRITE_CACHE_BUDGET = 0x2000000;

// Counts prepared frames. It also stamps the cached sprite textures and is the number the log
// switches are compared with.
int32_t frames;
eng_sprite_item items[ENG_SPRITE_ITEMS_MAX];
int32_t ni;
eng_sprite_layer sst;
eng_text_layer tst;
// The cgram bytes come first, the text map follows at ENG_TEXT_CG_BYTES. A frame with a null
// pointer for either keeps the earlier bytes.
uint8_t cgbuf[ENG_TEXT_BLOCK_BYTES];
// Kept as a pointer, not a copy: the spot memory has to stay valid until the last view of the
// frame is drawn.
const uint16_t* spot_src;
uint8_t spot_on;
const hx40_hud_config* hud_cfg;
uint8_t hud_on;
int32_t hold;
uint8_t gun_flash = 1;
// run counts the white frames of the current flash; prev_fade tells whether the frame before had a
// fade going.
int32_t run, prev_fade;
uint8_t text_off, spr_off;
bool switches_read;

bool gl_ready;
uint32_t gl_generation;   // the GL layer's generation the textures belong to
// Texture of the sprite item with the same index. w and h are the padded size allocated, stamp is
// the frame whose pixels it holds.
struct sprite_slot {
    uint32_t texture, w, h;
    int32_t stamp;
};
sprite_slot spr_cache[ENG_SPRITE_ITEMS_MAX];
int32_t spr_cache_frame = -1;
uint64_t spr_cache_bytes;
uint8_t* spr_buf;
uint32_t spr_tex;

// A value that does not start with 0 counts as on, an empty one included.
bool switch_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] != '0';
}

// A frame number switch read once; -1 when unset.
int32_t frame_switch(const char* name, int32_t* cache)
{
    // -2 means not looked up yet. Zero and negative values end as -1 too, which no frame number
    // counting up from 1 equals, so the reports stay off.
    if (*cache == -2) {
        int64_t v = 0;
        *cache = eng_switch_int(name, &v) && v > 0 ? int32_t(v) : -1;
    }
    return *cache;
}

// Tells a sudden white flash from a fade that ends in white, and hides the first two frames of the
// flash when gun_flash is off. With fade amounts 0, 255, 255, 255 in white, the second and third
// frames are zeroed and the fourth shows. With 0, 128, 255 the frame at 128 sets prev_fade, so the
// white one starts no run and is left alone.
void gun_flash_filter()
{
    const uint32_t m = g_fog.mixer_flags & 3u;
    const bool white = g_fog.fade[0] >= 240 && g_fog.fade[1] >= 240 && g_fog.fade[2] >= 240 &&
                       g_fog.fade_amount >= 240 && m != 0;
    const int32_t fading = m != 0 && g_fog.fade_amount != 0;
    if (!white) {
        run = 0;
        prev_fade = fading;
        return;
    }
    if (run == 0 && prev_fade) {
        prev_fade = fading;
        return;
    }
    prev_fade = fading;
    ++run;
    if ((run == 1 || run == 2) && !gun_flash) g_fog.fade_amount = 0;
}

void report_sprites()
{
    static int32_t want = -2;
    if (frame_switch("ENG_SPRLOG", &want) != frames) return;
    for (int32_t i = 0; i < ni; ++i) {
        const eng_sprite_item& it = items[i];
        std::fprintf(stderr, "[SPR] %3d z %06X layer %u  x %4d y %4d  %3d x %3d  idx %d  tile %d%s\n", i, it.zkey,
                     it.zkey >> 21, it.x, it.y, it.w, it.h, it.list_index, it.tile, it.prio ? "  prio" : "");
    }
}

// Tallies the distinct clip rectangles by linear search. Once 64 are known, quads with yet another
// rectangle are left out of the log.
void report_clips()
{
    static int32_t want = -2;
    if (frame_switch("ENG_CLIPLOG", &want) != frames) return;
    struct clip {
        int32_t l, r, t, b, n;
    };
    clip seen[64];
    int32_t n = 0;
    for (int32_t i = 0; i < qn; ++i) {
        const eng_quad& q = qbuf[qsorted[i]];
        int32_t k = 0;
        while (k < n && !(seen[k].l == q.clip_x0 && seen[k].r == q.clip_x1 && seen[k].t == q.clip_y0 &&
                          seen[k].b == q.clip_y1))
            ++k;
        if (k < n)
            ++seen[k].n;
        else if (n < 64)
            seen[n++] = clip{q.clip_x0, q.clip_x1, q.clip_y0, q.clip_y1, 1};
    }
    for (int32_t k = 0; k < n; ++k)
        std::fprintf(stderr, "[CLIP] %4d..%4d x %4d..%4d  %d quads\n", seen[k].l, seen[k].r, seen[k].t, seen[k].b,
                     seen[k].n);
}

// Range in whole pixels; vertex coordinates are in sixteenths, hence the shifts. Without vertices
// the minima stay INT32_MAX and the maxima INT32_MIN, and callers must cope with that.
void quad_range(const eng_quad& q, int32_t* x0, int32_t* x1, int32_t* y0, int32_t* y1)
{
    *x0 = *y0 = INT32_MAX;
    *x1 = *y1 = INT32_MIN;
    for (int32_t v = 0; v < q.count && v < 10; ++v) {
        const int32_t x = q.clip[v].sx >> 4, y = q.clip[v].sy >> 4;
        *x0 = x < *x0 ? x : *x0;
        *x1 = x > *x1 ? x : *x1;
        *y0 = y < *y0 ? y : *y0;
        *y1 = y > *y1 ? y : *y1;
    }
}

// Bins are 128 pixels wide from -1024, and the end bins take what lies outside: x = 0 gives 1024 /
// 128 = bin 8. The 64-bit sum keeps large x from overflowing.
int32_t hist_bin(int32_t x)
{
    const int64_t b = (int64_t(x) + 1024) / 128;
    return b < 0 ? 0 : (b > 23 ? 23 : int32_t(b));
}

void report_quads()
{
    static int32_t want = -2;
    if (frame_switch("ENG_QHIST", &want) != frames) return;
    for (int32_t i = 0; i < qn; ++i) {
        const eng_quad& q = qbuf[qsorted[i]];
        int32_t x0, x1, y0, y1;
        quad_range(q, &x0, &x1, &y0, &y1);
        // Up to 12 quads are listed whole. In a fuller frame a quad needs four corners of equal z
        // and a width of at least 300 to be listed; the histogram below still counts the rest.
        if (qn > 12) {
            bool flat = q.count == 4;
            for (int32_t v = 1; v < 4 && flat; ++v)
                flat = q.clip[v].z == q.clip[0].z;
            if (!flat || int64_t(x1) - x0 < 300) continue;
        }
        std::fprintf(stderr,
                     "[QUAD] %d  x %d..%d  y %d..%d  zsort %06X  clip %d..%d  nrv %d  z0..z3 %d %d %d %d  uv %d..%d x "
                     "%d..%d  bank %d pal %d\n",
                     i, x0, x1, y0, y1, uint32_t(q.zkey) & 0xFFFFFF, q.clip_x0, q.clip_x1, q.count, q.src[0].z,
                     q.src[1].z, q.src[2].z, q.src[3].z, q.u_min, q.u_max, q.v_min, q.v_max, q.tex_bank,
                     (q.colour >> 8) & 0x7F);
        for (int32_t v = 0; v < q.count && v < 10; ++v)
            std::fprintf(stderr, "[QUAD]    v%d  sx %d sy %d  u %u v %u  bri %d\n", v, q.clip[v].sx >> 4,
                         q.clip[v].sy >> 4, uint32_t(q.clip[v].u), uint32_t(q.clip[v].v), q.clip[v].bright);
    }
    int32_t left[24] = {}, right[24] = {};
    for (int32_t i = 0; i < qn; ++i) {
        int32_t x0, x1, y0, y1;
        const eng_quad& q = qbuf[qsorted[i]];
        quad_range(q, &x0, &x1, &y0, &y1);
        ++left[q.count > 0 ? hist_bin(x0) : 23];
        ++right[q.count > 0 ? hist_bin(x1) : 0];
    }
    std::fprintf(stderr, "[QHIST] %d quads; bins of 128 px from -1024 (left edge | right edge)\n", qn);
    for (int32_t k = 0; k < 24; ++k)
        std::fprintf(stderr, "[QHIST] %5d..%5d  %5d %5d\n", -1024 + 128 * k, -1024 + 128 * k + 127, left[k], right[k]);
}

// Works in board coordinates with y0 as the upper edge. Colour, texture and blending are whatever
// the caller has set.
void flat_quad(float x0, float y0, float x1, float y1, float s, float t)
{
    qglBegin(QGL_QUADS);
    qglTexCoord2f(0.0f, 0.0f);
    qglVertex2f(x0, y0);
    qglTexCoord2f(s, 0.0f);
    qglVertex2f(x1, y0);
    qglTexCoord2f(s, t);
    qglVertex2f(x1, y1);
    qglTexCoord2f(0.0f, t);
    qglVertex2f(x0, y1);
    qglEnd();
}

// The GL context was made again: every texture name held here or in the
// texture cache, atlas, text and fog passes belongs to the old one.
void forget_gl_textures()
{
    // The names are dropped, not deleted: in the new context the same number may already belong to
    // another texture.
    renderer_texture_forget();
    text_forget_textures();
    eng_draw_forget_textures();
    for (sprite_slot& s : spr_cache)
        s = sprite_slot{};
    spr_cache_bytes = 0;
    spr_tex = 0;
}

// Frees slots past the current item count and those too small for their new item; larger ones are
// kept and filled in part. A 48 x 32 slot serves a 40 x 30 item, but a 50 x 30 one makes it go.
void prune_sprite_cache()
{
    for (int32_t k = 0; k < ENG_SPRITE_ITEMS_MAX; ++k) {
        sprite_slot& s = spr_cache[k];
        if (!s.texture) continue;
        if (k >= ni || int64_t(s.w) < items[k].w || int64_t(s.h) < items[k].h) {
            qglDeleteTextures(1, &s.texture);
            // Gives back the amount draw_sprite added, so it has to come before the slot is
            // cleared.
            spr_cache_bytes -= uint64_t(s.w) * s.h * 4;
            s = sprite_slot{};
        }
    }
    if (prio_any) {
        std::memset(prio_mask, 0, sizeof prio_mask);
        prio_any = 0;
    }
}

void draw_sprite(int32_t i)
{
    // Draws the quads batched so far, so that they land under this sprite, and leaves GL in the
    // plain state the code below starts from.
    eng_draw_end();
    if (!spr_buf) spr_buf = static_cast<uint8_t*>(std::malloc(size_t(ENG_TEXT_W) * ENG_TEXT_H * 4));
    const eng_sprite_item& it = items[i];
    sprite_slot& slot = spr_cache[i];
    if (spr_buf && it.w > 0 && it.h > 0) {
        float s = 0, t = 0;
        // An earlier view of this frame has filled the texture already, so neither rendering nor
        // upload is needed.
        if (slot.texture && slot.stamp == frames) {
            qglBindTexture(GL_TEXTURE_2D, slot.texture);
            s = float(it.w) / float(slot.w);
            t = float(it.h) / float(slot.h);
        } else {
            sprite_render_item(&sst, &g_fog, &it, spr_buf, 1);
            ++g_spr_renders;
            if (it.prio) {
                // Items lie inside the 640 x 480 screen.
                for (int32_t r = 0; r < it.h; ++r)
                    for (int32_t c = 0; c < it.w; ++c)
                        if (spr_buf[(size_t(r) * size_t(it.w) + size_t(c)) * 4 + 3])
                            prio_mask[(it.y + r) * ENG_TEXT_W + it.x + c] = 1;
                prio_any = 1;
            }
            if (!slot.texture) {
                // Rounding up to 16 lets a sprite change size a little without a new texture: a
                // width of 40 takes 48 texels, and s becomes 40 / 48.
                const uint32_t wp = (uint32_t(it.w) + 15) & ~15u, hp = (uint32_t(it.h) + 15) & ~15u;
                const uint64_t bytes = uint64_t(wp) * hp * 4;
                if (spr_cache_bytes + bytes <= SPRITE_CACHE_BUDGET) {
                    slot.texture = eng_rgba_texture(int32_t(wp), int32_t(hp));
                    if (slot.texture) {
                        spr_cache_bytes += bytes;
                        slot.w = wp;
                        slot.h = hp;
                    }
                }
            }
            if (slot.texture) {
                qglBindTexture(GL_TEXTURE_2D, slot.texture);
                qglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, it.w, it.h, GL_RGBA, GL_UNSIGNED_BYTE, spr_buf);
                slot.stamp = frames;
                s = float(it.w) / float(slot.w);
                t = float(it.h) / float(slot.h);
            } else {
                // The shared texture is overwritten by the next sprite that needs it, which works
                // because each one is drawn right after its upload. The creating branch relies on
                // eng_rgba_texture leaving the new texture bound.
                if (!spr_tex)
                    spr_tex = eng_rgba_texture(ENG_TEXT_W, ENG_TEXT_H);
                else
                    qglBindTexture(GL_TEXTURE_2D, spr_tex);
                qglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, it.w, it.h, GL_RGBA, GL_UNSIGNED_BYTE, spr_buf);
                s = float(it.w) / 640.0f;
                t = float(it.h) / 480.0f;
            }
        }
        qglEnable(GL_TEXTURE_2D);
        // The test set up in hx40_draw drops alpha of 0.1 and less, which would cut off the
        // faintest blended pixels.
        qglDisable(QGL_ALPHA_TEST);
        qglEnable(GL_BLEND);
        qglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        qglColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        // Sprites near enough by the low 21 bits of the key move with the HUD, by an offset taken
        // at their centre. The flat path below applies it; the corners from qvr_sprite_corners are
        // used as they come.
        int32_t dx = 0;
        if (g_eng_hud_e && hud_cfg && (it.zkey & 0x1FFFFF) <= hud_cfg->z_limit)
            dx = eng_hud_dx(double(it.x) + double(it.w) * 0.5);
        float c[4][4];
        if (qvr_sprite_corners(&it, i, c)) {
            const float st[4][2] = {{0, 0}, {s, 0}, {s, t}, {0, t}};
            qglBegin(QGL_QUADS);
            for (int32_t k = 0; k < 4; ++k) {
                qglTexCoord2f(st[k][0], st[k][1]);
                qglVertex4f(c[k][0], c[k][1], c[k][2], 1.0f);
            }
            qglEnd();
        } else {
            const float x = float(it.x + dx), y = float(it.y);
            flat_quad(x, y, x + float(it.w), y + float(it.h), s, t);
        }
        qglDisable(GL_BLEND);
        qglEnable(QGL_ALPHA_TEST);
        qglDisable(GL_TEXTURE_2D);
    }
    // Needed on the skipped path too, since eng_draw_end has already switched the vertex arrays
    // off.
    eng_draw_resume();
}

} // namespace

// The pointer is kept, so the configuration must outlive the drawing.
void hx40_gl_set_hud(const hx40_hud_config* cfg) { hud_cfg = cfg; }
void hx40_gl_set_gun_flash(int32_t on) { gun_flash = uint8_t(on); }
int32_t hx40_quads() { return qn; }
int32_t hx40_sprites() { return ni; }
int32_t hx40_prepared_frames() { return frames; }
// The first hx40_sprites() entries are valid, until the next hx40_prepare refills the array.
const eng_sprite_item* hx40_sprite_items() { return items; }

void hx40_prepare(const hx40_frame_input* in)
{
    if (!switches_read) {
        text_off = switch_on("ENG_NO_TEXT");
        spr_off = switch_on("ENG_NO_SPRITES");
    }
    ++g_eng_frame;
    ++frames;
    text_set_spot(in->spot_ram, in->spot_switch);
    spot_src = in->spot_ram;
    spot_on = in->spot_ram ? in->spot_switch : 0;
    fog_load_regs(in->mixer, in->cz_attr, in->cz_ram);
    if (!switches_read) {
        int64_t v = 0;
        // The environment wins over a hx40_gl_set_gun_flash call made before the first frame; a
        // later call wins over the environment.
        if (eng_switch_int("ENG_GUN_FLASH", &v)) gun_flash = v != 0;
        switches_read = true;
    }
    // Changes g_fog in place, so it has to follow fog_load_regs and precede the drawing.
    gun_flash_filter();
    if (in->palette) eng_palette_from_planar(in->palette, 0x8000);
    if (in->cgram) std::memcpy(cgbuf, in->cgram, ENG_TEXT_CG_BYTES);
    if (in->text_map) std::memcpy(cgbuf + ENG_TEXT_CG_BYTES, in->text_map, ENG_TEXT_MAP_BYTES);
    text_load_regs(&tst, cgbuf, in->palette, in->text_regs);
    hud_on = hud_cfg && hud_cfg->marks
                 ? eng_hud_marks_up(in->text_map, hud_cfg->marks, int32_t(hud_cfg->mark_count), &hold)
                 : 0;
    // Reset first, so that a frame with sprites off, no tiles or registers that fail to load has
    // none left over from the last one.
    ni = 0;
    if (!spr_off && g_sprite_tiles && in->sprite_ram &&
        sprite_load_regs(&sst, in->sprite_ram, in->sprite_ram_size, in->vics_ram, in->vics_ram_size, in->sprite_ctl,
                         in->palette))
        ni = sprite_collect(&sst, &g_fog, items, ENG_SPRITE_ITEMS_MAX);
    report_sprites();
    // push_quad fills qbuf in list order, then eng_quad_order writes the drawing order into
    // qsorted as indices. Without a walk both counts stay zero and the frame has no polygons.
    qn = 0;
    qorder = 0;
    qvr_scene_begin();
    if (in->walk == 1 && in->read_word) {
        eng_walk_params p{};
        p.start = ENG_WALK_START;
        eng_walk_list(in->read_word, &p, push_quad, nullptr);
        eng_quad_order(qbuf, qn, 0, qsorted);
    }
    for (int32_t i = 0; i < qn; ++i)
        qvr_scene_quad(&qbuf[qsorted[i]]);
    qvr_sprites_prepare(items, ni);
    report_quads();
    report_clips();
}

void hx40_scene_extents(int32_t width, int32_t height, float* x0, float* x1)
{
    // The limit lies just above 4:3, so rounding in a 4:3 window adds no margins. 1920 x 1080
    // gives (853.33 - 640) / 2, edges at about -106.67 and 746.67. A height of zero falls back to
    // 0 and 640.
    const double aspect = height > 0 ? double(width) / double(height) : 0.0;
    if (aspect > 1.3343333333333331) {
        const float ext = float((aspect * 480.0 - 640.0) * 0.5);
        *x0 = -ext;
        *x1 = 640.0f + ext;
    } else {
        *x0 = 0.0f;
        *x1 = 640.0f;
    }
}

void hx40_draw(int32_t width, int32_t height)
{
    if (!g_eng_pointrom) return;
    // A new context starts without the old textures, so the held names are forgotten before
    // anything is set up or drawn again.
    if (!gl_ready || gl_generation != qgl_generation()) {
        if (gl_ready) forget_gl_textures();
        renderer_texture_init();
        gl_ready = true;
        gl_generation = qgl_generation();
    }
    g_tex_opaque = 1;
    // True for the first view of a frame only; the later views find sprite textures and priority
    // marks ready.
    if (frames != spr_cache_frame) {
        spr_cache_frame = frames;
        prune_sprite_cache();
    }
    hx40_scene_extents(width, height, &g_scene_x0, &g_scene_x1);
    eng_hud_begin(hud_on);
    g_eng_quad_dx = eng_hud_quad_dx;
    eng_hud_quads_scan(qbuf, qn, hud_cfg ? hud_cfg->hud_layer : -1, hud_cfg ? hud_cfg->mode : 0, qsorted);
    const bool gamma = g_fog_valid && g_fog.gamma_present;
    qgl_scene_begin(gamma ? &g_fog.gamma[0][0] : nullptr, width, height);
    // Must precede eng_draw_begin, which reads the viewport back to scale its scissor boxes.
    g_gl.Viewport(0, 0, width, height);
    qglMatrixMode(PROJECTION);
    qglLoadIdentity();
    qglOrtho(double(g_scene_x0), double(g_scene_x1), 480.0, 0.0, -1.0, 1.0);
    qglMatrixMode(QGL_MODELVIEW);
    qglLoadIdentity();
    qglDisable(GL_DEPTH_TEST);
    qglDisable(GL_CULL_FACE);
    qglDisable(GL_SCISSOR_TEST);
    qglDisable(GL_BLEND);
    qglDisable(GL_TEXTURE_2D);
    qglEnable(QGL_ALPHA_TEST);
    qglAlphaFunc(GL_GREATER, 0.1f);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_MODE, QGL_MODULATE);
    // The clear below obeys both the colour mask and the scissor, so both are opened first.
    qglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (std::getenv("ENG_MIXLOG"))
        std::fprintf(stderr, "[MIX] bg %02X%02X%02X fade %02X%02X%02X x%02X flags %02X quads %d sprites %d\n",
                     g_fog.background[0], g_fog.background[1], g_fog.background[2], g_fog.fade[0], g_fog.fade[1],
                     g_fog.fade[2], g_fog.fade_amount, g_fog.mixer_flags, qn, ni);
    g_gl.ClearColor(float(g_fog.background[0]) / 255.0f, float(g_fog.background[1]) / 255.0f,
                    float(g_fog.background[2]) / 255.0f, 1.0f);
    qglClear(GL_COLOR_BUFFER_BIT);

    static int32_t texel_centre = -1;
    if (texel_centre < 0) {
        int64_t v = 1;
        if (!eng_switch_int("ENG_TEXEL_CENTRE", &v)) v = 1;
        texel_centre = int32_t(v);
    }
    eng_draw_ctx ctx{};
    ctx.lighting = 1;
    ctx.fog_valid = g_fog_valid;
    ctx.texel_centre = texel_centre;
    ctx.fog = hx40_fog_quad;
    ctx.fade = hx40_fade_rgb;
    ctx.wide_backdrop = 1;
    eng_draw_begin();
    // Both lists run from the largest key down; at equal keys the sprite goes under.
    for (int32_t j = 0, i = 0; j < qn || i < ni;) {
        // With quads at 900000 and 400000 and sprites at 900000 and 500000 (hex), the order is
        // sprite, quad, sprite, quad. The key of 0 after the last quad is not compared, as j >= qn
        // decides first.
        const uint32_t qkey = j < qn ? uint32_t(qbuf[qsorted[j]].zkey) & 0xFFFFFF : 0;
        if (i < ni && (j >= qn || items[i].zkey >= qkey)) {
            draw_sprite(i);
            ++i;
        } else {
            eng_draw_quad(&qbuf[qsorted[j]], &ctx);
            ++j;
        }
    }
    eng_draw_end();

    if (g_fog_valid && g_fog.fade_amount && (g_fog.mixer_flags & 1)) {
        qglDisable(GL_TEXTURE_2D);
        qglDisable(QGL_ALPHA_TEST);
        qglEnable(GL_BLEND);
        qglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Adding one makes an amount of 255 fully opaque and 127 exactly half.
        qglColor4f(float(g_fog.fade[0]) / 255.0f, float(g_fog.fade[1]) / 255.0f, float(g_fog.fade[2]) / 255.0f,
                   float(g_fog.fade_amount + 1) / 256.0f);
        flat_quad(g_scene_x0, 0.0f, g_scene_x1, 480.0f, 0.0f, 0.0f);
        qglDisable(GL_BLEND);
        qglEnable(QGL_ALPHA_TEST);
    }
    // Comes after the fade, so the text is not dimmed by it, and after the last sprite, so the
    // priority mask is complete.
    if (!text_off && tst.on) draw_text(&tst, frames, spot_on, spot_src, hud_cfg, prio_mask, prio_any);
    if (gamma) eng_post_lut(&g_fog.gamma[0][0], width, height);
}
