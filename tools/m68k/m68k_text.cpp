// Motorola-syntax text of a decoded instruction, for listings and the
// comments of the generated code (never raw image bytes).
#include <cstdio>
#include "m68k_isa.h"

namespace m68k {

// Builds the listing text of one Insn from its decoded fields alone, keeping no state between
// calls. disasm takes a stem from this table by Op number, completes it with a condition, sign or
// size, and lays out the operands by operation; ea_text, rn, reglist and the number helpers write
// the parts. Several operations share a stem, such as the three spelled "ori", and differ only in
// their operands. The entries must stay in the order of the Op enumeration.
static const char* const k_names[] = {
    "invalid", "illegal", "bkpt", "aline", "fline", "callm", "rtm", "aux",
    "ori", "andi", "subi", "addi", "eori", "cmpi",
    "ori", "ori", "andi", "andi", "eori", "eori",
    "btst", "bchg", "bclr", "bset", "movep", "cmp2", "chk2", "cas", "cas2", "moves",
    "move", "movea", "moveq", "negx", "clr", "neg", "not", "tst", "tas", "nbcd",
    "move", "move", "move", "move",
    "chk", "lea", "pea", "link", "unlk", "swap", "ext", "extb", "movem",
    "mul", "div", "trap", "move", "reset", "nop", "stop", "rte", "rtd", "rts", "trapv", "rtr", "movec",
    "jsr", "jmp", "addq", "subq", "s", "db", "trap", "bra", "bsr", "b",
    "or", "and", "eor", "sub", "suba", "subx", "add", "adda", "addx", "cmp", "cmpa", "cmpm",
    "divu", "divs", "mulu", "muls", "abcd", "sbcd", "pack", "unpk", "exg",
    "asl", "asr", "lsl", "lsr", "rol", "ror", "roxl", "roxr",
    "bftst", "bfextu", "bfchg", "bfexts", "bfclr", "bfffo", "bfset", "bfins",
};
// Catches a missing or extra name only; two swapped entries would still compile and mislabel
// instructions.
static_assert(sizeof(k_names) / sizeof(k_names[0]) == size_t(Op::Count), "one name per op");

// The index is not checked, so Op::Count must not be passed. The result points to a string literal
// and needs no freeing.
const char* op_name(Op op) { return k_names[size_t(op)]; }

namespace {

// Indexed by the processor's four-bit condition code and joined to the stems "b", "db", "s" and
// "trap": code 6 turns "b" into "bne".
const char* const k_cc[16] = {"t", "f", "hi", "ls", "cc", "cs", "ne", "eq",
                              "vc", "vs", "pl", "mi", "ge", "lt", "gt", "le"};

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "$%X", v);
    return b;
}

std::string sdisp(uint32_t v)
{
    char b[16];
    int32_t s = int32_t(v);
    // Negating as unsigned avoids signed overflow: 0xFFFFFFF8 prints as -8, and 0x80000000 as
    // -2147483648.
    if (s < 0) std::snprintf(b, sizeof b, "-%u", 0u - v);
    else std::snprintf(b, sizeof b, "%d", s);
    return b;
}

// Takes the combined numbering, 0-7 for data and 8-15 for address registers: 13 gives a5.
std::string rn(unsigned r) { return (r < 8 ? "d" : "a") + std::to_string(r & 7); }

