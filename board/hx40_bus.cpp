// The 68020 bus: decodes a 24-bit guest address into a region of g_hx40, a
// register device or nothing, and reports unmapped accesses once per page.
#include "board/hx40_state.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/rr_runtime.h"
#include "sound/hx40_snd.h"

#include <cstdio>

hx40_state g_hx40;

// Called by rr_write before the bytes are stored, and only when a write starts exactly at
// g_hx40_wram_watch_off; a long that begins lower and covers that offset does not trigger it.
void (*g_hx40_wram_watch)(uint32_t value, int32_t size) = nullptr;
// All ones lies beyond any work RAM offset, so this default matches no write.
uint32_t g_hx40_wram_watch_off = 0xFFFFFFFFu;

namespace {

constexpr uint32_t k_rom_end = 0x400000;
constexpr uint32_t k_wram_base = 0xE00000;
// Taken from the array itself, so the bounds tests in rr_read and rr_write follow a change of its
// size.
constexpr uint32_t k_wram_size = sizeof g_hx40.wram;
constexpr uint32_t k_shared_base = 0xA04000;
// First and last byte of the mailbox, both inclusive; as an offset into the shared region it
// begins at 0x7C00.
constexpr uint32_t k_mbox_lo = 0xA0BC00;
constexpr uint32_t k_mbox_hi = 0xA0BDFF;

// ---- Reports ----------------------------------------------------------------

enum class kind { read, write, rom };

// Pages already reported, shared by the three kinds: a page first reported for a read stays quiet
// for later writes. Once all 256 places are taken, a further page cannot be remembered and prints
// on each access.
uint32_t seen[256];
int32_t nseen;

// The counters wrap instead of overflowing in a very long run.
inline void count(int32_t& c) { c = int32_t(uint32_t(c) + 1u); }

void complain(kind k, uint32_t a, int32_t n)
{
    // Counted before the page test, so the counters include the accesses that print no line.
    count(k == kind::rom ? g_hx40.romwrites : g_hx40.unmapped);
    // Keeps the top 12 bits of the 24-bit address, so a page is 4 KB: 0x123456 is filed under
    // 0x123000.
    uint32_t page = a & 0xFFF000;
    for (int32_t i = 0; i < nseen; i++)
        if (seen[i] == page)
            return;
    if (nseen < 256)
        seen[nseen++] = page;
    static const char* const names[] = {"unmapped read", "unmapped write", "ROM write"};
    std::fprintf(stderr, "[%sMEM] %s %d-byte access at 0x%06X\n", cfg && cfg->tag ? cfg->tag : "",
                 names[int(k)], n, unsigned(a));
}

uint32_t unmapped_read(uint32_t a, int32_t n)
{
    complain(kind::read, a, n);
    return 0;
}

// ---- Byte regions -------------------------------------------------------------
// Bytes that an access would take from beyond its region read 0 and are not
// stored: the next field of g_hx40 is never touched.

uint32_t bytes_get(const uint8_t* p, uint32_t len, uint32_t off, int32_t n)
{
    // The usual case, with the whole access inside. Values are put together most significant byte
    // first, as the 68020 orders them, whatever the host's byte order.
    if (off + uint32_t(n) <= len) {
        p += off;
        switch (n) {
        case 1: return p[0];
        case 2: return uint32_t(p[0]) << 8 | p[1];
        default: return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
    }
    // The access crosses the end. With len 4, a word at offset 3 whose byte is 0xAB reads 0xAB00:
    // the missing byte still takes its place in the value.
    uint32_t v = 0;
    for (int32_t i = 0; i < n; i++)
        v = v << 8 | (off + uint32_t(i) < len ? p[off + uint32_t(i)] : 0u);
    return v;
}

void bytes_put(uint8_t* p, uint32_t len, uint32_t off, int32_t n, uint32_t v)
{
    if (off + uint32_t(n) <= len) {
        p += off;
        switch (n) {
        case 1: p[0] = uint8_t(v); return;
        case 2: p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); return;
        default:
            p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
            return;
        }
    }
    // Stores the part that fits: a word 0x1234 at the last byte of a region stores 0x12 and drops
    // 0x34.
    for (int32_t i = 0; i < n; i++)
        if (off + uint32_t(i) < len)
            p[off + uint32_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
}

// Byte i (0 = most significant) of an n-byte value.
inline uint8_t byte_of(uint32_t v, int32_t n, int32_t i) { return uint8_t(v >> (8 * (n - 1 - i))); }

// Composes an access from single bytes, for the devices whose bytes are not
// plain storage; get(addr) is asked for each byte in address order.
template <class F>
uint32_t compose(uint32_t a, int32_t n, F get)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < n; i++)
        v = v << 8 | get(a + uint32_t(i));
    return v;
}

