// Board register devices: the system controller and the interrupt controller
// behind it, cz RAM banks, the spot unit, serial shift registers, gun
// registers, and the board layer's set-up calls.
#include "board/hx40_hw.h"
#include "board/hx40_game.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_runtime.h"

#include <cstdio>
#include <cstdlib>

// Models the board's registers as state in g_hw and g_hx40 that bus accesses change. dev_write
// cuts a write of 1, 2 or 4 bytes into register units and passes each to a handler such as
// syscon_wh, czram_wh or spot_wh with data and mask already in place; reads go to a function per
// device. The vblank and scanline calls latch interrupts that the system controller has enabled,
// and hx40_hw_irq_level turns them into a level. A board must be selected before its program
// loader or its init hook can run.
hx40_hw_state g_hw;

void (*g_hx40_snd_set_run)(bool run) = nullptr;
void (*g_hx40_dsp_control)(uint8_t value) = nullptr;

uint16_t g_hx40_gun_x = 381;
uint16_t g_hx40_gun_y = 163;
uint8_t g_hx40_gun_off = 0;

int32_t g_hx40_mbox = 0;
const hx40_board* cfg = nullptr;

namespace {

// Null while no log is open; both note functions test it and then write nothing.
FILE* mbox_f = nullptr;

} // namespace

// ---- Set-up -------------------------------------------------------------------

void hx40_board_use(const hx40_board* board) { cfg = board; }

bool hx40_load_program(const char* rom_dir)
{
    if (!cfg || !cfg->load_program) {
        std::fprintf(stderr, "[%s] the board has no program loader\n", cfg && cfg->tag ? cfg->tag : "");
        return false;
    }
    return cfg->load_program(rom_dir);
}

bool hx40_hw_init(const char* rom_dir)
{
    const char* tag = cfg && cfg->tag ? cfg->tag : "";
    char name[64];
    int len = std::snprintf(name, sizeof name, "%s_MBOXLOG", tag);
    // A repeated set-up closes the earlier log first, so the handle is not lost and the flag does
    // not stay set when no new log opens.
    if (mbox_f) {
        std::fclose(mbox_f);
        mbox_f = nullptr;
        g_hx40_mbox = 0;
    }
    // A name cut short by the buffer would look up a different variable, so it is not looked up at
    // all.
    const char* path = len > 0 && size_t(len) < sizeof name ? std::getenv(name) : nullptr;
    if (path && *path) {
        mbox_f = plat_fopen(path, "wb");
        if (mbox_f)
            g_hx40_mbox = 1;
    }
    g_hw.en = 0;
    g_hw.pending = 0;
    g_hw.dip = 0xFFFFFFFFu;
    g_hw.serial[0] = 0xFFFF;
    g_hw.serial[1] = 0xFFFF;
    // Runs after the defaults above, so values the board's own init puts in g_hw are not
    // overwritten.
    if (cfg && cfg->init)
        cfg->init(rom_dir);
    return true;
}

// ---- Mailbox log ----------------------------------------------------------------

void hx40_mbox_note(uint32_t frame, uint32_t mcu_addr, uint32_t value)
{
    if (mbox_f)
        std::fprintf(mbox_f, "%u MCU %x %x\n", unsigned(frame), unsigned(mcu_addr), unsigned(value & 0xFF));
}

void hx40_mbox_write_note(uint32_t offset, int32_t size, uint32_t value)
{
    if (mbox_f)
        std::fprintf(mbox_f, "%u %x %d %x\n", unsigned(rr_frame), unsigned(offset), int(size), unsigned(value));
}

// ---- Width adapter --------------------------------------------------------------

