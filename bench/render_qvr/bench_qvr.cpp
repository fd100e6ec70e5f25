// The scene mapping's per-frame costs: one aim ray over a full store of
// 65,536 triangles against an empty store (the fallback plane), and the
// impact casts of 50 sprites against one (the grid is built once a frame).
// Each reports its time as a multiple of its baseline measured in the same run.
#include "render/qvr_scene.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

// A frame of n small triangles spread over the screen.
void scene(int32_t n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> px(0.0f, 628.0f), py(0.0f, 468.0f);
    std::uniform_int_distribution<int32_t> depth(3000, 90000);
    qvr_scene_begin();
    for (int32_t i = 0; i < n; ++i) {
        const eng_quad q = triangle(px(rng), py(rng), depth(rng));
        qvr_scene_quad(&q);
    }
}

// Mean time of one aim over the frame in the store.
double aim_ns(int64_t reps)
{
    const float o[3] = {0.0f, 0.0f, 0.0f}, d[3] = {0.05f, -0.02f, -1.0f};
    float nx = 0, ny = 0, hit[3];
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < reps; ++i) {
        benchmark::DoNotOptimize(qvr_aim(o, d, &nx, &ny, hit));
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / double(reps);
}

void BM_AimFullStore(benchmark::State& st)
{
    scene(0);
    qvr_sprites_prepare(nullptr, 0);
    const double empty = aim_ns(20000);
    scene(QVR_MAX_TRIANGLES);
    qvr_sprites_prepare(nullptr, 0);
    double total = 0;
    int64_t n = 0;
    for (auto _ : st) {
        total += aim_ns(1);
        ++n;
    }
    st.counters["x_empty_store"] = total / double(n) / empty;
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

}
