// Renderer costs under llvmpipe, each reported as a ratio against a baseline
// measured in the same run: a busy view against a trivial one at two sizes,
// the second eye against the first, batched drawing against one draw per
// polygon, and the worst bake frame of a scene change with the texel budget
// on against off.
#include "board/platform/plat.h"
#include "render/gl/qgl.h"
#include "render/hx40_video.h"
#include "render/quad_draw.h"
#include "render/qvr_scene.h"
#include "render/tex_atlas.h"
#include "render/tex_cache.h"
#include "tests/render/gl_harness.h"
#include "tests/render/tex_fixture.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

double now_s()
{
    return double(plat_perf_counter()) / double(plat_perf_frequency());
}

// Builds a polygon as it stands after clipping, with four valid corners at one depth, so drawing
// is measured without the steps before it. Positions are scaled by 16 and texture coordinates by
// 65536: x 100 becomes 1600 and u 128 becomes 8388608. Fields not set here stay zero.
eng_quad quad(int x, int y, int size, int umin, int bank)
{
    eng_quad q{};
    const int xs[4] = {x, x + size, x + size, x}, ys[4] = {y, y, y + size, y + size};
    // The corners name the first and last texel, both included, so 127 apart covers a region of
    // 128.
    const int us[4] = {umin, umin + 127, umin + 127, umin}, vs[4] = {0, 0, 127, 127};
    for (int k = 0; k < 4; ++k) {
        eng_vertex& v = q.clip[k];
        v.sx = xs[k] * 16;
        v.sy = ys[k] * 16;
        v.z = 1000;
        v.u_frac = us[k] * 65536;
        v.v_frac = vs[k] * 65536;
        v.bright_frac = 256 * 65536;
        v.valid = 1;
    }
    q.count = 4;
    q.colour = 3 << 8;
    q.clip_x1 = 639;
    q.clip_y1 = 479;
    q.u_min = uint16_t(umin);
    q.u_max = uint16_t(umin + 127);
    q.v_max = 127;
    q.tex_bank = bank;
    q.focal = 500;
    return q;
}

struct Scene {
    std::unique_ptr<TexWorld> world;
    std::vector<eng_quad> busy, trivial;
    glh_target fb;
    bool ok = false;
};

// Built once and shared by all the benchmarks here. world is filled before GL is opened, so a
// failed start is not tried again and ok stays false.
Scene& scene()
{
    static Scene s;
    if (s.world) return s;
    // Set before the texture world and the renderer start, so that it is in place when they do.
    // BM_SceneChangeSpike puts the same two numbers back when it ends.
    plat_setenv("ENG_TEX_BUDGET", "250000:350000");
    s.world = std::make_unique<TexWorld>();
    qvr_flat_view = 1;  // quads stay on the board's pixels
    if (!glh_open() || !qgl_init()) return s;
    renderer_texture_init();
    // Ten quads in a row share a texture, with 30 regions in each of ten banks, so the 3000 quads
    // use 300 textures. Quad 305 lies at 485,325 with size 17 and takes region 0 of bank 1.
    for (int i = 0; i < 3000; ++i)
        s.busy.push_back(quad(i * 37 % 600, i * 53 % 440, 12 + i % 30, (i / 10 % 30) * 128, i / 300));
    // Covers the whole 640 by 480 clip area with a region the busy list also uses, so it needs no
    // bake of its own once the busy view has been drawn.
    s.trivial.push_back(quad(0, 0, 639, 0, 0));
    s.ok = true;
    return s;
}

// Draws into s.fb, so the caller must have made a target first. Quads are handed over between
// begin and end, and the final Finish makes a clock reading after the call include the rendering
// itself.
void view(Scene& s, const std::vector<eng_quad>& quads)
{
    glh_begin_view(0, s.fb, 0, 0, 0, 1);
    eng_draw_ctx ctx{};
    ctx.lighting = 1;
    ctx.texel_centre = 1;
    eng_draw_begin();
    for (const eng_quad& q : quads) eng_draw_quad(&q, &ctx);
    eng_draw_end();
    qgl_flush();
    g_gl.Finish();
}

void BM_BusyViewAgainstTrivial(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no surfaceless 4.3 core context");
        return;
    }
    int w = int(state.range(0)), h = int(state.range(1));
    s.fb = glh_target_make(w, h);
    view(s, s.busy);  // warm: every texture baked
    double busy = 0, trivial = 0;
    for (auto _ : state) {
        // The two views alternate within each iteration, so a drift in machine speed falls on both
        // sides of the ratio. t1 ends one interval and starts the next.
        double t0 = now_s();
        view(s, s.trivial);
        double t1 = now_s();
        view(s, s.busy);
        double t2 = now_s();
        trivial += t1 - t0;
        busy += t2 - t1;
    }
    state.counters["busy_ms"] = busy * 1e3 / double(state.iterations());
    state.counters["trivial_ms"] = trivial * 1e3 / double(state.iterations());
    state.counters["busy_over_trivial"] = trivial > 0 ? busy / trivial : 0;
    // The scene outlives this benchmark but the target does not; each benchmark makes one of its
    // own size and frees it.
    glh_target_free(s.fb);
}
BENCHMARK(BM_BusyViewAgainstTrivial)->Args({1280, 960})->Args({1832, 1920})->Unit(benchmark::kMillisecond);

