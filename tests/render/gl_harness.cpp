/*
 * Gives render tests a real OpenGL context without a window, offscreen targets to draw into and a
 * comparison with stored PNG images. A test calls glh_open first, makes a target, starts a view on
 * it with glh_begin_view, draws, and passes the pixels of glh_read to glh_match_golden. Pixel
 * buffers here are RGBA bytes with the bottom row first, as GL returns them, and only the PNG
 * functions turn them over. The display, config and context live in file-level variables so that
 * the context can be replaced while the display stays open.
 */
#include "tests/render/gl_harness.h"

#include "render/gl/qgl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

void* egl_lookup(const char* name)
{
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

// Set by open_context and used again by glh_remake. A null g_config is a valid outcome and asks
// for a context that is tied to no config.
EGLDisplay g_dpy = EGL_NO_DISPLAY;
EGLConfig g_config = nullptr;
EGLContext g_ctx = EGL_NO_CONTEXT;

// Expects g_dpy and g_config to be set and desktop GL to be the bound API, since eglCreateContext
// makes a context for the API bound on the calling thread. The table is loaded last, once the
// context is current.
bool make_context()
{
    const EGLint ctx_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    g_ctx = eglCreateContext(g_dpy, g_config, EGL_NO_CONTEXT, ctx_attrs);
    if (g_ctx == EGL_NO_CONTEXT) {
        std::fprintf(stderr, "glh: no 4.3 core context (0x%x)\n", unsigned(eglGetError()));
        return false;
    }
    // No surfaces are given: drawing goes to framebuffer objects, so the context has no default
    // framebuffer to draw on.
    if (!eglMakeCurrent(g_dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, g_ctx)) {
        std::fprintf(stderr, "glh: cannot make the context current\n");
        return false;
    }
    return qgl_api_load(egl_lookup);
}

bool open_context()
{
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) {
        std::fprintf(stderr, "glh: no eglGetPlatformDisplayEXT\n");
        return false;
    }
    EGLDisplay dpy = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) {
        std::fprintf(stderr, "glh: no surfaceless EGL display\n");
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        std::fprintf(stderr, "glh: no desktop GL API\n");
        return false;
    }
    const EGLint config_attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    // Finding no config is not a failure; the context is then requested without one.
    if (!eglChooseConfig(dpy, config_attrs, &config, 1, &n) || n < 1) config = nullptr;
    g_dpy = dpy;
    g_config = config;
    return make_context();
}

// Most significant byte first, the order PNG uses: 640 becomes 00 00 02 80.
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length. An empty IEND therefore has length 0 and a checksum over its four type letters.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, out.data() + start, uInt(out.size() - start));
    put32(out, uint32_t(crc));
}

} // namespace

bool glh_open()
{
    // -1 is not tried yet, 0 failed, 1 open. A failure is remembered, so later calls return false
    // without trying again.
    static int state = -1;
    if (state < 0) {
        // Mesa's software rasteriser, a few threads, and small atlas pages keep
        // memory and time low; a caller's own settings win.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        setenv("ENG_ATLAS_DIM", "1024", 0);
        setenv("ENG_ATLAS_PREALLOC", "1", 0);
        state = open_context() ? 1 : 0;
    }
    // Loads the table again when it has been cleared since the context was opened. Only Enable is
    // tested, so a table with that entry set counts as loaded.
    if (state == 1 && !g_gl.Enable) state = qgl_api_load(egl_lookup) ? 1 : 0;
    return state == 1;
}

// The new context shares nothing with the old one: textures, buffers and framebuffers made before
// are gone, and names still held in a glh_target no longer refer to them.
bool glh_remake()
{
    if (g_ctx == EGL_NO_CONTEXT) return false;
    // Released first, because EGL puts off destroying a context that is still current.
    eglMakeCurrent(g_dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(g_dpy, g_ctx);
    g_ctx = EGL_NO_CONTEXT;
    return make_context();
}

// Leaves the new framebuffer bound for drawing and reading and the viewport covering it. Its
// pixels are undefined until something clears or draws them.
glh_target glh_target_make(int w, int h)
{
    glh_target t;
    t.w = w;
    t.h = h;
    g_gl.GenRenderbuffers(1, &t.rb);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, t.rb);
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    g_gl.GenFramebuffers(1, &t.fbo);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.rb);
    g_gl.Viewport(0, 0, w, h);
    return t;
}

