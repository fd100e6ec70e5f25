// The PCM chip's cost, the four-voice lanes of k617_generate against the
// voice-by-voice reference in the same run.
//
// bm_k617_second: one second of output (85,333 frames) in blocks of 512 by
// number of busy voices; "realtime_x" is seconds of audio made per second of
// CPU. bm_k617_load_frames: a video frame of the load benchmark's sound
// program (1,422 frames, one a call, with frequency, volume and flag
// register traffic between the calls, all 32 voices looping), both ways in
// one run with the same output checked.
#include "sound/k617.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using generate_fn = void (*)(k617_chip*, int16_t*, uint32_t);

const std::vector<uint8_t>& sample_memory()
{
    static std::vector<uint8_t> mem = [] {
        std::vector<uint8_t> m(1 << 20);
        for (size_t i = 0; i < m.size(); i++)
            m[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
        return m;
    }();
    return mem;
}

void key_voices(k617_chip* chip, uint32_t voices)
{
    const std::vector<uint8_t>& mem = sample_memory();
    k617_init(chip, mem.data(), static_cast<uint32_t>(mem.size()));
    for (uint32_t v = 0; v < voices; v++) {
        const uint32_t r = v * 8;
        k617_write(chip, r + 0, 0xC0C0, 0xFFFF);
        k617_write(chip, r + 1, 0x4040, 0xFFFF);
        k617_write(chip, r + 2, static_cast<uint16_t>(0x3000 + 0x400 * v), 0xFFFF);
        k617_write(chip, r + 4, static_cast<uint16_t>(v & 7), 0xFFFF);
        k617_write(chip, r + 5, 0, 0xFFFF);
        k617_write(chip, r + 6, 0xFFF0, 0xFFFF);
        k617_write(chip, r + 7, 0x0100, 0xFFFF);
        const uint16_t coding = (v & 1) ? K617_ULAW : 0;
        k617_write(chip, r + 3, static_cast<uint16_t>(K617_KEY_ON | K617_LOOP | coding), 0xFFFF);
    }
    k617_write(chip, K617_REG_KEY, 0, 0xFFFF);
}

void bm_k617_second(benchmark::State& state)
{
    static k617_chip chip;
    key_voices(&chip, static_cast<uint32_t>(state.range(0)));
    const generate_fn generate = state.range(1) ? k617_generate_stepwise : k617_generate;
    static int16_t out[512 * 4];
    for (auto _ : state) {
        for (uint32_t done = 0; done < 85333; done += 512)
            generate(&chip, out, 85333 - done < 512 ? 85333 - done : 512);
        benchmark::DoNotOptimize(out);
    }
    state.counters["realtime_x"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(bm_k617_second)
    ->ArgNames({"voices", "stepwise"})
    ->ArgsProduct({{0, 1, 32}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The load program's walk: every voice gets a new frequency and front volume
// and its flags read, and the MCU's pace makes one frame about every second
// voice.
struct load_board {
    k617_chip chip;
    std::vector<int16_t> out = std::vector<int16_t>(4 * 1500);
    uint32_t tick = 0;

    load_board()
    {
        const std::vector<uint8_t>& mem = sample_memory();
        k617_init(&chip, mem.data(), static_cast<uint32_t>(mem.size()));
        for (uint32_t v = 0; v < 32; v++) {
            const uint32_t r = v * 8;
            k617_write(&chip, r + 0, 0xFFFF, 0xFFFF);
            k617_write(&chip, r + 1, 0x8080, 0xFFFF);
            k617_write(&chip, r + 2, static_cast<uint16_t>(0x1000 + v * 16), 0xFFFF);
            k617_write(&chip, r + 6, 0xFFFF, 0xFFFF);
            k617_write(&chip, r + 3, K617_KEY_ON | K617_LOOP, 0xFFFF);
        }
        k617_write(&chip, K617_REG_KEY, 0, 0xFFFF);
    }

    // One video frame; returns a sum of its flags reads.
    uint32_t frame(generate_fn generate)
    {
        uint32_t sum = 0, made = 0;
        while (made < 1422) {
            for (uint32_t v = 0; v < 32 && made < 1422; v++) {
                const uint32_t r = v * 8;
                k617_write(&chip, r + 2, static_cast<uint16_t>((tick & 0xFF) | (((v >> 0) | 8) << 8)), 0xFFFF);
                k617_write(&chip, r + 0, static_cast<uint16_t>((~tick & 0xFF) << 8 | (tick & 0xFF)), 0xFFFF);
                sum += k617_read(&chip, r + 3) & 0xFF;
                if (v & 1) {
                    generate(&chip, out.data() + 4 * made, 1);
                    made++;
                }
            }
            tick++;
            if ((tick & 0xFF) == 0) {  // key every voice again now and then
                for (uint32_t v = 0; v < 32; v++)
                    k617_write(&chip, v * 8 + 3, K617_KEY_ON | K617_LOOP, 0xFFFF);
                k617_write(&chip, K617_REG_KEY, 0, 0xFFFF);
            }
        }
        return sum;
    }
};

void bm_k617_load_frames(benchmark::State& state)
{
    static load_board lanes, plain;
    double t_lanes = 0, t_plain = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(lanes.frame(k617_generate));
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plain.frame(k617_generate_stepwise));
        const auto t2 = std::chrono::steady_clock::now();
        t_lanes += std::chrono::duration<double, std::milli>(t1 - t0).count();
        t_plain += std::chrono::duration<double, std::milli>(t2 - t1).count();
        if (lanes.out != plain.out || std::memcmp(&lanes.chip, &plain.chip, sizeof lanes.chip) != 0) {
            state.SkipWithError("the lanes and the reference made different frames");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["lanes_ms"] = t_lanes / n;
    state.counters["stepwise_ms"] = t_plain / n;
    state.counters["stepwise_over_lanes"] = t_lanes > 0 ? t_plain / t_lanes : 0;
}
BENCHMARK(bm_k617_load_frames)->Unit(benchmark::kMillisecond);

} // namespace
