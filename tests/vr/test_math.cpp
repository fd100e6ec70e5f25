// The host's arithmetic as tables: eye sizes, refresh-rate choice, pacing
// against an independent count, matrices, recoil and the desktop letterbox.
#include "vr/qhost_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

TEST(EyeSize, Table)
{
    struct row {
        qeye_limits lim;
        int32_t preset;
        uint32_t w, h;
        bool rejected;
    };
    const row rows[] = {
        {{320, 336, 2880, 2880, 16384, 16384, 16384, 16384}, 0, 320, 336, false},
        // The larger side is capped at 2160, aspect kept.
        {{2064, 2208, 4096, 4096, 16384, 16384, 16384, 16384}, 0, 2019, 2160, false},
        {{4000, 2000, 8192, 8192, 16384, 16384, 16384, 16384}, 0, 2160, 1080, false},
        // Runtime and GL limits clamp each side.
        {{2000, 2000, 1500, 1800, 16384, 16384, 16384, 16384}, 0, 1500, 1800, false},
        {{2000, 2000, 4096, 4096, 1024, 2048, 16384, 16384}, 0, 1024, 1024, false},
        {{2000, 2000, 4096, 4096, 16384, 16384, 900, 700}, 0, 900, 700, false},
        {{2000, 2000, 4096, 4096, 16384, -1, 16384, 16384}, 0, 0, 0, false},
        // Presets: fitting ones replace the size, others keep it and say so.
        {{320, 336, 4096, 4096, 16384, 16384, 16384, 16384}, 1, 1280, 1344, false},
        {{320, 336, 4096, 4096, 16384, 16384, 16384, 16384}, 5, 3360, 3520, false},
        {{320, 336, 2880, 2880, 16384, 16384, 16384, 16384}, 5, 320, 336, true},
        {{320, 336, 2880, 2880, 16384, 16384, 16384, 16384}, 6, 320, 336, true},
        {{320, 336, 2880, 2880, 16384, 16384, 16384, 16384}, -1, 320, 336, true},
        // A zero recommendation gives a zero size instead of a division by zero.
        {{0, 0, 2880, 2880, 16384, 16384, 16384, 16384}, 0, 0, 0, false},
        {{0, 336, 2880, 2880, 16384, 16384, 16384, 16384}, 0, 0, 336, false},
    };
    for (const auto& r : rows) {
        qeye_size s = qhost_eye_size(r.lim, r.preset);
        SCOPED_TRACE(testing::Message() << r.lim.rec_w << "x" << r.lim.rec_h << " preset " << r.preset);
        EXPECT_EQ(s.w, r.w);
        EXPECT_EQ(s.h, r.h);
        EXPECT_EQ(s.preset_rejected, r.rejected);
    }
}

TEST(RefreshChoice, Table)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct row {
        std::vector<float> rates;
        float preference;
        float want;
    };
    const row rows[] = {
        {{72, 80, 90, 120}, 120, 120},
        {{72, 80, 90, 120}, 100, 90},
        {{72, 80, 90, 120}, 60, 72},
        {{72, 90, 120}, 90, 90},
        {{72, 90, 120}, 90.05f, 90},   // within 0.1 Hz
        {{72, 90, 120}, 0, 120},       // no preference: 120
        {{72, 90, 120}, -5, 120},
        {{72, 90, 120}, nan, 120},
        {{72, 90, 120}, inf, 120},
        {{120, 90, 72}, 100, 90},      // order does not matter for "highest below"
        {{0, -72, nan, inf}, 90, 0},   // nothing qualifies
        {{}, 90, 0},
        {{nan, 144}, 90, 144},         // only above: the lowest
        {{144, 165}, 90, 144},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "preference " << r.preference << " rates " << r.rates.size());
        EXPECT_EQ(qrefresh_choose(r.rates.data(), static_cast<uint32_t>(r.rates.size()), r.preference), r.want);
    }
}

