// The PCM chip's cost for one second of output (85,333 frames) by number of
// busy voices; "realtime_x" is seconds of audio made per second of CPU.
#include "sound/k617.h"

#include <benchmark/benchmark.h>

#include <vector>

static void bm_k617_second(benchmark::State& state)
{
    static std::vector<uint8_t> mem(1 << 20);
    for (size_t i = 0; i < mem.size(); i++)
        mem[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
    static k617_chip chip;
    k617_init(&chip, mem.data(), static_cast<uint32_t>(mem.size()));
    const auto voices = static_cast<uint32_t>(state.range(0));
    for (uint32_t v = 0; v < voices; v++) {
        const uint32_t r = v * 8;
        k617_write(&chip, r + 0, 0xC0C0, 0xFFFF);
        k617_write(&chip, r + 1, 0x4040, 0xFFFF);
        k617_write(&chip, r + 2, static_cast<uint16_t>(0x3000 + 0x400 * v), 0xFFFF);
        k617_write(&chip, r + 4, static_cast<uint16_t>(v & 7), 0xFFFF);
        k617_write(&chip, r + 5, 0, 0xFFFF);
        k617_write(&chip, r + 6, 0xFFF0, 0xFFFF);
        k617_write(&chip, r + 7, 0x0100, 0xFFFF);
        const uint16_t coding = (v & 1) ? K617_ULAW : 0;
        k617_write(&chip, r + 3, static_cast<uint16_t>(K617_KEY_ON | K617_LOOP | coding), 0xFFFF);
    }
    k617_write(&chip, K617_REG_KEY, 0, 0xFFFF);
    static int16_t out[512 * 4];
    for (auto _ : state) {
        for (uint32_t done = 0; done < 85333; done += 512)
            k617_generate(&chip, out, 85333 - done < 512 ? 85333 - done : 512);
        benchmark::DoNotOptimize(out);
    }
    state.counters["realtime_x"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(bm_k617_second)->Arg(0)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);
