/*
 * Tests the k617 chip model from register writes through to the mixed four-channel output. The
 * tests build chip_fixture objects, start voices through reg and key_on or place them in a playing
 * state with hold, then step k617_generate and compare voice state or output with values worked
 * out independently. A key-on leaves the counter at 0xFFFF, so a voice at frequency 0xFFFF fetches
 * one sample per frame; samples relies on this to return the fetches as a plain list. The last two
 * tests run longer stretches, checking pitch and level and that block size does not matter.
 */
#include "sound/k617.h"
#include "tests/sound/tone_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A chip over a sample memory of its own, with helpers that program voices
// through the registers the way the MCU does.
struct chip_fixture {
    // The chip plays from this buffer after k617_init, and tests fill it later, so it must not be
    // resized, nor the fixture copied: the chip would still read the old storage.
    std::vector<uint8_t> mem;
    k617_chip chip;

    explicit chip_fixture(uint32_t size = 0x40000) : mem(size, 0) { k617_init(&chip, mem.data(), size); }

    void reg(uint32_t voice, uint32_t field, uint16_t value) { k617_write(&chip, voice * 8 + field, value, 0xFFFF); }

    // Fills all eight registers of the voice, then triggers the key pass. Volumes start from 0
    // after a key-on and ramp up, so early output is quieter than vol_front and vol_rear suggest.
    void key_on(uint32_t voice, uint16_t flags, uint16_t bank, uint16_t start, uint16_t end, uint16_t loop,
                uint16_t freq, uint16_t vol_front = 0xFFFF, uint16_t vol_rear = 0)
    {
        reg(voice, 0, vol_front);
        reg(voice, 1, vol_rear);
        reg(voice, 2, freq);
        reg(voice, 4, bank);
        reg(voice, 5, start);
        reg(voice, 6, end);
        reg(voice, 7, loop);
        // K617_KEY_ON is only a request here; the voice starts at the key register write below.
        // That write needs the full mask, its value does not matter, and it serves every voice
        // with a pending request.
        reg(voice, 3, static_cast<uint16_t>(flags | K617_KEY_ON));
        k617_write(&chip, K617_REG_KEY, 0, 0xFFFF);
    }

    // One frame at a time; returns the voice's fetched sample after each.
    std::vector<int16_t> samples(uint32_t voice, int frames)
    {
        std::vector<int16_t> got;
        int16_t out[4];
        // A voice keeps only its two latest samples, so a longer block would hide fetches. Every
        // voice on the chip advances, not just the one being read.
        for (int i = 0; i < frames; i++) {
            k617_generate(&chip, out, 1);
            got.push_back(chip.voice[voice].sample);
        }
        return got;
    }

    // A voice put straight into a playing state, volume already ramped.
    void hold(uint32_t voice, int16_t sample, int16_t previous, uint16_t counter, uint16_t flags, uint8_t vol_fl)
    {
        k617_voice& v = chip.voice[voice];
        v.sample = sample;
        v.previous = previous;
        v.counter = counter;
        // With frequency 0 the counter stays put: nothing is fetched, no volume ramps, and the
        // counter passed in remains the interpolation fraction.
        v.freq = 0;
        v.flags = static_cast<uint16_t>(flags | K617_BUSY);
        v.vol_front = static_cast<uint16_t>(vol_fl << 8);
        v.cur[0] = vol_fl;
    }

    int16_t frame_fl()
    {
        int16_t out[4];
        k617_generate(&chip, out, 1);
        return out[0];
    }
};

std::vector<int16_t> linear(std::initializer_list<uint8_t> bytes)
{
    // A linear byte is the high half of a signed 16-bit sample: 0x11 gives 0x1100 and 0x80 gives
    // -32768.
    std::vector<int16_t> v;
    for (uint8_t b : bytes)
        v.push_back(static_cast<int16_t>(static_cast<uint16_t>(b << 8)));
    return v;
}

