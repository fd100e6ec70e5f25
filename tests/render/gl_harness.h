// Real GL for tests: Mesa's software rasteriser through EGL's surfaceless
// platform, with framebuffer objects to draw into and read back.
#pragma once
#include "render/gl/qgl_api.h"

#include <cstdint>
#include <string>
#include <vector>

// Creates a 4.3 core context once per process and fills g_gl from EGL.
// False (with a reason on stderr) when the machine has no such context.
bool glh_open();
// Destroys the context that glh_open made and makes a new one in its place,
// as a host does when it closes and opens again; false when that fails.
bool glh_remake();

struct glh_target {
    GLuint fbo = 0, rb = 0;
    int w = 0, h = 0;
};
glh_target glh_target_make(int w, int h);
void glh_target_free(glh_target& t);

// RGBA rows bottom-up, as GL reads them.
std::vector<uint8_t> glh_read(const glh_target& t);
std::vector<uint8_t> glh_read_layer(GLuint array_texture, int layer, int x, int y, int w, int h);

// Pixel (x, y) of a read-back image with y counted from the bottom.
inline const uint8_t* glh_px(const std::vector<uint8_t>& img, int w, int x, int y)
{
    return &img[(size_t(y) * size_t(w) + size_t(x)) * 4];
}

// The desktop projection that maps board pixel (px, py) of a 640 x 480 view
// onto framebuffer pixel (px, 479 - py) with the flat camera (320, 240, 500).
void glh_desktop_projection(float out[16]);
void glh_identity(float out[16]);

// Starts a view of eye into t the way the host does: target, viewport, the
// identity view with the desktop projection, and a clear to the colour given.
void glh_begin_view(int eye, const glh_target& t, float r, float g, float b, float a);

// Writes an RGBA image (rows bottom-up) as a PNG; false on any failure.
bool glh_write_png(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h);
// Reads a PNG that glh_write_png wrote (8-bit RGBA, no filters) back into
// rows bottom-up; false for anything else.
bool glh_read_png(const std::string& path, std::vector<uint8_t>* rgba, int* w, int* h);

// The folder for the images of a failing case: <build tree>/tests/render/
// failed-images/<suite>.<case>/ (ending in a separator), made when missing;
// one per case, so that parallel cases and runs of other build trees keep
// their own.
std::string glh_failed_images_dir(const char* suite, const char* test);

// Compares an image with a golden PNG: no pixel may differ by more than
// tolerance in any channel, except at most outlier_share of them (edges).
// With QF_UPDATE_GOLDENS set the golden is rewritten instead. On a mismatch
// the actual, expected and difference images are written into out_dir (a
// folder name ending in a separator, made when missing) as <golden's
// name>-actual.png, -expected.png and -diff.png, and named in *report.
bool glh_match_golden(const std::string& golden, const std::vector<uint8_t>& rgba, int w, int h,
                      int tolerance, double outlier_share, const std::string& out_dir,
                      std::string* report);
