// Board time against real time: a headless run of our translated program for
// a fixed number of frames (each run in a child process, because a run ends
// the process at its frame limit), beside the scheduler's own cost per frame
// over the doubles. The ratio of interest is x_realtime: board frames per
// second over the board's 59.906.
//
// Instruction counts of the scheduler alone (exact, so no timing noise):
//   valgrind --tool=callgrind --toggle-collect=rr_tick ./qf_bench_board
//       --benchmark_filter=SchedulerFrame --benchmark_min_time=0.01   (one line)
// then divide the Ir total by the frames the benchmark reports.
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_sched.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_regs.h"
#include "board/rr_runtime.h"
#include "tests/fakes/fakes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double k_board_fps = 59.906;

void board_settings(uint32_t frames)
{
    g_hx40_game = &game;
    g_hx40_opt = hx40_options{};
    g_hx40_opt.polls_per_frame = game.polls_per_frame;
    g_hx40_opt.max_frames = frames;
}

bool load_image()
{
    FILE* f = std::fopen(QF_PROGRAM_IMAGE, "rb");
    if (!f)
        return false;
    size_t n = std::fread(g_hx40.rom, 1, sizeof g_hx40.rom, f);
    std::fclose(f);
    return n > 8;
}

// The harness's reset and the program's reset routine; ends at the limit.
[[noreturn]] void run_child(uint32_t frames)
{
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
    }
    board_settings(frames);
    if (!load_image())
        _exit(90);
    hx40_board_use(game.board);
    hx40_hw_init("");
    std::memset(&R, 0, sizeof R);
    rr_set_al(7, rr_read(0, 4));
    R.s = 1;
    R.ipl = 7;
    rr_budget = g_hx40_opt.polls_per_frame / 16;
    rr_call_push(0xFFFFFFFEu);
    game.reset_entry();
    _exit(91);
}

void GuestFrames(benchmark::State& state)
{
    const uint32_t frames = uint32_t(state.range(0));
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0)
            run_child(frames);
        int status = 0;
        waitpid(pid, &status, 0);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the board run did not stop cleanly");
            break;
        }
        state.SetIterationTime(dt);
        total += dt;
    }
    const double runs = double(state.iterations());
    if (total > 0) {
        state.counters["fps"] = runs * frames / total;
        state.counters["x_realtime"] = runs * frames / total / k_board_fps;
    }
}
BENCHMARK(GuestFrames)->Arg(600)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Sixteen slices and a frame end with nothing behind them but the doubles.
void SchedulerFrame(benchmark::State& state)
{
    board_settings(0xFFFFFFFFu);
    hx40_sched_reset();
    int64_t frames = 0;
    int null = open("/dev/null", O_WRONLY);
    int saved = dup(2);
    dup2(null, 2);  // status lines every 60 frames
    for (auto _ : state) {
        for (int i = 0; i < 16; i++)
            rr_tick();
        frames++;
        if (fake_n().dsp_runs.size() > 100000)
            fake_reset();
    }
    dup2(saved, 2);
    state.counters["frames"] = double(frames);
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames) / k_board_fps, benchmark::Counter::kIsRate);
}
BENCHMARK(SchedulerFrame);

} // namespace
