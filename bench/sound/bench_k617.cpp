// The PCM chip's cost: k617_generate (eight lanes where the machine has
// AVX2), its four-lane form and the voice-by-voice reference in the same run.
//
// bm_k617_second: one second of output (85,333 frames) in blocks of 512 by
// number of busy voices and form (0 k617_generate, 1 the reference, 2 four
// lanes); "realtime_x" is seconds of audio made per second of CPU.
// bm_k617_load_frames: a video frame of the load benchmark's sound program
// (1,422 frames, one a call, with frequency, volume and flag register
// traffic between the calls, all 32 voices looping) each way, with the same
// output checked, and the register traffic alone; the ratios are of the
// generation, the traffic taken off.
#include "sound/k617.h"
#include "sound/k617_lanes.h"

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
    const generate_fn forms[3] = {k617_generate, k617_generate_stepwise, k617_generate_lanes4};
    const generate_fn generate = forms[state.range(1)];
    static int16_t out[512 * 4];
    for (auto _ : state) {
        for (uint32_t done = 0; done < 85333; done += 512)
            generate(&chip, out, 85333 - done < 512 ? 85333 - done : 512);
        benchmark::DoNotOptimize(out);
    }
    state.counters["realtime_x"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(bm_k617_second)
    ->ArgNames({"voices", "form"})
    ->ArgsProduct({{0, 1, 32}, {0, 1, 2}})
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

void no_generation(k617_chip*, int16_t* out, uint32_t n) { std::memset(out, 0, 8 * size_t(n)); }

void bm_k617_load_frames(benchmark::State& state)
{
    static load_board boards[4];
    const generate_fn forms[4] = {k617_generate, k617_generate_lanes4, k617_generate_stepwise, no_generation};
    double ms[4] = {};
    for (auto _ : state) {
        for (int i = 0; i < 4; i++) {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(boards[i].frame(forms[i]));
            ms[i] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        }
        for (int i = 1; i < 3; i++) {
            const k617_chip &a = boards[i].chip, &b = boards[0].chip;
            if (boards[i].out != boards[0].out || std::memcmp(&a, &b, sizeof a) != 0) {
                state.SkipWithError("the forms of generation made different frames");
                return;
            }
        }
    }
    const double n = static_cast<double>(state.iterations());
    const double generate = ms[0] - ms[3], lanes4 = ms[1] - ms[3], stepwise = ms[2] - ms[3];
    state.counters["generate_ms"] = generate / n;
    state.counters["lanes4_ms"] = lanes4 / n;
    state.counters["stepwise_ms"] = stepwise / n;
    state.counters["traffic_ms"] = ms[3] / n;
    state.counters["stepwise_over_generate"] = generate > 0 ? stepwise / generate : 0;
    state.counters["stepwise_over_lanes4"] = lanes4 > 0 ? stepwise / lanes4 : 0;
}
BENCHMARK(bm_k617_load_frames)->Unit(benchmark::kMillisecond);

} // namespace
