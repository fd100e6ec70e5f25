// The PCM chip's eight-lane form, in AVX2, for machines that have it. The
// unit is compiled for AVX2 from the lanes header on; only the run-time check
// runs before a caller knows the machine has it. A Windows build has it only
// with unaligned vector moves (sound/CMakeLists.txt): its compiler does not
// keep 32-byte spills aligned on the stack.
#include "sound/k617.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__SSE2__) && \
    (!defined(_WIN32) || defined(K617_UNALIGNED_VECTOR_MOVES))
#include <immintrin.h>

static bool machine_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#pragma GCC push_options
#pragma GCC target("avx2")
#include "sound/k617_lanes.h"

// Eight voices a group: each 128-bit half holds four, voices 0-3 below and
// 4-7 above, so the transposes within the halves give lane i voice i.
struct k617_avx2 {
    using v = __m256i;
    static constexpr uint32_t lanes = 8;
    static __m128i low(v x) { return _mm256_castsi256_si128(x); }
    static __m128i high(v x) { return _mm256_extracti128_si256(x, 1); }
    static v rows(const k617_voice* voice, int r, int half)
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(k617_row(voice[r], half)), k617_row(voice[r + 4], half),
                                       1);
    }
    static void store_words(k617_voice* voice, size_t offset, v x)
    {
        k617_store_words4(voice, offset, low(x));
        k617_store_words4(voice + 4, offset, high(x));
    }
    static void store_pairs(k617_voice* voice, size_t offset, v a, v b)
    {
        k617_store_pairs4(voice, offset, low(a), low(b));
        k617_store_pairs4(voice + 4, offset, high(a), high(b));
    }
    static unsigned lane_bits(v x) { return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(x))); }
    static v lane_numbers() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    static __m128i fold(v x) { return _mm_add_epi32(low(x), high(x)); }
    static v zero() { return _mm256_setzero_si256(); }
    static v set1(int x) { return _mm256_set1_epi32(x); }
    static v select(v m, v a, v b) { return _mm256_blendv_epi8(b, a, m); }
    static v and_(v a, v b) { return _mm256_and_si256(a, b); }
    static v andnot(v a, v b) { return _mm256_andnot_si256(a, b); }
    static v or_(v a, v b) { return _mm256_or_si256(a, b); }
    static v xor_(v a, v b) { return _mm256_xor_si256(a, b); }
    static v add32(v a, v b) { return _mm256_add_epi32(a, b); }
    static v sub32(v a, v b) { return _mm256_sub_epi32(a, b); }
    static v add8(v a, v b) { return _mm256_add_epi8(a, b); }
    static v sub8(v a, v b) { return _mm256_sub_epi8(a, b); }
    static v subs_u8(v a, v b) { return _mm256_subs_epu8(a, b); }
    static v cmpeq32(v a, v b) { return _mm256_cmpeq_epi32(a, b); }
    static v cmpeq8(v a, v b) { return _mm256_cmpeq_epi8(a, b); }
    static v mulhi_u16(v a, v b) { return _mm256_mulhi_epu16(a, b); }
    static v mullo16(v a, v b) { return _mm256_mullo_epi16(a, b); }
    static v madd16(v a, v b) { return _mm256_madd_epi16(a, b); }
    static v unpacklo32(v a, v b) { return _mm256_unpacklo_epi32(a, b); }
    static v unpackhi32(v a, v b) { return _mm256_unpackhi_epi32(a, b); }
    static v unpacklo64(v a, v b) { return _mm256_unpacklo_epi64(a, b); }
    static v unpackhi64(v a, v b) { return _mm256_unpackhi_epi64(a, b); }
    template <int n> static v srai32(v a) { return _mm256_srai_epi32(a, n); }
    template <int n> static v slli32(v a) { return _mm256_slli_epi32(a, n); }
    template <int n> static v srli32(v a) { return _mm256_srli_epi32(a, n); }
    template <int n> static v slli16(v a) { return _mm256_slli_epi16(a, n); }
    template <int n> static v srli16(v a) { return _mm256_srli_epi16(a, n); }
};

static void generate_avx2(k617_chip* chip, int16_t* out, uint32_t n) { k617_generate_with<k617_avx2>(chip, out, n); }
#pragma GCC pop_options

bool k617_generate_lanes8(k617_chip* chip, int16_t* out, uint32_t n)
{
    static const bool has = machine_has_avx2();
    if (!has)
        return false;
    generate_avx2(chip, out, n);
    return true;
}
#else
bool k617_generate_lanes8(k617_chip*, int16_t*, uint32_t) { return false; }
#endif
