// The board scheduler: every call is one slice of board time, every 16th
// also ends a frame. The translated program calls it at its poll points; the
// process ends in here, at a quit or at the frame limit.
#include "board/hx40_dump.h"
#include "board/hx40_eeprom.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_rec.h"
#include "board/hx40_saves.h"
#include "board/hx40_sched.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_regs.h"
#include "board/rr_runtime.h"
#include "dsp/hx40_dsp.h"
#include "render/hx40_video.h"
#include "sound/hx40_snd.h"
#include "vr/hx40_host.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

// slow_frame sleeps through this pointer, so another routine can take its place without a change
// to the scheduler.
void (*g_hx40_sleep_ns)(uint64_t ns) = plat_sleep_ns;

namespace {

// The per-frame poll and DSP step counts are divided by this and the remainder is dropped: 100
// polls per frame give 6 per slice, 96 in all.
constexpr int32_t k_slices = 16;
// Slots count 16-bit words of the shared RAM, so 0x80 is byte offset 0x100.
constexpr uint32_t k_block_slot = 0x80;  // guest 0xA04100
constexpr int32_t k_block_words = 64;

// What the scheduler keeps between slices, in one object so that a reset is a single assignment. A
// -1 in ftime_on or slow_every means the environment has not been read yet; in sweep_slot it means
// no slot is waiting to be cleared. The mark_ cells hold the counters as they stood at the last
// timing report.
struct sched_state {
    uint32_t slice = 0;
    int32_t vblank_slices = 0;
    int32_t serial_acc = 0;
    int32_t ftime_on = -1;
    double ft_prev = 0, ft_tot = 0, ft_max = 0, ft_max_prep = 0, ft_max_host = 0;
    double ft_lprep = 0, ft_lhost = 0, ft_prep = 0, ft_host = 0;
    int32_t ft_n = 0;
    double mark_bake = 0, mark_clip = 0, mark_gl = 0;
    uint32_t mark_draws = 0, mark_binds = 0, mark_resets = 0;
    int32_t slow_every = -1, slow_ms = 0, slow_run = 1;
    int32_t sweep_slot = -1;
    uint64_t sweep_x = 0;
};
sched_state s;

const char* tag() { return g_hx40_game ? g_hx40_game->tag : ""; }

double now_s()
{
    uint64_t f = plat_perf_frequency();
    return f ? double(plat_perf_counter()) / double(f) : 0.0;
}

// ---- Inputs -------------------------------------------------------------------

void scripted_inputs()
{
    const hx40_options& o = g_hx40_opt;
    // Without a guest clock address the clock is the frame number less the offset. The unsigned
    // subtraction turns into a negative number on the cast: frame 10 with offset 30 gives -20, so
    // a press that starts at 0 waits 20 more frames.
    int32_t clock = o.clock_addr != 0 ? int32_t(rr_read(uint32_t(o.clock_addr), 4))
                                      : int32_t(rr_frame - uint32_t(o.input_offset));
    uint16_t buttons = 0;
    for (int32_t i = 0; i < o.npress && i < k_max_presses; i++) {
        const hx40_press& p = o.presses[i];
        // The end is exclusive and summed in 64 bits, so a huge duration cannot wrap. Start 100
        // with duration 5 holds for clocks 100 to 104; overlapping presses are ORed together.
        if (clock >= p.start && int64_t(clock) < int64_t(p.start) + p.duration)
            buttons = uint16_t(buttons | p.bits);
    }
    int32_t a0 = 512, a2 = 0;
    int32_t a1 = o.pedal_from >= 0 && clock >= o.pedal_from ? int32_t(g_hx40_game->pedal_value) : 0;
    if (o.autoplay && g_hx40_game->autoplay)
        g_hx40_game->autoplay(clock, &buttons, &a0, &a1, &a2);
    hx40_snd_inputs(buttons, a0, a1, a2);
}

// Picks one input source per frame, in order of precedence: an open replay, then the game's stage
// routine, then the script. The early returns keep a later source from overwriting the one already
// chosen.
void frame_inputs()
{
    const hx40_options& o = g_hx40_opt;
    if (hx40_replay_open_now()) {
        hx40_replay_step();
        return;
    }
    if (o.start_name && g_hx40_game->stage) {
        uint16_t b = 0;
        int32_t a0 = 512, a1 = 0, a2 = 0;
        // When stage returns false, its values are dropped and control falls through to the script
        // or the live host.
        g_hx40_start_on = g_hx40_game->stage(o.start_name, int32_t(rr_frame), &b, &a0, &a1, &a2) ? 1 : 0;
        if (g_hx40_start_on) {
            hx40_snd_inputs(b, a0, a1, a2);
            return;
        }
    }
    // With a live host and no scripted option set, nothing is written here, so the script's idle
    // values do not cover the player's input.
    if (!hx40_host_active() || o.autoplay || o.npress > 0 || o.pedal_from >= 0)
        scripted_inputs();
}

// ---- Sound sweep ------------------------------------------------------------------

void put_word(int64_t slot, uint16_t w)
{
    // The high byte goes first, the 68020's order: word 0x4012 in slot 3 puts 0x40 at byte 6 and
    // 0x12 at byte 7.
    uint8_t* p = &g_hx40.shared[size_t(slot) * 2];
    p[0] = uint8_t(w >> 8);
    p[1] = uint8_t(w);
}

// A zero state would yield zeros for good, so sweep_tick seeds it before the first draw.
uint64_t xorshift()
{
    uint64_t x = s.sweep_x;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s.sweep_x = x;
    return x;
}

void sweep_tick()
{
    const hx40_sweep& w = g_hx40_opt.sweep;
    // The option parser refuses sweeps whose ranges would divide by zero or
    // leave the shared RAM; everything here is 64-bit so no product overflows.
    int64_t since = int64_t(rr_frame) - w.start;
    // Acts on the start frame and then on every period-th frame. since is negative before the
    // start, which also keeps the cast below valid.
    if (!w.on || w.period < 1 || since < 0 || since % w.period != 0)
        return;
    uint64_t j = uint64_t(since / w.period);
    int64_t slots = int64_t(w.last) - w.first + 1;
    if (w.mode < 5) {
        static constexpr uint16_t fill[5] = {0, 0, 0x4000, 0x8000, 0xFFFF};
        // Each code from 0 to w.code takes two steps, first without bit 15 and then with it. With
        // code 3 a slot takes 8 steps, so step 13 is slot first+1, r = 5, word 0xC002.
        int64_t per_slot = 2 * int64_t(w.code) + 2;
        // The slot of the previous step is cleared first, also on the step after the last one, so
        // only one swept slot is set at a time.
        if (s.sweep_slot >= 0)
            put_word(s.sweep_slot, 0);
        if (j < uint64_t(slots * per_slot)) {
            int64_t slot = w.first + int64_t(j / uint64_t(per_slot));
            uint64_t r = j % uint64_t(per_slot);
            uint16_t word = uint16_t(0x4000 | (r / 2));
            if (r & 1)
                word = uint16_t(word | 0x8000);
            // Mode 0 leaves the block alone; modes 1 to 4 refill it at each step with their own
            // constant.
            if (w.mode >= 1)
                for (int32_t k = 0; k < k_block_words; k++)
                    put_word(k_block_slot + k, fill[w.mode]);
            put_word(slot, word);
            s.sweep_slot = int32_t(slot);
        } else {
            s.sweep_slot = -1;
            // j goes on growing after the end, so the equality prints the message once.
            if (j == uint64_t(slots * per_slot))
                std::fprintf(stderr, "[SNDSWEEP] done at frame %u\n", rr_frame);
        }
        return;
    }
    // The multiplier is odd and mode is at least 5 here, so the seed is not zero. The same mode
    // repeats the same sequence after a reset.
    if (s.sweep_x == 0)
        s.sweep_x = uint64_t(w.mode) * 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 4; k++) {
        // All four numbers are drawn before any is used, so each round takes the same amount of
        // the sequence whichever branch follows.
        uint64_t x1 = xorshift(), x2 = xorshift(), x3 = xorshift(), x4 = xorshift();
        int64_t slot = w.first + int64_t(uint32_t(x1 >> 16) % uint64_t(slots));
        uint16_t word = 0;
        // One draw in four leaves word at 0, which clears the slot.
        if ((x2 >> 16) & 3) {
            word = uint16_t(0x4000 | (uint32_t(x4 >> 16) % (uint64_t(w.code) + 1)));
            if ((x3 >> 16) & 1)
                word = uint16_t(word | 0x8000);
        }
        put_word(slot, word);
    }
    for (int32_t k = 0; k < k_block_words; k++) {
        uint64_t x = xorshift();
        // Bit 16 decides whether the word changes and the 16 bits above it give the value; about
        // half the block keeps its old contents.
        if ((x >> 16) & 1)
            put_word(k_block_slot + k, uint16_t((x >> 17) & 0xFFFF));
    }
}

