// The PCM chip's generation with several voices side by side, one 32-bit lane
// each, written once over a lane set L (four lanes of SSE2 in k617.cpp, eight
// of AVX2 in k617_avx2.cpp).
// Everything defined here has internal linkage, so each unit keeps its own
// copy, compiled for its own instructions.
//
// A voice record is two rows of four 32-bit words: position, counter, sample
// with previous, the volume registers; then the current volumes, frequency
// with flags, bank with start, end with loop. A lane set loads the rows of its
// voices so that, after four-by-four transposes within each 128-bit half,
// lane i holds voice i's word.
#pragma once
#include "sound/k617.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The lane forms that k617_generate chooses between, for the tests: four
// lanes (built where the machine has SSE2) and eight, which generates nothing
// and returns false where the build or the machine has no AVX2.
void k617_generate_lanes4(k617_chip* chip, int16_t* out, uint32_t n);
bool k617_generate_lanes8(k617_chip* chip, int16_t* out, uint32_t n);

static_assert(sizeof(k617_voice) == 32);
static_assert(offsetof(k617_voice, counter) == 4 && offsetof(k617_voice, sample) == 8 &&
              offsetof(k617_voice, previous) == 10 && offsetof(k617_voice, vol_front) == 12 &&
              offsetof(k617_voice, vol_rear) == 14);
static_assert(offsetof(k617_voice, cur) == 16 && offsetof(k617_voice, freq) == 20 && offsetof(k617_voice, flags) == 22);

// Fetches the next sample of a voice and moves its position; returns the
// sample (the caller moves it into sample and previous).
static inline int16_t k617_next_sample(k617_chip* chip, k617_voice& v)
{
    if (v.flags & K617_NOISE) {
        const uint16_t fb = (chip->noise & 1) ? 0xFFF6 : 0;
        chip->noise = static_cast<uint16_t>((chip->noise >> 1) ^ fb);
        return static_cast<int16_t>(chip->noise);
    }
    const uint32_t addr = v.position & 0xFFFFFF;
    const uint8_t b = addr < chip->size ? chip->mem[addr] : 0;
    int16_t sample = (v.flags & K617_ULAW) ? chip->ulaw[b] : static_cast<int16_t>(static_cast<uint16_t>(b << 8));

    const uint16_t low = static_cast<uint16_t>(v.position);
    if ((v.flags & (K617_LOOP | K617_REVERSE)) == (K617_LOOP | K617_REVERSE)) {
        if (v.flags & K617_BACKWARD) {
            if (low == v.loop) {
                v.flags &= static_cast<uint16_t>(~(K617_BACKWARD | K617_NOISE));
                v.position++;
            } else
                v.position--;
        } else if (low == v.end) {
            v.flags |= K617_BACKWARD;
            v.position--;
        } else
            v.position++;
    } else if (low == v.end) {
        if ((v.flags & (K617_LINK | K617_LOOP)) == (K617_LINK | K617_LOOP)) {
            v.position = (static_cast<uint32_t>(v.start) << 16) | v.loop;
            v.flags |= K617_LOOPED;
        } else if (v.flags & K617_LOOP) {
            v.position = (v.position & 0xFF0000) | v.loop;
            v.flags |= K617_LOOPED;
        } else {
            v.flags = static_cast<uint16_t>((v.flags & 0x5FED) | K617_KEY_OFF);
            sample = 0;
        }
    } else if (v.flags & K617_REVERSE)
        v.position--;
    else
        v.position++;
    return sample;
}

#if defined(__SSE2__)
// The bit of the lanes' frequency-with-flags word that holds a flag.
constexpr int k617_flag_bit(uint16_t flag)
{
    int bit = 16;
    while (!(flag & 1)) {
        flag = static_cast<uint16_t>(flag >> 1);
        bit++;
    }
    return bit;
}

// All ones in the lanes whose bit b is set: shifts, so no constant to load.
template <class L, int b>
static inline typename L::v k617_bit_mask(typename L::v x)
{
    return L::template srai32<31>(L::template slli32<31 - b>(x));
}

