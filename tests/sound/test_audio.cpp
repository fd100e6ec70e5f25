#include "sound/eng_audio.h"
#include "tests/sound/tone_probe.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double STEP = 1.7777777708333333;

// n chip frames whose front pair is given by fn(i); rear channels hold junk
// that must never reach the output.
template <class F>
std::vector<int16_t> chip_block(int32_t n, F fn)
{
    std::vector<int16_t> b(static_cast<size_t>(4 * n));
    for (int32_t i = 0; i < n; i++) {
        b[4 * i] = fn(i, 0);
        b[4 * i + 1] = fn(i, 1);
        b[4 * i + 2] = 12345;
        b[4 * i + 3] = -12345;
    }
    return b;
}

std::vector<int16_t> take_all()
{
    std::vector<int16_t> out(2 * 16384);
    out.resize(2 * eng_audio_ring_take(out.data(), 16384));
    return out;
}

std::vector<int16_t> callback(uint32_t frames)
{
    std::vector<int16_t> out(2 * frames, 0x5555);
    audio_cb(nullptr, reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(4 * frames));
    return out;
}

void queue_silence(uint32_t frames)
{
    std::vector<int16_t> z(2 * frames, 0);
    ASSERT_EQ(eng_audio_ring_put(z.data(), frames), frames);
}

void queue_constant(uint32_t frames, int16_t v)
{
    std::vector<int16_t> z(2 * frames, v);
    ASSERT_EQ(eng_audio_ring_put(z.data(), frames), frames);
}

struct audio_test : ::testing::Test {
    void SetUp() override
    {
        eng_audio_test_reset(6720);
        eng_audio_set_gain(1.0);
    }
};

// Input position of every output frame for a block pushed at the current fill.
double trim_step(uint32_t fill, uint32_t target)
{
    const double x = (static_cast<double>(target) - fill) / target;
    double ratio = std::fabs(x) <= 1 ? 1 + 0.005 * x : 1 + 0.02 * x;
    ratio = std::min(1.02, std::max(0.98, ratio));
    return STEP / ratio;
}

TEST_F(audio_test, ResamplerFollowsALinearRampAcrossBlocks)
{
    // A ramp survives linear interpolation, so each output names the input
    // position it was taken at: frame j holds 8 (j + 1), and the silence
    // before the first block is the ramp's frame -1.
    const int32_t sizes[] = {300, 1, 512, 7, 300};
    double pos = 0;  // global input position of the next output
    int32_t base = 0;
    std::vector<double> want;
    for (int32_t n : sizes) {
        const eng_audio_stats before = eng_audio_stats_now();
        const double step = trim_step(before.head - before.tail, before.target);
        const auto in = chip_block(n, [&](int32_t i, int ch) { return static_cast<int16_t>((ch ? -8 : 8) * (base + i + 1)); });
        eng_audio_push(in.data(), n);
        uint32_t produced = 0;
        while (pos < base + n) {
            want.push_back(8 * pos);
            pos += step;
            produced++;
        }
        const eng_audio_stats after = eng_audio_stats_now();
        EXPECT_EQ(after.head - before.head, produced) << "block of " << n;
        EXPECT_NEAR(after.rs_pos, pos - (base + n), 1e-9);
        base += n;
    }
    const std::vector<int16_t> got = take_all();
    ASSERT_EQ(got.size(), 2 * want.size());
    for (size_t k = 0; k < want.size(); k++) {
        ASSERT_NEAR(got[2 * k], want[k], 0.5 + 1e-6) << "frame " << k;
        ASSERT_NEAR(got[2 * k + 1], -want[k], 0.5 + 1e-6) << "frame " << k;
    }
}

