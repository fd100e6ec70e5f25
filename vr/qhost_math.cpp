/*
 * Does the arithmetic of the VR and desktop display: eye image sizes, refresh rate, frame pacing,
 * view and projection matrices, the recoil curve and the letterboxed picture. Nothing is kept
 * between calls; the pacing deadlines belong to the caller, who passes them back each time.
 * Quaternions are x, y, z, w and taken as unit length. The 16-element matrices are column-major
 * for GL, while the internal 3 x 3 ones are row-major, so the view matrix is built by swapping
 * indices.
 */
#include "vr/qhost_math.h"

#include <algorithm>
#include <cmath>

// Row 0 only fills the place of "no preset", so that a preset number is also its row.
static const uint32_t preset_sizes[6][2] = {
    {0, 0}, {1280, 1344}, {1680, 1760}, {2550, 2640}, {2940, 3080}, {3360, 3520},
};

bool qhost_preset_size(int32_t preset, uint32_t* w, uint32_t* h)
{
    if (preset < 1 || preset > 5)
        return false;
    *w = preset_sizes[preset][0];
    *h = preset_sizes[preset][1];
    return true;
}

// Turns a negative limit into 0 rather than a huge unsigned number that would limit nothing.
static uint32_t positive(int32_t v) { return v > 0 ? static_cast<uint32_t>(v) : 0; }

// Shrinks the recommended size until its larger side is at most 2160, then clamps each side to the
// limits: 4000 x 4320 becomes 2000 x 2160. A preset replaces that size only if both its sides fit;
// otherwise the computed size stays and preset_rejected is set, as for an unknown preset number.
qeye_size qhost_eye_size(const qeye_limits& lim, int32_t preset)
{
    qeye_size out{};
    uint32_t larger = std::max(lim.rec_w, lim.rec_h);
    if (larger == 0)
        return out;  // nothing to scale: the caller fails on the zero size
    // In double: a 2160 cap divided by the side in integers would lose the
    // aspect and a zero side would divide by zero.
    double s = std::min(2160.0 / static_cast<double>(larger), 1.0);
    uint32_t w = static_cast<uint32_t>(std::trunc(lim.rec_w * s));
    uint32_t h = static_cast<uint32_t>(std::trunc(lim.rec_h * s));
    uint32_t limit = std::min(positive(lim.tex_max), positive(lim.rb_max));
    uint32_t max_w = std::min({lim.max_w, limit, positive(lim.vp_w)});
    uint32_t max_h = std::min({lim.max_h, limit, positive(lim.vp_h)});
    w = std::min(w, max_w);
    h = std::min(h, max_h);
    if (preset != 0) {
        uint32_t pw = 0, ph = 0;
        if (!qhost_preset_size(preset, &pw, &ph) || pw > max_w || ph > max_h) {
            out.preset_rejected = true;
        } else {
            w = pw;
            h = ph;
        }
    }
    out.w = w;
    out.h = h;
    return out;
}

// Takes a rate within 0.1 of the target, else the highest below it, else the lowest there is. From
// 72, 90 and 120, a preference of 100 gives 90 and one of 60 gives 72. Returns 0 when no rate is
// usable.
float qrefresh_choose(const float* rates, uint32_t count, float preference)
{
    float target = std::isfinite(preference) && preference > 0.0f ? preference : 120.0f;
    float below = 0.0f, lowest = 0.0f;
    bool have_below = false, have_any = false;
    for (uint32_t i = 0; rates && i < count; ++i) {
        float r = rates[i];
        if (!std::isfinite(r) || r <= 0.0f)
            continue;
        if (std::fabs(r - target) < 0.1f)
            return r;
        if (r < target && (!have_below || r > below)) {
            below = r;
            have_below = true;
        }
        if (!have_any || r < lowest) {
            lowest = r;
            have_any = true;
        }
    }
    if (have_below)
        return below;
    return have_any ? lowest : 0.0f;
}

