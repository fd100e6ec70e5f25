/*
 * Packs texture rectangles into square pages, each held twice: as a GL texture and as a RAM shadow
 * that callers write into. Placing a rectangle tries the existing pages, then adds a page, and at
 * the page limit empties pages in rotation. The rectangle is marked dirty at once, and
 * tex_bake_commit later copies the dirty parts from shadow to texture. All state sits in A, whose
 * page size must be picked before a page is created. The flush hook runs before a page's texels
 * are replaced, so work that depends on the old ones can be finished first.
 */
#include "render/tex_atlas.h"

#include "render/gl/qgl.h"
#include "render/tex_cache.h"
#include "render/eng_switch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint32_t g_tex_page_resets;

namespace {

// Divided by the bytes of one page to get the page limit: a 4096 x 4096 RGBA page takes 64 MiB, so
// seven fit.
constexpr uint64_t kTexelMemory = 469762048;  // 448 MiB

struct Atlas {
    int dim = 0;
    int max_pages = kAtlasMaxPages;
    int count = 0;
    int reset_hand = 0;
    void (*flush_hook)(uint32_t) = nullptr;
    int enabled = -1;
    eng_atlas_page pages[kAtlasMaxPages];
};

Atlas A;

// Keeps a list of rectangles and also their common bounds, because the bounds are what gets
// uploaded once the list overflows. A rectangle that continues the last one to the right at equal
// y and height is joined to it: (0, 0, 10, 18) and then (10, 0, 6, 18) become (0, 0, 16, 18).
void mark_changed(eng_atlas_page& p, int x, int y, int w, int h)
{
    if (!p.shadow) return;
    if (x < p.dirty_x0) p.dirty_x0 = x;
    if (y < p.dirty_y0) p.dirty_y0 = y;
    if (x + w > p.dirty_x1) p.dirty_x1 = x + w;
    if (y + h > p.dirty_y1) p.dirty_y1 = y + h;
    if (p.dirty_n < 0) return;
    if (p.dirty_n > 0) {
        eng_atlas_rect& last = p.dirty[p.dirty_n - 1];
        if (last.y == y && last.h == h && last.x + last.w == x) {
            last.w = uint16_t(last.w + w);
            return;
        }
    }
    if (p.dirty_n < 128) p.dirty[p.dirty_n++] = {uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h)};
    else p.dirty_n = -1;
}

// The bounds start inverted, minimum at the page size and maximum at 0, so the first change
// replaces both.
void clear_dirty(eng_atlas_page& p)
{
    p.dirty_n = 0;
    p.dirty_x0 = p.dirty_y0 = A.dim;
    p.dirty_x1 = p.dirty_y1 = 0;
}

void create_page()
{
    tex_atlas_pick_size();
    int n = A.count;
    A.count = n + 1;
    eng_atlas_page& p = A.pages[n];
    GLuint name = 0;
    g_gl.GenTextures(1, &name);
    p.texture = name;
    qglBindTexture(GL_TEXTURE_2D, name);
    qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    qgl_atlas_texture(name, n, A.dim, A.max_pages);
    qglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, A.dim, A.dim, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p.shadow = static_cast<uint8_t*>(std::calloc(size_t(A.dim) * size_t(A.dim), 4));
    if (!p.shadow) std::fprintf(stderr, "[TEX] atlas shadow: out of memory\n");
    clear_dirty(p);
    p.shelf_y = 0;
    p.shelf_h = 0;
    p.free_n = 0;
    // Texel (0, 0) becomes opaque white and is queued for upload; the first shelf then starts at x
    // 1, just past it.
    if (p.shadow) {
        std::memset(p.shadow, 255, 4);
        mark_changed(p, 0, 0, 1, 1);
    }
    p.shelf_x = 1;
}

