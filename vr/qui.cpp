/*
 * Shows the options menu as a textured panel in 3D space, painted on the CPU and uploaded only
 * when its content changes. qui_page_lines turns the settings into placed, coloured text lines,
 * qui_paint sets them over a bordered background with the built-in font, and qui_draw uploads the
 * picture and draws it at the given pose. These steps share the GL names, the pixel buffer and the
 * values last painted, all kept at namespace level. qui_init must succeed first, with a current GL
 * context; before that, and after qui_shutdown, qui_draw returns at once.
 */
#include "vr/qui.h"

#include "render/gl/qgl_api.h"
#include "vr/qoptions.h"
#include "vr/qshader.h"

#include <cstdio>
#include <cstring>

namespace {

// Our own 5 x 7 letter shapes, one row per byte (bit 4 = left pixel); drawn
// doubled into the 16 x 16 cell with a light edge around every stroke.
struct glyph5x7 {
    char c;
    // For example, 'F' begins with 0x1F and 0x10: a full row of five pixels, then the left pixel
    // alone.
    uint8_t rows[7];
};
const glyph5x7 shapes[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}}, {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}}, {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}},
    {'|', {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'\'', {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
};

// 96 characters from code 32 on, 128 bytes each: 16 rows of 8 bytes, two pixels to a byte, the
// left one in the high four bits. A pixel value is the share of the old picture that stays, in
// fifteenths: 0 is solid text, 15 is clear.
uint8_t font_bytes[96 * 128];

const uint8_t* build_font()
{
    // 0xFF is two clear pixels, so a character without a shape, such as the space, keeps a blank
    // cell.
    std::memset(font_bytes, 0xFF, sizeof font_bytes);
    for (int32_t code = 32; code < 128; ++code) {
        // Small letters borrow the capital shapes: 'a' is 97, and 97 - 32 = 65 is 'A'.
        char want = code >= 'a' && code <= 'z' ? static_cast<char>(code - 32) : static_cast<char>(code);
        const glyph5x7* g = nullptr;
        for (const auto& s : shapes)
            if (s.c == want)
                g = &s;
        if (!g)
            continue;
        uint8_t cell[16][16];
        std::memset(cell, 15, sizeof cell);
        auto on = [&](int32_t x, int32_t y) {
            // The 10 x 14 doubled shape sits at (3, 1) in the cell.
            int32_t gx = (x - 3) / 2, gy = (y - 1) / 2;
            // The x and y tests are needed because division rounds toward zero: x = 2 gives gx = 0
            // and would pass as the first column. They also keep rows[gy] in range when a
            // neighbour outside the cell is asked for, such as y = -1.
            return x >= 3 && y >= 1 && gx < 5 && gy < 7 && (g->rows[gy] >> (4 - gx) & 1);
        };
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                // A stroke wins over an edge; a pixel becomes edge only when it is off and one of
                // its four direct neighbours is on. Strokes cover columns 3 to 12 and rows 1 to
                // 14, so the edge still fits in the cell.
                if (on(x, y))
                    cell[y][x] = 0;
                else if (on(x - 1, y) || on(x + 1, y) || on(x, y - 1) || on(x, y + 1))
                    cell[y][x] = 11;
            }
        uint8_t* out = font_bytes + (code - 32) * 128;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; x += 2)
                out[y * 8 + x / 2] = static_cast<uint8_t>(cell[y][x] << 4 | cell[y][x + 1]);
    }
    return font_bytes;
}

struct rgb {
    uint8_t r, g, b;
};
constexpr rgb background{12, 19, 29}, border{54, 183, 207}, hint{181, 207, 220}, value{255, 255, 255},
    highlight{255, 202, 110}, laser_on{94, 226, 151}, laser_off{228, 235, 239}, footer_ok{170, 193, 206},
    footer_failed{255, 150, 150};

GLuint program, vao, vbo, texture;
GLint u_view, u_projection, u_texture;
std::vector<uint8_t> pixels;
// The state word built in qui_draw is not negative, so -1 matches none and forces a paint and
// upload at the next draw.
int32_t last_state = -1;
int32_t last_pitch, last_scale, last_distance, last_resolution;
// Set by qui_set_resolution and shown on the graphics page. qui_draw does not compare them, so
// whoever changes them must also reset last_state.
int32_t boot_resolution, active_width, active_height;
uint32_t uploads;

void add(std::vector<qui_line>* lines, int32_t x, int32_t y, const std::string& text, rgb c)
{
    lines->push_back({x, y, text, c.r, c.g, c.b});
}