// One frame of L::lanes voices into the four channel sums (lane i: voice i's
// share). Sample steps go through the reference's fetch, in voice order, so
// the shared noise register advances as it does there; the samples stay in
// the lanes and go back to the records with the counters.
template <class L>
static inline void k617_frame_group(k617_chip* chip, k617_voice* v, typename L::v acc[4])
{
    using V = typename L::v;
    const V u0 = L::unpacklo32(L::rows(v, 0, 1), L::rows(v, 1, 1));
    const V u1 = L::unpacklo32(L::rows(v, 2, 1), L::rows(v, 3, 1));
    const V freq_flags = L::unpackhi64(u0, u1);
    const V busy = k617_bit_mask<L, k617_flag_bit(K617_BUSY)>(freq_flags);
    if (L::lane_bits(busy) == 0)
        return;  // idle voices add nothing and keep their state
    V cur = L::unpacklo64(u0, u1);
    const V t0 = L::unpacklo32(L::rows(v, 0, 0), L::rows(v, 1, 0));
    const V t1 = L::unpacklo32(L::rows(v, 2, 0), L::rows(v, 3, 0));
    const V t2 = L::unpackhi32(L::rows(v, 0, 0), L::rows(v, 1, 0));
    const V t3 = L::unpackhi32(L::rows(v, 2, 0), L::rows(v, 3, 0));
    const V counter = L::unpackhi64(t0, t1);
    V pairs = L::unpacklo64(t2, t3);
    const V vols = L::unpackhi64(t2, t3);
    const V low16 = L::set1(0xFFFF);
    const V next = L::add32(counter, L::and_(freq_flags, low16));

    // Steps: the counter passed a sample boundary (bit 16).
    for (unsigned m = L::lane_bits(L::and_(busy, k617_bit_mask<L, 16>(next))); m != 0; m &= m - 1) {
        const int i = __builtin_ctz(m);
        const uint16_t sample = static_cast<uint16_t>(k617_next_sample(chip, v[i]));
        // The old sample becomes the previous one.
        const V lane = L::cmpeq32(L::lane_numbers(), L::set1(i));
        pairs = L::select(lane, L::or_(L::template slli32<16>(pairs), L::set1(sample)), pairs);
    }

    // Volume ramps: the counter crossed a multiple of 0x8000 (bit 15 or 16
    // changed). The targets are the volume registers' bytes swapped into the
    // current volumes' order.
    const V crossed = L::template srli32<30>(L::template slli32<15>(L::xor_(counter, next)));
    const V ramp = L::andnot(L::cmpeq32(crossed, L::zero()), busy);
    const V target = L::or_(L::template srli16<8>(vols), L::template slli16<8>(vols));
    const V at_or_above = L::cmpeq8(L::subs_u8(target, cur), L::zero());
    const V at_or_below = L::cmpeq8(L::subs_u8(cur, target), L::zero());
    cur = L::add8(cur, L::and_(L::sub8(at_or_above, at_or_below), ramp));
    L::store_words(v, offsetof(k617_voice, cur), cur);

    // Counters and samples go back eight bytes a voice.
    const V fraction = L::and_(next, low16);
    L::store_pairs(v, offsetof(k617_voice, counter), L::select(busy, fraction, counter), pairs);

    // Interpolation: previous + floor(d * fraction / 65536) with d of 17
    // bits, from |d| * fraction, which fits 32 unsigned bits: for d >= 0 the
    // high half is the quotient; for d < 0 it is -high - 1, or -high when
    // the low half is 0, that is ~high + (low half == 0).
    const V sample = L::template srai32<16>(L::template slli32<16>(pairs));
    const V previous = L::template srai32<16>(pairs);
    const V d = L::sub32(sample, previous);
    const V negative = L::template srai32<31>(d);
    const V magnitude = L::sub32(L::xor_(d, negative), negative);
    const V high = L::mulhi_u16(magnitude, fraction);
    const V low_zero = L::cmpeq32(L::mullo16(magnitude, fraction), L::zero());
    const V q = L::sub32(L::xor_(high, negative), L::and_(negative, low_zero));
    const V plain = k617_bit_mask<L, k617_flag_bit(K617_NO_INTERP)>(freq_flags);
    const V s = L::and_(busy, L::select(plain, sample, L::add32(previous, q)));

    // The mix: s lies in 16 bits and a volume in 8, so a multiply-add of s
    // in one 16-bit half against the volumes in their halves (front left and
    // rear left, front right and rear right) gives one exact product; an
    // inverted channel negates it.
    const V s_low = L::and_(s, low16), s_high = L::template slli32<16>(s);
    const V left = L::and_(cur, L::set1(0x00FF00FF)), right = L::template srli16<8>(cur);
    const V p[4] = {L::madd16(s_low, left), L::madd16(s_low, right), L::madd16(s_high, left),
                    L::madd16(s_high, right)};
    const V inv[4] = {k617_bit_mask<L, k617_flag_bit(K617_INV_FL)>(freq_flags),
                      k617_bit_mask<L, k617_flag_bit(K617_INV_FR_RR)>(freq_flags),
                      k617_bit_mask<L, k617_flag_bit(K617_INV_RL)>(freq_flags),
                      k617_bit_mask<L, k617_flag_bit(K617_INV_FR_RR)>(freq_flags)};
    for (int c = 0; c < 4; c++)
        acc[c] = L::add32(acc[c], L::template srai32<8>(L::sub32(L::xor_(p[c], inv[c]), inv[c])));
}