TEST_F(audio_test, RateTrimFollowsTheFill)
{
    const struct { uint32_t fill; double step; } cases[] = {
        {0, STEP / 1.005},        // empty ring: longest trim inside the cushion
        {2880, STEP},             // at the cushion: exactly the nominal step
        {1440, STEP / 1.0025},
        {5760, STEP / 0.995},     // twice the cushion
        {8000, STEP / 0.98},      // beyond it: the wide trim, clamped
    };
    for (const auto& c : cases) {
        eng_audio_test_reset(6720);
        queue_silence(c.fill);
        const auto in = chip_block(512, [](int32_t, int) { return int16_t(0); });
        eng_audio_push(in.data(), 512);
        double pos = 0;
        uint32_t m = 0;
        while (pos < 512) {
            pos += c.step;
            m++;
        }
        const eng_audio_stats s = eng_audio_stats_now();
        EXPECT_EQ(s.head - s.tail - c.fill, m) << "fill " << c.fill;
        EXPECT_DOUBLE_EQ(s.rs_pos, pos - 512) << "fill " << c.fill;
    }
}

TEST_F(audio_test, GainVolumeKneeAndRounding)
{
    const struct { int16_t in; double gain; int32_t volume; int16_t out; } cases[] = {
        {20000, 2.0, 100, 26057},   // 40,000 through the knee
        {-20000, 2.0, 100, -26057},
        {16384, 1.0, 100, 16384},   // the knee starts above half scale
        {32767, 100.0, 100, 32685}, // far past the knee, still short of full scale
        {5, 0.5, 100, 2},           // 2.5: ties go to even
        {7, 0.5, 100, 4},           // 3.5
        {-5, 0.5, 100, -2},
        {1000, 1.0, 50, 500},
        {1000, 1.0, 150, 1000},     // volume clamps at 100 %
        {1000, 1.0, -3, 0},
    };
    for (const auto& c : cases) {
        eng_audio_test_reset(6720);
        eng_audio_set_gain(c.gain);
        eng_audio_set_volume(c.volume);
        const auto in = chip_block(64, [&](int32_t, int) { return c.in; });
        eng_audio_push(in.data(), 64);
        eng_audio_push(in.data(), 64);
        const std::vector<int16_t> got = take_all();
        ASSERT_GT(got.size(), 80u);
        // Past the first block every output lies between two equal frames.
        EXPECT_EQ(got[got.size() - 2], c.out) << c.in << " x" << c.gain << " at " << c.volume << "%";
        EXPECT_EQ(got[got.size() - 1], c.out);
    }
    eng_audio_test_reset(6720);
    eng_audio_set_gain(2.5);
    const double bad[] = {0.0, -1.0, std::nan(""), INFINITY};
    for (double b : bad)
        eng_audio_set_gain(b);
    EXPECT_EQ(eng_audio_stats_now().gain, 2.5);
}

TEST_F(audio_test, FullRingDropsAtTheProducer)
{
    std::vector<int16_t> frames(2 * 16400);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = static_cast<int16_t>(i / 2);
    EXPECT_EQ(eng_audio_ring_put(frames.data(), 16400), 16384u);
    const auto in = chip_block(512, [](int32_t, int) { return int16_t(7); });
    eng_audio_push(in.data(), 512);
    EXPECT_EQ(eng_audio_stats_now().head, 16384u);
    std::vector<int16_t> got = take_all();
    ASSERT_EQ(got.size(), 2u * 16384);
    for (uint32_t i = 0; i < 16384; i++)
        ASSERT_EQ(got[2 * i], static_cast<int16_t>(i));
    // Room again after the consumer read.
    EXPECT_EQ(eng_audio_ring_put(frames.data(), 10), 10u);
}

TEST_F(audio_test, PrimingWaitsForTheCushionThenFadesIn)
{
    queue_constant(2879, 2400);
    std::vector<int16_t> out = callback(1024);
    EXPECT_EQ(out, std::vector<int16_t>(2048, 0));
    EXPECT_FALSE(eng_audio_stats_now().primed);
    EXPECT_EQ(eng_audio_stats_now().tail, 0u);

    queue_constant(1, 2400);
    out = callback(1024);
    EXPECT_TRUE(eng_audio_stats_now().primed);
    for (uint32_t k = 0; k < 240; k++)
        ASSERT_EQ(out[2 * k], static_cast<int16_t>(static_cast<float>(k) / 240.0f * 2400.0f)) << k;
    for (uint32_t k = 240; k < 1024; k++)
        ASSERT_EQ(out[2 * k], 2400) << k;
    EXPECT_EQ(eng_audio_stats_now().tail, 1024u);
}