// Any value other than the two named ones is shown as a plain failure.
void footer(std::vector<qui_line>* lines, uint8_t saved)
{
    if (saved == qui_saved)
        add(lines, 24, 454, "LEFT MENU: RESUME", footer_ok);
    else if (saved == qui_saved_read_only)
        add(lines, 24, 454, "SAVING FAILED: OPTIONS READ-ONLY", footer_failed);
    else
        add(lines, 24, 454, "SAVING FAILED", footer_failed);
}

// Each text starts with its version line right after the opening bracket, because qshader_compile
// drops everything up to the first line break. A break before it would leave the ES version line
// in the source.
const char* const shader_sources[2] = {
    R"(#version 300 es
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_uv;
uniform mat4 view;
uniform mat4 projection;
out vec2 v_uv;
void main() {
    v_uv = a_uv;
    gl_Position = projection * view * vec4(a_position, 1.0);
}
)",
    R"(#version 300 es
precision mediump float;
uniform sampler2D panelTex;
in vec2 v_uv;
out vec4 colour;
void main() {
    colour = texture(panelTex, v_uv);
}
)"};

GLuint shader(GLenum type, const char* source)
{
    char log[1024];
    GLuint s = qshader_compile(type, source, log, sizeof log);
    if (!s)
        std::fprintf(stderr, "[UI] shader failed: %s\n", log);
    return s;
}

// Zeroing the names lets this run twice without harm and makes qui_draw return early. The GL
// functions must be loaded before the call.
void delete_names()
{
    if (program)
        g_gl.DeleteProgram(program);
    if (vao)
        g_gl.DeleteVertexArrays(1, &vao);
    if (vbo)
        g_gl.DeleteBuffers(1, &vbo);
    if (texture)
        g_gl.DeleteTextures(1, &texture);
    program = vao = vbo = texture = 0;
}

// Rotates p by the quaternion q, stored x, y, z, w, which must have unit length or the result is
// scaled. A quarter turn about y, (0, 0.707, 0, 0.707), takes (0, 0, -1.6) to (-1.6, 0, 0).
void rotate(const float q[4], const float p[3], float out[3])
{
    // p' = p + 2w (q x p) + 2 q x (q x p)
    float t[3] = {q[1] * p[2] - q[2] * p[1], q[2] * p[0] - q[0] * p[2], q[0] * p[1] - q[1] * p[0]};
    float u[3] = {q[1] * t[2] - q[2] * t[1], q[2] * t[0] - q[0] * t[2], q[0] * t[1] - q[1] * t[0]};
    for (int i = 0; i < 3; ++i)
        out[i] = p[i] + 2.0f * q[3] * t[i] + 2.0f * u[i];
}

}  // namespace

// Filled during static initialisation, so the glyphs are ready when main starts; initialisers in
// other source files cannot count on it.
const uint8_t* const builtin_font = build_font();

// Maps 25..400 percent to columns 24..607 in whole numbers: 25 gives 0 + 24, 400 gives 583 + 24,
// and 100 gives 43725 / 375 = 116, so column 140. With a knob nine pixels wide, the right end is
// 615, the last column of the track.
int32_t qui_knob_column(int32_t world_scale) { return (583 * world_scale - 14575) / 375 + 24; }

uint32_t qui_uploads() { return uploads; }

