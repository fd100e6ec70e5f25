/*
 * Copies the two sprite memories into host-order buffers, lists their sprites, cuts each one to a
 * screen box and draws a box into an RGBA image. sprite_load_regs fills the buffers,
 * sprite_collect rebuilds g_list from them and sorts the boxes, and sprite_render_item decodes a
 * box's entry again through its list_index. The calls must therefore run in that order, and items
 * stop being meaningful once another collect has rebuilt g_list. The buffers are shared by the
 * whole process, so a second load also changes the words an earlier layer points at.
 */
#include "render/eng_sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/eng_frame.h"

eng_sprite_entry g_list[ENG_SPRITE_LIST_MAX];
int32_t g_list_n;

namespace {

// Allocated by the first sprite_load_regs and reused by later ones; the layer's spr and vics
// pointers refer to these buffers.
uint32_t* live_spr;
uint32_t* live_vicsd;
uint32_t sprld_calls;
uint32_t sprhdr_builds;
uint32_t sprb_calls;
uint32_t sprb_decodes;

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The diagnostics switches, read once per process.
bool env_once(const char* name, int8_t* cache)
{
    // -1 marks a switch not looked up yet; afterwards the cache holds 0 or 1 and later changes to
    // the environment go unseen.
    if (*cache < 0) *cache = std::getenv(name) != nullptr;
    return *cache != 0;
}
int8_t sprld_on = -1, sprb_on = -1;

// Host-order words from n board words (most significant byte first).
void copy_be32(uint32_t* dst, const uint8_t* src, uint64_t n)
{
    uint64_t i = 0;
#if defined(__SSE2__)
    // Four words at a time: the shifts swap the bytes within 16-bit halves and 0xB1 then swaps the
    // halves, so bytes 11 22 33 44 become 44 33 22 11, the little-endian form of what be32
    // returns.
    for (; i + 4 <= n; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        const __m128i h = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0xB1), 0xB1));
    }
#endif
    // Takes the last one to three words, or all of them without SSE2.
    for (; i < n; ++i)
        dst[i] = be32(src + 4 * i);
}

struct sprite_header {
    // Origin offset that decode subtracts from sprite positions and from window ends alike.
    int32_t dx, dy;
    int32_t half;   // half-height coordinates
};

struct sprite_decoded {
    int32_t x, y, tw, th, nx, ny;
    int32_t wx0, wx1, wy0, wy1;
    int32_t win;
    uint32_t tile;
    uint32_t list;   // tile list number, 255: consecutive tiles
    uint32_t pal, fog, fade, alpha;
    int32_t prio;
};

// Reads past the snapshot give 0, so addresses taken from registers or list numbers need no check
// by the caller.
uint32_t word_at(const uint32_t* w, int32_t n, uint64_t i) { return i < uint64_t(n) ? w[i] : 0; }

sprite_header read_header(const eng_sprite_layer* s)
{
    const uint32_t w0 = word_at(s->spr, s->spr_n, 0);
    const uint32_t w1 = word_at(s->spr, s->spr_n, 1);
    const uint32_t w2 = word_at(s->spr, s->spr_n, 2);
    const uint32_t w3 = word_at(s->spr, s->spr_n, 3);
    sprite_header h{};
    h.half = (w0 & 0x40000u) == 0;
    h.dx = 45 + int32_t(w1 & 0xFFFF) + int32_t(w2 & 0xFFFF);
    h.dy = (h.half ? 21 : 42) + int32_t(w3 >> 16);
    return h;
}