// Sample memory whose bytes tell their address apart from its neighbours and
// from the same address in the next banks.
void fill_addresses(chip_fixture& f, uint32_t from, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t a = from + i;
        // The + 1 keeps address 0 from looking like silence, and 0x40 per bank separates equal
        // offsets: 0x10002 holds 0x43, 0x20002 holds 0x83. The range must fit inside mem.
        f.mem[a] = static_cast<uint8_t>(a + 1 + (a >> 16) * 0x40);
    }
}

TEST(K617, MuLawTable)
{
    chip_fixture f;
    const struct { int index; int value; } cases[] = {
        {0, 0}, {1, 32}, {15, 480}, {16, 512}, {17, 576}, {127, 31232}, {128, -32}, {255, -31264},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.chip.ulaw[c.index], c.value) << "entry " << c.index;
    // Stops at 126 so that i + 1 stays in the positive half; entry 255 is covered by the table
    // above. The negative half sits 32 below the mirror image, so entry 128 is -32 and only entry
    // 0 is zero.
    for (int i = 0; i < 127; i++) {
        EXPECT_LT(f.chip.ulaw[i], f.chip.ulaw[i + 1]) << i;
        EXPECT_EQ(f.chip.ulaw[128 + i], -(f.chip.ulaw[i] + 32)) << i;
    }
}

TEST(K617, RegistersResetReadWriteAndMasks)
{
    chip_fixture f;
    for (uint32_t r = 0; r < 256; r++)
        k617_write(&f.chip, r, static_cast<uint16_t>(0x1000 + r), 0xFFFF);
    // Written after the voice registers and before they are read back, so a control write that
    // spilled into a voice would show.
    k617_write(&f.chip, K617_REG_CONTROL, 0xBEEF, 0xFFFF);
    for (uint32_t r = 0; r < 256; r++)
        ASSERT_EQ(k617_read(&f.chip, r), 0x1000 + r) << r;
    EXPECT_EQ(f.chip.voice[3].freq, 0x1000 + 3 * 8 + 2);  // field order: volumes, freq, flags, ...
    EXPECT_EQ(f.chip.voice[31].loop, 0x1000 + 255);
    EXPECT_EQ(k617_read(&f.chip, K617_REG_CONTROL), 0xBEEF);

    // Only the bits of the mask change.
    k617_write(&f.chip, 9, 0xAB00, 0xFF00);
    // Register 9 is voice 1's rear volume and held 0x1009; the masked write replaces the high byte
    // and keeps 0x09.
    EXPECT_EQ(k617_read(&f.chip, 9), 0xAB09);
    k617_write(&f.chip, K617_REG_CONTROL, 0x0012, 0x00FF);
    EXPECT_EQ(k617_read(&f.chip, K617_REG_CONTROL), 0xBE12);

    // Registers outside the map hold nothing.
    for (uint32_t r : {0x100u, 0x1FFu, 0x201u, 0x202u, 0x203u, 0x7FFu}) {
        k617_write(&f.chip, r, 0xFFFF, 0xFFFF);
        EXPECT_EQ(k617_read(&f.chip, r), 0) << std::hex << r;
    }

    k617_reset(&f.chip);
    for (uint32_t r = 0; r < 256; r++)
        ASSERT_EQ(k617_read(&f.chip, r), 0) << r;
    EXPECT_EQ(k617_read(&f.chip, K617_REG_CONTROL), 0);
    // Reset reseeds the noise register with 0x1234 instead of clearing it; the noise test derives
    // its first values from this seed.
    EXPECT_EQ(f.chip.noise, 0x1234);
    EXPECT_EQ(f.chip.ulaw[255], -31264);  // the table survives a reset
}