// Takes the first freed rectangle that is large enough and splits the rest into a strip on the
// right and one below: 40 x 40 out of 100 x 60 leaves 60 x 40 and 100 x 20. Strips thinner than 16
// texels are dropped. If no freed rectangle fits, the open shelf is extended.
bool place_in(eng_atlas_page& p, int w, int h, int* x, int* y)
{
    for (int i = 0; i < p.free_n; ++i) {
        eng_atlas_rect r = p.free_rects[i];
        if (r.w < w || r.h < h) continue;
        p.free_rects[i] = p.free_rects[--p.free_n];
        if (r.w - w >= 16 && p.free_n < 512)
            p.free_rects[p.free_n++] = {uint16_t(r.x + w), r.y, uint16_t(r.w - w), uint16_t(h)};
        if (r.h - h >= 16 && p.free_n < 512)
            p.free_rects[p.free_n++] = {r.x, uint16_t(r.y + h), r.w, uint16_t(r.h - h)};
        *x = r.x;
        *y = r.y;
        return true;
    }
    // A new shelf starts below the tallest rectangle of the old one, and the width left on the old
    // shelf is given up.
    if (p.shelf_x + w > A.dim) {
        p.shelf_y += p.shelf_h;
        p.shelf_x = 0;
        p.shelf_h = 0;
    }
    if (p.shelf_y + h > A.dim) return false;
    *x = p.shelf_x;
    *y = p.shelf_y;
    p.shelf_x += w;
    if (h > p.shelf_h) p.shelf_h = h;
    return true;
}

// The order matters: pending texels are uploaded and the hook runs while the page still holds its
// old picture, and the cache forgets its entries before their space is handed out again.
void recycle(int n)
{
    eng_atlas_page& p = A.pages[n];
    ++g_tex_page_resets;
    tex_bake_commit(p.texture);
    tex_atlas_flush_hook(p.texture);
    tex_cache_drop_page(n);
    p.shelf_x = 1;
    p.shelf_y = 0;
    p.shelf_h = 0;
    p.free_n = 0;
    // The shadow is not cleared. The one dirty texel is the white corner, and later placements add
    // their own rectangles.
    p.dirty_x0 = 0;
    p.dirty_y0 = 0;
    p.dirty_x1 = 1;
    p.dirty_y1 = 1;
    p.dirty_n = 1;
    p.dirty[0] = {0, 0, 1, 1};
}

} // namespace

int tex_bake_atlas_active()
{
    // -1 means the environment has not been read yet. The atlas stays on unless the value starts
    // with 0.
    if (A.enabled < 0) {
        const char* v = std::getenv("GLIMBERT_TEXATLAS");
        A.enabled = (v && v[0] == '0') ? 0 : 1;
    }
    return A.enabled;
}

void tex_bake_set_flush_hook(void (*hook)(uint32_t)) { A.flush_hook = hook; }

void tex_atlas_flush_hook(uint32_t texture)
{
    if (A.flush_hook) A.flush_hook(texture);
}

void tex_bake_commit(uint32_t texture)
{
    eng_atlas_page* p = nullptr;
    for (int i = 0; i < A.count; ++i)
        if (A.pages[i].texture == texture && A.pages[i].dirty_n != 0) {
            p = &A.pages[i];
            break;
        }
    if (!p || !p->shadow) return;
    qglBindTexture(GL_TEXTURE_2D, texture);
    // With the row length set to the page width, GL steps through the shadow by whole page rows,
    // so a rectangle uploads without being copied out first. It returns to 0 below because other
    // uploads use tightly packed rows.
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, A.dim);
    auto upload = [p](int x, int y, int w, int h) {
        if (w <= 0 || h <= 0) return;
        const uint8_t* src = p->shadow + (size_t(y) * size_t(A.dim) + size_t(x)) * 4;
        qglTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, src);
    };
    if (p->dirty_n < 0) {
        upload(p->dirty_x0, p->dirty_y0, p->dirty_x1 - p->dirty_x0, p->dirty_y1 - p->dirty_y0);
    } else {
        for (int i = 0; i < p->dirty_n; ++i)
            upload(p->dirty[i].x, p->dirty[i].y, p->dirty[i].w, p->dirty[i].h);
    }
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    clear_dirty(*p);
}

uint32_t tex_bake_white_tex() { return A.count > 0 ? A.pages[0].texture : 0; }

uint32_t tex_bake_atlas_page(int n) { return (n >= 0 && n < A.count) ? A.pages[n].texture : 0; }