// Makes no GL call and reads no changing shared state, so the same arguments give the same lines.
// Page 1 is the graphics page and any other number the options page. Positions are pixels from the
// top left.
std::vector<qui_line> qui_page_lines(const qoptions_record& o, int32_t page, uint8_t saved, int32_t boot,
                                     int32_t aw, int32_t ah)
{
    std::vector<qui_line> l;
    // Button hints follow the default hand: the laser toggle, for one, reads Y for left and B for
    // right.
    const bool left = o.left_handed != 0;
    const char* filtering = o.texture_filtering ? "TEXTURE FILTERING: ON" : "TEXTURE FILTERING: OFF";
    if (page == 1) {
        add(&l, 24, 20, "GRAPHICS", hint);
        add(&l, 24, 54, "RENDER RESOLUTION / PER EYE", value);
        for (int32_t p = 0; p < qresolution_count; ++p) {
            // Both prefixes are two characters wide, so the labels stay aligned. Six presets take
            // rows 86 to 216, clear of the hint at 250.
            bool chosen = p == o.resolution;
            add(&l, 56, 86 + 26 * p, std::string(chosen ? "> " : "  ") + qresolution_label(p),
                chosen ? highlight : hint);
        }
        add(&l, 24, 250, "RIGHT STICK LEFT / RIGHT: SELECT", hint);
        add(&l, 24, 276, "LEFT CLICK: DEFAULT", hint);
        if (aw != 0 && ah != 0) {
            char s[64];
            std::snprintf(s, sizeof s, "ACTIVE: %u X %u", static_cast<uint32_t>(aw), static_cast<uint32_t>(ah));
            add(&l, 24, 308, s, value);
        } else {
            add(&l, 24, 308, "ACTIVE: DESKTOP WINDOW", value);
        }
        add(&l, 24, 338, filtering, highlight);
        add(&l, 448, 338, "LEFT GRIP", hint);
        const char* status = "RESOLUTION APPLIES AT APP START";
        // A changed preset is tested first, because the active size still belongs to the one used
        // at start. Only with the same preset does a different size show that it was not taken:
        // preset 1 with 1680 x 1760 active reports it as unsupported. Preset 0 has no fixed size
        // to compare.
        if (o.resolution != boot) {
            status = "RESTART APP TO APPLY RESOLUTION";
        } else if (o.resolution >= 1 && o.resolution < qresolution_count && aw != 0 &&
                   (aw != qresolution_sizes[o.resolution].width || ah != qresolution_sizes[o.resolution].height)) {
            status = "PRESET UNSUPPORTED: USING DEFAULT";
        }
        add(&l, 24, 366, status, highlight);
        add(&l, 24, 394, left ? "X LEFT: ADD CREDITS" : "A RIGHT: ADD CREDITS", hint);
        add(&l, 24, 426, "LEFT UP/DOWN: CHANGE PAGE", hint);
        footer(&l, saved);
        return l;
    }
    add(&l, 24, 20, "PAUSE / OPTIONS", hint);
    add(&l, 24, 54, left ? "DEFAULT HAND: LEFT" : "DEFAULT HAND: RIGHT", value);
    add(&l, 24, 78, "RIGHT STICK CLICK: CHANGE DEFAULT", hint);
    char s[64];
    // The text is copied into a std::string for each line, so s can be filled again. The plus flag
    // prints a sign for zero and above: 5 becomes +5.
    std::snprintf(s, sizeof s, "GUN ANGLE: %+d DEG", o.gun_pitch);
    add(&l, 24, 110, s, value);
    add(&l, 24, 134, "RIGHT UP/DOWN: ANGLE | LEFT CLICK: 0", hint);
    std::snprintf(s, sizeof s, "WORLD SIZE: %d%%", o.world_scale);
    add(&l, 24, 168, s, value);
    add(&l, 24, 192, "RIGHT STICK LEFT / RIGHT: ADJUST", hint);
    std::snprintf(s, sizeof s, "VIEW DISTANCE: %d CM", o.view_distance);
    add(&l, 24, 242, s, value);
    add(&l, 24, 266, "LEFT STICK LEFT / RIGHT: ADJUST", hint);
    add(&l, 24, 298, "LASER:", value);
    add(&l, 160, 298, o.laser_enabled ? "ON" : "OFF", o.laser_enabled ? laser_on : laser_off);
    add(&l, 336, 298, left ? "Y: ON / OFF" : "B: ON / OFF", hint);
    add(&l, 24, 328, o.physical_crouch ? "COVER: PHYSICAL DUCKING" : "COVER: GRIP BUTTONS", value);
    add(&l, 24, 352, left ? "B RIGHT: CHANGE MODE" : "Y LEFT: CHANGE MODE", hint);
    add(&l, 24, 378, filtering, highlight);
    add(&l, 448, 378, "LEFT GRIP", hint);
    add(&l, 24, 402, left ? "X LEFT: RECENTER / CALIBRATE" : "A RIGHT: RECENTER / CALIBRATE", hint);
    add(&l, 24, 426, "LEFT UP/DOWN: GRAPHICS", hint);
    footer(&l, saved);
    return l;
}