// The frame loop's two pacing decisions driven by a display clock: returns the
// number of game frames released over the given display frames.
struct pace_run {
    uint32_t released;
    uint32_t catch_ups;
    uint32_t max_burst;  // most game frames released between two display frames
};
static pace_run run_display(int64_t period, uint32_t frames, int64_t start, int64_t stall_at = -1,
                            int64_t stall_ns = 0)
{
    int64_t deadline = 0, last = 0, t = start;
    pace_run r{};
    for (uint32_t k = 0; k < frames; ++k) {
        uint32_t burst = 0;
        while (qhost_catch_up(&deadline, last, true)) {
            ++r.catch_ups;
            ++r.released;
            ++burst;
        }
        if (static_cast<int64_t>(k) == stall_at)
            t += stall_ns;
        last = t;
        if (qhost_pace(&deadline, t, true)) {
            ++r.released;
            ++burst;
        }
        r.max_burst = std::max(r.max_burst, burst);
        t += period;
    }
    return r;
}

TEST(Pacing, GameFramesPerDisplaySecondAtEachRate)
{
    // Independent count: the game's frames that fall due within the display
    // time covered, one period of the game each, starting at the first frame.
    for (double hz : {72.0, 90.0, 120.0, 45.0, 59.906}) {
        int64_t period = static_cast<int64_t>(std::llround(1e9 / hz));
        uint32_t frames = static_cast<uint32_t>(hz * 10);  // ten seconds
        pace_run r = run_display(period, frames, 1000000000);
        double covered = static_cast<double>(period) * (frames - 1);
        double expect = std::floor(covered / QHOST_GAME_PERIOD_NS) + 1;
        SCOPED_TRACE(hz);
        EXPECT_NEAR(r.released, expect, 1.0);
        if (hz > 59.906) {
            EXPECT_EQ(r.catch_ups, 0u);
        } else if (hz < 59.0) {
            EXPECT_GT(r.catch_ups, 0u);
        }
    }
    // At 72 Hz about 83 % of display frames release a game frame, at 120 Hz half.
    pace_run r72 = run_display(13888889, 720, 1000000000);
    EXPECT_NEAR(r72.released / 720.0, 0.832, 0.01);
    pace_run r120 = run_display(8333333, 1200, 1000000000);
    EXPECT_NEAR(r120.released / 1200.0, 0.499, 0.01);
}

TEST(Pacing, StallResynchronisesWithoutBurst)
{
    pace_run r = run_display(11111111, 300, 1000000000, 150, 300000000);
    EXPECT_EQ(r.max_burst, 1u);  // no 18 catch-up frames after the stall
    // A gap below the resync limit is caught up instead.
    pace_run small = run_display(11111111, 300, 1000000000, 150, 100000000);
    EXPECT_GE(small.max_burst, 5u);
}

TEST(Pacing, FrozenThenOneFrameOnResume)
{
    int64_t deadline = 0;
    EXPECT_TRUE(qhost_pace(&deadline, 1000, true));
    EXPECT_EQ(deadline, 1000 + QHOST_GAME_PERIOD_NS);
    EXPECT_FALSE(qhost_pace(&deadline, 2000, false));
    EXPECT_EQ(deadline, 0);
    EXPECT_FALSE(qhost_catch_up(&deadline, 5000000000, true));  // no catch-up from 0
    EXPECT_TRUE(qhost_pace(&deadline, 5000000000, true));
    EXPECT_EQ(deadline, 5000000000 + QHOST_GAME_PERIOD_NS);
    // A deadline far ahead of the display (rate change) restarts too.
    deadline = 9000000000;
    EXPECT_TRUE(qhost_pace(&deadline, 5000000000, true));
    EXPECT_EQ(deadline, 5000000000 + QHOST_GAME_PERIOD_NS);
    // Not live: no catch-up.
    deadline = 100;
    EXPECT_FALSE(qhost_catch_up(&deadline, 200, false));
    EXPECT_EQ(deadline, 100);
}

static void expect_matrix(const float* got, const float* want, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " element " << i;
}