sprite_decoded decode(const eng_sprite_layer* s, const sprite_header& h, const eng_fog_state* fog,
                      const eng_sprite_entry& e)
{
    sprite_decoded d{};
    const uint32_t a2 = e.a[2];
    d.x = int32_t(e.a[0] >> 16) - h.dx;
    d.y = int32_t(e.a[0] & 0xFFFF) - h.dy;
    d.tw = int32_t(e.a[1] >> 16);
    d.th = int32_t(e.a[1] & 0xFFFF);
    // Three bits hold 1 to 8 tiles, with 0 standing for 8.
    d.ny = (a2 & 7) ? int32_t(a2 & 7) : 8;
    d.nx = ((a2 >> 4) & 7) ? int32_t((a2 >> 4) & 7) : 8;
    // The position names the right or bottom edge here. With x 100, width 16 and 2 columns, x
    // becomes 100 + 1 - 32 = 69 and the sprite covers 69..100. This must precede the flips, which
    // negate the sizes used here.
    if (a2 & 0x200) d.x = d.x + 1 - d.tw * d.nx;
    if (a2 & 0x100) d.y = d.y + 1 - d.th * d.ny;
    // A flip starts at the last pixel and steps backward through a negative size. With y 50,
    // height 16 and 2 rows, y becomes 81 and the height -16, so the first tile covers 66..81 and
    // the second 50..65.
    if (a2 & 0x8) {
        d.y = d.y + d.th * d.ny - 1;
        d.th = -d.th;
    }
    if (a2 & 0x80) {
        d.x = d.x + d.tw * d.nx - 1;
        d.tw = -d.tw;
    }
    if (h.half) {
        d.y *= 2;
        d.th *= 2;
    }
    d.win = int32_t((a2 >> 24) & 7);
    const uint32_t wx = word_at(s->spr, s->spr_n, 128 + 2 * uint32_t(d.win));
    const uint32_t wy = word_at(s->spr, s->spr_n, 129 + 2 * uint32_t(d.win));
    // Window ends are signed 16-bit values and both belong to the window; 0xFFFF is -1 before the
    // offset comes off.
    d.wx0 = int32_t(int16_t(wx >> 16)) - h.dx;
    d.wx1 = int32_t(int16_t(wx & 0xFFFF)) - h.dx;
    d.wy0 = int32_t(int16_t(wy >> 16)) - h.dy;
    d.wy1 = int32_t(int16_t(wy & 0xFFFF)) - h.dy;
    d.list = (a2 >> 16) & 0xFF;
    d.tile = e.a[3] >> 16;
    d.pal = (e.p1 >> 16) & 0x7F;
    d.fog = (e.p1 & 0x800000u) ? 0 : (e.p1 & 0xFF);
    d.fade = ((fog->mixer_flags & 2) || (e.p1 & 0x8000u)) ? fog->fade_amount : 0;
    // The field counts transparency, so 0 gives alpha 255, fully opaque.
    d.alpha = 255 - ((e.a[3] >> 8) & 0xFF);
    d.prio = (e.p1 & 0xFF) == 254;
    return d;
}

void append(const eng_sprite_entry& e)
{
    if (g_list_n < ENG_SPRITE_LIST_MAX) g_list[g_list_n++] = e;
}

// attr and zc are word indices: a sprite takes four consecutive words from the first and two from
// the second.
void append_vics(const eng_sprite_layer* s, uint32_t count, uint32_t attr, uint32_t zc)
{
    for (uint32_t j = 0; j < count && g_list_n < ENG_SPRITE_LIST_MAX; ++j) {
        eng_sprite_entry e{};
        for (uint32_t k = 0; k < 4; ++k)
            e.a[k] = word_at(s->vics, s->vics_n, uint64_t(attr) + 4 * j + k);
        e.p0 = word_at(s->vics, s->vics_n, uint64_t(zc) + 2 * j);
        e.p1 = word_at(s->vics, s->vics_n, uint64_t(zc) + 2 * j + 1);
        append(e);
    }
}

