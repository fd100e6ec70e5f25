// The CPU side of a frame's preparation on fixture frames of 1,000, 5,000 and
// 20,000 quads: the walk with its transforms and rejects, the walk with the
// full polygon steps into the frame's list, and the draw order (against the
// record sort). Each reports quads per millisecond and its time as a multiple
// of a trivial baseline (copying the frame's point-ROM words) measured in the
// same run.
#include "bench/bench_main.h"
#include "render/eng_dlist.h"
#include "render/eng_geom.h"
#include "tests/render/scene_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

namespace {

struct frame {
    fx::dlist dl;
    fx::pointrom pr;
};

// n quads in sub-lists of ten on object 69; behind puts every vertex behind
// the eye so only the walk and the transforms run. A quarter of the others
// cross the near plane.
const frame& fixture(int n, bool behind)
{
    static std::map<std::pair<int, bool>, frame> cache;
    auto it = cache.find({n, behind});
    if (it != cache.end())
        return it->second;
    frame& f = cache[{n, behind}];
    std::mt19937 rng{static_cast<uint32_t>(n)};
    auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::vector<fx::entry>> subs;
    for (int q = 0; q < n; q += 10) {
        std::vector<fx::entry> e;
        for (int k = q; k < std::min(n, q + 10); ++k) {
            const int x = r(-3000, 3000), y = r(-2000, 2000);
            const int z = behind ? -r(100, 5000) : r(200, 40000);
            const int zc = behind ? z : (k % 4 ? z + 50 : -200);
            e.push_back(fx::quad({{{x, y, z}, {x + 200, y, z + 30}, {x + 200, y + 200, zc}, {x, y + 200, z}}},
                                 0x200));
        }
        subs.push_back(e);
    }
    f.pr.object(69, subs);
    f.dl.view({});
    f.dl.object(69);
    return f;
}

double baseline_ns(const frame& f)
{
    static std::map<const frame*, double> done;
    auto it = done.find(&f);
    if (it != done.end())
        return it->second;
    std::vector<int32_t> copy(f.pr.w.size());
    const auto t0 = std::chrono::steady_clock::now();
    const int reps = 200;
    for (int i = 0; i < reps; ++i) {
        std::memcpy(copy.data(), f.pr.w.data(), copy.size() * sizeof(int32_t));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / reps;
    return done[&f] = ns;
}

int32_t drop(const eng_quad*, void*) { return 0; }

void report(benchmark::State& st, int n, const frame& f, double ns_per_frame)
{
    st.counters["quads_per_ms"] = n / (ns_per_frame / 1e6);
    st.counters["x_baseline"] = ns_per_frame / baseline_ns(f);
}

void run_walk(benchmark::State& st, bool behind, bool store)
{
    const int n = int(st.range(0));
    frame& f = const_cast<frame&>(fixture(n, behind));
    f.pr.install();
    fx::g_cells = &f.dl.cells;
    eng_walk_params p{};
    p.start = ENG_WALK_START;
    double total = 0;
    for (auto _ : st) {
        qn = qorder = 0;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(eng_walk_list(fx::read_cell, &p, store ? push_quad : drop, nullptr));
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    report(st, n, f, total / double(st.iterations()));
}

void BM_WalkAndReject(benchmark::State& st) { run_walk(st, true, false); }
void BM_WalkTransformClipStore(benchmark::State& st) { run_walk(st, false, true); }

// The sort of the largest frame, for the summary line.
constexpr int k_summary_quads = 20000;
struct sort_figures {
    bool ok = false;
    double order_ms = 0, record_over_order = 0;
};
sort_figures g_sort;

// The frame's draw order (an index over the records) against the record sort
// that moves every 636-byte polygon, on the same frame in the same run.
void BM_Sort(benchmark::State& st)
{
    const int n = int(st.range(0));
    if (n == k_summary_quads)
        g_sort.ok = false;
    const frame& f = fixture(n, false);
    const_cast<frame&>(f).pr.install();
    fx::g_cells = &f.dl.cells;
    eng_walk_params p{};
    p.start = ENG_WALK_START;
    qn = qorder = 0;
    eng_walk_list(fx::read_cell, &p, push_quad, nullptr);
    std::vector<eng_quad> frozen(qbuf, qbuf + qn);
    std::vector<int32_t> order(static_cast<size_t>(qn));
    double moved = 0, indexed = 0;
    for (auto _ : st) {
        st.PauseTiming();
        std::memcpy(qbuf, frozen.data(), frozen.size() * sizeof(eng_quad));
        st.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        eng_quad_order(qbuf, qn, 0, order.data());
        benchmark::DoNotOptimize(order.data());
        const auto t1 = std::chrono::steady_clock::now();
        eng_quad_sort(qbuf, qn, 0);
        const auto t2 = std::chrono::steady_clock::now();
        indexed += std::chrono::duration<double, std::nano>(t1 - t0).count();
        moved += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    for (int32_t k = 0; k < qn; ++k)
        if (frozen[size_t(order[size_t(k)])].order != qbuf[k].order) {
            st.SkipWithError("the two orders differ");
            return;
        }
    const double it = double(st.iterations());
    report(st, n, f, indexed / it);
    st.counters["order_ms"] = indexed / it / 1e6;
    st.counters["record_sort_ms"] = moved / it / 1e6;
    st.counters["record_sort_over_order"] = indexed > 0 ? moved / indexed : 0;
    if (n == k_summary_quads)
        g_sort = {true, st.counters["order_ms"], st.counters["record_sort_over_order"]};
}

BENCHMARK(BM_WalkAndReject)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkTransformClipStore)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sort)->Arg(1000)->Arg(5000)->Arg(k_summary_quads)->Unit(benchmark::kMicrosecond);

void summary()
{
    if (g_sort.ok)
        std::printf("sort at %d quads: %.3f ms (%.2fx faster than moving the records)\n", k_summary_quads,
                    g_sort.order_ms, g_sort.record_over_order);
}

}

int main(int argc, char** argv) { return bench_main(argc, argv, summary); }