// ---- Slow frames, timing, status -------------------------------------------------------

void slow_frame()
{
    // A negative slow_every marks the setting as unread. Storing 0 first means that a missing
    // variable is not looked up again on the next frame.
    if (s.slow_every < 0) {
        s.slow_every = 0;
        s.slow_ms = 0;
        s.slow_run = 1;
        if (const char* v = std::getenv("ENG_SLOWFRAME")) {
            // "%d:%d:%d": fields not given keep their start values.
            const char* p = v;
            int32_t* fields[3] = {&s.slow_every, &s.slow_ms, &s.slow_run};
            for (int i = 0; i < 3; i++) {
                char* end = nullptr;
                long long n = std::strtoll(p, &end, 10);
                // A field without a number ends the parse: "5:20" sets every 5 and 20 ms and
                // leaves the run at 1.
                if (end == p)
                    break;
                *fields[i] = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : int32_t(n);
                if (*end != ':')
                    break;
                p = end + 1;
            }
        }
        if (s.slow_run < 1)
            s.slow_run = 1;
    }
    // Sleeps on the first slow_run frames of each group: "10:20:3" delays frames whose number
    // modulo 10 is 0, 1 or 2.
    if (s.slow_every > 0 && s.slow_ms > 0 && rr_frame % uint32_t(s.slow_every) < uint32_t(s.slow_run))
        g_hx40_sleep_ns(uint64_t(s.slow_ms) * 1000000u);
}

