/*
 * Decodes the scrolling tile map into RGBA pixels and keeps the last result until its inputs
 * change. text_frame_image drives the work: it hashes the inputs once per frame number and, on a
 * new hash, calls text_render, counts visible pixels, runs the HUD step and then shade_scan on the
 * same buffer. The image, hashes, edge columns and dirty flags are file-level state without
 * locking, so there is one cached layer at a time. A layer has to be filled by text_load_regs or
 * text_load_frame_into first, and text_set_spot has to describe the same spot table that is passed
 * in for hashing.
 */
#include "render/eng_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/hx40_game.h"
#include "board/platform/plat.h"
#include "render/eng_hud.h"
#include "render/eng_switch.h"

const uint16_t* g_spotram;
int32_t g_spot_on;
int64_t g_text_decodes;

namespace {

uint8_t* txt_buf;
// Frame number that frame_hash belongs to; -1 means no frame has been hashed yet.
int32_t hash_frame = -1;
uint64_t frame_hash;
// Kept apart from last_hash because 0 is a possible hash value and cannot mark an empty cache.
bool have_last;
uint64_t last_hash;
int32_t last_px;
bool txt_dirty;
bool ext_dirty;
int32_t ext_xl = -1, ext_xr = -1;
uint8_t ext_pix[2 * ENG_TEXT_H * 4];
int32_t cov[ENG_TEXT_W];

constexpr uint64_t FNV_BASIS = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

// FNV-1a: XOR in a byte, then multiply modulo 2^64. The result depends on byte order, so text_hash
// must feed its fields in a fixed sequence.
void fnv(uint64_t* h, const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        *h ^= p[i];
        *h *= FNV_PRIME;
    }
}
// Feeds the low byte first, so this step gives the same result on hosts of either byte order.
void fnv_u32(uint64_t* h, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    fnv(h, b, 4);
}

// Index 0x12 in bank 2 reads word 18 * 4 + 2 = 74. Callers check g_spot_on first, since g_spotram
// may be null while it is 0.
uint8_t spot_byte(const eng_fog_state* fog, uint32_t i)
{
    return uint8_t(g_spotram[i * 4 + (fog->text_pal_bank & 3u)] >> 8);
}

// A text_level of 0 switches the test off. Otherwise a match on the low nibble or on the inclusive
// range is enough: nibble 3 picks 0x03, 0x13 and so on up to 0xF3, and a low bound above the high
// one leaves only the nibble test.
bool level_test(const eng_fog_state* fog, uint32_t k)
{
    return fog->text_level &&
           ((k & 15) == (fog->text_pen_nibble & 15u) || (k >= fog->text_pen_lo && k <= fog->text_pen_hi));
}

void palette_rgb(const eng_text_layer* t, const eng_fog_state* fog, uint32_t k, uint32_t c[3])
{
    // Seven bank bits and eight index bits stay within one 32,768-byte plane: bank 2 with k 0x15
    // gives 533, and its green byte lies at 32768 + 533.
    const uint32_t idx = (fog->text_pal_bank & 0x7Fu) * 256 + (k & 0xFF);
    c[0] = t->palette[idx];
    c[1] = t->palette[0x8000 + idx];
    c[2] = t->palette[0x10000 + idx];
    const uint32_t a = fog->fade_amount;
    // Linear fade with weights that sum to 255: colour 100, fade colour 200 and amount 51 give
    // (200 * 51 + 100 * 204) / 255 = 120.
    if ((fog->mixer_flags & 2) && a)
        for (int32_t ch = 0; ch < 3; ++ch)
            c[ch] = (fog->fade[ch] * a + c[ch] * (255 - a)) / 255;
}