// Clamps the request to 1024 .. 8192, halves it while it exceeds the GL maximum, then rounds up to
// a power of two: 3000 with a maximum of 2048 drops to 1500 and gives 2048. Text without a number
// parses as 0 and gives 1024.
int tex_atlas_size_for(const char* requested, int gl_max, int* max_pages)
{
    int64_t req = 4096;
    if (requested && requested[0]) {
        int64_t env = std::strtoll(requested, nullptr, 10);
        req = env < 1024 ? 1024 : (env > 8192 ? 8192 : env);
    }
    if (gl_max > 0) {
        int64_t limit = gl_max > 1024 ? gl_max : 1024;
        while (req > limit) req /= 2;
    }
    int d = 1024;
    while (d < req && d < 8192) d *= 2;
    int64_t maxp = int64_t(kTexelMemory / (uint64_t(d) * uint64_t(d) * 4u));
    *max_pages = int(maxp < 2 ? 2 : (maxp > kAtlasMaxPages ? kAtlasMaxPages : maxp));
    return d;
}

// The first call needs a current GL context; later calls keep the size already picked.
void tex_atlas_pick_size()
{
    if (A.dim) return;
    GLint gl_max = 0;
    g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &gl_max);
    A.dim = tex_atlas_size_for(std::getenv("ENG_ATLAS_DIM"), gl_max, &A.max_pages);
    std::fprintf(stderr, "[TEX] atlas pages %dx%d (GL max %d), up to %d pages\n", A.dim, A.dim,
                 int(gl_max), A.max_pages);
}

int tex_atlas_dim() { return A.dim; }
int tex_atlas_max_pages() { return A.max_pages; }
int tex_atlas_count() { return A.count; }
eng_atlas_page* tex_atlas_page(int n) { return (n >= 0 && n < A.count) ? &A.pages[n] : nullptr; }

void tex_atlas_create_first_pages()
{
    tex_atlas_pick_size();
    int64_t want = 0;
    if (!eng_switch_int("ENG_ATLAS_PREALLOC", &want)) {
        int64_t area = int64_t(A.dim) * A.dim;
        // The default covers 33554432 texels: eight pages at 2048, two at 4096, one at 8192.
        want = area <= 33554432 ? 33554432 / area : 1;
    }
    int64_t limit = want < A.max_pages ? want : A.max_pages;
    while (A.count < limit) create_page();
}

void tex_atlas_release_all()
{
    for (int i = 0; i < A.count; ++i)
        if (A.pages[i].texture) qglDeleteTextures(1, &A.pages[i].texture);
    tex_atlas_forget_all();
}

void tex_atlas_forget_all()
{
    for (int i = 0; i < A.count; ++i) {
        std::free(A.pages[i].shadow);
        A.pages[i] = eng_atlas_page{};
    }
    A.count = 0;
    A.reset_hand = 0;
}

bool tex_atlas_place(int w, int h, int* page, int* x, int* y)
{
    tex_atlas_pick_size();
    // A rectangle larger than a page would recycle every page for nothing.
    if (w < 1 || h < 1 || w > A.dim || h > A.dim) return false;
    // A new or recycled page is empty, so the pass after it finds room there.
    for (int pass = 0; pass <= A.max_pages; ++pass) {
        for (int n = 0; n < A.count; ++n) {
            if (!place_in(A.pages[n], w, h, x, y)) continue;
            *page = n;
            // The hook runs before the caller overwrites the shadow. The caller must fill the
            // rectangle before the next tex_bake_commit, since it is marked as changed from here
            // on.
            tex_atlas_flush_hook(A.pages[n].texture);
            mark_changed(A.pages[n], *x, *y, w, h);
            return true;
        }
        if (A.count < A.max_pages) {
            create_page();
            continue;
        }
        int n = A.reset_hand;
        recycle(n);
        A.reset_hand = (A.reset_hand + 1) % A.count;
    }
    return false;
}

// Freed rectangles are not merged with their neighbours. When the list is full the space stays
// unused until the page is recycled.
void tex_atlas_return(int page, int x, int y, int w, int h)
{
    if (page < 0 || page >= A.count) return;
    eng_atlas_page& p = A.pages[page];
    if (p.free_n < 512) p.free_rects[p.free_n++] = {uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h)};
}
