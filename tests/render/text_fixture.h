// The text layer's memories as the board holds them: CG tiles of 4-bit pens
// (left pixel in the high nibble), tile-map words most significant byte
// first, palette planes and spot RAM (host-order words, as the board keeps it).
#pragma once
#include <cstdint>
#include <vector>

#include "render/eng_text.h"

namespace fx {

struct text_board {
    std::vector<uint8_t> cg = std::vector<uint8_t>(ENG_TEXT_BLOCK_BYTES, 0);
    std::vector<uint8_t> palette = std::vector<uint8_t>(ENG_TEXT_PALETTE_BYTES, 0);
    std::vector<uint16_t> spot = std::vector<uint16_t>(ENG_SPOT_BYTES / 2, 0);
    uint16_t regs[8] = {};
    eng_text_layer layer{};
    std::vector<uint8_t> img = std::vector<uint8_t>(size_t(ENG_TEXT_W) * ENG_TEXT_H * 4, 0);

    // Tile 0 is all pen 15 (transparent), so an empty map shows nothing.
    text_board()
    {
        fill_tile(0, 15);
        for (uint32_t i = 0; i < 32768; ++i) {
            palette[i] = uint8_t(i * 5 + 1);
            palette[0x8000 + i] = uint8_t(i >> 3);
            palette[0x10000 + i] = uint8_t(200 + i);
        }
    }
    void pen(uint32_t tile, uint32_t x, uint32_t y, uint8_t p)
    {
        uint8_t& b = cg[tile * 128 + y * 8 + x / 2];
        b = (x & 1) ? uint8_t((b & 0xF0) | p) : uint8_t((b & 0x0F) | p << 4);
    }
    void fill_tile(uint32_t tile, uint8_t p)
    {
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                pen(tile, x, y, p);
    }
    // Pen = (x + 2 y) % 15, never 15: every pixel tells where it came from.
    void pattern_tile(uint32_t tile)
    {
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                pen(tile, x, y, uint8_t((x + 2 * y) % 15));
    }
    void map(uint32_t row, uint32_t col, uint16_t word)
    {
        uint8_t* m = &cg[ENG_TEXT_CG_BYTES + (row * 64 + col) * 2];
        m[0] = uint8_t(word >> 8);
        m[1] = uint8_t(word);
    }
    void fill_map(uint16_t word)
    {
        for (uint32_t r = 0; r < 64; ++r)
            for (uint32_t c = 0; c < 64; ++c)
                map(r, c, word);
    }
    void load() { text_load_regs(&layer, cg.data(), palette.data(), regs); }
    const uint8_t* render(const eng_fog_state& fog, int32_t mode = 0)
    {
        load();
        text_render(&layer, &fog, img.data(), mode);
        return img.data();
    }
    const uint8_t* at(int32_t x, int32_t y) const { return &img[(size_t(y) * ENG_TEXT_W + size_t(x)) * 4]; }
    // Palette colour of colour index i in bank b.
    uint8_t rgb(uint32_t bank, uint32_t i, int32_t ch) const { return palette[size_t(ch) * 0x8000 + bank * 256 + i]; }
};

}
