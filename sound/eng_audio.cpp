/*
 * Chip frames pushed by the game thread are resampled, scaled and put in a ring, and SDL's
 * callback takes them out on its own thread. The fill of the ring steers both sides: the producer
 * bends its resampling ratio to hold it near a target cushion, and the callback raises that target
 * after a dry spell and fades out and in around the gap. Each side stores its own index with
 * release order and reads the other's with acquire order, so the frames between tail and head are
 * complete.
 */
#include "sound/eng_audio.h"

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A power of two, so that the mask picks the slot and the free-running 32-bit indices stay right
// when they wrap.
constexpr uint32_t RING = 16384;
constexpr uint32_t RING_MASK = RING - 1;
constexpr uint32_t OUT_RATE = 48000;
// Counted at 48 frames a millisecond: the fade lasts 5 ms, the first cushion is 60 ms and each
// growth adds 20 ms.
constexpr uint32_t FADE = 240;
constexpr uint32_t CUSHION_START = 2880;
constexpr uint32_t CUSHION_GROW = 960;
constexpr double STEP = 1.7777777708333333;  // 85,333.333 / 48,000 chip frames per output frame

struct stereo {
    int16_t l, r;
};

// Written by the game thread.
SDL_AudioDeviceID dev;
bool test_open;
uint32_t target_max = 6720;
double rs_pos;
stereo rs_prev;
double g_out_gain = 6.0;
float g_volume = 1.0f;
uint64_t report_ms;
bool report_seen;
uint32_t report_ur, report_resets;
bool audiolog;
uint64_t sdl_ticks() { return SDL_GetTicks64(); }
uint64_t (*clock_ms)() = sdl_ticks;

// Shared between the two threads.
stereo ring[RING];
std::atomic<uint32_t> r_head;
std::atomic<uint32_t> r_tail;
std::atomic<uint32_t> g_target{CUSHION_START};
std::atomic<uint32_t> primed;
std::atomic<uint32_t> ur_total;
std::atomic<uint32_t> reset_total;

// Written by the audio thread.
int32_t fade_phase;  // 0 playing, 1 fading out, 2 fading in
uint32_t fade_step;
stereo hold;
stereo last_out;
uint32_t underruns;
uint32_t per_sec_ur;
uint32_t latency_resets;
uint32_t cb_samples;

// Clamps before the cast, since converting a float outside the int16_t range is undefined.
int16_t scaled(float g, int16_t v)
{
    const float y = g * static_cast<float>(v);
    if (y >= 32767.0f)
        return 32767;
    if (y <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(y);  // truncates toward zero
}

// Counts the step up before using it, so the first frame plays at 239/240 of the held one and the
// 240th at zero; then phase 2 makes the sound return with a fade-in.
stereo fade_out_frame()
{
    const uint32_t k = fade_step + 1;
    const float g = 1.0f - static_cast<float>(k) / static_cast<float>(FADE);
    const stereo f = {scaled(g, hold.l), scaled(g, hold.r)};
    fade_step = k;
    if (k >= FADE) {
        fade_phase = 2;
        fade_step = 0;
    }
    return f;
}

// The gain runs from 0 to 239/240; the frame after that plays in phase 0 at full level.
stereo fade_in_frame(stereo s)
{
    const float g = static_cast<float>(fade_step) / static_cast<float>(FADE);
    const stereo f = {scaled(g, s.l), scaled(g, s.r)};
    if (++fade_step >= FADE) {
        fade_phase = 0;
        fade_step = 0;
    }
    return f;
}

// Soft knee above half scale: continuous at 16,384 and never reaching full scale.
int16_t knee(double y)
{
    const double a = std::fabs(y);
    if (a > 16384.0) {
        // Example: a = 32,767 gives 16,384 + 16,383 x (1 - 1/2) = 24,575.5, rounded to 24,576. The
        // slope at the knee is 1, so the curve has no corner there.
        const double k = 16384.0 + 16383.0 * (1.0 - 1.0 / (1.0 + (a - 16384.0) / 16383.0));
        y = y < 0 ? -k : k;
    }
    return static_cast<int16_t>(std::nearbyint(y));  // ties to even in the default rounding mode
}

// The first call only records a baseline; later ones compare the totals at most once in 3 seconds
// and print only if one has moved.
void report(uint64_t now)
{
    if (report_seen && now - report_ms < 3000)
        return;
    const uint32_t ur = ur_total.load(std::memory_order_relaxed);
    const uint32_t rs = reset_total.load(std::memory_order_relaxed);
    if (report_seen && (ur != report_ur || rs != report_resets))
        std::fprintf(stderr,
                     "[AUDIO] the sound card ran dry: %u samples of silence (%.0f ms) and %u latency resets in the last "
                     "%.1f s -- the game did not deliver sound fast enough (heard as pops); a slow frame, or the "
                     "window busy\n",
                     ur - report_ur, (ur - report_ur) * 1000.0 / OUT_RATE, rs - report_resets,
                     static_cast<double>(now - report_ms) / 1000.0);
    report_seen = true;
    report_ms = now;
    report_ur = ur;
    report_resets = rs;
}

// Stores one frame unless the ring is full; tail is the consumer's index as
// read once for the whole block.
inline void put(uint32_t& head, uint32_t tail, stereo f)
{
    // head - tail is the fill even after the indices wrap, and all 16,384 slots can be used. On a
    // full ring the new frame is dropped and head stays.
    if (head - tail <= RING - 1)
        ring[head++ & RING_MASK] = f;
}

// Reads a positive integer switch; 0 when unset, -1 when set but unusable.
int32_t env_count(const char* name)
{
    const char* v = std::getenv(name);
    if (!v)
        return 0;
    char* end = nullptr;
    const long long x = std::strtoll(v, &end, 10);
    if (end == v || x <= 0 || x > 0x7FFFFFFF)
        return -1;
    return static_cast<int32_t>(x);
}

}  // namespace

