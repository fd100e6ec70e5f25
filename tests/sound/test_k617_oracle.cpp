// The chip against a slow reference written from the chip's rules in another
// way (whole-number division for the floors, one record per voice with named
// flags), over random register programs.
#include "sound/k617.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Division in C++ cuts towards zero, so a quotient with a remainder and operands of unlike sign is
// one too high: -7 / 2 gives -3 and becomes -4. b must not be 0.
int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        q--;
    return q;
}

// reg holds the words as written, but reg[3] is live state as well: key passes, loops and ends
// change its flags. pos is the bank above a 16-bit offset.
struct ref_voice {
    uint32_t pos = 0, counter = 0;
    int32_t sample = 0, prev = 0;
    std::array<uint16_t, 8> reg{};  // volumes, freq, flags, bank, start, end, loop
    std::array<int32_t, 4> cur{};
};

// write() programs the voices and starts them, frame() advances the busy ones and calls fetch()
// when one needs a new sample. The noise register is shared, so voices must be stepped in order.
// mem is borrowed and must outlive this object.
struct ref_chip {
    std::array<ref_voice, 32> v;
    std::array<int32_t, 256> ulaw{};
    uint32_t noise = 0x1234;
    const std::vector<uint8_t>* mem = nullptr;

    explicit ref_chip(const std::vector<uint8_t>* m) : mem(m)
    {
        // a grows in steps that widen with i, from 1 up to 16. Entry 1 is 32, entry 17 is 576 and
        // entry 127 is 31232. The upper half is the negative less 32, so entry 128 is -32 and not
        // a second 0.
        int32_t a = 0;
        for (int i = 0; i < 128; i++) {
            ulaw[i] = 32 * a;
            ulaw[128 + i] = -(32 * a + 32);
            if (i < 16) a += 1;
            else if (i < 24) a += 2;
            else if (i < 48) a += 4;
            else if (i < 100) a += 8;
            else a += 16;
        }
    }

    bool has(const ref_voice& x, uint16_t f) const { return (x.reg[3] & f) != 0; }

    void write(uint32_t r, uint16_t value)
    {
        if (r < 256) {
            v[r / 8].reg[r % 8] = value;
            return;
        }
        // For the key register the value is ignored; the write itself runs the pass over all
        // voices.
        if (r != 0x202)
            return;
        for (ref_voice& x : v) {
            if (has(x, K617_KEY_ON)) {
                x.pos = static_cast<uint32_t>(x.reg[4]) * 65536u + x.reg[5];
                // One below overflow, so any frequency but 0 fetches the first sample in the very
                // next frame.
                x.counter = 0xFFFF;
                x.sample = x.prev = 0;
                x.reg[3] = static_cast<uint16_t>((x.reg[3] & ~(K617_KEY_ON | K617_LOOPED)) | K617_BUSY);
                x.cur = {};
            }
            // Tested after key on, so a voice with both flags loads its start position and is then
            // left stopped.
            if (has(x, K617_KEY_OFF)) {
                x.reg[3] = static_cast<uint16_t>(x.reg[3] & ~(K617_BUSY | K617_KEY_OFF));
                x.counter = 0xFFFF;
            }
        }
    }

    // Reads the sample at the current position, then moves the position. The tests below use the
    // address just read, so the end address is itself part of the range.
    void fetch(ref_voice& x)
    {
        x.prev = x.sample;
        if (has(x, K617_NOISE)) {
            // The bit that falls out decides the xor: 0x1234 steps to 0x091A, 0x048D and then, the
            // last being odd, 0xFDB0, which is sample -592. A noise voice returns here, so its
            // position stands still and it meets no end.
            const bool bit = noise & 1;
            noise >>= 1;
            if (bit)
                noise ^= 0xFFF6;
            x.sample = static_cast<int16_t>(noise);
            return;
        }
        const uint32_t addr = x.pos % 0x1000000;
        const uint32_t b = addr < mem->size() ? (*mem)[addr] : 0;
        x.sample = has(x, K617_ULAW) ? ulaw[b] : (b < 128 ? static_cast<int32_t>(b) * 256 : (static_cast<int32_t>(b) - 256) * 256);
        const uint32_t low = x.pos % 65536;
        const bool loop = has(x, K617_LOOP), rev = has(x, K617_REVERSE);
        if (loop && rev) {
            if (has(x, K617_BACKWARD)) {
                // The turning points are read once per turn: with loop 2 and end 5 the offsets run
                // 2 3 4 5 4 3 2 3.
                if (low == x.reg[7]) {
                    x.reg[3] = static_cast<uint16_t>(x.reg[3] & ~(K617_BACKWARD | K617_NOISE));
                    x.pos += 1;
                } else {
                    x.pos -= 1;
                }
            } else if (low == x.reg[6]) {
                x.reg[3] |= K617_BACKWARD;
                x.pos -= 1;
            } else {
                x.pos += 1;
            }
        } else if (low == x.reg[6]) {
            if (loop && has(x, K617_LINK)) {
                // A linked loop takes its new bank from the start register: start 3 and loop 0x10
                // lead to 0x30010.
                x.pos = static_cast<uint32_t>(x.reg[5]) * 65536u + x.reg[7];
                x.reg[3] |= K617_LOOPED;
            } else if (loop) {
                x.pos = (x.pos / 65536 % 256) * 65536 + x.reg[7];
                x.reg[3] |= K617_LOOPED;
            } else {
                // The voice is no longer busy from the next frame on, but frame() still mixes it
                // in this one, gliding from prev to the 0 set below unless interpolation is off.
                x.reg[3] = static_cast<uint16_t>((x.reg[3] & ~(K617_BUSY | K617_NOISE | K617_LOOP)) | K617_KEY_OFF);
                x.sample = 0;
            }
        } else {
            x.pos += rev ? 0xFFFFFFFFu : 1u;
        }
    }