TEST_F(audio_test, UnderrunFadesOutGrowsTheCushionAndWaitsForIt)
{
    queue_constant(2880, 3000);
    callback(1024);
    callback(1024);
    std::vector<int16_t> out = callback(1024);  // 832 frames left, then the ring runs dry
    const std::vector<int16_t> rest = callback(64);
    out.insert(out.end(), rest.begin(), rest.end());
    for (uint32_t k = 0; k < 832; k++)
        ASSERT_EQ(out[2 * k], 3000);
    for (uint32_t k = 1; k <= 240; k++)
        ASSERT_EQ(out[2 * (831 + k)], static_cast<int16_t>((1.0f - static_cast<float>(k) / 240.0f) * 3000.0f)) << k;
    for (uint32_t k = 832 + 240; k < 1024 + 64; k++)
        ASSERT_EQ(out[2 * k], 0);
    eng_audio_stats s = eng_audio_stats_now();
    EXPECT_EQ(s.target, 3840u);
    EXPECT_FALSE(s.primed);
    EXPECT_EQ(s.underruns, 256u);

    queue_constant(3839, 3000);
    out = callback(512);
    EXPECT_EQ(out, std::vector<int16_t>(1024, 0));
    EXPECT_EQ(eng_audio_stats_now().underruns, 256u);  // waiting is not an underrun
    queue_constant(1, 3000);
    out = callback(512);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2 * 300], 3000);
    EXPECT_TRUE(eng_audio_stats_now().primed);
}

TEST_F(audio_test, CushionAtItsMaximumStaysPrimed)
{
    eng_audio_test_reset(2880);
    eng_audio_set_gain(1.0);
    queue_constant(2880, 1000);
    callback(2880);
    callback(300);  // dry: fade out, cushion already at its maximum
    eng_audio_stats s = eng_audio_stats_now();
    EXPECT_EQ(s.target, 2880u);
    EXPECT_TRUE(s.primed);
    queue_constant(10, 1000);
    std::vector<int16_t> out = callback(10);
    EXPECT_EQ(out[0], 0);  // fade-in from silence as soon as frames come
    EXPECT_EQ(out[2 * 9], static_cast<int16_t>(9.0f / 240.0f * 1000.0f));
}

TEST_F(audio_test, ExcessLatencyIsSkippedAtTheConsumer)
{
    std::vector<int16_t> frames(2 * 12000);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = static_cast<int16_t>(i / 2);
    ASSERT_EQ(eng_audio_ring_put(frames.data(), 12000), 12000u);
    std::vector<int16_t> out = callback(1024);
    eng_audio_stats s = eng_audio_stats_now();
    EXPECT_EQ(s.latency_resets, 1u);
    EXPECT_EQ(s.head - s.tail, 2880u - 1024u);
    EXPECT_EQ(out[2 * 1023], static_cast<int16_t>(12000 - 2880 + 1023));  // the fade-in is long over
    callback(16);
    EXPECT_EQ(eng_audio_stats_now().latency_resets, 1u);
}

uint64_t g_fake_ms;
uint64_t fake_clock() { return g_fake_ms; }

// Pushes a short block at the given time and returns what the producer logged.
std::string push_at(uint64_t ms)
{
    g_fake_ms = ms;
    const auto b = chip_block(8, [](int32_t, int) { return int16_t{0}; });
    testing::internal::CaptureStderr();
    eng_audio_push(b.data(), 8);
    return testing::internal::GetCapturedStderr();
}

uint32_t queued()
{
    const eng_audio_stats s = eng_audio_stats_now();
    return s.head - s.tail;
}