TEST(K617, KeyPassNeedsTheFullMaskAndTakesOnlyRequestingVoices)
{
    chip_fixture f;
    f.reg(2, 4, 0x0105);
    f.reg(2, 5, 0x0203);
    f.reg(2, 3, K617_KEY_ON | K617_LOOPED | 0x1000);
    f.reg(5, 3, K617_LOOP);
    f.chip.voice[2].cur[0] = 9;

    // All data bits are set but the mask is partial, so no key pass runs and the request stays
    // pending.
    k617_write(&f.chip, K617_REG_KEY, 0xFFFF, 0x00FF);
    EXPECT_EQ(f.chip.voice[2].flags, K617_KEY_ON | K617_LOOPED | 0x1000);

    k617_write(&f.chip, K617_REG_KEY, 0, 0xFFFF);
    const k617_voice& v = f.chip.voice[2];
    // The pass consumes K617_KEY_ON, clears a stale K617_LOOPED and sets K617_BUSY, while the
    // unrelated bit 0x1000 survives.
    EXPECT_EQ(v.flags, K617_BUSY | 0x1000);
    EXPECT_EQ(v.position, 0x01050203u);  // the bank's high byte is carried in bits 24-31
    EXPECT_EQ(v.counter, 0xFFFFu);
    EXPECT_EQ(v.cur[0], 0);
    EXPECT_EQ(f.chip.voice[5].flags, K617_LOOP);

    // Key-off stops; both requests at once start and stop in one pass.
    f.reg(2, 3, K617_BUSY | K617_KEY_OFF);
    k617_write(&f.chip, K617_REG_KEY, 0, 0xFFFF);
    EXPECT_EQ(f.chip.voice[2].flags, 0);
    f.reg(7, 3, K617_KEY_ON | K617_KEY_OFF);
    k617_write(&f.chip, K617_REG_KEY, 0, 0xFFFF);
    EXPECT_EQ(f.chip.voice[7].flags, 0);
    // The counter shows that the start half did run before the stop half cleared the flags.
    EXPECT_EQ(f.chip.voice[7].counter, 0xFFFFu);
}

TEST(K617, OneShotPlaysToTheEndThenStops)
{
    chip_fixture f;
    f.mem[0x20000] = 0x11;
    f.mem[0x20001] = 0x22;
    f.mem[0x20002] = 0x33;
    f.mem[0x20003] = 0x44;
    f.key_on(0, 0, 2, 0x0000, 0x0003, 0, 0xFFFF);
    // The end address is exclusive for a one-shot: reaching 3 yields 0 instead of 0x44, and the
    // sample then stays 0.
    EXPECT_EQ(f.samples(0, 6), linear({0x11, 0x22, 0x33, 0, 0, 0}));
    EXPECT_FALSE(f.chip.voice[0].flags & K617_BUSY);
    EXPECT_TRUE(f.chip.voice[0].flags & K617_KEY_OFF);
}

TEST(K617, SamplePathsTable)
{
    struct voice_case {
        const char* name;
        uint16_t flags, bank, start, end, loop;
        int frames;
        std::vector<uint32_t> addresses;  // addresses fetched, in order; 0xFFFFFFFF: the one-shot's final 0
    };
    const uint32_t Z = 0xFFFFFFFF;
    // Loops play their end address, one-shots do not. A bidirectional loop plays each turning
    // point once (3, 4, 3), and a link goes on at the loop offset in another bank, here 0x20010. A
    // one-shot running past 0xFFFF enters the next bank, while a loop ending at 0xFFFF jumps back
    // within its own.
    const voice_case cases[] = {
        {"loop", K617_LOOP, 0, 0x0000, 0x0004, 0x0002, 9, {0, 1, 2, 3, 4, 2, 3, 4, 2}},
        {"bidirectional", K617_LOOP | K617_REVERSE, 0, 0x0000, 0x0004, 0x0001, 12,
         {0, 1, 2, 3, 4, 3, 2, 1, 2, 3, 4, 3}},
        {"link", K617_LOOP | K617_LINK, 1, 0x0002, 0x0004, 0x0010, 6, {0x10002, 0x10003, 0x10004, 0x20010, 0x20011, 0x20012}},
        {"reverse one-shot", K617_REVERSE, 0, 0x0005, 0x0002, 0, 5, {5, 4, 3, Z, Z}},
        {"bank steps on wrap", 0, 1, 0xFFFF, 0x0001, 0, 3, {0x1FFFF, 0x20000, Z}},
        {"loop stays in bank", K617_LOOP, 1, 0xFFFE, 0xFFFF, 0xFFFE, 5, {0x1FFFE, 0x1FFFF, 0x1FFFE, 0x1FFFF, 0x1FFFE}},
    };
    for (const voice_case& c : cases) {
        SCOPED_TRACE(c.name);
        chip_fixture f;
        fill_addresses(f, 0, 0x30000);
        f.key_on(0, c.flags, c.bank, c.start, c.end, c.loop, 0xFFFF);
        std::vector<int16_t> want;
        for (uint32_t a : c.addresses)
            want.push_back(a == Z ? 0 : static_cast<int16_t>(static_cast<uint16_t>(f.mem[a] << 8)));
        EXPECT_EQ(f.samples(0, c.frames), want);
    }
}