void ftime_interval()
{
    if (s.ftime_on == -1) {
        s.ftime_on = std::getenv("ENG_FTIME") ? 1 : 0;
        if (s.ftime_on == 1)
            g_perf_enabled = 1;
    }
    if (s.ftime_on != 1)
        return;
    double now = now_s();
    // The first call has no earlier time to measure from and only starts the clock.
    if (s.ft_prev > 0) {
        double dt = now - s.ft_prev;
        s.ft_tot += dt;
        if (dt > s.ft_max) {
            s.ft_max = dt;
            // frame_end calls this before picture, so the interval just closed holds the previous
            // picture, whose times are still in ft_lprep and ft_lhost.
            s.ft_max_prep = s.ft_lprep;
            s.ft_max_host = s.ft_lhost;
        }
        s.ft_n++;
    }
    s.ft_prev = now;
}

void ftime_report()
{
    if (s.ftime_on != 1 || rr_frame % 60 != 0 || s.ft_n == 0)
        return;
    const double n = s.ft_n;
    int64_t resets = int64_t(g_tex_page_resets - s.mark_resets);
    s.mark_resets = g_tex_page_resets;
    std::fprintf(stderr,
                 "[FTIME] frame %u  avg %.2f ms = cpu %.2f + prep %.2f + host %.2f   max %.2f (prep %.2f host %.2f) | "
                 "bake %.2f clip %.2f gl %.2f draws %" PRId64 " binds %" PRId64 " resets %" PRId64 "\n",
                 rr_frame, s.ft_tot / n * 1000, (s.ft_tot - s.ft_prep - s.ft_host) / n * 1000, s.ft_prep / n * 1000,
                 s.ft_host / n * 1000, s.ft_max * 1000, s.ft_max_prep * 1000, s.ft_max_host * 1000,
                 (g_perf_bake - s.mark_bake) / n * 1000, (g_perf_clip - s.mark_clip) / n * 1000,
                 (g_perf_gl - s.mark_gl) / n * 1000, int64_t(g_bb_draws - s.mark_draws) / s.ft_n,
                 int64_t(g_bb_binds - s.mark_binds) / s.ft_n, resets);
    // Starts a new averaging window. ft_prev stays, so the next interval still runs from the last
    // frame_end.
    s.ft_max = s.ft_host = s.ft_prep = s.ft_tot = 0;
    s.ft_n = 0;
    s.mark_bake = g_perf_bake;
    s.mark_clip = g_perf_clip;
    s.mark_gl = g_perf_gl;
    s.mark_draws = g_bb_draws;
    s.mark_binds = g_bb_binds;
}