void qui_text(uint8_t* px, int32_t x, int32_t y, const char* s, uint8_t r, uint8_t g, uint8_t b)
{
    for (; *s; ++s, x += 16) {
        uint8_t c = static_cast<uint8_t>(*s);
        // The step of 16 sits in the loop header, so a skipped byte still takes a cell; a two-byte
        // UTF-8 letter leaves two blanks.
        if (c < 32 || c > 127)
            continue;
        const uint8_t* glyph = builtin_font + (c - 32) * 128;
        for (int32_t gy = 0; gy < 16; ++gy)
            for (int32_t gx = 0; gx < 16; ++gx) {
                uint8_t pair = glyph[gy * 8 + gx / 2];
                uint32_t v = gx & 1 ? pair & 15u : pair >> 4;
                int32_t px_x = x + gx, px_y = y + gy;
                // Clipping is done for each pixel, so text may start or run outside the panel
                // without writing past the buffer or wrapping to the next row.
                if (v == 15 || px_x < 0 || px_x >= qui_width || px_y < 0 || px_y >= qui_height)
                    continue;
                uint8_t* p = px + (static_cast<size_t>(px_y) * qui_width + static_cast<size_t>(px_x)) * 4;
                // An edge pixel (v = 11) of white text over red 12 becomes (4 * 255 + 11 * 12) /
                // 15 = 76, a faint rim. Solid pixels (v = 0) take the text colour unchanged.
                p[0] = static_cast<uint8_t>(((15 - v) * r + v * p[0]) / 15);
                p[1] = static_cast<uint8_t>(((15 - v) * g + v * p[1]) / 15);
                p[2] = static_cast<uint8_t>(((15 - v) * b + v * p[2]) / 15);
                p[3] = 255;
            }
    }
}

// Writes every pixel before the text goes on, since qui_text blends with what is there; px must
// hold qui_width * qui_height * 4 bytes.
void qui_paint(uint8_t* px, const qoptions_record& o, int32_t page, uint8_t saved, int32_t boot, int32_t aw,
               int32_t ah)
{
    for (int32_t y = 0; y < qui_height; ++y)
        for (int32_t x = 0; x < qui_width; ++x) {
            uint8_t* p = px + (static_cast<size_t>(y) * qui_width + static_cast<size_t>(x)) * 4;
            bool edge = x < 2 || x >= qui_width - 2 || y < 2 || y >= qui_height - 2;
            const rgb& c = edge ? border : background;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            // The inside is slightly see-through when qui_draw blends it; the border is solid.
            p[3] = edge ? 255 : 240;
        }
    for (const qui_line& l : qui_page_lines(o, page, saved, boot, aw, ah))
        qui_text(px, l.x, l.y, l.text.c_str(), l.r, l.g, l.b);
    if (page == 1)
        return;
    // The world size slider fills the gap between the text rows at 192 and 242. The knob is tested
    // before the track so that it covers it, and the loop bounds cut it off if the scale lies
    // outside its range.
    int32_t knob = qui_knob_column(o.world_scale);
    for (int32_t y = 216; y < 232; ++y)
        for (int32_t x = 24; x < 616; ++x) {
            bool on_knob = x >= knob && x <= knob + 8;
            bool on_track = y >= 221 && y <= 226;
            if (!on_knob && !on_track)
                continue;
            const rgb& c = on_knob ? value : border;
            uint8_t* p = px + (static_cast<size_t>(y) * qui_width + static_cast<size_t>(x)) * 4;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 255;
        }
}

bool qui_init()
{
    last_state = -1;
    // A null pointer here means the GL functions are not loaded, so nothing can be created.
    if (!g_gl.CreateShader)
        return false;
    GLuint vs = shader(GL_VERTEX_SHADER, shader_sources[0]);
    GLuint fs = vs ? shader(GL_FRAGMENT_SHADER, shader_sources[1]) : 0;
    if (!vs || !fs) {
        if (vs)
            g_gl.DeleteShader(vs);
        return false;
    }
    program = g_gl.CreateProgram();
    g_gl.AttachShader(program, vs);
    g_gl.AttachShader(program, fs);
    g_gl.LinkProgram(program);
    // The program keeps attached shaders alive; deleting them here only marks them, and they go
    // when the program does.
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    GLint linked = GL_FALSE;
    g_gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        delete_names();
        return false;
    }
    u_view = g_gl.GetUniformLocation(program, "view");
    u_projection = g_gl.GetUniformLocation(program, "projection");
    u_texture = g_gl.GetUniformLocation(program, "panelTex");
    g_gl.GenVertexArrays(1, &vao);
    g_gl.GenBuffers(1, &vbo);
    g_gl.GenTextures(1, &texture);
    // qui_paint writes through a bare pointer, so the buffer must have its full size before the
    // first draw.
    pixels.assign(static_cast<size_t>(qui_width) * qui_height * 4, 0);
    return true;
}

// The reset of last_state makes the new size appear at the next draw, even when no setting
// changed.
void qui_set_resolution(int32_t boot_preset, int32_t width, int32_t height)
{
    boot_resolution = boot_preset;
    active_width = width;
    active_height = height;
    last_state = -1;
}

