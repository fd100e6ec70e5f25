// The division of the program (stage 3 of m68k_emit.h, m68k_units.cpp): the
// cuts of long routines into pieces, the estimated compile cost of a routine,
// the units and the output files.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "m68k_prog.h"

namespace m68k {

struct OutFile {
    std::string name, text;
};
bool emit_program(const Program& prog, const Options& opt, std::vector<OutFile>& out, std::string& err);

// Estimated host compile cost of a routine of n instructions, in arbitrary
// units, emitted whole or (piece set) as the pieces of Options::piece_insns.
uint64_t routine_cost(size_t n, size_t piece = 0);
// Where a routine of n > limit instructions is cut into pieces: the indices
// 0, the cuts and n, ascending. Each cut starts at an even division into
// ceil(n / limit) pieces and moves to the nearest index within an eighth of a
// piece where clean(i) holds (the instruction before index i never falls
// through to it), the later one first at equal distance; with none in reach
// it stays. A piece so holds at most limit + 2 * (limit / 8).
std::vector<size_t> piece_cuts(size_t n, size_t limit, const std::function<bool(size_t)>& clean);
// The unit (0 to units - 1) of every routine, by index; deterministic.
std::vector<unsigned> divide_units(const Program& prog, unsigned units, Partition how, size_t piece = 0);

}  // namespace m68k
