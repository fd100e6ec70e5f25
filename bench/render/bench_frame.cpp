// A whole frame as the board hands it over: the frame's preparation from
// board memories and its two eye views, on a busy fixture frame (2,000
// textured polygons in 40 objects, 16 sprites, text) against a trivial one
// (one backdrop polygon) measured in the same run. Reports the ratio and the
// shares of the busy views spent baking textures, clipping and in GL; and the
// preparation alone, busy against trivial.
#include "bench/bench_main.h"
#include "board/platform/plat.h"
#include "render/eng_frame.h"
#include "render/gl/qgl.h"
#include "render/hx40_compose.h"
#include "render/hx40_video.h"
#include "render/qvr_scene.h"
#include "render/tex_cache.h"
#include "tests/render/board_fixture.h"
#include "tests/render/gl_harness.h"
#include "tests/render/tex_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

double now_s()
{
    return double(plat_perf_counter()) / double(plat_perf_frequency());
}

// Contents for the board's memories, built once and copied over by install whenever the frame is
// to be drawn.
struct frame {
    fx::dlist dl;
    fx::pointrom pr;
    fx::sprite_board spr;
};

// Maps a 16 by 16 texel window starting at column u onto the square; the palette number goes in
// from bit 8 of the colour word.
fx::entry square(int32_t x, int32_t y, int32_t z, int32_t size, int32_t u, int32_t palette)
{
    return fx::quad({{{x, y, z}, {x + size, y, z}, {x + size, y + size, z}, {x, y + size, z}}}, 0,
                    0x400000 | (palette << 8), 0, {u, 0, u + 15, 0, u + 15, 15, u, 15});
}

// Lies at depth 30000, behind the busy squares, whose deepest is at 9000 + 250 * 39 + 37 * 49 =
// 20563.
void backdrop(frame& f, uint32_t num)
{
    fx::object_of_quads(f.pr, num, {fx::quad({{{-19200, -14400, 30000}, {19200, -14400, 30000},
                                               {19200, 14400, 30000}, {-19200, 14400, 30000}}},
                                             0, 0x400000 | (3 << 8))});
    f.dl.object(num);
}

void build_busy(frame& f)
{
    f.dl.view(fx::screen_view());
    backdrop(f, 69);
    for (int32_t o = 0; o < 40; ++o) {
        std::vector<fx::entry> quads;
        // Lays 50 squares in rows of ten, 700 apart and 600 wide, so neighbours leave a gap of
        // 100. Square 23 starts at x -1400, y -350. Each step of k also adds 37 to the depth, so
        // no two squares of one object share a depth, and u stays within 0 to 1023.
        for (int32_t k = 0; k < 50; ++k)
            quads.push_back(square((k % 10) * 700 - 3500, (k / 10) * 700 - 1750, 9000 + 250 * o + 37 * k, 600,
                                   16 * ((o + k) % 64), 5 + (o * 7 + k) % 100));
        fx::object_of_quads(f.pr, uint32_t(70 + o), quads);
        // Shifts the objects over a grid of five by four so that they overlap only in part: object
        // 7 moves by 0 and -600. Numbers 70 to 109 keep clear of the backdrop's 69.
        f.dl.object(uint32_t(70 + o), fx::IDENT, {(o % 5 - 2) * 900, (o / 5 % 4 - 2) * 600, 0});
    }
    f.spr.table_on(0, 15);
    // Sprites run down a diagonal from 45,42 to 600,417, each with its own tile number.
    for (uint32_t k = 0; k < 16; ++k) {
        fx::sprite_words s;
        s.x = 45 + 37 * k;
        s.y = 42 + 25 * k;
        s.tw = 64;
        s.th = 48;
        s.tile = k;
        f.spr.table_sprite(k, s);
    }
}

// Uses the same view and backdrop as the busy frame, so the two differ only by the objects and
// sprites.
void build_trivial(frame& f)
{
    f.dl.view(fx::screen_view());
    backdrop(f, 69);
}

