// The text pass through the GL layer: the decoded layer kept in a texture
// that is uploaded only when the image, the priority mask or the shade split
// changed, drawn over the picture, and its edge bands on wide views.
#include <cstdlib>
#include <cstring>

#include "render/eng_hud.h"
#include "render/eng_text.h"
#include "render/gl/qgl.h"
#include "render/quad_draw.h"

int64_t g_text_uploads;

namespace {

constexpr int32_t PIXELS = ENG_TEXT_W * ENG_TEXT_H;

// Texture names, with 0 for one not made yet in the current GL context.
GLuint txt_tex, shade_tex, ext_tex;
// Whether the last upload had the mask applied and whether it was split; a difference from the
// current view forces a new upload.
bool tex_masked, tex_split;
uint8_t* last_mask;
uint8_t* masked;

// Writes to whichever texture is bound, so callers bind the text or the shade texture first.
void upload(const uint8_t* img)
{
    qglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ENG_TEXT_W, ENG_TEXT_H, GL_RGBA, GL_UNSIGNED_BYTE, img);
    ++g_text_uploads;
}

// Emits four corners over the full height, to be called between qglBegin and qglEnd. Equal s0 and
// s1 stretch a single texel column across the width.
void quad(float x0, float x1, float s0, float s1)
{
    qglTexCoord2f(s0, 0.0f);
    qglVertex2f(x0, 0.0f);
    qglTexCoord2f(s1, 0.0f);
    qglVertex2f(x1, 0.0f);
    qglTexCoord2f(s1, 1.0f);
    qglVertex2f(x1, float(ENG_TEXT_H));
    qglTexCoord2f(s0, 1.0f);
    qglVertex2f(x0, float(ENG_TEXT_H));
}

void full_quad()
{
    qglBegin(QGL_QUADS);
    quad(0.0f, float(ENG_TEXT_W), 0.0f, 1.0f);
    qglEnd();
}

bool extend_on()
{
    static int32_t on = -1;
    if (on < 0) {
        const char* v = std::getenv("ENG_TEXT_EXTEND");
        // Stretching is on by default; only a value starting with '0' turns it off, and the
        // variable is read once.
        on = v && v[0] == '0' ? 0 : 1;
    }
    return on != 0;
}

} // namespace

uint32_t eng_rgba_texture(int32_t w, int32_t h)
{
    GLuint t = 0;
    g_gl.GenTextures(1, &t);
    if (!t) return 0;
    qglBindTexture(GL_TEXTURE_2D, t);
    qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    qglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return t;
}

void text_forget_textures()
{
    // The names are dropped, not deleted, as they belonged to the old context. A zero txt_tex
    // makes draw_text upload again, including the shade texture when split.
    txt_tex = shade_tex = ext_tex = 0;
}

void text_shade_draw()
{
    const eng_text_edges e = text_edges();
    // Nothing to fill when the scene has no left margin or when neither edge column was found.
    if (!extend_on() || g_scene_x0 > -0.5f || (e.xl < 0 && e.xr < 0)) return;
    if (!ext_tex) {
        ext_tex = eng_rgba_texture(2, ENG_TEXT_H);
        // The new texture is filled right here, so the pending flag is cleared to avoid a second
        // upload on the next view.
        text_take_edges_dirty();
        qglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, ENG_TEXT_H, GL_RGBA, GL_UNSIGNED_BYTE, e.pix);
    } else {
        qglBindTexture(GL_TEXTURE_2D, ext_tex);
        if (text_take_edges_dirty())
            qglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, ENG_TEXT_H, GL_RGBA, GL_UNSIGNED_BYTE, e.pix);
    }
    qglBegin(QGL_QUADS);
    // In a texture two texels wide the centres lie at 0.5 / 2 = 0.25 and 1.5 / 2 = 0.75. The bands
    // stop at column xl and start after xr, so the translucent edge is not blended twice.
    if (e.xl >= 0) quad(g_scene_x0, float(e.xl), 0.25f, 0.25f);
    if (e.xr >= 0) quad(float(e.xr + 1), g_scene_x1, 0.75f, 0.75f);
    qglEnd();
    // Leaves the text texture bound again for the drawing that follows.
    qglBindTexture(GL_TEXTURE_2D, txt_tex);
}

void draw_text(const eng_text_layer* t, int32_t frame, uint8_t spot_on, const uint16_t* spot_src,
               const hx40_hud_config* hud, const uint8_t* prio_mask, int32_t prio_any)
{
    int32_t visible = 0;
    const uint8_t* img = text_frame_image(t, frame, spot_on, spot_src, hud, &visible);
    if (!img || visible == 0) return;
    bool dirty = text_take_dirty() != 0;
    if (!txt_tex) {
        txt_tex = eng_rgba_texture(ENG_TEXT_W, ENG_TEXT_H);
        dirty = true;
    } else {
        qglBindTexture(GL_TEXTURE_2D, txt_tex);
    }
    const uint8_t *only = nullptr, *shade = nullptr;
    const bool split = g_eng_hud_e != 0 && eng_hud_shade_split(&only, &shade);
    const bool any = prio_any && prio_mask;
    if (any && !last_mask) last_mask = static_cast<uint8_t*>(std::malloc(PIXELS));
    // The mask contents are compared only when the last upload was masked too; switching masking
    // on or off is a change by itself.
    const bool mask_changed =
        any != tex_masked || (any && tex_masked && (!last_mask || std::memcmp(prio_mask, last_mask, PIXELS) != 0));
    if (dirty || mask_changed || split != tex_split) {
        const uint8_t* src = split ? only : img;
        if (any) {
            if (!masked) masked = static_cast<uint8_t*>(std::malloc(size_t(PIXELS) * 4));
            if (masked) {
                std::memcpy(masked, src, size_t(PIXELS) * 4);
                // Alpha 0 lets the blend below keep the picture at masked pixels; working on a
                // copy leaves the cached image whole for later views.
                for (int32_t i = 0; i < PIXELS; ++i)
                    if (prio_mask[i] == 1) masked[i * 4 + 3] = 0;
                src = masked;
            }
        }
        upload(src);
        if (split) {
            if (!shade_tex)
                shade_tex = eng_rgba_texture(ENG_TEXT_W, ENG_TEXT_H);
            else
                qglBindTexture(GL_TEXTURE_2D, shade_tex);
            upload(shade);
            qglBindTexture(GL_TEXTURE_2D, txt_tex);
        }
        if (any && last_mask) std::memcpy(last_mask, prio_mask, PIXELS);
        // Without a stored copy the mask counts as changed at every view.
        tex_masked = any && last_mask;
        tex_split = split;
    }
    qglEnable(GL_TEXTURE_2D);
    qglDisable(QGL_ALPHA_TEST);
    qglEnable(GL_BLEND);
    qglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    qglColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // Without a HUD layout the whole image is one quad. With a split, the shade layer and its
    // bands go down first so that the HUD text lands on top of them.
    if (g_eng_hud_e == 0) {
        full_quad();
        text_shade_draw();
    } else if (split) {
        qglBindTexture(GL_TEXTURE_2D, shade_tex);
        full_quad();
        text_shade_draw();
        qglBindTexture(GL_TEXTURE_2D, txt_tex);
        eng_hud_text_draw();
    } else {
        eng_hud_text_draw();
        text_shade_draw();
    }
    // Puts back alpha test on, blending off and texturing off for the drawing after the text pass.
    qglDisable(GL_BLEND);
    qglEnable(QGL_ALPHA_TEST);
    qglDisable(GL_TEXTURE_2D);
}
