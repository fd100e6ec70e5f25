// The TMS320C25 encodings that the DSP programs use: one table shared by the
// translator, the assembler and the tests' reference interpreter.
#pragma once
#include <cstdint>

enum class c25_fmt : uint8_t {
    none,    // the whole word
    mem,     // data operand in the low byte
    mem_s4,  // data operand, shift in bits 8-11
    mem_s3,  // data operand, shift in bits 8-10
    mem_r,   // data operand, auxiliary register in bits 8-10
    mem_b4,  // data operand, bit number in bits 8-11
    mem_p4,  // data operand, port in bits 8-11
    k8,      // 8-bit constant
    r_k8,    // auxiliary register in bits 8-10, 8-bit constant
    k9,      // 9-bit constant
    k3,      // 3-bit constant
    k2,      // 2-bit constant
    s4_w,    // shift in bits 8-11, constant in the second word
    r_w,     // auxiliary register in bits 8-10, constant in the second word
    br,      // indirect update in the low 7 bits, target in the second word
    mem_w,   // data operand, program address in the second word
    norm,    // indirect update in the low 7 bits
};

// How control leaves an instruction, for the translator's walk.
enum class c25_flow : uint8_t {
    next,    // falls through
    cond,    // branch target or fall through
    jump,    // branch target only
    call,    // branch target, and the return comes back after it
    stop,    // leaves through a computed address or the stack
};

struct c25_op {
    const char* name;
    uint16_t mask;
    uint16_t match;
    c25_fmt fmt;
    c25_flow flow;
};