// Answers whether a game frame is due at this display time. A deadline of 0 means no schedule yet,
// and so does losing live, which resets it.
bool qhost_pace(int64_t* deadline, int64_t display_time, bool live)
{
    if (!live) {
        *deadline = 0;
        return false;
    }
    int64_t d = *deadline;
    // A gap beyond the resync limit, in either direction, starts a new schedule; otherwise a stall
    // would be followed by a burst of frames, or a clock jump by a long wait.
    if (d == 0 || d - display_time > QHOST_RESYNC_NS || display_time - d > QHOST_RESYNC_NS) {
        *deadline = display_time + QHOST_GAME_PERIOD_NS;
        return true;
    }
    if (display_time >= d) {
        *deadline = d + QHOST_GAME_PERIOD_NS;
        return true;
    }
    return false;
}

// Answers whether the last shown time has already reached the next deadline, so one more game
// frame is owed. It moves on one period per call and does not start a schedule itself; that is
// left to qhost_pace.
bool qhost_catch_up(int64_t* deadline, int64_t last_display_time, bool live)
{
    int64_t d = *deadline;
    if (d == 0 || !live || last_display_time < d)
        return false;
    // Too far behind: the backlog is dropped and counting restarts from the last shown time.
    if (last_display_time - d > QHOST_RESYNC_NS)
        d = last_display_time;
    *deadline = d + QHOST_GAME_PERIOD_NS;
    return true;
}