// ---- Word registers (czattr, tmattr) -------------------------------------------

uint32_t wreg_read(const uint16_t* r, uint32_t a, int32_t n, uint16_t (*value)(const uint16_t*, uint32_t))
{
    // There are eight word registers; address bit 0 is dropped here and only matters for byte
    // accesses.
    uint32_t i = (a >> 1) & 7;
    // Reads go through value() so that a device can show something other than what was stored.
    uint32_t w = value(r, i);
    // The even address holds the high byte: a register of 0x1234 reads 0x12 there and 0x34 at the
    // odd one.
    if (n == 1)
        return (a & 1) ? (w & 0xFF) : (w >> 8);
    if (n == 2)
        return w;
    // A long takes two registers in a row, and one that starts at register 7 wraps to register 0.
    return w << 16 | value(r, (i + 1) & 7);
}

void wreg_write(uint16_t* r, uint32_t a, int32_t n, uint32_t v)
{
    uint32_t i = (a >> 1) & 7;
    if (n == 1) {
        // A byte write keeps the other half of the register.
        r[i] = (a & 1) ? uint16_t((r[i] & 0xFF00) | (v & 0xFF)) : uint16_t((r[i] & 0x00FF) | (v & 0xFF) << 8);
    } else if (n == 2) {
        r[i] = uint16_t(v);
    } else {
        r[i] = uint16_t(v >> 16);
        r[(i + 1) & 7] = uint16_t(v);
    }
}

uint16_t czattr_value(const uint16_t* r, uint32_t i) { return r[i]; }
// Registers 5 and 7 read as fixed values; wreg_write still stores what is written to them, and
// only direct users of the array see it.
uint16_t tmattr_value(const uint16_t* r, uint32_t i) { return i == 5 ? 0x8000 : i == 7 ? 0 : r[i]; }

// ---- Long cells (vicsctl, czram, poly) -------------------------------------------
// A byte or word inside one cell is (cell >> s) at s = 8 x (4 - (A & 3) - n).
// A word at A & 3 == 3 straddles two cells: it is taken byte by byte, each byte
// from its own cell, so no shift count goes negative. A cell beyond the region
// reads 0 and takes no write.

template <class Cell>
uint32_t cells_read(uint32_t a, int32_t n, uint32_t base, uint32_t end, Cell cell)
{
    // The cell functions mask off the low two address bits, so a long at an unaligned address
    // reads the one cell that contains it.
    if (n == 4)
        return cell(a);
    uint32_t q = a & 3;
    if (q + uint32_t(n) <= 4) {
        // A byte at A & 3 == 1 gives s = 8 x (4 - 1 - 1) = 16, which is bits 23-16 of the cell.
        uint32_t s = 8 * (4 - q - uint32_t(n));
        return (cell(a) >> s) & (n == 1 ? 0xFFu : 0xFFFFu);
    }
    return compose(a, n, [&](uint32_t b) -> uint32_t {
        // Checked for each byte because the cell functions mask the address: one past the end
        // would otherwise wrap to the region's first cell.
        if (b < base || b > end)
            return 0;
        return (cell(b) >> (8 * (3 - (b & 3)))) & 0xFF;
    });
}

// put(address, data, mask) merges data under mask into the cell at address.
template <class Put>
void cells_write(uint32_t a, int32_t n, uint32_t v, uint32_t end, Put put)
{
    if (n == 4) {
        put(a, v, 0xFFFFFFFFu);
        return;
    }
    uint32_t q = a & 3;
    if (q + uint32_t(n) <= 4) {
        uint32_t s = 8 * (4 - q - uint32_t(n));
        uint32_t m = n == 1 ? 0xFFu : 0xFFFFu;
        // The value is masked before the shift, so stray high bits of v cannot reach the
        // neighbouring bytes of the cell.
        put(a, (v & m) << s, m << s);
        return;
    }
    for (int32_t i = 0; i < n; i++) {
        uint32_t b = a + uint32_t(i);
        // Addresses only rise, so the bytes after this one lie outside as well.
        if (b > end)
            break;
        uint32_t s = 8 * (3 - (b & 3));
        put(b, uint32_t(byte_of(v, n, i)) << s, 0xFFu << s);
    }
}