// The simple kinds return from the switch; only Idx goes on, to be put together from its optional
// base, index and indirection.
std::string ea_text(const Ea& e)
{
    switch (e.k) {
    case EaK::None: return "";
    case EaK::Dn: return "d" + std::to_string(e.reg);
    case EaK::An: return "a" + std::to_string(e.reg);
    case EaK::Ind: return "(a" + std::to_string(e.reg) + ")";
    case EaK::PostInc: return "(a" + std::to_string(e.reg) + ")+";
    case EaK::PreDec: return "-(a" + std::to_string(e.reg) + ")";
    // The value is held sign-extended, so the mask brings back the instruction's own word:
    // 0xFFFF8000 prints as $8000.w.
    case EaK::AbsW: return hex(e.val & 0xFFFF) + ".w";
    case EaK::AbsL: return hex(e.val) + ".l";
    case EaK::Imm: return "#" + hex(e.val);
    case EaK::Idx: break;
    }
    std::string base = e.base ? "a" + std::to_string(e.reg) : e.pcrel ? "pc" : "";
    std::string idx;
    if (e.xreg >= 0) {
        idx = rn(unsigned(e.xreg)) + (e.xlong ? ".l" : ".w");
        if (e.scale > 1) idx += "*" + std::to_string(e.scale);
    }
    // With the PC folded in, disp is an absolute address and reads best in hexadecimal, as in
    // ($1234,pc,d0.w). Otherwise it is a signed offset: 0xFFFFFFFC on a0 gives (-4,a0).
    std::string d = e.pcrel ? hex(e.disp) : sdisp(e.disp);
    if (e.mi == 0) {
        std::string s = "(" + d;
        if (!base.empty()) s += "," + base;
        if (!idx.empty()) s += "," + idx;
        return s + ")";
    }
    std::string in = "[" + d;
    if (!base.empty()) in += "," + base;
    // The index goes inside the brackets when it is added before the memory fetch, and outside
    // when added after. With disp 8, a0, d1.l and od 4, mi 1 gives ([8,a0,d1.l],4) and mi 2 gives
    // ([8,a0],d1.l,4).
    if (e.mi == 1 && !idx.empty()) in += "," + idx;
    in += "]";
    std::string s = "(" + in;
    if (e.mi == 2 && !idx.empty()) s += "," + idx;
    return s + "," + sdisp(e.od) + ")";
}

// Anything but 1 and 2 gives 'l', even 0, which is why the default case of disasm tests sz first.
char szc(unsigned sz) { return sz == 1 ? 'b' : sz == 2 ? 'w' : 'l'; }

std::string reglist(uint16_t mask, bool predec)
{
    std::string s;
    for (unsigned i = 0; i < 16; ++i) {
        // The predecrement form stores its mask reversed, with d0 in bit 15. Mask 0xC000 is
        // therefore d0/d1 there, but a6/a7 in the other forms.
        unsigned bit = predec ? 15 - i : i;
        if (mask & (1u << bit)) {
            if (!s.empty()) s += "/";
            s += rn(i);
        }
    }
    return s;
}

}  // namespace

