// Decoder of the 68020 integer instruction set: first word by line, then the
// extension words, with the addressing-mode validity rules of each form.
#include "m68k_isa.h"

namespace m68k {
namespace {

// Addressing-mode classes as masks over the twelve mode codes.
enum : uint16_t {
    // Bits 0-6 stand for modes 0-6 and bits 7-11 for mode 7 with register 0-4. mode_bit() computes
    // its result from this order, so the two must change together.
    M_DN = 1 << 0, M_AN = 1 << 1, M_IND = 1 << 2, M_PI = 1 << 3, M_PD = 1 << 4, M_D16 = 1 << 5,
    M_IDX = 1 << 6, M_AW = 1 << 7, M_AL = 1 << 8, M_PCD = 1 << 9, M_PCI = 1 << 10, M_IMM = 1 << 11,
    C_ALL = 0xFFF,
    C_DATA = C_ALL & ~M_AN,
    C_MEM = C_ALL & ~(M_DN | M_AN),
    // Control modes name a memory address without stepping a register, so postincrement and
    // predecrement are left out, as are registers and immediates.
    C_CTRL = M_IND | M_D16 | M_IDX | M_AW | M_AL | M_PCD | M_PCI,
    // Alterable modes are those that can be written: PC-relative and immediate operands are
    // missing. The classes below narrow this one for destinations.
    C_ALT = M_DN | M_AN | M_IND | M_PI | M_PD | M_D16 | M_IDX | M_AW | M_AL,
    C_DALT = C_ALT & ~M_AN,
    C_MALT = C_ALT & ~(M_DN | M_AN),
    C_CALT = C_CTRL & C_ALT,
};

// Mode 5 gives 1 << 5, and mode 7 with register 1 gives 1 << 8, which is M_AL. Mode 7 with
// registers 5-7 has no meaning and gives 0, which matches no class, so ea() refuses it.
uint16_t mode_bit(unsigned mode, unsigned reg)
{
    if (mode < 7) return uint16_t(1u << mode);
    if (reg <= 4) return uint16_t(1u << (7 + reg));
    return 0;
}

// Bounded big-endian reader over the image. bad is sticky: no read clears it, so a caller may take
// several words and test it once afterwards.
struct Rd {
    const uint8_t* img;
    uint32_t size;
    uint32_t addr;  // instruction address
    uint32_t pos;   // next byte to read
    bool bad = false;
    uint16_t w()
    {
        // pos is compared first because size - pos is unsigned and would wrap if pos were past the
        // end. A failed read returns 0 and leaves pos where it was.
        if (pos > size || size - pos < 2) {
            bad = true;
            return 0;
        }
        uint16_t v = uint16_t((img[pos] << 8) | img[pos + 1]);
        pos += 2;
        return v;
    }
    uint32_t l()
    {
        // The high word is read in a statement of its own, which fixes the order of the two reads.
        uint32_t hi = w();
        return (hi << 16) | w();
    }
};

// Only the low byte counts, so a whole extension word can be passed: 0x12F0 gives 0xFFFFFFF0.
uint32_t sx8(uint32_t v) { return uint32_t(int32_t(int8_t(uint8_t(v)))); }
uint32_t sx16(uint32_t v) { return uint32_t(int32_t(int16_t(uint16_t(v)))); }

// Decodes one effective address; false when the mode is not allowed or the
// extension words are malformed.
bool ea(Rd& r, unsigned mode, unsigned reg, unsigned sz, uint16_t allowed, Ea& e)
{
    // The mode is checked before any extension word is read. Each caller passes the class its
    // instruction form permits.
    uint16_t b = mode_bit(mode, reg);
    if (!(b & allowed)) return false;
    e = Ea{};
    switch (mode) {
    case 0: e.k = EaK::Dn; e.reg = uint8_t(reg); return true;
    case 1: e.k = EaK::An; e.reg = uint8_t(reg); return true;
    case 2: e.k = EaK::Ind; e.reg = uint8_t(reg); return true;
    case 3: e.k = EaK::PostInc; e.reg = uint8_t(reg); return true;
    case 4: e.k = EaK::PreDec; e.reg = uint8_t(reg); return true;
    case 5:
        // A 16-bit displacement from An is reported as the indexed kind with a base and no index
        // register, so it shares one form with the modes decoded further down.
        e.k = EaK::Idx; e.base = true; e.reg = uint8_t(reg); e.disp = sx16(r.w());
        return !r.bad;
    default: break;
    }
    // The short absolute address is sign-extended: 0x8000 means 0xFFFF8000.
    if (mode == 7 && reg == 0) { e.k = EaK::AbsW; e.val = sx16(r.w()); return !r.bad; }
    if (mode == 7 && reg == 1) { e.k = EaK::AbsL; e.val = r.l(); return !r.bad; }
    if (mode == 7 && reg == 4) {
        e.k = EaK::Imm;
        // A byte immediate still takes a full word in the stream; its upper half is dropped.
        if (sz == 1) e.val = r.w() & 0xFFu;
        else if (sz == 2) e.val = r.w();
        else e.val = r.l();
        return !r.bad;
    }
    bool pc = mode == 7;
    // Must be taken before the extension word is read. It is not always the instruction address +
    // 2: for a MOVEM at 0x1000 the register mask comes first, so the base is 0x1004.
    uint32_t pcval = r.addr + (r.pos - r.addr);  // address of the first extension word
    e.k = EaK::Idx;
    e.reg = uint8_t(reg);
    if (pc && reg == 2) {
        e.pcrel = true;
        // The PC is folded in here, so disp already holds the final address and pcrel only records
        // how it was formed.
        e.disp = pcval + sx16(r.w());
        return !r.bad;
    }
    uint16_t x = r.w();
    if (r.bad) return false;
    unsigned xr = (x >> 12) & 15;
    bool xl = (x >> 11) & 1;
    uint8_t scale = uint8_t(1u << ((x >> 9) & 3));
    // With bit 8 clear, 0x2C04 gives index register 2, long, scale 4 and displacement 4. Index
    // numbers 8-15 are address registers.
    if (!(x & 0x100)) {  // brief format
        e.base = !pc;
        e.pcrel = pc;
        e.xreg = int8_t(xr);
        e.xlong = xl;
        e.scale = scale;
        e.disp = sx8(x) + (pc ? pcval : 0);
        return true;
    }
    // Full format.
    if (x & 8) return false;
    // Base and index can each be suppressed. A suppressed PC also leaves pcval out of disp, so the
    // displacement then stands alone.
    bool bs = (x >> 7) & 1, is = (x >> 6) & 1;
    unsigned bdsz = (x >> 4) & 3, iis = x & 7;
    // Size code 0 is reserved. Code 1 means no base displacement and leaves bd at 0; 2 and 3 read
    // a word or a long.
    if (bdsz == 0) return false;
    uint32_t bd = 0;
    if (bdsz == 2) bd = sx16(r.w());
    else if (bdsz == 3) bd = r.l();
    e.base = !bs && !pc;
    e.pcrel = pc && !bs;
    e.disp = bd + ((pc && !bs) ? pcval : 0);
    if (!is) {
        e.xreg = int8_t(xr);
        e.xlong = xl;
        e.scale = scale;
    }
    // The low two bits of iis give the outer displacement size, and bit 2 chooses indexing before
    // (mi 1) or after (mi 2) the memory fetch. For example, iis 6 gives mi 2 and a word outer
    // displacement. With the index present, 4 is reserved and 0 means no memory indirection.
    unsigned odsz = 0;
    if (!is) {
        if (iis == 4) return false;
        if (iis == 0) e.mi = 0;
        else { e.mi = iis < 4 ? 1 : 2; odsz = iis & 3; }
    } else {
        if (iis >= 4) return false;
        if (iis != 0) { e.mi = 1; odsz = iis; }  // no index: pre and post coincide
    }
    // The outer displacement follows the base displacement in the stream, so it has to be read
    // last. Code 1 means none.
    if (odsz == 2) e.od = sx16(r.w());
    else if (odsz == 3) e.od = r.l();
    return !r.bad;
}

// Size code 3 gives 0, which is no operand size. In these opcode lines that code marks other
// instructions, and the callers sort those out before they use the result.
unsigned std_size(unsigned ss) { return ss == 0 ? 1 : ss == 1 ? 2 : ss == 2 ? 4 : 0; }

// Branch displacement of Bcc/BRA/BSR.
bool bdisp(Rd& r, uint16_t w, uint32_t& target)
{
    // The base is the word after the opcode, whatever the displacement's length. 0x60FE at 0x1000
    // has displacement -2 and so branches to 0x1000, itself. The byte values 0 and 0xFF announce a
    // word or a long instead.
    uint32_t base = r.addr + 2;
    uint8_t d8 = uint8_t(w);
    uint32_t d;
    if (d8 == 0) d = sx16(r.w());
    else if (d8 == 0xFF) d = r.l();
    else d = sx8(d8);
    target = base + d;
    return !r.bad;
}

bool line0(Rd& r, uint16_t w, Insn& in)
{
    unsigned mode = (w >> 3) & 7, reg = w & 7, ss = (w >> 6) & 3;
    // These six words are immediate operations whose destination field reads as an immediate
    // operand. The general path at the end would refuse them, so they are matched first.
    struct { uint16_t word; Op op; uint8_t sz; } sr_forms[] = {
        {0x003C, Op::OriCcr, 1}, {0x007C, Op::OriSr, 2}, {0x023C, Op::AndiCcr, 1},
        {0x027C, Op::AndiSr, 2}, {0x0A3C, Op::EoriCcr, 1}, {0x0A7C, Op::EoriSr, 2}};
    for (auto& f : sr_forms)
        if (w == f.word) {
            in.op = f.op;
            in.sz = f.sz;
            in.imm = f.sz == 1 ? (r.w() & 0xFFu) : r.w();
            return !r.bad;
        }
    // MOVEP takes the address-register mode of the dynamic bit operations, which cannot use it, so
    // it has to be tested before them.
    if ((w & 0x0138) == 0x0108) {  // MOVEP
        in.op = Op::Movep;
        in.rx = uint8_t((w >> 9) & 7);
        in.ry = uint8_t(reg);
        in.sz = (w & 0x40) ? 4 : 2;
        in.to_mem = (w & 0x80) != 0;
        in.imm = sx16(r.w());
        return !r.bad;
    }
    if (w & 0x100) {  // dynamic bit number
        static const Op ops[4] = {Op::Btst, Op::Bchg, Op::Bclr, Op::Bset};
        in.op = ops[ss];
        in.reg_count = true;
        in.rx = uint8_t((w >> 9) & 7);
        // BTST only reads, so it also accepts PC-relative and immediate operands; the other three
        // write back. The size of 1 passed here matters only for an immediate.
        if (!ea(r, mode, reg, 1, ss == 0 ? C_DATA : C_DALT, in.ea[0])) return false;
        // Bit operations work on 32 bits in a data register but on a single byte in memory.
        in.sz = in.ea[0].k == EaK::Dn ? 4 : 1;
        return true;
    }
    unsigned sel = (w >> 9) & 7;
    // Size code 3 is free in the immediate group and holds these instructions. sel 4 stays out
    // because there ss picks the bit operation, and 3 is BSET.
    if (ss == 3 && sel != 4) {
        // These two words are the CAS encodings with an immediate operand, which CAS cannot take,
        // so they must be caught before the CAS branch.
        if (w == 0x0CFC || w == 0x0EFC) {  // CAS2
            in.op = Op::Cas2;
            in.sz = w == 0x0CFC ? 2 : 4;
            uint16_t e1 = r.w(), e2 = r.w();
            // The masked bits are reserved and must be zero. The memory pointers rn1 and rn2 are
            // 0-15, with 8-15 for address registers, while the compare and update registers are
            // data registers 0-7.
            if (r.bad || (e1 & 0x0E38) || (e2 & 0x0E38)) return false;
            in.rn1 = uint8_t(e1 >> 12); in.du2 = 0;
            in.dh = uint8_t((e1 >> 6) & 7);   // Du1
            in.dl = uint8_t(e1 & 7);          // Dc1
            in.rn2 = uint8_t(e2 >> 12);
            in.du2 = uint8_t((e2 >> 6) & 7);
            in.dc2 = uint8_t(e2 & 7);
            return true;
        }
        if (sel <= 2) {  // CMP2/CHK2 (sel 3 is CALLM/RTM)
            // The extension word stands before the operand's own extension words, so it is read
            // before ea() is called. The same holds for CAS, MOVES, the static bit operations and
            // MOVEM.
            uint16_t x = r.w();
            if (r.bad || (x & 0x07FF)) return false;
            in.op = (x & 0x800) ? Op::Chk2 : Op::Cmp2;
            in.sz = uint8_t(1u << sel);
            // dl is a number 0-15 here, since the compared register may be an address register.
            in.dl = uint8_t(x >> 12);
            return ea(r, mode, reg, in.sz, C_CTRL, in.ea[0]);
        }
        if (sel == 3) {
            if (mode <= 1) { in.op = Op::Rtm; in.rx = uint8_t(w & 15); return true; }
            in.op = Op::Callm;
            // The argument count word is skipped, not stored. It still has to be consumed, or the
            // operand would be decoded from the wrong place.
            r.w();
            Ea dummy;
            if (!ea(r, mode, reg, 1, C_CTRL, dummy)) return false;
            in.ea[0] = dummy;
            return !r.bad;
        }
        if (sel >= 5) {  // CAS
            in.op = Op::Cas;
            // CAS codes its size one higher than usual: sel 5, 6 and 7 give 1, 2 and 4 bytes.
            in.sz = uint8_t(1u << (sel - 5));
            uint16_t x = r.w();
            if (r.bad || (x & 0xFE38)) return false;
            in.dh = uint8_t((x >> 6) & 7);  // Du
            in.dl = uint8_t(x & 7);         // Dc
            return ea(r, mode, reg, in.sz, C_MALT, in.ea[1]);
        }
        return false;
    }
    if (sel == 4) {  // static bit number
        static const Op ops[4] = {Op::Btst, Op::Bchg, Op::Bclr, Op::Bset};
        in.op = ops[ss];
        uint16_t x = r.w();
        if (r.bad || (x & 0xFF00)) return false;
        // The bit number is kept as encoded and not reduced to the operand's width, so it can be
        // as high as 255.
        in.imm = x & 0xFF;
        if (!ea(r, mode, reg, 1, ss == 0 ? (C_DATA & ~M_IMM) : C_DALT, in.ea[0])) return false;
        in.sz = in.ea[0].k == EaK::Dn ? 4 : 1;
        return true;
    }
    if (sel == 7) {  // MOVES
        in.op = Op::Moves;
        in.sz = uint8_t(std_size(ss));
        uint16_t x = r.w();
        if (r.bad || (x & 0x07FF)) return false;
        in.dl = uint8_t(x >> 12);
        in.to_mem = (x & 0x800) != 0;
        return ea(r, mode, reg, in.sz, C_MALT, in.ea[1]);
    }
    // The Invalid entries hold places for sel 4 and 7, which have returned above.
    static const Op imm_ops[8] = {Op::Ori, Op::Andi, Op::Subi, Op::Addi, Op::Invalid, Op::Eori, Op::Cmpi, Op::Invalid};
    in.op = imm_ops[sel];
    in.sz = uint8_t(std_size(ss));
    // The immediate is decoded as mode 7, register 4, and must come first because it precedes the
    // destination's extension words. CMPI does not write, so it may also compare with a
    // PC-relative operand.
    if (!ea(r, 7, 4, in.sz, M_IMM, in.ea[0])) return false;
    return ea(r, mode, reg, in.sz, in.op == Op::Cmpi ? (C_DATA & ~M_IMM) : C_DALT, in.ea[1]);
}

bool line_move(Rd& r, uint16_t w, Insn& in)
{
    unsigned line = w >> 12;
    // The size code of a move differs from the usual one: 1 is byte, 3 is word and 2 is long.
    in.sz = line == 1 ? 1 : line == 3 ? 2 : 4;
    // The destination field has the register above the mode, the reverse of the source field. In
    // 0x2040 this gives mode 1, register 0: MOVEA.L D0,A0.
    unsigned dmode = (w >> 6) & 7, dreg = (w >> 9) & 7;
    // A byte move from An is outside the 68020 set; the program's data holds it and it is translated.
    if (!ea(r, (w >> 3) & 7, w & 7, in.sz, C_ALL, in.ea[0])) return false;
    if (dmode == 1) {
        if (in.sz == 1) return false;
        in.op = Op::Movea;
        in.rx = uint8_t(dreg);
        return true;
    }
    in.op = Op::Move;
    return ea(r, dmode, dreg, in.sz, C_DALT, in.ea[1]);
}

// Many encodings here lie inside a wider pattern, in modes that the wider instruction cannot use.
// The order therefore runs from exact words to narrow masks to wide ones, and a new case must go
// above any pattern that covers it.
bool line4(Rd& r, uint16_t w, Insn& in)
{
    unsigned mode = (w >> 3) & 7, reg = w & 7, ss = (w >> 6) & 3;
    switch (w) {
    case 0x4AFC: in.op = Op::Illegal; in.flow = Flow::Invalid; return true;
    case 0x4E70: in.op = Op::Reset; return true;
    case 0x4E71: in.op = Op::Nop; return true;
    case 0x4E72: in.op = Op::Stop; in.imm = r.w(); return !r.bad;
    case 0x4E73: in.op = Op::Rte; in.flow = Flow::Rte; return true;
    case 0x4E74: in.op = Op::Rtd; in.imm = sx16(r.w()); in.flow = Flow::Return; return !r.bad;
    case 0x4E75: in.op = Op::Rts; in.flow = Flow::Return; return true;
    case 0x4E76: in.op = Op::Trapv; return true;
    case 0x4E77: in.op = Op::Rtr; in.flow = Flow::Return; return true;
    case 0x4E7A:
    case 0x4E7B: {
        uint16_t x = r.w();
        if (r.bad) return false;
        uint16_t c = x & 0xFFF;
        // Control registers 0-2 and 0x800-0x804 are accepted; other codes make the instruction
        // invalid.
        if (!(c <= 2 || (c >= 0x800 && c <= 0x804))) return false;
        in.op = Op::Movec;
        in.ctrl = c;
        in.dl = uint8_t(x >> 12);
        in.to_mem = w == 0x4E7B;  // register to control register
        return true;
    }
    default: break;
    }
    if ((w & 0xFFF0) == 0x4E40) { in.op = Op::Trap; in.imm = w & 15; return true; }
    if ((w & 0xFFF8) == 0x4E50) { in.op = Op::Link; in.rx = uint8_t(reg); in.sz = 2; in.imm = sx16(r.w()); return !r.bad; }
    if ((w & 0xFFF8) == 0x4808) { in.op = Op::Link; in.rx = uint8_t(reg); in.sz = 4; in.imm = r.l(); return !r.bad; }
    if ((w & 0xFFF8) == 0x4E58) { in.op = Op::Unlk; in.rx = uint8_t(reg); return true; }
    // to_mem is reused for the direction: true means the address register is copied to USP.
    if ((w & 0xFFF0) == 0x4E60) { in.op = Op::MoveUsp; in.rx = uint8_t(reg); in.to_mem = !(w & 8); return true; }
    if ((w & 0xFFC0) == 0x4E80 || (w & 0xFFC0) == 0x4EC0) {
        bool call = (w & 0xFFC0) == 0x4E80;
        in.op = call ? Op::Jsr : Op::Jmp;
        if (!ea(r, mode, reg, 4, C_CTRL, in.ea[0])) return false;
        // A destination known from the instruction alone gives a target to follow; one that
        // depends on a register or on memory is marked indirect and leaves target unset.
        if (in.ea[0].is_const_addr()) {
            in.flow = call ? Flow::Call : Flow::Jump;
            in.target = in.ea[0].const_addr();
        } else {
            in.flow = call ? Flow::CallInd : Flow::JumpInd;
        }
        return true;
    }
    // SWAP and BKPT are the register modes of the PEA pattern two lines down, so they go first.
    if ((w & 0xFFF8) == 0x4840) { in.op = Op::Swap; in.rx = uint8_t(reg); in.sz = 4; return true; }
    if ((w & 0xFFF8) == 0x4848) { in.op = Op::Bkpt; in.flow = Flow::Invalid; return true; }
    if ((w & 0xFFC0) == 0x4840) { in.op = Op::Pea; return ea(r, mode, reg, 4, C_CTRL, in.ea[0]); }
    // EXT occupies the data-register mode of MOVEM, and EXTB that of LEA, so these three are
    // tested before both.
    if ((w & 0xFFF8) == 0x4880) { in.op = Op::Ext; in.rx = uint8_t(reg); in.sz = 2; return true; }
    if ((w & 0xFFF8) == 0x48C0) { in.op = Op::Ext; in.rx = uint8_t(reg); in.sz = 4; return true; }
    if ((w & 0xFFF8) == 0x49C0) { in.op = Op::Extb; in.rx = uint8_t(reg); in.sz = 4; return true; }
    if ((w & 0xFB80) == 0x4880) {
        in.op = Op::Movem;
        in.sz = (w & 0x40) ? 4 : 2;
        in.to_mem = !(w & 0x400);
        // The register mask is stored as encoded. For predecrement its bit order is reversed, bit
        // 0 being A7, so a user of imm must look at the mode too.
        in.imm = r.w();
        if (r.bad) return false;
        // Only stores may predecrement and only loads may postincrement.
        uint16_t allowed = in.to_mem ? uint16_t(C_CALT | M_PD) : uint16_t(C_CTRL | M_PI);
        return ea(r, mode, reg, in.sz, allowed, in.ea[0]);
    }
    // TAS is the TST pattern with size code 3 and has to be taken out before it.
    if ((w & 0xFFC0) == 0x4AC0) { in.op = Op::Tas; in.sz = 1; return ea(r, mode, reg, 1, C_DALT, in.ea[0]); }
    if ((w & 0xFF00) == 0x4A00) {
        in.op = Op::Tst;
        in.sz = uint8_t(std_size(ss));
        // TST on an address register exists for words and longs but not for bytes.
        return ea(r, mode, reg, in.sz, in.sz == 1 ? C_DATA : C_ALL, in.ea[0]);
    }
    if ((w & 0xFF80) == 0x4C00) {  // MULL / DIVL
        bool div = w & 0x40;
        uint16_t x = r.w();
        if (r.bad || (x & 0x83F8)) return false;
        in.op = div ? Op::Divl : Op::Mull;
        in.sz = 4;
        in.dl = uint8_t((x >> 12) & 7);  // Dl / Dq
        in.dh = uint8_t(x & 7);          // Dh / Dr
        in.is_signed = (x >> 11) & 1;
        in.is64 = (x >> 10) & 1;
        return ea(r, mode, reg, 4, C_DATA, in.ea[0]);
    }
    // The status register moves fill the size code 3 slots of NEGX, CLR, NEG and NOT. A
    // destination goes in ea[1] and a source in ea[0].
    if ((w & 0xFFC0) == 0x40C0) { in.op = Op::MoveFromSr; in.sz = 2; return ea(r, mode, reg, 2, C_DALT, in.ea[1]); }
    if ((w & 0xFFC0) == 0x42C0) { in.op = Op::MoveFromCcr; in.sz = 2; return ea(r, mode, reg, 2, C_DALT, in.ea[1]); }
    if ((w & 0xFFC0) == 0x44C0) { in.op = Op::MoveToCcr; in.sz = 2; return ea(r, mode, reg, 2, C_DATA, in.ea[0]); }
    if ((w & 0xFFC0) == 0x46C0) { in.op = Op::MoveToSr; in.sz = 2; return ea(r, mode, reg, 2, C_DATA, in.ea[0]); }
    if ((w & 0xFFC0) == 0x4800) { in.op = Op::Nbcd; in.sz = 1; return ea(r, mode, reg, 1, C_DALT, in.ea[0]); }
    if ((w & 0xF900) == 0x4000 && ss != 3) {
        static const Op ops[4] = {Op::Negx, Op::Clr, Op::Neg, Op::Not};
        in.op = ops[(w >> 9) & 3];
        in.sz = uint8_t(std_size(ss));
        return ea(r, mode, reg, in.sz, C_DALT, in.ea[0]);
    }
    if ((w & 0xF1C0) == 0x41C0) { in.op = Op::Lea; in.rx = uint8_t((w >> 9) & 7); return ea(r, mode, reg, 4, C_CTRL, in.ea[0]); }
    if ((w & 0xF1C0) == 0x4180 || (w & 0xF1C0) == 0x4100) {
        in.op = Op::Chk;
        // Bit 7 set means word and clear means long.
        in.sz = (w & 0x80) ? 2 : 4;
        in.rx = uint8_t((w >> 9) & 7);
        return ea(r, mode, reg, in.sz, C_DATA, in.ea[0]);
    }
    return false;
}

bool line5(Rd& r, uint16_t w, Insn& in)
{
    unsigned mode = (w >> 3) & 7, reg = w & 7, ss = (w >> 6) & 3;
    if (ss == 3) {
        in.cond = uint8_t((w >> 8) & 15);
        // DBcc and TRAPcc use modes that Scc cannot write to, so they are separated before Scc is
        // decoded.
        if (mode == 1) {
            in.op = Op::Dbcc;
            in.rx = uint8_t(reg);
            // The displacement counts from its own word: 0xFFFE at 0x1002 leads back to 0x1000.
            in.target = r.addr + 2 + sx16(r.w());
            in.flow = Flow::Branch;
            return !r.bad;
        }
        if (mode == 7 && reg >= 2 && reg <= 4) {
            in.op = Op::Trapcc;
            // The optional operand has no effect on the trap and is read only so that the length
            // comes out right. Register 4 has none.
            if (reg == 2) r.w();
            else if (reg == 3) r.l();
            return !r.bad;
        }
        in.op = Op::Scc;
        in.sz = 1;
        return ea(r, mode, reg, 1, C_DALT, in.ea[0]);
    }
    in.op = (w & 0x100) ? Op::Subq : Op::Addq;
    in.sz = uint8_t(std_size(ss));
    in.imm = (w >> 9) & 7;
    // The three-bit field has no use for zero, so it stands for 8.
    if (in.imm == 0) in.imm = 8;
    return ea(r, mode, reg, in.sz, in.sz == 1 ? C_DALT : C_ALT, in.ea[0]);
}

bool line6(Rd& r, uint16_t w, Insn& in)
{
    unsigned cond = (w >> 8) & 15;
    if (!bdisp(r, w, in.target)) return false;
    // Condition 0 is always true, so BRA is a jump with no fall-through. Condition 1 would never
    // branch, and its code is used for BSR.
    if (cond == 0) { in.op = Op::Bra; in.flow = Flow::Jump; }
    else if (cond == 1) { in.op = Op::Bsr; in.flow = Flow::Call; }
    else { in.op = Op::Bcc; in.cond = uint8_t(cond); in.flow = Flow::Branch; }
    return true;
}

// OR/AND/SUB/ADD/CMP/EOR share the opmode layout.
bool alu(Rd& r, uint16_t w, Insn& in, Op op)
{
    // Opmodes 0-2 compute into Dn and 4-6 into the operand. 0xD191 has opmode 6, so it is ADD.L
    // D0,(A1). Opmodes 3 and 7 must be handled by the caller, as they have no size here.
    unsigned mode = (w >> 3) & 7, reg = w & 7, opm = (w >> 6) & 7;
    in.op = op;
    in.rx = uint8_t((w >> 9) & 7);
    in.sz = uint8_t(std_size(opm & 3));
    bool logic = op == Op::Or || op == Op::And;
    if (opm < 3) {
        // Logic operations never take an address register; arithmetic takes one except for bytes.
        uint16_t allowed = logic ? C_DATA : (in.sz == 1 ? C_DATA : C_ALL);
        if (!ea(r, mode, reg, in.sz, allowed, in.ea[0])) return false;
        in.ea[1].k = EaK::Dn;
        in.ea[1].reg = in.rx;
        return true;
    }
    in.ea[0].k = EaK::Dn;
    in.ea[0].reg = in.rx;
    // Register destinations are refused because those encodings belong to ADDX, SBCD, EXG and the
    // like. EOR has no form into Dn from an operand, so it keeps the data-register destination.
    return ea(r, mode, reg, in.sz, op == Op::Eor ? C_DALT : C_MALT, in.ea[1]);
}

bool line8(Rd& r, uint16_t w, Insn& in)
{
    unsigned mode = (w >> 3) & 7, reg = w & 7;
    if ((w & 0xF0C0) == 0x80C0) {
        in.op = (w & 0x100) ? Op::Divs : Op::Divu;
        in.sz = 2;
        in.rx = uint8_t((w >> 9) & 7);
        return ea(r, mode, reg, 2, C_DATA, in.ea[0]);
    }
    unsigned top = w & 0xF1F0;
    // These forms take the two register modes that OR cannot write to. Bit 3 selects
    // predecremented memory for both operands instead of data registers.
    if (top == 0x8100 || top == 0x8140 || top == 0x8180) {
        in.op = top == 0x8100 ? Op::Sbcd : top == 0x8140 ? Op::Pack : Op::Unpk;
        in.rx = uint8_t((w >> 9) & 7);
        in.ry = uint8_t(reg);
        in.mem = (w & 8) != 0;
        in.sz = 1;
        // PACK and UNPK carry an adjustment word; SBCD has none.
        if (in.op != Op::Sbcd) { in.imm = r.w(); return !r.bad; }
        return true;
    }
    return alu(r, w, in, Op::Or);
}

bool line9d(Rd& r, uint16_t w, Insn& in, bool add)
{
    unsigned mode = (w >> 3) & 7, reg = w & 7, opm = (w >> 6) & 7;
    if (opm == 3 || opm == 7) {
        in.op = add ? Op::Adda : Op::Suba;
        in.sz = opm == 3 ? 2 : 4;
        in.rx = uint8_t((w >> 9) & 7);
        return ea(r, mode, reg, in.sz, C_ALL, in.ea[0]);
    }
    // Bit 8 set with mode 0 or 1 is the extended form, which must be split off before alu()
    // refuses it.
    if ((w & 0x130) == 0x100) {
        in.op = add ? Op::Addx : Op::Subx;
        in.sz = uint8_t(std_size(opm & 3));
        in.rx = uint8_t((w >> 9) & 7);
        in.ry = uint8_t(reg);
        in.mem = (w & 8) != 0;
        return true;
    }
    return alu(r, w, in, add ? Op::Add : Op::Sub);
}

bool lineb(Rd& r, uint16_t w, Insn& in)
{
    unsigned mode = (w >> 3) & 7, reg = w & 7, opm = (w >> 6) & 7;
    if (opm == 3 || opm == 7) {
        in.op = Op::Cmpa;
        in.sz = opm == 3 ? 2 : 4;
        in.rx = uint8_t((w >> 9) & 7);
        return ea(r, mode, reg, in.sz, C_ALL, in.ea[0]);
    }
    if (opm < 3) return alu(r, w, in, Op::Cmp);
    // CMPM uses the address-register mode, which EOR cannot write to.
    if (mode == 1) {
        in.op = Op::Cmpm;
        in.sz = uint8_t(std_size(opm & 3));
        in.rx = uint8_t((w >> 9) & 7);
        in.ry = uint8_t(reg);
        return true;
    }
    return alu(r, w, in, Op::Eor);
}

bool linec(Rd& r, uint16_t w, Insn& in)
{
    unsigned mode = (w >> 3) & 7, reg = w & 7;
    if ((w & 0xF0C0) == 0xC0C0) {
        in.op = (w & 0x100) ? Op::Muls : Op::Mulu;
        in.sz = 2;
        in.rx = uint8_t((w >> 9) & 7);
        return ea(r, mode, reg, 2, C_DATA, in.ea[0]);
    }
    if ((w & 0xF1F0) == 0xC100) {
        in.op = Op::Abcd;
        in.sz = 1;
        in.rx = uint8_t((w >> 9) & 7);
        in.ry = uint8_t(reg);
        in.mem = (w & 8) != 0;
        return true;
    }
    unsigned ex = w & 0xF1F8;
    if (ex == 0xC140 || ex == 0xC148 || ex == 0xC188) {
        in.op = Op::Exg;
        in.sz = 4;
        // rx, ry as 0-15 register numbers
        unsigned x = (w >> 9) & 7, y = reg;
        // Adding 8 marks an address register: 0xC189 gives rx 0 and ry 9, an exchange of D0 and
        // A1.
        if (ex == 0xC140) { in.rx = uint8_t(x); in.ry = uint8_t(y); }
        else if (ex == 0xC148) { in.rx = uint8_t(8 + x); in.ry = uint8_t(8 + y); }
        else { in.rx = uint8_t(x); in.ry = uint8_t(8 + y); }
        return true;
    }
    return alu(r, w, in, Op::And);
}

bool linee(Rd& r, uint16_t w, Insn& in)
{
    unsigned mode = (w >> 3) & 7, reg = w & 7;
    static const Op left[4] = {Op::Asl, Op::Lsl, Op::Roxl, Op::Rol};
    static const Op right[4] = {Op::Asr, Op::Lsr, Op::Roxr, Op::Ror};
    // Size code 3 marks the bit fields when bit 11 is set and the memory shifts when it is clear.
    if ((w & 0xF8C0) == 0xE8C0) {
        static const Op bf[8] = {Op::Bftst, Op::Bfextu, Op::Bfchg, Op::Bfexts,
                                 Op::Bfclr, Op::Bfffo, Op::Bfset, Op::Bfins};
        unsigned t = (w >> 8) & 7;
        in.op = bf[t];
        uint16_t x = r.w();
        if (r.bad || (x & 0x8000)) return false;
        in.rx = uint8_t((x >> 12) & 7);
        // When bf_oreg or bf_wreg is set, the field beside it holds a data register number, not a
        // value. An immediate width of 0 means 32 and is passed on as 0.
        in.bf_oreg = (x >> 11) & 1;
        in.bf_off = uint8_t((x >> 6) & 31);
        in.bf_wreg = (x >> 5) & 1;
        in.bf_w = uint8_t(x & 31);
        // BFCHG, BFCLR, BFSET and BFINS change the field, so they may not use PC-relative
        // operands.
        bool writes = t == 2 || t == 4 || t == 6 || t == 7;
        return ea(r, mode, reg, 4, uint16_t(M_DN | (writes ? C_CALT : C_CTRL)), in.ea[0]);
    }
    if ((w & 0xF8C0) == 0xE0C0) {  // memory, one place
        unsigned t = (w >> 9) & 3;
        in.op = (w & 0x100) ? left[t] : right[t];
        in.sz = 2;
        in.mem = true;
        in.imm = 1;
        return ea(r, mode, reg, 2, C_MALT, in.ea[0]);
    }
    if ((w & 0xF000) != 0xE000 || ((w >> 6) & 3) == 3) return false;
    // The register form has its shift type in bits 4-3, the memory form in bits 10-9.
    unsigned t = (w >> 3) & 3;
    in.op = (w & 0x100) ? left[t] : right[t];
    in.sz = uint8_t(std_size((w >> 6) & 3));
    in.ry = uint8_t(reg);
    in.reg_count = (w & 0x20) != 0;
    in.rx = uint8_t((w >> 9) & 7);
    // 0xE188 has count field 0, so it is LSL.L #8,D0. When reg_count is set, rx is the count
    // register and imm must be ignored.
    in.imm = in.rx == 0 ? 8 : in.rx;
    return true;
}

}  // namespace

// Dispatches on the top four bits of the first word; the line decoder then fills in the fields and
// consumes extension words through the shared reader. Reads stop at size, so an instruction cut
// off by the end of the image is reported as invalid.
Insn decode(const uint8_t* img, uint32_t size, uint32_t addr)
{
    Insn in;
    in.addr = addr;
    Rd r{img, size, addr, addr};
    uint16_t w = r.w();
    bool ok = false;
    if (!r.bad) {
        switch (w >> 12) {
        case 0x0: ok = line0(r, w, in); break;
        case 0x1: case 0x2: case 0x3: ok = line_move(r, w, in); break;
        case 0x4: ok = line4(r, w, in); break;
        case 0x5: ok = line5(r, w, in); break;
        case 0x6: ok = line6(r, w, in); break;
        case 0x7:
            // MOVEQ needs bit 8 clear; otherwise ok stays false.
            if (!(w & 0x100)) {
                in.op = Op::Moveq; in.sz = 4; in.rx = uint8_t((w >> 9) & 7);
                in.imm = uint32_t(int32_t(int8_t(uint8_t(w))));
                ok = true;
            }
            break;
        case 0x8: ok = line8(r, w, in); break;
        case 0x9: ok = line9d(r, w, in, false); break;
        case 0xA: in.op = Op::ALine; ok = true; break;
        case 0xB: ok = lineb(r, w, in); break;
        case 0xC: ok = linec(r, w, in); break;
        case 0xD: ok = line9d(r, w, in, true); break;
        case 0xE: ok = linee(r, w, in); break;
        case 0xF: in.op = Op::FLine; ok = true; break;
        }
    }
    if (!ok || r.bad || in.op == Op::Invalid) {
        // A fresh Insn is returned because a line decoder may have filled some fields before it
        // failed. Length 2 lets a caller step on by one word.
        Insn bad;
        bad.addr = addr;
        bad.op = Op::Invalid;
        bad.len = 2;
        bad.flow = Flow::Invalid;
        return bad;
    }
    // The length is what the reader consumed, so a line decoder must read each extension word,
    // even one whose value it does not keep.
    in.len = uint8_t(r.pos - addr);
    // Instructions picked out here keep their operation and operands, and only their flow is
    // marked invalid.
    if (is_invalid(in)) {
        in.flow = Flow::Invalid;
        if (in.op == Op::ALine || in.op == Op::FLine) in.len = 2;
    }
    return in;
}

}  // namespace m68k
