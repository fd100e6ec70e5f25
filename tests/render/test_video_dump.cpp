// Frame dumps read back: a dump written by the board loads byte for byte,
// the optional and short files, the no-list switch, and the PPM capture.
#include "board/hx40_dump.h"
#include "board/hx40_sched.h"
#include "board/hx40_state.h"
#include "board/rr_runtime.h"
#include "render/eng_dump.h"
#include "render/eng_frame.h"
#include "render/gl/qgl_api.h"
#include "render/hx40_video.h"
#include "tests/render/file_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

namespace {

// Runs a list end, a frame, a refresh and another frame, after which no display list is ready. The
// pacing outlives a single case, so a walk seen after this call comes from what the test did next.
void neutral_pacing()
{
    eng_pdp_begin(0);
    eng_frame_walks(1);
    // The frame before has already walked the list, so this refresh withdraws it and the last
    // frame finds nothing to walk.
    eng_render_refresh();
    eng_frame_walks(1);
}

// The regions the loader fills, as one comparable record.
struct regions {
    // The regions' bytes joined in one fixed order, so two records can be compared as plain
    // vectors.
    std::vector<uint8_t> b;
    // Copies the board memory as it is at the moment of construction, so where a record is
    // declared in a test decides what it holds.
    regions()
    {
        const hx40_state& h = g_hx40;
        auto add = [&](const void* p, size_t n) {
            const uint8_t* c = static_cast<const uint8_t*>(p);
            b.insert(b.end(), c, c + n);
        };
        add(h.poly, sizeof h.poly);
        add(h.pal, sizeof h.pal);
        add(h.mix, sizeof h.mix);
        add(h.cgram, sizeof h.cgram);
        add(h.text, sizeof h.text);
        add(h.spr, sizeof h.spr);
        add(h.vics, sizeof h.vics);
        add(h.czattr, sizeof h.czattr);
        add(h.tmattr, sizeof h.tmattr);
        add(h.czram, sizeof h.czram);
        add(h.spot, sizeof h.spot);
        add(h.vicsctl, sizeof h.vicsctl);
    }
};

// Fills the same regions with the low bytes of a seeded generator. One seed gives the same bytes
// on each run, and two seeds give contents that differ.
void scramble(uint32_t seed)
{
    std::mt19937 rng(seed);
    hx40_state& h = g_hx40;
    auto fill = [&](void* p, size_t n) {
        uint8_t* c = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i)
            c[i] = uint8_t(rng());
    };
    fill(h.poly, sizeof h.poly);
    fill(h.pal, sizeof h.pal);
    fill(h.mix, sizeof h.mix);
    fill(h.cgram, sizeof h.cgram);
    fill(h.text, sizeof h.text);
    fill(h.spr, sizeof h.spr);
    fill(h.vics, sizeof h.vics);
    fill(h.czattr, sizeof h.czattr);
    fill(h.tmattr, sizeof h.tmattr);
    fill(h.czram, sizeof h.czram);
    fill(h.spot, sizeof h.spot);
    fill(h.vicsctl, sizeof h.vicsctl);
}

class Dump : public testing::Test {
protected:
    fx::scratch s;
    // Puts random contents on the board and lets the board's own dump code write them, so the
    // loader is tested against the real writer and not against a copy of the format.
    void write(uint32_t frame, uint32_t seed)
    {
        scramble(seed);
        g_hx40_opt.dump_dir = nullptr;
        std::string dir = s.path();
        g_hx40_opt.dump_dir = dir.c_str();
        g_hx40_opt.dump_wram_only = 0;
        // The frame number becomes part of the file names: write(3, 5) produces polyraw_f3.bin.
        rr_frame = frame;
        dump_state();
        // The option points into the local string, so it is cleared before that string is
        // destroyed.
        g_hx40_opt.dump_dir = nullptr;
    }
};

TEST_F(Dump, WrittenByTheBoardLoadsBackByteForByte)
{
    write(7, 1234);
    const regions before;
    // Without this second scramble a loader that read nothing would pass too, as the board would
    // still hold the dumped bytes.
    scramble(99);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(hx40_video_load_dump(s.path().c_str(), 7));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const regions after;
    ASSERT_EQ(before.b.size(), after.b.size());
    EXPECT_TRUE(before.b == after.b);
}

TEST_F(Dump, CellBytesAreBigEndian)
{
    write(3, 5);
    std::vector<uint8_t> raw = s.read("polyraw_f3.bin");
    ASSERT_EQ(raw.size(), 131072u);
    // Cell 0x304 starts at byte 4 * 772 = 3088. Read most significant byte first, 00 12 34 56 is
    // 0x123456; the other order would give 0x56341200.
    std::memcpy(raw.data() + 4 * 0x304, "\x00\x12\x34\x56", 4);
    std::ofstream(s.dir / "polyraw_f3.bin", std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), 131072);
    ASSERT_TRUE(hx40_video_load_dump(s.path().c_str(), 3));
    EXPECT_EQ(g_hx40.poly[0x304], 0x123456u);
}