uint32_t status_register()
{
    // Packs the separate flag cells into the 68020 status word: s = 1 and ipl = 7 with the rest
    // clear give 0x2700.
    return uint32_t((R.t & 1) << 15 | (R.s & 1) << 13 | (R.ipl & 7) << 8 | (R.x & 1) << 4 | (R.n & 1) << 3 |
                    (R.z & 1) << 2 | (R.v & 1) << 1 | (R.c & 1));
}

void status_lines()
{
    char buf[200];
    hx40_dsp_debug(buf, sizeof buf);
    std::fprintf(stderr, "[%s] %s\n", tag(), buf);
    hx40_snd_debug(buf, sizeof buf);
    std::fprintf(stderr, "[%s] %s\n", tag(), buf);
    std::fprintf(stderr, "[%s] frame %u  traps %u  unmapped %u  romwrites %u  irqs %u/%u/%u/%u/%u/%u/%u  en %X sr %04X\n",
                 tag(), rr_frame, rr_n_traps, uint32_t(g_hx40.unmapped), uint32_t(g_hx40.romwrites), rr_n_irq[1],
                 rr_n_irq[2], rr_n_irq[3], rr_n_irq[4], rr_n_irq[5], rr_n_irq[6], rr_n_irq[7], g_hw.en,
                 status_register());
}

// ---- Picture and the two ends of a run ------------------------------------------------------

[[noreturn]] void quit()
{
    hx40_eeprom_save();
    hx40_snd_close();
    hx40_out_close();
    hx40_input_close();
    hx40_host_close();
    std::fprintf(stderr, "[%s] quit at frame %u\n", tag(), rr_frame);
    hx40_save_check_log();
    hx40_exit(0);
}

[[noreturn]] void stop()
{
    // The state is dumped before sound and host are closed. Exit code 3 tells the caller that at
    // least one trap was counted, 0 that there was none.
    dump_state();
    hx40_eeprom_save();
    hx40_snd_close();
    hx40_host_close();
    hx40_env_report();
    std::fprintf(stderr, "[%s] stop at frame %u, %u traps\n", tag(), rr_frame, rr_n_traps);
    hx40_save_check_log();
    hx40_exit(rr_n_traps ? 3 : 0);
}