// The texture unit, its binding and the unpack row length are put back afterwards. Blending ends
// switched off, while depth test, culling and scissor stay disabled and the program, vertex array
// and buffer stay bound, so later drawing must set what it needs.
void qui_draw(const float view[16], const float projection[16], const float position[3],
              const float orientation[4], const qoptions_record* o, int32_t page, uint8_t saved)
{
    if (!program)
        return;
    GLint unit = 0, bound = 0;
    g_gl.GetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    // The binding query answers for the active unit, so unit 0 has to be selected before it is
    // asked.
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    g_gl.BindTexture(GL_TEXTURE_2D, texture);

    // Packs the flags into one word to compare. The default settings, saved, on the options page
    // give 2 + 4 + 16 = 22; the graphics page adds 256. A plain save failure sets neither 4 nor
    // 32, so all three footers differ.
    int32_t state = (o->physical_crouch ? 1 : 0) | (o->laser_enabled ? 2 : 0) | (saved == qui_saved ? 4 : 0) |
                    (o->left_handed ? 8 : 0) | (o->texture_filtering ? 16 : 0) |
                    (saved == qui_saved_read_only ? 32 : 0) |
                    static_cast<int32_t>(static_cast<uint32_t>(page == 1 ? 1 : 0) << 8);
    if (state != last_state || o->gun_pitch != last_pitch || o->world_scale != last_scale ||
        o->view_distance != last_distance || o->resolution != last_resolution) {
        qui_paint(pixels.data(), *o, page, saved, boot_resolution, active_width, active_height);
        last_pitch = o->gun_pitch;
        last_scale = o->world_scale;
        last_distance = o->view_distance;
        last_resolution = o->resolution;
        GLint row_length = 0;
        g_gl.GetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
        // Zero means rows follow each other without gaps, as in pixels; a row length left by other
        // code would shear the picture.
        g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, qui_width, qui_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels.data());
        g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
        // The default minifying filter expects mipmaps; with only level 0 uploaded, the texture
        // would be incomplete without this.
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        ++uploads;
        last_state = state;
    }

    // Position and texture coordinate of each corner, 1.6 units ahead on -z. The top corners have
    // v = 0 because the first pixel row is the top of the panel.
    const float corners[4][5] = {{-0.65f, 0.4875f, -1.6f, 0, 0},
                                 {0.65f, 0.4875f, -1.6f, 1, 0},
                                 {0.65f, -0.4875f, -1.6f, 1, 1},
                                 {-0.65f, -0.4875f, -1.6f, 0, 1}};
    const int order[6] = {0, 1, 2, 0, 2, 3};
    float vertices[6][5];
    for (int i = 0; i < 6; ++i) {
        const float* c = corners[order[i]];
        float r[3];
        rotate(orientation, c, r);
        // Rotation comes before the offset, so the panel swings around position at a fixed
        // distance and does not turn in place.
        for (int k = 0; k < 3; ++k)
            vertices[i][k] = position[k] + r[k];
        vertices[i][3] = c[3];
        vertices[i][4] = c[4];
    }
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.Disable(GL_CULL_FACE);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_gl.Enable(GL_BLEND);
    g_gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    g_gl.UseProgram(program);
    g_gl.UniformMatrix4fv(u_view, 1, GL_FALSE, view);
    g_gl.UniformMatrix4fv(u_projection, 1, GL_FALSE, projection);
    g_gl.Uniform1i(u_texture, 0);
    g_gl.BindVertexArray(vao);
    // The buffer must be bound before the attribute pointers are set, since each pointer records
    // the buffer bound at that moment.
    g_gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STREAM_DRAW);
    g_gl.EnableVertexAttribArray(0);
    g_gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    g_gl.EnableVertexAttribArray(1);
    // A vertex is five floats, 20 bytes; the texture coordinate starts after three of them, at
    // byte 12.
    g_gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(static_cast<uintptr_t>(12)));
    g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
    g_gl.Disable(GL_BLEND);
    // The old texture goes back while unit 0 is still active; switching units first would bind it
    // to the wrong one.
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    g_gl.ActiveTexture(static_cast<GLenum>(unit));
}

void qui_shutdown()
{
    // Without loaded GL functions there is nothing to delete, and the names are only cleared.
    // Otherwise the context that made them must still be current.
    if (g_gl.DeleteProgram)
        delete_names();
    program = vao = vbo = texture = 0;
    last_state = -1;
}
