// Video hand-off: start-up of the renderer's ROMs and the per-frame record
// built from the board's video memories for the compositor.
#include "render/hx40_video.h"

#include "board/hx40_game.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "dsp/hx40_dsp.h"
#include "render/eng_frame.h"
#include "render/eng_texrom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t SPRITE_ROM_SIZE = 2097152;

uint8_t* sprite_image;

// Each file fills its 2 MiB slot of the image; a path that does not fit, or a
// slot beyond the descriptor's image size, counts as a file that cannot be read.
bool read_sprite_rom(const char* dir, const char* name, uint8_t* img, uint64_t img_size, uint32_t slot)
{
    const std::string path = std::string(dir) + "/" + name;
    bool ok = (uint64_t(slot) + 1) * SPRITE_ROM_SIZE <= img_size;
    if (ok) {
        FILE* f = plat_fopen(path.c_str(), "rb");
        ok = f && std::fread(img + size_t(slot) * SPRITE_ROM_SIZE, 1, SPRITE_ROM_SIZE, f) == SPRITE_ROM_SIZE;
        if (f)
            std::fclose(f);
    }
    if (!ok)
        std::fprintf(stderr, "[VIDEO] cannot read %s/%s -- no sprites\n", dir, name);
    return ok;
}

// False only when the image cannot be allocated; a file that cannot be read
// leaves the renderer without sprites.
bool load_sprites(const char* dir, const hx40_game* g)
{
    // Nothing may keep pointing at the image released here if the new one fails.
    g_sprite_tiles = nullptr;
    g_sprite_tiles_size = 0;
    std::free(sprite_image);
    sprite_image = nullptr;
    uint8_t* img = static_cast<uint8_t*>(std::malloc(g->sprite_size ? g->sprite_size : 1));
    if (!img)
        return false;
    std::memset(img, g->sprite_fill, g->sprite_size);
    const uint32_t count = g->sprite_rom_count < 6 ? g->sprite_rom_count : 6;
    for (uint32_t i = 0; i < count; ++i) {
        if (g->sprite_roms[i] && !read_sprite_rom(dir, g->sprite_roms[i], img, g->sprite_size, i)) {
            std::free(img);
            return true;
        }
    }
    sprite_image = img;
    return true;
}

}

bool hx40_video_init(const char* rom_dir)
{
    const hx40_game* g = g_hx40_game;
    if (!g) {
        std::fprintf(stderr, "[VIDEO] no game descriptor\n");
        return false;
    }
    hx40_gl_set_hud(&g->hud);
    if (!eng_load_texture_roms(rom_dir, g->cg_roms, g->ccr_lo_rom, g->ccr_hi_rom))
        return false;
    if (!load_sprites(rom_dir, g))
        return false;
    g_sprite_tiles = sprite_image;
    g_sprite_tiles_size = sprite_image ? g->sprite_size : 0;
    g_sprite_vics_count_in_list = g->sprite_vics_count_in_list;
    g_eng_pointrom = g_hx40_pointrom;
    g_eng_pointrom_n = g_hx40_pointrom_words;
    g_hx40_video_pdp_begin = hx40_video_pdp_begin;
    g_hx40_video_render_refresh = hx40_video_render_refresh;
    return g_eng_pointrom != nullptr;
}

void hx40_video_prepare()
{
    hx40_frame_input in;
    std::memset(&in, 0, sizeof in);
    in.walk = eng_frame_walks(eng_frame_captured() ? 1 : (hx40_dsp_slave_active() ? 1 : 0));
    in.read_word = poly_word;
    in.palette = g_hx40.pal;
    in.mixer = g_hx40.mix;
    in.cgram = g_hx40.cgram;
    in.text_map = g_hx40.text;
    in.sprite_ram = g_hx40.spr;
    in.sprite_ram_size = sizeof g_hx40.spr;
    in.vics_ram = g_hx40.vics;
    in.vics_ram_size = sizeof g_hx40.vics;
    for (int b = 0; b < 4; ++b)
        in.cz_ram[b] = g_hx40.czram + b * 256;
    in.spot_ram = g_hx40.spot;
    std::memcpy(in.cz_attr, g_hx40.czattr, sizeof in.cz_attr);
    std::memcpy(in.text_regs, g_hx40.tmattr, sizeof in.text_regs);
    std::memcpy(in.sprite_ctl, g_hx40.vicsctl, sizeof in.sprite_ctl);
    in.spot_switch = ((g_hx40.ctl800 & 0xC000) && (g_hx40.spot_ctrl & 1)) ? 1 : 0;
    hx40_prepare(&in);
}