// Works out the RGBA value of each pen and group once, so text_render only copies four bytes per
// pixel. Gamma is not applied here; render_opaque does that itself.
void colour_table(const eng_text_layer* t, const eng_fog_state* fog, uint8_t table[256][4])
{
    std::memset(table, 0, 256 * 4);
    for (uint32_t i = 0; i < 256; ++i) {
        // Pen 15 is transparent, so its entries keep the zeros from the memset.
        if ((i & 15) == 15) continue;
        uint32_t k = i;
        if (g_spot_on) {
            const uint8_t b = spot_byte(fog, i);
            // A set top bit makes a shade: black whose alpha comes from the low seven bits and
            // spot_level. Byte 0xC0 at level 200 gives 64 * 200 >> 7 = 100. The clamp stops larger
            // or negative products from wrapping in the byte.
            if (b & 0x80) {
                const int64_t a = (int64_t(b & 0x7F) * fog->spot_level) >> 7;
                table[i][3] = uint8_t(a > 255 ? 255 : (a < 0 ? 0 : a));
                continue;
            }
            // Without the top bit the byte replaces the colour index, and the level test below
            // then judges the replacement, not the original pen.
            k = b;
        }
        uint32_t c[3];
        palette_rgb(t, fog, k, c);
        for (int32_t ch = 0; ch < 3; ++ch)
            table[i][ch] = uint8_t(c[ch]);
        table[i][3] = uint8_t(level_test(fog, k) ? 255 - fog->text_level : 255);
    }
}

// Pen and colour group of screen pixel (x, y), or pen 15.
uint32_t text_index(const eng_text_layer* t, uint32_t xs, uint32_t ys, int32_t x, int32_t y)
{
    const uint32_t r = ys + uint32_t(y), c = xs + uint32_t(x);
    const uint32_t off = (((r >> 4) & 63) * 64 + ((c >> 4) & 63)) * 2;
    const uint8_t* m = t->cg + ENG_TEXT_CG_BYTES + off;
    // Big-endian entry: tile number in the low ten bits, 0x400 mirrors horizontally, 0x800 mirrors
    // vertically, and the top four bits are the colour group.
    const uint32_t e = uint32_t(m[0]) << 8 | m[1];
    const uint32_t px = (e & 0x400) ? 15 - (c & 15) : (c & 15);
    const uint32_t line = (e & 0x800) ? 15 - (r & 15) : (r & 15);
    // A tile takes 128 bytes, eight per line, with the left pen in the high nibble. Tile numbers
    // from 960 up reach into the tile map behind the CG bytes but stay inside the block.
    const uint8_t b = t->cg[(e & 0x3FF) * 128 + line * 8 + (px >> 1)];
    const uint32_t pen = (px & 1) ? (b & 15u) : (b >> 4);
    return (e >> 12) << 4 | pen;
}

// Paints the whole background first, because shades and level mixing read the pixel already in
// out.
void render_opaque(const eng_text_layer* t, const eng_fog_state* fog, uint8_t* out, uint32_t xs, uint32_t ys)
{
    auto gamma = [&](int32_t ch, uint32_t v) { return fog->gamma_present ? fog->gamma[ch][v & 0xFF] : uint8_t(v); };
    for (int32_t i = 0; i < ENG_TEXT_W * ENG_TEXT_H; ++i) {
        for (int32_t ch = 0; ch < 3; ++ch)
            out[i * 4 + ch] = gamma(ch, fog->background[ch]);
        out[i * 4 + 3] = 255;
    }
    for (int32_t y = 0; y < ENG_TEXT_H; ++y) {
        for (int32_t x = 0; x < ENG_TEXT_W; ++x) {
            const uint32_t i = text_index(t, xs, ys, x, y);
            if ((i & 15) == 15) continue;
            uint8_t* o = out + (size_t(y) * ENG_TEXT_W + size_t(x)) * 4;
            uint32_t k = i;
            if (g_spot_on) {
                const uint8_t b = spot_byte(fog, i);
                if (b & 0x80) {
                    int64_t s = (int64_t(b & 0x7F) * fog->spot_level) >> 7;
                    // The scale is 256 here, so full shade gives black and 256 - s cannot go
                    // negative. A value of 200 with s 64 becomes 200 * 192 >> 8 = 150.
                    if (s > 256) s = 256;
                    if (s > 0)
                        for (int32_t ch = 0; ch < 3; ++ch)
                            o[ch] = uint8_t((uint32_t(o[ch]) * uint32_t(256 - s)) >> 8);
                    continue;
                }
                k = b;
            }
            uint32_t c[3];
            palette_rgb(t, fog, k, c);
            const bool mix = level_test(fog, k);
            for (int32_t ch = 0; ch < 3; ++ch) {
                uint32_t v = c[ch];
                if (mix) v = (v * (255u - fog->text_level) + uint32_t(o[ch]) * fog->text_level) / 255;
                o[ch] = gamma(ch, v);
            }
            o[3] = 255;
        }
    }
}