TEST(K617, LoopSetsLoopedAtTheFirstWrap)
{
    chip_fixture f;
    fill_addresses(f, 0, 0x20);
    f.key_on(0, K617_LOOP, 0, 0x0000, 0x0010, 0x0008, 0xFFFF);
    std::vector<int16_t> want;
    for (uint32_t a = 0; a < 0x10; a++)
        want.push_back(static_cast<int16_t>(f.mem[a] << 8));
    // Sixteen frames fetch 0x00 to 0x0F, one short of the end, so K617_LOOPED must still be clear.
    EXPECT_EQ(f.samples(0, 16), want);
    EXPECT_FALSE(f.chip.voice[0].flags & K617_LOOPED);
    want.clear();
    // The first round is just the end sample 0x10, then two full passes of 0x08 to 0x10 follow: 1
    // + 9 + 9 = 19 frames.
    for (int r = 0; r < 3; r++)
        for (uint32_t a = (r ? 0x08 : 0x10); a <= 0x10; a++)
            want.push_back(static_cast<int16_t>(f.mem[a] << 8));
    EXPECT_EQ(f.samples(0, static_cast<int>(want.size())), want);
    EXPECT_TRUE(f.chip.voice[0].flags & K617_LOOPED);
    EXPECT_TRUE(f.chip.voice[0].flags & K617_BUSY);
}

TEST(K617, SampleCodingAndMemoryLimit)
{
    chip_fixture f(0x100);
    f.mem[0] = 0x80;
    f.mem[1] = 0x81;
    f.mem[0xFF] = 0x7F;
    // The end, 0x0200, lies beyond the 0x100 bytes of memory, so a 0 from voice 2 comes from the
    // memory limit and not from a one-shot stopping.
    f.key_on(0, 0, 0, 0x0000, 0x0200, 0, 0xFFFF);
    f.key_on(1, K617_ULAW, 0, 0x0000, 0x0200, 0, 0xFFFF);
    f.key_on(2, 0, 0, 0x00FF, 0x0200, 0, 0xFFFF);
    int16_t out[8];
    // Two frames make two fetches, which leaves the first in previous and the second in sample.
    k617_generate(&f.chip, out, 2);
    EXPECT_EQ(f.chip.voice[0].sample, -32512);  // 0x81 << 8
    EXPECT_EQ(f.chip.voice[0].previous, -32768);
    EXPECT_EQ(f.chip.voice[1].previous, -32);
    EXPECT_EQ(f.chip.voice[1].sample, f.chip.ulaw[0x81]);
    EXPECT_EQ(f.chip.voice[2].previous, 0x7F00);
    EXPECT_EQ(f.chip.voice[2].sample, 0);  // address 0x100 is past the memory
}