void dev_write(uint32_t offset, int32_t size, uint32_t value, int32_t width, hx40_unit_wh handler)
{
    // A negative size becomes a large unsigned number and is refused by the check below, as is 3.
    uint32_t n = uint32_t(size);
    uint32_t w = uint32_t(width);
    if ((n != 1 && n != 2 && n != 4) || (w != 1 && w != 2 && w != 4))
        return;
    if (n < w) {
        uint32_t q = offset % w;
        if (q + n <= w) {
            uint32_t m = n == 1 ? 0xFFu : 0xFFFFu;
            // Big-endian placement: a byte at offset 0 of a 16-bit unit gets shift 8 and mask
            // 0xFF00, one at offset 1 gets shift 0 and mask 0x00FF.
            uint32_t s = 8 * (w - q - n);
            handler(offset / w, (value & m) << s, m << s);
            return;
        }
        // A word over the end of a 32-bit unit: each byte goes to its own unit
        // at its big-endian position.
        for (uint32_t i = 0; i < n; i++) {
            uint32_t o = offset + i;
            // A word at offset 3 with w = 4 puts its high byte in unit 0 at shift 0 and its low
            // byte in unit 1 at shift 24.
            uint32_t s = 8 * (w - 1 - o % w);
            handler(o / w, ((value >> (8 * (n - 1 - i))) & 0xFF) << s, 0xFFu << s);
        }
        return;
    }
    uint32_t full = w == 1 ? 0xFFu : w == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    // The most significant part goes to the lowest unit: a long over 16-bit units is sent with
    // shift 16, then shift 0.
    for (uint32_t k = 0; k < n; k += w)
        handler((offset + k) / w, (value >> (8 * (n - w - k))) & full, full);
}

// ---- System controller and interrupt controller --------------------------------

void syscon_wh(uint32_t unit, uint32_t data, uint32_t)
{
    uint32_t reg = unit & 0x1F;
    uint8_t byte = uint8_t(data);
    // Registers 0-3 hold the level of one source each. A nonzero level enables the source; level 0
    // disables it and also drops a request already waiting.
    if (reg <= 3) {
        uint32_t bit = 1u << reg;
        if (byte & 7) {
            g_hw.en |= bit;
        } else {
            g_hw.en &= ~bit;
            g_hw.pending &= ~bit;
        }
    } else if (reg <= 7) {
        // Any write to registers 4-7 acknowledges source reg - 4; the value does not matter.
        g_hw.pending &= ~(1u << (reg - 4));
    } else if (reg == 0x16) {
        if (g_hx40_snd_set_run)
            g_hx40_snd_set_run(byte != 0);
    } else if (reg == 0x1C) {
        if (g_hx40_dsp_control)
            g_hx40_dsp_control(byte);
    }
    // hx40_hw_irq_level reads the levels back from here, so registers 0-3 must be stored as well
    // as acted on.
    g_hx40.syscon[reg] = byte;
}

// Latches source 0 only while it is enabled; an event during the disabled time is not remembered.
// The bit stays set until it is acknowledged or the source is disabled.
void hx40_hw_vblank()
{
    if (g_hw.en & 1)
        g_hw.pending |= 1;
}

void hx40_hw_scanline()
{
    if (g_hw.en & 2)
        g_hw.pending |= 2;
}

// Returns the highest level among the pending sources, or 0 when none is pending. With sources 0
// and 1 pending at levels 3 and 5 the result is 5.
int hx40_hw_irq_level()
{
    int level = 0;
    for (int i = 0; i < 4; i++)
        if ((g_hw.pending >> i) & 1) {
            int l = g_hx40.syscon[i] & 7;
            if (l > level)
                level = l;
        }
    return level;
}

// ---- cz RAM ---------------------------------------------------------------------

void czram_wh(uint32_t unit, uint32_t data, uint32_t mask)
{
    // A bank has 256 words, which make 128 long units; a higher unit would run into the next bank.
    if (unit >= 128)
        return;
    uint16_t protect = g_hx40.czattr[4];
    for (uint32_t b = 0; b < 4; b++) {
        // One write reaches all four banks except those whose protect bit is set, at bits 0, 4, 8
        // and 12: 0x0010 keeps bank 1 unchanged.
        if ((protect >> (4 * b)) & 1)
            continue;
        uint16_t* e = g_hx40.czram + 256 * b + 2 * unit;
        uint32_t cell = uint32_t(e[0]) << 16 | e[1];
        cell = (cell & ~mask) | (data & mask);
        e[0] = uint16_t(cell >> 16);
        e[1] = uint16_t(cell);
    }
}

// ---- Spot unit ------------------------------------------------------------------

