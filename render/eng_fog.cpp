/*
 * Decodes mixer RAM and the cz registers into one state and answers from it the fog and level
 * questions asked while drawing. fog_load_regs fills the shared g_fog and then raises g_fog_valid;
 * until then the polygon lookups report no fog and colours pass unchanged. hx40_fog_quad wraps
 * fog_quad and hands out a pointer into g_fog, so a later load changes the table behind a record
 * already filled.
 */
#include "render/eng_fog.h"

#include <cstring>

eng_fog_state g_fog;
int32_t g_fog_valid;

namespace {

void fill(uint8_t* table, uint32_t from, uint32_t to, uint8_t value)
{
    if (from < to)
        std::memset(table + from, value, to - from);
}

// Thresholds rise with density; the table maps depth >> 8 to the density
// whose threshold range holds it.
void build_table(uint8_t* table, const uint16_t* th, uint32_t nibble)
{
    // Bit 1 of the nibble reverses the walk, from density 255 down to 0. With it clear and
    // thresholds 10, 20, 20, 50 and none higher after them, entries 0-9 get 0, 10-19 get 1 and 20
    // onward get 3.
    const uint32_t e = (nibble & 2) ? 255 : 0;
    auto t = [&](uint32_t j) { return th[j] < ENG_FOG_TABLE ? uint32_t(th[j]) : uint32_t(ENG_FOG_TABLE); };
    std::memset(table, 0, ENG_FOG_TABLE);
    const uint32_t start = t(e);
    uint32_t pos = start;
    // When the first threshold is 0 and no other is higher, the whole table takes the density at
    // the far end of the walk.
    uint32_t last = th[e] ? e : (e ^ 255);
    for (uint32_t i = 1; i <= 255; ++i) {
        uint32_t j = i ^ e;
        if (t(j) > pos) {
            fill(table, pos, t(j), static_cast<uint8_t>(j));
            pos = t(j);
            last = j;
        }
    }
    fill(table, 0, start, static_cast<uint8_t>(e));
    fill(table, pos, ENG_FOG_TABLE, static_cast<uint8_t>(last));
}

}

int32_t fog_bank_delta(uint16_t reg)
{
    // Bit 15 is the sign: 0x80FF gives -1 and 0x8000 gives -256.
    int32_t m = reg & 0xFF;
    return (reg & 0x8000) ? m - 256 : m;
}

void fog_state_from_regs(eng_fog_state* out, const uint8_t* mixer, const uint16_t* cz,
                         const uint16_t* const czram[4])
{
    std::memcpy(out->cz_attr, cz, sizeof out->cz_attr);
    for (int k = 0; k < 4; ++k)
        build_table(out->table[k], czram[k], (cz[4] >> (4 * k)) & 15u);
    std::memcpy(out->level, mixer + 0, 3);
    out->levels_on = !(mixer[0] == 0xFF && mixer[1] == 0xFF && mixer[2] == 0xFF);
    std::memcpy(out->fog, mixer + 5, 3);
    std::memcpy(out->background, mixer + 8, 3);
    std::memcpy(out->fade, mixer + 22, 3);
    out->fade_amount = mixer[25];
    out->mixer_flags = mixer[26];
    out->spr_trans_pal = mixer[15];
    out->spr_trans_pen = mixer[16];
    out->text_pen_lo = mixer[18];
    out->text_pen_hi = mixer[19];
    out->text_pen_nibble = mixer[20];
    out->text_level = mixer[21];
    out->text_pal_bank = mixer[27];
    out->spot_level = mixer[14] ? mixer[13] : 0;
    std::memcpy(out->gamma, mixer + 256, sizeof out->gamma);
    out->gamma_present = 0;
    for (int i = 256; i < 1024; ++i) {
        if (mixer[i]) {
            out->gamma_present = 1;
            break;
        }
    }
}

void fog_load_regs(const uint8_t* mixer, const uint16_t* cz, const uint16_t* const czram[4])
{
    fog_state_from_regs(&g_fog, mixer, cz, czram);
    g_fog_valid = 1;
}

int fog_quad(int32_t colour, int32_t fog_sel, const uint8_t** table, int32_t* delta)
{
    if ((colour & 0x8000) || !g_fog_valid)
        return 0;
    // Two bits per fog select: with 0x1B in this register, select 0 picks bank 3 and select 1
    // picks bank 2.
    uint32_t b = (g_fog.cz_attr[6] >> (2 * (static_cast<uint32_t>(fog_sel) & 3))) & 3u;
    if (!((g_fog.cz_attr[4] >> (4 * b)) & 4u))
        return 0;
    *table = g_fog.table[b];
    *delta = fog_bank_delta(g_fog.cz_attr[b]);
    return 1;
}

int hx40_fog_quad(const eng_quad* q, eng_quad_fog* rec)
{
    const uint8_t* table = nullptr;
    int32_t delta = 0;
    if (!fog_quad(q->colour, q->fog_sel, &table, &delta))
        return 0;
    std::memcpy(rec->colour, g_fog.fog, 3);
    rec->table = table;
    rec->delta = delta;
    return 1;
}

void hx40_fade_rgb(float* r, float* g, float* b)
{
    if (!g_fog_valid || !g_fog.levels_on)
        return;
    *r *= g_fog.level[0] / 256.0f;
    *g *= g_fog.level[1] / 256.0f;
    *b *= g_fog.level[2] / 256.0f;
}