TEST(K617, NoiseAdvancesTheSharedRegisterPerSampleStep)
{
    chip_fixture f;
    f.key_on(0, K617_NOISE, 0, 0x0100, 0x0100, 0, 0xFFFF);
    f.key_on(1, K617_NOISE, 0, 0x0100, 0x0100, 0, 0xFFFF);
    int16_t out[4];
    k617_generate(&f.chip, out, 1);
    // Voices draw in order from one register: 0x1234 is even and shifts to 0x091A for voice 0,
    // which is even too and shifts to 0x048D for voice 1.
    EXPECT_EQ(static_cast<uint16_t>(f.chip.voice[0].sample), 0x091A);
    EXPECT_EQ(static_cast<uint16_t>(f.chip.voice[1].sample), 0x048D);
    EXPECT_EQ(f.chip.voice[0].position, 0x0100u);  // noise does not move the position
    EXPECT_TRUE(f.chip.voice[0].flags & K617_BUSY);

    // Against the register's own rule over many steps.
    uint16_t ref = 0x048D;
    for (int i = 0; i < 1000; i++) {
        k617_generate(&f.chip, out, 1);
        for (int v = 0; v < 2; v++) {
            // An odd value also flips the 0xFFF6 bits: 0x048D shifts to 0x0246 and becomes 0xFDB0.
            ref = static_cast<uint16_t>((ref >> 1) ^ ((ref & 1) ? 0xFFF6 : 0));
            ASSERT_EQ(static_cast<uint16_t>(f.chip.voice[v].sample), ref) << "step " << i;
        }
    }
}

TEST(K617, FrequencySetsTheFetchRate)
{
    chip_fixture f;
    fill_addresses(f, 0, 0x100);
    f.key_on(0, 0, 0, 0, 0x00FF, 0, 0xFFFF);
    f.key_on(1, 0, 0, 0, 0x00FF, 0, 0x8000);
    f.key_on(2, 0, 0, 0, 0x00FF, 0, 0x0000);
    int16_t out[4];
    for (int i = 0; i < 200; i++)
        k617_generate(&f.chip, out, 1);
    EXPECT_EQ(f.chip.voice[0].position, 200u);
    // From 0xFFFF, adding 0x8000 carries on frames 1, 3, 5 and so on up to 199, which makes 100
    // fetches.
    EXPECT_EQ(f.chip.voice[1].position, 100u);
    EXPECT_EQ(f.chip.voice[2].position, 0u);  // frequency 0 never passes the key-on counter
}

TEST(K617, InterpolationFloorsAndSurvivesFullRangeDifferences)
{
    struct interp_case { int16_t sample, previous; uint16_t counter; };
    const interp_case cases[] = {
        {0x4000, 0, 0x8000},          {-32768, 32767, 0xFFFF}, {32767, -32768, 0xFFFF},
        {-32768, 32512, 0x7FFF},      {100, 101, 0x0001},      {-5, 5, 0xC000},
        {0x1234, 0x1234, 0xABCD},
    };
    for (const auto& c : cases) {
        chip_fixture f;
        f.hold(0, c.sample, c.previous, c.counter, 0, 0xFF);
        // Doubles keep this exact: a full-range difference of 65,535 times 0xFFFF does not fit in
        // 32 bits.
        const double d = static_cast<double>(c.sample) - c.previous;
        const double s = c.previous + std::floor(d * c.counter / 65536.0);
        // Each stage rounds down, not toward zero. For -5 after 5 at 0xC000, -7.5 becomes -8, the
        // sample -3, and the output -1; truncation would give 0.
        const double want = std::floor(std::floor(s * 255.0 / 256.0) / 8.0);
        EXPECT_EQ(f.frame_fl(), static_cast<int16_t>(want))
            << c.sample << " " << c.previous << " " << c.counter;
        chip_fixture g;
        g.hold(0, c.sample, c.previous, c.counter, K617_NO_INTERP, 0xFF);
        EXPECT_EQ(g.frame_fl(), static_cast<int16_t>(std::floor(std::floor(c.sample * 255.0 / 256.0) / 8.0)));
    }
}