// The product applies b first, then a. All four results are computed before out is written, so out
// may be a or b.
void qhost_quat_mul(const float a[4], const float b[4], float out[4])
{
    float x = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    float y = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    float z = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    float w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

// Row-major 3 x 3 rotation of a unit quaternion.
static void quat_matrix(const float q[4], float m[3][3])
{
    float x = q[0], y = q[1], z = q[2], w = q[3];
    m[0][0] = 1 - 2 * (y * y + z * z);
    m[0][1] = 2 * (x * y - z * w);
    m[0][2] = 2 * (x * z + y * w);
    m[1][0] = 2 * (x * y + z * w);
    m[1][1] = 1 - 2 * (x * x + z * z);
    m[1][2] = 2 * (y * z - x * w);
    m[2][0] = 2 * (x * z - y * w);
    m[2][1] = 2 * (y * z + x * w);
    m[2][2] = 1 - 2 * (x * x + y * y);
}

void qhost_quat_rotate(const float q[4], const float v[3], float out[3])
{
    float m[3][3];
    quat_matrix(q, m);
    float r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

// The angle about y of the rotated +z axis, in radians: 0 for no rotation, pi/2 for a quarter turn
// about y.
float qhost_yaw(const float q[4])
{
    float x = q[0], y = q[1], z = q[2], w = q[3];
    return std::atan2(2.0f * (x * z + w * y), 1.0f - 2.0f * (x * x + y * y));
}

// Expresses the eye's pose relative to the origin pose, then inverts it, since a view matrix moves
// the world into eye space.
void qhost_view_matrix(const float eye_pos[3], const float eye_rot[4], const float origin[3],
                       const float origin_rot[4], float out[16])
{
    // For a unit quaternion the conjugate is the inverse, so this undoes the origin's rotation.
    const float c[4] = {-origin_rot[0], -origin_rot[1], -origin_rot[2], origin_rot[3]};
    float q_rel[4];
    qhost_quat_mul(c, eye_rot, q_rel);
    const float d[3] = {eye_pos[0] - origin[0], eye_pos[1] - origin[1], eye_pos[2] - origin[2]};
    float p_rel[3];
    qhost_quat_rotate(c, d, p_rel);
    float m[3][3];
    quat_matrix(q_rel, m);
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            out[col * 4 + row] = 0.0f;
    // Rotation part is R^T: element (row, col) = R(col, row).
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            out[col * 4 + row] = m[col][row];
    // The inverse's translation is -R^T p: an unrotated eye 1 along x moves the world by -1.
    for (int row = 0; row < 3; ++row)
        out[12 + row] = -(m[0][row] * p_rel[0] + m[1][row] * p_rel[1] + m[2][row] * p_rel[2]);
    out[15] = 1.0f;
}

// Takes the four half-angles in radians, signed, so left and down are normally negative and the
// view may be lopsided. Depth becomes 1 - 0.04 / distance: -1 at the near plane of 0.02 and
// approaching 1 with no far plane.
void qhost_projection(float left, float right, float up, float down, float out[16])
{
    float l = std::tan(left), r = std::tan(right), u = std::tan(up), d = std::tan(down);
    for (int i = 0; i < 16; ++i)
        out[i] = 0.0f;
    out[0] = 2.0f / (r - l);
    out[5] = 2.0f / (u - d);
    out[8] = (r + l) / (r - l);
    out[9] = (u + d) / (u - d);
    out[10] = -1.0f;
    out[11] = -1.0f;
    out[14] = -0.04f;
}

// Rises along a sine of 5 degrees per millisecond to 1 at 18 ms, then eases back to 0 at 150 ms;
// at 84 ms it is 0.5. A start of 0 means no shot.
float qhost_recoil(uint64_t now_ms, uint64_t started_ms)
{
    if (started_ms == 0 || now_ms < started_ms)
        return 0.0f;
    uint64_t t = now_ms - started_ms;
    if (t >= 150)
        return 0.0f;
    if (t <= 17)
        return static_cast<float>(std::sin(static_cast<double>(t) * 0.0872664675));
    double s = (static_cast<double>(t) - 18.0) / 132.0;
    return static_cast<float>(1.0 - s * s * (3.0 - 2.0 * s));
}

// Fits the largest 4:3 picture into the drawable and maps the mouse onto it. In 1920 x 1080 it is
// 1440 x 1080 with 240 at each side, so a mouse at x = 0 gives nx of about -0.17 and is not valid.
// Window and drawable sizes may differ, hence the scaling by dw / ww.
qdesk_aim qhost_letterbox(int32_t dw, int32_t dh, int32_t ww, int32_t wh, int32_t mx, int32_t my)
{
    qdesk_aim a{};
    a.cw = dw;
    a.ch = static_cast<int32_t>((3 * static_cast<int64_t>(dw)) / 4);
    if (a.ch > dh) {
        a.cw = static_cast<int32_t>((4 * static_cast<int64_t>(dh)) / 3);
        a.ch = dh;
    }
    float fdw = static_cast<float>(dw), fdh = static_cast<float>(dh);
    a.nx = (fdw * static_cast<float>(mx) / static_cast<float>(ww) - (fdw - static_cast<float>(a.cw)) / 2.0f) /
           static_cast<float>(a.cw);
    a.ny = (fdh * static_cast<float>(my) / static_cast<float>(wh) - (fdh - static_cast<float>(a.ch)) / 2.0f) /
           static_cast<float>(a.ch);
    a.valid = a.nx >= 0.0f && a.nx <= 1.0f && a.ny >= 0.0f && a.ny <= 1.0f;
    return a;
}

void qhost_desktop_projection(int32_t dw, int32_t dh, int32_t cw, int32_t ch, float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = 0.0f;
    out[0] = 1.5625f;
    out[5] = 2.0833335f;
    out[10] = -1.0f;
    out[11] = -1.0f;
    out[14] = -0.04f;
    // Only the axis with bars is narrowed, by the picture's share of it: 1440 of 1920 turns 1.5625
    // into 1.171875.
    if (static_cast<float>(dw) / static_cast<float>(dh) > 1.3333334f)
        out[0] = 1.5625f * static_cast<float>(cw) / static_cast<float>(dw);
    else
        out[5] = 2.0833335f * static_cast<float>(ch) / static_cast<float>(dh);
}

// Adds one period of f / 59.906, multiplying first to keep precision: 1000000 gives 16692. When
// unset or more than a quarter of f late, it counts from now instead of catching up.
uint64_t qhost_desktop_deadline(uint64_t deadline, uint64_t now, uint64_t f)
{
    if (deadline == 0 || now > deadline + f / 4)
        deadline = now;
    return deadline + (f * 1000) / 59906;
}
