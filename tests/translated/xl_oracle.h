// Definitional reference of the condition codes: formed from signed and
// unsigned wide arithmetic rather than bit tricks, as the 68020 books read.
#pragma once
#include <cstdint>
#include <string>
#include "board/rr_regs.h"

// Equality compares the stored numbers and not their truth, so a flag held as 2 would differ from
// one held as 1.
struct xl_flags {
    int x, n, z, v, c;
    bool operator==(const xl_flags&) const = default;
};

inline xl_flags xl_now() { return {R.x, R.n, R.z, R.v, R.c}; }
inline void xl_set_flags(const xl_flags& f)
{
    R.x = uint8_t(f.x);
    R.n = uint8_t(f.n);
    R.z = uint8_t(f.z);
    R.v = uint8_t(f.v);
    R.c = uint8_t(f.c);
}
inline std::string xl_str(const xl_flags& f)
{
    std::string s;
    for (auto [name, v] : {std::pair{"X", f.x}, {" N", f.n}, {" Z", f.z}, {" V", f.v}, {" C", f.c}})
        s.append(name).append(std::to_string(v));
    return s;
}

// Reads the low bits of v as a two's complement number and ignores those above. With bits 8, v
// 0x180 leaves u at 128, its top bit is set, and the result is 128 - 255 - 1 = -128. The 64-bit
// mask keeps the shift defined at a width of 32.
inline int64_t sval(uint32_t v, int bits)
{
    uint64_t m = (uint64_t(1) << bits) - 1;
    uint64_t u = v & m;
    return (u >> (bits - 1)) ? int64_t(u) - int64_t(m) - 1 : int64_t(u);
}
// For 8 bits this accepts -128 to 127.
inline bool fits(int64_t v, int bits) { return v >= -(int64_t(1) << (bits - 1)) && v < (int64_t(1) << (bits - 1)); }

// Condition c (the branch numbering, 2-15) of the flags f.
inline bool xl_cond_oracle(int c, const xl_flags& f)
{
    bool N = f.n, Z = f.z, V = f.v, C = f.c;
    switch (c) {
    case 0: return true;
    case 1: return false;
    case 2: return !C && !Z;
    case 3: return C || Z;
    case 4: return !C;
    case 5: return C;
    case 6: return !Z;
    case 7: return Z;
    case 8: return !V;
    case 9: return V;
    case 10: return !N;
    case 11: return N;
    case 12: return (N && V) || (!N && !V);
    case 13: return (N && !V) || (!N && V);
    case 14: return (N && V && !Z) || (!N && !V && !Z);
    // Takes 15, and any number outside 0-14 too.
    default: return Z || (N && !V) || (!N && V);
    }
}