TEST_F(audio_test, ProducerReportsSilenceAndResetsEveryThreeSeconds)
{
    eng_audio_test_clock(fake_clock);
    EXPECT_EQ(push_at(1000), "");  // the first push only starts the clock
    queue_constant(2880, 1000);
    callback(queued() + 480);  // 480 frames dry: 10 ms; the cushion grows to 3,840
    queue_constant(4 * 3840 + 1 - queued(), 1000);
    callback(16);  // more than four cushions queued: one latency reset
    EXPECT_EQ(push_at(3999), "");
    EXPECT_EQ(push_at(4000), "[AUDIO] the sound card ran dry: 480 samples of silence (10 ms) and 1 latency resets in "
                             "the last 3.0 s -- the game did not deliver sound fast enough (heard as pops); a slow "
                             "frame, or the window busy\n");
    EXPECT_EQ(push_at(7000), "");  // nothing new: no line, but the period restarts
    callback(queued() + 96);
    EXPECT_EQ(push_at(9999), "");
    EXPECT_EQ(push_at(10500), "[AUDIO] the sound card ran dry: 96 samples of silence (2 ms) and 0 latency resets in "
                              "the last 3.5 s -- the game did not deliver sound fast enough (heard as pops); a slow "
                              "frame, or the window busy\n");
    eng_audio_test_clock(nullptr);
}

TEST_F(audio_test, PerSecondLineOnlyWithTheSwitch)
{
    for (const bool on : {false, true}) {
        if (on)
            setenv("ENG_AUDIOLOG", "1", 1);
        eng_audio_test_reset(2880);  // the cushion cannot grow, so every dry frame is delivered and counted
        unsetenv("ENG_AUDIOLOG");
        queue_constant(2880, 1000);
        testing::internal::CaptureStderr();
        callback(2880);
        callback(48000 - 2880 - 1);
        const std::string before = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        callback(1);
        callback(47999);
        const std::string first = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        callback(1);
        const std::string second = testing::internal::GetCapturedStderr();
        EXPECT_EQ(before, "") << on;
        EXPECT_EQ(first, on ? "[AUDIO] second: 45120 underrun samples, ring 0, cushion 60 ms, latency resets 0\n" : "");
        EXPECT_EQ(second, on ? "[AUDIO] second: 48000 underrun samples, ring 0, cushion 60 ms, latency resets 0\n" : "");
    }
}