uint32_t vicsctl_cell(uint32_t a)
{
    // Byte offset 0x00-0x7C to cell 0-31.
    uint32_t i = (a & 0x7C) >> 2;
    uint32_t v = g_hx40.vicsctl[i];
    if (i == 0)
        return 0;
    // These four cells, at byte offsets 0x40, 0x50, 0x60 and 0x70, read with bit 31 clear. Cell 0
    // reads 0. Both changes are made on reading only, and the stored values stay whole.
    if (i == 0x10 || i == 0x14 || i == 0x18 || i == 0x1C)
        return v & 0x7FFFFFFF;
    return v;
}

uint32_t czram_cell(uint32_t a)
{
    // The low two bits of czattr[5] choose one of four banks of 256 words, so the same address
    // reads other data after that register changes. Bank 2 starts at word 512.
    const uint16_t* bank = g_hx40.czram + 256 * (g_hx40.czattr[5] & 3);
    // Index of the cell's first word, which is even: address 0x810204 gives 4 >> 1 = 2, so words 2
    // and 3 make up the long.
    uint32_t e = (a & 0x1FC) >> 1;
    return uint32_t(bank[e]) << 16 | bank[e + 1];
}

// The top byte reads as 0xFF whatever the array holds; code that uses the array directly sees the
// sign-extended value instead.
uint32_t poly_cell(uint32_t a) { return g_hx40.poly[(a & 0x1FFFC) >> 2] | 0xFF000000u; }

// Extends bit 23 through the top byte: 0x800000 becomes 0xFF800000, and 0x12345678 becomes
// 0x00345678.
inline uint32_t sext24(uint32_t v) { return (v & 0x800000) ? (v | 0xFF000000u) : (v & 0xFFFFFFu); }

void poly_put(uint32_t a, uint32_t d, uint32_t m)
{
    uint32_t& c = g_hx40.poly[(a & 0x1FFFC) >> 2];
    // For a full long the written top byte is ignored and bit 23 decides it.
    if (m == 0xFFFFFFFFu) {
        c = sext24(d);
        return;
    }
    // A write that covers bits 23-16 brings a new sign bit, so the mask is widened to renew the
    // top byte as well. Byte 0x80 at A & 3 == 1 arrives as d = 0x00800000 and m = 0x00FF0000, and
    // sets the cell's upper half to 0xFF80. A write to the lower half leaves the sign alone.
    if (m & 0x00FF0000u) {
        m |= 0xFF000000u;
        d = sext24(d);
    }
    c = (c & ~m) | (d & m);
}

// ---- Small fixed devices -----------------------------------------------------------

uint8_t dip_byte(uint32_t b)
{
    if (b < 0x440000 || b > 0x440003)
        return 0;
    // The switches form one big-endian long: 0x440000 reads bits 31-24 and 0x440003 bits 7-0.
    return uint8_t(g_hw.dip >> (8 * (3 - (b & 3))));
}

uint8_t eeprom_byte(uint32_t b)
{
    // Unsigned, so an address below the base becomes a huge offset and fails the same range test.
    uint32_t off = b - 0x460000;
    // The EEPROM's bytes sit on even addresses, and odd ones read 0. A long at 0x460000 thus holds
    // eeprom[0] in bits 31-24 and eeprom[1] in bits 15-8.
    if (off >= 0x4000 || (off & 1))
        return 0;
    return g_hx40.eeprom[off >> 1];
}

void eeprom_write(uint32_t a, int32_t n, uint32_t v)
{
    for (int32_t i = 0; i < n; i++) {
        uint32_t off = a + uint32_t(i) - 0x460000;
        // Bytes for odd addresses are dropped, so a word write stores only its high byte.
        if (off < 0x4000 && !(off & 1))
            g_hx40.eeprom[off >> 1] = byte_of(v, n, i);
    }
}

void ctl800_write(uint32_t a, int32_t n, uint32_t v)
{
    // The register is the word at 0x800000; 0x800002-0x800003 take nothing.
    for (int32_t i = 0; i < n; i++) {
        uint32_t b = a + uint32_t(i);
        if (b == 0x800000)
            g_hx40.ctl800 = (g_hx40.ctl800 & 0x00FF) | uint32_t(byte_of(v, n, i)) << 8;
        else if (b == 0x800001)
            g_hx40.ctl800 = (g_hx40.ctl800 & 0xFF00) | byte_of(v, n, i);
    }
}

// ---- Page table --------------------------------------------------------------------

