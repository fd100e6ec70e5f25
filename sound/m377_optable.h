// The M37710-family instruction encodings, written once: the translator, the
// assembler and the tests all read lengths, operand forms and byte cycles from
// here. The executor does not; the tests check it against this table.
#pragma once
#include <cstdint>

enum class m377_mode : uint8_t {
    imp,      // no operand
    imm_m,    // #imm, M-sized
    imm_x,    // #imm, X-sized
    imm8,     // one-byte operand (CLP, SEP, PSH, PUL, LDT, the 0x02 filler)
    dp,
    dp_x,
    dp_y,
    ind,      // (dp)
    x_ind,    // (dp,X)
    ind_y,    // (dp),Y
    indl,     // [dp]
    indl_y,   // [dp],Y
    abs,
    abs_x,
    abs_y,
    lng,      // long
    lng_x,
    sr,       // sr,S
    sr_ind_y, // (sr,S),Y
    rel,      // 8-bit displacement
    rel16,
    abs_ind,   // (abs)
    abs_x_ind, // (abs,X)
    abs_indl,  // [abs]
    bit_dp,    // dp, M-sized mask (SEB, CLB, LDM dp)
    bit_dp_x,  // dp,X, M-sized immediate (LDM dp,X)
    bit_abs,   // abs, M-sized mask
    bit_abs_x, // abs,X, M-sized immediate (LDM abs,X)
    bb_dp,     // dp, M-sized mask, displacement (BBS, BBC)
    bb_abs,    // abs, M-sized mask, displacement
    move,      // destination bank, source bank
    ext,       // the 0x89 page: sub-opcode follows
};

// Operand bytes of a mode; m and x are 1 or 2 (the M- and X-sized widths).
constexpr int m377_mode_len(m377_mode md, int m, int x) {
    switch (md) {
    case m377_mode::imp: return 0;
    case m377_mode::imm_m: return m;
    case m377_mode::imm_x: return x;
    case m377_mode::imm8:
    case m377_mode::dp:
    case m377_mode::dp_x:
    case m377_mode::dp_y:
    case m377_mode::ind:
    case m377_mode::x_ind:
    case m377_mode::ind_y:
    case m377_mode::indl:
    case m377_mode::indl_y:
    case m377_mode::sr:
    case m377_mode::sr_ind_y:
    case m377_mode::rel: return 1;
    case m377_mode::abs:
    case m377_mode::abs_x:
    case m377_mode::abs_y:
    case m377_mode::rel16:
    case m377_mode::abs_ind:
    case m377_mode::abs_x_ind:
    case m377_mode::abs_indl:
    case m377_mode::move: return 2;
    case m377_mode::lng:
    case m377_mode::lng_x: return 3;
    case m377_mode::bit_dp:
    case m377_mode::bit_dp_x: return 1 + m;
    case m377_mode::bit_abs:
    case m377_mode::bit_abs_x: return 2 + m;
    case m377_mode::bb_dp: return 2 + m;
    case m377_mode::bb_abs: return 3 + m;
    case m377_mode::ext: return 1;  // the sub-opcode; its operand is in the sub-table
    }
    return 0;
}

// Cycles a mode spends reading its pointer.
constexpr int m377_mode_ptr(m377_mode md) {
    switch (md) {
    case m377_mode::ind:
    case m377_mode::x_ind:
    case m377_mode::ind_y:
    case m377_mode::sr_ind_y:
    case m377_mode::abs_ind:
    case m377_mode::abs_x_ind: return 2;
    case m377_mode::indl:
    case m377_mode::indl_y:
    case m377_mode::abs_indl: return 3;
    default: return 0;
    }
}

// How an instruction leaves its address for the translator's flow walk.
enum class m377_flow : uint8_t {
    next,    // falls through
    branch,  // conditional: displacement target and fall-through
    jump,    // unconditional, target from the operand
    call,    // target from the operand, then falls through
    ret,     // ends the path
    computed,  // target not known from the bytes
    computed_call,
    stop,    // halts the MCU's execution path (an undefined 0x89 sub-opcode)
};

struct m377_op {
    const char* name;  // lower case; "" for an opcode that does nothing
    m377_mode mode;
    m377_flow flow;
    // Data cycles: dm M-sized accesses, dx X-sized accesses, dc single bytes
    // (stack, pointers read as data, block-move bytes).
    uint8_t dm, dx, dc;
    bool variable;  // PSH/PUL: data cycles depend on the mask
};