// Finds the outermost column in each half where at least 240 of the 480 pixels are dark and
// translucent. A band over columns 40 to 600 gives ext_xl 40 and ext_xr 600.
void shade_scan(const uint8_t* img)
{
    std::memset(cov, 0, sizeof cov);
    for (int32_t y = 0; y < ENG_TEXT_H; ++y)
        for (int32_t x = 0; x < ENG_TEXT_W; ++x)
            cov[x] += text_dark_translucent(img + (size_t(y) * ENG_TEXT_W + size_t(x)) * 4);
    ext_xl = ext_xr = -1;
    for (int32_t x = 0; x < 320 && ext_xl < 0; ++x)
        if (cov[x] > 239) ext_xl = x;
    for (int32_t x = 639; x >= 320 && ext_xr < 0; --x)
        if (cov[x] > 239) ext_xr = x;
    // Pixels of the chosen column that fail the dark test stay fully transparent, so bright
    // lettering crossing it is not stretched into the margin.
    std::memset(ext_pix, 0, sizeof ext_pix);
    for (int32_t y = 0; y < ENG_TEXT_H; ++y) {
        const int32_t cols[2] = {ext_xl, ext_xr};
        for (int32_t side = 0; side < 2; ++side) {
            if (cols[side] < 0) continue;
            const uint8_t* p = img + (size_t(y) * ENG_TEXT_W + size_t(cols[side])) * 4;
            if (text_dark_translucent(p)) std::memcpy(ext_pix + (y * 2 + side) * 4, p, 4);
        }
    }
    ext_dirty = true;
}

void report_edges(const uint8_t* img, int32_t frame)
{
    static int32_t want = -2;
    // -2 means the switch has not been read yet and -1 means off, so the lookup happens once per
    // run.
    if (want == -2) {
        int64_t v = 0;
        want = eng_switch_int("ENG_TXTEDGE", &v) ? int32_t(v) : -1;
    }
    if (want < 0 || frame != want) return;
    auto at = [&](int32_t x, int32_t y) { return img + (size_t(y) * ENG_TEXT_W + size_t(x)) * 4; };
    for (int32_t y = 0; y <= 440; y += 40) {
        const uint8_t *l = at(0, y), *m = at(320, y), *r = at(639, y);
        std::fprintf(stderr,
                     "[TXTEDGE] y %3d  left %3d %3d %3d a%3d   mid %3d %3d %3d a%3d   right %3d %3d %3d a%3d\n", y,
                     l[0], l[1], l[2], l[3], m[0], m[1], m[2], m[3], r[0], r[1], r[2], r[3]);
    }
    int32_t opaque = 0, translucent = 0;
    for (int32_t y = 0; y < ENG_TEXT_H; ++y) {
        for (int32_t x : {0, 639}) {
            const uint8_t a = at(x, y)[3];
            opaque += a == 255;
            translucent += a >= 1 && a <= 254;
        }
    }
    std::fprintf(stderr, "[TXTEDGE] edge columns: %d opaque, %d translucent of %d\n", opaque, translucent, 960);
}

// Reads exactly n bytes of dir/name into a new buffer; null when the file is
// missing or short.
uint8_t* read_exact(const char* dir, const char* name, int32_t frame, size_t n)
{
    std::string path = std::string(dir) + "/" + name + "_f" + std::to_string(frame) + ".bin";
    FILE* f = plat_fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    uint8_t* b = static_cast<uint8_t*>(std::malloc(n));
    // A longer file passes, as only its first n bytes are read; a failed allocation ends like a
    // short file.
    const bool ok = b && std::fread(b, 1, n, f) == n;
    std::fclose(f);
    if (!ok) {
        std::free(b);
        return nullptr;
    }
    return b;
}

// A block equal to the previous frame's is freed in favour of that one.
void adopt(uint8_t* fresh, const uint8_t* prev, size_t n, const uint8_t** to, uint8_t* owns)
{
    // On a match *owns keeps the caller's 0, so text_free leaves the shared block alone. The layer
    // that owns prev must therefore outlive this one.
    if (prev && std::memcmp(prev, fresh, n) == 0) {
        std::free(fresh);
        *to = prev;
        return;
    }
    *to = fresh;
    *owns = 1;
}

} // namespace

// Alpha 0 and 255 are both excluded: only partly transparent pixels with every channel at 24 or
// less count.
bool text_dark_translucent(const uint8_t* p)
{
    return p[3] >= 1 && p[3] <= 254 && p[0] <= 24 && p[1] <= 24 && p[2] <= 24;
}

