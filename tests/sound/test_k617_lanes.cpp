// k617_generate and its lane forms (four voices a group in SSE2, eight in
// AVX2 where the machine has it) against k617_generate_stepwise (one voice
// at a time): two chips given the same programs, register writes and pokes
// of their voice records must make the same samples and end in the same
// voice records and noise register after every block.
#include "sound/k617.h"
#include "sound/k617_lanes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using generate_fn = void (*)(k617_chip*, int16_t*, uint32_t);

// The name goes into the failure text, so a difference says which form made it.
struct form {
    const char* name;
    generate_fn generate;
};

// k617_generate_lanes8 returns a result that generate_fn has no place for. The wrapper drops it,
// which is fine here because forms() lists this entry only after a probe call returned true.
void eight_lanes(k617_chip* chip, int16_t* out, uint32_t n) { k617_generate_lanes8(chip, out, n); }

// The forms this build and machine have.
std::vector<form> forms()
{
    std::vector<form> f = {{"k617_generate", k617_generate}};
#if defined(__SSE2__)
    f.push_back({"four lanes", k617_generate_lanes4});
#endif
    k617_chip probe{};
    // Whether the eight-lane form can run is known only at run time, so it is asked with a call
    // for 0 frames, which needs no output buffer.
    if (k617_generate_lanes8(&probe, nullptr, 0))
        f.push_back({"eight lanes", eight_lanes});
    else
        std::printf("no eight-lane form here: only %u forms tested\n", static_cast<unsigned>(f.size()));
    return f;
}

// Two chips set up over the same bytes: lanes is advanced by the form under test, plain by the
// stepwise reference. Programs must go through write() or poke(), which change both; a change to
// one alone would show up as a difference in run().
struct chip_pair {
    std::vector<uint8_t> mem;
    k617_chip lanes, plain;
    generate_fn generate = k617_generate;

    chip_pair(uint32_t size, uint32_t seed) : mem(size)
    {
        std::mt19937 rng(seed);
        for (uint8_t& b : mem)
            b = static_cast<uint8_t>(rng());
        k617_init(&lanes, mem.data(), size);
        k617_init(&plain, mem.data(), size);
    }

    // The mask picks the bits of value that count; the default writes the whole word.
    void write(uint32_t reg, uint16_t value, uint16_t mask = 0xFFFF)
    {
        k617_write(&lanes, reg, value, mask);
        k617_write(&plain, reg, value, mask);
    }

    // The same change to both chips' records.
    void poke(const std::function<void(k617_chip&)>& change)
    {
        change(lanes);
        change(plain);
    }

    // n frames both ways; false (with the failure recorded) when they differ.
    bool run(uint32_t n, const std::string& where)
    {
        // Both buffers hold four samples more than n frames need, filled with the same pattern.
        // The comparison covers them too, so a form that writes past its last frame differs from
        // the reference and is reported as frame n.
        std::vector<int16_t> a(4 * n + 4, 0x5A5A), b(4 * n + 4, 0x5A5A);
        generate(&lanes, a.data(), n);
        k617_generate_stepwise(&plain, b.data(), n);
        for (uint32_t i = 0; i < 4 * n + 4; i++) {
            if (a[i] != b[i]) {
                ADD_FAILURE() << where << ": frame " << i / 4 << " channel " << i % 4 << ": lanes " << a[i]
                              << ", reference " << b[i];
                return false;
            }
        }
        for (uint32_t v = 0; v < 32; v++) {
            const k617_voice &x = lanes.voice[v], &y = plain.voice[v];
            // The whole record is compared as bytes, so fields that the message does not print
            // count as well.
            if (std::memcmp(&x, &y, sizeof x) != 0) {
                ADD_FAILURE() << where << ": voice " << v << " differs: position " << x.position << "/" << y.position
                              << " counter " << x.counter << "/" << y.counter << " sample " << x.sample << "/"
                              << y.sample << " previous " << x.previous << "/" << y.previous << " flags " << x.flags
                              << "/" << y.flags << " volumes " << int(x.cur[0]) << "," << int(x.cur[1]) << ","
                              << int(x.cur[2]) << "," << int(x.cur[3]) << "/" << int(y.cur[0]) << ","
                              << int(y.cur[1]) << "," << int(y.cur[2]) << "," << int(y.cur[3]);
                return false;
            }
        }
        // If the two noise values in this message are equal, it was control that differed.
        if (lanes.noise != plain.noise || lanes.control != plain.control) {
            ADD_FAILURE() << where << ": noise " << lanes.noise << "/" << plain.noise;
            return false;
        }
        return true;
    }
};

