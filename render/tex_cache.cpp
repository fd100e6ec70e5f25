/*
 * Turns regions of the tile-mapped texture images into GL textures and remembers them in a hash
 * table. Requests enter through bake_quad_texture; bake looks the region up and, on a miss,
 * decodes tile rows to pens and pens to colours, then stores the result in an atlas page or a
 * texture of its own. With a draw budget set, a costly bake is replaced by a coarse one and
 * queued, and pump works through the queue at the first request of a later frame. All parts share
 * one Cache, and bake reads the opaque switch and size cap from globals.
 */
#include "render/tex_cache.h"

#include "board/platform/plat.h"
#include "render/eng_geom.h"
#include "render/eng_switch.h"
#include "render/eng_texrom.h"
#include "render/gl/qgl.h"
#include "render/tex_atlas.h"

#include <cstdlib>
#include <cstring>
#include <vector>

int32_t g_tex_opaque;
int32_t g_tex_bake_cap_req = 256;
// Texels that may be baked per frame on request and from the queue, before scaling by measured
// speed. A draw budget of 0 or less turns budgeting off.
int32_t g_budget_draw, g_budget_pump;
// Running total. Callers take the difference around a bake to learn its cost, which is 0 on a
// cache hit.
double g_bake_texels;

namespace {

// Slots examined from a key's home slot onward; if all of them are taken, the home slot is
// overwritten.
constexpr int kProbe = 32;
constexpr int kQueueMax = 8192;
// Longest side of a bake: the largest cap, 1024, plus one border texel.
constexpr int kStage = 1025;
constexpr int kPoolMax = 65536;
constexpr int kReserveBatch = 512;

// A bake put off to a later frame. It carries the cap and opaque switch from the moment it was
// queued, since the globals may have changed by the time it runs.
struct BakeRequest {
    uint16_t x, y, w, h;
    uint8_t bank, palette, flags, pad;
    int cap_req;
    int opaque;
};

struct PoolTexture {
    uint32_t name;
    uint16_t w, h;
};

struct Cache {
    eng_tex_entry slots[kTexCacheSlots];
    BakeRequest pend[kQueueMax];
    int pend_n = 0;
    int budget_frame = -1;
    double frame_spent = 0;
    // Starts at the cost that budget_scale treats as full speed.
    double ns_per_texel = 6.0;
    bool in_pump = false;
    bool budget_read = false;
    uint64_t bytes = 0;
    int evict_hand = 0;
    std::vector<uint32_t> reserve;
    std::vector<PoolTexture> pool;
    uint8_t stage[kStage * kStage * 4];
    tex_cache_source src{};
    bool src_set = false;
    uint64_t (*clock)() = nullptr;
};

Cache& C()
{
    static Cache* c = new Cache();  // large; lives for the process
    return *c;
}

// The renderer's own images, palettes and frame counter unless a caller (a
// test) named others; the images appear only once the ROMs are loaded.
tex_cache_source source()
{
    if (C().src_set) return C().src;
    return {g_texture_data, g_texture_tilemap, &direct_palette[0][0][0], g_eng_pal_gen,
            &g_eng_frame};
}

// Whole seconds and the remainder are converted separately so that the multiplication does not
// overflow on a large counter. At 10000000 ticks a second, 25000000 ticks give 2 s plus 500000000
// ns.
uint64_t perf_ns()
{
    uint64_t freq = plat_perf_frequency();
    if (!freq) return 0;
    uint64_t t = plat_perf_counter();
    return (t / freq) * 1000000000u + ((t % freq) * 1000000000u) / freq;
}

uint64_t now_ns() { return C().clock ? C().clock() : perf_ns(); }

// Shrinks the budgets when baking is slower than 6 ns a texel: at 12 ns half remains. The factor
// stays within 0.05 .. 1, so a fast machine gets no more than the configured budget.
double budget_scale()
{
    double s = 6.0 / C().ns_per_texel;
    return s < 0.05 ? 0.05 : (s > 1.0 ? 1.0 : s);
}

// Moves the average a tenth of the way to the new sample, so 6 ns followed by a sample of 16 gives
// 7. Bakes under 5000 texels are too short to time well and are ignored.
void measure(uint64_t t0, double spent)
{
    if (spent < 5000) return;
    double ns = double(now_ns() - t0) / spent;
    C().ns_per_texel += (ns - C().ns_per_texel) * 0.1;
}

int ceil_div(int a, int b) { return (a + b - 1) / b; }

// Counts up from 8, so smaller sizes give 8 unless the cap is lower.
int pow2_at_least(int n, int cap)
{
    int p = 8;
    while (p < n && p < cap) p *= 2;
    return p > cap ? cap : p;
}

// The 256 colours of a bake: pen k of the palette, opaque, or with pen 0 and
// pure black transparent when the opaque switch is off.
void colour_table(int palette, uint32_t out[256])
{
    const uint8_t* palettes = source().palettes;
    // A palette is 256 RGB triples, 768 bytes. With no palettes loaded the colours stay black.
    const uint8_t* pal = palettes ? palettes + size_t(palette & 127) * 768 : nullptr;
    for (int k = 0; k < 256; ++k) {
        uint8_t rgba[4] = {0, 0, 0, 255};
        if (pal) std::memcpy(rgba, pal + k * 3, 3);
        if (!g_tex_opaque && (k == 0 || (rgba[0] | rgba[1] | rgba[2]) == 0))
            std::memset(rgba, 0, 4);
        std::memcpy(&out[k], rgba, 4);
    }
}

// Selects a field of the texel byte and maps it to the last pens of the palette. Flag 4 takes two
// bits, chosen by the low two flag bits from the top down: 0xB4 with flags 5 shifts by 4, yields 3
// and gives pen 0xEF. Flag 2 takes a nibble, the low one when flag 1 is set. Flag 8 moves the
// result 16 pens higher.
uint8_t pen_index(uint8_t t, int flags)
{
    if (flags & 4) {
        int s = 6 - 2 * (flags & 3);
        return uint8_t(((t >> s) & 3) + ((flags & 8) ? 0xFC : 0xEC));
    }
    if (flags & 2) {
        int field = (flags & 1) ? (t & 15) : ((t >> 4) & 15);
        return uint8_t(field + ((flags & 8) ? 0xF0 : 0xE0));
    }
    return t;
}

// One row of pen bytes, with the tile-map entry looked up once per tile.
void decode_row(const int* columns, int cols, uint32_t v, int bank, uint8_t* out)
{
    const tex_cache_source src = source();
    const uint8_t* texels = src.texels;
    const uint8_t* map = src.tilemap;
    if (!texels || !map) {
        std::memset(out, 0, size_t(cols));
        return;
    }
    // Larger than any tile index formed below, so the first column forces a lookup.
    uint32_t last_i = 0xFFFFFFFFu;
    const uint8_t* tile = nullptr;
    uint8_t attr = 0;
    for (int c = 0; c < cols; ++c) {
        uint32_t u = uint32_t(columns[c]);
        // A bank is a map of 256 x 256 tiles of 16 x 16 texels, so coordinates wrap at 4096.
        // Column 37 is texel 5 of tile 2.
        uint32_t i = uint32_t(bank & 15) * 65536u + ((v >> 4) & 255u) * 256u + ((u >> 4) & 255u);
        if (i != last_i) {
            last_i = i;
            // Attributes follow the 2 MiB of 16-bit tile numbers, two to a byte with the even
            // index in the high half. Bit 1 means an empty tile, read as pen 0; bits 2 and 4 flip
            // rows and columns; bit 8 swaps the two after flipping.
            uint8_t ab = map[2097152u + i / 2];
            attr = (i & 1) ? (ab & 15) : (ab >> 4);
            uint32_t t = uint32_t(map[2 * i]) | (uint32_t(map[2 * i + 1]) << 8);
            tile = (attr & 1) ? nullptr : texels + size_t(t) * 256;
        }
        if (!tile) {
            out[c] = 0;
            continue;
        }
        uint32_t row = v & 15, col = u & 15;
        if (attr & 2) row = 15 - row;
        if (attr & 4) col = 15 - col;
        out[c] = tile[(attr & 8) ? col * 16 + row : row * 16 + col];
    }
}

void free_slot(eng_tex_entry& e) { std::memset(&e, 0, sizeof e); }

// Atlas space goes back to its page; a separate texture is pooled for reuse, or deleted when the
// pool is full. The byte count must drop before the slot is zeroed, because it is read from the
// entry.
void evict_to_pool(eng_tex_entry& e)
{
    if (tex_bake_atlas_active()) {
        tex_atlas_return(e.page, e.atlas_x, e.atlas_y, e.alloc_w, e.alloc_h);
    } else if (C().pool.size() < size_t(kPoolMax)) {
        C().pool.push_back({e.texture, e.alloc_w, e.alloc_h});
    } else {
        qglDeleteTextures(1, &e.texture);
    }
    C().bytes -= e.bytes;
    free_slot(e);
}

// Prefers a pooled texture of the same size, then any pooled one, then a name from the reserve. A
// wrong size does no harm, since bake specifies the storage again for whatever name it gets.
uint32_t take_texture(int W, int H)
{
    std::vector<PoolTexture>& pool = C().pool;
    for (size_t k = pool.size(); k-- > 0;) {
        if (pool[k].w != W || pool[k].h != H) continue;
        uint32_t name = pool[k].name;
        pool[k] = pool.back();
        pool.pop_back();
        return name;
    }
    if (!pool.empty()) {
        uint32_t name = pool.back().name;
        pool.pop_back();
        return name;
    }
    if (C().reserve.empty()) {
        C().reserve.resize(kReserveBatch);
        g_gl.GenTextures(kReserveBatch, C().reserve.data());
    }
    uint32_t name = C().reserve.back();
    C().reserve.pop_back();
    return name;
}

struct Outputs {
    float* su;
    float* sv;
    float* ou;
    float* ov;
};

void put(float* p, float v)
{
    if (p) *p = v;
}

// Finds or makes the texture for a region and returns its GL name, or 0 for a miss with
// lookup_only or when the atlas cannot place it. A null pointer in out skips that value.
uint32_t bake(int x, int y, int w, int h, int bank, int palette, int flags, Outputs out,
              int cap_arg, bool lookup_only)
{
    Cache& c = C();
    flags &= 15;
    palette &= 255;
    bank &= 255;
    // Small regions grow to 16 texels around their centre: x 100 with width 8 becomes x 96 with
    // width 16. Near the left or top edge the clamp below shifts the region instead.
    if (w < 16) {
        x = (2 * x + w) / 2 - 8;
        w = 16;
    }
    if (h < 16) {
        y = (2 * y + h) / 2 - 8;
        h = 16;
    }
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    // Longest side of the baked picture in texels. Regions over 256 may use a larger cap on
    // request, rounded to 256, 512 or 1024; a nonzero cap_arg overrides both.
    int cap = 256;
    if (w > 256 || h > 256)
        cap = g_tex_bake_cap_req <= 256 ? 256 : (g_tex_bake_cap_req <= 512 ? 512 : 1024);
    if (cap_arg) cap = cap_arg;

    const uint32_t key[9] = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), uint32_t(bank),
                             uint32_t(palette), uint32_t(flags), uint32_t(g_tex_opaque),
                             uint32_t(cap)};
    uint32_t hash = 0x811C9DC5u;
    for (uint32_t v : key) hash = (hash ^ v) * 0x01000193u;
    int home = int(hash & 0xFFFFu);
    const uint16_t* gens = source().pal_gen;
    // The palette generation is compared but not hashed. Once a palette changes its old entries no
    // longer match, and they stay in the table until evicted.
    uint16_t gen = gens ? gens[palette & 127] : 0;
    bool atlas = tex_bake_atlas_active() != 0;

    int free_at = -1;
    for (int i = 0; i < kProbe; ++i) {
        int s = (home + i) & 0xFFFF;
        eng_tex_entry& e = c.slots[s];
        if (!e.used) {
            free_at = s;
            break;
        }
        if (e.x == uint16_t(x) && e.y == uint16_t(y) && e.w == uint16_t(w) &&
            e.h == uint16_t(h) && e.bank == bank && e.palette == palette && e.flags == flags &&
            e.cap == cap && e.pal_gen == gen) {
            e.referenced = 1;
            put(out.su, e.u_extent);
            put(out.sv, e.v_extent);
            put(out.ou, e.u_offset);
            put(out.ov, e.v_offset);
            return e.texture;
        }
    }
    if (lookup_only) return 0;

    // A rectangle must fit a page with its border: sample coarser if not,
    // while the entry stays keyed by the cap that was asked for.
    int sample_cap = cap;
    int sx, sy, nw, nh;
    for (;;) {
        // One texel is taken per sx source columns: width 600 with cap 256 gives step 3 and 200
        // samples. On a 1024 page a 1024 wide sample plus two border texels does not fit, so the
        // cap halves to 512 and the step becomes 2.
        sx = ceil_div(w, sample_cap);
        sy = ceil_div(h, sample_cap);
        if (sx < 1) sx = 1;
        if (sy < 1) sy = 1;
        nw = ceil_div(w, sx);
        nh = ceil_div(h, sy);
        if (nw < 1) nw = 1;
        if (nh < 1) nh = 1;
        if (!atlas || sample_cap <= 8) break;
        tex_atlas_pick_size();
        if (nw + 2 <= tex_atlas_dim() && nh + 2 <= tex_atlas_dim()) break;
        sample_cap /= 2;
    }
    // A separate texture gets one extra column or row only while the sample is below its
    // power-of-two size: 200 becomes 201, 256 stays 256. An atlas rectangle has the extra one in
    // either case.
    int pw = pow2_at_least(nw, sample_cap), ph = pow2_at_least(nh, sample_cap);
    int W = nw < pw ? nw + 1 : nw;
    int H = nh < ph ? nh + 1 : nh;
    int cols = atlas ? nw + 1 : W;
    int rows = atlas ? nh + 1 : H;
    g_bake_texels += double(cols) * double(rows);

    // Extents cover the region without the extra texel: 600 / (201 * 3) is about 0.995.
    float su = float(w) / float(W * sx), sv = float(h) / float(H * sy), ou = 0, ov = 0;
    bool write_offsets = false;

    int columns[kStage];
    for (int k = 0; k < cols; ++k) {
        int src = k;
        // The extra atlas column continues into the source when a separate texture would have done
        // so, and otherwise repeats the last column, which matches clamping at the edge.
        if (atlas && k == nw && nw == pw) src = nw - 1;
        columns[k] = x + src * sx;
    }
    uint32_t table[256];
    colour_table(palette, table);

    int page = 0, ax = 0, ay = 0;
    uint8_t* dst = c.stage;
    size_t stride = size_t(cols);
    if (atlas) {
        // One more column and row are reserved for the left and top border, so the picture itself
        // starts at (ax + 1, ay + 1). This may recycle a page and free slots, hence it comes
        // before a slot is settled.
        if (!tex_atlas_place(cols + 1, rows + 1, &page, &ax, &ay)) return 0;
        eng_atlas_page* p = tex_atlas_page(page);
        int D = tex_atlas_dim();
        su = float(w) / float(sx * D);
        sv = float(h) / float(sy * D);
        ou = float(ax + 1) / float(D);
        ov = float(ay + 1) / float(D);
        write_offsets = true;
        if (p && p->shadow) {
            dst = p->shadow + (size_t(ay + 1) * size_t(D) + size_t(ax + 1)) * 4;
            stride = size_t(D);
        }
    }
    uint8_t pens[kStage];
    for (int r = 0; r < rows; ++r) {
        int src_row = r;
        if (atlas && r == nh && nh == ph) src_row = nh - 1;
        decode_row(columns, cols, uint32_t(y + src_row * sy), bank, pens);
        uint8_t* line = dst + size_t(r) * stride * 4;
        for (int k = 0; k < cols; ++k) std::memcpy(line + k * 4, &table[pen_index(pens[k], flags)], 4);
    }
    // Copies the first column one texel to the left, then the first row one texel up. In this
    // order the row copy also fills the corner.
    if (atlas && dst != c.stage) {
        int D = tex_atlas_dim();
        uint8_t* corner = dst - (size_t(D) + 1) * 4;  // (ax, ay)
        for (int r = 0; r < rows; ++r) {
            uint8_t* line = dst + size_t(r) * size_t(D) * 4;
            std::memcpy(line - 4, line, 4);
        }
        std::memcpy(corner, corner + size_t(D) * 4, size_t(cols + 1) * 4);
    }

    int slot = free_at;
    uint32_t reuse = 0;
    // With no free slot in reach, the home slot gives up its entry. Its atlas space becomes
    // available to later bakes, while a separate texture is reused directly for this one.
    if (slot < 0) {
        slot = home;
        eng_tex_entry& old = c.slots[slot];
        // A page recycled by the placement above may have freed it already.
        if (old.used) {
            if (atlas)
                tex_atlas_return(old.page, old.atlas_x, old.atlas_y, old.alloc_w, old.alloc_h);
            else reuse = old.texture;
            c.bytes -= old.bytes;
            free_slot(old);
        }
    }

    uint32_t texture;
    if (atlas) {
        eng_atlas_page* p = tex_atlas_page(page);
        texture = p ? p->texture : 0;
    } else {
        texture = reuse ? reuse : take_texture(W, H);
        // The hook may draw and so bind a texture of its own: call it first.
        tex_atlas_flush_hook(texture);
        qglBindTexture(GL_TEXTURE_2D, texture);
        qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        qglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        qglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, GL_RGBA, GL_UNSIGNED_BYTE, c.stage);
    }

    uint32_t alloc_w = uint32_t(atlas ? cols + 1 : W), alloc_h = uint32_t(atlas ? rows + 1 : H);
    uint64_t need = 4ull * alloc_w * alloc_h;
    // Second-chance eviction: an entry used since the last visit loses its mark and is passed
    // over, and an unmarked one is evicted. Two rounds over 65536 slots bound the search, so marks
    // cleared in the first can lead to eviction in the second. The hand keeps its place between
    // bakes.
    for (int step = 0; step < 131072 && c.bytes + need > kTexCacheMemory; ++step) {
        int s = c.evict_hand;
        c.evict_hand = (c.evict_hand + 1) & 0xFFFF;
        eng_tex_entry& e = c.slots[s];
        if (!e.used || s == slot) continue;
        if (e.referenced) {
            e.referenced = 0;
            continue;
        }
        evict_to_pool(e);
    }

    eng_tex_entry& e = c.slots[slot];
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.w = uint16_t(w);
    e.h = uint16_t(h);
    e.bank = uint8_t(bank);
    e.palette = uint8_t(palette);
    e.pal_gen = gen;
    e.flags = uint8_t(flags);
    e.cap = uint16_t(cap);
    e.texture = texture;
    if (atlas) {
        e.page = uint16_t(page);
        e.atlas_x = uint16_t(ax);
        e.atlas_y = uint16_t(ay);
    }
    e.u_offset = ou;
    e.v_offset = ov;
    e.alloc_w = uint16_t(alloc_w);
    e.alloc_h = uint16_t(alloc_h);
    e.sample_w = uint16_t(nw);
    e.sample_h = uint16_t(nh);
    e.u_extent = su;
    e.v_extent = sv;
    // The size charged here includes the border, and the same figure is subtracted when the entry
    // goes.
    e.bytes = uint32_t(need);
    c.bytes += need;
    e.used = 1;
    e.referenced = 1;

    put(out.su, su);
    put(out.sv, sv);
    if (write_offsets) {
        put(out.ou, ou);
        put(out.ov, ov);
    }
    return texture;
}

