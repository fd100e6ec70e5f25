// The MCU's byte and word access, instruction stream, stack and addressing
// modes, shared by the executor and the peripherals. Every access counts its
// cycle before it reaches a callback, so callbacks see the time of the access.
#pragma once
#include "sound/m37710.h"

#ifdef _MSC_VER
#define M377_INLINE __forceinline
#else
#define M377_INLINE inline __attribute__((always_inline))
#endif

namespace m377 {

// A set flag means byte-sized operands, for M and X alike.
M377_INLINE bool flag_m(const m37710_cpu* c) { return (c->ps & M377_M) != 0; }
M377_INLINE bool flag_x(const m37710_cpu* c) { return (c->ps & M377_X) != 0; }

// Addresses below 0x80 are the chip's own registers; above them the RAM window is tried before the
// bus callback. Addresses wrap at 24 bits.
M377_INLINE uint8_t rd8(m37710_cpu* c, uint32_t addr) {
    addr &= 0xFFFFFFu;
    c->cycles++;
    if (addr >= 0x80) {
        // One unsigned comparison checks both ends of the window, because an address below ram_lo
        // wraps to a huge difference.
        if (addr - c->ram_lo < c->ram_n) return c->ram[addr - c->ram_lo];
        return c->bus_read(c->user, addr);
    }
    if (addr >= 0x20 && addr < 0x30) {
        // Sixteen addresses cover eight 16-bit results, low byte at the even address: 0x23 reads
        // the high byte of entry 1.
        uint16_t v = c->adc_out[(addr - 0x20) >> 1];
        return static_cast<uint8_t>((addr & 1) ? v >> 8 : v);
    }
    // The callback also receives the stored register value. Without a callback that stored value
    // is the result.
    if ((addr == 0x0A || addr == 0x0B || addr == 0x0E) && c->port_read)
        return c->port_read(c->user, static_cast<uint8_t>(addr), c->sfr[addr]);
    return c->sfr[addr];
}

M377_INLINE void wr8(m37710_cpu* c, uint32_t addr, uint8_t v) {
    addr &= 0xFFFFFFu;
    c->cycles++;
    // The RAM window is tested first here; what is left below 0x80 goes to the register handler
    // instead of straight into sfr.
    if (addr - c->ram_lo < c->ram_n)
        c->ram[addr - c->ram_lo] = v;
    else if (addr >= 0x80)
        c->bus_write(c->user, addr, v);
    else
        m377_sfr_w(c, static_cast<uint8_t>(addr), v);
}

M377_INLINE uint16_t rd16(m37710_cpu* c, uint32_t addr) {
    // The low byte is read in its own statement, which fixes the order of the two accesses for
    // callbacks. The second address wraps in rd8: after 0xFFFFFF comes 0.
    uint16_t lo = rd8(c, addr);
    return static_cast<uint16_t>(lo | (rd8(c, addr + 1) << 8));
}

M377_INLINE void wr16(m37710_cpu* c, uint32_t addr, uint16_t v) {
    wr8(c, addr, static_cast<uint8_t>(v));
    wr8(c, addr + 1, static_cast<uint8_t>(v >> 8));
}

// With a cursor the byte comes from the decoded stream and no callback runs, but it costs the same
// cycle as a bus read. pc advances either way, so the two must start out in step.
M377_INLINE uint8_t fetch8(m37710_cpu* c) {
    uint8_t v;
    if (c->cursor) {
        v = *c->cursor++;
        c->cycles++;
    } else {
        v = rd8(c, (static_cast<uint32_t>(c->pg) << 16) | c->pc);
    }
    c->pc = static_cast<uint16_t>(c->pc + 1);
    return v;
}

M377_INLINE uint16_t fetch16(m37710_cpu* c) {
    // A separate statement again, since the order of two fetches in one expression would not be
    // guaranteed.
    uint16_t lo = fetch8(c);
    return static_cast<uint16_t>(lo | (fetch8(c) << 8));
}

M377_INLINE uint32_t fetch24(m37710_cpu* c) {
    uint32_t lo = fetch16(c);
    return lo | (static_cast<uint32_t>(fetch8(c)) << 16);
}

// The width also decides how far pc moves, so the flag must be current before the operand is
// fetched.
M377_INLINE uint16_t imm_m(m37710_cpu* c) { return flag_m(c) ? fetch8(c) : fetch16(c); }
M377_INLINE uint16_t imm_i(m37710_cpu* c) { return flag_x(c) ? fetch8(c) : fetch16(c); }

M377_INLINE uint16_t load_sized(m37710_cpu* c, uint32_t addr, bool byte) { return byte ? rd8(c, addr) : rd16(c, addr); }
M377_INLINE void store_sized(m37710_cpu* c, uint32_t addr, uint16_t v, bool byte) {
    if (byte)
        wr8(c, addr, static_cast<uint8_t>(v));
    else
        wr16(c, addr, v);
}
M377_INLINE uint16_t load_m(m37710_cpu* c, uint32_t addr) { return load_sized(c, addr, flag_m(c)); }
M377_INLINE void store_m(m37710_cpu* c, uint32_t addr, uint16_t v) { store_sized(c, addr, v, flag_m(c)); }
M377_INLINE uint16_t load_x(m37710_cpu* c, uint32_t addr) { return load_sized(c, addr, flag_x(c)); }
M377_INLINE void store_x(m37710_cpu* c, uint32_t addr, uint16_t v) { store_sized(c, addr, v, flag_x(c)); }

M377_INLINE void push8(m37710_cpu* c, uint8_t v) {
    // s points at the next free byte, so the write comes before the decrement. The stack lies in
    // bank 0 and s wraps at 16 bits.
    wr8(c, c->s, v);
    c->s = static_cast<uint16_t>(c->s - 1);
}
M377_INLINE void push16(m37710_cpu* c, uint16_t v) {
    // High byte first, which leaves the word in memory low byte first, the order pop16 reads it
    // in.
    push8(c, static_cast<uint8_t>(v >> 8));
    push8(c, static_cast<uint8_t>(v));
}
M377_INLINE uint8_t pop8(m37710_cpu* c) {
    // The increment comes first, the reverse of push8, as s points below the last pushed byte.
    c->s = static_cast<uint16_t>(c->s + 1);
    return rd8(c, c->s);
}
M377_INLINE uint16_t pop16(m37710_cpu* c) {
    uint16_t lo = pop8(c);
    return static_cast<uint16_t>(lo | (pop8(c) << 8));
}

// Addressing modes. Direct-page and stack forms wrap in bank 0; indexed
// absolute, indirect-indexed and long-indexed forms carry into the bank.
M377_INLINE uint32_t dbank(const m37710_cpu* c) { return static_cast<uint32_t>(c->dt) << 16; }
M377_INLINE uint32_t ea_direct(m37710_cpu* c) { return (c->dpr + fetch8(c)) & 0xFFFFu; }
M377_INLINE uint32_t ea_direct_x(m37710_cpu* c) { return (c->dpr + fetch8(c) + c->x) & 0xFFFFu; }
M377_INLINE uint32_t ea_direct_y(m37710_cpu* c) { return (c->dpr + fetch8(c) + c->y) & 0xFFFFu; }
M377_INLINE uint32_t ea_ind(m37710_cpu* c) { return dbank(c) | rd16(c, ea_direct(c)); }
M377_INLINE uint32_t ea_x_ind(m37710_cpu* c) { return dbank(c) | rd16(c, ea_direct_x(c)); }
M377_INLINE uint32_t ea_ind_y(m37710_cpu* c) {
    // The operand fetch has to finish before the pointer is read, so that cycles and pc are right
    // during that read.
    uint32_t p = ea_direct(c);
    return (dbank(c) + rd16(c, p) + c->y) & 0xFFFFFFu;
}
M377_INLINE uint32_t ea_indl(m37710_cpu* c) {
    uint32_t p = ea_direct(c);
    uint32_t lo = rd16(c, p);
    return lo | (static_cast<uint32_t>(rd8(c, p + 2)) << 16);
}
M377_INLINE uint32_t ea_indl_y(m37710_cpu* c) { return (ea_indl(c) + c->y) & 0xFFFFFFu; }
M377_INLINE uint32_t ea_abs(m37710_cpu* c) { return dbank(c) | fetch16(c); }
// The sum may carry into the bank: dt 0x01, address 0xFFFF and index 1 give 0x020000.
M377_INLINE uint32_t ea_abs_i(m37710_cpu* c, uint16_t index) { return (dbank(c) + fetch16(c) + index) & 0xFFFFFFu; }
M377_INLINE uint32_t ea_long(m37710_cpu* c) { return fetch24(c); }
M377_INLINE uint32_t ea_long_x(m37710_cpu* c) { return (fetch24(c) + c->x) & 0xFFFFFFu; }
M377_INLINE uint32_t ea_stack(m37710_cpu* c) { return (c->s + fetch8(c)) & 0xFFFFu; }
M377_INLINE uint32_t ea_stack_y(m37710_cpu* c) {
    uint32_t p = ea_stack(c);
    return (dbank(c) + rd16(c, p) + c->y) & 0xFFFFFFu;
}

// The accumulator group (ORA, AND, EOR, ADC, STA, LDA, CMP, SBC) of an
// opcode 0x00-0xFF, by its low five bits.
constexpr bool group_op(unsigned op) {
    switch (op & 0x1F) {
    case 0x01: case 0x03: case 0x05: case 0x07: case 0x09: case 0x0D: case 0x0F: case 0x11:
    case 0x12: case 0x13: case 0x15: case 0x17: case 0x19: case 0x1D: case 0x1F:
        // The low five bits alone would also let these four in. 0x89 is a page of its own, and
        // 0x12, 0x32 and 0xD2 do nothing.
        return op != 0x89 && op != 0x12 && op != 0x32 && op != 0xD2;
    default:
        return false;
    }
}

// Decimal addition of two values of `digits` BCD digits with a carry in;
// returns the sum and leaves the carry out in *carry.
M377_INLINE uint32_t bcd_add(uint32_t a, uint32_t v, uint32_t* carry, int digits) {
    // The carry coming in must be 0 or 1, as it is added to the lowest digit.
    uint32_t sum = 0, cy = *carry;
    for (int d = 0; d < digits; ++d) {
        uint32_t t = ((a >> (4 * d)) & 0xF) + ((v >> (4 * d)) & 0xF) + cy;
        if (t > 9) {
            // Adding 6 skips the six codes above 9. For 0x58 + 0x67 the low digits give 15, so 5
            // with a carry; the high ones give 12, so 2 with a carry: the result is 0x25 and carry
            // 1, for 125.
            t = (t + 6) & 0xF;
            cy = 1;
        } else {
            cy = 0;
        }
        sum |= t << (4 * d);
    }
    *carry = cy;
    return sum;
}

}  // namespace m377
