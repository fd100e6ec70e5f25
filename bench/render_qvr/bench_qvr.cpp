// The scene mapping's per-frame costs: one aim ray over a full store of
// 65,536 triangles through the aim grid against testing every triangle and
// against an empty store (the fallback plane), and the impact casts of 50
// sprites against one (the grid is built once a frame).
// Each reports its time as a multiple of its baseline measured in the same run.
#include "bench/bench_main.h"
#include "render/qvr_scene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

eng_quad triangle(float x, float y, int32_t z)
{
    eng_quad q{};
    q.focal = 772.5625f;
    q.cx = 320.0f;
    q.cy = 240.0f;
    q.count = 3;
    const float xs[3] = {x, x + 12.0f, x}, ys[3] = {y, y, y + 12.0f};
    for (int32_t i = 0; i < 3; ++i) {
        q.clip[i].sx = int32_t(xs[i] * 16.0f);
        q.clip[i].sy = int32_t(ys[i] * 16.0f);
        q.clip[i].z = z;
    }
    return q;
}

// A frame of n small triangles spread over the screen; the time of storing
// them in milliseconds.
double scene(int32_t n)
{
    static std::vector<eng_quad> quads;
    if (quads.size() < size_t(n)) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> px(0.0f, 628.0f), py(0.0f, 468.0f);
        std::uniform_int_distribution<int32_t> depth(3000, 90000);
        quads.clear();
        for (int32_t i = 0; i < n; ++i) {
            const float x = px(rng), y = py(rng);
            quads.push_back(triangle(x, y, depth(rng)));
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    qvr_scene_begin();
    for (int32_t i = 0; i < n; ++i)
        qvr_scene_quad(&quads[size_t(i)]);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Mean time of one aim over the frame in the store, through the grid or over
// every triangle, from the origin o.
double aim_ns(int64_t reps, const float o[3], const float d[3], bool grid)
{
    float nx = 0, ny = 0, hit[3];
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < reps; ++i) {
        benchmark::DoNotOptimize(grid ? qvr_aim(o, d, &nx, &ny, hit) : qvr_aim_every_triangle(o, d, &nx, &ny, hit));
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / double(reps);
}

// Rays from hands spread in front of the player, aimed across the screen.
constexpr int32_t k_hand_rays = 64;
struct ray {
    float o[3], d[3];
};
std::vector<ray> hand_rays()
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<ray> rays;
    for (int32_t i = 0; i < k_hand_rays; ++i)
        rays.push_back(ray{{0.3f * u(rng), -0.3f + 0.15f * u(rng), -0.2f + 0.2f * u(rng)},
                           {0.35f * u(rng), 0.25f * u(rng), -1.0f}});
    return rays;
}

bool same_answer(const float o[3], const float d[3])
{
    float a[3], b[3], anx = 0, any = 0, bnx = 0, bny = 0;
    const bool ra = qvr_aim(o, d, &anx, &any, a), rb = qvr_aim_every_triangle(o, d, &bnx, &bny, b);
    return ra == rb && anx == bnx && any == bny && a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The full store's aim, for the summary line.
struct aim_figures {
    bool ok = false;
    double eye_us = 0, hand_us = 0, hands_mean_us = 0, hands_max_us = 0, every_us = 0;
};
aim_figures g_aim;

// One aim over a full store: the grid walk against testing every triangle
// (the reference) and against the empty store's fallback plane, from the eye
// and from a controller at the right hand; the answers must agree. Also the
// mean and the slowest of 64 rays from hands across the screen, and the time
// of storing the frame's triangles, which bins them for the walk.
void BM_AimFullStore(benchmark::State& st)
{
    g_aim.ok = false;
    const float eye[3] = {0.0f, 0.0f, 0.0f}, eye_dir[3] = {0.05f, -0.02f, -1.0f};
    const float hand[3] = {0.2f, -0.3f, -0.2f}, hand_dir[3] = {-0.15f, 0.28f, -1.0f};
    scene(0);
    qvr_sprites_prepare(nullptr, 0);
    const double empty = aim_ns(20000, eye, eye_dir, true);
    scene(QVR_MAX_TRIANGLES);
    double store_ms = 1e9;
    for (int32_t k = 0; k < 5; ++k)
        store_ms = std::min(store_ms, scene(QVR_MAX_TRIANGLES));
    qvr_sprites_prepare(nullptr, 0);
    const std::vector<ray> hands = hand_rays();
    bool agree = same_answer(eye, eye_dir) && same_answer(hand, hand_dir);
    for (const ray& r : hands)
        agree = agree && same_answer(r.o, r.d);
    if (!agree) {
        st.SkipWithError("the grid walk and the test of every triangle differ");
        return;
    }
    double grid_eye = 0, grid_hand = 0, all_eye = 0, all_hand = 0;
    std::vector<std::vector<double>> grid_hands(hands.size());
    int64_t n = 0;
    for (auto _ : st) {
        grid_eye += aim_ns(20, eye, eye_dir, true);
        grid_hand += aim_ns(20, hand, hand_dir, true);
        all_eye += aim_ns(1, eye, eye_dir, false);
        all_hand += aim_ns(1, hand, hand_dir, false);
        for (size_t i = 0; i < hands.size(); ++i)
            grid_hands[i].push_back(aim_ns(2, hands[i].o, hands[i].d, true));
        ++n;
    }
    // Each ray's median over the iterations, so that a preempted call does not count.
    double hands_sum = 0, hands_max = 0;
    for (std::vector<double>& t : grid_hands) {
        std::nth_element(t.begin(), t.begin() + ptrdiff_t(t.size() / 2), t.end());
        hands_sum += t[t.size() / 2];
        hands_max = std::max(hands_max, t[t.size() / 2]);
    }
    const double k = double(n);
    st.counters["grid_eye_us"] = grid_eye / k / 1e3;
    st.counters["grid_hand_us"] = grid_hand / k / 1e3;
    st.counters["grid_hands_mean_us"] = hands_sum / double(hands.size()) / 1e3;
    st.counters["grid_hands_max_us"] = hands_max / 1e3;
    st.counters["every_triangle_us"] = (all_eye + all_hand) / 2.0 / k / 1e3;
    st.counters["every_over_grid_eye"] = grid_eye > 0 ? all_eye / grid_eye : 0;
    st.counters["every_over_grid_hand"] = grid_hand > 0 ? all_hand / grid_hand : 0;
    st.counters["grid_hand_x_empty_store"] = grid_hand / k / empty;
    st.counters["store_65536_ms"] = store_ms;
    g_aim = {true, st.counters["grid_eye_us"], st.counters["grid_hand_us"], st.counters["grid_hands_mean_us"],
             st.counters["grid_hands_max_us"], st.counters["every_triangle_us"]};
}

double impact_ns(int32_t sprites)
{
    std::vector<eng_sprite_item> items;
    for (int32_t i = 0; i < sprites; ++i)
        items.push_back(eng_sprite_item{0, (i * 37) % 600, (i * 53) % 440, 16, 16, i, 0, 9368 + i % 6});
    const auto t0 = std::chrono::steady_clock::now();
    qvr_sprites_prepare(items.data(), sprites);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ImpactFiftySprites(benchmark::State& st)
{
    scene(20000);
    double one = 0, fifty = 0;
    for (auto _ : st) {
        one += impact_ns(1);
        fifty += impact_ns(50);
    }
    st.counters["x_one_sprite"] = fifty / one;
}

BENCHMARK(BM_AimFullStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImpactFiftySprites)->Unit(benchmark::kMicrosecond);

void summary()
{
    if (g_aim.ok)
        std::printf("aim over %d triangles: %.3f us from the eye, %.3f us from a hand, %.3f us mean and %.3f us "
                    "slowest of %d rays from hands (%.3f us testing every triangle)\n",
                    int(QVR_MAX_TRIANGLES), g_aim.eye_us, g_aim.hand_us, g_aim.hands_mean_us, g_aim.hands_max_us,
                    k_hand_rays, g_aim.every_us);
}

}

int main(int argc, char** argv) { return bench_main(argc, argv, summary); }