void glh_target_free(glh_target& t)
{
    if (t.fbo) g_gl.DeleteFramebuffers(1, &t.fbo);
    if (t.rb) g_gl.DeleteRenderbuffers(1, &t.rb);
    // Forgets the names, so that freeing the same target again deletes nothing.
    t = glh_target{};
}

std::vector<uint8_t> glh_read(const glh_target& t)
{
    std::vector<uint8_t> img(size_t(t.w) * size_t(t.h) * 4);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
    // Rows must be packed without padding to fit the buffer. With an alignment of 8, a row of 5
    // pixels would take 24 bytes instead of 20 and run past the end.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(0, 0, t.w, t.h, GL_RGBA, GL_UNSIGNED_BYTE, img.data());
    return img;
}

// Attaches level 0 of one layer to a temporary framebuffer, as ReadPixels reads from framebuffers
// and not from textures. The read binding is put back afterwards and the draw binding is not
// touched.
std::vector<uint8_t> glh_read_layer(GLuint array_texture, int layer, int x, int y, int w, int h)
{
    std::vector<uint8_t> img(size_t(w) * size_t(h) * 4);
    GLuint fb = 0;
    GLint old_read = 0;
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &old_read);
    g_gl.GenFramebuffers(1, &fb);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fb);
    g_gl.FramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, array_texture, 0,
                                 layer);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.data());
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(old_read));
    g_gl.DeleteFramebuffers(1, &fb);
    return img;
}

void glh_identity(float out[16])
{
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}

// Column by column, as GL stores matrices. At distance 1 the view reaches 0.64 to each side and
// 0.48 up and down, a 4:3 picture. Clip w is -z and clip z is -z - 0.04, so depth is -1 at
// distance 0.02 and nears 1 far away, with no far plane.
void glh_desktop_projection(float out[16])
{
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = 1.5625f;
    out[5] = 2.0833335f;
    out[10] = -1.0f;
    out[11] = -1.0f;
    out[14] = -0.04f;
}

void glh_begin_view(int eye, const glh_target& t, float r, float g, float b, float a)
{
    float view[16], proj[16];
    glh_identity(view);
    glh_desktop_projection(proj);
    qgl_target(eye, t.fbo);
    g_gl.Viewport(0, 0, t.w, t.h);
    qgl_eye(view, proj);
    g_gl.ClearColor(r, g, b, a);
    qglClear(GL_COLOR_BUFFER_BIT);
}

bool glh_write_png(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h)
{
    std::vector<uint8_t> raw;
    raw.reserve(size_t(h) * (size_t(w) * 4 + 1));
    for (int y = h - 1; y >= 0; --y) {
        // Each PNG row starts with a filter byte, and 0 means unfiltered. Rows are taken from the
        // last to the first because PNG stores the top row first.
        raw.push_back(0);
        const uint8_t* row = &rgba[size_t(y) * size_t(w) * 4];
        raw.insert(raw.end(), row, row + size_t(w) * 4);
    }
    uLongf zlen = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(zlen);
    if (compress(z.data(), &zlen, raw.data(), uLong(raw.size())) != Z_OK) return false;
    z.resize(zlen);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, uint32_t(w));
    put32(ihdr, uint32_t(h));
    // Eight bits per channel, colour type 6 (RGBA), then the standard compression and filter
    // methods and no interlacing. glh_read_png accepts only this form.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands first so that the file is closed even after a short write, and a failure while
    // flushing counts too.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