enum page_case : uint8_t {
    // Has to stay the zero value: page_table zero-fills its entries and relies on that to mean
    // unmapped.
    P_NONE,
    P_RAM,   // 0x41
    P_ID,    // 0x42
    P_GUN,   // 0x43
    P_DIP,   // 0x44
    P_SER,   // 0x45
    P_EEP,   // 0x46
    P_SYS,   // 0x70
    P_CTL,   // 0x80
    P_CZ,    // 0x81
    P_82,    // 0x82: silent block, mix, start of pal
    P_PAL,   // 0x83
    P_SPOT,  // 0x86
    P_CG,    // 0x88-0x89
    P_TM,    // 0x8A
    P_VICS,  // 0x90
    P_VCTL,  // 0x94
    P_SPR,   // 0x98-0x9A
    P_SHR,   // 0xA0
    P_POLY,  // 0xC0-0xC1
};

// Indexed by address bits 23-16 and built at compile time. ROM and work RAM have no entries,
// because rr_read and rr_write deal with them first. A new device needs its entry here and a case
// in read_page, write_page or both.
struct page_table {
    uint8_t c[256];
    constexpr page_table() : c{}
    {
        c[0x41] = P_RAM;
        c[0x42] = P_ID;
        c[0x43] = P_GUN;
        c[0x44] = P_DIP;
        c[0x45] = P_SER;
        c[0x46] = P_EEP;
        c[0x70] = P_SYS;
        c[0x80] = P_CTL;
        c[0x81] = P_CZ;
        c[0x82] = P_82;
        c[0x83] = P_PAL;
        c[0x86] = P_SPOT;
        c[0x88] = P_CG;
        c[0x89] = P_CG;
        c[0x8A] = P_TM;
        c[0x90] = P_VICS;
        c[0x94] = P_VCTL;
        c[0x98] = P_SPR;
        c[0x99] = P_SPR;
        c[0x9A] = P_SPR;
        c[0xA0] = P_SHR;
        c[0xC0] = P_POLY;
        c[0xC1] = P_POLY;
    }
};
constexpr page_table k_pages;

// Both bounds are inclusive.
inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// The table picks the device for the 64 KB page, and the case then checks the finer range. A break
// means that no register is there and ends in unmapped_read. Only the first address is tested, so
// each helper must cope with an access that runs past its end.
uint32_t read_page(uint32_t a, int32_t n)
{
    switch (k_pages.c[a >> 16]) {
    case P_RAM:
        if (a <= 0x413FFF)
            return bytes_get(g_hx40.ram, sizeof g_hx40.ram, a - 0x410000, n);
        break;
    case P_ID:
        // Only byte 0x420001 is not zero: a long at 0x420000 reads 0x00040000.
        if (a <= 0x42000F)
            return compose(a, n, [](uint32_t b) -> uint32_t { return b == 0x420001 ? 0x04 : 0; });
        break;
    case P_GUN: {
        uint32_t v = 0;
        // The game's hook answers for the whole page; without one, or when it declines, the read
        // counts as unmapped.
        if (cfg && cfg->read_hook && cfg->read_hook(a, n, &v))
            return v;
        break;
    }
    case P_DIP:
        if (a <= 0x440003)
            return compose(a, n, dip_byte);
        break;
    case P_SER:
        if (in(a, 0x450008, 0x45000B))
            return hx40_serial_read(a, n);
        break;
    case P_EEP:
        if (a <= 0x463FFF)
            return compose(a, n, eeprom_byte);
        break;
    case P_SYS:
        // The index wraps within 32 bytes: a long at 0x70001E takes bytes 0x1E, 0x1F, 0x00 and
        // 0x01.
        if (a <= 0x70001F)
            return compose(a, n, [](uint32_t b) -> uint32_t { return g_hx40.syscon[b & 0x1F]; });
        break;
    case P_CZ:
        if (a <= 0x81000F)
            return wreg_read(g_hx40.czattr, a, n, czattr_value);
        if (in(a, 0x810200, 0x8103FF))
            return cells_read(a, n, 0x810200, 0x8103FF, czram_cell);
        break;
    case P_82:
        if (in(a, 0x824000, 0x8243FF))
            return bytes_get(g_hx40.mix, sizeof g_hx40.mix, a - 0x824000, n);
        // The palette runs on into page 0x83, where the same base is subtracted: 0x830000 is
        // offset 0x8000.
        if (a >= 0x828000)
            return bytes_get(g_hx40.pal, sizeof g_hx40.pal, a - 0x828000, n);
        break;
    case P_PAL:
        return bytes_get(g_hx40.pal, sizeof g_hx40.pal, a - 0x828000, n);
    case P_SPOT:
        if (a <= 0x860007)
            return hx40_spot_read(a, n);
        break;
    case P_CG:
        // The first byte's address decides between the two arrays; an access that starts in cgram
        // is not continued in text.
        if (a < 0x89E000)
            return bytes_get(g_hx40.cgram, sizeof g_hx40.cgram, a - 0x880000, n);
        return bytes_get(g_hx40.text, sizeof g_hx40.text, a - 0x89E000, n);
    case P_TM:
        if (a <= 0x8A000F)
            return wreg_read(g_hx40.tmattr, a, n, tmattr_value);
        break;
    case P_VICS:
        return bytes_get(g_hx40.vics, sizeof g_hx40.vics, a - 0x900000, n);
    case P_VCTL:
        if (a <= 0x94007F)
            return cells_read(a, n, 0x940000, 0x94007F, vicsctl_cell);
        break;
    case P_SPR:
        return bytes_get(g_hx40.spr, sizeof g_hx40.spr, a - 0x980000, n);
    case P_SHR:
        if (a >= k_shared_base && a <= 0xA0BFFF) {
            // Lets a 68020 polling the mailbox see the MCU's answer at once.
            if (a >= k_mbox_lo && a <= k_mbox_hi && g_hx40_game && g_hx40_game->mbox_poll)
                hx40_snd_poll();
            // Fetched after the poll, so that an answer it puts there is part of this read.
            return bytes_get(g_hx40.shared, sizeof g_hx40.shared, a - k_shared_base, n);
        }
        break;
    case P_POLY:
        // The region fills both of its pages, so no range test is needed.
        return cells_read(a, n, 0xC00000, 0xC1FFFF, poly_cell);
    default:
        break;
    }
    return unmapped_read(a, n);
}

