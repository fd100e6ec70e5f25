// The harness's option parser as a table, and the number conversion it uses;
// the host descriptor it fills and the recording it opens.
#include "board/hx40_game.h"
#include "board/hx40_host_desc.h"
#include "board/hx40_main.h"
#include "board/hx40_rec.h"
#include "board/hx40_saves.h"
#include "board/hx40_sched.h"
#include "board/hx40_state.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What one parse leaves behind, kept together so that a check can look at the return code, the
// options and the logged text at once. The tables below expect 0 when the start-up may go on and 2
// when it must end.
struct parsed {
    // 0 does not mean that every value was taken: a bad "--sndsweep" is logged and still gives 0.
    int result;
    hx40_options o;
    std::string log;
};

// Runs the parser on a fresh set of options, so no row sees what another one set. The arguments
// come by value because the program's name is put in front of them; the caller's vector keeps its
// own contents. The texts themselves belong to the caller and have to outlive the result, whose
// options are compared as C strings after the vector here is gone.
parsed parse(std::vector<const char*> args)
{
    // The parser is given a whole command line, so {"roms"} becomes two arguments with the folder
    // at index 1. The insertion may move the vector's storage, so size and data are taken after
    // it.
    args.insert(args.begin(), "quellfire");
    parsed p{0, {}, {}};
    // Set before the parse, so that a "--ppf" on the command line replaces the game's own figure:
    // "--ppf 15" has to leave 15.
    p.o.polls_per_frame = game.polls_per_frame;
    // The cast only meets the type that main's argv has. Most of these texts are string literals,
    // so the parser must not write to them.
    p.result = hx40_parse_options(int(args.size()), const_cast<char* const*>(args.data()), &game, &p.o, &p.log);
    return p;
}

// Compares field by field, the on flag included. A field added to the sweep has to be added here
// too, or a wrong value in it would pass unseen.
bool same_sweep(const hx40_sweep& a, const hx40_sweep& b)
{
    return a.on == b.on && a.period == b.period && a.mode == b.mode && a.first == b.first && a.last == b.last &&
           a.code == b.code && a.start == b.start;
}

} // namespace

