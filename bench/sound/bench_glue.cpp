// One game frame (16 board slices) of the board sound glue running the
// build's sound program over our own sample ROMs: waiting for a command
// against playing a looped voice. The "game_s" counter is game time per
// second of wall time, the real-time factor.
#include "board/hx40_game.h"
#include "board/hx40_state.h"
#include "sound/hx40_snd.h"
#include "vr/hx40_host.h"
#include "tests/sound/snd_desc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr double FRAME_S = 1.0 / 59.906;

const hx40_game k_desc = snd_test_desc();

} // namespace

// The host's motor output: the glue latches the motor byte into it; a
// benchmark has no motor.
void hx40_input_motor(uint8_t) {}

namespace {

// Starts the glue once over a folder of the build's sound ROMs.
bool started()
{
    static const bool ok = [] {
        // A folder of this run's own: two runs at once do not meet.
        std::string tmpl = (fs::temp_directory_path() / "qf_bench_glue_XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return false;
        const fs::path dir = tmpl;
        std::error_code ec;
        const auto copy = fs::copy_options::overwrite_existing;
        fs::copy_file(QF_BENCH_MCU_IMAGE, dir / "qv1data.8k", copy, ec);
        fs::copy_file(QF_BENCH_WAVE_DIR "/qv1wavea.2l", dir / "qv1wavea.2l", copy, ec);
        fs::copy_file(QF_BENCH_WAVE_DIR "/qv1waveb.1l", dir / "qv1waveb.1l", copy, ec);
        g_hx40_game = &k_desc;
        const bool init = hx40_snd_init(dir.string().c_str());
        if (init) {
            hx40_snd_set_run(true);
            for (int i = 0; i < 16; i++)
                hx40_snd_slice();
        }
        fs::remove_all(dir, ec);
        return init;
    }();
    return ok;
}

void run_frames(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < 16; i++)
            hx40_snd_slice();
    state.counters["game_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAME_S,
                                                  benchmark::Counter::kIsRate);
}

void bm_glue_frame_waiting(benchmark::State& state)
{
    if (!started()) {
        state.SkipWithError("the sound glue did not start");
        return;
    }
    run_frames(state);
}

void bm_glue_frame_playing(benchmark::State& state)
{
    if (!started()) {
        state.SkipWithError("the sound glue did not start");
        return;
    }
    g_hx40.shared[0x7C01] = 0x01;  // MCU $BC00: the command that keys voice 0
    for (int i = 0; i < 16; i++)
        hx40_snd_slice();
    run_frames(state);
}

}  // namespace

BENCHMARK(bm_glue_frame_waiting);
BENCHMARK(bm_glue_frame_playing);