TEST(K617, MixSumsVoicesAndWrapsPastSixteenBits)
{
    for (int voices : {1, 8, 12, 32}) {
        chip_fixture f;
        for (int v = 0; v < voices; v++)
            f.hold(static_cast<uint32_t>(v), 32767, 0, 0, K617_NO_INTERP, 0xFF);
        // One voice contributes 32,639. Eight give 32,639 after the shift and just fit; twelve
        // give 48,958, which wraps to -16,578 because the mix does not clip.
        const int32_t sum = voices * ((32767 * 255) >> 8);
        EXPECT_EQ(f.frame_fl(), static_cast<int16_t>(static_cast<uint16_t>(sum >> 3))) << voices;
    }
    chip_fixture f8;
    for (uint32_t v = 0; v < 8; v++)
        f8.hold(v, 32767, 0, 0, K617_NO_INTERP, 0xFF);
    EXPECT_EQ(f8.frame_fl(), 32639);
    chip_fixture f12;
    for (uint32_t v = 0; v < 12; v++)
        f12.hold(v, 32767, 0, 0, K617_NO_INTERP, 0xFF);
    EXPECT_LT(f12.frame_fl(), 0);
}

TEST(K617, ChannelInversionAndVolumes)
{
    struct inv_case { uint16_t flags; int sign[4]; };
    const inv_case cases[] = {
        {0, {1, 1, 1, 1}},
        {K617_INV_FL, {-1, 1, 1, 1}},
        {K617_INV_FR_RR, {1, -1, 1, -1}},
        {K617_INV_RL, {1, 1, -1, 1}},
        {K617_INV_FL | K617_INV_FR_RR | K617_INV_RL, {-1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        chip_fixture f;
        f.hold(0, 8000, 0, 0, static_cast<uint16_t>(K617_NO_INTERP | c.flags), 0x80);
        k617_voice& v = f.chip.voice[0];
        v.vol_front = 0x8040;
        v.vol_rear = 0x2010;
        const uint8_t vols[4] = {0x80, 0x40, 0x20, 0x10};
        std::memcpy(v.cur, vols, 4);
        int16_t out[4];
        k617_generate(&f.chip, out, 1);
        // The sign must go in before the final shift: the fourth channel gives 500 >> 3 = 62, but
        // inverted -500 >> 3 = -63.
        for (int ch = 0; ch < 4; ch++)
            EXPECT_EQ(out[ch], ((c.sign[ch] * 8000 * vols[ch]) >> 8) >> 3) << "flags " << c.flags << " ch " << ch;
    }
}

TEST(K617, VolumesRampOneStepPerCounterCrossing)
{
    chip_fixture f;
    f.key_on(0, 0, 0, 0, 0x00FF, 0, 0x8000, 0x0302, 0x0100);
    const k617_voice& v = f.chip.voice[0];
    // At 0x8000 per frame each frame crosses a multiple of 0x8000, so each channel moves one step
    // per frame until it meets its own target. The high byte of each volume register belongs to
    // the first channel of its pair.
    const uint8_t want[5][4] = {{1, 1, 1, 0}, {2, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}};
    int16_t out[4];
    for (const auto& w : want) {
        k617_generate(&f.chip, out, 1);
        EXPECT_EQ(0, std::memcmp(v.cur, w, 4));
    }
    // Down again, one step per crossing.
    f.reg(0, 0, 0x0100);
    k617_generate(&f.chip, out, 1);
    EXPECT_EQ(v.cur[0], 2);
    EXPECT_EQ(v.cur[1], 1);
    // A slow voice crosses seldom and ramps as slowly.
    chip_fixture g;
    g.key_on(0, 0, 0, 0, 0x00FF, 0, 0x0100, 0xFF00);
    // The first frame leaves the counter at 0xFF; 127 more reach 0x7FFF, and the next one passes
    // 0x8000.
    for (int i = 0; i < 0x80; i++)
        k617_generate(&g.chip, out, 1);
    EXPECT_EQ(g.chip.voice[0].cur[0], 1);  // crossed 0x10000 at once, 0x8000 not yet
    k617_generate(&g.chip, out, 1);
    EXPECT_EQ(g.chip.voice[0].cur[0], 2);
}

TEST(K617, OneKilohertzToneFromALoopedSine)
{
    // 64 samples per period at 0xC000 per frame gives 85,333.33 * 0.75 / 64 = 1,000 Hz.
    chip_fixture f;
    for (int i = 0; i < 64; i++)
        f.mem[0x100 + i] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(100 * std::sin(2 * k_tone_pi * i / 64))));
    // The loop end is played, so 0x0100 to 0x013F is exactly 64 samples; an end of 0x0140 would
    // lower the pitch.
    f.key_on(3, K617_LOOP, 0, 0x0100, 0x013F, 0x0100, 0xC000, 0xFF40, 0x0000);
    const uint32_t frames = 8533 * 2;
    std::vector<int16_t> out(frames * 4);
    k617_generate(&f.chip, out.data(), frames);
    const double rate = 16384000.0 / 192.0;
    // Skips the volume ramp: at 0xC000 every frame crosses a step, so 255 is reached within 255
    // frames.
    std::vector<int16_t> tail(out.begin() + 4 * 1024, out.end());
    const double fl = tone_amplitude(tail, 0, 4, 1000.0, rate);
    const double fr = tone_amplitude(tail, 1, 4, 1000.0, rate);
    // 100 << 8 at volume 255 and 64, each /256 and /8.
    EXPECT_NEAR(fl, 100 * 256 * 255 / 256.0 / 8, 150);
    EXPECT_NEAR(fr, 100 * 256 * 64 / 256.0 / 8, 50);
    EXPECT_LT(tone_amplitude(tail, 0, 4, 1500.0, rate), fl / 50);
    EXPECT_LT(tone_amplitude(tail, 0, 4, 500.0, rate), fl / 50);
    EXPECT_EQ(tone_rms(tail, 2, 4), 0.0);
    EXPECT_EQ(tone_rms(tail, 3, 4), 0.0);
}

