// The translator's stages after decoding: the input image and profile, code
// discovery and the division into routines (the emission's stages are named
// in m68k_emit.h: instruction and routine text, then the division of the
// program into pieces, units and output files, m68k_units.h).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "m68k_isa.h"

namespace m68k {

// ---- Input ------------------------------------------------------------------
constexpr uint32_t k_image_size = 0x400000;
constexpr uint32_t k_lane_size = 0x100000;

// Interleaves four 1 MiB lanes (lane k holds bytes 4i+k) into a 4 MiB image.
void interleave_lanes(const uint8_t* const lanes[4], uint8_t* image);
// Reads qv2verb.4 .. qv2verb.1 (lanes 0-3) from dir; false with a message on error.
bool load_lanes(const std::string& dir, std::vector<uint8_t>& image, std::string& err);
bool load_image(const std::string& path, std::vector<uint8_t>& image, std::string& err);

struct Side {
    std::string fn = "crate_run", table = "crate_fnp_", lookup = "qf_crate_entry", message;
    uint32_t first = 0, last = 0;
    bool have_expect = false;
    uint32_t ex_insns = 0, ex_jsr = 0, ex_rts = 0, ex_last_target = 0;
};

struct Quirk {  // the aux-branch instruction at one address
    uint32_t at = 0, clear = 0, test = 0, target = 0;
};

struct Profile {
    uint32_t image_size = k_image_size;
    uint32_t no_code_below = 0;
    bool have_reset = false;
    uint32_t reset_entry = 0;
    std::vector<uint32_t> vector_bases;
    std::vector<std::pair<uint32_t, uint32_t>> code_regions;  // inclusive bounds
    std::vector<uint32_t> seeds;
    std::vector<Side> sides;
    std::vector<Quirk> quirks;
    std::vector<std::pair<uint32_t, std::string>> expect_insn;
    bool in_code(uint32_t a) const;
};

bool parse_profile(const std::string& text, const std::string& name, Profile& p, std::string& err);
// Entries files: one hexadecimal address a line, '#' comments.
bool parse_entries(const std::string& text, const std::string& name, uint32_t image_size,
                   std::vector<uint32_t>& out, std::string& err);

// ---- Discovery and division ---------------------------------------------------
struct Routine {
    uint32_t entry = 0;
    std::vector<uint32_t> addrs;  // ascending
    uint32_t first() const { return addrs.front(); }
    uint32_t last() const { return addrs.back(); }
    std::string reason;
};

struct Program {
    std::vector<uint8_t> image;
    Profile prof;
    std::map<uint32_t, Insn> insns;            // main decoding
    std::map<uint32_t, std::vector<uint32_t>> jt_targets;  // computed jumps with known tables
    std::vector<Routine> routines;             // ascending by entry
    std::map<uint32_t, uint32_t> owner;        // address -> routine index
    std::map<uint32_t, uint32_t> entry_index;  // entry -> routine index
    struct SideCode {
        Side side;
        std::map<uint32_t, Insn> insns;
    };
    std::vector<SideCode> sides;
    std::vector<std::string> warnings;
    std::map<std::string, uint32_t> stats;
};

// How routines are divided into units: by estimated compile cost, so that the
// units take about equally long to compile, or in index order, an equal count
// of consecutive routines each.
enum class Partition { cost, order };

constexpr size_t k_piece_insns = 300;
struct Options {
    unsigned units = 1;
    Partition partition = Partition::cost;
    size_t max_routine_insns = 0;  // 0: no cap
    // A routine of more instructions is emitted as pieces (0: never): an even
    // division into pieces of at most this many, each cut then moved by up to
    // an eighth of it either way (see piece_cuts), so that a piece holds at
    // most piece_insns + 2 * (piece_insns / 8).
    size_t piece_insns = k_piece_insns;
    std::vector<uint32_t> entries;
};

// Decodes, discovers and divides. False with a message when the input does not fit.
bool build_program(Program& prog, const Options& opt, std::string& err);

}  // namespace m68k