TEST(Matrices, ProjectionTable)
{
    struct row {
        float l, r, u, d;
        float m0, m5, m8, m9;
    };
    const float q = static_cast<float>(M_PI / 4);
    const row rows[] = {
        {-q, q, q, -q, 1.0f, 1.0f, 0.0f, 0.0f},
        {-q, std::atan(0.5f), q, -q, 2.0f / 1.5f, 1.0f, -0.5f / 1.5f, 0.0f},
        {-q, q, std::atan(2.0f), -q, 1.0f, 2.0f / 3.0f, 0.0f, 1.0f / 3.0f},
    };
    for (const auto& r : rows) {
        float m[16];
        qhost_projection(r.l, r.r, r.u, r.d, m);
        float want[16] = {};
        want[0] = r.m0;
        want[5] = r.m5;
        want[8] = r.m8;
        want[9] = r.m9;
        want[10] = -1;
        want[11] = -1;
        want[14] = -0.04f;
        expect_matrix(m, want, "projection");
    }
}

// Reference: the inverse of the recentred pose built as a 4x4 product and
// inverted generally, compared with the host's closed form.
static void mat_from_pose(const float p[3], const float q[4], double m[16])
{
    double x = q[0], y = q[1], z = q[2], w = q[3];
    double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    for (int i = 0; i < 16; ++i)
        m[i] = 0;
    for (int c = 0; c < 3; ++c)
        for (int rr = 0; rr < 3; ++rr)
            m[c * 4 + rr] = r[rr][c];
    for (int rr = 0; rr < 3; ++rr)
        m[12 + rr] = p[rr];
    m[15] = 1;
}
static void mat_mul(const double a[16], const double b[16], double out[16])
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = s;
        }
}
static void rigid_inverse(const double m[16], double out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = 0;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            out[c * 4 + r] = m[r * 4 + c];
    for (int r = 0; r < 3; ++r)
        out[12 + r] = -(out[r] * m[12] + out[4 + r] * m[13] + out[8 + r] * m[14]);
    out[15] = 1;
}

TEST(Matrices, ViewMatchesInverseOfRecentredPose)
{
    uint32_t seed = 20261218;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int k = 0; k < 200; ++k) {
        float q[4] = {u(rng), u(rng), u(rng), u(rng)};
        float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (float& c : q)
            c /= len;
        float p[3] = {u(rng), 1.6f + u(rng) * 0.3f, u(rng)};
        float yaw = u(rng) * 3.1f;
        float o[4] = {0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
        float origin[3] = {u(rng), 1.5f, u(rng)};
        float got[16];
        qhost_view_matrix(p, q, origin, o, got);
        // World (LOCAL) = T(origin) R(o) * recentred; eye pose in recentred =
        // inverse(T(origin) R(o)) * pose; view = inverse of that.
        double pose[16], frame[16], frame_inv[16], rel[16], view[16];
        mat_from_pose(p, q, pose);
        mat_from_pose(origin, o, frame);
        rigid_inverse(frame, frame_inv);
        mat_mul(frame_inv, pose, rel);
        rigid_inverse(rel, view);
        for (int i = 0; i < 16; ++i)
            ASSERT_NEAR(got[i], view[i], 2e-5) << "seed " << seed << " case " << k << " element " << i;
    }
}

TEST(Matrices, YawOfHeadings)
{
    for (float deg : {0.0f, 30.0f, 90.0f, -90.0f, 179.0f, -135.0f}) {
        float h = deg * static_cast<float>(M_PI) / 180.0f;
        float pitch = 0.3f;
        // Yaw about +Y, then pitch about the local X: yaw must ignore pitch.
        float qy[4] = {0, std::sin(h / 2), 0, std::cos(h / 2)};
        float qx[4] = {std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)};
        float q[4];
        qhost_quat_mul(qy, qx, q);
        EXPECT_NEAR(qhost_yaw(q), h, 1e-5f) << deg;
    }
}

TEST(Recoil, Curve)
{
    struct row {
        uint64_t now, started;
        float want;
    };
    const row rows[] = {
        {1000, 0, 0.0f},  // no recoil yet
        {1000, 1000, 0.0f},
        {1006, 1000, std::sin(6 * 0.0872664675f)},
        {1017, 1000, std::sin(17 * 0.0872664675f)},
        {1018, 1000, 1.0f},
        {1084, 1000, 0.5f},
        {1149, 1000, 1.0f - (131.0f / 132) * (131.0f / 132) * (3 - 2 * 131.0f / 132)},
        {1150, 1000, 0.0f},
        {999, 1000, 0.0f},  // clock behind the start
    };
    for (const auto& r : rows)
        EXPECT_NEAR(qhost_recoil(r.now, r.started), r.want, 1e-5f) << r.now - r.started;
    EXPECT_GT(qhost_recoil(1017, 1000), 0.99f);
}

