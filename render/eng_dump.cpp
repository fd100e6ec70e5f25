// The renderer's side of a frame dump: the regions it needs, read back into
// the board state in host order.
#include "render/eng_dump.h"

#include "board/eng_gl_win.h"
#include "board/hx40_game.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "render/eng_frame.h"
#include "render/gl/qgl_api.h"
#include "render/hx40_video.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

SDL_Window* hl_win;
SDL_GLContext hl_ctx;

// Dump files are big-endian: bytes 12 34 give 0x1234 on any host.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t(be16(p)) << 16) | be16(p + 2); }

// The file is read into a local buffer first, so a missing or short one leaves dst unchanged. The
// optional spot table relies on this.
template <size_t N> bool words(const char* dir, const char* region, uint32_t frame, uint16_t* dst)
{
    uint8_t b[2 * N];
    if (!slurp(dir, region, frame, b, sizeof b))
        return false;
    for (size_t i = 0; i < N; ++i)
        dst[i] = be16(b + 2 * i);
    return true;
}

// The variable's name starts with the game's tag, so tag AB reads AB_RENDER_NOLIST. Any value
// beginning with 1 counts as yes, and a name too long for the buffer as no.
bool nolist_requested()
{
    const hx40_game* g = g_hx40_game;
    char name[64];
    int n = std::snprintf(name, sizeof name, "%s_RENDER_NOLIST", g && g->tag ? g->tag : "QF");
    if (n < 0 || static_cast<size_t>(n) >= sizeof name)
        return false;
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

}

// eng_gl_open_headless starts video through this pointer, so a caller can substitute another
// function, for instance one that fails.
decltype(&SDL_InitSubSystem) eng_gl_video_init = SDL_InitSubSystem;

// Region pal of frame 12 is read from pal_f12.bin in dir. A longer file is accepted and its tail
// ignored; after a short read buf may be partly filled.
bool slurp(const char* dir, const char* region, uint32_t frame, uint8_t* buf, size_t len)
{
    const std::string path = std::string(dir) + "/" + region + "_f" + std::to_string(frame) + ".bin";
    FILE* f = plat_fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "[VIDEO] cannot open %s\n", path.c_str());
        return false;
    }
    size_t got = std::fread(buf, 1, len, f);
    std::fclose(f);
    if (got < len) {
        std::fprintf(stderr, "[VIDEO] short read %s (%zu of %zu)\n", path.c_str(), got, len);
        return false;
    }
    return true;
}

// Regions go into the live board state one after another. A failure part way returns false with
// the earlier regions already replaced, so the state is then a mix of two frames.
bool hx40_video_load_dump(const char* dir, uint32_t frame)
{
    hx40_state& h = g_hx40;
    eng_frame_from_capture();
    if (!nolist_requested())
        eng_frame_force_walk();

    std::vector<uint8_t> raw(sizeof h.poly);
    if (!slurp(dir, "polyraw", frame, raw.data(), raw.size()))
        return false;
    // Converts 0x8000 words, which takes 131072 bytes of raw; h.poly, which sets the size of raw,
    // must not be smaller than that.
    for (size_t i = 0; i < 0x8000; ++i)
        h.poly[i] = be32(raw.data() + 4 * i);

    struct region {
        const char* name;
        uint8_t* dst;
        size_t len;
    };
    const region bytes[] = {
        {"pal", h.pal, sizeof h.pal},       {"mix", h.mix, sizeof h.mix},   {"cgram", h.cgram, sizeof h.cgram},
        {"text", h.text, sizeof h.text},    {"spr", h.spr, sizeof h.spr},   {"vics", h.vics, sizeof h.vics},
    };
    // These regions are byte arrays without an order to convert, so they are read straight into
    // the state.
    for (const region& r : bytes) {
        if (!slurp(dir, r.name, frame, r.dst, r.len))
            return false;
    }
    if (!words<8>(dir, "czattr", frame, h.czattr) || !words<8>(dir, "tmattr", frame, h.tmattr))
        return false;
    static constexpr const char* banks[4] = {"czram0", "czram1", "czram2", "czram3"};
    for (int b = 0; b < 4; ++b) {
        // Bank b fills 256 entries from b * 256, so the last one covers 768 to 1023.
        if (!words<256>(dir, banks[b], frame, h.czram + b * 256))
            return false;
    }
    // The spot table is optional: without it the old one stays.
    if (words<2048>(dir, "spot", frame, h.spot) && g_hx40_game && g_hx40_game->spot_on_dump == 1) {
        // Reached only when the table was loaded and the game asks for it; both registers get
        // fixed values instead of values from the dump.
        h.spot_ctrl = 1;
        h.ctl800 = 0xC000;
    }
    uint8_t ctl[128];
    if (!slurp(dir, "vicsctl", frame, ctl, sizeof ctl))
        return false;
    for (int i = 0; i < 32; ++i)
        h.vicsctl[i] = be32(ctl + 4 * i);
    return true;
}

