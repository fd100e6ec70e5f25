// The video hand-off: display-list pacing, start-up over a ROM folder, and
// the frame input built from the board state.
#include "board/hx40_game.h"
#include "board/hx40_state.h"
#include "dsp/hx40_dsp.h"
#include "render/eng_frame.h"
#include "render/eng_texrom.h"
#include "render/hx40_video.h"
#include "tests/render/file_fixture.h"
#include "tests/render/fresh_process.h"

#include <gtest/gtest.h>

#include <cstring>

// Stand-ins for the compositor's entry points, which the hand-off calls. They
// are weak, so a linked compositor replaces them (these cases then need its
// own observation points instead).
namespace {
std::vector<hx40_frame_input> prepared;
const hx40_hud_config* hud_seen;
}
__attribute__((weak)) void hx40_prepare(const hx40_frame_input* in) { prepared.push_back(*in); }
__attribute__((weak)) void hx40_gl_set_hud(const hx40_hud_config* cfg) { hud_seen = cfg; }

namespace {

// Events: P list ends outside the vertical blank, V inside it, R refresh,
// F a prepared frame with the slave DSP on, f one with it off. Each walk
// answer is appended to the result.
std::string pace(const char* events)
{
    std::string out;
    for (const char* e = events; *e; ++e) {
        switch (*e) {
        case 'P':
        case 'V':
            g_hx40_in_vblank = *e == 'V';
            hx40_video_pdp_begin(nullptr);
            g_hx40_in_vblank = 0;
            break;
        case 'R': hx40_video_render_refresh(nullptr, 0); break;
        case 'F': out += char('0' + eng_frame_walks(1)); break;
        case 'f': out += char('0' + eng_frame_walks(0)); break;
        }
    }
    return out;
}

TEST(Video, Pacing)
{
    struct row {
        const char* name;
        const char* events;
        const char* walks;
    } rows[] = {
        {"nothing is walked before the first list ends", "FFFf", "0000"},
        {"a list walks every frame until a later refresh withdraws it", "PFFRF", "110"},
        {"a list outside the blank is withdrawn by a refresh before the next frame", "PRFF", "00"},
        {"inside the blank it survives that refresh, not the next", "VRFRF", "10"},
        {"a refresh in the due frame is forgotten", "VRFFRF", "110"},
        {"slave off keeps the list ready", "PFffF", "1001"},
        {"a refresh while the slave is off still withdraws", "PfRfF", "000"},
        {"the next list end makes a list ready again", "PRFPF", "01"},
    };
    for (const row& r : rows) {
        // Bring the pacing to "no list" whatever came before.
        pace("PFRF");
        EXPECT_EQ(pace(r.events), r.walks) << r.name;
    }
}

TEST(Video, ForcedWalkAfterADumpLoad)
{
    pace("PFRF");
    eng_frame_force_walk();
    hx40_video_render_refresh(nullptr, 0);
    EXPECT_EQ(pace("FRF"), "10") << "due at the next frame, so that frame's refresh is forgotten";
}

TEST(Video, PolyWordReadsAllBitsOfTheMaskedCell)
{
    g_hx40.poly[0x0123] = 0xFF123456u;
    EXPECT_EQ(poly_word(0x8123), 0xFF123456u);
    EXPECT_EQ(poly_word(0xFFFF8123u), 0xFF123456u);
}

// The game's renderer ROM names and sizes (the full descriptor would bring the
// translated program into this link).
hx40_game make_game()
{
    hx40_game g{};
    g.tag = "QF";
    const char* cg[8] = {"qv1cg0.8d", "qv1cg1.10d", "qv1cg2.12d", "qv1cg3.13d",
                         "qv1cg4.14d", "qv1cg5.16d", "qv1cg6.18d", nullptr};
    std::memcpy(g.cg_roms, cg, sizeof cg);
    g.ccr_lo_rom = "qv1ccrl.3d";
    g.ccr_hi_rom = "qv1ccrh.1d";
    const char* spr[6] = {"qv1scg0.12f", "qv1scg1.10f", "qv1scg2.8f", "qv1scg3.7f", "qv1scg4.5f", "qv1scg5.3f"};
    std::memcpy(g.sprite_roms, spr, sizeof spr);
    g.sprite_rom_count = 6;
    g.sprite_size = 16u << 20;
    g.sprite_fill = 0xFF;
    g.hud = {nullptr, 0, 16, -1, 0};
    return g;
}
const hx40_game game = make_game();

class VideoInit : public testing::Test {
protected:
    fx::scratch s;
    std::vector<int32_t> rom = std::vector<int32_t>(64, 7);
    void SetUp() override
    {
        g_hx40_game = &game;
        for (int k = 0; k < 8; ++k)
            if (game.cg_roms[k])
                s.file(game.cg_roms[k], ENG_TEXEL_ROM_SIZE, uint8_t(k));
        s.file(game.ccr_lo_rom, ENG_TILEMAP_SIZE);
        s.file(game.ccr_hi_rom, ENG_TILEATTR_SIZE);
        for (uint32_t i = 0; i < game.sprite_rom_count; ++i)
            s.file(game.sprite_roms[i], 2097152, uint8_t(0x20 + i), 1);
        g_hx40_pointrom = rom.data();
        g_hx40_pointrom_words = uint32_t(rom.size());
        g_hx40_video_pdp_begin = nullptr;
    }
};

TEST_F(VideoInit, LoadsAndPublishes)
{
    testing::internal::CaptureStderr();
    ASSERT_TRUE(hx40_video_init(s.path().c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(hud_seen, &game.hud);
    EXPECT_EQ(g_eng_pointrom, rom.data());
    EXPECT_EQ(g_eng_pointrom_n, 64u);
    ASSERT_NE(g_sprite_tiles, nullptr);
    EXPECT_EQ(g_sprite_tiles_size, game.sprite_size);
    EXPECT_EQ(g_sprite_vics_count_in_list, game.sprite_vics_count_in_list);
    for (uint32_t i = 0; i < game.sprite_rom_count; ++i) {
        EXPECT_EQ(g_sprite_tiles[i * 2097152], 0x20 + i);
        EXPECT_EQ(g_sprite_tiles[i * 2097152 + 5], uint8_t(0x20 + i + 5));
    }
    EXPECT_EQ(g_sprite_tiles[game.sprite_size - 1], game.sprite_fill);
    EXPECT_EQ(g_texture_data[6 * ENG_TEXEL_ROM_SIZE], 6);
    EXPECT_EQ(g_hx40_video_pdp_begin, hx40_video_pdp_begin);
    EXPECT_EQ(g_hx40_video_render_refresh, hx40_video_render_refresh);
}

TEST_F(VideoInit, MissingSpriteRomLeavesNoSprites)
{
    std::filesystem::remove(s.dir / "qv1scg3.7f");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(hx40_video_init(s.path().c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[VIDEO] cannot read " + s.path() + "/qv1scg3.7f -- no sprites\n");
    EXPECT_EQ(g_sprite_tiles, nullptr);
    EXPECT_EQ(g_sprite_tiles_size, 0u);
}

TEST_F(VideoInit, FailsWithoutTexelRomOrPointRom)
{
    g_hx40_pointrom = nullptr;
    EXPECT_FALSE(hx40_video_init(s.path().c_str()));
    std::filesystem::remove(s.dir / "qv1cg4.14d");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hx40_video_init(s.path().c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  Cannot open: " + s.path() + "/qv1cg4.14d\n");
}

// A frame loaded from a dump is one for the rest of the process: the case
// that expects none yet runs in a fresh one.
TEST(Video, FrameInputFromTheBoard)
{
    in_fresh_process([] {
        struct row {
            uint32_t ctl800;
            uint16_t spot_ctrl;
            uint8_t on;
        } rows[] = {{0x4000, 1, 1}, {0x8000, 3, 1}, {0xC000, 0, 0}, {0x3FFF, 1, 0}, {0, 0, 0}};
        for (const row& r : rows) {
            g_hx40.ctl800 = r.ctl800;
            g_hx40.spot_ctrl = r.spot_ctrl;
            g_hx40.czattr[7] = 0x7777;
            g_hx40.tmattr[2] = 0x2222;
            g_hx40.vicsctl[31] = 0x31313131;
            prepared.clear();
            hx40_video_prepare();
            ASSERT_EQ(prepared.size(), 1u);
            const hx40_frame_input& in = prepared[0];
            EXPECT_EQ(in.spot_switch, r.on) << std::hex << r.ctl800 << " " << r.spot_ctrl;
            EXPECT_EQ(in.read_word, poly_word);
            EXPECT_EQ(in.palette, g_hx40.pal);
            EXPECT_EQ(in.mixer, g_hx40.mix);
            EXPECT_EQ(in.cgram, g_hx40.cgram);
            EXPECT_EQ(in.text_map, g_hx40.text);
            EXPECT_EQ(in.sprite_ram, g_hx40.spr);
            EXPECT_EQ(in.sprite_ram_size, 196608u);
            EXPECT_EQ(in.vics_ram, g_hx40.vics);
            EXPECT_EQ(in.vics_ram_size, 65536u);
            EXPECT_EQ(in.cz_ram[3], g_hx40.czram + 768);
            EXPECT_EQ(in.spot_ram, g_hx40.spot);
            EXPECT_EQ(in.cz_attr[7], 0x7777);
            EXPECT_EQ(in.text_regs[2], 0x2222);
            EXPECT_EQ(in.sprite_ctl[31], 0x31313131u);
        }
        // The doubles' slave DSP is off: a ready list is not walked until a dump load.
        pace("PFRF");
        pace("P");
        prepared.clear();
        hx40_video_prepare();
        eng_frame_from_capture();
        hx40_video_prepare();
        ASSERT_EQ(prepared.size(), 2u);
        EXPECT_EQ(prepared[0].walk, 0);
        EXPECT_EQ(prepared[1].walk, 1);
    });
}

}