// Programs voice v through its eight registers, v * 8 to v * 8 + 7, then starts it. The volumes
// come last in the parameters but first in the registers: for voice 3, front goes to register 24
// and flags to 27.
void key_on(chip_pair& p, uint32_t v, uint16_t flags, uint16_t bank, uint16_t start, uint16_t end, uint16_t loop,
            uint16_t freq, uint16_t front, uint16_t rear)
{
    const uint16_t regs[8] = {front, rear, freq, static_cast<uint16_t>(flags | K617_KEY_ON), bank, start, end, loop};
    for (uint32_t f = 0; f < 8; f++)
        p.write(v * 8 + f, regs[f]);
    // The key write comes after all eight registers, so that the voice starts from its complete
    // program and not from what an earlier one left there.
    p.write(K617_REG_KEY, 0);
}

// A voice put straight into a playing state.
void hold(k617_chip& c, uint32_t v, int16_t sample, int16_t previous, uint32_t counter, uint16_t freq, uint16_t flags,
          uint8_t vol)
{
    // Position, start, end and loop are left as they were; a case that needs them sets them after
    // this call.
    k617_voice& x = c.voice[v];
    x.sample = sample;
    x.previous = previous;
    x.counter = counter;
    x.freq = freq;
    x.flags = static_cast<uint16_t>(flags | K617_BUSY);
    // Both bytes of each target equal the current volumes, so nothing ramps: vol 255 gives targets
    // of 0xFFFF and four current volumes of 255.
    x.vol_front = x.vol_rear = static_cast<uint16_t>(vol << 8 | vol);
    std::memset(x.cur, vol, sizeof x.cur);
}