void eng_audio_set_gain(double gain)
{
    // Zero, negative, NaN and infinite gains leave the current gain as it is. A finite
    // ENG_OUTPUT_GAIN, read at open, replaces a gain set earlier.
    if (gain > 0 && std::isfinite(gain))
        g_out_gain = gain;
}

void eng_audio_set_volume(int32_t percent)
{
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    g_volume = static_cast<float>(percent) / 100.0f;
}

bool eng_audio_open()
{
    if (dev)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "[AUDIO] SDL audio: %s\n", SDL_GetError());
        return false;
    }
    // A buffer larger than the ring could never be filled and would play
    // silence for good; 0 would let the driver choose.
    int32_t samples = 1024;
    const int32_t asked = env_count("ENG_AUDIO_SAMPLES");
    if (asked > 0 && asked <= 8192)
        samples = asked;
    else if (asked != 0)
        std::fprintf(stderr, "[AUDIO] ENG_AUDIO_SAMPLES=%s ignored (1 to 8192 frames); using 1024\n",
                     std::getenv("ENG_AUDIO_SAMPLES"));

    SDL_AudioSpec want, have;
    SDL_zero(want);
    SDL_zero(have);
    want.freq = OUT_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = static_cast<Uint16>(samples);
    want.callback = audio_cb;
    // With no allowed changes SDL converts to the device's format itself, so the callback can
    // count on 48 kHz 16-bit stereo.
    dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!dev) {
        std::fprintf(stderr, "[AUDIO] no audio device: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    if (const char* v = std::getenv("ENG_AUDIO_MAXMS")) {
        int32_t ms = std::atoi(v);
        ms = ms < 60 ? 60 : ms > 300 ? 300 : ms;
        // At 48 frames a millisecond the range of 60 to 300 ms becomes 2,880 to 14,400 frames: no
        // less than the first cushion and still within the ring.
        target_max = static_cast<uint32_t>(ms) * 48;
    }
    if (const char* v = std::getenv("ENG_OUTPUT_GAIN")) {
        // NaN or infinity would reach the integer conversion; 0 is silence,
        // which a player may ask for, and a negative gain is silence too.
        const double g = std::atof(v);
        if (std::isfinite(g))
            g_out_gain = g < 0 ? 0.0 : g;
        else
            std::fprintf(stderr, "[AUDIO] ENG_OUTPUT_GAIN=%s ignored (not a finite number); gain stays x%.2f\n",
                         v, g_out_gain);
    }
    audiolog = std::getenv("ENG_AUDIOLOG") != nullptr;
    // The device opens paused; the callback starts here, after target_max and audiolog, which it
    // reads without locks, have been set.
    SDL_PauseAudioDevice(dev, 0);
    std::fprintf(stderr, "[AUDIO] output %d Hz stereo, %d-sample buffer, gain x%.2f\n", have.freq, have.samples,
                 g_out_gain);
    return true;
}