template <class L>
static inline void k617_generate_with(k617_chip* chip, int16_t* out, uint32_t n)
{
    for (uint32_t f = 0; f < n; f++) {
        typename L::v acc[4] = {L::zero(), L::zero(), L::zero(), L::zero()};
        for (uint32_t g = 0; g < 32; g += L::lanes)
            k617_frame_group<L>(chip, &chip->voice[g], acc);
        // Each channel's lanes summed: four lanes each, transposed, the rows added.
        const __m128i c0 = L::fold(acc[0]), c1 = L::fold(acc[1]), c2 = L::fold(acc[2]), c3 = L::fold(acc[3]);
        const __m128i a01 = _mm_unpacklo_epi32(c0, c1), b01 = _mm_unpackhi_epi32(c0, c1);
        const __m128i a23 = _mm_unpacklo_epi32(c2, c3), b23 = _mm_unpackhi_epi32(c2, c3);
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi64(a01, a23), _mm_unpackhi_epi64(a01, a23)),
                                          _mm_add_epi32(_mm_unpacklo_epi64(b01, b23), _mm_unpackhi_epi64(b01, b23)));
        // The low 16 bits of each sum >> 3, sign-extended so the pack keeps them.
        const __m128i wrapped = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(sum, 3), 16), 16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * f), _mm_packs_epi32(wrapped, wrapped));
    }
}

// Four lanes' 32-bit words to four voices' records.
static inline void k617_store_words4(k617_voice* v, size_t offset, __m128i x)
{
    for (int i = 0; i < 4; i++) {
        const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
        std::memcpy(reinterpret_cast<unsigned char*>(&v[i]) + offset, &w, 4);
        x = _mm_srli_si128(x, 4);
    }
}

// Four lanes' pairs of words (a, b) to eight bytes of four voices' records.
static inline void k617_store_pairs4(k617_voice* v, size_t offset, __m128i a, __m128i b)
{
    const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
    auto at = [&](int i) { return reinterpret_cast<__m128i*>(reinterpret_cast<unsigned char*>(&v[i]) + offset); };
    _mm_storel_epi64(at(0), lo);
    _mm_storel_epi64(at(1), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64(at(2), hi);
    _mm_storel_epi64(at(3), _mm_unpackhi_epi64(hi, hi));
}

static inline __m128i k617_row(const k617_voice& v, int half)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const unsigned char*>(&v) + 16 * half));
}
#endif
