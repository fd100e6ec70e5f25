// One push of a 512-frame chip block into the audio ring (resampling, gain,
// knee) against a plain copy of the same bytes; both drain the ring alike.
#include "sound/eng_audio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

std::vector<int16_t> tone_block()
{
    std::vector<int16_t> b(512 * 4);
    for (size_t i = 0; i < 512; i++)
        b[4 * i] = b[4 * i + 1] = static_cast<int16_t>(6000 * std::sin(static_cast<double>(i) * 0.07));
    return b;
}

void bm_audio_push(benchmark::State& state)
{
    eng_audio_test_reset(6720);
    const std::vector<int16_t> in = tone_block();
    std::vector<int16_t> drain(2 * 16384);
    for (auto _ : state) {
        eng_audio_push(in.data(), 512);
        eng_audio_ring_take(drain.data(), 16384);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512 * 8);
}

void bm_audio_memcpy_baseline(benchmark::State& state)
{
    eng_audio_test_reset(6720);
    const std::vector<int16_t> in = tone_block();
    std::vector<int16_t> copy(in.size());
    std::vector<int16_t> drain(2 * 16384);
    for (auto _ : state) {
        std::memcpy(copy.data(), in.data(), in.size() * sizeof in[0]);
        benchmark::DoNotOptimize(copy.data());
        eng_audio_ring_take(drain.data(), 16384);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512 * 8);
}

}  // namespace

BENCHMARK(bm_audio_memcpy_baseline);
BENCHMARK(bm_audio_push);
