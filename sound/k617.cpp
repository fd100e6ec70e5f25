#include "sound/k617.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

template <class V>
static auto voice_reg(V* v, uint32_t field) -> decltype(&v->loop)
{
    switch (field) {
    case 0: return &v->vol_front;
    case 1: return &v->vol_rear;
    case 2: return &v->freq;
    case 3: return &v->flags;
    case 4: return &v->bank;
    case 5: return &v->start;
    case 6: return &v->end;
    default: return &v->loop;
    }
}

static void build_ulaw(k617_chip* chip)
{
    uint32_t a = 0;
    for (uint32_t i = 0; i < 128; i++) {
        const uint16_t e = static_cast<uint16_t>(32 * a);
        chip->ulaw[i] = static_cast<int16_t>(e);
        chip->ulaw[128 + i] = static_cast<int16_t>(static_cast<uint16_t>(~e) & 0xFFE0u);
        a += i < 16 ? 1 : i < 24 ? 2 : i < 48 ? 4 : i < 100 ? 8 : 16;
    }
}

void k617_init(k617_chip* chip, const uint8_t* mem, uint32_t size)
{
    std::memset(chip, 0, sizeof *chip);
    chip->mem = mem;
    chip->size = size;
    build_ulaw(chip);
    k617_reset(chip);
}

void k617_reset(k617_chip* chip)
{
    std::memset(chip->voice, 0, sizeof chip->voice);
    chip->noise = 0x1234;
    chip->control = 0;
}

uint16_t k617_read(const k617_chip* chip, uint32_t reg)
{
    if (reg < 256)
        return *voice_reg(&chip->voice[reg / 8], reg % 8);
    if (reg == K617_REG_CONTROL)
        return chip->control;
    return 0;
}

static void key_pass(k617_chip* chip)
{
    for (k617_voice& v : chip->voice) {
        if (v.flags & K617_KEY_ON) {
            v.position = (static_cast<uint32_t>(v.bank) << 16) | v.start;
            v.counter = 0xFFFF;
            v.sample = 0;
            v.previous = 0;
            v.flags = static_cast<uint16_t>((v.flags & 0x37FF) | K617_BUSY);
            std::memset(v.cur, 0, sizeof v.cur);
        }
        if (v.flags & K617_KEY_OFF) {
            v.flags &= 0x5FFF;
            v.counter = 0xFFFF;
        }
    }
}

void k617_write(k617_chip* chip, uint32_t reg, uint16_t value, uint16_t mask)
{
    uint16_t* r = nullptr;
    if (reg < 256)
        r = voice_reg(&chip->voice[reg / 8], reg % 8);
    else if (reg == K617_REG_CONTROL)
        r = &chip->control;
    else if (reg == K617_REG_KEY) {
        if (mask == 0xFFFF)
            key_pass(chip);
        return;
    } else
        return;
    *r = static_cast<uint16_t>((*r & ~mask) | (value & mask));
}

// Fetches the next sample of a voice and moves its position; returns the
// sample (the caller moves it into sample and previous).
static int16_t next_sample(k617_chip* chip, k617_voice& v)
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

static uint8_t ramp(uint8_t cur, uint8_t target)
{
    if (cur < target)
        return static_cast<uint8_t>(cur + 1);
    if (cur > target)
        return static_cast<uint8_t>(cur - 1);
    return cur;
}

void k617_generate_stepwise(k617_chip* chip, int16_t* out, uint32_t n)
{
    for (uint32_t f = 0; f < n; f++) {
        int32_t acc[4] = {0, 0, 0, 0};
        for (k617_voice& v : chip->voice) {
            if (!(v.flags & K617_BUSY))
                continue;  // an idle voice adds nothing to the mix
            const uint32_t next = v.counter + v.freq;
            if (next & 0x10000) {
                v.previous = v.sample;
                v.sample = next_sample(chip, v);
            }
            if ((v.counter ^ next) & 0x18000) {
                v.cur[0] = ramp(v.cur[0], static_cast<uint8_t>(v.vol_front >> 8));
                v.cur[1] = ramp(v.cur[1], static_cast<uint8_t>(v.vol_front));
                v.cur[2] = ramp(v.cur[2], static_cast<uint8_t>(v.vol_rear >> 8));
                v.cur[3] = ramp(v.cur[3], static_cast<uint8_t>(v.vol_rear));
            }
            v.counter = next & 0xFFFF;
            int32_t s = v.sample;
            if (!(v.flags & K617_NO_INTERP)) {
                // The difference spans 17 bits, so the product needs 64.
                const int64_t d = static_cast<int64_t>(v.sample) - v.previous;
                s = v.previous + static_cast<int32_t>((d * static_cast<int64_t>(v.counter)) >> 16);
            }
            const int32_t inv[4] = {v.flags & K617_INV_FL ? -s : s, v.flags & K617_INV_FR_RR ? -s : s,
                                    v.flags & K617_INV_RL ? -s : s, v.flags & K617_INV_FR_RR ? -s : s};
            for (int c = 0; c < 4; c++)
                acc[c] += (inv[c] * v.cur[c]) >> 8;
        }
        for (int c = 0; c < 4; c++)
            out[4 * f + c] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(acc[c] >> 3)));
    }
}

