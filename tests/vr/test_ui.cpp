// The menu panel: page contents for every setting, the image it paints,
// and on a real GL context the redraw-on-change rule and the state it leaves.
#include "vr/qui.h"

#include "tests/vr/gl_window.h"
#include "vr/qoptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string find_text(const std::vector<qui_line>& lines, int32_t x, int32_t y)
{
    for (const auto& l : lines)
        if (l.x == x && l.y == y)
            return l.text;
    return "<none>";
}

// Returns a pointer into the caller's vector, so the vector must outlive it and stay unmodified.
// Null means no line has exactly this text, so callers assert before reading a colour.
const qui_line* find_line(const std::vector<qui_line>& lines, const std::string& text)
{
    for (const auto& l : lines)
        if (l.text == text)
            return &l;
    return nullptr;
}

// A zeroed image of four bytes per pixel, stored row by row from the top. Text painted on it
// blends over black with alpha 0. at() checks no bounds, so callers must stay inside the panel.
struct Panel {
    std::vector<uint8_t> px = std::vector<uint8_t>(static_cast<size_t>(qui_width) * qui_height * 4);
    const uint8_t* at(int32_t x, int32_t y) const { return &px[(static_cast<size_t>(y) * qui_width + x) * 4]; }
};

}  // namespace

TEST(MenuLines, OptionsPageByHandAndSetting)
{
    qoptions_record o = qoptions_defaults;
    // The position is the lookup key, so each row pins both layout and wording. Button letters
    // swap sides with the hand: B and A on the right become Y and X on the left.
    struct Case {
        int32_t x, y;
        const char* right;  // default settings, right-handed
        const char* left;   // left-handed, laser off, physical cover, filtering off, angle -5
    };
    const Case cases[] = {
        {24, 20, "PAUSE / OPTIONS", "PAUSE / OPTIONS"},
        {24, 54, "DEFAULT HAND: RIGHT", "DEFAULT HAND: LEFT"},
        {24, 110, "GUN ANGLE: +0 DEG", "GUN ANGLE: -5 DEG"},
        {24, 168, "WORLD SIZE: 100%", "WORLD SIZE: 100%"},
        {24, 242, "VIEW DISTANCE: 40 CM", "VIEW DISTANCE: 40 CM"},
        {160, 298, "ON", "OFF"},
        {336, 298, "B: ON / OFF", "Y: ON / OFF"},
        {24, 328, "COVER: GRIP BUTTONS", "COVER: PHYSICAL DUCKING"},
        {24, 352, "Y LEFT: CHANGE MODE", "B RIGHT: CHANGE MODE"},
        {24, 378, "TEXTURE FILTERING: ON", "TEXTURE FILTERING: OFF"},
        {24, 402, "A RIGHT: RECENTER / CALIBRATE", "X LEFT: RECENTER / CALIBRATE"},
        {24, 454, "LEFT MENU: RESUME", "LEFT MENU: RESUME"},
    };
    std::vector<qui_line> right = qui_page_lines(o, 0, 1, 0, 0, 0);
    qoptions_record l = o;
    l.left_handed = 1, l.laser_enabled = 0, l.physical_crouch = 1, l.texture_filtering = 0, l.gun_pitch = -5;
    std::vector<qui_line> left = qui_page_lines(l, 2, 1, 0, 0, 0);  // any page but 1 is this one
    for (const Case& c : cases) {
        EXPECT_EQ(find_text(right, c.x, c.y), c.right) << c.x << "," << c.y;
        EXPECT_EQ(find_text(left, c.x, c.y), c.left) << c.x << "," << c.y;
    }
    o.gun_pitch = 5;
    // Zero and positive angles carry an explicit plus sign, so all three sign cases are covered
    // together with the +0 and -5 above.
    EXPECT_EQ(find_text(qui_page_lines(o, 0, 1, 0, 0, 0), 24, 110), "GUN ANGLE: +5 DEG");
    const qui_line* on = find_line(right, "ON");
    ASSERT_TRUE(on);
    EXPECT_EQ(on->g, 226);
}