// ENG_TEX_BUDGET holds a draw and a pump budget; a single number sets both. It is read at the
// first request, so it replaces budgets assigned before that.
void read_budget_once()
{
    Cache& c = C();
    if (c.budget_read) return;
    c.budget_read = true;
    int64_t a = 0, b = 0;
    int n = eng_switch_pair(std::getenv("ENG_TEX_BUDGET"), &a, &b);
    if (n >= 1) {
        g_budget_draw = int32_t(a);
        g_budget_pump = int32_t(n == 2 ? b : a);
        c.pend_n = 0;
    }
}

// Bakes queued requests, newest first, until the scaled pump budget is used up. The last bake may
// run past the limit. The two globals are set from each request, because bake reads them, and
// restored at the end.
void pump()
{
    Cache& c = C();
    int32_t cap_req = g_tex_bake_cap_req, opaque = g_tex_opaque;
    // While this is set, a request arriving from inside a bake goes straight to bake and cannot
    // start another pump.
    c.in_pump = true;
    double limit = budget_scale() * double(g_budget_pump);
    double sum = 0;
    while (c.pend_n > 0 && limit > sum) {
        BakeRequest r = c.pend[--c.pend_n];
        g_tex_bake_cap_req = r.cap_req;
        g_tex_opaque = r.opaque;
        uint64_t t0 = now_ns();
        double before = g_bake_texels;
        bake(r.x, r.y, r.w, r.h, r.bank, r.palette, r.flags, {}, 0, false);
        double spent = g_bake_texels - before;
        measure(t0, spent);
        sum += spent;
    }
    g_tex_bake_cap_req = cap_req;
    g_tex_opaque = opaque;
    c.in_pump = false;
}

} // namespace