// Each case sets up a fresh pair and runs it for at least its number of frames, once for each form
// and block size.
TEST(K617Lanes, HandMadeEdgesMatchTheReference)
{
    const uint16_t inv_all = K617_INV_FL | K617_INV_FR_RR | K617_INV_RL;
    const struct {
        const char* what;
        std::function<void(chip_pair&)> setup;
        uint32_t frames;
    } cases[] = {
        {"extreme samples, every fraction, all inversions",
         [&](chip_pair& p) {
             // The five bits of v choose sample sign, previous sign, inversion, interpolation and
             // noise, so the 32 voices cover every combination. Voice 13 (binary 01101) has sample
             // 32767, previous -32768, all channels inverted, no interpolation and no noise.
             for (uint32_t v = 0; v < 32; v++) {
                 const int16_t a = v & 1 ? 32767 : -32768, b = v & 2 ? 32767 : -32768;
                 const uint16_t inv = v & 4 ? inv_all : 0, interp = v & 8 ? K617_NO_INTERP : 0;
                 const uint16_t flags = static_cast<uint16_t>((v & 16 ? K617_NOISE : 0) | inv | interp);
                 p.poke([&](k617_chip& c) {
                     hold(c, v, a, b, v * 0x0801u, static_cast<uint16_t>(v * 0x0111u), flags,
                          static_cast<uint8_t>(255 - v));
                 });
             }
         },
         300},
        {"the mix wraps above: eighteen loud voices on every channel",
         [](chip_pair& p) {
             // v + v / 3 skips every fourth voice, leaving one idle lane in each group of four
             // used. At frequency 0 the samples hold still. By the oracle test's arithmetic each
             // voice adds 32639, and 18 * 32639 / 8 is 73437, which wraps to 7901.
             for (uint32_t v = 0; v < 18; v++)
                 p.poke([&](k617_chip& c) { hold(c, v + v / 3, 32767, 32767, 0, 0, 0, 255); });
         },
         40},
        {"the mix wraps below",
         [](chip_pair& p) {
             // Counted down from voice 31. Each voice adds -32640, and 18 * -32640 / 8 is -73440,
             // which wraps to -7904. Interpolation is off, so the previous sample of 0 does not
             // soften the value.
             for (uint32_t v = 0; v < 18; v++)
                 p.poke([&](k617_chip& c) { hold(c, 31 - v, -32768, 0, 0, 0, K617_NO_INTERP, 255); });
         },
         40},
        {"noise in every lane of some groups, samples between",
         [](chip_pair& p) {
             for (uint32_t v = 0; v < 32; v++) {
                 // Groups 1, 3, 5 and 7 are all noise; elsewhere every voice divisible by 3 is.
                 // The voices draw from one noise register, so a form that steps it in another
                 // voice order gives them other samples.
                 const uint16_t noise = (v / 4) % 2 || v % 3 == 0 ? K617_NOISE : 0;
                 key_on(p, v, static_cast<uint16_t>(noise | K617_LOOP), 0, 0x100, 0x140, 0x120,
                        static_cast<uint16_t>(0x9000 + v * 0x0321), 0xFF80, 0x40C0);
             }
         },
         500},
        {"one-shots ending inside a block, in the same groups as busy voices",
         [](chip_pair& p) {
             // Each range is four to eight samples long. The frequency is cut to 16 bits: voice 24
             // gets 0x10000, which becomes 0, so it never reaches its end and stays busy while its
             // neighbours stop.
             for (uint32_t v = 0; v < 32; v++)
                 key_on(p, v, v % 2 ? K617_ULAW : 0, static_cast<uint16_t>(v % 3), static_cast<uint16_t>(v * 16),
                        static_cast<uint16_t>(v * 16 + 3 + v % 5), 0, static_cast<uint16_t>(0x4000 + v * 0x800),
                        0xFFFF, 0xFFFF);
         },
         200},
        {"bidirectional, reverse and linked loops across bank edges",
         [](chip_pair& p) {
             for (uint32_t v = 0; v < 32; v++) {
                 const uint16_t kinds[4] = {K617_LOOP | K617_REVERSE, K617_REVERSE, K617_LOOP | K617_LINK,
                                            K617_LOOP | K617_REVERSE | K617_NOISE};
                 // Starts lie in the last eight addresses of a bank and end is start + 9 cut to 16
                 // bits, so it falls past the edge: voice 3 has start 0xFFFB, loop 0xFFFD and end
                 // 0x0004.
                 const uint16_t start = static_cast<uint16_t>(0xFFF8 + v % 8);
                 key_on(p, v, kinds[v % 4], static_cast<uint16_t>(v % 4), start, static_cast<uint16_t>(start + 9),
                        static_cast<uint16_t>(start + 2), static_cast<uint16_t>(0x6000 + v * 0x700), 0x8040, 0x20FF);
             }
         },
         400},
        {"whole groups idle between busy ones",
         [](chip_pair& p) {
             // Voices 4 to 7, 16 to 19 and 28 to 31 play. In groups of eight that leaves 8 to 15
             // wholly idle and the other groups half busy.
             for (uint32_t v = 0; v < 32; v++)
                 if ((v / 4) % 3 == 1 || v == 31)
                     key_on(p, v, K617_LOOP, 1, 0, 0x30, 0x10, static_cast<uint16_t>(0x1234 * (v + 1)), 0xFFFF,
                            0x0101);
         },
         200},
        {"counters above 16 bits, volumes ramping both ways, positions with a high byte",
         [](chip_pair& p) {
             for (uint32_t v = 0; v < 32; v++) {
                 p.poke([&](k617_chip& c) {
                     // The counters start above 0xFFFF, which ordinary play does not leave behind;
                     // only a poke gets them there.
                     hold(c, v, static_cast<int16_t>(v * 2000 - 30000), static_cast<int16_t>(30000 - v * 1500),
                          0x1FFF0u + v * 0x1000u, static_cast<uint16_t>(0x0FFF * v), v % 2 ? K617_LOOP : 0,
                          static_cast<uint8_t>(v * 8));
                     k617_voice& x = c.voice[v];
                     // These replace the targets hold() made equal to the current volumes, so they
                     // must come after it. Voice 1 climbs from 8 towards 247 and 255 in front;
                     // voice 31 falls from 248 towards 37 and 225.
                     x.vol_front = static_cast<uint16_t>(0xFF00 - v * 0x0701);
                     x.vol_rear = static_cast<uint16_t>(v * 0x0805);
                     // The top byte lies above the 24-bit sample address. Voice 5 starts at
                     // 0x7F0200C8; when it loops from 0xCF to 0xCA, the oracle's rules keep the
                     // bank and drop that byte, giving 0x000200CA.
                     x.position = 0x7F000000u | (v % 3) << 16 | static_cast<uint32_t>(v * 40);
                     x.start = static_cast<uint16_t>(v * 40);
                     x.end = static_cast<uint16_t>(v * 40 + 7);
                     x.loop = static_cast<uint16_t>(v * 40 + 2);
                 });
             }
         },
         300},
        {"samples beyond the memory read as 0",
         [](chip_pair& p) {
             // The memory is 0x1000 bytes, so the loop from 0x0FF0 to 0x1010 runs over its last 16
             // bytes and then 17 addresses beyond it.
             for (uint32_t v = 0; v < 32; v++)
                 key_on(p, v, K617_LOOP, 0, static_cast<uint16_t>(0x0FF0 + v), 0x1010, 0x0FF0, 0xFFFF, 0xFFFF,
                        0xFFFF);
         },
         300},
    };
    for (const form& fm : forms()) {
        for (const auto& c : cases) {
            // Blocks of 1 and 3 make the voices' state pass through the records between calls very
            // often; 64 lets ends and loops fall deep inside one call.
            for (uint32_t block : {1u, 3u, 64u}) {
                chip_pair p(0x1000, 16);
                p.generate = fm.generate;
                c.setup(p);
                // Whole blocks are run, so the total can pass c.frames: 300 frames in blocks of 64
                // become 320. The first difference ends this block size only.
                for (uint32_t done = 0; done < c.frames; done += block)
                    if (!p.run(block, std::string(fm.name) + ": " + c.what + ", blocks of " + std::to_string(block)))
                        break;
            }
        }
    }
}

