// 68020 integer instruction decoding into small records, shared by the
// translator, its listing mode and the tests.
#pragma once
#include <cstdint>
#include <string>

namespace m68k {

enum class Op : uint8_t {
    Invalid, Illegal, Bkpt, ALine, FLine, Callm, Rtm, Aux,
    Ori, Andi, Subi, Addi, Eori, Cmpi,
    OriCcr, OriSr, AndiCcr, AndiSr, EoriCcr, EoriSr,
    Btst, Bchg, Bclr, Bset, Movep, Cmp2, Chk2, Cas, Cas2, Moves,
    Move, Movea, Moveq, Negx, Clr, Neg, Not, Tst, Tas, Nbcd,
    MoveFromSr, MoveFromCcr, MoveToCcr, MoveToSr,
    Chk, Lea, Pea, Link, Unlk, Swap, Ext, Extb, Movem,
    Mull, Divl, Trap, MoveUsp, Reset, Nop, Stop, Rte, Rtd, Rts, Trapv, Rtr, Movec,
    Jsr, Jmp, Addq, Subq, Scc, Dbcc, Trapcc, Bra, Bsr, Bcc,
    Or, And, Eor, Sub, Suba, Subx, Add, Adda, Addx, Cmp, Cmpa, Cmpm,
    Divu, Divs, Mulu, Muls, Abcd, Sbcd, Pack, Unpk, Exg,
    Asl, Asr, Lsl, Lsr, Rol, Ror, Roxl, Roxr,
    Bftst, Bfextu, Bfchg, Bfexts, Bfclr, Bfffo, Bfset, Bfins,
    Count
};

const char* op_name(Op op);

// Effective-address kinds after decoding. PC-relative forms are folded: the
// PC value becomes part of `disp` and `base` is false.
enum class EaK : uint8_t { None, Dn, An, Ind, PostInc, PreDec, Idx, AbsW, AbsL, Imm };

struct Ea {
    EaK k = EaK::None;
    uint8_t reg = 0;      // register of Dn/An/Ind/PostInc/PreDec, base of Idx
    bool base = false;    // Idx: An base present
    bool pcrel = false;   // Idx: the base was the PC (folded into disp)
    int8_t xreg = -1;     // Idx index: -1 none, 0-7 Dn, 8-15 An
    bool xlong = false;
    uint8_t scale = 1;
    uint8_t mi = 0;       // memory indirect: 0 none, 1 pre-indexed, 2 post-indexed
    uint32_t disp = 0;    // Idx base displacement (sign-extended), with PC folded in
    uint32_t od = 0;      // outer displacement
    uint32_t val = 0;     // AbsW (sign-extended) / AbsL address, Imm value

    // A constant address: absolute, or PC-relative without index or indirection.
    bool is_const_addr() const
    {
        return k == EaK::AbsW || k == EaK::AbsL || (k == EaK::Idx && !base && xreg < 0 && mi == 0);
    }
    uint32_t const_addr() const { return k == EaK::Idx ? disp : val; }
};

enum class Flow : uint8_t {
    Fall,         // on to the next instruction
    Branch,       // conditional, constant target
    Jump,         // unconditional, constant target
    JumpInd,      // run-time target
    Call,         // constant target
    CallInd,      // run-time target
    Return,       // RTS, RTR, RTD
    Rte,
    Invalid       // reported and continued; ends the flow for discovery
};

struct Insn {
    uint32_t addr = 0;
    uint8_t len = 2;
    Op op = Op::Invalid;
    uint8_t sz = 0;       // operand size in bytes, 0 when none
    Ea ea[2];             // source, destination (single-operand forms use ea[0])
    uint8_t rx = 0, ry = 0;  // register fields (meaning per op, see decoder)
    uint8_t cond = 0;
    uint32_t imm = 0;     // quick data, shift count, trap vector, mask, displacement, adjustment
    bool reg_count = false; // shifts: count in Dn (rx); bit ops: bit number in Dn (rx)
    bool mem = false;     // memory form (ADDX/SUBX/ABCD/SBCD/PACK/UNPK -(An), shift of memory)
    bool to_mem = false;  // MOVEM/MOVEP/MOVES direction registers to memory; MOVE USP An->USP
    // bit fields
    bool bf_oreg = false, bf_wreg = false;
    uint8_t bf_off = 0, bf_w = 0;
    // multiply/divide long, CAS/CAS2, CMP2/CHK2
    bool is_signed = false, is64 = false;
    uint8_t dl = 0, dh = 0;      // MULL Dl/Dh, DIVL Dq/Dr, CAS Dc/Du, CMP2 Rn (0-15)
    uint8_t dc2 = 0, du2 = 0, rn1 = 0, rn2 = 0;  // CAS2
    uint16_t ctrl = 0;    // MOVEC control register
    Flow flow = Flow::Fall;
    uint32_t target = 0;  // constant target of Branch/Jump/Call
};

// Decodes the instruction at addr of the image (big-endian bytes). Reads past
// the end give Invalid. Never fails otherwise: unknown words are Invalid, length 2.
Insn decode(const uint8_t* img, uint32_t size, uint32_t addr);

// Text of the instruction for listings and comments (Motorola syntax).
std::string disasm(const Insn& in);

// Whether the instruction is one of the reported-and-continued invalid forms.
inline bool is_invalid(const Insn& in)
{
    return in.op == Op::Invalid || in.op == Op::Illegal || in.op == Op::Bkpt || in.op == Op::ALine ||
           in.op == Op::FLine || in.op == Op::Callm || in.op == Op::Rtm;
}

}  // namespace m68k
