// Dispatch tables of the translated 68020 program, produced by the generator
// together with the routines, and the crate routine's entry.
#pragma once
#include <cstdint>
#include "board/rr_runtime.h"

// Every guest instruction address that a routine owns, ascending.
extern const uint32_t rr_ia_[];
// For each address of rr_ia_, the index of its routine in rr_fnp_.
extern const uint32_t rr_if_[];
// The routines, closed by a null entry.
extern const rr_fn rr_fnp_[];
// Number of entries of rr_ia_ (and rr_if_).
extern const int32_t rr_ia_n;

// The routine for an address of the crate range, or null.
rr_fn qf_crate_entry(uint32_t pc);

// The reset routine.
int L_110D0_at(uint32_t pc);
