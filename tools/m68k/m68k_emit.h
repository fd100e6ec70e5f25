// The translator's stages after the division into routines, and what each
// takes and gives:
//   1. Instruction text (m68k_emit.cpp): takes one decoded instruction and
//      what the emitter knows at it (the copies changed, the kind of the
//      pending flags); gives its block of C++.
//   2. The routine (m68k_emit.cpp, routine_text): takes a run of a routine's
//      addresses (the whole routine, one of its pieces, or the side routine);
//      gives one host function, which loads the copies live where it is
//      entered, and notes the message texts that it passes on.
//   3. The division of the program (m68k_units.cpp): takes the Program and
//      the Options; cuts each long routine into pieces, estimates the compile
//      cost of each routine, divides the routines into units and gives the
//      output files (m68k_units.h).
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "m68k_prog.h"

namespace m68k::emit {

std::string hx(uint32_t v);        // a C literal: 0x1A2Bu
std::string up(uint32_t v);        // upper-case hexadecimal digits: 1A2B
std::string fname(uint32_t entry); // a routine's host function: L_<entry>_at

// The message texts that a unit's routines pass to the runtime; the unit
// defines each one it uses.
struct Texts {
    bool fell = false, invalid = false, userop = false, udiv = false, sdiv = false;
};

// A routine too long for the host compiler's optimiser (whose cost grows
// faster than the function) is emitted as several host functions, its pieces:
// each owns a run of the routine's addresses and has a switch of its own, and
// control passes from one to another as a tail transfer with the copies
// written back. starts holds each piece's first address; the routine itself
// only picks the piece of its start address.
struct Pieces {
    std::vector<uint32_t> starts;
    std::string base;
    size_t of(uint32_t a) const
    {
        auto i = std::upper_bound(starts.begin(), starts.end(), a);
        return i == starts.begin() ? 0 : size_t(i - starts.begin()) - 1;
    }
    std::string fn(size_t k) const { return base + "_p" + std::to_string(k); }
};

// A whole routine, one piece of one (pieces set; addrs are the piece's,
// whole the routine's), or the side routine (side set), as the host function
// name.
std::string routine_text(const Program& p, const std::map<uint32_t, Insn>& insns, const std::vector<uint32_t>& addrs,
                         const std::vector<uint32_t>& whole, const Pieces* pieces, uint32_t entry,
                         const std::string& name, const Side* side, Texts& tx);

}  // namespace m68k::emit
