/*
 * Turns register writes into sound: voice registers are plain storage, a full-width write to the
 * key register starts or stops voices from their pending key flags, and generation then advances
 * the busy voices and mixes them. All state sits in the caller's k617_chip, so k617_init has to
 * come first to supply the sample memory and the mu-law table. The one-voice loop and the lane
 * forms share k617_next_sample, which steps positions, ends or loops a voice and advances the
 * common noise register.
 */
#include "sound/k617.h"

#include "sound/k617_lanes.h"

#include <cstring>

// A template so that k617_read gets a pointer to const and k617_write a writable one from the same
// register map.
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
    // The step doubles by segment: a is 16 at i = 16, 32 at 24, 128 at 48, 544 at 100 and 976 at
    // 127, so the positive peak is 31232.
    uint32_t a = 0;
    for (uint32_t i = 0; i < 128; i++) {
        const uint16_t e = static_cast<uint16_t>(32 * a);
        chip->ulaw[i] = static_cast<int16_t>(e);
        // The complement rounded down to a multiple of 32: entry 128 is -32, not 0, and entry 255
        // is -31264.
        chip->ulaw[128 + i] = static_cast<int16_t>(static_cast<uint16_t>(~e) & 0xFFE0u);
        a += i < 16 ? 1 : i < 24 ? 2 : i < 48 ? 4 : i < 100 ? 8 : 16;
    }
}

void k617_init(k617_chip* chip, const uint8_t* mem, uint32_t size)
{
    std::memset(chip, 0, sizeof *chip);
    // The pointer is kept, not copied, so the memory must outlive the chip's use.
    chip->mem = mem;
    chip->size = size;
    build_ulaw(chip);
    k617_reset(chip);
}

void k617_reset(k617_chip* chip)
{
    std::memset(chip->voice, 0, sizeof chip->voice);
    // The seed must not be 0: the shift and feedback would then yield 0 forever.
    chip->noise = 0x1234;
    chip->control = 0;
}

uint16_t k617_read(const k617_chip* chip, uint32_t reg)
{
    // Eight registers a voice: register 27 is voice 3, field 3, its flags.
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
            // One below the sample boundary, so any nonzero frequency fetches the first sample in
            // the next frame.
            v.counter = 0xFFFF;
            v.sample = 0;
            v.previous = 0;
            // Drops the key-on request and the old looped mark, then sets busy; a key-off request
            // survives for the test below.
            v.flags = static_cast<uint16_t>((v.flags & 0x37FF) | K617_BUSY);
            std::memset(v.cur, 0, sizeof v.cur);
        }
        // Tested after key-on, so a voice with both requests ends idle: 0x6000 becomes 0xA000,
        // then 0.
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
        // The written value is ignored, and a partial write leaves the requests pending.
        if (mask == 0xFFFF)
            key_pass(chip);
        return;
    } else
        return;
    *r = static_cast<uint16_t>((*r & ~mask) | (value & mask));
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
        // Voice order matters: noise voices draw in turn from one shared register.
        for (k617_voice& v : chip->voice) {
            if (!(v.flags & K617_BUSY))
                continue;  // an idle voice adds nothing to the mix
            // Both terms fit 16 bits, so the sum stays below 0x20000 and a frame takes at most one
            // sample.
            const uint32_t next = v.counter + v.freq;
            if (next & 0x10000) {
                v.previous = v.sample;
                v.sample = k617_next_sample(chip, v);
            }
            // Volumes move one step per half sample crossed, at most one a frame: 0x7000 + 0x2000
            // = 0x9000 changes bit 15 and ramps.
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
                // The shift rounds down: from 0 to 1000 at fraction 0x4000 gives 250, from 0 to -1
                // at 0x8000 gives -1.
                s = v.previous + static_cast<int32_t>((d * static_cast<int64_t>(v.counter)) >> 16);
            }
            const int32_t inv[4] = {v.flags & K617_INV_FL ? -s : s, v.flags & K617_INV_FR_RR ? -s : s,
                                    v.flags & K617_INV_RL ? -s : s, v.flags & K617_INV_FR_RR ? -s : s};
            for (int c = 0; c < 4; c++)
                acc[c] += (inv[c] * v.cur[c]) >> 8;
        }
        // The sum wraps to 16 bits instead of clipping: 262144 >> 3 is 32768, which comes out as
        // -32768.
        for (int c = 0; c < 4; c++)
            out[4 * f + c] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(acc[c] >> 3)));
    }
}