// Everything is drawn from the seed, so each form gets the same programs and a reported seed and
// round can be repeated. State carries over from round to round, and the first difference ends the
// whole test.
TEST(K617Lanes, RandomProgramsMatchTheReference)
{
    for (const form& fm : forms()) {
        for (uint32_t seed = 1; seed <= 40; seed++) {
            std::mt19937 rng(seed);
            // Every fourth seed has a memory much smaller than one bank, so many reads fall beyond
            // it. The larger one holds banks 0 to 3, while programs name banks up to 5.
            chip_pair p(seed % 4 == 0 ? 0x2345 : 0x40000, seed);
            p.generate = fm.generate;
            auto r16 = [&] { return static_cast<uint16_t>(rng()); };
            for (int round = 0; round < 80; round++) {
                const std::string where =
                    std::string(fm.name) + ", seed " + std::to_string(seed) + " round " + std::to_string(round);
                // Whole voices programmed and keyed on, short ranges so ends and loops come often.
                for (int k = static_cast<int>(rng() % 6); k > 0; k--) {
                    const uint16_t start = static_cast<uint16_t>(rng() % 3 == 0 ? 0xFFF0 + rng() % 16 : rng());
                    const uint16_t freqs[5] = {0, 0xFFFF, static_cast<uint16_t>(0xFFF0 + rng() % 16),
                                               static_cast<uint16_t>(rng() % 0x2000), r16()};
                    // From four below start to 19 above it. An end below start is met soon by a
                    // voice running backwards, but by a forward one only after nearly a whole
                    // bank.
                    const uint16_t end = static_cast<uint16_t>(start + rng() % 24 - 4);
                    const uint16_t loop = static_cast<uint16_t>(start + rng() % 12);
                    // Each value is drawn in its own statement. Drawn inside the call to key_on,
                    // their order would be up to the compiler, and a seed would not mean the same
                    // program everywhere.
                    const uint32_t voice = rng() % 32;
                    const uint16_t flags = static_cast<uint16_t>(rng() & 0x3BFF);
                    const uint16_t bank = static_cast<uint16_t>(rng() % 6);
                    const uint16_t freq = freqs[rng() % 5];
                    const uint16_t front = r16(), rear = r16();
                    key_on(p, voice, flags, bank, start, end, loop, freq, front, rear);
                }
                // Register traffic between blocks, some with partial masks, and key passes.
                for (int k = static_cast<int>(rng() % 12); k > 0; k--) {
                    // A quarter of the writes are key passes. The rest reach up to 259, four past
                    // the last voice register.
                    const uint32_t reg = rng() % 4 == 0 ? uint32_t{K617_REG_KEY} : static_cast<uint32_t>(rng() % 260);
                    const uint16_t mask = rng() % 3 == 0 ? static_cast<uint16_t>(rng() % 2 ? 0x00FF : 0xFF00) : 0xFFFF;
                    const uint16_t value = r16();
                    p.write(reg, value, mask);
                }
                // Now and then a record changed behind the registers' back.
                if (rng() % 5 == 0) {
                    const uint32_t v = rng() % 32;
                    // These are drawn before the lambda because poke() calls it once for each
                    // chip; draws inside it would give the two chips different values.
                    const uint32_t counter = rng() % 4 == 0 ? static_cast<uint32_t>(rng()) : r16();
                    const int16_t sample = static_cast<int16_t>(r16()), previous = static_cast<int16_t>(r16());
                    const uint8_t cur[4] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                            static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
                    p.poke([&](k617_chip& c) {
                        c.voice[v].counter = counter;
                        c.voice[v].sample = sample;
                        c.voice[v].previous = previous;
                        std::memcpy(c.voice[v].cur, cur, 4);
                    });
                }
                // Mostly one to three frames, so that register writes land between nearly all
                // positions of a voice, with a longer block now and then.
                const uint32_t n = rng() % 4 == 0 ? 1 + rng() % 300 : 1 + rng() % 3;
                if (!p.run(n, where))
                    return;
            }
        }
    }
}

}  // namespace