// First match wins: exact forms come before the general ones that contain them.
inline constexpr c25_op c25_ops[] = {
    {"ADD", 0xF000, 0x0000, c25_fmt::mem_s4, c25_flow::next},
    {"SUB", 0xF000, 0x1000, c25_fmt::mem_s4, c25_flow::next},
    {"LAC", 0xF000, 0x2000, c25_fmt::mem_s4, c25_flow::next},
    {"LAR", 0xF800, 0x3000, c25_fmt::mem_r, c25_flow::next},
    {"MPY", 0xFF00, 0x3800, c25_fmt::mem, c25_flow::next},
    {"LT", 0xFF00, 0x3C00, c25_fmt::mem, c25_flow::next},
    {"LTA", 0xFF00, 0x3D00, c25_fmt::mem, c25_flow::next},
    {"LTP", 0xFF00, 0x3E00, c25_fmt::mem, c25_flow::next},
    {"ZALH", 0xFF00, 0x4000, c25_fmt::mem, c25_flow::next},
    {"ZALS", 0xFF00, 0x4100, c25_fmt::mem, c25_flow::next},
    {"ADDC", 0xFF00, 0x4300, c25_fmt::mem, c25_flow::next},
    {"SUBC", 0xFF00, 0x4700, c25_fmt::mem, c25_flow::next},
    {"ADDH", 0xFF00, 0x4800, c25_fmt::mem, c25_flow::next},
    {"ADDS", 0xFF00, 0x4900, c25_fmt::mem, c25_flow::next},
    {"RPT", 0xFF00, 0x4B00, c25_fmt::mem, c25_flow::next},
    {"XOR", 0xFF00, 0x4C00, c25_fmt::mem, c25_flow::next},
    {"OR", 0xFF00, 0x4D00, c25_fmt::mem, c25_flow::next},
    {"AND", 0xFF00, 0x4E00, c25_fmt::mem, c25_flow::next},
    {"LST", 0xFF00, 0x5000, c25_fmt::mem, c25_flow::next},
    {"LST1", 0xFF00, 0x5100, c25_fmt::mem, c25_flow::next},
    {"NOP", 0xFFFF, 0x5500, c25_fmt::none, c25_flow::next},
    {"LARP", 0xFFF8, 0x5588, c25_fmt::k3, c25_flow::next},
    {"MAR", 0xFF00, 0x5500, c25_fmt::mem, c25_flow::next},
    {"TBLR", 0xFF00, 0x5800, c25_fmt::mem, c25_flow::next},
    {"SACL", 0xF800, 0x6000, c25_fmt::mem_s3, c25_flow::next},
    {"SACH", 0xF800, 0x6800, c25_fmt::mem_s3, c25_flow::next},
    {"SAR", 0xF800, 0x7000, c25_fmt::mem_r, c25_flow::next},
    {"SST", 0xFF00, 0x7800, c25_fmt::mem, c25_flow::next},
    {"SST1", 0xFF00, 0x7900, c25_fmt::mem, c25_flow::next},
    {"SPL", 0xFF00, 0x7C00, c25_fmt::mem, c25_flow::next},
    {"ADRK", 0xFF00, 0x7E00, c25_fmt::k8, c25_flow::next},
    {"SBRK", 0xFF00, 0x7F00, c25_fmt::k8, c25_flow::next},
    {"IN", 0xF000, 0x8000, c25_fmt::mem_p4, c25_flow::next},
    {"BIT", 0xF000, 0x9000, c25_fmt::mem_b4, c25_flow::next},
    {"LARK", 0xF800, 0xC000, c25_fmt::r_k8, c25_flow::next},
    {"LDPK", 0xFE00, 0xC800, c25_fmt::k9, c25_flow::next},
    {"ZAC", 0xFFFF, 0xCA00, c25_fmt::none, c25_flow::next},
    {"LACK", 0xFF00, 0xCA00, c25_fmt::k8, c25_flow::next},
    {"RPTK", 0xFF00, 0xCB00, c25_fmt::k8, c25_flow::next},
    {"ADDK", 0xFF00, 0xCC00, c25_fmt::k8, c25_flow::next},
    {"SUBK", 0xFF00, 0xCD00, c25_fmt::k8, c25_flow::next},
    {"EINT", 0xFFFF, 0xCE00, c25_fmt::none, c25_flow::next},
    {"DINT", 0xFFFF, 0xCE01, c25_fmt::none, c25_flow::next},
    {"ROVM", 0xFFFF, 0xCE02, c25_fmt::none, c25_flow::next},
    {"SOVM", 0xFFFF, 0xCE03, c25_fmt::none, c25_flow::next},
    {"CNFD", 0xFFFF, 0xCE04, c25_fmt::none, c25_flow::next},
    {"RSXM", 0xFFFF, 0xCE06, c25_fmt::none, c25_flow::next},
    {"SSXM", 0xFFFF, 0xCE07, c25_fmt::none, c25_flow::next},
    {"SPM", 0xFFFC, 0xCE08, c25_fmt::k2, c25_flow::next},
    {"RXF", 0xFFFF, 0xCE0C, c25_fmt::none, c25_flow::next},
    {"SXF", 0xFFFF, 0xCE0D, c25_fmt::none, c25_flow::next},
    {"PAC", 0xFFFF, 0xCE14, c25_fmt::none, c25_flow::next},
    {"APAC", 0xFFFF, 0xCE15, c25_fmt::none, c25_flow::next},
    {"SFL", 0xFFFF, 0xCE18, c25_fmt::none, c25_flow::next},
    {"SFR", 0xFFFF, 0xCE19, c25_fmt::none, c25_flow::next},
    {"IDLE", 0xFFFF, 0xCE1F, c25_fmt::none, c25_flow::next},
    {"NEG", 0xFFFF, 0xCE23, c25_fmt::none, c25_flow::next},
    {"CALA", 0xFFFF, 0xCE24, c25_fmt::none, c25_flow::next},
    {"BACC", 0xFFFF, 0xCE25, c25_fmt::none, c25_flow::stop},
    {"RET", 0xFFFF, 0xCE26, c25_fmt::none, c25_flow::stop},
    {"CMPR", 0xFFF8, 0xCE50, c25_fmt::k2, c25_flow::next},
    {"NORM", 0xFF80, 0xCE80, c25_fmt::norm, c25_flow::next},
    {"MPYU", 0xFF00, 0xCF00, c25_fmt::mem, c25_flow::next},
    {"LRLK", 0xF8FF, 0xD000, c25_fmt::r_w, c25_flow::next},
    {"LALK", 0xF0FF, 0xD001, c25_fmt::s4_w, c25_flow::next},
    {"ADLK", 0xF0FF, 0xD002, c25_fmt::s4_w, c25_flow::next},
    {"ANDK", 0xF0FF, 0xD004, c25_fmt::s4_w, c25_flow::next},
    {"ORK", 0xF0FF, 0xD005, c25_fmt::s4_w, c25_flow::next},
    {"XORK", 0xF0FF, 0xD006, c25_fmt::s4_w, c25_flow::next},
    {"OUT", 0xF000, 0xE000, c25_fmt::mem_p4, c25_flow::next},
    {"BGZ", 0xFF80, 0xF180, c25_fmt::br, c25_flow::cond},
    {"BLZ", 0xFF80, 0xF380, c25_fmt::br, c25_flow::cond},
    {"BGEZ", 0xFF80, 0xF480, c25_fmt::br, c25_flow::cond},
    {"BNZ", 0xFF80, 0xF580, c25_fmt::br, c25_flow::cond},
    {"BZ", 0xFF80, 0xF680, c25_fmt::br, c25_flow::cond},
    {"BBZ", 0xFF80, 0xF880, c25_fmt::br, c25_flow::cond},
    {"BBNZ", 0xFF80, 0xF980, c25_fmt::br, c25_flow::cond},
    {"BIOZ", 0xFF80, 0xFA80, c25_fmt::br, c25_flow::cond},
    {"BANZ", 0xFF80, 0xFB80, c25_fmt::br, c25_flow::cond},
    {"BLKP", 0xFF00, 0xFC00, c25_fmt::mem_w, c25_flow::next},
    {"CALL", 0xFF80, 0xFE80, c25_fmt::br, c25_flow::call},
    {"B", 0xFF80, 0xFF80, c25_fmt::br, c25_flow::jump},
};

inline constexpr int32_t c25_op_count = int32_t(sizeof c25_ops / sizeof c25_ops[0]);

// Index of the instruction kind of a word, or -1 for a word no program here uses.
constexpr int32_t c25_decode(uint16_t w)
{
    for (int32_t i = 0; i < c25_op_count; ++i)
        if ((w & c25_ops[i].mask) == c25_ops[i].match)
            return i;
    return -1;
}

constexpr int32_t c25_words(c25_fmt f)
{
    return f == c25_fmt::s4_w || f == c25_fmt::r_w || f == c25_fmt::br || f == c25_fmt::mem_w ? 2 : 1;
}

// The operand field beside the data operand (shift, register, bit, port or constant).
constexpr uint32_t c25_field(c25_fmt f, uint16_t w)
{
    switch (f) {
    case c25_fmt::mem_s4:
    case c25_fmt::mem_b4:
    case c25_fmt::mem_p4:
    case c25_fmt::s4_w: return (w >> 8) & 15u;
    case c25_fmt::mem_s3:
    case c25_fmt::mem_r:
    case c25_fmt::r_k8:
    case c25_fmt::r_w: return (w >> 8) & 7u;
    case c25_fmt::k8: return w & 0xFFu;
    case c25_fmt::k9: return w & 0x1FFu;
    case c25_fmt::k3: return w & 7u;
    case c25_fmt::k2: return w & 3u;
    default: return 0;
    }
}