TEST(K617, GenerateInBlocksEqualsFrameByFrame)
{
    const uint32_t seed = 617;
    std::mt19937 rng(seed);
    chip_fixture a, b;
    for (uint32_t i = 0; i < a.mem.size(); i++)
        a.mem[i] = b.mem[i] = static_cast<uint8_t>(rng());
    for (uint32_t v = 0; v < 32; v++) {
        // Random draws go into locals first so that both chips receive identical values; drawing
        // again for b would desynchronise them.
        const uint16_t flags = static_cast<uint16_t>(rng() & 0x03FF & ~K617_BACKWARD);
        const uint16_t freq = static_cast<uint16_t>(rng());
        const uint16_t start = static_cast<uint16_t>(rng()), end = static_cast<uint16_t>(start + (rng() & 0xFF));
        const uint16_t vol = static_cast<uint16_t>(rng()), bank = static_cast<uint16_t>(rng() & 3);
        a.key_on(v, flags, bank, start, end, start, freq, vol, vol);
        b.key_on(v, flags, bank, start, end, start, freq, vol, vol);
    }
    std::vector<int16_t> oa(4 * 3000), ob(4 * 3000);
    k617_generate(&a.chip, oa.data(), 3000);
    // 3,000 is not a multiple of 7, so the last block has 4 frames and must not write past the
    // buffer.
    for (uint32_t i = 0; i < 3000; i += 7)
        k617_generate(&b.chip, ob.data() + 4 * i, std::min(7u, 3000 - i));
    EXPECT_EQ(oa, ob) << "seed " << seed;
    // Equal output could still hide a differing position, counter or flag, so the voices' final
    // state is compared as well.
    EXPECT_EQ(0, std::memcmp(&a.chip.voice, &b.chip.voice, sizeof a.chip.voice));
}

}  // namespace