#if defined(__SSE2__)
// Four voices a group, in SSE2.
struct k617_sse2 {
    using v = __m128i;
    // Has to divide 32, since the generator walks the voices in steps of this size.
    static constexpr uint32_t lanes = 4;
    static v rows(const k617_voice* voice, int r, int half) { return k617_row(voice[r], half); }
    static void store_words(k617_voice* voice, size_t offset, v x) { k617_store_words4(voice, offset, x); }
    static void store_pairs(k617_voice* voice, size_t offset, v a, v b) { k617_store_pairs4(voice, offset, a, b); }
    // Collects the lanes' top bits, so lane masks must be all ones or all zeros.
    static unsigned lane_bits(v x) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(x))); }
    static v lane_numbers() { return _mm_setr_epi32(0, 1, 2, 3); }
    static __m128i fold(v x) { return x; }
    static v zero() { return _mm_setzero_si128(); }
    static v set1(int x) { return _mm_set1_epi32(x); }
    // Takes a where the mask is set, b elsewhere.
    static v select(v m, v a, v b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    static v and_(v a, v b) { return _mm_and_si128(a, b); }
    // The first operand is the one inverted: ~a & b.
    static v andnot(v a, v b) { return _mm_andnot_si128(a, b); }
    static v or_(v a, v b) { return _mm_or_si128(a, b); }
    static v xor_(v a, v b) { return _mm_xor_si128(a, b); }
    static v add32(v a, v b) { return _mm_add_epi32(a, b); }
    static v sub32(v a, v b) { return _mm_sub_epi32(a, b); }
    static v add8(v a, v b) { return _mm_add_epi8(a, b); }
    static v sub8(v a, v b) { return _mm_sub_epi8(a, b); }
    static v subs_u8(v a, v b) { return _mm_subs_epu8(a, b); }
    static v cmpeq32(v a, v b) { return _mm_cmpeq_epi32(a, b); }
    static v cmpeq8(v a, v b) { return _mm_cmpeq_epi8(a, b); }
    static v mulhi_u16(v a, v b) { return _mm_mulhi_epu16(a, b); }
    static v mullo16(v a, v b) { return _mm_mullo_epi16(a, b); }
    static v madd16(v a, v b) { return _mm_madd_epi16(a, b); }
    static v unpacklo32(v a, v b) { return _mm_unpacklo_epi32(a, b); }
    static v unpackhi32(v a, v b) { return _mm_unpackhi_epi32(a, b); }
    static v unpacklo64(v a, v b) { return _mm_unpacklo_epi64(a, b); }
    static v unpackhi64(v a, v b) { return _mm_unpackhi_epi64(a, b); }
    template <int n> static v srai32(v a) { return _mm_srai_epi32(a, n); }
    template <int n> static v slli32(v a) { return _mm_slli_epi32(a, n); }
    template <int n> static v srli32(v a) { return _mm_srli_epi32(a, n); }
    template <int n> static v slli16(v a) { return _mm_slli_epi16(a, n); }
    template <int n> static v srli16(v a) { return _mm_srli_epi16(a, n); }
};

void k617_generate_lanes4(k617_chip* chip, int16_t* out, uint32_t n) { k617_generate_with<k617_sse2>(chip, out, n); }

void k617_generate(k617_chip* chip, int16_t* out, uint32_t n)
{
    // Exactly one form may run, because each advances the voices; a false return means the chip is
    // still untouched.
    if (!k617_generate_lanes8(chip, out, n))
        k617_generate_lanes4(chip, out, n);
}
#else
void k617_generate(k617_chip* chip, int16_t* out, uint32_t n) { k617_generate_stepwise(chip, out, n); }
#endif