// Reads the framebuffer of the current GL context, so one must be current and g_gl loaded.
bool eng_gl_write_ppm(const char* path, int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    const size_t row = static_cast<size_t>(width) * 3;
    uint8_t* px = static_cast<uint8_t*>(std::malloc(row * static_cast<size_t>(height)));
    if (!px)
        return false;
    // Rows are packed without padding to match the buffer. With GL's default alignment of 4, a
    // width of 5 would take 16 bytes a row instead of 15 and overrun it. The setting stays in
    // force afterwards.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, px);
    FILE* f = plat_fopen(path, "wb");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fprintf(f, "P6\n%d %d\n255\n", width, height) > 0;
        // The framebuffer's first row is the image's bottom.
        for (int y = height - 1; ok && y >= 0; --y)
            ok = std::fwrite(px + row * static_cast<size_t>(y), 1, row, f) == row;
        // Closing flushes buffered data and can fail, for instance on a full disk, so its result
        // counts. It stands first in the expression so that the file is closed even after a failed
        // write.
        ok = (std::fclose(f) == 0) && ok;
    }
    std::free(px);
    return ok;
}

// Call this before creating the window, because SDL uses these attributes when it chooses the
// window's pixel format.
void eng_gl_context_attributes()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// Tries SDL's offscreen driver first and falls back to the default one with a hidden window. Each
// later failure undoes the steps before it, so the video subsystem is not left initialised.
bool eng_gl_open_headless(int width, int height)
{
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    plat_setenv("SDL_VIDEODRIVER", "offscreen");
    if (eng_gl_video_init(SDL_INIT_VIDEO) != 0) {
        // Both the hint and the environment variable must be emptied, or the second attempt would
        // ask for the offscreen driver again.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "");
        plat_setenv("SDL_VIDEODRIVER", "");
        if (eng_gl_video_init(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "[GL] no video: %s\n", SDL_GetError());
            return false;
        }
    }
    eng_gl_context_attributes();
    hl_win = SDL_CreateWindow("engine", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!hl_win) {
        std::fprintf(stderr, "[GL] no window: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    const char* missing = nullptr;
    // Receives the address of hl_win, so the window handle may differ afterwards; the clean-up
    // below uses the current value.
    hl_ctx = eng_gl_create_win(&hl_win, &missing);
    if (!hl_ctx) {
        std::fprintf(stderr, "[GL] no context: %s\n", missing);
        SDL_DestroyWindow(hl_win);
        hl_win = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    using get_string = const GLubyte*(APIENTRY*)(GLenum);
    // Looked up for the log line alone: without the function or the string it prints "unknown" and
    // still succeeds.
    const auto gl_string = reinterpret_cast<get_string>(SDL_GL_GetProcAddress("glGetString"));
    const GLubyte* renderer = gl_string ? gl_string(GL_RENDERER) : nullptr;
    std::fprintf(stderr, "[GL] headless: %s\n", renderer ? reinterpret_cast<const char*>(renderer) : "unknown");
    return true;
}