#if defined(__SSE2__)
// Four voices side by side, one 32-bit lane each. A voice record is two rows
// of four 32-bit words: position, counter, sample with previous, the volume
// registers; then the current volumes, frequency with flags, bank with start,
// end with loop. The lanes are the rows' columns.
static_assert(sizeof(k617_voice) == 32);
static_assert(offsetof(k617_voice, counter) == 4 && offsetof(k617_voice, sample) == 8 &&
              offsetof(k617_voice, previous) == 10 && offsetof(k617_voice, vol_front) == 12 &&
              offsetof(k617_voice, vol_rear) == 14);
static_assert(offsetof(k617_voice, cur) == 16 && offsetof(k617_voice, freq) == 20 && offsetof(k617_voice, flags) == 22);

static __m128i row(const k617_voice& v, int half)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const unsigned char*>(&v) + 16 * half));
}

static unsigned char* bytes(k617_voice& v, size_t offset) { return reinterpret_cast<unsigned char*>(&v) + offset; }

static __m128i flag_mask(__m128i freq_flags, uint16_t flag)
{
    const __m128i bit = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(flag) << 16));
    return _mm_cmpeq_epi32(_mm_and_si128(freq_flags, bit), bit);
}

// One frame of four voices into the four channel sums (lane i: voice i's
// share). Sample steps go through the reference's fetch, in voice order, so
// the shared noise register advances as it does there; the samples stay in
// the lanes and go back to the records with the counters.
static void frame_group(k617_chip* chip, k617_voice* v, __m128i acc[4])
{
    const __m128i u0 = _mm_unpacklo_epi32(row(v[0], 1), row(v[1], 1));
    const __m128i u1 = _mm_unpacklo_epi32(row(v[2], 1), row(v[3], 1));
    const __m128i freq_flags = _mm_unpackhi_epi64(u0, u1);
    const __m128i busy = _mm_srai_epi32(freq_flags, 31);
    if (_mm_movemask_epi8(busy) == 0)
        return;  // idle voices add nothing and keep their state
    __m128i cur = _mm_unpacklo_epi64(u0, u1);
    const __m128i t0 = _mm_unpacklo_epi32(row(v[0], 0), row(v[1], 0));
    const __m128i t1 = _mm_unpacklo_epi32(row(v[2], 0), row(v[3], 0));
    const __m128i t2 = _mm_unpackhi_epi32(row(v[0], 0), row(v[1], 0));
    const __m128i t3 = _mm_unpackhi_epi32(row(v[2], 0), row(v[3], 0));
    const __m128i counter = _mm_unpackhi_epi64(t0, t1);
    __m128i pairs = _mm_unpacklo_epi64(t2, t3);
    const __m128i vols = _mm_unpackhi_epi64(t2, t3);
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const __m128i next = _mm_add_epi32(counter, _mm_and_si128(freq_flags, low16));

    // Steps: the counter passed a sample boundary.
    const __m128i bit16 = _mm_set1_epi32(0x10000);
    const __m128i step = _mm_and_si128(busy, _mm_cmpeq_epi32(_mm_and_si128(next, bit16), bit16));
    for (int m = _mm_movemask_ps(_mm_castsi128_ps(step)); m != 0; m &= m - 1) {
        const int i = __builtin_ctz(static_cast<unsigned>(m));
        const uint16_t sample = static_cast<uint16_t>(next_sample(chip, v[i]));
        // The old sample becomes the previous one.
        const __m128i lane = _mm_cmpeq_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(i));
        const __m128i stepped = _mm_or_si128(_mm_slli_epi32(pairs, 16), _mm_set1_epi32(sample));
        pairs = _mm_or_si128(_mm_andnot_si128(lane, pairs), _mm_and_si128(lane, stepped));
    }

    // Volume ramps: the counter crossed a multiple of 0x8000. The targets are
    // the volume registers' bytes swapped into the current volumes' order.
    const __m128i crossed = _mm_and_si128(_mm_xor_si128(counter, next), _mm_set1_epi32(0x18000));
    const __m128i ramp = _mm_andnot_si128(_mm_cmpeq_epi32(crossed, _mm_setzero_si128()), busy);
    const __m128i target = _mm_or_si128(_mm_srli_epi16(vols, 8), _mm_slli_epi16(vols, 8));
    const __m128i at_or_above = _mm_cmpeq_epi8(_mm_subs_epu8(target, cur), _mm_setzero_si128());
    const __m128i at_or_below = _mm_cmpeq_epi8(_mm_subs_epu8(cur, target), _mm_setzero_si128());
    cur = _mm_add_epi8(cur, _mm_and_si128(_mm_sub_epi8(at_or_above, at_or_below), ramp));
    __m128i column = cur;
    for (int i = 0; i < 4; i++) {
        const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(column));
        std::memcpy(bytes(v[i], offsetof(k617_voice, cur)), &w, 4);
        column = _mm_srli_si128(column, 4);
    }

    // Counters and samples go back eight bytes a voice.
    const __m128i fraction = _mm_and_si128(next, low16);
    const __m128i counters = _mm_or_si128(_mm_and_si128(busy, fraction), _mm_andnot_si128(busy, counter));
    const __m128i lo = _mm_unpacklo_epi32(counters, pairs), hi = _mm_unpackhi_epi32(counters, pairs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes(v[0], offsetof(k617_voice, counter))), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes(v[1], offsetof(k617_voice, counter))), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes(v[2], offsetof(k617_voice, counter))), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes(v[3], offsetof(k617_voice, counter))), _mm_unpackhi_epi64(hi, hi));

    // Interpolation: previous + floor(d * fraction / 65536) with d of 17
    // bits, from |d| * fraction, which fits 32 unsigned bits: the high half
    // is the quotient, and a nonzero low half rounds a negative d down.
    const __m128i sample = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
    const __m128i previous = _mm_srai_epi32(pairs, 16);
    const __m128i d = _mm_sub_epi32(sample, previous);
    const __m128i negative = _mm_srai_epi32(d, 31);
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(d, negative), negative);
    const __m128i high = _mm_mulhi_epu16(magnitude, fraction);
    const __m128i low_zero = _mm_cmpeq_epi32(_mm_mullo_epi16(magnitude, fraction), _mm_setzero_si128());
    const __m128i up = _mm_and_si128(negative, _mm_add_epi32(_mm_set1_epi32(1), low_zero));
    const __m128i q = _mm_add_epi32(high, up);
    const __m128i interpolated = _mm_add_epi32(previous, _mm_sub_epi32(_mm_xor_si128(q, negative), negative));
    const __m128i plain = flag_mask(freq_flags, K617_NO_INTERP);
    __m128i s = _mm_or_si128(_mm_and_si128(plain, sample), _mm_andnot_si128(plain, interpolated));
    s = _mm_and_si128(s, busy);

    // The mix: s lies in 16 bits and the volume in 8, so one multiply-add of
    // the low halves gives the exact product; an inverted channel negates it.
    const __m128i inv[4] = {flag_mask(freq_flags, K617_INV_FL), flag_mask(freq_flags, K617_INV_FR_RR),
                            flag_mask(freq_flags, K617_INV_RL), flag_mask(freq_flags, K617_INV_FR_RR)};
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i vol[4] = {_mm_and_si128(cur, byte), _mm_and_si128(_mm_srli_epi32(cur, 8), byte),
                            _mm_and_si128(_mm_srli_epi32(cur, 16), byte), _mm_srli_epi32(cur, 24)};
    for (int c = 0; c < 4; c++) {
        const __m128i p = _mm_madd_epi16(s, vol[c]);
        acc[c] = _mm_add_epi32(acc[c], _mm_srai_epi32(_mm_sub_epi32(_mm_xor_si128(p, inv[c]), inv[c]), 8));
    }
}

void k617_generate(k617_chip* chip, int16_t* out, uint32_t n)
{
    for (uint32_t f = 0; f < n; f++) {
        __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (uint32_t g = 0; g < 32; g += 4)
            frame_group(chip, &chip->voice[g], acc);
        // Sum each channel's lanes: transpose, then add the rows.
        const __m128i a01 = _mm_unpacklo_epi32(acc[0], acc[1]), b01 = _mm_unpackhi_epi32(acc[0], acc[1]);
        const __m128i a23 = _mm_unpacklo_epi32(acc[2], acc[3]), b23 = _mm_unpackhi_epi32(acc[2], acc[3]);
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi64(a01, a23), _mm_unpackhi_epi64(a01, a23)),
                                          _mm_add_epi32(_mm_unpacklo_epi64(b01, b23), _mm_unpackhi_epi64(b01, b23)));
        // The low 16 bits of each sum >> 3, sign-extended so the pack keeps them.
        const __m128i wrapped = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(sum, 3), 16), 16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * f), _mm_packs_epi32(wrapped, wrapped));
    }
}
#else
void k617_generate(k617_chip* chip, int16_t* out, uint32_t n) { k617_generate_stepwise(chip, out, n); }
#endif