void tex_cache_set_source(const tex_cache_source& s)
{
    C().src = s;
    C().src_set = true;
}

void tex_cache_reset_source()
{
    C().src = {};
    C().src_set = false;
}

void tex_cache_set_clock(uint64_t (*clock_ns)()) { C().clock = clock_ns; }

// Returns the texture for a region, in full detail where the budget allows. A new frame number
// resets the spending and runs the queue first, so a texture put off earlier may already be found
// by the lookup.
uint32_t bake_quad_texture(int x, int y, int w, int h, int bank, int palette, int flags,
                           float* u_extent, float* v_extent, float* u_offset, float* v_offset)
{
    Cache& c = C();
    const Outputs out{u_extent, v_extent, u_offset, v_offset};
    read_budget_once();
    if (g_budget_draw <= 0 || c.in_pump) return bake(x, y, w, h, bank, palette, flags, out, 0, false);

    const int32_t* frame_counter = source().frame;
    int32_t frame = frame_counter ? *frame_counter : 0;
    if (frame != c.budget_frame) {
        c.budget_frame = frame;
        c.frame_spent = 0;
        if (g_budget_pump <= 0) c.pend_n = 0;
        else pump();
    }
    uint32_t hit = bake(x, y, w, h, bank, palette, flags, out, 0, true);
    if (hit) return hit;

    // The test looks at what was spent before this bake, so one large bake can exceed the budget.
    // Regions up to 32 x 32 are baked in full regardless, as the coarse cap would not reduce them.
    if (budget_scale() * double(g_budget_draw) > c.frame_spent || (w <= 32 && h <= 32)) {
        uint64_t t0 = now_ns();
        double before = g_bake_texels;
        uint32_t tex = bake(x, y, w, h, bank, palette, flags, out, 0, false);
        double spent = g_bake_texels - before;
        c.frame_spent += spent;
        measure(t0, spent);
        return tex;
    }
    // The coarse version has its own entry, keyed by cap 32: a 256 x 256 region is sampled every 8
    // texels into 32 x 32. Finding it adds nothing to the queue, since the request was made when
    // it was baked.
    hit = bake(x, y, w, h, bank, palette, flags, out, 32, true);
    if (hit) return hit;
    double before = g_bake_texels;
    uint32_t tex = bake(x, y, w, h, bank, palette, flags, out, 32, false);
    c.frame_spent += g_bake_texels - before;
    if (c.pend_n < kQueueMax) {
        // Region fields are 16-bit as queued; a region beyond that range is
        // baked from its truncated corner, as the cache keys it.
        c.pend[c.pend_n++] = {uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), uint8_t(bank),
                              uint8_t(palette), uint8_t(flags), 0, g_tex_bake_cap_req,
                              g_tex_opaque};
    }
    return tex;
}