void picture()
{
    const hx40_options& o = g_hx40_opt;
    const bool timed = s.ftime_on == 1;
    double t0 = timed ? now_s() : 0;
    hx40_video_prepare();
    double t1 = timed ? now_s() : 0;
    // The shot is taken after the prepare step and before the host frame; when timing is on, its
    // cost counts as host time.
    if (o.shot_dir && o.shot_every > 0 && rr_frame % uint32_t(o.shot_every) == 0) {
        const std::string name =
            std::string(o.shot_dir) + "/" + g_hx40_game->short_name + "_f" + std::to_string(rr_frame) + ".ppm";
        hx40_host_shot(name.c_str());
    }
    // A zero from the host ends the process inside quit, so nothing below runs for that frame.
    if (hx40_host_active() && hx40_host_frame() == 0)
        quit();
    if (timed) {
        double t2 = now_s();
        double prep = t1 - t0, host = t2 - t1;
        s.ft_prep += prep;
        s.ft_host += host;
        s.ft_lprep = prep;
        s.ft_lhost = host;
        if (host > 0.04)
            std::fprintf(stderr, "[FTIME-SLOW] frame %u  host %.1f ms  (prep %.1f)\n", rr_frame, host * 1000,
                         prep * 1000);
    }
}

void frame_end()
{
    const hx40_options& o = g_hx40_opt;
    ftime_interval();
    // Advanced before the rest, so inputs, dumps, the sweep and the picture all work with the new
    // frame number.
    rr_frame++;
    frame_inputs();
    if (rr_frame % 120 == 0)
        hx40_eeprom_save();
    if (o.dump_every != 0 && int64_t(rr_frame) % o.dump_every == 0)
        dump_state();
    sweep_tick();
    hx40_out_poll(hx40_snd_outputs());
    slow_frame();
    if (g_hx40_video_on)
        picture();
    ftime_report();
    hx40_dsp_vblank();
    // Set before the interrupts are delivered; the next two slices that are not cut short use it
    // up.
    s.vblank_slices = 2;
    if (hx40_env_active() == 0) {
        // The vertical blank is raised first, so that the delivery right after it can find its
        // level.
        hx40_hw_vblank();
        rr_deliver_irqs(hx40_hw_irq_level);
    }
    if (rr_frame % 60 == 0)
        status_lines();
    hx40_save_check_log();
    if (rr_frame >= o.max_frames)
        stop();
}

} // namespace

// rr_frame is left as it is, and the environment settings are read again on next use.
void hx40_sched_reset() { s = sched_state(); }

void rr_tick()
{
    const hx40_options& o = g_hx40_opt;
    if (g_hx40_game && g_hx40_game->prune == 1)
        rr_shadow_prune();
    rr_budget = o.polls_per_frame / k_slices;
    // A poll inside a handler with a raised interrupt mask gets a fresh budget and returns, so no
    // board time passes and no second frame end nests in the first.
    if (rr_in_irq != 0 && (R.ipl & 7) != 0) {
        rr_budget = 1000;
        return;
    }
    // A negative "--dsp-steps" runs the DSP not at all, rather than backwards.
    const int32_t u = o.dsp_steps_per_frame > 0 ? o.dsp_steps_per_frame / k_slices : 0;
    g_hx40_in_vblank = s.vblank_slices > 0 ? 1 : 0;
    if (s.vblank_slices > 0) {
        // Splits the blank over two slices. At 52500 steps per frame u is 3281 and the blank lasts
        // 4500: the first slice gives t = 4500, cut to 3281, the second 4500 - 3281 = 1219, and
        // its other 2062 steps run with the flag clear.
        int64_t t = int64_t(45) * o.dsp_steps_per_frame / 525 + int64_t(u) * (s.vblank_slices - 2);
        if (t > u)
            t = u;
        if (t < 0)
            t = 0;
        hx40_dsp_run(int32_t(t));
        g_hx40_in_vblank = 0;
        hx40_dsp_run(int32_t(u - t));
        s.vblank_slices--;
    } else {
        hx40_dsp_run(u);
    }
    hx40_snd_slice();
    s.serial_acc += 100;
    // Carrying the remainder over keeps the average at one serial call per 9.6 slices: calls come
    // at slices 10, 20, 29, 39 and 48, then the pattern repeats.
    if (s.serial_acc >= 960) {
        s.serial_acc -= 960;
        hx40_dsp_serial();
    }
    s.slice++;
    if (s.slice % k_slices != 0)
        return;
    frame_end();
}