// Command lines the parser must take: each row has to return 0 and then pass its own check of the
// options. Fields a row's check does not mention are not tested by that row.
TEST(HarnessOptions, Table)
{
    using check = std::function<void(const parsed&)>;
    struct row {
        std::vector<const char*> args;
        // A std::function and not a plain pointer, because some checks capture the sweep defaults
        // by reference.
        check ok;
    };
    // What a sweep holds where the text leaves fields out, in the order same_sweep names them: on,
    // period, mode, first, last, code, start. "4:1" replaces period and mode and keeps 0, 31, 0x7F
    // and 1000.
    const hx40_sweep sweep_defaults = {1, 6, 0, 0, 31, 0x7F, 1000};
    const row rows[] = {
        {{"roms"}, [](const parsed& p) {
             // Across these rows 0 means that no window was asked for, -1 a window with no scale
             // given, and a positive number the scale itself.
             EXPECT_EQ(p.o.win_scale, 0);
             EXPECT_STREQ(p.o.rom_dir, "roms");
             EXPECT_EQ(p.o.max_frames, 600u);
             // Stands for no pedal given. It cannot be mistaken for a frame from the command line,
             // since "--pedal -1" is refused as out of range.
             EXPECT_EQ(p.o.pedal_from, -1);
             EXPECT_EQ(p.o.dsp_steps_per_frame, 166667);
         }},
        {{"--frames", "90", "r"}, [](const parsed& p) {
             EXPECT_EQ(p.o.max_frames, 90u);
             // Tells a given frame count from the default: "--frames 600" would leave the same
             // max_frames as no option at all.
             EXPECT_TRUE(p.o.frames_given);
             EXPECT_STREQ(p.o.rom_dir, "r");
         }},
        {{"--frames", "4294967295"}, [](const parsed& p) { EXPECT_EQ(p.o.max_frames, 0xFFFFFFFFu); }},
        {{"--frames", "+0"}, [](const parsed& p) { EXPECT_EQ(p.o.max_frames, 0u); }},
        {{"roms", "mine"}, [](const parsed& p) { EXPECT_STREQ(p.o.rom_dir, "mine"); }},
        {{"--shots", "d", "0"}, [](const parsed& p) {
             EXPECT_STREQ(p.o.shot_dir, "d");
             // An interval of 0 is accepted but raised to 1.
             EXPECT_EQ(p.o.shot_every, 1);
         }},
        {{"--shots", "d", "10"}, [](const parsed& p) { EXPECT_EQ(p.o.shot_every, 10); }},
        // A scale is taken only when a number follows; a word is the next
        // argument.
        {{"--window", "mine"}, [](const parsed& p) {
             EXPECT_EQ(p.o.win_scale, -1);
             EXPECT_STREQ(p.o.rom_dir, "mine");
         }},
        {{"--window"}, [](const parsed& p) { EXPECT_EQ(p.o.win_scale, -1); }},
        {{"--window", "+4", "r"}, [](const parsed& p) {
             // A leading plus still makes a number, so "+4" is used up as the scale and "r" is
             // left to name the folder.
             EXPECT_EQ(p.o.win_scale, 4);
             EXPECT_STREQ(p.o.rom_dir, "r");
         }},
        {{"--window", "--autoplay"}, [](const parsed& p) {
             EXPECT_EQ(p.o.win_scale, -1);
             EXPECT_EQ(p.o.autoplay, 1);
         }},
        {{"--window", "3"}, [](const parsed& p) {
             EXPECT_EQ(p.o.win_scale, 3);
             // The 3 went to the scale, so no argument named a folder and the built-in one stays.
             EXPECT_STREQ(p.o.rom_dir, "extracted");
         }},
        {{"--fullscreen", "--window", "2"}, [](const parsed& p) {
             // "--fullscreen" alone opens a window with scale -1, as the next row shows; a scale
             // given after it takes that value's place.
             EXPECT_EQ(p.o.win_scale, 2);
             EXPECT_EQ(p.o.win_full, 1);
         }},
        {{"--fullscreen"}, [](const parsed& p) { EXPECT_EQ(p.o.win_scale, -1); }},
        {{"--render-dump", "d", "5", "o.ppm"}, [](const parsed& p) {
             EXPECT_STREQ(p.o.render_dir, "d");
             EXPECT_EQ(p.o.render_frame, 5u);
             EXPECT_STREQ(p.o.render_out, "o.ppm");
         }},
        {{"--ppf", "15", "--dsp-steps", "0", "--dump", "dd", "--dump-every", "30"}, [](const parsed& p) {
             EXPECT_EQ(p.o.polls_per_frame, 15);
             EXPECT_EQ(p.o.dsp_steps_per_frame, 0);
             EXPECT_STREQ(p.o.dump_dir, "dd");
             EXPECT_EQ(p.o.dump_every, 30);
             EXPECT_EQ(p.o.dump_wram_only, 1);
         }},
        {{"--record", "a.inputs", "--replay", "b.inputs"}, [](const parsed& p) {
             EXPECT_STREQ(p.o.rec_path, "a.inputs");
             EXPECT_STREQ(p.o.rep_path, "b.inputs");
         }},
        {{"--pedal", "40", "--clock", "0xE00004", "--input-offset", "-7"}, [](const parsed& p) {
             EXPECT_EQ(p.o.pedal_from, 40);
             // The address follows C's prefixes, unlike the frame count, which refuses "0x10": 0x
             // is hexadecimal here, and in the next row the leading zero makes "010" octal, 1 * 8
             // + 0 = 8.
             EXPECT_EQ(p.o.clock_addr, 0xE00004);
             EXPECT_EQ(p.o.input_offset, -7);
         }},
        {{"--clock", "010"}, [](const parsed& p) { EXPECT_EQ(p.o.clock_addr, 8); }},
        {{"--clock", "0xFFFFFFFF", "--input-offset", "-2147483648", "--ppf", "0"}, [](const parsed& p) {
             // An option's value may begin with '-'.
             EXPECT_EQ(uint32_t(p.o.clock_addr), 0xFFFFFFFFu);
             // The lowest value has no positive counterpart in 32 bits: a reader that took the
             // digits into an int32_t first and then changed the sign would overflow here.
             EXPECT_EQ(p.o.input_offset, INT32_MIN);
             EXPECT_EQ(p.o.polls_per_frame, 0);
         }},
        {{"--record", "-r.inputs", "--help"}, [](const parsed& p) {
             EXPECT_STREQ(p.o.rec_path, "-r.inputs");
             EXPECT_TRUE(p.o.help);
             // Asking for help is no error: the flag is set, 0 is returned and the parser logs
             // nothing. It also goes on, so a folder after "-h" is still taken and a bad option
             // after "--help" is still refused.
             EXPECT_EQ(p.log, "");
         }},
        {{"-h", "roms"}, [](const parsed& p) {
             EXPECT_TRUE(p.o.help);
             EXPECT_STREQ(p.o.rom_dir, "roms");
         }},
        {{"--sndsweep", "0x10"}, [&](const parsed& p) {
             hx40_sweep want = sweep_defaults;
             // The period is not read as hexadecimal: "0x10" gives 1, not 16, while the code field
             // in the next row does take 0x1F.
             want.period = 1;
             EXPECT_TRUE(same_sweep(p.o.sweep, want));
         }},
        {{"--sndsweep", "3:5:1:2:0x1F:7"}, [](const parsed& p) {
             // All six fields in the order of the text, period:mode:first:last:code:start, after
             // the leading 1 that turns the sweep on.
             EXPECT_TRUE(same_sweep(p.o.sweep, {1, 3, 5, 1, 2, 0x1F, 7}));
         }},
        {{"--sndsweep", "4:1"}, [&](const parsed& p) {
             hx40_sweep want = sweep_defaults;
             want.period = 4;
             want.mode = 1;
             EXPECT_TRUE(same_sweep(p.o.sweep, want));
         }},
        {{"--press", "coin@100"}, [](const parsed& p) {
             // An assertion that stops the check, since the entries read below mean nothing if no
             // press was stored.
             ASSERT_EQ(p.o.npress, 1);
             EXPECT_EQ(p.o.presses[0].bits, 0x01);
             EXPECT_EQ(p.o.presses[0].zero, 0);
             EXPECT_EQ(p.o.presses[0].start, 100);
             // The length a press gets when its text has no "+D".
             EXPECT_EQ(p.o.presses[0].duration, 6);
             EXPECT_EQ(p.log, "");
         }},
        {{"--press", "coin@100+1", "--press", "coin@-5", "--press", "test@+7+0"}, [](const parsed& p) {
             // The plus signs have two uses. In "test@+7+0" the first is the sign of the frame and
             // the second divides frame from length, giving start 7 and length 0. A negative start
             // and a length of 0 are both accepted.
             ASSERT_EQ(p.o.npress, 3);
             EXPECT_EQ(p.o.presses[0].duration, 1);
             EXPECT_EQ(p.o.presses[1].start, -5);
             EXPECT_EQ(p.o.presses[1].duration, 6);
             EXPECT_EQ(p.o.presses[2].bits, 0x08);
             EXPECT_EQ(p.o.presses[2].start, 7);
             EXPECT_EQ(p.o.presses[2].duration, 0);
         }},
    };
    for (size_t i = 0; i < std::size(rows); i++) {
        // The rows carry no name, so a failure is found by its index, counted from 0.
        SCOPED_TRACE("row " + std::to_string(i));
        parsed p = parse(rows[i].args);
        EXPECT_EQ(p.result, 0);
        rows[i].ok(p);
    }
}