void eng_audio_close()
{
    if (!dev)
        return;
    SDL_CloseAudioDevice(dev);
    dev = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    const uint32_t ur = ur_total.load(std::memory_order_acquire);
    if (ur > 0)
        std::fprintf(stderr, "[AUDIO] %u output underrun samples\n", ur);
}

void eng_audio_push(const int16_t* frames, int32_t n)
{
    if (n <= 0 || (!dev && !test_open))
        return;
    report(clock_ms());

    uint32_t head = r_head.load(std::memory_order_relaxed);
    const uint32_t tail = r_tail.load(std::memory_order_acquire);
    const uint32_t target = g_target.load(std::memory_order_relaxed);
    // x is the shortfall as a share of the cushion. With a target of 2,880 and 1,440 frames
    // queued, x = 0.5 and the ratio is 1.0025: the step shrinks and the same input yields slightly
    // more output. An empty ring gives 1.005; more than twice the cushion gives the lower limit,
    // 0.98.
    const double x = (static_cast<double>(target) - static_cast<double>(head - tail)) / static_cast<double>(target);
    double ratio = std::fabs(x) <= 1.0 ? 1.0 + 0.005 * x : 1.0 + 0.02 * x;
    ratio = ratio < 0.98 ? 0.98 : ratio > 1.02 ? 1.02 : ratio;
    const double step = STEP / ratio;
    const double scale = static_cast<double>(g_volume) * g_out_gain;

    while (rs_pos < n) {
        // Interpolates between frames i - 1 and i. For i = 0 the earlier one is the last frame of
        // the previous push, which avoids a break between blocks.
        const int32_t i = static_cast<int32_t>(rs_pos);
        const double f = rs_pos - i;
        const stereo p = i == 0 ? rs_prev : stereo{frames[4 * (i - 1)], frames[4 * (i - 1) + 1]};
        const int16_t cl = frames[4 * i], cr = frames[4 * i + 1];
        const double yl = (p.l + (cl - p.l) * f) * scale;
        const double yr = (p.r + (cr - p.r) * f) * scale;
        put(head, tail, stereo{knee(yl), knee(yr)});
        rs_pos += step;
    }
    // Example with a step of 1.78 and n = 4 from position 0: frames come out at 0, 1.78 and 3.56,
    // and 5.33 - 4 = 1.33 carries over to the next push.
    rs_pos -= n;
    rs_prev = stereo{frames[4 * (n - 1)], frames[4 * (n - 1) + 1]};
    r_head.store(head, std::memory_order_release);
}

void audio_cb(void*, uint8_t* stream, int len)
{
    const uint32_t n = len > 0 ? static_cast<uint32_t>(len) / 4 : 0;
    const uint32_t head = r_head.load(std::memory_order_acquire);
    uint32_t tail = r_tail.load(std::memory_order_relaxed);
    uint32_t target = g_target.load(std::memory_order_relaxed);

    // A long queue is delay: with the first cushion, more than 11,520 frames (240 ms) makes the
    // reader jump to the newest 2,880.
    if (head - tail > 4 * target) {
        tail = head - target;
        latency_resets++;
        reset_total.fetch_add(1, std::memory_order_relaxed);
    }
    if (!primed.load(std::memory_order_relaxed) && fade_phase != 1) {
        if (head - tail < target) {
            std::memset(stream, 0, static_cast<size_t>(len > 0 ? len : 0));
            last_out = stereo{0, 0};
            // Sound must return from silence with a fade-in. Tail needs no store before this
            // return: a latency reset leaves exactly target frames, which does not reach here.
            if (fade_phase == 0) {
                fade_phase = 2;
                fade_step = 0;
            }
            return;
        }
        primed.exchange(1, std::memory_order_relaxed);
    }

    uint32_t dry = 0;
    for (uint32_t k = 0; k < n; k++) {
        // head was read once, so a ring that runs dry here stays dry for the rest of the block.
        const bool empty = tail == head;
        if (empty && fade_phase == 0) {
            hold = last_out;
            fade_phase = 1;
            fade_step = 0;
            // Running dry raises the cushion and clears primed, so later blocks wait for it to
            // fill. At the maximum primed stays 1 and sound resumes as soon as frames arrive.
            if (target < target_max) {
                target = target + CUSHION_GROW < target_max ? target + CUSHION_GROW : target_max;
                g_target.exchange(target, std::memory_order_relaxed);
                primed.exchange(0, std::memory_order_relaxed);
            }
        }
        stereo f;
        if (empty) {
            underruns++;
            per_sec_ur++;
            dry++;
            f = fade_phase == 1 ? fade_out_frame() : stereo{0, 0};
        } else if (fade_phase == 1)
            f = fade_out_frame();
        else {
            // Only this branch takes a frame, so those that arrive during a fade-out wait in the
            // ring until it ends.
            const stereo s = ring[tail++ & RING_MASK];
            f = fade_phase == 2 ? fade_in_frame(s) : s;
        }
        std::memcpy(stream + 4 * k, &f, 4);
        last_out = f;
    }
    if (len > 0)
        std::memset(stream + 4 * n, 0, static_cast<size_t>(len) - 4 * n);  // a stray partial frame
    if (dry)
        ur_total.fetch_add(dry, std::memory_order_relaxed);
    // Release order hands the slots back to the producer only after they have been read.
    r_tail.store(tail, std::memory_order_release);

    cb_samples += n;
    if (cb_samples >= OUT_RATE) {
        if (audiolog)
            std::fprintf(stderr, "[AUDIO] second: %u underrun samples, ring %d, cushion %d ms, latency resets %u\n",
                         per_sec_ur, static_cast<int32_t>(head - tail), static_cast<int32_t>(target * 1000 / OUT_RATE),
                         latency_resets);
        cb_samples -= OUT_RATE;
        per_sec_ur = 0;
    }
}