namespace {

// spot_addr counts bytes. The mask drops bit 0 and wraps at 0x1000, so the index stays within 0 to
// 0x7FF whatever the 16-bit register holds.
inline uint16_t& spot_entry() { return g_hx40.spot[(g_hx40.spot_addr & 0xFFE) >> 1]; }
inline uint16_t merge16(uint16_t old, uint32_t data, uint32_t mask)
{
    return uint16_t((old & ~mask) | (data & mask));
}

// One word-wide read of the register that holds address a.
uint32_t spot_word(uint32_t a)
{
    if (a != 0x860004 && a != 0x860005)
        return 0;
    uint16_t v = spot_entry();
    // Reading has a side effect: each read of the data port moves on to the next entry.
    g_hx40.spot_addr = uint16_t(g_hx40.spot_addr + 2);
    return v;
}

} // namespace

void spot_wh(uint32_t unit, uint32_t data, uint32_t mask)
{
    switch (unit) {
    case 0:
        g_hx40.spot_addr = merge16(g_hx40.spot_addr, data, mask);
        break;
    case 1:
        spot_entry() = merge16(spot_entry(), data, mask);
        // The address steps by a whole word even when the mask covers one byte.
        g_hx40.spot_addr = uint16_t(g_hx40.spot_addr + 2);
        break;
    case 3:
        g_hx40.spot_ctrl = merge16(g_hx40.spot_ctrl, data, mask);
        break;
    default: // the data-out port takes no writes; there is no unit past 3
        break;
    }
}

uint32_t hx40_spot_read(uint32_t a, int32_t n)
{
    if (n == 4) {
        // At most one half of a long falls on the data port, so the address steps once; a long at
        // 0x860002 returns the entry in its low half.
        uint32_t hi = spot_word(a);
        return hi << 16 | spot_word(a + 2);
    }
    if (n == 2)
        return spot_word(a);
    if (a != 0x860004 && a != 0x860005)
        return 0;
    uint32_t v = spot_word(a);
    return a == 0x860004 ? v >> 8 : v & 0xFF;
}

// ---- Serial shift registers -------------------------------------------------------

uint32_t hx40_serial_read(uint32_t a, int32_t n)
{
    // Each register the access covers shifts once; its bit shows at the byte
    // of its odd address.
    bool shifted[2] = {false, false};
    uint32_t bit[2] = {0, 0};
    uint32_t v = 0;
    for (int32_t i = 0; i < n; i++) {
        uint32_t b = a + uint32_t(i);
        uint32_t byte = 0;
        if (b >= 0x450008 && b <= 0x45000B) {
            uint32_t r = (b - 0x450008) >> 1;
            if (!shifted[r]) {
                shifted[r] = true;
                bit[r] = g_hw.serial[r] & 1u;
                // Bits leave lowest first and ones enter at the top, so after 16 reads without a
                // reload the register gives only ones.
                g_hw.serial[r] = uint16_t((g_hw.serial[r] >> 1) | 0x8000);
            }
            if (b & 1)
                byte = bit[r];
        }
        v = v << 8 | byte;
    }
    return v;
}

void hx40_serial_write(uint32_t a, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        uint32_t b = a + uint32_t(i);
        // The written value is ignored: touching either byte of a register sets it to all ones.
        if (b >= 0x450008 && b <= 0x45000B)
            g_hw.serial[(b - 0x450008) >> 1] = 0xFFFF;
    }
}

// ---- Gun registers -----------------------------------------------------------------

bool hx40_gun_read(uint32_t a, int32_t n, uint32_t* out)
{
    // False means the address is not a gun register, and *out is left untouched.
    if (a < 0x430000 || a > 0x43000F)
        return false;
    uint32_t w = 0;
    if (!g_hx40_gun_off) {
        if (a <= 0x430003)
            w = g_hx40_gun_x;
        else if (a <= 0x43000B)
            w = g_hx40_gun_y;
    }
    uint32_t q = a & 3;
    // The value sits in the upper word of each long. With x = 381 (0x17D), a long at 0x430000
    // reads 0x017D0000, and the bytes at 0x430000 and 0x430001 read 0x01 and 0x7D.
    if (n == 4)
        *out = w << 16;
    else if (n == 2)
        *out = (q & 2) ? 0 : w;
    else
        *out = q == 0 ? w >> 8 : q == 1 ? (w & 0xFF) : 0;
    return true;
}