// The mild refusal: a bad sweep costs one log line without the usage, the sweep stays off and the
// rest of the command line still counts.
TEST(HarnessOptions, RefusedValuesLogOneLineAndParsingGoesOn)
{
    struct row {
        std::vector<const char*> args;
        const char* log;
    };
    // Negative modes, firsts and codes, a last below its first (5 after 10) and a last of 16384
    // are each refused. The line quotes the whole text, not the field at fault.
    const row rows[] = {
        {{"--sndsweep", "6:-1"}, "[QF] bad --sndsweep 6:-1\n"},
        {{"--sndsweep", "6:0:10:5"}, "[QF] bad --sndsweep 6:0:10:5\n"},
        {{"--sndsweep", "6:0:0:16384"}, "[QF] bad --sndsweep 6:0:0:16384\n"},
        {{"--sndsweep", "6:0:-1:3"}, "[QF] bad --sndsweep 6:0:-1:3\n"},
        {{"--sndsweep", "6:0:0:3:-1"}, "[QF] bad --sndsweep 6:0:0:3:-1\n"},
    };
    for (const row& r : rows) {
        std::vector<const char*> args = r.args;
        // Shows that parsing went on: this argument has to end up as the ROM folder.
        args.push_back("after");
        parsed p = parse(args);
        EXPECT_EQ(p.result, 0) << r.log;
        EXPECT_EQ(p.log, r.log);
        EXPECT_EQ(p.o.sweep.on, 0) << r.log;
        EXPECT_STREQ(p.o.rom_dir, "after") << r.log;
    }
}