namespace m377_detail {
using M = m377_mode;
using F = m377_flow;
// clang-format off
constexpr m377_op k_ops[256] = {
    /*00*/ {"", M::imp, F::next, 0,0,0,false},        {"ora", M::x_ind, F::next, 1,0,0,false},
    /*02*/ {"", M::imm8, F::next, 0,0,0,false},       {"ora", M::sr, F::next, 1,0,0,false},
    /*04*/ {"seb", M::bit_dp, F::next, 2,0,0,false},  {"ora", M::dp, F::next, 1,0,0,false},
    /*06*/ {"asl", M::dp, F::next, 2,0,0,false},      {"ora", M::indl, F::next, 1,0,0,false},
    /*08*/ {"php", M::imp, F::next, 0,0,2,false},     {"ora", M::imm_m, F::next, 0,0,0,false},
    /*0A*/ {"asl", M::imp, F::next, 0,0,0,false},     {"phd", M::imp, F::next, 0,0,2,false},
    /*0C*/ {"seb", M::bit_abs, F::next, 2,0,0,false}, {"ora", M::abs, F::next, 1,0,0,false},
    /*0E*/ {"asl", M::abs, F::next, 2,0,0,false},     {"ora", M::lng, F::next, 1,0,0,false},
    /*10*/ {"bpl", M::rel, F::branch, 0,0,0,false},   {"ora", M::ind_y, F::next, 1,0,0,false},
    /*12*/ {"", M::imp, F::next, 0,0,0,false},        {"ora", M::sr_ind_y, F::next, 1,0,0,false},
    /*14*/ {"clb", M::bit_dp, F::next, 2,0,0,false},  {"ora", M::dp_x, F::next, 1,0,0,false},
    /*16*/ {"asl", M::dp_x, F::next, 2,0,0,false},    {"ora", M::indl_y, F::next, 1,0,0,false},
    /*18*/ {"clc", M::imp, F::next, 0,0,0,false},     {"ora", M::abs_y, F::next, 1,0,0,false},
    /*1A*/ {"dec", M::imp, F::next, 0,0,0,false},     {"tas", M::imp, F::next, 0,0,0,false},
    /*1C*/ {"clb", M::bit_abs, F::next, 2,0,0,false}, {"ora", M::abs_x, F::next, 1,0,0,false},
    /*1E*/ {"asl", M::abs_x, F::next, 2,0,0,false},   {"ora", M::lng_x, F::next, 1,0,0,false},
    /*20*/ {"jsr", M::abs, F::call, 0,0,2,false},     {"and", M::x_ind, F::next, 1,0,0,false},
    /*22*/ {"jsl", M::lng, F::call, 0,0,3,false},     {"and", M::sr, F::next, 1,0,0,false},
    /*24*/ {"bbs", M::bb_dp, F::branch, 1,0,0,false}, {"and", M::dp, F::next, 1,0,0,false},
    /*26*/ {"rol", M::dp, F::next, 2,0,0,false},      {"and", M::indl, F::next, 1,0,0,false},
    /*28*/ {"plp", M::imp, F::next, 0,0,2,false},     {"and", M::imm_m, F::next, 0,0,0,false},
    /*2A*/ {"rol", M::imp, F::next, 0,0,0,false},     {"pld", M::imp, F::next, 0,0,2,false},
    /*2C*/ {"bbs", M::bb_abs, F::branch, 1,0,0,false},{"and", M::abs, F::next, 1,0,0,false},
    /*2E*/ {"rol", M::abs, F::next, 2,0,0,false},     {"and", M::lng, F::next, 1,0,0,false},
    /*30*/ {"bmi", M::rel, F::branch, 0,0,0,false},   {"and", M::ind_y, F::next, 1,0,0,false},
    /*32*/ {"", M::imp, F::next, 0,0,0,false},        {"and", M::sr_ind_y, F::next, 1,0,0,false},
    /*34*/ {"bbc", M::bb_dp, F::branch, 1,0,0,false}, {"and", M::dp_x, F::next, 1,0,0,false},
    /*36*/ {"rol", M::dp_x, F::next, 2,0,0,false},    {"and", M::indl_y, F::next, 1,0,0,false},
    /*38*/ {"sec", M::imp, F::next, 0,0,0,false},     {"and", M::abs_y, F::next, 1,0,0,false},
    /*3A*/ {"inc", M::imp, F::next, 0,0,0,false},     {"tsa", M::imp, F::next, 0,0,0,false},
    /*3C*/ {"bbc", M::bb_abs, F::branch, 1,0,0,false},{"and", M::abs_x, F::next, 1,0,0,false},
    /*3E*/ {"rol", M::abs_x, F::next, 2,0,0,false},   {"and", M::lng_x, F::next, 1,0,0,false},
    /*40*/ {"rti", M::imp, F::ret, 0,0,5,false},      {"eor", M::x_ind, F::next, 1,0,0,false},
    /*42*/ {"", M::imp, F::next, 0,0,0,false},        {"eor", M::sr, F::next, 1,0,0,false},
    /*44*/ {"mvp", M::move, F::next, 0,0,2,false},    {"eor", M::dp, F::next, 1,0,0,false},
    /*46*/ {"lsr", M::dp, F::next, 2,0,0,false},      {"eor", M::indl, F::next, 1,0,0,false},
    /*48*/ {"pha", M::imp, F::next, 1,0,0,false},     {"eor", M::imm_m, F::next, 0,0,0,false},
    /*4A*/ {"lsr", M::imp, F::next, 0,0,0,false},     {"phg", M::imp, F::next, 0,0,1,false},
    /*4C*/ {"jmp", M::abs, F::jump, 0,0,0,false},     {"eor", M::abs, F::next, 1,0,0,false},
    /*4E*/ {"lsr", M::abs, F::next, 2,0,0,false},     {"eor", M::lng, F::next, 1,0,0,false},
    /*50*/ {"bvc", M::rel, F::branch, 0,0,0,false},   {"eor", M::ind_y, F::next, 1,0,0,false},
    /*52*/ {"eor", M::ind, F::next, 1,0,0,false},     {"eor", M::sr_ind_y, F::next, 1,0,0,false},
    /*54*/ {"mvn", M::move, F::next, 0,0,2,false},    {"eor", M::dp_x, F::next, 1,0,0,false},
    /*56*/ {"lsr", M::dp_x, F::next, 2,0,0,false},    {"eor", M::indl_y, F::next, 1,0,0,false},
    /*58*/ {"cli", M::imp, F::next, 0,0,0,false},     {"eor", M::abs_y, F::next, 1,0,0,false},
    /*5A*/ {"phy", M::imp, F::next, 0,1,0,false},     {"tad", M::imp, F::next, 0,0,0,false},
    /*5C*/ {"jml", M::lng, F::jump, 0,0,0,false},     {"eor", M::abs_x, F::next, 1,0,0,false},
    /*5E*/ {"lsr", M::abs_x, F::next, 2,0,0,false},   {"eor", M::lng_x, F::next, 1,0,0,false},
    /*60*/ {"rts", M::imp, F::ret, 0,0,2,false},      {"adc", M::x_ind, F::next, 1,0,0,false},
    /*62*/ {"per", M::abs, F::next, 0,0,2,false},     {"adc", M::sr, F::next, 1,0,0,false},
    /*64*/ {"ldm", M::bit_dp, F::next, 1,0,0,false},  {"adc", M::dp, F::next, 1,0,0,false},
    /*66*/ {"ror", M::dp, F::next, 2,0,0,false},      {"adc", M::indl, F::next, 1,0,0,false},
    /*68*/ {"pla", M::imp, F::next, 1,0,0,false},     {"adc", M::imm_m, F::next, 0,0,0,false},
    /*6A*/ {"ror", M::imp, F::next, 0,0,0,false},     {"rtl", M::imp, F::ret, 0,0,3,false},
    /*6C*/ {"jmp", M::abs_ind, F::computed, 0,0,0,false}, {"adc", M::abs, F::next, 1,0,0,false},
    /*6E*/ {"ror", M::abs, F::next, 2,0,0,false},     {"adc", M::lng, F::next, 1,0,0,false},
    /*70*/ {"bvs", M::rel, F::branch, 0,0,0,false},   {"adc", M::ind_y, F::next, 1,0,0,false},
    /*72*/ {"adc", M::ind, F::next, 1,0,0,false},     {"adc", M::sr_ind_y, F::next, 1,0,0,false},
    /*74*/ {"ldm", M::bit_dp_x, F::next, 1,0,0,false},{"adc", M::dp_x, F::next, 1,0,0,false},
    /*76*/ {"ror", M::dp_x, F::next, 2,0,0,false},    {"adc", M::indl_y, F::next, 1,0,0,false},
    /*78*/ {"sei", M::imp, F::next, 0,0,0,false},     {"adc", M::abs_y, F::next, 1,0,0,false},
    /*7A*/ {"ply", M::imp, F::next, 0,1,0,false},     {"tda", M::imp, F::next, 0,0,0,false},
    /*7C*/ {"jmp", M::abs_x_ind, F::computed, 0,0,0,false}, {"adc", M::abs_x, F::next, 1,0,0,false},
    /*7E*/ {"ror", M::abs_x, F::next, 2,0,0,false},   {"adc", M::lng_x, F::next, 1,0,0,false},
    /*80*/ {"bra", M::rel, F::jump, 0,0,0,false},     {"sta", M::x_ind, F::next, 1,0,0,false},
    /*82*/ {"brl", M::rel16, F::jump, 0,0,0,false},   {"sta", M::sr, F::next, 1,0,0,false},
    /*84*/ {"sty", M::dp, F::next, 0,1,0,false},      {"sta", M::dp, F::next, 1,0,0,false},
    /*86*/ {"stx", M::dp, F::next, 0,1,0,false},      {"sta", M::indl, F::next, 1,0,0,false},
    /*88*/ {"dey", M::imp, F::next, 0,0,0,false},     {"", M::ext, F::next, 0,0,0,false},
    /*8A*/ {"txa", M::imp, F::next, 0,0,0,false},     {"pht", M::imp, F::next, 0,0,1,false},
    /*8C*/ {"sty", M::abs, F::next, 0,1,0,false},     {"sta", M::abs, F::next, 1,0,0,false},
    /*8E*/ {"stx", M::abs, F::next, 0,1,0,false},     {"sta", M::lng, F::next, 1,0,0,false},
    /*90*/ {"bcc", M::rel, F::branch, 0,0,0,false},   {"sta", M::ind_y, F::next, 1,0,0,false},
    /*92*/ {"sta", M::ind, F::next, 1,0,0,false},     {"sta", M::sr_ind_y, F::next, 1,0,0,false},
    /*94*/ {"sty", M::dp_x, F::next, 0,1,0,false},    {"sta", M::dp_x, F::next, 1,0,0,false},
    /*96*/ {"stx", M::dp_y, F::next, 0,1,0,false},    {"sta", M::indl_y, F::next, 1,0,0,false},
    /*98*/ {"tya", M::imp, F::next, 0,0,0,false},     {"sta", M::abs_y, F::next, 1,0,0,false},
    /*9A*/ {"txs", M::imp, F::next, 0,0,0,false},     {"txy", M::imp, F::next, 0,0,0,false},
    /*9C*/ {"ldm", M::bit_abs, F::next, 1,0,0,false}, {"sta", M::abs_x, F::next, 1,0,0,false},
    /*9E*/ {"ldm", M::bit_abs_x, F::next, 1,0,0,false},{"sta", M::lng_x, F::next, 1,0,0,false},
    /*A0*/ {"ldy", M::imm_x, F::next, 0,0,0,false},   {"lda", M::x_ind, F::next, 1,0,0,false},
    /*A2*/ {"ldx", M::imm_x, F::next, 0,0,0,false},   {"lda", M::sr, F::next, 1,0,0,false},
    /*A4*/ {"ldy", M::dp, F::next, 0,1,0,false},      {"lda", M::dp, F::next, 1,0,0,false},
    /*A6*/ {"ldx", M::dp, F::next, 0,1,0,false},      {"lda", M::indl, F::next, 1,0,0,false},
    /*A8*/ {"tay", M::imp, F::next, 0,0,0,false},     {"lda", M::imm_m, F::next, 0,0,0,false},
    /*AA*/ {"tax", M::imp, F::next, 0,0,0,false},     {"plt", M::imp, F::next, 0,0,1,false},
    /*AC*/ {"ldy", M::abs, F::next, 0,1,0,false},     {"lda", M::abs, F::next, 1,0,0,false},
    /*AE*/ {"ldx", M::abs, F::next, 0,1,0,false},     {"lda", M::lng, F::next, 1,0,0,false},
    /*B0*/ {"bcs", M::rel, F::branch, 0,0,0,false},   {"lda", M::ind_y, F::next, 1,0,0,false},
    /*B2*/ {"lda", M::ind, F::next, 1,0,0,false},     {"lda", M::sr_ind_y, F::next, 1,0,0,false},
    /*B4*/ {"ldy", M::dp_x, F::next, 0,1,0,false},    {"lda", M::dp_x, F::next, 1,0,0,false},
    /*B6*/ {"ldx", M::dp_y, F::next, 0,1,0,false},    {"lda", M::indl_y, F::next, 1,0,0,false},
    /*B8*/ {"clv", M::imp, F::next, 0,0,0,false},     {"lda", M::abs_y, F::next, 1,0,0,false},
    /*BA*/ {"tsx", M::imp, F::next, 0,0,0,false},     {"tyx", M::imp, F::next, 0,0,0,false},
    /*BC*/ {"ldy", M::abs_x, F::next, 0,1,0,false},   {"lda", M::abs_x, F::next, 1,0,0,false},
    /*BE*/ {"ldx", M::abs_y, F::next, 0,1,0,false},   {"lda", M::lng_x, F::next, 1,0,0,false},
    /*C0*/ {"cpy", M::imm_x, F::next, 0,0,0,false},   {"cmp", M::x_ind, F::next, 1,0,0,false},
    /*C2*/ {"clp", M::imm8, F::next, 0,0,0,false},    {"cmp", M::sr, F::next, 1,0,0,false},
    /*C4*/ {"cpy", M::dp, F::next, 0,1,0,false},      {"cmp", M::dp, F::next, 1,0,0,false},
    /*C6*/ {"dec", M::dp, F::next, 2,0,0,false},      {"cmp", M::indl, F::next, 1,0,0,false},
    /*C8*/ {"iny", M::imp, F::next, 0,0,0,false},     {"cmp", M::imm_m, F::next, 0,0,0,false},
    /*CA*/ {"dex", M::imp, F::next, 0,0,0,false},     {"wit", M::imp, F::next, 0,0,0,false},
    /*CC*/ {"cpy", M::abs, F::next, 0,1,0,false},     {"cmp", M::abs, F::next, 1,0,0,false},
    /*CE*/ {"dec", M::abs, F::next, 2,0,0,false},     {"cmp", M::lng, F::next, 1,0,0,false},
    /*D0*/ {"bne", M::rel, F::branch, 0,0,0,false},   {"cmp", M::ind_y, F::next, 1,0,0,false},
    /*D2*/ {"", M::imp, F::next, 0,0,0,false},        {"cmp", M::sr_ind_y, F::next, 1,0,0,false},
    /*D4*/ {"pei", M::dp, F::next, 0,0,4,false},      {"cmp", M::dp_x, F::next, 1,0,0,false},
    /*D6*/ {"dec", M::dp_x, F::next, 2,0,0,false},    {"cmp", M::indl_y, F::next, 1,0,0,false},
    /*D8*/ {"clm", M::imp, F::next, 0,0,0,false},     {"cmp", M::abs_y, F::next, 1,0,0,false},
    /*DA*/ {"phx", M::imp, F::next, 0,1,0,false},     {"stp", M::imp, F::next, 0,0,0,false},
    /*DC*/ {"jml", M::abs_indl, F::computed, 0,0,0,false}, {"cmp", M::abs_x, F::next, 1,0,0,false},
    /*DE*/ {"dec", M::abs_x, F::next, 2,0,0,false},   {"cmp", M::lng_x, F::next, 1,0,0,false},
    /*E0*/ {"cpx", M::imm_x, F::next, 0,0,0,false},   {"sbc", M::x_ind, F::next, 1,0,0,false},
    /*E2*/ {"sep", M::imm8, F::next, 0,0,0,false},    {"sbc", M::sr, F::next, 1,0,0,false},
    /*E4*/ {"cpx", M::dp, F::next, 0,1,0,false},      {"sbc", M::dp, F::next, 1,0,0,false},
    /*E6*/ {"inc", M::dp, F::next, 2,0,0,false},      {"sbc", M::indl, F::next, 1,0,0,false},
    /*E8*/ {"inx", M::imp, F::next, 0,0,0,false},     {"sbc", M::imm_m, F::next, 0,0,0,false},
    /*EA*/ {"nop", M::imp, F::next, 0,0,0,false},     {"psh", M::imm8, F::next, 0,0,0,true},
    /*EC*/ {"cpx", M::abs, F::next, 0,1,0,false},     {"sbc", M::abs, F::next, 1,0,0,false},
    /*EE*/ {"inc", M::abs, F::next, 2,0,0,false},     {"sbc", M::lng, F::next, 1,0,0,false},
    /*F0*/ {"beq", M::rel, F::branch, 0,0,0,false},   {"sbc", M::ind_y, F::next, 1,0,0,false},
    /*F2*/ {"sbc", M::ind, F::next, 1,0,0,false},     {"sbc", M::sr_ind_y, F::next, 1,0,0,false},
    /*F4*/ {"pea", M::abs, F::next, 0,0,2,false},     {"sbc", M::dp_x, F::next, 1,0,0,false},
    /*F6*/ {"inc", M::dp_x, F::next, 2,0,0,false},    {"sbc", M::indl_y, F::next, 1,0,0,false},
    /*F8*/ {"sem", M::imp, F::next, 0,0,0,false},     {"sbc", M::abs_y, F::next, 1,0,0,false},
    /*FA*/ {"plx", M::imp, F::next, 0,1,0,false},     {"pul", M::imm8, F::next, 0,0,0,true},
    /*FC*/ {"jsr", M::abs_x_ind, F::computed_call, 0,0,2,false}, {"sbc", M::abs_x, F::next, 1,0,0,false},
    /*FE*/ {"inc", M::abs_x, F::next, 2,0,0,false},   {"sbc", M::lng_x, F::next, 1,0,0,false},
};
// clang-format on
}  // namespace m377_detail