sprite_header build_list(const eng_sprite_layer* s)
{
    g_list_n = 0;
    const sprite_header h = read_header(s);
    const uint32_t w0 = word_at(s->spr, s->spr_n, 0);
    const uint32_t w1 = word_at(s->spr, s->spr_n, 1);
    const uint32_t base = w0 & 0xFFFF;
    const uint32_t last = w1 >> 16;
    const bool on = (w0 & 0x10000u) == 0;
    if (std::getenv("GLIMBERT_SPRHDR") && sprhdr_builds++ % 120 == 0)
        std::printf("    [SPRHDR] W0=%08x W1=%08x on=%d base=%d num=%d\n", w0, w1, on ? 1 : 0, int32_t(base),
                    int32_t(last - base + 1));
    // The subtraction is unsigned, so a last below base wraps to a huge value and skips the list:
    // base 5 with last 4 gives 0xFFFFFFFF. At most 1,023 sprites pass.
    if (on && last - base < 1023u) {
        for (uint32_t k = base; k <= last; ++k) {
            eng_sprite_entry e{};
            for (uint32_t j = 0; j < 4; ++j)
                e.a[j] = word_at(s->spr, s->spr_n, 4096 + 4 * uint64_t(k) + j);
            e.p0 = word_at(s->spr, s->spr_n, 32768 + 2 * uint64_t(k));
            e.p1 = word_at(s->spr, s->spr_n, 32769 + 2 * uint64_t(k));
            append(e);
        }
    }
    if ((s->ctl[12] & 0x1000000u) == 0) {
        uint32_t count_a = (s->ctl[16] >> 4) & 0x1FF;
        // The count can come from VICS RAM instead of the register: low byte plus one, so 1 to
        // 256. Bit 14 of ctl[18] is byte address 0x4000, which is word 4096. The shifts by 2 below
        // turn byte addresses into word indices in the same way.
        if (g_sprite_vics_count_in_list)
            count_a = (word_at(s->vics, s->vics_n, (s->ctl[18] & 0x4000u) ? 4096 : 0) & 0xFF) + 1;
        append_vics(s, count_a, (s->ctl[18] >> 2) & 0x3FFF, (s->ctl[22] >> 2) & 0x3FFF);
        append_vics(s, (s->ctl[24] >> 4) & 0x1FF, (s->ctl[26] >> 2) & 0x3FFF, (s->ctl[30] >> 2) & 0x3FFF);
    }
    return h;
}

// The 255 pen colours of one tile, fog and fade applied.
void tile_colours(const eng_sprite_layer* s, const eng_fog_state* fog, const sprite_decoded& d, uint8_t out[255][4])
{
    const bool trans_pal = d.pal == fog->spr_trans_pal;
    for (uint32_t pen = 0; pen < 255; ++pen) {
        // The three colour planes lie 0x8000 bytes apart, 256 pens to a palette.
        const uint32_t idx = (pen + d.pal * 256) & 0x7FFF;
        uint32_t c[3] = {s->palette[idx], s->palette[0x8000 + idx], s->palette[0x10000 + idx]};
        for (int32_t k = 0; k < 3; ++k) {
            // The weights add up to 256, so amount 255 yields exactly the fog colour. Amount 0 has
            // to skip the blend, because its weight of 1 would still turn 200 into 199 against
            // black. Fade works on the already fogged colour.
            if (d.fog) c[k] = (c[k] * (255 - d.fog) + uint32_t(fog->fog[k]) * (d.fog + 1)) >> 8;
            if (d.fade) c[k] = (c[k] * (255 - d.fade) + uint32_t(fog->fade[k]) * (d.fade + 1)) >> 8;
            out[pen][k] = uint8_t(c[k]);
        }
        uint32_t a = 255;
        // In the palette equal to spr_trans_pal, just the pen spr_trans_pen takes the sprite's
        // alpha and the others stay opaque; in other palettes the whole tile takes it.
        if (d.alpha != 255) a = (!trans_pal || pen == fog->spr_trans_pen) ? d.alpha : 255;
        out[pen][3] = uint8_t(a);
    }
}