// Mirrors read_page: a return means the write was taken or is ignored on purpose, and a break
// leads to the report at the end. The two do not cover the same pages: page 0x44 can only be read
// and page 0x80 only written, and the opposite access is reported as unmapped.
void write_page(uint32_t a, int32_t n, uint32_t v)
{
    switch (k_pages.c[a >> 16]) {
    case P_RAM:
        if (a <= 0x413FFF) {
            bytes_put(g_hx40.ram, sizeof g_hx40.ram, a - 0x410000, n, v);
            return;
        }
        break;
    case P_ID:
        // Accepted without effect or report.
        if (a <= 0x42000F)
            return;
        break;
    case P_GUN:
        if (a <= 0x430003)
            return;
        break;
    case P_SER:
        if (in(a, 0x450008, 0x45000B)) {
            // The written value is not passed on; only the address and size are.
            hx40_serial_write(a, n);
            return;
        }
        break;
    case P_EEP:
        if (a <= 0x463FFF) {
            eeprom_write(a, n, v);
            return;
        }
        break;
    case P_SYS:
        if (a <= 0x70001F) {
            // The device writers get an offset from the device's base, not the bus address.
            dev_write(a - 0x700000, n, v, 1, syscon_wh);
            return;
        }
        break;
    case P_CTL:
        if (a <= 0x800003) {
            ctl800_write(a, n, v);
            return;
        }
        break;
    case P_CZ:
        if (a <= 0x81000F) {
            wreg_write(g_hx40.czattr, a, n, v);
            return;
        }
        if (in(a, 0x810200, 0x8103FF)) {
            dev_write(a - 0x810200, n, v, 4, czram_wh);
            return;
        }
        break;
    case P_82:
        // Writes to this block are dropped quietly, while reads of it are reported.
        if (a <= 0x8202FF)
            return;
        if (in(a, 0x824000, 0x8243FF)) {
            bytes_put(g_hx40.mix, sizeof g_hx40.mix, a - 0x824000, n, v);
            return;
        }
        if (a >= 0x828000) {
            bytes_put(g_hx40.pal, sizeof g_hx40.pal, a - 0x828000, n, v);
            return;
        }
        break;
    case P_PAL:
        bytes_put(g_hx40.pal, sizeof g_hx40.pal, a - 0x828000, n, v);
        return;
    case P_SPOT:
        if (a <= 0x860007) {
            dev_write(a - 0x860000, n, v, 2, spot_wh);
            return;
        }
        break;
    case P_CG:
        if (a < 0x89E000)
            bytes_put(g_hx40.cgram, sizeof g_hx40.cgram, a - 0x880000, n, v);
        else
            bytes_put(g_hx40.text, sizeof g_hx40.text, a - 0x89E000, n, v);
        return;
    case P_TM:
        if (a <= 0x8A000F) {
            wreg_write(g_hx40.tmattr, a, n, v);
            return;
        }
        break;
    case P_VICS:
        bytes_put(g_hx40.vics, sizeof g_hx40.vics, a - 0x900000, n, v);
        return;
    case P_VCTL:
        if (a <= 0x94007F) {
            cells_write(a, n, v, 0x94007F, [](uint32_t b, uint32_t d, uint32_t m) {
                uint32_t& c = g_hx40.vicsctl[(b & 0x7C) >> 2];
                // Stores every written bit; what the program may read back is decided in
                // vicsctl_cell.
                c = (c & ~m) | (d & m);
            });
            return;
        }
        break;
    case P_SPR:
        bytes_put(g_hx40.spr, sizeof g_hx40.spr, a - 0x980000, n, v);
        return;
    case P_SHR:
        if (a >= k_shared_base && a <= 0xA0BFFF) {
            // Noted before the store, so the shared bytes still hold their former contents during
            // the call. Besides the mailbox, the first 0x200 bytes of the region are noted.
            if (g_hx40_mbox && (a <= 0xA041FF || (a >= k_mbox_lo && a <= k_mbox_hi)))
                hx40_mbox_write_note(a - k_shared_base, n, v);
            bytes_put(g_hx40.shared, sizeof g_hx40.shared, a - k_shared_base, n, v);
            return;
        }
        break;
    case P_POLY:
        cells_write(a, n, v, 0xC1FFFF, poly_put);
        return;
    default:
        break;
    }
    complain(kind::write, a, n);
}

