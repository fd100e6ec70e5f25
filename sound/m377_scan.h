// Finding the sound program's instructions: decode one instruction at an
// address and width state, then walk the program from its vectors, tracking
// the M and X flags, and lay the result out as a translated program. The
// translator emits that layout as source; tests install it directly.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sound/snd_xlat.h"

struct m377_insn {
    uint16_t addr;
    uint8_t w;       // width state 2*M + X
    uint8_t len;     // bytes, prefix included
    uint8_t prefix;  // 1 when the instruction starts with 0x42
    uint8_t opcode;
    uint8_t bytes[8];
};

struct m377_seed {
    uint16_t addr;
    uint8_t w;
};

struct m377_scan_result {
    std::vector<m377_insn> insns;    // sorted by address, then width state
    std::vector<std::string> notes;  // computed jumps and other places the walk could not follow
};

// Decodes the instruction at addr (bank 0) of a ROM image whose offset is the
// MCU address. False when its bytes do not lie inside 0xC030-0xFFFF.
bool m377_decode(std::span<const uint8_t> rom, uint16_t addr, uint8_t w, m377_insn* out);

// Walks from the reset vector (width state 3), then from every interrupt vector
// that points into the program, in each width state met on the way, and from
// the extra seeds. After a call the walk goes on in the caller's width and in
// every width the subroutine can return in; entries nothing reaches only cost
// space, a missing one stops the sound.
// Adds the seeds of a seeds file's text: "ADDR W" pairs (hex address, width
// state 0-3), one a line, '#' starting a comment. False at the first line it
// cannot use, with "line N: <what is wrong>: '<line>'" in err.
bool m377_parse_seeds(const std::string& text, std::vector<m377_seed>* seeds, std::string* err);

m377_scan_result m377_scan(std::span<const uint8_t> rom, const std::vector<m377_seed>& seeds);

// A translated program held in memory.
struct m377_table {
    std::vector<snd_slot> slots;
    std::vector<uint16_t> index;
    snd_program prog{};
};

void m377_build_table(const std::vector<m377_insn>& insns, m377_table* out);