void draw_tile(const eng_sprite_layer* s, const eng_fog_state* fog, const sprite_decoded& d,
               const eng_sprite_item* it, uint8_t* image, uint32_t tile, int32_t x, int32_t y)
{
    // A tile is 32 x 32 one-byte pens, and one that would end beyond the loaded data is not drawn.
    // The 64-bit sum keeps a large tile number from wrapping past the test.
    if (d.tw == 0 || d.th == 0 || (uint64_t(tile) + 1) * 1024 > g_sprite_tiles_size || !g_sprite_tiles) return;
    const int32_t aw = std::abs(d.tw), ah = std::abs(d.th);
    // With a negative size, x is the rightmost pixel: x 100 and width -16 give left 85, covering
    // 85..100.
    const int32_t left = d.tw > 0 ? x : x + d.tw + 1;
    const int32_t top = d.th > 0 ? y : y + d.th + 1;
    // From here the ends are exclusive, hence the + 1 on the window. The item's box keeps writes
    // inside the image, and the 640 limit keeps cols within its array.
    const int32_t x0 = std::max({d.wx0, left, it->x, 0});
    const int32_t x1 = std::min({d.wx1 + 1, left + aw, it->x + it->w, 640});
    const int32_t y0 = std::max({d.wy0, top, it->y, 0});
    const int32_t y1 = std::min({d.wy1 + 1, top + ah, it->y + it->h, 480});
    if (x1 <= x0 || y1 <= y0) return;
    uint8_t colours[255][4];
    tile_colours(s, fog, d, colours);
    uint8_t cols[640];
    for (int32_t X = x0; X < x1; ++X) {
        // Samples at pixel centres: a width of 16 picks columns 1, 3, up to 31. The half pixel
        // keeps the result below 32 at any width.
        int32_t c = int32_t(std::trunc((double(X - left) + 0.5) * 32.0 / double(aw)));
        cols[X - x0] = uint8_t(d.tw < 0 ? 31 - c : c);
    }
    const uint8_t* pens = g_sprite_tiles + uint64_t(tile) * 1024;
    for (int32_t Y = y0; Y < y1; ++Y) {
        int32_t r = int32_t(std::trunc((double(Y - top) + 0.5) * 32.0 / double(ah)));
        if (d.th < 0) r = 31 - r;
        const uint8_t* row = pens + r * 32;
        uint8_t* dst = image + (size_t(Y - it->y) * size_t(it->w) + size_t(x0 - it->x)) * 4;
        for (int32_t X = x0; X < x1; ++X, dst += 4) {
            const uint8_t pen = row[cols[X - x0]];
            // Pen 255 is transparent and has no entry in colours, so it must be skipped before the
            // lookup.
            if (pen != 255) std::memcpy(dst, colours[pen], 4);
        }
    }
}

} // namespace

int sprite_load_regs(eng_sprite_layer* s, const uint8_t* spr, uint64_t spr_size, const uint8_t* vics,
                     uint64_t vics_size, const uint32_t ctl[32], const uint8_t* palette)
{
    *s = eng_sprite_layer{};
    // On failure the layer stays cleared with valid 0, which makes sprite_collect return 0; a
    // buffer that was obtained is kept for the next call.
    if (!live_spr) live_spr = static_cast<uint32_t*>(std::malloc(ENG_SPRITE_RAM_BYTES));
    if (!live_vicsd) live_vicsd = static_cast<uint32_t*>(std::malloc(ENG_VICS_RAM_BYTES));
    if (!live_spr || !live_vicsd) return 0;
    if (env_once("GLIMBERT_SPRLD", &sprld_on) && sprld_calls++ % 120 == 0 && spr && spr_size >= 516)
        std::printf("    [SPRLD] hdr %02x%02x%02x%02x %02x%02x%02x%02x clip %02x%02x%02x%02x\n", spr[0], spr[1],
                    spr[2], spr[3], spr[4], spr[5], spr[6], spr[7], spr[512], spr[513], spr[514], spr[515]);
    // Sizes are cut to the buffers and to whole words. A null memory counts as zero words, so its
    // reads give 0.
    const uint64_t ns = spr ? std::min<uint64_t>(spr_size, ENG_SPRITE_RAM_BYTES) / 4 : 0;
    const uint64_t nv = vics ? std::min<uint64_t>(vics_size, ENG_VICS_RAM_BYTES) / 4 : 0;
    copy_be32(live_spr, spr, ns);
    copy_be32(live_vicsd, vics, nv);
    s->spr = live_spr;
    s->spr_n = int32_t(ns);
    s->vics = live_vicsd;
    s->vics_n = int32_t(nv);
    std::memcpy(s->ctl, ctl, sizeof s->ctl);
    s->vics_on = 1;
    // Read when tiles are drawn, so the planes must stay alive until the last sprite_render_item
    // of this layer.
    s->palette = palette;
    s->palette_owned = 0;
    s->valid = 1;
    return 1;
}