// Runs with SDL's real device path on a driver that needs no sound card.
struct audio_device_test : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override
    {
        // A folder of this run's own: two runs of the suite at once do not meet.
        std::string tmpl = (std::filesystem::temp_directory_path() /
                            (std::string("qf_audio_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             "_XXXXXX")).string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << tmpl << ": " << std::strerror(errno);
        dir = tmpl;
        eng_audio_test_reset(6720);
    }
    void TearDown() override
    {
        eng_audio_close();
        for (const char* v : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY", "ENG_AUDIO_MAXMS", "ENG_OUTPUT_GAIN",
                              "ENG_AUDIO_SAMPLES"})
            unsetenv(v);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(audio_device_test, UnknownDriverFailsWithSdlsText)
{
    setenv("SDL_AUDIODRIVER", "bogus", 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(eng_audio_open());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("[AUDIO] SDL audio: ", 0), 0u) << log;
}

TEST_F(audio_device_test, EnvironmentSwitchesAtOpen)
{
    const struct { const char* maxms; const char* gain; const char* samples; uint32_t target_max; double out_gain;
                   const char* line; const char* refusal; } cases[] = {
        {nullptr, nullptr, nullptr, 6720, 2.4, "[AUDIO] output 48000 Hz stereo, 1024-sample buffer, gain x2.40\n", nullptr},
        {"1000", "3.5", "512", 14400, 3.5, "[AUDIO] output 48000 Hz stereo, 512-sample buffer, gain x3.50\n", nullptr},
        {"10", "nan", nullptr, 2880, 2.4, nullptr, "[AUDIO] ENG_OUTPUT_GAIN=nan ignored"},
        {"60", "inf", nullptr, 2880, 2.4, nullptr, "[AUDIO] ENG_OUTPUT_GAIN=inf ignored"},
        {nullptr, "-2", nullptr, 6720, 0.0, "gain x0.00\n", nullptr},
        {nullptr, "0", nullptr, 6720, 0.0, "gain x0.00\n", nullptr},
        {nullptr, nullptr, "-1", 6720, 2.4, "1024-sample buffer", "[AUDIO] ENG_AUDIO_SAMPLES=-1 ignored"},
        {nullptr, nullptr, "65535", 6720, 2.4, "1024-sample buffer", "[AUDIO] ENG_AUDIO_SAMPLES=65535 ignored"},
    };
    for (const auto& c : cases) {
        eng_audio_test_reset(6720);
        eng_audio_set_gain(2.4);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (auto [name, v] : {std::pair{"ENG_AUDIO_MAXMS", c.maxms}, std::pair{"ENG_OUTPUT_GAIN", c.gain},
                               std::pair{"ENG_AUDIO_SAMPLES", c.samples}}) {
            if (v)
                setenv(name, v, 1);
            else
                unsetenv(name);
        }
        testing::internal::CaptureStderr();
        const bool ok = eng_audio_open();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << log;
        const eng_audio_stats s = eng_audio_stats_now();
        EXPECT_EQ(s.target_max, c.target_max) << log;
        EXPECT_DOUBLE_EQ(s.gain, c.out_gain) << log;
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        if (c.refusal) {
            EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
        }
        eng_audio_close();
    }
}

TEST_F(audio_device_test, DiskDriverPlaysAFadeInThenTheTone)
{
    const std::string file = (dir / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    eng_audio_set_gain(1.0);
    // The disk driver takes a 1,024-frame buffer every 100 ms (a fifth of
    // real time) and the pushes follow what it has taken, not the clock: the
    // ring stays just above the cushion, where the trim leaves the pitch
    // alone, and only a test thread that stops for 280 ms would let it run
    // dry, however late either thread runs on a loaded machine.
    setenv("SDL_DISKAUDIODELAY", "100", 1);
    ASSERT_TRUE(eng_audio_open());
    // The fade-in follows a pull that found the ring short of the cushion.
    // The device thread's first pull may come after the cushion is queued,
    // so one pull is made here, under the device's lock, before any frame is.
    SDL_AudioDeviceID id = 0;
    for (SDL_AudioDeviceID d = 1; d < 64 && !id; d++)
        if (SDL_GetAudioDeviceStatus(d) == SDL_AUDIO_PLAYING)
            id = d;
    ASSERT_NE(id, 0u) << "no playing device";
    std::vector<uint8_t> pull(4096, 0xAA);
    SDL_LockAudioDevice(id);
    audio_cb(nullptr, pull.data(), static_cast<int>(pull.size()));
    SDL_UnlockAudioDevice(id);
    EXPECT_EQ(pull, std::vector<uint8_t>(4096, 0)) << "an empty ring plays silence";
    // 1 kHz at the chip's rate.
    const double chip_rate = 16384000.0 / 192.0;
    int64_t t = 0;
    const uint32_t first_tail = eng_audio_stats_now().tail;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const eng_audio_stats s = eng_audio_stats_now();
        if (s.tail - first_tail >= 2 * 4800 + 2048)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the device took " << s.tail - first_tail << " frames";
        if (s.head - s.tail >= s.target + 512) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const auto in = chip_block(512, [&](int32_t i, int) {
            return static_cast<int16_t>(std::lround(8000 * std::sin(2 * k_tone_pi * 1000.0 * static_cast<double>(t + i) / chip_rate)));
        });
        t += 512;
        eng_audio_push(in.data(), 512);
    }
    eng_audio_close();

    std::ifstream g(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    ASSERT_GT(pcm.size(), 2u * 9600) << "the device wrote " << bytes.size() << " bytes";

    size_t first = 0;
    while (first < pcm.size() && pcm[first] == 0)
        first += 2;
    ASSERT_LT(first + 2 * 4800, pcm.size());
    // The fade-in: the first sounding frames are quiet.
    int32_t early = 0;
    for (size_t i = first; i < first + 2 * 60; i += 2)
        early = std::max<int32_t>(early, std::abs(pcm[i]));
    EXPECT_LT(early, 8000 / 4);
    std::vector<int16_t> body(pcm.begin() + static_cast<std::ptrdiff_t>(first + 2 * 480),
                              pcm.begin() + static_cast<std::ptrdiff_t>(first + 2 * 4800));
    const double a = tone_amplitude(body, 0, 2, 1000.0, 48000.0);
    EXPECT_NEAR(a, 8000, 400);
    EXPECT_NEAR(tone_amplitude(body, 1, 2, 1000.0, 48000.0), 8000, 400);
    EXPECT_LT(tone_amplitude(body, 0, 2, 1500.0, 48000.0), a / 20);
}

}  // namespace