struct bench_world {
    std::unique_ptr<TexWorld> tex;
    frame busy, trivial;
    glh_target eyes[2];
    bool ok = false;
};

// Builds the shared world on the first call. tex is set before GL is opened and doubles as the
// mark that a try was made, so after a failure later calls return at once with ok still false.
bench_world& world()
{
    static bench_world w;
    if (w.tex) return w;
    w.tex = std::make_unique<TexWorld>();
    // The context has to exist before the GL functions are loaded, and both before
    // renderer_texture_init.
    if (!glh_open() || !qgl_init()) return w;
    g_tex_opaque = 1;
    renderer_texture_init();
    build_busy(w.busy);
    build_trivial(w.trivial);
    for (glh_target& t : w.eyes) t = glh_target_make(1280, 960);
    qvr_flat_view = 0;
    qvr_world_scale = 1.0f;
    qvr_view_distance = 0.3f;
    eng_frame_from_capture();
    w.ok = true;
    return w;
}

// Places the frame's memories on the board; not part of what is measured.
void install(frame& f)
{
    f.spr.install_tiles();
    fx::board_write(f.dl, f.spr, false);
    f.pr.install();
}

// Both times are in seconds; views includes the wait for GL to finish.
struct frame_times {
    double prepare = 0, views = 0;
};

// The frame's preparation, then both eyes 64 mm apart, finished in GL.
frame_times run_frame(bench_world& w)
{
    frame_times t;
    const double t0 = now_s();
    eng_frame_force_walk();
    hx40_video_prepare();
    const double t1 = now_s();
    for (int eye = 0; eye < 2; ++eye) {
        glh_begin_view(eye, w.eyes[eye], 0, 0, 0, 1);
        float view[16], proj[16];
        glh_identity(view);
        // Element 12 is the x translation of a column-major matrix. A view matrix moves the scene
        // opposite to the eye, so eye 0, 32 mm to the left, gets +0.032.
        view[12] = eye ? -0.032f : 0.032f;
        glh_desktop_projection(proj);
        qgl_eye(view, proj);
        hx40_draw(w.eyes[eye].w, w.eyes[eye].h);
        qgl_flush();
    }
    // GL may still be working when its calls return; without this wait the views' time would miss
    // that work and it would run into the next measurement.
    g_gl.Finish();
    t.prepare = t1 - t0;
    t.views = now_s() - t1;
    return t;
}

void BM_WholeFrameBusyAgainstTrivial(benchmark::State& state)
{
    bench_world& w = world();
    if (!w.ok) {
        state.SkipWithError("no surfaceless 4.3 core context");
        return;
    }
    install(w.busy);
    run_frame(w);   // warm: every texture baked
    double busy = 0, trivial = 0, busy_prepare = 0, busy_views = 0, trivial_prepare = 0;
    double bake = 0, clip = 0, gl = 0;
    int32_t quads = 0, sprites = 0;
    for (auto _ : state) {
        // Pausing affects only the library's own timer. The counters below come from run_frame's
        // clock readings, which leave out install anyway.
        state.PauseTiming();
        install(w.trivial);
        state.ResumeTiming();
        const frame_times tt = run_frame(w);
        trivial += tt.prepare + tt.views;
        trivial_prepare += tt.prepare;

        state.PauseTiming();
        install(w.busy);
        state.ResumeTiming();
        // The perf figures are running totals, so the busy frame's part is the difference around
        // it. They are switched on only for that run, which keeps the trivial frame free of their
        // cost.
        const double b0 = g_perf_bake, c0 = g_perf_clip, g0 = g_perf_gl;
        g_perf_enabled = 1;
        const frame_times bt = run_frame(w);
        g_perf_enabled = 0;
        bake += g_perf_bake - b0;
        clip += g_perf_clip - c0;
        gl += g_perf_gl - g0;
        busy += bt.prepare + bt.views;
        busy_prepare += bt.prepare;
        busy_views += bt.views;
        // Read while the busy frame is the last one prepared; the next pass prepares the trivial
        // frame again.
        quads = hx40_quads();
        sprites = hx40_sprites();
    }
    const double n = double(state.iterations());
    state.counters["busy_ms"] = busy * 1e3 / n;
    state.counters["trivial_ms"] = trivial * 1e3 / n;
    state.counters["busy_over_trivial"] = trivial > 0 ? busy / trivial : 0;
    // This share is of the whole busy frame, whereas the bake, clip and GL shares below are of its
    // views only: 2 ms of baking in 10 ms of views gives 0.2.
    state.counters["prepare_share"] = busy > 0 ? busy_prepare / busy : 0;
    state.counters["busy_prepare_ms"] = busy_prepare * 1e3 / n;
    state.counters["trivial_prepare_ms"] = trivial_prepare * 1e3 / n;
    state.counters["bake_share"] = busy_views > 0 ? bake / busy_views : 0;
    state.counters["clip_share"] = busy_views > 0 ? clip / busy_views : 0;
    state.counters["gl_share"] = busy_views > 0 ? gl / busy_views : 0;
    state.counters["quads"] = quads;
    state.counters["sprites"] = sprites;
}
// The fixed count keeps the library from choosing its own number of these slow frames.
BENCHMARK(BM_WholeFrameBusyAgainstTrivial)->Unit(benchmark::kMillisecond)->Iterations(8);