namespace {

uint32_t get32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

// Reads the narrow kind of PNG that glh_write_png makes and refuses other depths, colour types,
// interlacing and row filters. Chunk checksums are not compared. On false, w and h are unchanged,
// but rgba may already have been resized and partly filled.
bool glh_read_png(const std::string& path, std::vector<uint8_t>* rgba, int* w, int* h)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> file;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
    std::fclose(f);
    // The signature takes 8 bytes and an IHDR chunk 25: 12 bytes of framing around 13 of data.
    if (file.size() < 8 + 25 || std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return false;
    std::vector<uint8_t> z;
    uint32_t width = 0, height = 0;
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t len = get32(&file[at]);
        // The loop condition guarantees 12 bytes from at onwards, so the subtraction cannot wrap
        // below zero.
        if (len > file.size() - at - 12) return false;
        const uint8_t* type = &file[at + 4];
        const uint8_t* data = &file[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (len != 13 || data[8] != 8 || data[9] != 6 || data[12] != 0) return false;
            width = get32(data);
            height = get32(data + 4);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // Image data may be split over several IDAT chunks; joined in order they form one zlib
            // stream.
            z.insert(z.end(), data, data + len);
        }
        at += 12 + size_t(len);
    }
    // Zero also catches a file without an IHDR. The upper limit bounds the buffer below to 8192 *
    // 32769 bytes, about 268 MB.
    if (width == 0 || height == 0 || width > 8192 || height > 8192) return false;
    uLongf raw_len = uLongf(height) * (uLongf(width) * 4 + 1);
    std::vector<uint8_t> raw(raw_len);
    if (uncompress(raw.data(), &raw_len, z.data(), uLong(z.size())) != Z_OK ||
        raw_len != raw.size())
        return false;
    rgba->assign(size_t(width) * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = &raw[size_t(y) * (size_t(width) * 4 + 1)];
        if (row[0] != 0) return false;
        std::memcpy(&(*rgba)[size_t(height - 1 - y) * width * 4], row + 1, size_t(width) * 4);
    }
    *w = int(width);
    *h = int(height);
    return true;
}

// A pixel is an outlier when its worst channel, alpha included, is off by more than tolerance.
// With a share of 0.001 at 640 x 480 the limit is 307.2, so 307 outliers pass and 308 fail.
// out_dir is joined to the file name as it stands and must end in a slash. report may be null and
// is written only on failure.
bool glh_match_golden(const std::string& golden, const std::vector<uint8_t>& rgba, int w, int h,
                      int tolerance, double outlier_share, const std::string& out_dir,
                      std::string* report)
{
    // With the variable set, even to an empty value, nothing is compared: the picture becomes the
    // new golden and the result says whether it was written.
    if (std::getenv("QF_UPDATE_GOLDENS")) return glh_write_png(golden, rgba, w, h);
    std::vector<uint8_t> want;
    int gw = 0, gh = 0;
    // A golden of another size counts as not loaded, which also keeps the loop below inside want.
    bool loaded = glh_read_png(golden, &want, &gw, &gh) && gw == w && gh == h;
    std::vector<uint8_t> diff(rgba.size(), 0);
    size_t outliers = 0;
    if (loaded) {
        for (size_t i = 0; i < rgba.size(); i += 4) {
            int worst = 0;
            for (int c = 0; c < 4; ++c) {
                int d = std::abs(int(rgba[i + size_t(c)]) - int(want[i + size_t(c)]));
                if (d > worst) worst = d;
                // Differences are shown eight times as strong: 5 becomes 40, and 32 or more
                // becomes 255.
                if (c < 3) diff[i + size_t(c)] = uint8_t(d * 8 > 255 ? 255 : d * 8);
            }
            diff[i + 3] = 255;
            if (worst > tolerance) ++outliers;
        }
        if (double(outliers) <= outlier_share * double(w) * double(h)) return true;
    }
    std::error_code ec;
    // An error here is not reported by itself; the image writes then fail and the report says so.
    std::filesystem::create_directories(out_dir, ec);
    const std::string base = out_dir + std::filesystem::path(golden).stem().string() + "-";
    bool written = glh_write_png(base + "actual.png", rgba, w, h);
    if (loaded) {
        // The write comes before the && so that each image is tried even when an earlier one
        // failed.
        written = glh_write_png(base + "expected.png", want, w, h) && written;
        written = glh_write_png(base + "diff.png", diff, w, h) && written;
    }
    if (report)
        *report = (loaded ? std::to_string(outliers) + " pixels differ; " : "golden unreadable; ") +
                  (written ? "images in " : "images could not be written to ") + base + "*.png";
    return false;
}

// Returns the path with the closing slash that glh_match_golden needs, as in "Suite.Test/" under
// QF_GL_FAILED_DIR, whether or not the folder could be made.
std::string glh_failed_images_dir(const char* suite, const char* test)
{
    const std::string dir = std::string(QF_GL_FAILED_DIR "/") + suite + "." + test + "/";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}
