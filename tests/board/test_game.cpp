// Quellfire's descriptor facts that callers rely on, the program loader, the
// EEPROM default byte and the autoplay hook.
#include "board/hx40_hw.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/qf_game.h"
#include "tests/board/runtime_fixture.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exact, case-sensitive match on the disk name. Returns null when no entry has it, so callers
// check the result before they read a size through it.
const hx40_rom* find_rom(const char* name)
{
    for (uint32_t i = 0; i < game.rom_count; i++)
        if (std::strcmp(game.roms[i].disk_name, name) == 0)
            return &game.roms[i];
    return nullptr;
}

// The ASSERT macros return from this helper alone: a failed open marks the test as failed, but the
// calling test carries on.
void write_file(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(p.string().c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    // An empty vector skips the write, yet the open above has already made a zero-length file. The
    // "last lane empty" row of the loader test depends on that.
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

// A null value removes the variable, which is not the same as setting it to an empty text; the
// tests use both forms.
void set_env(const char* name, const char* value)
{
    if (value)
        ASSERT_EQ(plat_setenv(name, value), 0);
    else
        ::unsetenv(name);
}

} // namespace

// ---- Descriptor ------------------------------------------------------------------

TEST(GameDesc, RomSetIsThirtyOneFilesOfTheKnownTotal)
{
    // Compares addresses, not contents: the descriptor must point at k_roms itself, so the checks
    // below may index either one.
    ASSERT_EQ(game.roms, k_roms);
    ASSERT_EQ(game.rom_count, 31u);
    uint64_t total = 0;
    for (uint32_t i = 0; i < game.rom_count; i++) {
        const hx40_rom& r = game.roms[i];
        total += r.size;
        EXPECT_EQ(r.other_name, nullptr) << r.disk_name;
        // Looking back at the earlier entries compares each pair once. Unique names are what let
        // find_rom stop at its first hit.
        for (uint32_t j = 0; j < i; j++)
            EXPECT_STRNE(r.disk_name, game.roms[j].disk_name);
    }
    // The total is 43.5 MiB, so a changed size in a single entry shows up here even where no other
    // test looks at that file.
    EXPECT_EQ(total, 45613056u);
    // The program lanes lead the table with their zip spellings.
    for (int i = 0; i < 4; i++) {
        // Entry 0 must be "qv2verb.1" on disk and "qv2ver-b.1" in the zip. Table order runs .1 to
        // .4, while the loader takes the same files from .4 down to .1.
        EXPECT_EQ(std::string(k_roms[i].disk_name), "qv2verb." + std::to_string(i + 1));
        EXPECT_EQ(std::string(k_roms[i].zip_name), "qv2ver-b." + std::to_string(i + 1));
        EXPECT_EQ(k_roms[i].size, 0x100000u);
    }
    for (uint32_t i = 4; i < game.rom_count; i++)
        EXPECT_EQ(k_roms[i].zip_name, nullptr) << k_roms[i].disk_name;
}

// Every file another subsystem opens by name must be in the set, and the
// buffers the descriptor sizes must hold what those files give.
TEST(GameDesc, NamedFilesAreInTheSetAndFitTheirBuffers)
{
    const hx40_rom* mcu = find_rom(game.mcu_rom);
    ASSERT_NE(mcu, nullptr);
    EXPECT_GE(mcu->size, 524288u);

    const hx40_rom* wa = find_rom(game.wave_rom_a);
    const hx40_rom* wb = find_rom(game.wave_rom_b);
    ASSERT_TRUE(wa && wb);
    // The first wave file must end at or before the start of the second, and the second must end
    // inside the buffer. Summing in 64 bits keeps a large offset from wrapping round to a small,
    // passing value.
    EXPECT_LE(uint64_t(game.wave_offset_a) + wa->size, game.wave_offset_b);
    EXPECT_LE(uint64_t(game.wave_offset_b) + wb->size, game.wave_size);

    // Fatal because the count bounds the loop below. Six files of 2 MiB each would need a sprite
    // buffer of 12 MiB.
    ASSERT_LE(game.sprite_rom_count, 6u);
    EXPECT_LE(uint64_t(game.sprite_rom_count) * 2097152u, game.sprite_size);
    for (uint32_t i = 0; i < game.sprite_rom_count; i++) {
        const hx40_rom* r = find_rom(game.sprite_roms[i]);
        ASSERT_NE(r, nullptr) << game.sprite_roms[i];
        EXPECT_EQ(r->size, 2097152u);
    }
    // Slots in this array may be null and are skipped; a name that is present has to be in the
    // set.
    for (const char* cg : game.cg_roms) {
        if (cg) {
            EXPECT_NE(find_rom(cg), nullptr) << cg;
        }
    }
    EXPECT_NE(find_rom(game.ccr_lo_rom), nullptr);
    EXPECT_NE(find_rom(game.ccr_hi_rom), nullptr);

    // Fatal because the count is used as an index below, including one step past the last name.
    ASSERT_EQ(game.point_files, 3u);
    for (const auto* lane : {game.point_lo, game.point_mid, game.point_hi}) {
        for (uint32_t i = 0; i < game.point_files; i++) {
            const hx40_rom* r = find_rom(lane[i]);
            ASSERT_NE(r, nullptr) << lane[i];
            EXPECT_EQ(r->size, 524288u);
        }
        // Each lane's list carries a null after its three names, so it can be walked by count or
        // up to the null.
        EXPECT_EQ(lane[game.point_files], nullptr);
    }
}

// Pins the descriptor's wiring. Hooks and tables are compared by address, so swapping in another
// function with the same behaviour still fails here.
TEST(GameDesc, HooksTagsAndInputTables)
{
    EXPECT_STREQ(game.tag, "QF");
    EXPECT_STREQ(game.short_name, "qf");
    EXPECT_STREQ(game.zip_name, "quellfir.zip");
    EXPECT_EQ(game.board, &qf_board);
    EXPECT_STREQ(qf_board.tag, "QF");
    EXPECT_EQ(qf_board.load_program, qf_load_program);
    EXPECT_EQ(qf_board.init, qf_load_eeprom);
    EXPECT_EQ(qf_board.read_hook, hx40_gun_read);
    EXPECT_EQ(game.reset_entry, L_110D0);
    EXPECT_EQ(game.autoplay, autoplay);
    EXPECT_EQ(game.stage, nullptr);
    EXPECT_EQ(game.polls_per_frame, 67000);
    EXPECT_EQ(game.prune, 1);
    EXPECT_EQ(game.mbox_poll, 1);
    EXPECT_EQ(game.hud.marks, hud_marks_none);
    EXPECT_EQ(game.hud.mark_count, 0u);
    EXPECT_EQ(game.hud.hud_layer, -1);

    ASSERT_EQ(game.input, &input);
    ASSERT_EQ(input.action_count, 5u);
    EXPECT_EQ(input.flags[5], 1);  // the host gets the gun-aim callback
    // Each "--press" name works the same board bits as the action of that name.
    ASSERT_EQ(game.press_count, 5u);
    // Gathers the bits of the names seen so far. A name whose bits overlap an earlier one fails
    // the zero test in the loop, so no two names can press the same input.
    uint32_t all = 0;
    for (uint32_t i = 0; i < game.press_count; i++) {
        const hx40_press_name& p = game.presses[i];
        bool found = false;
        for (uint32_t j = 0; j < input.action_count; j++)
            if (std::strcmp(input.actions[j].key_name, p.name) == 0) {
                EXPECT_EQ(input.actions[j].board_bits, p.bits) << p.name;
                found = true;
            }
        EXPECT_TRUE(found) << p.name;
        EXPECT_EQ(all & p.bits, 0u) << p.name;
        all |= p.bits;
    }
    // 0x3D is binary 111101: bits 0, 2, 3, 4 and 5 are covered between the five names, and bit 1
    // belongs to none of them.
    EXPECT_EQ(all, 0x3Du);
}

// ---- Reset entry ------------------------------------------------------------------

// The set's zip names: its own first, then the extra ones up to the first
// null, at most seven of them.
TEST(GameDesc, ZipNamesAreTheSetsThenItsExtraOnes)
{
    static const char* const none[] = {nullptr};
    // The name after the null must not appear in the result; it shows that the scan stops at the
    // null and does not skip over it.
    static const char* const two[] = {"a.zip", "b.zip", nullptr, "c.zip"};
    // Nine names against a limit of seven extras: with the set's own name in front the list holds
    // eight, and "8.zip" and "9.zip" are dropped.
    static const char* const nine[] = {"1.zip", "2.zip", "3.zip", "4.zip", "5.zip", "6.zip", "7.zip", "8.zip", "9.zip"};
    struct tcase {
        const char* what;
        const char* const* extra;
        std::vector<std::string> names;
    };
    const tcase cases[] = {
        {"no extra list", nullptr, {"set.zip"}},
        {"an empty one", none, {"set.zip"}},
        {"up to the first null", two, {"set.zip", "a.zip", "b.zip"}},
        {"at most seven", nine, {"set.zip", "1.zip", "2.zip", "3.zip", "4.zip", "5.zip", "6.zip", "7.zip"}},
    };
    for (const tcase& c : cases) {
        // Value-initialised, so every field except the two set below is zero or null.
        hx40_game g{};
        g.zip_name = "set.zip";
        g.extra_zips = c.extra;
        const hx40_zip_list list = hx40_zip_names(&g);
        std::vector<std::string> got;
        for (const char* name : list)
            got.push_back(name);
        EXPECT_EQ(got, c.names) << c.what;
        // Checks the reported size separately from the range walked above, since callers may use
        // either one.
        EXPECT_EQ(list.size(), int(c.names.size())) << c.what;
    }
    EXPECT_STREQ(hx40_zip_names(&game).names[0], game.zip_name);
}

// Runs the entry in the test's own process, so it has to come back. SYNTH_RETURN is set before the
// reload, and the reload before the call.
TEST(GameReset, EntryRunsTheResetRoutineUntilItReturns)
{
    runtime_reset();
    push_sentinel();
    set_env("SYNTH_RETURN", "1");
    synth_reload_env();
    EXPECT_EQ(game.reset_entry(), 0);
    EXPECT_EQ(rr_read(0x700000, 1), 0x04u);  // its first instruction ran
    // Puts the environment back and reloads once more, so that later tests in this process do not
    // inherit the early return.
    set_env("SYNTH_RETURN", nullptr);
    synth_reload_env();
}

// Entered by the descriptor, the program stays in its main loop: every call in
// it comes back, so the native call depth does not grow.
TEST(GameReset, EntryKeepsTheMainLoopRunning)
{
    // The statement runs in a child process, because the main loop does not return. The tick
    // budget, the hook and the exit therefore leave the other tests alone.
    EXPECT_EXIT(
        {
            runtime_reset();
            push_sentinel();
            synth_reload_env();
            synth_tick_budget = 50;
            static int32_t depth_at_first = -1;
            synth_tick_hook = [] {
                // The first tick records the native depth as the baseline. The variable is static,
                // so the hook can use it without a capture.
                if (depth_at_first < 0)
                    depth_at_first = rr_native_depth;
                if (synth_tick_calls < 1000)
                    return;
                // The pattern below wants a loop count that does not start with 0 and a depth
                // difference of exactly 0. A call that failed to come back on each pass would have
                // raised the depth by the thousandth tick.
                std::fprintf(stderr, "loops %u depth %d\n", unsigned(rr_read(0xE00000, 4)),
                             int(rr_native_depth - depth_at_first));
                // Ends the child with the expected code. Should the entry return instead, the
                // exit(1) after it makes the test fail.
                hx40_exit(0);
            };
            L_110D0();
            std::exit(1);
        },
        testing::ExitedWithCode(0), "loops [1-9][0-9]+ depth 0\n");
}

// ---- Program loader ------------------------------------------------------------------

namespace {

constexpr size_t k_mib = 0x100000;

// The program image the lanes below spell: vectors at 0 and 4, a pattern
// that differs per lane elsewhere.
std::vector<uint8_t> program_image()
{
    std::vector<uint8_t> img(4 * k_mib);
    // Byte 4 * i + lane holds i * 7 + lane, cut to 8 bits. For i = 2 the four lanes give 14, 15,
    // 16 and 17, so swapped lanes or a shifted offset change the image.
    for (size_t i = 0; i < k_mib; i++)
        for (size_t lane = 0; lane < 4; lane++)
            img[4 * i + lane] = uint8_t(i * 7 + lane);
    // Two big-endian longs, 0x00E40000 and 0x000110D0, written over the pattern at the start. The
    // second matches the address in the name of the descriptor's reset entry.
    const uint8_t vectors[8] = {0x00, 0xE4, 0x00, 0x00, 0x00, 0x01, 0x10, 0xD0};
    std::memcpy(img.data(), vectors, sizeof vectors);
    return img;
}

// Lanes count against the file numbers: lane 0, the first byte of each long, is "qv2verb.4" and
// lane 3 is "qv2verb.1".
std::string lane_name(int lane) { return "qv2verb." + std::to_string(4 - lane); }

// Writes lane files of the image into roms/; size_of(lane) gives each length.
template <class F>
void write_lanes(const std::vector<uint8_t>& img, F size_of)
{
    fs::create_directories("roms");
    for (int lane = 0; lane < 4; lane++) {
        // A negative size leaves the file out altogether, while 0 writes an empty one; the loader
        // reports these two cases differently.
        int64_t size = size_of(lane);
        if (size < 0)
            continue;
        // Bytes past the first MiB keep the 0xEE filler. The bound in the copy loop also stops it
        // from reading beyond the end of the image.
        std::vector<uint8_t> bytes(size_t(size), 0xEE);
        for (size_t i = 0; i < bytes.size() && i < k_mib; i++)
            bytes[i] = img[4 * i + size_t(lane)];
        write_file(fs::path("roms") / lane_name(lane), bytes);
    }
}

// Puts four bytes together with the highest first, whatever the host's byte order: 00 01 10 D0
// reads as 0x000110D0.
uint32_t rom_long(uint32_t a)
{
    return uint32_t(g_hx40.rom[a]) << 24 | uint32_t(g_hx40.rom[a + 1]) << 16 | uint32_t(g_hx40.rom[a + 2]) << 8 |
           g_hx40.rom[a + 3];
}

} // namespace

// Clears the ROM first, so that bytes left by an earlier load cannot make the comparison pass, and
// expects a good load to print nothing.
TEST(GameLoader, LanesInterleaveIntoTheProgramImage)
{
    scratch_dir t{"qf_game_"};
    const std::vector<uint8_t> img = program_image();
    // One extra byte in every file: only the first MiB counts.
    write_lanes(img, [](int) { return int64_t(k_mib + 1); });
    std::memset(g_hx40.rom, 0, sizeof g_hx40.rom);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(qf_load_program("roms"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rom_long(0), 0x00E40000u);
    EXPECT_EQ(rom_long(4), 0x000110D0u);
    EXPECT_EQ(std::memcmp(g_hx40.rom, img.data(), img.size()), 0);
}

// One lane is spoilt per row. The messages show the load order as well: spoiling lane 0 names file
// .4, and spoiling lane 3 names file .1.
TEST(GameLoader, MissingOrShortLanesFailWithTheirPath)
{
    struct row {
        const char* what;
        int lane;            // the lane made bad
        int64_t size;        // its length; -1: absent
        const char* message;
    };
    const row rows[] = {
        {"first lane short", 0, int64_t(k_mib - 1), "short roms/qv2verb.4\n"},
        {"first lane absent", 0, -1, "cannot open roms/qv2verb.4\n"},
        {"last lane short", 3, int64_t(k_mib - 1), "short roms/qv2verb.1\n"},
        {"last lane empty", 3, 0, "short roms/qv2verb.1\n"},
        {"second lane absent", 1, -1, "cannot open roms/qv2verb.3\n"},
    };
    const std::vector<uint8_t> img = program_image();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Made anew for each row, so a lane that should be absent is not found among the files of
        // the row before.
        scratch_dir t{"qf_game_"};
        write_lanes(img, [&](int lane) { return lane == r.lane ? r.size : int64_t(k_mib); });
        std::memset(g_hx40.rom, 0, sizeof g_hx40.rom);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(qf_load_program("roms"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
        // Lanes before the bad one are whole; the bad one keeps what it read.
        std::vector<uint8_t> want(img.size(), 0);
        // Builds the expected ROM from zeros. A first lane one byte short leaves just offset
        // 4194300 at zero, along with the three later lanes. The index is cast to signed because
        // an absent lane has size -1, which would compare as a huge number if unsigned.
        for (size_t i = 0; i < k_mib; i++)
            for (int lane = 0; lane < 4; lane++)
                if (lane < r.lane || (lane == r.lane && int64_t(i) < r.size))
                    want[4 * i + size_t(lane)] = img[4 * i + size_t(lane)];
        EXPECT_EQ(std::memcmp(g_hx40.rom, want.data(), want.size()), 0);
    }
}

// A path that does not fit is refused rather than cut to another file's name.
TEST(GameLoader, OverlongFolderIsRefused)
{
    // The folder need not exist: the message must carry the whole path uncut, for the first lane
    // tried, and the call must return false.
    std::string dir(1100, 'd');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(qf_load_program(dir.c_str()));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "cannot open " + dir + "/qv2verb.4\n");
}

// ---- EEPROM default byte ----------------------------------------------------------------

TEST(GameEepromFill, EnvironmentChoosesTheByte)
{
    // The texts follow C number rules, with the low byte kept: 300 is 0x12C and gives 0x2C, "010"
    // is octal 8, and "abc" has no digits and gives 0. The 20-digit text is too large for 64 bits
    // and ends as 0xFF.
    struct row {
        const char* value;
        uint8_t fill;
    };
    const row rows[] = {
        {nullptr, 0xFF}, {"0x00", 0x00}, {"300", 0x2C}, {"abc", 0x00}, {"0x5a", 0x5A},
        {"010", 0x08},   {"-1", 0xFF},   {"99999999999999999999", 0xFF},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        set_env("QF_EEPROM_FILL", r.value);
        // No row expects 0x77, so any byte the fill missed shows up in the comparison.
        std::memset(g_hx40.eeprom, 0x77, sizeof g_hx40.eeprom);
        EXPECT_TRUE(qf_load_eeprom("roms"));
        std::vector<uint8_t> want(sizeof g_hx40.eeprom, r.fill);
        EXPECT_EQ(std::memcmp(g_hx40.eeprom, want.data(), want.size()), 0);
    }
    set_env("QF_EEPROM_FILL", nullptr);
}

// ---- Autoplay ------------------------------------------------------------------------------

namespace {

// What one call of the hook left behind: the button word and the three gun globals, copied out
// before the next call presets them again.
struct ap_out {
    uint16_t buttons;
    uint16_t x, y;
    uint8_t off;
};

// Calls the hook as the scheduler does; the gun starts at values no mode
// produces so that "untouched" shows.
ap_out play(int32_t clock, uint16_t preset = 0)
{
    g_hx40_gun_x = 1;
    g_hx40_gun_y = 2;
    g_hx40_gun_off = 7;
    uint16_t b = preset;
    int32_t a0 = 512, a1 = 0, a2 = 0;
    // The three analog values go in as 512, 0 and 0 and must come back unchanged, so every test
    // that uses this helper checks that too.
    autoplay(clock, &b, &a0, &a1, &a2);
    EXPECT_EQ(a0, 512);
    EXPECT_EQ(a1, 0);
    EXPECT_EQ(a2, 0);
    return {b, g_hx40_gun_x, g_hx40_gun_y, g_hx40_gun_off};
}

// Sets or clears all three variables on each call, so nothing carries over from an earlier test.
// The reset comes last, once the new values are in place.
void autoplay_env(const char* mode, const char* seed, const char* test_seed = nullptr)
{
    set_env("QF_AUTOPLAY", mode);
    set_env("QF_SEED", seed);
    set_env("QF_TEST_SEED", test_seed);
    qf_autoplay_reset();
}

// Repeats the presets from play(); the two must be changed together.
bool gun_untouched(const ap_out& o) { return o.x == 1 && o.y == 2 && o.off == 7; }

} // namespace

TEST(GameAutoplay, FixedPatternByClock)
{
    autoplay_env(nullptr, nullptr);
    struct row {
        int32_t clock;
        uint16_t buttons;
    };
    // Most rows sit on the edges of a pulse: the first coin covers clocks 300 to 305 and is gone
    // at 306. Clock 7300 repeats it 7000 later, yet -6700 and -6660, which lie 7000 before 300 and
    // 340, must give nothing. The INT32 limits catch arithmetic that misbehaves at the ends of the
    // range.
    const row rows[] = {
        {299, 0},     {300, 0x01},  {305, 0x01},  {306, 0},     {340, 0x01},  {345, 0x01},  {380, 0x01},
        {385, 0x01},  {386, 0},     {7300, 0x01}, {600, 0},     {601, 0},     {630, 0x10},  {633, 0x10},
        {634, 0},     {1500, 0},    {1501, 0x20}, {1530, 0x30}, {1800, 0x30}, {1889, 0x20}, {1890, 0x10},
        {1891, 0x10}, {2101, 0x20}, {-1, 0},      {-300, 0},    {-6700, 0},   {-6660, 0},   {INT32_MIN, 0},
        {INT32_MAX, 0x00},
    };
    for (const row& r : rows) {
        ap_out o = play(r.clock);
        EXPECT_EQ(o.buttons, r.buttons) << "clock " << r.clock;
        EXPECT_TRUE(gun_untouched(o)) << "clock " << r.clock;
    }
    // Bits are added to what the scheduler scripted, never taken away.
    EXPECT_EQ(play(634, 0x08).buttons, 0x08);
    // 0x20 from the scheduler joined with the coin bit 0x01 gives 0x21.
    EXPECT_EQ(play(300, 0x20).buttons, 0x21);
}

// An unset mode, any other mode text and "QF_SEED=0" all give the fixed pattern.
TEST(GameAutoplay, FixedPatternForOtherModeTexts)
{
    // "Test" and "tests" show that the mode text must match in case and in length. The three
    // clocks below sample the trigger alone, trigger with pedal, and the coin.
    for (const char* mode : {"", "Test", "tests", "normal"}) {
        autoplay_env(mode, "0");
        EXPECT_EQ(play(630).buttons, 0x10) << mode;
        EXPECT_EQ(play(1800).buttons, 0x30) << mode;
        EXPECT_EQ(play(300).buttons, 0x01) << mode;
    }
}

// The seeded pattern draws once per 12-clock window: gun and pedal hold for the
// window, the trigger only in its first five clocks.
TEST(GameAutoplay, SeededPatternHoldsPerWindow)
{
    for (const char* seed : {"7", "1", "-5", "99999999999", "-99999999999"}) {
        SCOPED_TRACE(seed);
        autoplay_env(nullptr, seed);
        // Up to and including clock 600 a seed changes nothing: the coin bit is the one button
        // allowed and the gun stays as preset.
        for (int32_t clock = -24; clock <= 600; clock++) {
            ap_out o = play(clock);
            EXPECT_EQ(o.buttons & ~0x01, 0) << clock;
            EXPECT_TRUE(gun_untouched(o)) << clock;
        }
        int triggers = 0, pedals = 0, offs = 0, windows = 0;
        // 612 is 51 * 12, the first window lying wholly after clock 600. Starting off a multiple
        // of 12 would straddle two draws and break the hold checks.
        for (int32_t start = 612; start < 612 + 12 * 2000; start += 12) {
            ap_out first = play(start);
            windows++;
            triggers += (first.buttons & 0x10) != 0;
            pedals += (first.buttons & 0x20) != 0;
            offs += first.off;
            ASSERT_GE(first.x, 68);
            ASSERT_LE(first.x, 693);
            ASSERT_GE(first.y, 43);
            ASSERT_LE(first.y, 283);
            ASSERT_LE(first.off, 1);
            // Walks the remaining eleven clocks of the window. The trigger may show at offsets 0
            // to 4 and must be clear from 5 on; the coin bit is left out, since its pulses do not
            // follow the windows.
            for (int32_t c = start + 1; c < start + 12; c++) {
                ap_out o = play(c);
                ASSERT_EQ(o.x, first.x) << c;
                ASSERT_EQ(o.y, first.y) << c;
                ASSERT_EQ(o.off, first.off) << c;
                ASSERT_EQ(o.buttons & 0x20, first.buttons & 0x20) << c;
                ASSERT_EQ(o.buttons & 0x10, c - start < 5 ? first.buttons & 0x10 : 0) << c;
            }
        }
        // One in 4 windows triggers, one in 8 pedals, one in 16 is off-screen.
        EXPECT_NEAR(triggers, windows / 4, windows / 16);
        EXPECT_NEAR(pedals, windows / 8, windows / 20);
        EXPECT_NEAR(offs, windows / 16, windows / 32);
    }
}

TEST(GameAutoplay, SeededCoinPulsesStay)
{
    autoplay_env(nullptr, "7");
    EXPECT_EQ(play(300).buttons, 0x01);
    EXPECT_EQ(play(306).buttons, 0x00);
    // 7340 is 340 plus the 7000-clock repeat. The mask is needed this late because the seeded
    // trigger and pedal may be down as well.
    EXPECT_EQ(play(7340).buttons & 0x01, 0x01);
    EXPECT_EQ(play(7346).buttons & 0x01, 0x00);
}

TEST(GameAutoplay, SeedsGiveDifferentPlay)
{
    auto run = [](const char* seed) {
        autoplay_env(nullptr, seed);
        std::vector<uint32_t> v;
        // Clock 601 is one clock into its window, so steps of 12 take one sample from each of 64
        // windows.
        for (int32_t c = 601; c < 601 + 12 * 64; c += 12) {
            ap_out o = play(c);
            // The fields do not overlap: y is at most 283, which shifted by two stays far below
            // bit 16, and the off flag fits in the two bits beneath it.
            v.push_back(uint32_t(o.x) << 16 | uint32_t(o.y) << 2 | o.off);
        }
        return v;
    };
    EXPECT_NE(run("7"), run("8"));
    // Each run resets the hook, so the same seed has to replay the same sequence from its start.
    EXPECT_EQ(run("7"), run("7"));
}

TEST(GameAutoplay, TestModeHoldsTheTestSwitch)
{
    autoplay_env("test", nullptr);
    struct row {
        int32_t clock;
        bool test;
    };
    // The switch goes down at 300 and is released for 120 clocks from 4300 and again from 8300: up
    // at 4300 to 4419, down again at 4420.
    const row rows[] = {
        {INT32_MIN, false}, {-1, false},  {299, false},  {300, true},   {400, true},  {4299, true},
        {4300, false},      {4419, false}, {4420, true}, {8299, true}, {8300, false}, {8420, true},
    };
    for (const row& r : rows) {
        ap_out o = play(r.clock);
        EXPECT_EQ((o.buttons & 0x08) != 0, r.test) << "clock " << r.clock;
        // The random actions start at clock 401. Up to there no other button may show and the gun
        // must be untouched.
        if (r.clock < 401) {
            EXPECT_EQ(o.buttons & ~0x08, 0) << "clock " << r.clock;
            EXPECT_TRUE(gun_untouched(o)) << "clock " << r.clock;
        }
    }
}

namespace {

// The test-mode generator, computed a second way (64-bit arithmetic, division
// in place of shifts) as a reference for the hook.
struct ref_gen {
    uint64_t state;
    int left = 0;
    uint16_t bits = 0;
    uint8_t off = 0;
    // One call per frame. While a hold is running it just counts down; otherwise it draws twice,
    // first for the action and then for the length of the hold.
    void step()
    {
        if (left > 0) {
            left--;
            return;
        }
        const uint64_t m32 = 4294967296ull;
        uint64_t s1 = (state * 1103515245ull + 12345ull) % m32;
        // Picks a number from 0 to 99. From state 7, s1 is 3429651764, which gives 52332, then
        // 19564, then 64, and so the pedal bit 0x20.
        uint64_t r = (s1 / 65536) % 32768 % 100;
        // In a hundred draws 45 are triggers, 20 of them with the gun off-screen, 25 the pedal, 12
        // the bit 0x04, 6 a coin and 12 nothing.
        bits = r < 25 ? 0x10 : r < 45 ? 0x10 : r < 70 ? 0x20 : r < 82 ? 0x04 : r < 88 ? 0x01 : 0;
        off = r >= 25 && r < 45;
        uint64_t s2 = (s1 * 1103515245ull + 12345ull) % m32 % 2147483648ull;
        // Keeps 31 bits, while the first draw is cut to 32. The product cannot overflow 64 bits,
        // as both factors stay below 2^32.
        state = s2;
        // Gives 12 to 31 further frames; with the frame that made the draw, an action lasts 13 to
        // 32.
        left = int(s2 / 65536 % 20 + 12);
    }
};

} // namespace

TEST(GameAutoplay, TestModeActionsLastThirteenToThirtyTwoFrames)
{
    struct row {
        const char* env;
        uint64_t seed;
    };
    // Default seed, and a seed whose high bits must be dropped.
    const row rows[] = {{nullptr, 12345}, {"0x1F00000007", 7}, {"99", 99}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.env ? r.env : "(default)");
        autoplay_env("test", nullptr, r.env);
        ref_gen ref{r.seed};
        std::vector<int> runs;
        int run = 0;
        uint16_t prev = 0xFFFF;
        // Starts at the first clock of the random actions and steps hook and reference once each
        // per clock. Skipping or repeating a clock would put the two out of step for good.
        for (int32_t clock = 401; clock < 401 + 20000; clock++) {
            ap_out o = play(clock);
            ref.step();
            ASSERT_EQ(o.buttons & ~0x08, ref.bits) << "clock " << clock;
            ASSERT_EQ(o.off, ref.off) << "clock " << clock;
            ASSERT_EQ(o.x, 381);
            ASSERT_EQ(o.y, 163);
            // The off flag goes in bit 8, so an on-screen shot followed by an off-screen one
            // counts as two runs although both press 0x10.
            uint16_t now = uint16_t((o.buttons & ~0x08) | o.off << 8);
            if (now != prev && run) {
                runs.push_back(run);
                run = 0;
            }
            prev = now;
            run++;
        }
        // Equal draws in a row merge, so a run is a sum of 13-32 frame holds.
        ASSERT_GT(runs.size(), 300u);
        // The run still open when the loop ended was not stored, so a hold cut off by the end of
        // the test cannot fail the lower bound.
        for (int len : runs) {
            ASSERT_GE(len, 13);
            EXPECT_LE((len + 31) / 32, len / 13) << "run of " << len;
        }
    }
}