// Strict, as std::sort requires; items with equal keys have no guaranteed order.
bool item_cmp(const eng_sprite_item& a, const eng_sprite_item& b) { return a.zkey > b.zkey; }

int32_t sprite_collect(const eng_sprite_layer* s, const eng_fog_state* fog, eng_sprite_item* items, int32_t max)
{
    if (!s || !s->valid || !s->spr || s->spr_n <= 0 || !g_sprite_tiles) return 0;
    const sprite_header h = build_list(s);
    const bool sprb = env_once("GLIMBERT_SPRB", &sprb_on);
    if (sprb && sprb_calls++ % 120 == 0) std::printf("    [SPRB] g_list_n=%d\n", g_list_n);
    int32_t n = 0;
    // Reaching max stops the walk in list order, before the sort, so the sprites left out are the
    // later ones in g_list, not the ones with the smallest keys.
    for (int32_t i = 0; i < g_list_n && n < max; ++i) {
        const eng_sprite_entry& e = g_list[i];
        const sprite_decoded d = decode(s, h, fog, e);
        if (sprb && sprb_decodes < 8) {
            ++sprb_decodes;
            std::printf("      [SPRB] i=%d xy=(%d,%d) size=%dx%d rows=%d cols=%d clip=[%d..%d,%d..%d] tile=%d "
                        "WQ80=%08x WQ81=%08x nw=%d src2=%08x clip=%d\n",
                        i, d.x, d.y, d.tw, d.th, d.ny, d.nx, d.wx0, d.wx1, d.wy0, d.wy1, int32_t(d.tile),
                        word_at(s->spr, s->spr_n, 128), word_at(s->spr, s->spr_n, 129), s->spr_n, e.a[2], 2 * d.win);
        }
        if (d.tw == 0 || d.th == 0) continue;
        // W and H are negative for flipped sprites, so min and max put the ends in order before
        // clipping to window and screen.
        const int32_t W = d.tw * d.nx, H = d.th * d.ny;
        const int32_t x0 = std::max({std::min(d.x, d.x + W), d.wx0, 0});
        const int32_t x1 = std::min({std::max(d.x, d.x + W), d.wx1, 639});
        const int32_t y0 = std::max({std::min(d.y, d.y + H), d.wy0, 0});
        const int32_t y1 = std::min({std::max(d.y, d.y + H), d.wy1, 479});
        if (x1 < x0 || y1 < y0) continue;
        items[n++] = eng_sprite_item{e.p0 & 0xFFFFFF, x0, y0, x1 - x0 + 1, y1 - y0 + 1, i, d.prio, int32_t(d.tile)};
    }
    std::sort(items, items + n, item_cmp);
    return n;
}

void sprite_render_item(const eng_sprite_layer* s, const eng_fog_state* fog, const eng_sprite_item* it,
                        uint8_t* image, int32_t mode)
{
    (void)mode;   // only mode 1 exists here: translucency stays in alpha
    if (it->w <= 0 || it->h <= 0) return;
    // Cleared before the checks below, so a layer or index that fails them leaves a fully
    // transparent image.
    std::memset(image, 0, size_t(it->w) * size_t(it->h) * 4);
    if (!s || !s->valid || !s->palette || it->list_index < 0 || it->list_index >= g_list_n) return;
    const sprite_header h = read_header(s);
    const sprite_decoded d = decode(s, h, fog, g_list[it->list_index]);
    for (int32_t r = 0; r < d.ny; ++r) {
        for (int32_t c = 0; c < d.nx; ++c) {
            const uint32_t l = uint32_t(r * d.nx + c);
            uint32_t tile = d.tile + l;
            if (d.list != 255) {
                // idx counts 16-bit halves from word 512, the high half first. List 3 with l 5
                // gives 1024 + 12 + 5 = 1041, the low half of word 520. The value found is added
                // to the sprite's tile number.
                const uint32_t idx = 1024 + 4 * d.list + l;
                const uint32_t w = word_at(s->spr, s->spr_n, idx >> 1);
                tile = d.tile + ((idx & 1) ? (w & 0xFFFF) : (w >> 16));
            }
            draw_tile(s, fog, d, it, image, tile, d.x + c * d.tw, d.y + r * d.th);
        }
    }
}