TEST(Desktop, LetterboxAim)
{
    struct row {
        int32_t dw, dh, ww, wh, mx, my;
        int32_t cw, ch;
        float nx, ny;
        bool valid;
    };
    const row rows[] = {
        {1280, 960, 1280, 960, 640, 480, 1280, 960, 0.5f, 0.5f, true},
        {1280, 960, 1280, 960, 0, 0, 1280, 960, 0.0f, 0.0f, true},
        {1920, 1080, 1920, 1080, 240, 540, 1440, 1080, 0.0f, 0.5f, true},
        {1920, 1080, 1920, 1080, 1680, 540, 1440, 1080, 1.0f, 0.5f, true},
        {1920, 1080, 1920, 1080, 239, 540, 1440, 1080, -1.0f / 1440, 0.5f, false},
        {1920, 1080, 1920, 1080, 1681, 540, 1440, 1080, 1 + 1.0f / 1440, 0.5f, false},
        // Tall window: bars above and below.
        {800, 1000, 800, 1000, 400, 200, 800, 600, 0.5f, 0.0f, true},
        {800, 1000, 800, 1000, 400, 199, 800, 600, 0.5f, -1.0f / 600, false},
        // HiDPI: drawable twice the window.
        {2560, 1920, 1280, 960, 640, 480, 2560, 1920, 0.5f, 0.5f, true},
        {3840, 2160, 1920, 1080, 240, 540, 2880, 2160, 0.0f, 0.5f, true},
    };
    for (const auto& r : rows) {
        qdesk_aim a = qhost_letterbox(r.dw, r.dh, r.ww, r.wh, r.mx, r.my);
        SCOPED_TRACE(testing::Message() << r.dw << "x" << r.dh << " at " << r.mx << "," << r.my);
        EXPECT_EQ(a.cw, r.cw);
        EXPECT_EQ(a.ch, r.ch);
        EXPECT_NEAR(a.nx, r.nx, 1e-6f);
        EXPECT_NEAR(a.ny, r.ny, 1e-6f);
        EXPECT_EQ(a.valid, r.valid);
    }
}

TEST(Desktop, ProjectionKeepsFourByThree)
{
    struct row {
        int32_t dw, dh;
        float m0, m5;
    };
    const row rows[] = {
        {1280, 960, 1.5625f, 2.0833335f},
        {1920, 1080, 1.5625f * 1440 / 1920, 2.0833335f},
        {800, 1000, 1.5625f, 2.0833335f * 600 / 1000},
    };
    for (const auto& r : rows) {
        qdesk_aim a = qhost_letterbox(r.dw, r.dh, r.dw, r.dh, 0, 0);
        float m[16];
        qhost_desktop_projection(r.dw, r.dh, a.cw, a.ch, m);
        float want[16] = {};
        want[0] = r.m0;
        want[5] = r.m5;
        want[10] = want[11] = -1;
        want[14] = -0.04f;
        expect_matrix(m, want, "desktop projection");
    }
}

TEST(Desktop, DeadlineWithInjectedCounter)
{
    const uint64_t f = 1000000000;
    const uint64_t step = f * 1000 / 59906;
    EXPECT_EQ(step, 16692818u);
    uint64_t d = qhost_desktop_deadline(0, 5000, f);
    EXPECT_EQ(d, 5000 + step);
    // On time or a little late: the grid is kept.
    EXPECT_EQ(qhost_desktop_deadline(d, d + 1000, f), d + step);
    EXPECT_EQ(qhost_desktop_deadline(d, d + f / 4, f), d + step);
    // More than a quarter second late: resynchronised to now.
    EXPECT_EQ(qhost_desktop_deadline(d, d + f / 4 + 1, f), d + f / 4 + 1 + step);
    // At another counter frequency the step scales.
    EXPECT_EQ(qhost_desktop_deadline(0, 0, 10000000), 10000000ull * 1000 / 59906);
}