constexpr const m377_op& m377_opcode(uint8_t op) { return m377_detail::k_ops[op]; }

// The 0x89 page. Sub-opcodes not listed stop the MCU.
struct m377_ext_op {
    uint8_t sub;
    const char* name;
    m377_mode mode;
    uint8_t dm;  // M-sized operand reads
};

namespace m377_detail {
constexpr m377_ext_op k_ext[] = {
    {0x01, "mpy", M::x_ind, 1}, {0x03, "mpy", M::sr, 1},    {0x05, "mpy", M::dp, 1},
    {0x09, "mpy", M::imm_m, 0}, {0x0D, "mpy", M::abs, 1},   {0x11, "mpy", M::ind_y, 1},
    {0x12, "mpy", M::ind, 1},   {0x15, "mpy", M::dp_x, 1},  {0x19, "mpy", M::abs_y, 1},
    {0x1D, "mpy", M::abs_x, 1},
    {0x21, "div", M::x_ind, 1}, {0x23, "div", M::sr, 1},    {0x25, "div", M::dp, 1},
    {0x29, "div", M::imm_m, 0}, {0x2D, "div", M::abs, 1},   {0x31, "div", M::ind_y, 1},
    {0x32, "div", M::ind, 1},   {0x35, "div", M::dp_x, 1},  {0x39, "div", M::abs_y, 1},
    {0x3D, "div", M::abs_x, 1},
    {0x28, "xab", M::imp, 0},   {0x49, "rla", M::imm_m, 0}, {0xC2, "ldt", M::imm8, 0},
};
}  // namespace m377_detail

