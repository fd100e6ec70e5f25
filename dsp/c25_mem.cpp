#include "dsp/c25_core.h"

namespace {

constexpr uint32_t k_cells = 0x8000;
constexpr uint32_t k_point_ram = 0x20000;
constexpr uint32_t k_max_commands = 200000;

int32_t sext24(uint32_t v)
{
    return int32_t((v & 0xFFFFFFu) ^ 0x800000u) - 0x800000;
}

bool in_point_ram(const c25_dsp* d, uint32_t a)
{
    return uint32_t(a - d->point_ram_base) < k_point_ram;
}

// Point-space read; the ROM wins where both would answer.
bool point_get(const c25_dsp* d, uint32_t a, int32_t* out)
{
    a &= 0xFFFFFFu;
    if (d->point_rom && a < d->point_rom_count) {
        *out = d->point_rom[a];
        return true;
    }
    if (in_point_ram(d, a)) {
        *out = d->point_ram[a - d->point_ram_base];
        return true;
    }
    return false;
}

void point_put(c25_dsp* d, uint32_t a, uint32_t v)
{
    a &= 0xFFFFFFu;
    if (in_point_ram(d, a))
        d->point_ram[a - d->point_ram_base] = int32_t(v & 0xFFFFFFu);
}

} // namespace

uint16_t c25_dr(c25_dsp* d, uint16_t a)
{
    if (a & 0x8000) {
        if (!d->dsp_ram)
            return 0;
        uint32_t cell = d->dsp_ram[a & 0x7FFF];
        switch (d->half_mode & 3) {
        case 0: return uint16_t(cell);
        case 1: return uint16_t(cell >> 16);
        case 2: d->half_latch = uint16_t(cell >> 16); return uint16_t(cell);
        default: return 0;
        }
    }
    if (a >= 0x4000)
        return d->prog[a];
    if (a == 2)
        return d->tim;
    if (a == 4)
        return d->imr;
    return d->data[a];
}

void c25_dw(c25_dsp* d, uint16_t a, uint16_t v)
{
    if (a & 0x8000) {
        if (!d->dsp_ram)
            return;
        uint32_t& cell = d->dsp_ram[a & 0x7FFF];
        switch (d->half_mode & 3) {
        case 0: cell = (cell & 0xFFFF0000u) | v; break;
        case 1: cell = (cell & 0xFFFFu) | uint32_t(v) << 16; break;
        case 2: cell = uint32_t(d->half_latch) << 16 | v; break;
        default: break;
        }
        return;
    }
    if (a >= 0x4000) {
        d->prog[a] = v;
        return;
    }
    if (a == 2)
        d->tim = v;
    else if (a == 3)
        d->prd = v;
    else if (a == 4)
        d->imr = v;
    d->data[a] = v;
}

uint16_t c25_pr(c25_dsp* d, uint16_t a) { return d->prog[a]; }

void c25_pw(c25_dsp* d, uint16_t a, uint16_t v) { d->prog[a] = v; }

uint16_t c25_port_in(c25_dsp* d, uint32_t port)
{
    int32_t v;
    switch (port) {
    case 0: return point_get(d, d->point_addr, &v) ? uint16_t(v) : uint16_t(0xFFFF);
    case 1: {
        uint16_t r = point_get(d, d->point_addr, &v) ? uint16_t(0x8000 | ((uint32_t(v) >> 16) & 0xFF)) : 0x80FF;
        d->point_addr++;
        return r;
    }
    case 2:
        pdp_list(d);
        d->bio = 0;
        d->pdp_count++;
        if (d->on_pdp_begin)
            d->on_pdp_begin(d);
        return 0;
    case 3:
        if (d->port3_sets_bio)
            d->bio = 1;
        if (d->on_port3)
            d->on_port3(d);
        return 0;
    case 9: return 99;
    default: return 0;
    }
}

void c25_port_out(c25_dsp* d, uint32_t port, uint32_t value)
{
    uint16_t v = uint16_t(value);
    switch (port) {
    case 0:
        d->point_latch |= v;
        point_put(d, d->point_addr, d->point_latch);
        d->point_addr++;
        break;
    case 1: d->point_latch = uint32_t(v) << 16; break;
    case 2: d->port2_value = v; break;
    case 3: d->point_addr = d->point_addr << 16 | v; break;
    case 7:
        if (d->on_port7)
            d->on_port7(v);
        break;
    case 8:
        if (d->on_port8)
            d->on_port8(d, v);
        break;
    case 12:
        if (d->on_port12)
            d->on_port12(v);
        break;
    case 13: d->half_mode = v & 3u; break;
    default: break;
    }
}

void pdp_list(c25_dsp* d)
{
    if (!d->pdp_enabled || !d->dsp_ram)
        return;
    uint32_t* ram = d->dsp_ram;
    auto at = [ram](uint32_t i) -> uint32_t& { return ram[i & (k_cells - 1)]; };
    uint32_t i = ram[0x7FFF] & 0x7FFF;
    for (uint32_t done = 0;; ++done) {
        if (done == k_max_commands) {
            // Ends like an end command; nothing stops the DSP for it.
            c25_fail(d, "PDP runaway");
            return;
        }
        uint32_t op = at(i) & 0xFFFF;
        uint32_t c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
        int32_t v;
        switch (op) {
        case 0xFFF0: i += 1; break;
        case 0xFFF5:
            point_put(d, c1, c2);
            i += 3;
            break;
        case 0xFFF6:
            at(c2) = uint32_t(point_get(d, c1, &v) ? sext24(uint32_t(v)) : -1);
            i += 3;
            break;
        case 0xFFF7:
            for (uint32_t k = 0, n = c3 & 0xFFFF; k < n; ++k)
                at(c2 + k) = uint32_t(sext24(at(c1 + k)));
            i += 4;
            break;
        case 0xFFF8: i += 2; break;
        case 0xFFFA:
            for (uint32_t k = 0, n = c3 & 0xFFFF; k < n; ++k)
                at(c2 + k) = uint32_t(point_get(d, c1 + k, &v) ? sext24(uint32_t(v)) : -1);
            i += 4;
            break;
        case 0xFFFB: {
            uint32_t n = c2 & 0xFFFF;
            for (uint32_t k = 0; k < n; ++k)
                point_put(d, c1 + k, at(i + 3 + k));
            i += 3 + n;
            break;
        }
        case 0xFFFC:
            for (uint32_t k = 0, n = c3 & 0xFFFF; k < n; ++k)
                point_put(d, c2 + k, point_get(d, c1 + k, &v) ? uint32_t(v) : 0xFFFFFFu);
            i += 4;
            break;
        case 0xFFFD: i += (c1 & 0xFFFF) + 2; break;
        case 0xFFFE: i += 2; break;
        case 0xFFFF: {
            uint32_t t = c1 & 0x7FFF;
            if (t == (i & 0x7FFF))
                return;
            i = t;
            break;
        }
        default: return;
        }
        i &= k_cells - 1;
    }
}