// The preparation of the busy frame, for the summary line.
struct prepare_figures {
    bool ok = false;
    double busy_ms = 0, over_trivial = 0;
    int32_t quads = 0;
};
prepare_figures g_prepare;

// The frame's preparation alone (walk, sort, sprites, text and the VR scene)
// on the busy frame against the trivial one, many times over.
void BM_PrepareBusyAgainstTrivial(benchmark::State& state)
{
    // Cleared first, so a run that is skipped below leaves no figures from an earlier one for
    // summary to print.
    g_prepare.ok = false;
    bench_world& w = world();
    if (!w.ok) {
        state.SkipWithError("no surfaceless 4.3 core context");
        return;
    }
    double busy = 0, trivial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        install(w.trivial);
        state.ResumeTiming();
        double t0 = now_s();
        // Ten preparations per install make the timed stretch long against the clock's resolution
        // and the cost of reading it.
        for (int k = 0; k < 10; ++k) {
            eng_frame_force_walk();
            hx40_video_prepare();
        }
        trivial += now_s() - t0;
        state.PauseTiming();
        install(w.busy);
        state.ResumeTiming();
        t0 = now_s();
        for (int k = 0; k < 10; ++k) {
            eng_frame_force_walk();
            hx40_video_prepare();
        }
        busy += now_s() - t0;
    }
    // Each iteration prepares each frame ten times, so five iterations divide by 50.
    const double n = double(state.iterations()) * 10;
    state.counters["busy_prepare_ms"] = busy * 1e3 / n;
    state.counters["trivial_prepare_ms"] = trivial * 1e3 / n;
    state.counters["busy_over_trivial"] = trivial > 0 ? busy / trivial : 0;
    // The busy frame was the last one prepared, so this is its count.
    state.counters["quads"] = hx40_quads();
    // The values follow the field order of prepare_figures. The library may call this function
    // several times while it settles the iteration count, and the last call's figures stay.
    g_prepare = {true, state.counters["busy_prepare_ms"], state.counters["busy_over_trivial"], hx40_quads()};
}
BENCHMARK(BM_PrepareBusyAgainstTrivial)->Unit(benchmark::kMillisecond);

void summary()
{
    // Stays silent when the benchmark was filtered out or skipped.
    if (g_prepare.ok)
        std::printf("prepare of the busy frame: %.3f ms for %d quads (%.2fx the trivial frame)\n", g_prepare.busy_ms,
                    int(g_prepare.quads), g_prepare.over_trivial);
}

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv, summary); }
