/*
 * Wraps the inline memory and port accessors as ordinary functions and carries out the port reads
 * that have side effects. A port-2 read reaches c25_pdp_read, which runs the command list held in
 * DSP RAM and then updates bio and the list count before calling the begin hook. The list mostly
 * moves 24-bit values between DSP RAM and point space.
 */
#include "dsp/c25_core.h"

namespace {

constexpr uint32_t k_cells = 0x8000;
constexpr uint32_t k_point_ram = 0x20000;
constexpr uint32_t k_max_commands = 200000;

// 0xFFFFFF gives -1 and 0x800000 gives -8388608; bits above 23 are ignored.
int32_t sext24(uint32_t v)
{
    return int32_t((v & 0xFFFFFFu) ^ 0x800000u) - 0x800000;
}

} // namespace

uint16_t c25_dr(c25_dsp* d, uint16_t a) { return c25_dr_in(d, a); }

void c25_dw(c25_dsp* d, uint16_t a, uint16_t v) { c25_dw_in(d, a, v); }

uint16_t c25_pr(c25_dsp* d, uint16_t a) { return d->prog[a]; }

void c25_pw(c25_dsp* d, uint16_t a, uint16_t v) { d->prog[a] = v; }

uint16_t c25_port_in(c25_dsp* d, uint32_t port) { return c25_port_in_in(d, port); }

void c25_port_out(c25_dsp* d, uint32_t port, uint32_t value) { c25_port_out_in(d, port, value); }

// The list finishes before the hook runs, and bio and the count change even when pdp_list returns
// early.
void c25_pdp_read(c25_dsp* d)
{
    pdp_list(d);
    d->bio = 0;
    d->pdp_count++;
    if (d->on_pdp_begin)
        d->on_pdp_begin(d);
}

void c25_port3_read(c25_dsp* d)
{
    if (d->port3_sets_bio)
        d->bio = 1;
    if (d->on_port3)
        d->on_port3(d);
}

void pdp_list(c25_dsp* d)
{
    if (!d->pdp_enabled || !d->dsp_ram)
        return;
    uint32_t* ram = d->dsp_ram;
    // Masking every index makes lists and block copies wrap within the 32,768 cells.
    auto at = [ram](uint32_t i) -> uint32_t& { return ram[i & (k_cells - 1)]; };
    // The last cell holds the list's start address.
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
            c25_point_put(d, c1, c2);
            i += 3;
            break;
        case 0xFFF6:
            // A point address that nothing answers stores -1.
            at(c2) = uint32_t(c25_point_get(d, c1, &v) ? sext24(uint32_t(v)) : -1);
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
                at(c2 + k) = uint32_t(c25_point_get(d, c1 + k, &v) ? sext24(uint32_t(v)) : -1);
            i += 4;
            break;
        case 0xFFFB: {
            uint32_t n = c2 & 0xFFFF;
            for (uint32_t k = 0; k < n; ++k)
                c25_point_put(d, c1 + k, at(i + 3 + k));
            i += 3 + n;
            break;
        }
        case 0xFFFC:
            for (uint32_t k = 0, n = c3 & 0xFFFF; k < n; ++k)
                c25_point_put(d, c2 + k, c25_point_get(d, c1 + k, &v) ? uint32_t(v) : 0xFFFFFFu);
            i += 4;
            break;
        // Skips c1 cells of payload plus the two command cells.
        case 0xFFFD: i += (c1 & 0xFFFF) + 2; break;
        case 0xFFFE: i += 2; break;
        case 0xFFFF: {
            uint32_t t = c1 & 0x7FFF;
            // A jump to itself ends the list; a longer loop stops only at k_max_commands.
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
