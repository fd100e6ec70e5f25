// The host's arithmetic that needs no window or runtime: eye sizes, the
// display-rate choice, the game's pacing against the display clock, view and
// projection matrices, the recoil curve and the desktop picture's letterbox.
#pragma once
#include <cstdint>

// One game frame at 59.906 frames per second.
inline constexpr int64_t QHOST_GAME_PERIOD_NS = 16692818;
// A gap past this in either direction restarts the count from the display.
inline constexpr int64_t QHOST_RESYNC_NS = 250000000;

struct qeye_limits {
    uint32_t rec_w, rec_h;   // runtime's recommendation
    uint32_t max_w, max_h;   // runtime's largest image rectangle
    int32_t tex_max, rb_max; // GL_MAX_TEXTURE_SIZE, GL_MAX_RENDERBUFFER_SIZE
    int32_t vp_w, vp_h;      // GL_MAX_VIEWPORT_DIMS
};
struct qeye_size {
    uint32_t w, h;
    bool preset_rejected;  // a preset was asked for and did not fit
};
// Preset 0 keeps the derived size; w or h 0 in the result fails the open.
qeye_size qhost_eye_size(const qeye_limits& lim, int32_t preset);
// Width and height of a resolution preset (1..5); false for any other value.
bool qhost_preset_size(int32_t preset, uint32_t* w, uint32_t* h);

float qrefresh_choose(const float* rates, uint32_t count, float preference);

// Step at the end of an OpenXR frame: live = tracked, focused and not paused.
// Returns true when a game frame is released; deadline is updated either way.
bool qhost_pace(int64_t* deadline, int64_t display_time, bool live);
// Release without a new display frame while the display lags the game.
bool qhost_catch_up(int64_t* deadline, int64_t last_display_time, bool live);

// Hamilton product and rotation of a vector by a unit quaternion (x, y, z, w).
void qhost_quat_mul(const float a[4], const float b[4], float out[4]);
void qhost_quat_rotate(const float q[4], const float v[3], float out[3]);
// Heading of the view direction -Z about +Y.
float qhost_yaw(const float q[4]);
// View matrix of an eye pose in the recentred frame whose origin is at
// origin with yaw-only rotation origin_rot.
void qhost_view_matrix(const float eye_pos[3], const float eye_rot[4], const float origin[3],
                       const float origin_rot[4], float out[16]);
// Infinite-far projection with the near plane at 0.02 m, from fov angles.
void qhost_projection(float left, float right, float up, float down, float out[16]);

// Recoil amount 0..1 for the gun model, t_ms since the recoil began (0 = none).
float qhost_recoil(uint64_t now_ms, uint64_t started_ms);

struct qdesk_aim {
    int32_t cw, ch;   // the 4:3 picture inside the drawable
    float nx, ny;
    bool valid;
};
// Window size (ww, wh) and drawable size (dw, dh) must all be positive.
qdesk_aim qhost_letterbox(int32_t dw, int32_t dh, int32_t ww, int32_t wh, int32_t mx, int32_t my);
void qhost_desktop_projection(int32_t dw, int32_t dh, int32_t cw, int32_t ch, float out[16]);
// Next desktop frame time in counter ticks at frequency f; 0 resynchronises.
uint64_t qhost_desktop_deadline(uint64_t deadline, uint64_t now, uint64_t f);