// Starts over with an empty cache and needs the GL context that owns the textures. Queued requests
// stay, as they name source regions and not textures.
void renderer_texture_init()
{
    Cache& c = C();
    if (!c.reserve.empty()) {
        qglDeleteTextures(GLsizei(c.reserve.size()), c.reserve.data());
        c.reserve.clear();
    }
    bool atlas = tex_bake_atlas_active() != 0;
    tex_atlas_release_all();
    for (eng_tex_entry& e : c.slots) {
        // Atlas entries share page textures, which tex_atlas_release_all has deleted by now;
        // separate textures are deleted one by one.
        if (e.used && !atlas && e.texture) qglDeleteTextures(1, &e.texture);
        free_slot(e);
    }
    for (const PoolTexture& p : c.pool) qglDeleteTextures(1, &p.name);
    c.pool.clear();
    c.bytes = 0;
    c.evict_hand = 0;
    if (atlas) tex_atlas_create_first_pages();
}

// For a lost context: clears the same records without a GL call, because the names no longer mean
// anything.
void renderer_texture_forget()
{
    Cache& c = C();
    c.reserve.clear();
    tex_atlas_forget_all();
    for (eng_tex_entry& e : c.slots) free_slot(e);
    c.pool.clear();
    c.bytes = 0;
    c.evict_hand = 0;
}

// Rectangles are not handed back one by one, because the recycling caller resets the whole page
// afterwards.
void tex_cache_drop_page(int page)
{
    Cache& c = C();
    for (eng_tex_entry& e : c.slots) {
        if (!e.used || e.page != page) continue;
        c.bytes -= e.bytes;
        free_slot(e);
    }
}

const eng_tex_entry* tex_cache_entries() { return C().slots; }
uint64_t tex_cache_bytes() { return C().bytes; }
int tex_cache_queued() { return C().pend_n; }
double tex_cache_ns_per_texel() { return C().ns_per_texel; }