// Borrows both blocks: the reset leaves the ownership flags at 0, so the caller keeps them alive
// and frees them. The reset frees nothing, so a layer that owns buffers needs text_free first.
int text_load_regs(eng_text_layer* t, const uint8_t* cg_block, const uint8_t* palette, const uint16_t regs[8])
{
    *t = eng_text_layer{};
    t->cg = cg_block;
    t->palette = palette;
    std::memcpy(t->regs, regs, sizeof t->regs);
    t->on = 1;
    return 1;
}

int32_t text_set_spot(const uint16_t* spot_ram, int32_t on)
{
    g_spotram = spot_ram;
    // A null table forces the switch off, which is what keeps spot_byte from reading through null.
    // The table is not copied and must stay valid while the switch is on.
    g_spot_on = spot_ram && on ? 1 : 0;
    return g_spot_on;
}

void text_render(const eng_text_layer* t, const eng_fog_state* fog, uint8_t* out, int32_t mode)
{
    // Clearing first means that a missing or disabled layer yields a fully transparent image, in
    // either mode.
    std::memset(out, 0, size_t(ENG_TEXT_W) * ENG_TEXT_H * 4);
    if (!t || !t->on || !t->cg || !t->palette) return;
    // The horizontal origin is offset by 164 and wraps at 16 bits: register 0xFF5C gives 0.
    const uint32_t xs = uint16_t(t->regs[0] + 164), ys = t->regs[1];
    if (mode) {
        render_opaque(t, fog, out, xs, ys);
        return;
    }
    uint8_t table[256][4];
    colour_table(t, fog, table);
    for (int32_t y = 0; y < ENG_TEXT_H; ++y) {
        const uint32_t r = ys + uint32_t(y);
        const uint32_t line = r & 15;
        const uint8_t* map_row = t->cg + ENG_TEXT_CG_BYTES + ((r >> 4) & 63) * 128;
        uint8_t* o = out + size_t(y) * ENG_TEXT_W * 4;
        // Runs end at tile boundaries: one tile-map read per run.
        for (int32_t x = 0; x < ENG_TEXT_W;) {
            const uint32_t c = xs + uint32_t(x);
            const uint32_t e = uint32_t(map_row[((c >> 4) & 63) * 2]) << 8 | map_row[((c >> 4) & 63) * 2 + 1];
            const uint8_t* tl = t->cg + (e & 0x3FF) * 128 + ((e & 0x800) ? 15 - line : line) * 8;
            const uint32_t group = (e >> 12) << 4;
            // The first run is shorter when the scroll is not a multiple of 16: c & 15 = 5 leaves
            // 11 pixels. The x test in the loop cuts the last run at the right edge.
            const int32_t run = 16 - int32_t(c & 15);
            for (int32_t k = 0; k < run && x < ENG_TEXT_W; ++k, ++x) {
                const uint32_t p0 = (c + uint32_t(k)) & 15;
                const uint32_t p = (e & 0x400) ? 15 - p0 : p0;
                const uint32_t pen = (p & 1) ? (tl[p >> 1] & 15u) : (tl[p >> 1] >> 4);
                if (pen != 15) std::memcpy(o + size_t(x) * 4, table[group | pen], 4);
            }
        }
    }
}

int text_load_frame_into(eng_text_layer* t, const char* dir, int32_t frame, const uint8_t* prev_palette,
                         const uint8_t* prev_cg)
{
    *t = eng_text_layer{};
    uint8_t* cg = read_exact(dir, "cgram", frame, ENG_TEXT_BLOCK_BYTES);
    uint8_t* attr = read_exact(dir, "tattr", frame, 16);
    uint8_t* pal = read_exact(dir, "pal", frame, ENG_TEXT_PALETTE_BYTES);
    // All three blocks are required. One failure frees the others and leaves the layer reset, with
    // on at 0.
    if (!cg || !attr || !pal) {
        std::free(cg);
        std::free(attr);
        std::free(pal);
        return 0;
    }
    // The register file is big-endian, high byte first.
    for (int32_t i = 0; i < 8; ++i)
        t->regs[i] = uint16_t(attr[2 * i] << 8 | attr[2 * i + 1]);
    std::free(attr);
    adopt(cg, prev_cg, ENG_TEXT_BLOCK_BYTES, &t->cg, &t->owns_cg);
    adopt(pal, prev_palette, ENG_TEXT_PALETTE_BYTES, &t->palette, &t->owns_palette);
    t->on = 1;
    return 1;
}