constexpr int m377_ext_count = static_cast<int>(sizeof(m377_detail::k_ext) / sizeof(m377_detail::k_ext[0]));
constexpr const m377_ext_op& m377_ext_at(int i) { return m377_detail::k_ext[i]; }

// Null for a sub-opcode the family does not define.
constexpr const m377_ext_op* m377_ext_find(uint8_t sub) {
    for (const m377_ext_op& e : m377_detail::k_ext)
        if (e.sub == sub) return &e;
    return nullptr;
}

// Width in bytes of M- and X-sized operands for a width state w = 2*M + X.
constexpr int m377_msize(int w) { return (w & 2) ? 1 : 2; }
constexpr int m377_xsize(int w) { return (w & 1) ? 1 : 2; }

// Instruction length (prefix excluded) of an opcode with its following bytes;
// sub is the byte after 0x89 and matters only there.
constexpr int m377_length(uint8_t op, uint8_t sub, int w) {
    const m377_op& o = m377_opcode(op);
    int m = m377_msize(w), x = m377_xsize(w);
    if (o.mode == m377_mode::ext) {
        const m377_ext_op* e = m377_ext_find(sub);
        return 2 + (e ? m377_mode_len(e->mode, m, x) : 0);
    }
    return 1 + m377_mode_len(o.mode, m, x);
}