// Other sizes are reported and go no further, as the helpers' default branches treat whatever is
// not 1 or 2 as a long.
inline bool size_ok(int32_t n) { return n == 1 || n == 2 || n == 4; }

} // namespace

void hx40_bus_inline_on()
{
    // Hands out direct pointers to ROM and work RAM. They stay valid because g_hx40 is a static
    // object. The watch offset is passed by address, so a later change to it is seen through
    // rr_mem too.
    rr_mem.rom = g_hx40.rom;
    rr_mem.wram = g_hx40.wram;
    rr_mem.wram_watch = &g_hx40_wram_watch_off;
}

uint32_t rr_read(uint32_t address, int32_t size)
{
    // The bus has 24 address lines, so the top byte is dropped: 0xFFE00010 reaches 0xE00010.
    uint32_t a = address & 0xFFFFFF;
    if (!size_ok(size))
        return unmapped_read(a, size);
    // The whole access must fit. A long at 0x3FFFFE fails here and goes to read_page, where page
    // 0x3F has no entry, so it reads 0 and is reported.
    if (a + uint32_t(size) <= k_rom_end)
        return bytes_get(g_hx40.rom, k_rom_end, a, size);
    if (a >= k_wram_base) {
        // Unlike the byte regions, work RAM does not split an access at its end: one that crosses
        // it reads 0 as a whole.
        if (a + uint32_t(size) <= k_wram_base + k_wram_size)
            return bytes_get(g_hx40.wram, k_wram_size, a - k_wram_base, size);
        return unmapped_read(a, size);
    }
    return read_page(a, size);
}

void rr_write(uint32_t address, int32_t size, uint32_t value)
{
    uint32_t a = address & 0xFFFFFF;
    if (!size_ok(size)) {
        complain(kind::write, a, size);
        return;
    }
    // Tests the first byte only, so a write that starts in ROM and runs past its end is counted as
    // a ROM write.
    if (a < k_rom_end) {
        complain(kind::rom, a, size);
        return;
    }
    if (a >= k_wram_base) {
        uint32_t off = a - k_wram_base;
        if (off + uint32_t(size) <= k_wram_size) {
            // Runs before the store, so the watcher can still read the old contents. It gets the
            // value as passed in, not cut to size.
            if (g_hx40_wram_watch && off == g_hx40_wram_watch_off)
                g_hx40_wram_watch(value, size);
            bytes_put(g_hx40.wram, k_wram_size, off, size, value);
            return;
        }
        // A write that crosses the end of work RAM is dropped whole, including the bytes that
        // would fit.
        complain(kind::write, a, size);
        return;
    }
    write_page(a, size, value);
}