eng_audio_stats eng_audio_stats_now()
{
    eng_audio_stats s;
    s.head = r_head.load(std::memory_order_acquire);
    s.tail = r_tail.load(std::memory_order_acquire);
    s.target = g_target.load();
    s.target_max = target_max;
    s.primed = primed.load() != 0;
    // The audio thread's own fields are only read while no device runs it.
    s.fade_phase = dev ? 0 : fade_phase;
    s.underruns = dev ? 0 : underruns;
    s.latency_resets = dev ? 0 : latency_resets;
    s.gain = g_out_gain;
    s.volume = g_volume;
    s.rs_pos = rs_pos;
    return s;
}

// Rewrites the audio thread's plain fields as well, so no device may be running.
void eng_audio_test_reset(uint32_t target_max_frames)
{
    test_open = true;
    target_max = target_max_frames;
    rs_pos = 0;
    rs_prev = stereo{0, 0};
    g_out_gain = 6.0;
    g_volume = 1.0f;
    report_seen = false;
    report_ms = 0;
    report_ur = report_resets = 0;
    clock_ms = sdl_ticks;
    audiolog = std::getenv("ENG_AUDIOLOG") != nullptr;
    r_head = 0;
    r_tail = 0;
    g_target = CUSHION_START;
    primed = 0;
    ur_total = 0;
    reset_total = 0;
    fade_phase = 0;
    fade_step = 0;
    hold = last_out = stereo{0, 0};
    underruns = per_sec_ur = latency_resets = cb_samples = 0;
    std::memset(ring, 0, sizeof ring);
}

void eng_audio_test_clock(uint64_t (*now_ms)()) { clock_ms = now_ms ? now_ms : sdl_ticks; }

uint32_t eng_audio_ring_put(const int16_t* lr, uint32_t n)
{
    uint32_t head = r_head.load(std::memory_order_relaxed);
    const uint32_t tail = r_tail.load(std::memory_order_acquire);
    const uint32_t start = head;
    for (uint32_t i = 0; i < n; i++)
        put(head, tail, stereo{lr[2 * i], lr[2 * i + 1]});
    r_head.store(head, std::memory_order_release);
    return head - start;
}

// Acts as the consumer and moves r_tail, without cushion or fades, so it must not run alongside
// the callback.
uint32_t eng_audio_ring_take(int16_t* lr, uint32_t n)
{
    const uint32_t head = r_head.load(std::memory_order_acquire);
    uint32_t tail = r_tail.load(std::memory_order_relaxed);
    uint32_t k = 0;
    for (; k < n && tail != head; k++) {
        const stereo s = ring[tail++ & RING_MASK];
        lr[2 * k] = s.l;
        lr[2 * k + 1] = s.r;
    }
    r_tail.store(tail, std::memory_order_release);
    return k;
}