    std::array<int16_t, 4> frame()
    {
        std::array<int64_t, 4> acc{};
        for (ref_voice& x : v) {
            if (!has(x, K617_BUSY))
                continue;
            // At most 0xFFFF + 0xFFFF, so a frame never needs more than one fetch.
            const uint32_t next = x.counter + x.reg[2];
            if (next >= 0x10000)
                fetch(x);
            // Volumes move one step when the counter crosses a multiple of 0x8000. At frequency
            // 0x4000, 0x3FFF to 0x7FFF crosses none and 0x7FFF to 0xBFFF does, so they move every
            // second frame.
            if (x.counter / 0x8000 != next / 0x8000) {
                const int32_t target[4] = {x.reg[0] >> 8, x.reg[0] & 0xFF, x.reg[1] >> 8, x.reg[1] & 0xFF};
                for (int c = 0; c < 4; c++)
                    x.cur[c] += x.cur[c] < target[c] ? 1 : x.cur[c] > target[c] ? -1 : 0;
            }
            x.counter = next % 0x10000;
            int64_t s = x.sample;
            // The product can pass 32 bits, hence int64_t. Halfway, at counter 0x8000, prev 0 and
            // sample 100 give 50.
            if (!has(x, K617_NO_INTERP))
                s = x.prev + floor_div(static_cast<int64_t>(x.sample - x.prev) * x.counter, 65536);
            const bool inv[4] = {has(x, K617_INV_FL), has(x, K617_INV_FR_RR), has(x, K617_INV_RL), has(x, K617_INV_FR_RR)};
            // The sign is turned before the floor, which matters: sample 1 at volume 128 adds 0,
            // but inverted it adds -1.
            for (int c = 0; c < 4; c++)
                acc[c] += floor_div((inv[c] ? -s : s) * x.cur[c], 256);
        }
        std::array<int16_t, 4> out;
        for (int c = 0; c < 4; c++) {
            // Keeps the low 16 bits, so a loud mix wraps and is not clamped. The remainder has the
            // sign of w, so a negative one is lifted by 65536 before the cast.
            const int64_t w = floor_div(acc[c], 8) % 65536;
            out[c] = static_cast<int16_t>(w < 0 ? w + 65536 : w);
        }
        return out;
    }
};

TEST(K617Oracle, RandomProgramsMatchTheReference)
{
    for (uint32_t seed = 1; seed <= 12; seed++) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> mem(0x30000);
        for (uint8_t& b : mem)
            b = static_cast<uint8_t>(rng());
        k617_chip chip;
        k617_init(&chip, mem.data(), static_cast<uint32_t>(mem.size()));
        ref_chip ref(&mem);
        std::vector<int16_t> out(4 * 64);
        for (int round = 0; round < 60; round++) {
            // Reprogram a few voices: short sample ranges make ends and loops frequent.
            for (int k = 0; k < 6; k++) {
                const uint32_t voice = rng() % 32;
                const uint16_t start = static_cast<uint16_t>(rng() % 3 == 0 ? 0xFFF8 + rng() % 8 : rng());
                // Written to playing voices too. A key-on flag set here waits, perhaps for several
                // rounds, until the key register is written.
                const uint16_t regs[8] = {
                    static_cast<uint16_t>(rng()),
                    static_cast<uint16_t>(rng()),
                    static_cast<uint16_t>(rng() % 4 == 0 ? 0xFFFF : rng() % 0x14000),
                    static_cast<uint16_t>((rng() & 0x3BFF) | (rng() % 2 ? K617_KEY_ON : 0)),
                    static_cast<uint16_t>(rng() % 5),
                    start,
                    static_cast<uint16_t>(start + rng() % 24 - 4),
                    static_cast<uint16_t>(start + rng() % 12),
                };
                for (uint32_t f = 0; f < 8; f++) {
                    k617_write(&chip, voice * 8 + f, regs[f], 0xFFFF);
                    ref.write(voice * 8 + f, regs[f]);
                }
            }
            if (rng() % 2) {
                k617_write(&chip, 0x202, 0, 0xFFFF);
                ref.write(0x202, 0);
            }
            const uint32_t n = 1 + rng() % 64;
            k617_generate(&chip, out.data(), n);
            // The chip has already made its whole block; the reference catches up frame by frame,
            // so flags and positions can be compared only after this loop.
            for (uint32_t f = 0; f < n; f++) {
                const std::array<int16_t, 4> want = ref.frame();
                for (int c = 0; c < 4; c++)
                    ASSERT_EQ(out[4 * f + c], want[c]) << "seed " << seed << " round " << round << " frame " << f << " ch " << c;
            }
            for (uint32_t i = 0; i < 32; i++) {
                ASSERT_EQ(chip.voice[i].flags, ref.v[i].reg[3]) << "seed " << seed << " voice " << i;
                ASSERT_EQ(chip.voice[i].position, ref.v[i].pos) << "seed " << seed << " voice " << i;
            }
        }
    }
}

}  // namespace
