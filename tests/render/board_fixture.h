// One frame's board memories written into g_hx40 from the fixture builders:
// the display list as DSP RAM cells, the sprite board's RAMs, palette and
// control words, a mixer with a background colour and, on request, a gamma
// table, and a line of text along the top row.
#pragma once
#include "board/hx40_state.h"
#include "tests/render/scene_fixture.h"
#include "tests/render/sprite_fixture.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fx {

// The gamma table a frame with gamma carries: red and blue squared, green inverted.
inline uint8_t gamma_entry(int32_t channel, int32_t i)
{
    return uint8_t(channel == 1 ? 255 - i : (i * i) / 255);
}

// The view of a frame over the whole screen: focal length 500 and a clip
// window a little past every edge of the 640 x 480 board pixels.
inline view_desc screen_view()
{
    view_desc v;
    v.zoom = dspfloat(8000, 4);
    const uint32_t x = dspfloat(-21037, 15), y = dspfloat(-15794, 15);   // 321 and 241 pixels
    v.window[0] = v.window[1] = x;
    v.window[2] = v.window[3] = y;
    return v;
}

inline void board_write(const dlist& dl, const sprite_board& spr, bool gamma)
{
    hx40_state& h = g_hx40;
    // DSP RAM holds 24-bit values sign-extended to 32, as the loader leaves them.
    for (uint32_t i = 0; i < 0x8000; ++i)
        h.poly[i] = uint32_t(s24(int64_t(dl.cells[i])));
    std::memcpy(h.pal, spr.palette.data(), sizeof h.pal);
    std::memcpy(h.spr, spr.spr.data(), sizeof h.spr);
    std::memcpy(h.vics, spr.vics.data(), sizeof h.vics);
    std::memcpy(h.vicsctl, spr.ctl, sizeof h.vicsctl);
    std::memset(h.mix, 0, sizeof h.mix);
    h.mix[0] = h.mix[1] = h.mix[2] = 0xFF;
    h.mix[8] = 10;
    h.mix[9] = 20;
    h.mix[10] = 30;
    if (gamma)
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t i = 0; i < 256; ++i)
                h.mix[256 + 256 * c + i] = gamma_entry(c, i);
    std::memset(h.cgram, 0xFF, sizeof h.cgram);
    std::memset(h.text, 0, sizeof h.text);
    // Tile 1 all pen 2 and tile 2 in stripes of pens 2 and 0.
    for (int32_t i = 0; i < 128; ++i) {
        h.cgram[128 + i] = 0x22;
        h.cgram[256 + i] = (i / 4) % 2 ? 0x22 : 0x00;
    }
    for (int32_t k = 0; k < 12; ++k)
        h.text[(10 + k) * 2 + 1] = uint8_t(1 + k % 2);
    std::memset(h.czattr, 0, sizeof h.czattr);
    std::memset(h.czram, 0, sizeof h.czram);
    std::memset(h.tmattr, 0, sizeof h.tmattr);
    std::memset(h.spot, 0, sizeof h.spot);
}

// Object num made of the quads, five to a sub-list (a sub-list holds at most
// 256 words).
inline void object_of_quads(pointrom& pr, uint32_t num, const std::vector<entry>& quads)
{
    std::vector<std::vector<entry>> subs;
    for (size_t i = 0; i < quads.size(); i += 5) {
        const size_t end = i + 5 < quads.size() ? i + 5 : quads.size();
        subs.emplace_back(quads.begin() + std::ptrdiff_t(i), quads.begin() + std::ptrdiff_t(end));
    }
    pr.object(num, subs);
}

}