TEST(MenuLines, GraphicsPageStatusAndFooters)
{
    qoptions_record o = qoptions_defaults;
    // boot is the preset in force at start, and aw by ah is the size actually in use. Choosing
    // preset 2 after booting with 0 asks for a restart. With boot also 2, 1536 X 1600 means the
    // preset was refused, while 1680 X 1760 means it took effect. A size of 0 by 0 reads as the
    // desktop window.
    struct Case {
        int32_t resolution, boot, aw, ah;
        const char* active;
        const char* status;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "ACTIVE: DESKTOP WINDOW", "RESOLUTION APPLIES AT APP START"},
        {2, 0, 1536, 1600, "ACTIVE: 1536 X 1600", "RESTART APP TO APPLY RESOLUTION"},
        {2, 2, 1536, 1600, "ACTIVE: 1536 X 1600", "PRESET UNSUPPORTED: USING DEFAULT"},
        {2, 2, 1680, 1760, "ACTIVE: 1680 X 1760", "RESOLUTION APPLIES AT APP START"},
        {3, 3, 0, 0, "ACTIVE: DESKTOP WINDOW", "RESOLUTION APPLIES AT APP START"},
    };
    for (const Case& c : cases) {
        o.resolution = c.resolution;
        auto lines = qui_page_lines(o, 1, 1, c.boot, c.aw, c.ah);
        EXPECT_EQ(find_text(lines, 24, 308), c.active);
        EXPECT_EQ(find_text(lines, 24, 366), c.status);
        // Preset rows are 26 pixels apart starting at 86, so preset 2 is looked up at 86 + 52 =
        // 138. The marker is part of the line's text.
        EXPECT_EQ(find_text(lines, 56, 86 + 26 * c.resolution), std::string("> ") + qresolution_label(c.resolution));
        const qui_line* chosen = find_line(lines, std::string("> ") + qresolution_label(c.resolution));
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->r, 255);
        EXPECT_EQ(chosen->b, 110);
    }
    struct footer_case {
        uint8_t saved;
        const char* text;
        bool warns;  // in the failure's red
    };
    const footer_case footers[] = {
        {qui_saved, "LEFT MENU: RESUME", false},
        {qui_saving_failed, "SAVING FAILED", true},
        {qui_saved_read_only, "SAVING FAILED: OPTIONS READ-ONLY", true},
    };
    for (int32_t page : {0, 1})
        for (const footer_case& f : footers) {
            auto lines = qui_page_lines(o, page, f.saved, 0, 0, 0);
            EXPECT_EQ(find_text(lines, 24, 454), f.text) << page;
            // The footer must stay the last line of both pages, because its colour is read through
            // back(). The check works both ways: an ordinary footer must not have full red.
            EXPECT_EQ(lines.back().r == 255, f.warns) << page << " " << f.text;
        }
    EXPECT_EQ(find_text(qui_page_lines(o, 1, 1, 0, 0, 0), 24, 394), "A RIGHT: ADD CREDITS");
    o.left_handed = 1;
    EXPECT_EQ(find_text(qui_page_lines(o, 1, 1, 0, 0, 0), 24, 394), "X LEFT: ADD CREDITS");
}

TEST(MenuImage, SliderKnobBorderAndClipping)
{
    struct Case {
        int32_t scale, first;
    };
    // The three columns lie on one straight line, rounded down: scale 100 gives 24 + 75 * 583 /
    // 375 = 140.6, hence 140.
    for (const Case& c : {Case{25, 24}, Case{100, 140}, Case{400, 607}}) {
        EXPECT_EQ(qui_knob_column(c.scale), c.first) << c.scale;
        qoptions_record o = qoptions_defaults;
        o.world_scale = c.scale;
        Panel p;
        qui_paint(p.px.data(), o, 0, 1, 0, 0, 0);
        // The knob is nine columns wide, both ends included, and the pixels just outside must
        // differ, so a shift or a change of width by one column fails.
        for (int32_t x = c.first; x <= c.first + 8; ++x)
            EXPECT_EQ(p.at(x, 216)[0], 255) << c.scale << " column " << x;
        EXPECT_NE(p.at(c.first - 1, 216)[0], 255);
        EXPECT_NE(p.at(c.first + 9, 216)[0], 255);
        EXPECT_EQ(p.at(300, 223)[1], 183) << "the track away from the knob";
    }
    Panel p;
    qui_paint(p.px.data(), qoptions_defaults, 0, 1, 0, 0, 0);
    // The outermost pixels belong to an opaque border, while two pixels in the background is
    // slightly see-through, with alpha 240.
    EXPECT_EQ(p.at(0, 0)[2], 207);
    EXPECT_EQ(p.at(639, 479)[3], 255);
    EXPECT_EQ(p.at(2, 2)[0], 12);
    EXPECT_EQ(p.at(2, 2)[3], 240);
    // Text that runs past the right edge stops there; an exact-size image
    // lets the sanitizer catch any write beyond it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[static_cast<size_t>(qui_width) * qui_height * 4]());
    qui_text(exact.get(), 620, 464, "WWWW", 255, 255, 255);
    // Negative coordinates exercise the top and left edges. The count below looks only at the
    // bottom right corner, so this call is checked just for stray writes.
    qui_text(exact.get(), -8, -8, "WWWW", 255, 255, 255);
    uint32_t lit = 0;
    for (int32_t y = 464; y < 480; ++y)
        for (int32_t x = 620; x < 640; ++x)
            lit += exact[(static_cast<size_t>(y) * qui_width + x) * 4 + 3] == 255;
    // Guards against clipping that drops the whole string. The buffer starts zeroed, so an alpha
    // of 255 can only come from the text.
    EXPECT_GT(lit, 0u);
}

