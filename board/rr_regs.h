// The 68020 register file shared by the translated routines, the runtime, the
// scheduler and the harness's reset.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(_MSC_VER)
#include <stdlib.h>
#endif

// Data and address registers and the 32-bit slots are stored most significant
// byte first, as the guest sees them: a byte operation on Dn touches byte 3 of
// its field, a word operation bytes 2 and 3. Use the rr_ld/rr_st helpers.
struct rr_regs {
    uint8_t d[8][4];
    uint8_t a[8][4];
    uint8_t t, s, ipl, x, n, z, v, c;
    uint8_t pc[4];
    uint32_t aux;
    uint8_t vbr[4];
    uint8_t cacr[4];
    uint8_t usp[4];
    uint8_t sr[2];
    uint8_t tmp[8];
    uint8_t reserved[2048 - 102];
};
static_assert(sizeof(rr_regs) == 2048, "the register file is cleared as one 2,048-byte record");

extern rr_regs R;

// Forced inline when optimising: the generated units are large enough that
// the compiler's own growth limits would otherwise leave these small helpers
// as calls. Unoptimised (sanitizer) builds keep them as calls, which compile
// much faster.
#if defined(_MSC_VER) && !defined(_DEBUG)
#define RR_INLINE __forceinline
#elif defined(__OPTIMIZE__)
#define RR_INLINE [[gnu::always_inline]] inline
#else
#define RR_INLINE inline
#endif

static_assert(std::endian::native == std::endian::little, "the guest's byte order is swapped on a little-endian host");

RR_INLINE uint32_t rr_bswap32(uint32_t v)
{
#if defined(_MSC_VER)
    return _byteswap_ulong(v);
#else
    return __builtin_bswap32(v);
#endif
}
RR_INLINE uint16_t rr_bswap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

RR_INLINE uint32_t rr_ld32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return rr_bswap32(v);
}
RR_INLINE uint16_t rr_ld16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return rr_bswap16(v);
}
RR_INLINE void rr_st32(uint8_t* p, uint32_t v)
{
    v = rr_bswap32(v);
    std::memcpy(p, &v, 4);
}
RR_INLINE void rr_st16(uint8_t* p, uint16_t v)
{
    v = rr_bswap16(v);
    std::memcpy(p, &v, 2);
}

// Register-field shorthands: whole register, low word, low byte.
inline uint32_t rr_dl(int r) { return rr_ld32(R.d[r]); }
inline uint32_t rr_al(int r) { return rr_ld32(R.a[r]); }
inline void rr_set_dl(int r, uint32_t v) { rr_st32(R.d[r], v); }
inline void rr_set_al(int r, uint32_t v) { rr_st32(R.a[r], v); }
inline uint16_t rr_dw(int r) { return rr_ld16(R.d[r] + 2); }
inline void rr_set_dw(int r, uint16_t v) { rr_st16(R.d[r] + 2, v); }
inline uint8_t rr_db(int r) { return R.d[r][3]; }
inline void rr_set_db(int r, uint8_t v) { R.d[r][3] = v; }

// Packs T, S, the mask and XNZVC into the 68020's status-register layout.
inline uint16_t rr_pack_sr()
{
    return uint16_t((R.t ? 0x8000 : 0) | (R.s ? 0x2000 : 0) | ((R.ipl & 7) << 8) | (R.x ? 0x10 : 0) |
                    (R.n ? 8 : 0) | (R.z ? 4 : 0) | (R.v ? 2 : 0) | (R.c ? 1 : 0));
}
inline void rr_store_sr() { rr_st16(R.sr, rr_pack_sr()); }