// Whatever begins with '-' and cannot be read as an option ends the start-up
// with one line naming it and the usage, before it could name the ROM folder.
TEST(HarnessOptions, ArgumentsThatAreNoOptionAreRefused)
{
    struct row {
        std::vector<const char*> args;
        const char* line;
    };
    // The wording depends on how far the text can be read. With no digit at its start, after an
    // optional sign, it "is not a number" (" 5", "-"); with digits and then something else it "is
    // not a whole number" ("12x", "0x"); a complete number that does not fit is "not in the range"
    // ("-5" for frames). Options with several values quote only the number, so "--shots d n" names
    // n and not d.
    const row rows[] = {
        {{"--frobnicate"}, "[QF] --frobnicate is not an option\n"},
        {{"--frame", "100"}, "[QF] --frame is not an option\n"},
        {{"-"}, "[QF] - is not an option\n"},
        {{"roms", "--frames"}, "[QF] --frames needs 1 value\n"},
        {{"--shots", "x"}, "[QF] --shots needs 2 values\n"},
        {{"--render-dump", "d", "5"}, "[QF] --render-dump needs 3 values\n"},
        {{"--frames", "abc"}, "[QF] --frames abc: abc is not a number\n"},
        {{"--frames", ""}, "[QF] --frames :  is not a number\n"},
        {{"--ppf", "x"}, "[QF] --ppf x: x is not a number\n"},
        {{"--dsp-steps", "x"}, "[QF] --dsp-steps x: x is not a number\n"},
        {{"--dump-every", "-"}, "[QF] --dump-every -: - is not a number\n"},
        {{"--pedal", "p"}, "[QF] --pedal p: p is not a number\n"},
        {{"--clock", "x10"}, "[QF] --clock x10: x10 is not a number\n"},
        {{"--input-offset", "z"}, "[QF] --input-offset z: z is not a number\n"},
        {{"--shots", "d", "n"}, "[QF] --shots n: n is not a number\n"},
        {{"--render-dump", "d", "f", "o"}, "[QF] --render-dump f: f is not a number\n"},
        // What follows "--window" as a number is its scale, which must be 1
        // or more; a sign alone is no number and is examined next.
        {{"--window", "-2"}, "[QF] --window -2: -2 is not in the range 1 to 2147483647\n"},
        {{"--window", "0"}, "[QF] --window 0: 0 is not in the range 1 to 2147483647\n"},
        {{"--window", "+0", "roms"}, "[QF] --window +0: +0 is not in the range 1 to 2147483647\n"},
        {{"--window", "1.5"}, "[QF] --window 1.5: 1.5 is not a whole number\n"},
        {{"--window", "2x"}, "[QF] --window 2x: 2x is not a whole number\n"},
        {{"--window", "-"}, "[QF] - is not an option\n"},
        {{"--help", "--frobnicate"}, "[QF] --frobnicate is not an option\n"},
        // Only a whole number in the option's range is a value: no prefix of
        // digits, no other base, nothing that would wrap.
        {{"--frames", "-5"}, "[QF] --frames -5: -5 is not in the range 0 to 4294967295\n"},
        {{"--frames", "4294967296"}, "[QF] --frames 4294967296: 4294967296 is not in the range 0 to 4294967295\n"},
        {{"--frames", "99999999999999999999999"},
         "[QF] --frames 99999999999999999999999: 99999999999999999999999 is not in the range 0 to 4294967295\n"},
        {{"--frames", "1.5"}, "[QF] --frames 1.5: 1.5 is not a whole number\n"},
        {{"--frames", "0x10"}, "[QF] --frames 0x10: 0x10 is not a whole number\n"},
        {{"--frames", "12x"}, "[QF] --frames 12x: 12x is not a whole number\n"},
        {{"--frames", " 5"}, "[QF] --frames  5:  5 is not a number\n"},
        {{"--input-offset", "-7x"}, "[QF] --input-offset -7x: -7x is not a whole number\n"},
        {{"--input-offset", "2147483648"},
         "[QF] --input-offset 2147483648: 2147483648 is not in the range -2147483648 to 2147483647\n"},
        {{"--clock", "0x"}, "[QF] --clock 0x: 0x is not a whole number\n"},
        {{"--clock", "0x100000000"}, "[QF] --clock 0x100000000: 0x100000000 is not in the range 0 to 4294967295\n"},
        {{"--ppf", "-1"}, "[QF] --ppf -1: -1 is not in the range 0 to 2147483647\n"},
        {{"--dsp-steps", "2147483648"}, "[QF] --dsp-steps 2147483648: 2147483648 is not in the range 0 to 2147483647\n"},
        {{"--dump-every", "-3"}, "[QF] --dump-every -3: -3 is not in the range 0 to 2147483647\n"},
        {{"--pedal", "-1"}, "[QF] --pedal -1: -1 is not in the range 0 to 2147483647\n"},
        {{"--shots", "d", "-1"}, "[QF] --shots -1: -1 is not in the range 0 to 2147483647\n"},
        {{"--render-dump", "d", "4294967296", "o"},
         "[QF] --render-dump 4294967296: 4294967296 is not in the range 0 to 4294967295\n"},
        {{"--window", "99999999999"}, "[QF] --window 99999999999: 99999999999 is not in the range 1 to 2147483647\n"},
        // The first argument is the launcher's default folder, which one
        // folder of the user's replaces; any more is refused.
        {{"roms", "a", "b"}, "[QF] b is a second ROM folder after a\n"},
        {{"--frames", "5", "a", "b"}, "[QF] b is a second ROM folder after a\n"},
    };
    for (const row& r : rows) {
        std::vector<const char*> args = r.args;
        parsed p = parse(args);
        EXPECT_EQ(p.result, 2) << r.line;
        // Compared whole, so the first refusal has to be the only one logged, with the usage right
        // after it.
        EXPECT_EQ(p.log, std::string(r.line) + hx40_usage());
        // The refused argument must not have become the folder: after "roms a b" it is still a,
        // not b.
        EXPECT_STRNE(p.o.rom_dir, r.args.back()) << r.line;
    }
    // The rows above build their expected text from hx40_usage() itself, so an empty usage would
    // pass them. This looks for real content in it.
    EXPECT_NE(std::string(hx40_usage()).find("--frames N"), std::string::npos);
}