TEST(MenuImage, FontCoverage)
{
    // A glyph is 128 bytes with two 4-bit pixels per byte, and glyphs start at the space
    // character. Nibble 0 is full ink and 15 is bare background, so this counts solid pixels.
    auto coverage = [](char c) {
        uint32_t n = 0;
        const uint8_t* g = builtin_font + (c - 32) * 128;
        for (int32_t i = 0; i < 128; ++i)
            n += ((g[i] >> 4) == 0) + ((g[i] & 15) == 0);
        return n;
    };
    EXPECT_EQ(coverage(' '), 0u);
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%+-/:>|"))
        EXPECT_GT(coverage(c), 8u) << c;
    EXPECT_EQ(coverage('a'), coverage('A'));
    // Edge pixels blend: value 11 of 15 keeps 11/15 of the background.
    Panel p;
    qui_text(p.px.data(), 0, 0, "I", 150, 150, 150);
    // Over the zeroed panel only the ink's share remains: (15 - 11) * 150 / 15 = 40.
    bool saw_edge = false;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            saw_edge |= p.at(x, y)[0] == (4 * 150) / 15;
    EXPECT_TRUE(saw_edge);
}

class MenuGL : public GLWindowTest {
protected:
    // The panel's GL objects are released before the base fixture is torn down. A test may already
    // have called qui_shutdown, so a second call has to be harmless.
    void TearDown() override
    {
        qui_shutdown();
        GLWindowTest::TearDown();
    }
};

TEST_F(MenuGL, RedrawsOnlyOnChangeAndRestoresState)
{
    ASSERT_TRUE(qui_init());
    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float pos[3] = {0, 0, 0};
    const float rot[4] = {0, 0, 0, 1};
    qoptions_record o = qoptions_defaults;
    // A unit other than the default, so a draw that merely resets to unit 0 is caught below.
    g_gl.ActiveTexture(GL_TEXTURE5);
    // Uploads are counted relative to this value, so the counter need not start at zero.
    uint32_t start = qui_uploads();
    qui_draw(id, id, pos, rot, &o, 0, 1);
    qui_draw(id, id, pos, rot, &o, 0, 1);
    EXPECT_EQ(qui_uploads(), start + 1);
    // The next three draws each change one input: the gun angle, then the save state, then the
    // page. Each costs one upload, giving 1 + 3 = 4.
    o.gun_pitch = 5;
    qui_draw(id, id, pos, rot, &o, 0, 1);
    qui_draw(id, id, pos, rot, &o, 0, 0);
    qui_draw(id, id, pos, rot, &o, 1, 0);
    EXPECT_EQ(qui_uploads(), start + 4);
    // Each of the save's words is a picture of its own.
    qui_draw(id, id, pos, rot, &o, 1, qui_saved_read_only);
    qui_draw(id, id, pos, rot, &o, 1, qui_saved_read_only);
    qui_draw(id, id, pos, rot, &o, 1, 0);
    EXPECT_EQ(qui_uploads(), start + 6);
    // Absorbs the two uploads just checked, so the later totals continue from start + 4.
    start += 2;
    // Setting the resolution forces one more upload, although the options, page and save state are
    // the same as in the previous draw.
    qui_set_resolution(0, 0, 0);
    qui_draw(id, id, pos, rot, &o, 1, 0);
    EXPECT_EQ(qui_uploads(), start + 5);
    // Both start at values the checks reject, so a query that writes nothing cannot pass.
    GLint unit = 0, blend = 1;
    g_gl.GetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    g_gl.GetIntegerv(GL_BLEND, &blend);
    EXPECT_EQ(unit, GL_TEXTURE5);
    EXPECT_EQ(blend, 0);
    EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    qui_shutdown();
    qui_draw(id, id, pos, rot, &o, 1, 0);
    EXPECT_EQ(qui_uploads(), start + 5) << "no program, no draw";
}