// Mnemonic and operands grow in separate strings and are joined at the end. An operation needs its
// own case when operands sit outside ea[0] and ea[1], since the default looks only at those two.
std::string disasm(const Insn& in)
{
    std::string m = op_name(in.op);
    std::string ops;
    // Appends at the end of the mnemonic, so any condition or sign letters have to be added before
    // the call.
    auto sized = [&] { m += "."; m += szc(in.sz); };
    const Ea& a = in.ea[0];
    const Ea& b = in.ea[1];
    switch (in.op) {
    case Op::Bcc: m += k_cc[in.cond]; ops = hex(in.target); break;
    case Op::Bra: case Op::Bsr: ops = hex(in.target); break;
    case Op::Dbcc: m += k_cc[in.cond]; ops = "d" + std::to_string(in.rx) + "," + hex(in.target); break;
    case Op::Scc: m += k_cc[in.cond]; ops = ea_text(a); break;
    case Op::Trapcc: m += k_cc[in.cond]; break;
    // Shows just the instruction's data byte, so a quick value of -1 reads #$FF.
    case Op::Moveq: ops = "#" + hex(in.imm & 0xFF) + ",d" + std::to_string(in.rx); break;
    case Op::Addq: case Op::Subq: sized(); ops = "#" + std::to_string(in.imm) + "," + ea_text(a); break;
    case Op::OriCcr: case Op::AndiCcr: case Op::EoriCcr: ops = "#" + hex(in.imm) + ",ccr"; break;
    case Op::OriSr: case Op::AndiSr: case Op::EoriSr: ops = "#" + hex(in.imm) + ",sr"; break;
    case Op::MoveFromSr: ops = "sr," + ea_text(b); break;
    case Op::MoveFromCcr: ops = "ccr," + ea_text(b); break;
    case Op::MoveToCcr: ops = ea_text(a) + ",ccr"; break;
    case Op::MoveToSr: ops = ea_text(a) + ",sr"; break;
    case Op::Movea: sized(); ops = ea_text(a) + ",a" + std::to_string(in.rx); break;
    case Op::Lea: ops = ea_text(a) + ",a" + std::to_string(in.rx); break;
    case Op::Adda: case Op::Suba: case Op::Cmpa: sized(); ops = ea_text(a) + ",a" + std::to_string(in.rx); break;
    case Op::Link: sized(); ops = "a" + std::to_string(in.rx) + ",#" + sdisp(in.imm); break;
    case Op::Unlk: ops = "a" + std::to_string(in.rx); break;
    // swap shares the operand layout but takes no size suffix.
    case Op::Swap: case Op::Ext: case Op::Extb: if (in.op != Op::Swap) sized(); ops = "d" + std::to_string(in.rx); break;
    case Op::Trap: ops = "#" + std::to_string(in.imm); break;
    case Op::Stop: ops = "#" + hex(in.imm); break;
    case Op::Rtd: ops = "#" + sdisp(in.imm); break;
    // to_mem serves as the direction here: set means the address register is the source.
    case Op::MoveUsp: ops = in.to_mem ? "a" + std::to_string(in.rx) + ",usp" : "usp,a" + std::to_string(in.rx); break;
    case Op::Movec: ops = in.to_mem ? rn(in.dl) + "," + hex(in.ctrl) : hex(in.ctrl) + "," + rn(in.dl); break;
    case Op::Movem:
        sized();
        // Only a store can use predecrement, so the reversed mask is considered on that side
        // alone.
        ops = in.to_mem ? reglist(uint16_t(in.imm), a.k == EaK::PreDec) + "," + ea_text(a)
                        : ea_text(a) + "," + reglist(uint16_t(in.imm), false);
        break;
    case Op::Movep: {
        sized();
        std::string mem = sdisp(in.imm) + "(a" + std::to_string(in.ry) + ")";
        std::string d = "d" + std::to_string(in.rx);
        ops = in.to_mem ? d + "," + mem : mem + "," + d;
        break;
    }
    case Op::Btst: case Op::Bchg: case Op::Bclr: case Op::Bset:
        ops = (in.reg_count ? "d" + std::to_string(in.rx) : "#" + std::to_string(in.imm)) + "," + ea_text(a);
        break;
    case Op::Asl: case Op::Asr: case Op::Lsl: case Op::Lsr:
    case Op::Rol: case Op::Ror: case Op::Roxl: case Op::Roxr:
        sized();
        // A memory shift has no count operand. The register form names the count first and then
        // the data register in ry: imm 3 and ry 2 give #3,d2.
        if (in.mem) ops = ea_text(a);
        else ops = (in.reg_count ? "d" + std::to_string(in.rx) : "#" + std::to_string(in.imm)) + ",d" + std::to_string(in.ry);
        break;
    case Op::Addx: case Op::Subx: case Op::Abcd: case Op::Sbcd: case Op::Cmpm: case Op::Pack: case Op::Unpk:
        if (in.op != Op::Abcd && in.op != Op::Sbcd && in.op != Op::Pack && in.op != Op::Unpk) sized();
        // cmpm exists only with postincrement, so it is settled before mem is looked at. In this
        // whole group ry is the source and rx the destination.
        if (in.op == Op::Cmpm) ops = "(a" + std::to_string(in.ry) + ")+,(a" + std::to_string(in.rx) + ")+";
        else if (in.mem) ops = "-(a" + std::to_string(in.ry) + "),-(a" + std::to_string(in.rx) + ")";
        else ops = "d" + std::to_string(in.ry) + ",d" + std::to_string(in.rx);
        if (in.op == Op::Pack || in.op == Op::Unpk) ops += ",#" + hex(in.imm);
        break;
    case Op::Exg: ops = rn(in.rx) + "," + rn(in.ry); break;
    case Op::Mull: case Op::Divl:
        m += in.is_signed ? "s" : "u";
        // The extra l marks a 32-bit dividend with a separate remainder register. For signed
        // division with dh 1 and dl 0 the text is divsl.l and d1:d0; with is64 it is divs.l and
        // d1:d0; with dh equal to dl and no is64, divs.l and a single register.
        if (in.op == Op::Divl && !in.is64 && in.dh != in.dl) m += "l";
        m += ".l";
        ops = ea_text(a) + ",";
        if (in.is64 || (in.op == Op::Divl && in.dh != in.dl)) ops += "d" + std::to_string(in.dh) + ":";
        ops += "d" + std::to_string(in.dl);
        break;
    case Op::Divu: case Op::Divs: case Op::Mulu: case Op::Muls:
        m += ".w"; ops = ea_text(a) + ",d" + std::to_string(in.rx); break;
    case Op::Chk: sized(); ops = ea_text(a) + ",d" + std::to_string(in.rx); break;
    case Op::Cmp2: case Op::Chk2: sized(); ops = ea_text(a) + "," + rn(in.dl); break;
    case Op::Cas: sized(); ops = "d" + std::to_string(in.dl) + ",d" + std::to_string(in.dh) + "," + ea_text(b); break;
    // Compare registers come first, then update registers, then the two pointers, which may be
    // data or address registers and so go through rn.
    case Op::Cas2: sized(); ops = "d" + std::to_string(in.dl) + ":d" + std::to_string(in.dc2) + ",d" + std::to_string(in.dh) + ":d" + std::to_string(in.du2) + ",(" + rn(in.rn1) + "):(" + rn(in.rn2) + ")"; break;
    case Op::Moves: sized(); ops = in.to_mem ? rn(in.dl) + "," + ea_text(b) : ea_text(b) + "," + rn(in.dl); break;
    case Op::Bftst: case Op::Bfextu: case Op::Bfchg: case Op::Bfexts:
    case Op::Bfclr: case Op::Bfffo: case Op::Bfset: case Op::Bfins: {
        // A constant width of 0 is the encoding of 32, so offset 4 and width 0 print as {4:32}.
        // The masks reduce a register field to its number.
        std::string f = ea_text(a) + "{" + (in.bf_oreg ? "d" + std::to_string(in.bf_off & 7) : std::to_string(in.bf_off)) +
                        ":" + (in.bf_wreg ? "d" + std::to_string(in.bf_w & 7) : std::to_string(in.bf_w ? in.bf_w : 32)) + "}";
        std::string d = "d" + std::to_string(in.rx);
        // bfins reads the data register and so lists it first; the extracts and bfffo write it and
        // list it last; the rest use none.
        if (in.op == Op::Bfins) ops = d + "," + f;
        else if (in.op == Op::Bfextu || in.op == Op::Bfexts || in.op == Op::Bfffo) ops = f + "," + d;
        else ops = f;
        break;
    }
    case Op::Jsr: case Op::Jmp: case Op::Pea: case Op::Nbcd: case Op::Tas: ops = ea_text(a); break;
    case Op::Negx: case Op::Clr: case Op::Neg: case Op::Not: case Op::Tst: sized(); ops = ea_text(a); break;
    default:
        // Operations without size or operands, such as rts and nop, come out as the bare mnemonic.
        if (in.sz) sized();
        if (a.k != EaK::None && b.k != EaK::None) ops = ea_text(a) + "," + ea_text(b);
        else if (a.k != EaK::None) ops = ea_text(a);
        break;
    }
    return ops.empty() ? m : m + " " + ops;
}

}  // namespace m68k