TEST_F(Dump, SpotIsOptionalOtherFilesAreNot)
{
    write(4, 6);
    std::filesystem::remove(s.dir / "spot_f4.bin");
    g_hx40.spot[9] = 0x9999;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(hx40_video_load_dump(s.path().c_str(), 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VIDEO] cannot open " + s.path() + "/spot_f4.bin\n");
    EXPECT_EQ(g_hx40.spot[9], 0x9999) << "the old spot table stays";

    const uint32_t cell = g_hx40.poly[100];
    s.file("pal_f4.bin", 98303);
    // Inverting the cell makes it differ from the file, so finding the old value after the failed
    // load shows that the cells were read before the short palette stopped it.
    g_hx40.poly[100] = ~cell;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hx40_video_load_dump(s.path().c_str(), 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[VIDEO] short read " + s.path() + "/pal_f4.bin (98303 of 98304)\n");
    EXPECT_EQ(g_hx40.poly[100], cell) << "DSP RAM was read before the palette";

    testing::internal::CaptureStderr();
    EXPECT_FALSE(hx40_video_load_dump(s.path().c_str(), 5));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VIDEO] cannot open " + s.path() + "/polyraw_f5.bin\n");
}

// A dump path that does not fit is reported whole, never opened cut short
// (a cut name could be another file of the folder).
TEST_F(Dump, PathTooLongIsReportedWhole)
{
    std::string dir = s.path();
    while (dir.size() + 1 < 1019) {
        // No folder name gets longer than 200 characters, below the usual limit of 255 for one
        // name, while the whole path grows to about 1,019.
        const size_t n = std::min<size_t>(200, 1019 - dir.size() - 1);
        dir.append("/").append(n, 'd');
    }
    std::filesystem::create_directories(dir);
    const std::string full = dir + "/polyraw_f7.bin";
    // The first 1,023 characters name a file that exists and would load.
    const std::string cut = full.substr(0, 1023);
    // With a folder of 1,019 characters, the first 1,023 are the folder, a slash and "pol": the
    // cut falls inside the file name.
    ASSERT_EQ(cut.rfind('/'), dir.size());
    std::ofstream(cut, std::ios::binary) << std::string(131072, '\0');
    ASSERT_TRUE(std::filesystem::exists(cut));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hx40_video_load_dump(dir.c_str(), 7));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VIDEO] cannot open " + full + "\n");
}

TEST_F(Dump, NoListSwitch)
{
    write(2, 8);
    struct row {
        const char* value;
        uint8_t walks;
    } rows[] = {{"1", 0}, {"10", 0}, {"0", 1}, {nullptr, 1}, {"", 1}};
    for (const row& r : rows) {
        if (r.value)
            setenv("QF_RENDER_NOLIST", r.value, 1);
        else
            unsetenv("QF_RENDER_NOLIST");
        // Starts each row with no list ready, so a walk reported below comes from this row's load.
        neutral_pacing();
        ASSERT_TRUE(hx40_video_load_dump(s.path().c_str(), 2));
        // After a load the hand-off no longer asks the slave DSP.
        EXPECT_EQ(eng_frame_captured(), 1);
        EXPECT_EQ(eng_frame_walks(eng_frame_captured()), r.walks) << (r.value ? r.value : "unset");
    }
    // The environment belongs to the process, so later cases would inherit the last value.
    unsetenv("QF_RENDER_NOLIST");
}

// A framebuffer of RGB bytes that the capture reads through the GL table.
std::vector<uint8_t> g_fb;
void APIENTRY fb_store(GLenum, GLint) {}
// Ignores position and format and copies w * h * 3 bytes, so g_fb must hold that many: 12 for 2 by
// 2, 12,288 for 64 by 64.
void APIENTRY fb_read(GLint, GLint, GLsizei w, GLsizei h, GLenum, GLenum, void* out)
{
    std::memcpy(out, g_fb.data(), size_t(w) * size_t(h) * 3);
}

TEST(Ppm, BottomRowOfTheFramebufferIsWrittenLast)
{
    fx::scratch s;
    g_gl.PixelStorei = fb_store;
    g_gl.ReadPixels = fb_read;
    g_fb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};   // rows bottom to top
    const std::string path = s.path() + "/shot.ppm";
    ASSERT_TRUE(eng_gl_write_ppm(path.c_str(), 2, 2));
    const std::vector<uint8_t> want = {'P', '6', '\n', '2', ' ', '2', '\n', '2', '5', '5', '\n',
                                       7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(s.read("shot.ppm"), want);
    // A write that fails is a failure, not just an open that fails.
    EXPECT_FALSE(eng_gl_write_ppm((s.path() + "/no/such/dir.ppm").c_str(), 2, 2));
    if (std::filesystem::exists("/dev/full")) {
        // /dev/full can be opened, but writes to it fail for lack of space, which reaches the
        // failure after the open.
        g_fb.assign(3 * 64 * 64, 0);
        EXPECT_FALSE(eng_gl_write_ppm("/dev/full", 64, 64));
    }
    // Empties the shared GL table so that later tests do not call these doubles.
    g_gl = qgl_api{};
}

}