void BM_SecondEyeAgainstFirst(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no surfaceless 4.3 core context");
        return;
    }
    s.fb = glh_target_make(1280, 960);
    // The budget is a global that the other benchmarks use too, so it is kept here and put back
    // after the loop.
    int32_t saved_draw = g_budget_draw;
    g_budget_draw = 0;  // the first eye bakes everything at once
    double first = 0, second = 0;
    for (auto _ : state) {
        // Starts the textures afresh, so the first view has to bake them again in every iteration.
        // t0 is read afterwards, which keeps the reset out of first_ms.
        renderer_texture_init();
        double t0 = now_s();
        view(s, s.busy);
        double t1 = now_s();
        // Same quads with nothing reset in between, so this view can use what the first one baked.
        view(s, s.busy);
        double t2 = now_s();
        first += t1 - t0;
        second += t2 - t1;
    }
    g_budget_draw = saved_draw;
    state.counters["first_ms"] = first * 1e3 / double(state.iterations());
    state.counters["second_ms"] = second * 1e3 / double(state.iterations());
    state.counters["second_over_first"] = first > 0 ? second / first : 0;
    glh_target_free(s.fb);
}
BENCHMARK(BM_SecondEyeAgainstFirst)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BatchedAgainstNoBatch(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no surfaceless 4.3 core context");
        return;
    }
    s.fb = glh_target_make(1280, 960);
    view(s, s.busy);  // warm
    double batched = 0, single = 0;
    uint32_t draws[2] = {0, 0};
    for (auto _ : state) {
        for (int off = 0; off < 2; ++off) {
            // Changing the environment is not enough; the drawing code takes up the new value
            // through the reread that follows.
            plat_setenv("ENG_NOBATCH", off ? "1" : "0");
            eng_draw_reread_switches();
            // g_bb_draws is a running total, so the difference is this view's draws. The array is
            // overwritten in each iteration, and the counters show the last one.
            uint32_t d0 = g_bb_draws;
            double t0 = now_s();
            view(s, s.busy);
            (off ? single : batched) += now_s() - t0;
            draws[off] = g_bb_draws - d0;
        }
    }
    // Batching goes back on for whatever runs after this.
    plat_setenv("ENG_NOBATCH", "0");
    eng_draw_reread_switches();
    state.counters["batched_ms"] = batched * 1e3 / double(state.iterations());
    state.counters["nobatch_ms"] = single * 1e3 / double(state.iterations());
    state.counters["nobatch_over_batched"] = batched > 0 ? single / batched : 0;
    state.counters["batched_draws"] = draws[0];
    state.counters["nobatch_draws"] = draws[1];
    glh_target_free(s.fb);
}
BENCHMARK(BM_BatchedAgainstNoBatch)->Unit(benchmark::kMillisecond)->Iterations(5);

// A scene change: frame 0 meets 200 new 128 x 128 regions; later frames draw
// the same. The worst frame's bake time with the budget against without.
void BM_SceneChangeSpike(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no surfaceless 4.3 core context");
        return;
    }
    std::vector<eng_quad> change;
    // Lays the quads on a grid of 20 by 10, each with its own region. Quad 33 lies at 390,40 and
    // takes the region at u 128 in bank 9.
    for (int i = 0; i < 200; ++i) {
        change.push_back(quad(i % 20 * 30, i / 20 * 40, 30, (i % 32) * 128, i / 32 + 8));
    }
    s.fb = glh_target_make(640, 480);
    double worst[2] = {0, 0};
    int frames_to_settle = -1;
    for (auto _ : state) {
        for (int budget = 0; budget < 2; ++budget) {
            // Resetting the textures makes all 200 regions new again, so the runs without and with
            // the budget start from the same state.
            renderer_texture_init();
            // Zero lifts the limit, so pass 0 bakes without a budget and pass 1 with one; the same
            // index selects the slot in worst.
            g_budget_draw = budget ? 250000 : 0;
            g_budget_pump = budget ? 350000 : 0;
            double frame_worst = 0;
            for (int f = 0; f < 24; ++f) {
                ++s.world->frame;
                // The bake time is a running total gathered only while g_perf_enabled is set, so
                // the difference belongs to this one view.
                double before = g_perf_bake;
                g_perf_enabled = 1;
                view(s, change);
                g_perf_enabled = 0;
                double spent = g_perf_bake - before;
                if (spent > frame_worst) frame_worst = spent;
                // Records the first frame that ends with an empty queue, counted from one: f of 4
                // gives 5. The test for a negative value keeps the first answer, so later
                // iterations do not change it.
                if (budget && tex_cache_queued() == 0 && frames_to_settle < 0) frames_to_settle = f + 1;
            }
            // Adds up each iteration's worst frame, so the counters report the mean of the worst
            // and not the worst of all.
            worst[budget] += frame_worst;
        }
    }
    state.counters["worst_bake_ms_off"] = worst[0] * 1e3 / double(state.iterations());
    state.counters["worst_bake_ms_on"] = worst[1] * 1e3 / double(state.iterations());
    state.counters["on_over_off"] = worst[0] > 0 ? worst[1] / worst[0] : 0;
    // -1: placeholders remained after 24 frames (a slow measured cost per
    // texel shrinks the pump's budget down to its floor).
    state.counters["frames_until_full"] = frames_to_settle;
    state.counters["ns_per_texel"] = tex_cache_ns_per_texel();
    g_budget_draw = 250000;
    g_budget_pump = 350000;
    glh_target_free(s.fb);
}
BENCHMARK(BM_SceneChangeSpike)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