// Clears the pointers and flags as well, so a second call frees nothing. Layers that share these
// blocks must be finished with before their owner is freed.
void text_free(eng_text_layer* t)
{
    if (!t) return;
    if (t->owns_cg) std::free(const_cast<uint8_t*>(t->cg));
    if (t->owns_palette) std::free(const_cast<uint8_t*>(t->palette));
    t->cg = nullptr;
    t->palette = nullptr;
    t->owns_cg = t->owns_palette = 0;
    t->on = 0;
}

uint64_t text_hash(const eng_text_layer* t, const eng_fog_state* fog, uint8_t spot_on, const uint16_t* spot_src)
{
    uint64_t h = FNV_BASIS;
    fnv(&h, t->cg, ENG_TEXT_BLOCK_BYTES);
    fnv(&h, t->palette, ENG_TEXT_PALETTE_BYTES);
    for (uint16_t r : t->regs) {
        const uint8_t b[2] = {uint8_t(r), uint8_t(r >> 8)};
        fnv(&h, b, 2);
    }
    fnv(&h, fog->level, 3);
    fnv(&h, fog->gamma, sizeof fog->gamma);
    const uint8_t regs[6] = {fog->mixer_flags, fog->text_pal_bank, fog->text_level,
                             fog->text_pen_lo, fog->text_pen_hi, fog->text_pen_nibble};
    fnv(&h, regs, sizeof regs);
    fnv_u32(&h, uint32_t(fog->spot_level));
    fnv(&h, &spot_on, 1);
    // A spot table that is switched off is left out, so writes to it do not cause a decode.
    if (spot_src && spot_on) fnv(&h, spot_src, ENG_SPOT_BYTES);
    // Same condition as in palette_rgb: fade colours count only while the fade is applied, and
    // changing them at amount 0 keeps the hash.
    const uint32_t fade = (fog->mixer_flags & 2) && fog->fade_amount ? 1 : 0;
    fnv_u32(&h, fade);
    if (fade) {
        const uint8_t f[4] = {fog->fade[0], fog->fade[1], fog->fade[2], fog->fade_amount};
        fnv(&h, f, 4);
    }
    return h;
}

const uint8_t* text_frame_image(const eng_text_layer* t, int32_t frame, uint8_t spot_on, const uint16_t* spot_src,
                                const hx40_hud_config* hud, int32_t* visible)
{
    *visible = 0;
    if (!t || !t->on || !t->cg || !t->palette) return nullptr;
    if (!txt_buf) txt_buf = static_cast<uint8_t*>(std::malloc(size_t(ENG_TEXT_W) * ENG_TEXT_H * 4));
    if (!txt_buf) return nullptr;
    // Further views of the same frame reuse the hash, so inputs changed without a new frame number
    // go unnoticed until the next one.
    if (hash_frame != frame) {
        frame_hash = text_hash(t, &g_fog, spot_on, spot_src);
        hash_frame = frame;
    }
    if (!have_last || frame_hash != last_hash) {
        text_render(t, &g_fog, txt_buf, 0);
        ++g_text_decodes;
        int32_t n = 0;
        for (int32_t i = 0; i < ENG_TEXT_W * ENG_TEXT_H; ++i)
            n += txt_buf[i * 4 + 3] != 0;
        last_hash = frame_hash;
        have_last = true;
        last_px = n;
        txt_dirty = true;
        // Both paths work from the new image, so this must follow text_render; without marks any
        // earlier split is switched off.
        if (hud && hud->marks)
            text_hud_scan(txt_buf);
        else
            eng_hud_split_off();
        shade_scan(txt_buf);
    }
    report_edges(txt_buf, frame);
    *visible = last_px;
    return txt_buf;
}

// Reading clears the flag, so a single consumer has to act on each 1 it gets.
int32_t text_take_dirty()
{
    const int32_t d = txt_dirty ? 1 : 0;
    txt_dirty = false;
    return d;
}

// The pixel pointer refers to the static buffer, which the next shade_scan overwrites.
eng_text_edges text_edges() { return eng_text_edges{ext_xl, ext_xr, ext_pix}; }

int32_t text_take_edges_dirty()
{
    const int32_t d = ext_dirty ? 1 : 0;
    ext_dirty = false;
    return d;
}