// A press that cannot be pressed ends the start-up as a bad number does, with
// one line naming it and the usage.
TEST(HarnessOptions, BadPressesAreRefused)
{
    struct row {
        // The value of "--press", in the form NAME@F[+D].
        const char* text;
        const char* why;
    };
    // A text past any line buffer, in a script of three bytes a letter: said
    // whole with its reason, never cut inside a letter.
    std::string cjk;
    // 200 letters of three bytes make 600 bytes, 605 with "coin@" before them.
    for (int i = 0; i < 200; i++)
        cjk += "\xe6\x95\xb0";
    // Named strings, because the rows keep only their c_str() pointers and these must last through
    // the loop.
    const std::string long_text = "coin@" + cjk, long_why = cjk + " is not a number";
    // An empty name or number is shown as "" in quotes, so the line still has something to point
    // at. The first plus after the frame ends it, so "10+5+6" has the length "5+6", which is no
    // whole number. A frame may be negative but a length may not, hence the range from 0 for
    // "1+-1". Names are matched by case.
    const row rows[] = {
        {long_text.c_str(), long_why.c_str()},
        {"coin@abc", "abc is not a number"},
        {"coin@99999999999", "99999999999 is not in the range -2147483648 to 2147483647"},
        {"coin@-2147483649", "-2147483649 is not in the range -2147483648 to 2147483647"},
        {"coin@10+abc", "abc is not a number"},
        {"coin@10+", "\"\" is not a number"},
        {"coin@", "\"\" is not a number"},
        {"coin@1.5", "1.5 is not a whole number"},
        {"coin@0x10", "0x10 is not a whole number"},
        {"coin@10+5+6", "5+6 is not a whole number"},
        {"coin@1+99999999999", "99999999999 is not in the range 0 to 2147483647"},
        {"coin@1+-1", "-1 is not in the range 0 to 2147483647"},
        {"bogus@10", "bogus is not one of coin, trigger, pedal, service, test"},
        {"Coin@1", "Coin is not one of coin, trigger, pedal, service, test"},
        {"abcdefghijklmnop@1", "abcdefghijklmnop is not one of coin, trigger, pedal, service, test"},
        {"@1", "\"\" is not one of coin, trigger, pedal, service, test"},
        {"coin", "coin is not NAME@F[+D]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // A good press goes first, so the refusal is met partway through the list, and "after"
        // must never be reached: were parsing to go on, it would become the ROM folder.
        parsed p = parse({"--press", "coin@3", "--press", r.text, "after"});
        EXPECT_EQ(p.result, 2);
        EXPECT_EQ(p.log, "[QF] --press " + std::string(r.text) + ": " + r.why + "\n" + hx40_usage());
        EXPECT_STRNE(p.o.rom_dir, "after");
    }
}

// The limit is tested from both sides: 33 presses are refused with the first 32 kept, and 32 are
// accepted. The presses are all alike, so this also shows that repeats are counted and not merged.
TEST(HarnessOptions, ThirtyThirdPressIsRefused)
{
    std::vector<const char*> args;
    for (int i = 0; i < 33; i++) {
        args.push_back("--press");
        args.push_back("trigger@5");
    }
    parsed p = parse(args);
    EXPECT_EQ(p.result, 2);
    EXPECT_EQ(p.o.npress, 32);
    EXPECT_EQ(p.log, std::string("[QF] --press trigger@5: at most 32 presses can be given\n") + hx40_usage());
    // Two removals take off one press, first its value and then its "--press". The vector holds
    // only what the loop added, since parse() put the program's name into its own copy.
    args.pop_back();
    args.pop_back();
    EXPECT_EQ(parse(args).result, 0);
}

// "--stage" ends the parse at once with its own line and no usage. The bad press after it is not
// reported, which shows that nothing further was read.
TEST(HarnessOptions, StageEndsTheStartUp)
{
    parsed p = parse({"--stage", "x", "--press", "foo@1"});
    EXPECT_EQ(p.result, 2);
    EXPECT_EQ(p.log, "[QF] Quellfire has no --stage\n");
}

// With no arguments at all a window opens, whereas "roms" alone leaves win_scale at 0.
TEST(HarnessOptions, ProgramNameAloneOpensAWindow)
{
    // Calls the parser directly, since parse() adds a program name and so could not give it an
    // argument count of 0.
    const char* argv[] = {"quellfire"};
    hx40_options o;
    std::string log;
    EXPECT_EQ(hx40_parse_options(1, const_cast<char* const*>(argv), &game, &o, &log), 0);
    EXPECT_EQ(o.win_scale, -1);
    // An empty command line with a null argv must be accepted without being read. The options are
    // reused from the call above, so only the return value says anything here.
    EXPECT_EQ(hx40_parse_options(0, nullptr, &game, &o, &log), 0);
}

// The lenient conversion, unlike the options' own strict check: it skips leading spaces, stops at
// the first character that does not fit and gives 0 when there is no number. "  -7x" is -7 here,
// while "--input-offset -7x" is refused.
TEST(HarnessOptions, NumberConversion)
{
    struct row {
        const char* text;
        int base;
        int32_t want;
    };
    // Base 0 follows C's prefixes, so "017" is 1 * 8 + 7 = 15; in base 10 "0x1F" stops at the x
    // and gives 0. Values beyond 32 bits are held at the nearest limit and do not wrap: 3000000000
    // becomes 2147483647.
    for (row r : {row{"12", 10, 12}, row{"  -7x", 10, -7}, row{"abc", 10, 0}, row{"", 10, 0},
                  row{"0x1F", 0, 31}, row{"0x1F", 10, 0}, row{"017", 0, 15}, row{"3000000000", 10, INT32_MAX},
                  row{"-3000000000", 10, INT32_MIN}, row{"+5", 10, 5}})
        EXPECT_EQ(hx40_to_i32(r.text, r.base), r.want) << r.text;
    EXPECT_EQ(hx40_to_i32(nullptr, 10), 0);
}

// The host's own lines (a failed save of the options) reach the log through
// the harness, and count as none of the board's failed saves.
TEST(Harness, TheHostSaysItsLinesThroughTheHarness)
{
    hx40_save_reset();
    // Has to come before host_game is used: this call is what fills in its say function and its
    // pointer to the counter.
    hx40_fill_host_desc(&game);
    // Stops the test here, since calling a null function pointer below would end the whole run.
    ASSERT_NE(host_game.say, nullptr);
    testing::internal::CaptureStderr();
    host_game.say("[OPTIONS] quest-options.cfg cannot be saved\n");
    // The text arrives exactly as given: the harness adds no "[QF]" of its own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OPTIONS] quest-options.cfg cannot be saved\n");
    EXPECT_EQ(g_hx40_save_failed, 0);
    // The host is given the counter's address and not a copy of its value, so it sees later
    // failures as they are counted.
    EXPECT_EQ(host_game.save_failed, &g_hx40_save_failed);
}

// The recording the start-up opens refuses the session's own files, by the
// ROM folder and the EEPROM file of this run; a window without "--record"
// or a replay records under the game's own name.
TEST(Harness, TheRecordingItOpensRefusesTheSessionsOwnFiles)
{
    // Comes first, because every name below is relative and a recording that does open makes its
    // file in the current folder.
    scratch_dir tmp("qf_main_");
    // The folder stays empty: the ROM and zip names in the rows are refused by name alone, with no
    // such file there.
    std::filesystem::create_directory("set");
    g_hx40_game = &game;
    auto refused = [](const char* path, const char* why) {
        return std::string("[QF] cannot write ") + path + ": " + why + "\n";
    };
    struct row {
        const char* rec;
        int win_scale;
        const char* rep;
        const char* opened;  // null: nothing recorded
        std::string said;
    };
    // The default name is used only with a window and with neither "--record" nor a replay; the
    // last three rows change one of these at a time. A refused name yields null and does not fall
    // back to the default.
    const row rows[] = {
        {"qf_eeprom.nv", 0, nullptr, nullptr,
         refused("qf_eeprom.nv", "it is the EEPROM file that keeps the game's settings and scores")},
        {"set/qv1cg1.10d", 0, nullptr, nullptr,
         refused("set/qv1cg1.10d", "it is a ROM file of the set this session uses")},
        {"set/quellfir.zip", 0, nullptr, nullptr,
         refused("set/quellfir.zip", "it is where this session looks for its ROM set's zip")},
        {"quellfir.log", -1, nullptr, nullptr, refused("quellfir.log", "it is this session's log")},
        {"quest-options.cfg", 0, nullptr, nullptr,
         refused("quest-options.cfg", "it is the file of the player's settings")},
        {"my.inputs", 0, nullptr, "my.inputs", ""},
        {nullptr, -1, nullptr, "qf_last.rec", ""},
        {nullptr, -1, "r.inputs", nullptr, ""},
        {nullptr, 0, nullptr, nullptr, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rec ? r.rec : r.rep ? "replay" : "no name");
        // The recorder's state outlives a call, so it is cleared before each row; otherwise the
        // recording opened for "my.inputs" would still be there in the next one.
        hx40_rec_reset();
        hx40_save_reset();
        hx40_options o;
        // The folder the ROM rows depend on: "set/qv1cg1.10d" is refused because it lies in this
        // run's ROM folder.
        o.rom_dir = "set";
        o.rec_path = r.rec;
        o.rep_path = r.rep;
        o.win_scale = r.win_scale;
        testing::internal::CaptureStderr();
        // The EEPROM file's name is passed in here, and the first row asks to record to that same
        // name.
        const char* opened = hx40_open_recording(&game, o, "qf_eeprom.nv");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.said);
        // EXPECT_STREQ takes null as equal to null only, so the rows that expect no recording need
        // no case of their own.
        EXPECT_STREQ(opened, r.opened);
    }
    // Clears the recorder for the tests that follow, while the scratch folder still exists.
    hx40_rec_reset();
}
