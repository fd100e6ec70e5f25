// Definitional reference of the condition codes: formed from signed and
// unsigned wide arithmetic rather than bit tricks, as the 68020 books read.
#pragma once
#include <cstdint>
#include <string>
#include "board/rr_regs.h"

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

inline int64_t sval(uint32_t v, int bits)
{
    uint64_t m = (uint64_t(1) << bits) - 1;
    uint64_t u = v & m;
    return (u >> (bits - 1)) ? int64_t(u) - int64_t(m) - 1 : int64_t(u);
}
inline bool fits(int64_t v, int bits) { return v >= -(int64_t(1) << (bits - 1)) && v < (int64_t(1) << (bits - 1)); }
