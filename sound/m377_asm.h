// A small two-pass assembler for the sound MCU, driven by the encoding table.
//
// Syntax, one statement a line, ';' starts a comment:
//   label:                 defines label as the current address
//   name = expr            defines a constant (also ".equ name, expr")
//   .org expr              moves the output address
//   .byte e, ...  .word e, ...
//   .m8 .m16 .x8 .x16      the register widths assumed for immediates; SEP, CLP,
//                          SEM and CLM with constant operands update them too
//   op[.b] operands        ".b" selects accumulator B (the 0x42 prefix)
// Operands: #e, e, e,x, e,y, e,s, (e), (e,x), (e),y, (e,s),y, [e], [e],y;
// SEB/CLB/LDM take "addr,#mask" or "addr,x,#imm", BBS/BBC "addr,#mask,target",
// MVN/MVP "dest,source" (banks). An address takes the direct-page form when
// its value is known and below 0x100; '<' forces direct page, '!' absolute and
// '>' long. Expressions: numbers ($hex, 0xhex, %bin, decimal), symbols and '*'
// joined by + and -.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct m377_asm_result {
    std::vector<uint8_t> image;  // 524,288 bytes, 0xFF where nothing was placed
    std::string error;           // "line N: ..." when assembly failed
    bool ok = false;
};

m377_asm_result m377_assemble(const std::string& source);
