// Input recording and replay: the file's header and event lines, replay
// parsing of good and damaged files, events applied at their frames, the
// recording that copies a replay, and the guards around the two files.
#include "board/eng_startup.h"
#include "board/hx40_eeprom.h"
#include "board/platform/plat.h"
#include "sound/hx40_snd.h"
#include "tests/board/as_player.h"
#include "tests/board/console_fixture.h"
#include "tests/board/sched_fixture.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include "board/platform/plat_posix.h"

#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#endif

#include <csignal>

#include <algorithm>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Rec : public ::testing::Test {
protected:
    void SetUp() override { sched_reset_all(); }
    void TearDown() override { hx40_rec_reset(); }
    scratch_dir tmp;
};

std::string hex_image(const uint8_t* img, const char* sep = "")
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < 8192; i++) {
        std::snprintf(b, sizeof b, "%02X", img[i]);
        s += b;
        if (*sep && i + 1 < 8192)
            s += sep;
    }
    return s;
}

std::vector<uint8_t> pattern_image()
{
    std::vector<uint8_t> img(8192);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = uint8_t(i * 7 + 3);
    return img;
}

// A recording's text: header with the given head, image and event lines.
std::string recording(const std::string& head, const std::string& image, const std::string& events)
{
    return head + " " + image + "\n" + events;
}

// Recordings of earlier sessions, which a new one may replace.
const std::string k_last = "HX40REC 1 QF last\n", k_previous = "HX40REC 1 QF previous\n",
                  k_mine = "HX40REC 1 QF mine\n";

// Opens the recording as the start-up does, and begins it as a start-up that
// succeeded does.
bool record(const char* path) { return hx40_record_open(path) && hx40_record_begin(); }

// A name of 200 CJK characters (600 bytes, each of its parts short enough
// for every file system), its folders made.
std::string long_cjk_name()
{
    std::string dir, name;
    for (int i = 0; i < 60; i++)
        dir += "記";
    for (int level = 0; level < 3; level++) {
        name += dir + "/";
        plat_mkdir(name.c_str());  // by its UTF-8 name on every OS
    }
    for (int i = 0; i < 20; i++)
        name += "録";
    return name + ".inputs";
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// A fresh start in the scratch folder: the recorder reset, the folder emptied.
void fresh_folder()
{
    hx40_rec_reset();
    for (const auto& e : fs::directory_iterator("."))
        fs::remove_all(e.path());
}

// The last session's recording, the one before it and one the player typed.
void spit_recordings()
{
    spit("last-session.inputs", k_last);
    spit("previous-session.inputs", k_previous);
    spit("my.inputs", k_mine);
}

} // namespace

TEST_F(Rec, HeaderAndOneLinePerChange)
{
    std::vector<uint8_t> img = pattern_image();
    std::memcpy(g_hx40.eeprom, img.data(), img.size());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(hx40_record_open("s.inputs"));
    hx40_snd_init("");  // the double sends the neutral inputs, as the sound start-up does
    hx40_snd_inputs(0, 512, 0, 0);
    ASSERT_TRUE(hx40_record_begin());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QF] recording the session's inputs to s.inputs\n");
    rr_frame = 4;
    hx40_snd_inputs(0x10, 512, 0, 0);
    g_hx40_gun_x = 0x2B6;
    hx40_snd_inputs(0x10, 512, 0, 0);
    hx40_snd_inputs(0x10, -1, 0x12345, 0);
    // Each line reaches the file at once.
    std::vector<std::string> l = lines_of(slurp("s.inputs"));
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], "HX40REC 1 QF " + hex_image(img.data()));
    EXPECT_EQ(l[1], "0 0 200 0 0 17D A3 0");
    EXPECT_EQ(l[2], "4 10 200 0 0 17D A3 0");
    EXPECT_EQ(l[3], "4 10 200 0 0 2B6 A3 0");
    EXPECT_EQ(l[4], "4 10 FFFFFFFF 12345 0 2B6 A3 0");
}

// A start-up that fails after the recording was opened (no headset, no gun
// models) ends before it begins: the recordings on disk stay as they were.
// One that succeeds writes what was held, byte for byte as it came.
TEST_F(Rec, NothingIsWrittenOrMovedBeforeTheStartUpHasSucceeded)
{
    std::vector<uint8_t> img = pattern_image();
    std::memcpy(g_hx40.eeprom, img.data(), img.size());
    for (bool succeeded : {false, true}) {
        SCOPED_TRACE(succeeded ? "succeeded" : "failed");
        hx40_rec_reset();
        spit("last-session.inputs", k_last);
        spit("previous-session.inputs", k_previous);
        hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
        testing::internal::CaptureStderr();
        ASSERT_TRUE(hx40_record_open("last-session.inputs"));
        hx40_snd_init("");
        // What the start-up does after the recording was opened changes no
        // byte of what the file holds in the end.
        g_hx40.eeprom[0] ^= 0xFF;
        EXPECT_EQ(slurp("last-session.inputs"), k_last);
        EXPECT_EQ(slurp("previous-session.inputs"), k_previous);
        if (succeeded) {
            EXPECT_TRUE(hx40_record_begin());
            hx40_snd_inputs(0x10, 512, 0, 0);
        }
        g_hx40.eeprom[0] ^= 0xFF;
        const std::string said = testing::internal::GetCapturedStderr();
        if (!succeeded) {
            EXPECT_EQ(said, "");
            EXPECT_EQ(slurp("last-session.inputs"), k_last);
            EXPECT_EQ(slurp("previous-session.inputs"), k_previous);
            continue;
        }
        EXPECT_EQ(said, "[QF] recording the session's inputs to last-session.inputs\n");
        EXPECT_EQ(slurp("previous-session.inputs"), k_last);
        EXPECT_EQ(slurp("last-session.inputs"), recording("HX40REC 1 QF", hex_image(img.data()),
                                                           "0 0 200 0 0 17D A3 0\n0 10 200 0 0 17D A3 0\n"));
    }
}

TEST_F(Rec, ReplayHeaders)
{
    std::vector<uint8_t> img = pattern_image();
    const std::string good = hex_image(img.data());
    std::string odd = good;
    odd[100] = 'G';
    struct row {
        const char* name;
        std::string text;  // empty: no file
        int result;
        std::string log;
    };
    const std::string bad_line = "[QF] r.inputs is not a QF recording\n";
    const std::string ok_line = "[QF] replaying r.inputs (EEPROM from the recording)\n";
    const row rows[] = {
        {"good", recording("HX40REC 1 QF", good, "0 0 200 0 0 17D A3 0\n"), 0, ok_line},
        {"version 7", recording("HX40REC 7 QF", good, ""), 0, ok_line},
        {"spaced pairs", recording("HX40REC 1 QF", hex_image(img.data(), " \n"), ""), 0, ok_line},
        {"other tag", recording("HX40REC 1 XY", good, ""), 2, bad_line},
        {"longer tag", recording("HX40REC 1 QFX", good, ""), 2, bad_line},
        {"no version", recording("HX40REC QF", good, ""), 2, bad_line},
        {"other magic", recording("HX41REC 1 QF", good, ""), 2, bad_line},
        {"magic not first", recording(" HX40REC 1 QF", good, ""), 2, bad_line},
        {"no file", "", 2, "[QF] r.inputs cannot be opened: there is no such file\n"},
        {"empty file", "\n", 2, bad_line},
        {"odd digit", recording("HX40REC 1 QF", odd, ""), 2,
         "[QF] r.inputs: the EEPROM image in its header ends at byte 50 of 8192 or holds a character that is no hex "
         "digit\n"},
        {"short image", recording("HX40REC 1 QF", good.substr(0, 16382), ""), 2,
         "[QF] r.inputs: the EEPROM image in its header ends at byte 8191 of 8192 or holds a character that is no "
         "hex digit\n"},
        {"a pipe", "", 2, "[QF] r.inputs cannot be opened: it is not a file\n"},
    };
    for (const row& r : rows) {
        sched_reset_all();
        fs::remove("r.inputs");
        if (!r.text.empty())
            spit("r.inputs", r.text);
        if (std::string(r.name) == "a pipe") {
            ASSERT_EQ(::mkfifo("r.inputs", 0644), 0);  // opening it would wait for a writer
        }
        testing::internal::CaptureStderr();
        int result = hx40_replay_open("r.inputs");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, r.result) << r.name;
        EXPECT_EQ(err, r.log) << r.name;
        EXPECT_EQ(hx40_replay_open_now(), r.result == 0) << r.name;
        if (r.result == 0) {
            EXPECT_EQ(std::memcmp(g_hx40.eeprom, img.data(), 8192), 0) << r.name;
        }
        hx40_rec_reset();
    }
}

TEST_F(Rec, ReplayAppliesEventsAtTheirFrames)
{
    std::vector<uint8_t> img(8192, 0xFF);
    spit("r.inputs", recording("HX40REC 1 QF", hex_image(img.data()),
                               "0 0 200 0 0 17D A3 0\n"
                               "3 10 200 0 0 100 80 0\n"
                               "3 30 1FF 2A 0 FFFF0101 50 2\n"
                               "5 20 200 0 0 17D A3"));  // torn: never applied
    ASSERT_EQ(hx40_replay_open("r.inputs"), 0);
    // Scripted inputs are not consulted while a replay is open.
    g_hx40_opt.presses[g_hx40_opt.npress++] = {0x01, 0, 0, 1000};
    frames(1);
    auto& in = fake_n().snd_inputs;
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].buttons, 0);
    EXPECT_EQ(in[0].a0, 512);
    frames(1);
    EXPECT_EQ(in.size(), 1u);
    frames(1);
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[1].buttons, 0x10);
    EXPECT_EQ(in[2].buttons, 0x30);
    EXPECT_EQ(in[2].a0, 0x1FF);
    EXPECT_EQ(in[2].a1, 0x2A);
    EXPECT_EQ(g_hx40_gun_x, 0x0101);  // low 16 bits
    EXPECT_EQ(g_hx40_gun_y, 0x50);
    EXPECT_EQ(g_hx40_gun_off, 1);
    frames(5);
    EXPECT_EQ(in.size(), 3u);
}

TEST_F(Rec, UnreadableFirstEventAppliesNothing)
{
    std::vector<uint8_t> img(8192, 0);
    spit("r.inputs", recording("HX40REC 1 QF", hex_image(img.data()), "x 0 200\n1 10 200 0 0 1 1 0\n"));
    ASSERT_EQ(hx40_replay_open("r.inputs"), 0);
    frames(3);
    EXPECT_TRUE(fake_n().snd_inputs.empty());
}

// Event fields are read as "%u" and "%X" read them, without a cap on their
// digits, eight to a line; a line that cannot be read ends the replay with its
// line number.
TEST_F(Rec, ReplayReadsEventFieldsAsTheFormatDoes)
{
    struct row {
        const char* line;
        bool applied;
        uint16_t buttons;
        int32_t a0;
        uint16_t gun_x;
    };
    const row rows[] = {
        {"1 10 200 0 0 17D A3 0", true, 0x10, 0x200, 0x17D},
        {"00000000001 0000000010 00000000200 0 0 0000017D A3 0", true, 0x10, 0x200, 0x17D},
        {"1 0x10 0X200 0 0 0x17d a3 0", true, 0x10, 0x200, 0x17D},
        {"+1 +10 200 0 0 -1 A3 0", true, 0x10, 0x200, 0xFFFF},
        {"1 10 -200 0 0 17D A3 0", true, 0x10, -0x200, 0x17D},
        {"1 10 123456789 0 0 17D A3 0", true, 0x10, -1, 0x17D},
        {"1\t10  200 0\v0 17D A3 0 \r", true, 0x10, 0x200, 0x17D},
        {"1\t10  200\r\n0 0 17D A3 0", false, 0, 0, 0},
        {"1 10 200 0 0 17D A3 0 0", false, 0, 0, 0},
        {"1 10 200 0 0 17D A3 Z", false, 0, 0, 0},
        {"1 10 2G0 0 0 17D A3 0", false, 0, 0, 0},
        {"1 0x 200 0 0 17D A3 0", true, 0, 0x200, 0x17D},
        {"x 10 200 0 0 17D A3 0", false, 0, 0, 0},
    };
    std::vector<uint8_t> img(8192, 0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        sched_reset_all();
        spit("r.inputs", recording("HX40REC 1 QF", hex_image(img.data(), "\n"),
                                   std::string("0 0 200 0 0 17D A3 0\n\n") + r.line + "\n2 1 200 0 0 1 1 0\n"));
        testing::internal::CaptureStderr();
        ASSERT_EQ(hx40_replay_open("r.inputs"), 0);
        frames(3);
        std::string err = testing::internal::GetCapturedStderr();
        auto& in = fake_n().snd_inputs;
        if (r.applied) {
            ASSERT_EQ(in.size(), 3u);
            EXPECT_EQ(in[1].buttons, r.buttons);
            EXPECT_EQ(in[1].a0, r.a0);
            EXPECT_EQ(in[2].buttons, 1);
            EXPECT_EQ(err.find("cannot be read"), std::string::npos) << err;
        } else {
            EXPECT_EQ(in.size(), 1u);
            // The image spans 8,192 lines, then the first event and a blank line.
            EXPECT_NE(err.find("[QF] r.inputs: line 8195 cannot be read -- the replay ends here\n"),
                      std::string::npos)
                << err;
        }
        hx40_rec_reset();
    }
}

// The line named is the one that is bad, counted from the header as line 1,
// and the events before it are applied.
TEST_F(Rec, AnUnreadableEventLineIsNamedByItsOwnNumber)
{
    struct row {
        const char* what;
        const char* events;
        size_t applied;
        const char* said;  // "" no line
    };
    const row rows[] = {
        {"first line short", "0 0 200 0 0 17D A3\n1 10 200 0 0 17D A3 0\n", 0, "line 2"},
        {"first line long", "0 0 200 0 0 17D A3 0 1\n1 10 200 0 0 17D A3 0\n", 0, "line 2"},
        {"first line no number", "x 0 200 0 0 17D A3 0\n", 0, "line 2"},
        {"later line short", "0 0 200 0 0 17D A3 0\n1 10 200 0\n2 1 200 0 0 1 1 0\n", 1, "line 3"},
        {"after a blank line", "0 0 200 0 0 17D A3 0\n1 10 200 0 0 17D A3 0\n\n2 1 200 0 0 1 1\n", 2, "line 5"},
        {"Windows line ends", "0 0 200 0 0 17D A3 0\r\n1 10 200 0 0 17D\r\n2 1 200 0 0 1 1 0\r\n", 1, "line 3"},
        {"torn last line", "0 0 200 0 0 17D A3 0\n1 10 200 0 0 17D A3", 1, "line 3"},
        {"whole file", "0 0 200 0 0 17D A3 0\n1 10 200 0 0 17D A3 0\n\n", 2, ""},
        {"last line unended", "0 0 200 0 0 17D A3 0\n1 10 200 0 0 17D A3 0", 2, ""},
    };
    std::vector<uint8_t> img(8192, 0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sched_reset_all();
        spit("r.inputs", recording("HX40REC 1 QF", hex_image(img.data()), r.events));
        testing::internal::CaptureStderr();
        ASSERT_EQ(hx40_replay_open("r.inputs"), 0);
        frames(3);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake_n().snd_inputs.size(), r.applied);
        const std::string said = "[QF] r.inputs: " + std::string(r.said) + " cannot be read -- the replay ends here\n";
        EXPECT_EQ(err.find(said) != std::string::npos, *r.said != '\0') << err;
        EXPECT_EQ(err.find("cannot be read"), err.rfind("cannot be read")) << err;
        EXPECT_NE(err.find("[QF] replaying r.inputs (EEPROM from the recording)\n"), std::string::npos);
        hx40_rec_reset();
    }
}

TEST_F(Rec, RecordingWhileReplayingCopiesTheReplay)
{
    std::vector<uint8_t> img = pattern_image();
    const std::string a = recording("HX40REC 1 QF", hex_image(img.data()),
                                    "0 0 200 0 0 17D A3 0\n"
                                    "2 1 200 0 0 17D A3 0\n"
                                    "2 11 200 0 0 17D A3 0\n"
                                    "7 0 200 0 0 20 30 1\n");
    spit("a.inputs", a);
    ASSERT_EQ(hx40_replay_open("a.inputs"), 0);
    ASSERT_TRUE(hx40_record_open("b.inputs"));
    hx40_snd_init("");
    ASSERT_TRUE(hx40_record_begin());
    frames(10);
    EXPECT_EQ(slurp("b.inputs"), a);
}

// Reading the earlier recording that a recording replaces is no line of the
// replay: an unreadable event is still named by its own number, also when
// the earlier header's fields stand on lines of their own (as the reader
// takes them).
TEST_F(Rec, ReplacingARecordingKeepsTheReplaysLineNumbers)
{
    std::vector<uint8_t> img(8192, 0);
    spit("r.inputs", recording("HX40REC 1 QF", hex_image(img.data()), "0 0 200 0 0 17D A3 0\n1 10 200 0\n"));
    spit("old.inputs", recording("HX40REC\n1\nQF", hex_image(img.data()), "0 0 200 0 0 17D A3 0\n"));
    testing::internal::CaptureStderr();
    ASSERT_EQ(hx40_replay_open("r.inputs"), 0);
    ASSERT_TRUE(hx40_record_open("old.inputs"));
    hx40_snd_init("");
    ASSERT_TRUE(hx40_record_begin());
    frames(3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[QF] r.inputs: line 3 cannot be read -- the replay ends here\n"), std::string::npos) << err;
}

TEST_F(Rec, RecordingNeverOverwritesTheReplay)
{
    std::vector<uint8_t> img(8192, 0x11);
    const std::string a = recording("HX40REC 1 QF", hex_image(img.data()), "0 0 200 0 0 17D A3 0\n");
    spit("a.inputs", a);
    fs::create_directory("sub");
    std::vector<std::string> names = {"a.inputs", "./a.inputs", "sub/../a.inputs", (fs::current_path() / "a.inputs").string()};
#if !defined(_WIN32)
    fs::create_symlink("a.inputs", "link.inputs");
    names.push_back("link.inputs");
#endif
    for (const std::string& name : names) {
        sched_reset_all();
        ASSERT_EQ(hx40_replay_open("a.inputs"), 0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(hx40_record_open(name.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QF] cannot write " + name + ": it is the replay this run reads\n");
        EXPECT_EQ(slurp("a.inputs"), a) << name;
        EXPECT_EQ(hx40_input_rec_hook, nullptr);
        hx40_rec_reset();
    }
}

// "--replay previous-session.inputs --record last-session.inputs": the move
// that keeps the last session's recording would put it over the replay,
// whatever name the replay was opened by. Nothing is moved or written.
TEST_F(Rec, TheSessionRecordingIsNeverMovedOverTheReplay)
{
    std::vector<uint8_t> img(8192, 0x22);
    const std::string replay = recording("HX40REC 1 QF", hex_image(img.data()), "0 0 200 0 0 17D A3 0\n");
    struct row {
        std::string replay;  // the name it is opened by
        bool last_there;     // last-session.inputs exists, so it would move
        bool refused;
    };
    std::vector<row> rows = {
        {"previous-session.inputs", true, true},
        {"./previous-session.inputs", true, true},
        {(fs::current_path() / "previous-session.inputs").string(), true, true},
        {"other.inputs", true, false},
        {"previous-session.inputs", false, false},
    };
#if !defined(_WIN32)
    rows.push_back({"link.inputs", true, true});
    rows.push_back({"hard.inputs", true, true});
#endif
    const std::string refusal = "[QF] cannot write last-session.inputs: moving the last session's recording to "
                                "previous-session.inputs would write over the replay this run reads\n";
    for (const row& r : rows) {
        SCOPED_TRACE(r.replay + (r.last_there ? "" : ", no last session"));
        sched_reset_all();
        std::filesystem::remove("last-session.inputs");
        spit("previous-session.inputs", replay);
        spit("other.inputs", replay);
        if (r.last_there)
            spit("last-session.inputs", "L");
#if !defined(_WIN32)
        // Made anew each time: a move that was allowed gave the name a new file.
        fs::remove("link.inputs");
        fs::remove("hard.inputs");
        fs::create_symlink("previous-session.inputs", "link.inputs");
        fs::create_hard_link("previous-session.inputs", "hard.inputs");
#endif
        hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
        ASSERT_EQ(hx40_replay_open(r.replay.c_str()), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(record("last-session.inputs"), !r.refused);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, r.refused ? refusal : "[QF] recording the session's inputs to last-session.inputs\n");
        if (r.refused) {
            EXPECT_EQ(slurp("previous-session.inputs"), replay);
            EXPECT_EQ(slurp("last-session.inputs"), "L");
            EXPECT_EQ(hx40_input_rec_hook, nullptr);
        } else {
            EXPECT_EQ(slurp("previous-session.inputs"), r.last_there ? "L" : replay);
        }
        hx40_rec_reset();
    }
}

// A recording onto a file the session itself uses would break it (a ROM file
// fails the next start; the log would hold both): refused before anything is
// opened, saying what the file is, by whatever name it is reached.
TEST_F(Rec, RecordingNeverWritesOverTheSessionsOwnFiles)
{
    const char* const rom = "it is a ROM file of the set this session uses";
    const char* const zip = "it is where this session looks for its ROM set's zip";
    fs::create_directories("set");
    fs::create_directories("exe/roms");
    fs::create_directories("roms");
    fs::create_directories("sub");
    const std::string exe = (fs::current_path() / "exe").string();
    // Some of them are there, others not yet: either way they are the session's.
    for (const char* f : {"set/qv1cg1.10d", "set/qv2verb.1", "set/qv1waveb.1l", "quellfir.log", "quellfir-previous.log",
                          "quellfir.lock", "quellfir.unfinished", "quest-options.cfg", "roms/quellfir.zip",
                          "exe/quellfir.zip"})
        spit(f, "keep");
    spit("my.inputs", "");
    struct row {
        std::string path;
        const char* why;  // null: it is recorded
    };
    std::vector<row> rows = {
        {"set/qv1cg1.10d", rom},
        {"./set/../set/qv2verb.1", rom},
        {(fs::current_path() / "set" / "qv1waveb.1l").string(), rom},
        {"set/qv1ccrl.3d", rom},
        {"quellfir.log", "it is this session's log"},
        {"quellfir-previous.log", "it is the previous session's log"},
        {"quellfir.lock", "it is the lock file that keeps a second session out of this folder"},
        {"quellfir.unfinished", "it is where a session notes the files it has not finished writing"},
        {"qf_eeprom.nv", "it is the EEPROM file that keeps the game's settings and scores"},
        {"quest-options.cfg", "it is the file of the player's settings"},
        {"quellfir.zip", zip},
        {"roms/quellfir.zip", zip},
        {"exe/quellfir.zip", zip},
        {exe + "/roms/quellfir.zip", zip},
        {"set/quellfir.zip", zip},
        {"set/qv1cg1.10d.inputs", nullptr},
        {"sub/quellfir.log", nullptr},
        {"roms/qv1cg1.10d", nullptr},
        {"my.inputs", nullptr},
    };
#if !defined(_WIN32)
    fs::create_symlink("set/qv1cg1.10d", "rom.link");
    rows.push_back({"rom.link", rom});
    fs::create_symlink("../quellfir.log", "sub/log.link");
    rows.push_back({"sub/log.link", "it is this session's log"});
#endif
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        hx40_rec_reset();
        const bool there = fs::exists(r.path);
        hx40_record_guard_session(&game, "set", exe.c_str(), "qf_eeprom.nv");
        testing::internal::CaptureStderr();
        EXPECT_EQ(record(r.path.c_str()), r.why == nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        if (r.why) {
            EXPECT_EQ(said, "[QF] cannot write " + r.path + ": " + r.why + "\n");
            EXPECT_EQ(fs::exists(r.path), there);
            if (there) {
                EXPECT_EQ(slurp(r.path), "keep");
            }
            EXPECT_EQ(hx40_input_rec_hook, nullptr);
        } else {
            EXPECT_EQ(said, "[QF] recording the session's inputs to " + r.path + "\n");
        }
    }
}

// A recording writes only over an empty file or a recording of this game:
// notes, the package's own files and the EEPROM's kept copies are refused
// before anything is opened or moved, and so is a link that leads to no file.
TEST_F(Rec, RecordingNeverWritesOverAFileThatIsNoRecording)
{
    const std::string no_recording = "it is neither empty nor a QF recording";
    const std::string no_move =
        "previous-session.inputs is neither empty nor a QF recording: the last session's recording cannot be moved "
        "over it";
    struct row {
        const char* path;
        std::string holds;  // what is there before
        std::string why;    // empty: it is recorded
    };
    std::vector<row> rows = {
        {"notes.txt", "my notes\n", no_recording},
        {"Play Desktop.cmd", "@echo off\r\nquellfire.exe --desktop\r\n", no_recording},
        {"qf_eeprom.nv.not-loaded", std::string(8192, '\x5A'), no_recording},
        {"other.inputs", "HX40REC 1 XY 00\n", no_recording},
        {"cut.inputs", "HX40RE", no_recording},
        {"empty.inputs", "", ""},
        {"old.inputs", "HX40REC 1 QF 0011\n0 0 200 0 0 17D A3 0\n", ""},
        // The move replaces the previous recording, which must be one.
        {"last-session.inputs", k_last, no_move},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        fresh_folder();
        spit(r.path, r.holds);
        spit("previous-session.inputs", "my notes\n");
        hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
        testing::internal::CaptureStderr();
        const bool opened = hx40_record_open(r.path);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, r.why.empty());
        if (!r.why.empty()) {
            EXPECT_EQ(said, std::string("[QF] cannot write ") + r.path + ": " + r.why + "\n");
            EXPECT_EQ(slurp(r.path), r.holds);
            EXPECT_EQ(slurp("previous-session.inputs"), "my notes\n");
            EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
            EXPECT_EQ(hx40_input_rec_hook, nullptr);
        } else {
            EXPECT_TRUE(hx40_record_begin());
            EXPECT_EQ(slurp(r.path).rfind("HX40REC 1 QF ", 0), 0u);
        }
    }
}

// A recording the player made read-only is never replaced, neither by a
// recording of its name nor by the move of the last session's recording: the
// new recording is refused, on every OS alike and whoever runs it (the mark
// binds root too). Through a link the file it leads to is judged.
TEST_F(Rec, AReadOnlyRecordingIsKept)
{
    const std::string ro = "it is read-only";
    const std::string previous_ro =
        "previous-session.inputs is read-only: the last session's recording cannot be moved over it";
    struct row {
        const char* what;
        const char* path;
        const char* read_only;  // the file made read-only
        std::string why;        // empty: it is recorded
        bool links = false;     // link.inputs and previous-session.inputs lead into sub/
    };
    std::vector<row> rows = {
        {"a recording of its name", "my.inputs", "my.inputs", ro},
        {"an empty one", "empty.inputs", "empty.inputs", ro},
        {"the previous one", "last-session.inputs", "previous-session.inputs", previous_ro},
        {"the last one, which moves and stays whole", "last-session.inputs", "last-session.inputs", ""},
    };
#if !defined(_WIN32)
    rows.push_back({"the file a typed link leads to", "link.inputs", "sub/mine.inputs", ro, true});
    rows.push_back({"the file the previous one leads to", "last-session.inputs", "sub/previous.inputs", previous_ro,
                    true});
#endif
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    auto writable_all = [] {
        for (const auto& e : fs::recursive_directory_iterator("."))
            if (!fs::is_symlink(e.symlink_status()))
                fs::permissions(e.path(), fs::perms::owner_all);
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        hx40_rec_reset();
        writable_all();
        for (const auto& e : fs::directory_iterator("."))
            fs::remove_all(e.path());
        spit("last-session.inputs", k_last);
        spit("my.inputs", k_mine);
        spit("empty.inputs", "");
        if (r.links) {
            fs::create_directory("sub");
            spit("sub/mine.inputs", k_mine);
            spit("sub/previous.inputs", k_previous);
            fs::create_symlink("sub/mine.inputs", "link.inputs");
            fs::create_symlink("sub/previous.inputs", "previous-session.inputs");
        } else {
            spit("previous-session.inputs", k_previous);
        }
        const std::string kept = slurp(r.read_only);
        fs::permissions(r.read_only, read_only);
        hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
        testing::internal::CaptureStderr();
        EXPECT_EQ(record(r.path), r.why.empty());
        const std::string said = testing::internal::GetCapturedStderr();
        if (r.why.empty()) {
            EXPECT_EQ(slurp("previous-session.inputs"), kept);
            EXPECT_EQ(slurp(r.path).rfind("HX40REC 1 QF ", 0), 0u);
            // Still read-only where it went: the next session keeps it there.
            hx40_rec_reset();
            hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
            testing::internal::CaptureStderr();
            EXPECT_FALSE(record(r.path));
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      std::string("[QF] cannot write ") + r.path + ": " + previous_ro + "\n");
            EXPECT_EQ(slurp("previous-session.inputs"), kept);
            continue;
        }
        EXPECT_EQ(said, std::string("[QF] cannot write ") + r.path + ": " + r.why + "\n");
        EXPECT_EQ(slurp(r.read_only), kept);
        EXPECT_EQ(slurp("last-session.inputs"), k_last);
        EXPECT_EQ(slurp("previous-session.inputs"), k_previous);
        EXPECT_EQ(slurp("my.inputs"), k_mine);
        if (r.links) {
            EXPECT_TRUE(fs::is_symlink("link.inputs"));
            EXPECT_TRUE(fs::is_symlink("previous-session.inputs"));
        }
    }
    writable_all();
}

#if !defined(_WIN32)
// A recording by a name the player keeps as a link (into a folder the player
// syncs) is written to the file the link leads to, through links to links,
// and the links stay. The launcher's own session name is moved as a name: a
// link there goes to previous-session.inputs as the link it is, and the file
// it leads to is left as it was.
TEST_F(Rec, ARecordingKeptAsALinkIsWrittenWhereTheLinkLeads)
{
    struct row {
        const char* path;
        std::vector<std::pair<const char*, const char*>> links;  // name, where it leads
        const char* written;                                     // the file that holds the new recording
        std::string real;      // what sync/real.inputs holds afterwards ("*" the new recording)
        std::string previous;  // and previous-session.inputs
    };
    const row rows[] = {
        {"mine.inputs", {{"mine.inputs", "sync/real.inputs"}}, "sync/real.inputs", "*", k_previous},
        {"chain.inputs", {{"mine.inputs", "sync/real.inputs"}, {"chain.inputs", "mine.inputs"}}, "sync/real.inputs",
         "*", k_previous},
        {"sub/l.inputs", {{"sub/l.inputs", "../sync/real.inputs"}}, "sync/real.inputs", "*", k_previous},
        {"to-last.inputs", {{"to-last.inputs", "last-session.inputs"}}, "last-session.inputs", k_mine, k_last},
        {"last-session.inputs", {{"last-session.inputs", "sync/real.inputs"}}, "last-session.inputs", k_mine, k_mine},
        // Typed, the name is the player's: the file it leads to is never
        // moved out of its folder.
        {"./last-session.inputs", {{"last-session.inputs", "sync/real.inputs"}}, "sync/real.inputs", "*", k_previous},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        fresh_folder();
        fs::create_directories("sync");
        fs::create_directories("sub");
        spit("sync/real.inputs", k_mine);
        spit("previous-session.inputs", k_previous);
        bool last_is_link = false;
        for (const auto& [name, to] : r.links) {
            fs::create_symlink(to, name);
            last_is_link |= std::string(name) == "last-session.inputs";
        }
        if (!last_is_link)
            spit("last-session.inputs", k_last);
        hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
        testing::internal::CaptureStderr();
        ASSERT_TRUE(record(r.path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[QF] recording the session's inputs to ") + r.path + "\n");
        rec_hook(0x10, 512, 0, 0);
        EXPECT_FALSE(fs::is_symlink(r.written));
        const std::vector<std::string> l = lines_of(slurp(r.written));
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[0].rfind("HX40REC 1 QF ", 0), 0u);
        EXPECT_EQ(l[1], "0 10 200 0 0 17D A3 0");
        if (r.real != "*") {
            EXPECT_EQ(slurp("sync/real.inputs"), r.real);
        }
        EXPECT_EQ(slurp("previous-session.inputs"), r.previous);
        if (last_is_link && std::string(r.written) == "last-session.inputs") {
            EXPECT_TRUE(fs::is_symlink("previous-session.inputs"));
        } else {
            for (const auto& [name, to] : r.links) {
                EXPECT_TRUE(fs::is_symlink(name)) << name;
                EXPECT_EQ(fs::read_symlink(name), to) << name;
            }
        }
        std::vector<std::string> synced;
        for (const auto& e : fs::directory_iterator("sync"))
            synced.push_back(e.path().filename().string());
        EXPECT_EQ(synced, std::vector<std::string>{"real.inputs"});
    }
}
#endif

#if !defined(_WIN32)
// Through a typed link the file it leads to is what is refused, and it is
// left as it was with the link.
TEST_F(Rec, ALinkIsRefusedForTheFileItLeadsTo)
{
    fs::create_directories("sync/folder");
    spit("sync/notes.txt", "my notes\n");
    spit("sync/other.inputs", "HX40REC 1 XY 00\n");
    const std::pair<const char*, std::string> rows[] = {
        {"sync/notes.txt", "it is neither empty nor a QF recording"},
        {"sync/other.inputs", "it is neither empty nor a QF recording"},
        {"sync/folder", "it is not a file"},
    };
    for (const auto& [to, why] : rows) {
        SCOPED_TRACE(to);
        hx40_rec_reset();
        fs::remove("link.inputs");
        fs::create_symlink(to, "link.inputs");
        const bool folder = fs::is_directory(to);
        const std::string held = folder ? "" : slurp(to);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(record("link.inputs"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QF] cannot write link.inputs: " + why + "\n");
        EXPECT_EQ(fs::read_symlink("link.inputs"), to);
        if (!folder) {
            EXPECT_EQ(slurp(to), held);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator("sync"), fs::directory_iterator()), 3);
    }
}
#endif

#if !defined(_WIN32)
// A link whose target is not there yet leads to a file the player did not
// name: to one of the session's own it is refused as that file, to any other
// for what it is.
TEST_F(Rec, ALinkThatLeadsToNoFileIsRefused)
{
    fs::create_directory("sub");
    fs::create_symlink("qf_eeprom.nv", "x");
    fs::create_symlink("../qf_eeprom.nv", "sub/y");
    fs::create_symlink("x", "z");
    fs::create_symlink(fs::current_path() / "qf_eeprom.nv", "sub/abs");
    fs::create_symlink("nothing.inputs", "gone.inputs");
    fs::create_symlink("hidden/real.inputs", "locked.inputs");
    const std::string eeprom = "it is the EEPROM file that keeps the game's settings and scores";
    const std::pair<const char*, std::string> rows[] = {
        {"x", eeprom},
        {"sub/y", eeprom},
        {"z", eeprom},
        {"sub/abs", eeprom},
        {"gone.inputs", "it is a link that leads to no file"},
        // Its target in a folder this user may not search.
        {"locked.inputs", "it is a link whose target cannot be read: Permission denied"},
    };
    const auto readlink_was = g_plat_readlink;
    for (const auto& [path, why] : rows) {
        SCOPED_TRACE(path);
        hx40_rec_reset();
        hx40_record_guard_session(&game, "set", "", "qf_eeprom.nv");
        if (std::string(path) == "locked.inputs")
            g_plat_readlink = [](const char*, char*, size_t) -> ssize_t {
                errno = EACCES;
                return -1;
            };
        testing::internal::CaptureStderr();
        const bool opened = hx40_record_open(path);
        g_plat_readlink = readlink_was;
        EXPECT_FALSE(opened);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[QF] cannot write ") + path + ": " + why + "\n");
        EXPECT_FALSE(fs::exists("qf_eeprom.nv"));
        EXPECT_FALSE(fs::exists("nothing.inputs"));
    }
}
#endif

// The line says why, and the run goes on unrecorded.
TEST_F(Rec, UnwritableRecordingGoesOnUnrecorded)
{
    fs::create_directory("taken");
    struct row {
        const char* path;
        std::string why;
    };
    const row rows[] = {
        {"taken", "it is not a file"},
        {"no/such.inputs", std::strerror(ENOENT)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(record(r.path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QF] cannot write " + std::string(r.path) + ": " + r.why + "\n");
        EXPECT_EQ(hx40_input_rec_hook, nullptr);
        EXPECT_FALSE(fs::exists("no"));
    }
}

// Only the launcher's session recording moves its predecessor aside, and only
// once the recording is certain to be written.
TEST_F(Rec, OnlyTheSessionRecordingKeepsItsPredecessor)
{
    struct row {
        const char* path;
        bool opens;
        std::string last;      // what last-session.inputs holds afterwards ("*" the new recording)
        std::string previous;  // and previous-session.inputs
    };
    const row rows[] = {
        {"last-session.inputs", true, "*", k_last},
        {"./last-session.inputs", true, "*", k_last},
        {"my.inputs", true, k_last, k_previous},
        {"previous-session.inputs", true, k_last, "*"},
        {"roms", false, k_last, k_previous},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        hx40_rec_reset();
        for (const char* f : {"last-session.inputs", "previous-session.inputs", "my.inputs"})
            fs::remove(f);
        fs::create_directory("roms");
        spit_recordings();
        hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
        testing::internal::CaptureStderr();
        EXPECT_EQ(record(r.path), r.opens);
        testing::internal::GetCapturedStderr();
        auto holds = [](const char* file, const std::string& want) {
            std::string got = slurp(file);
            if (want == "*")
                EXPECT_EQ(got.rfind("HX40REC 1 QF ", 0), 0u) << file;
            else
                EXPECT_EQ(got, want) << file;
        };
        holds("last-session.inputs", r.last);
        holds("previous-session.inputs", r.previous);
    }
    // A folder in the recording's place is not moved over the previous one.
    hx40_rec_reset();
    fs::remove("last-session.inputs");
    fs::create_directory("last-session.inputs");
    spit("previous-session.inputs", k_previous);
    hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(record("last-session.inputs"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QF] cannot write last-session.inputs: it is not a file\n");
    EXPECT_EQ(slurp("previous-session.inputs"), k_previous);
    EXPECT_TRUE(fs::is_directory("last-session.inputs"));
}

// A move that fails says the system's reason, as every other failure of the
// recording does, and leaves both recordings as they were.
TEST_F(Rec, AMoveThatFailsSaysWhy)
{
    spit("last-session.inputs", "L");
    fs::create_directories("previous-session.inputs/inner");
    hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
#if defined(_WIN32)
    const std::string reason = std::strerror(EACCES);
#else
    const std::string reason = std::strerror(EISDIR);
#endif
    testing::internal::CaptureStderr();
    EXPECT_FALSE(record("last-session.inputs"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QF] cannot write last-session.inputs: the last session's recording cannot be moved to "
              "previous-session.inputs: " + reason + "\n");
    EXPECT_EQ(slurp("last-session.inputs"), "L");
    EXPECT_TRUE(fs::exists("previous-session.inputs/inner"));
}

// Whichever move of a recording fails, also without the system giving a
// reason (said so, never "Success"), both earlier recordings hold what they
// held, byte for byte, and nothing is left beside them. Each move a
// successful start makes is failed in turn. When the move back fails too,
// the line says where the last session's recording is kept.
TEST_F(Rec, AMoveThatFailsLeavesBothEarlierRecordingsAsTheyWere)
{
    const std::string no_reason = "the system gave no reason";
    const std::string no_move = "the last session's recording cannot be moved to previous-session.inputs: " + no_reason;
    const std::string kept_aside = "; the last session's recording is kept as last-session.inputs.aside";
    struct row {
        const char* path;
        std::vector<int> fail;  // the moves that fail, counted from 1
        std::string why;
    };
    const row rows[] = {
        {"last-session.inputs", {1}, no_move},
        {"last-session.inputs", {2}, no_reason},
        {"last-session.inputs", {3}, no_move},
        {"my.inputs", {1}, no_reason},
        {"last-session.inputs", {2, 3}, no_reason + kept_aside},
        {"last-session.inputs", {3, 4}, no_move + kept_aside},
    };
    static int moves;
    static std::vector<int> failing;
    // Whether the move now made is one that fails, without a reason.
    static auto fails = [] {
        if (std::find(failing.begin(), failing.end(), ++moves) == failing.end())
            return false;
        errno = 0;
        return true;
    };
    auto setup = [] {
        fresh_folder();
        spit_recordings();
        hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
        moves = 0;
        g_hx40_rec_replace = [](const char* src, const char* dst) { return !fails() && plat_replace_file(src, dst); };
        g_hx40_rec_move_new = [](const char* src, const char* dst) { return !fails() && plat_move_new(src, dst); };
    };
    auto names = [] {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator("."))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    };
    // No move of a successful start goes untried.
    for (const char* path : {"last-session.inputs", "my.inputs"}) {
        SCOPED_TRACE(path);
        setup();
        failing.clear();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(record(path));
        testing::internal::GetCapturedStderr();
        const auto tried = std::count_if(std::begin(rows), std::end(rows), [&](const row& r) {
            return std::strcmp(r.path, path) == 0 && r.fail.size() == 1;
        });
        EXPECT_EQ(moves, tried);
    }
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " move " + std::to_string(r.fail[0]) + " of " +
                     std::to_string(r.fail.size()));
        setup();
        failing = r.fail;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(record(r.path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[QF] cannot write ") + r.path + ": " + r.why + "\n");
        EXPECT_EQ(slurp("previous-session.inputs"), k_previous);
        EXPECT_EQ(slurp("my.inputs"), k_mine);
        EXPECT_EQ(hx40_input_rec_hook, nullptr);
        if (r.fail.size() > 1) {
            EXPECT_EQ(slurp("last-session.inputs.aside"), k_last);
            continue;
        }
        EXPECT_EQ(slurp("last-session.inputs"), k_last);
        EXPECT_EQ(names(), (std::vector<std::string>{"last-session.inputs", "my.inputs", "previous-session.inputs"}));
    }
}

#if !defined(_WIN32)
// A start stopped between the moves of the recordings leaves the last
// session's recording set aside; the next start puts it back before it
// rotates: under its own name when the new one had not moved in, else on to
// the previous one's name, where the move was taking it. Either way it is
// the previous recording once that start has rotated, and nothing of it is
// lost to the clearing of temporary files.
TEST_F(Rec, ARecordingSetAsideByAStoppedStartIsPutBack)
{
    struct row {
        const char* what;
        int stop_at;  // the move of the start that never happens: 1 the new one's, 2 the last one's on
        const char* players;  // a file of the player's put at previous-session.inputs since, or null
        std::string last, previous, set;  // after the next start's clearing
        std::string says;
    };
    const std::string header = std::string("HX40REC 1 QF ") + std::string(16384, '0') + "\n";
    const std::string stopped = "last-session.inputs.aside, set aside by a session that was stopped, ";
    const row rows[] = {
        {"before the new one moved in", 1, nullptr, k_last, k_previous, "", stopped + "is back as last-session.inputs"},
        {"before the last one moved on", 2, nullptr, header, k_last, "",
         stopped + "has gone on to previous-session.inputs"},
        // The move on finishes a rotation, which never replaces a file that
        // is no recording.
        {"before the last one moved on, a player's file where it goes", 2, "my notes", header, "my notes", k_last,
         stopped + "stays there: previous-session.inputs is neither empty nor a QF recording"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_folder();
        spit_recordings();
        std::memset(g_hx40.eeprom, 0, sizeof g_hx40.eeprom);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            plat_journal_begin("quellfir.unfinished", eng_journal_rules());
            hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
            static int stop_at, moves;
            stop_at = r.stop_at;
            g_hx40_rec_replace = [](const char* src, const char* dst) {
                if (++moves == stop_at)
                    ::_exit(0);
                return plat_replace_file(src, dst);
            };
            record("last-session.inputs");
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(slurp("last-session.inputs.aside"), k_last);
        if (r.players)
            spit("previous-session.inputs", r.players);
        const plat_journal_report told = plat_journal_begin("quellfir.unfinished", eng_journal_rules());
        plat_journal_close();
        EXPECT_EQ(told.put_back, r.set.empty() ? 1 : 0);
        ASSERT_FALSE(told.lines.empty());
        EXPECT_EQ(told.lines[0], r.says);
        EXPECT_EQ(slurp("last-session.inputs"), r.last);
        EXPECT_EQ(slurp("previous-session.inputs"), r.previous);
        EXPECT_EQ(plat_name_taken("last-session.inputs.aside"), !r.set.empty());
        if (!r.set.empty()) {
            EXPECT_EQ(slurp("last-session.inputs.aside"), r.set);
        }
        // The new recording's own temporary file, where it was left, is
        // cleared; the notes go once nothing they name is left.
        EXPECT_FALSE(plat_name_taken("last-session.inputs.tmp"));
        EXPECT_EQ(plat_name_taken("quellfir.unfinished"), !r.set.empty());
    }
}
#endif

// Files of the player's that hold every temporary name beside a recording
// are left alone, and the line says that every name is taken, for the new
// recording's own file and for the names the last session's recording is
// set aside under while the new one moves in.
TEST_F(Rec, EveryTemporaryNameTakenIsSaid)
{
    auto numbered = [](const char* path, const char* mid, const char* sep, const char* end, int first) {
        std::vector<std::string> names;
        for (int n = first; n <= 99; n++)
            names.push_back(plat_numbered_name(path, mid, sep, end, first, n));
        return names;
    };
    struct row {
        const char* path;
        std::vector<std::string> planted;
        std::string why;
    };
    const row rows[] = {
        {"my.inputs", numbered("my.inputs", "", ".", ".tmp", 0),
         "every name from my.inputs.tmp to my.inputs.99.tmp is taken"},
        {"last-session.inputs", numbered("last-session.inputs", k_rec_aside_tag, "-", "", 1),
         "the last session's recording cannot be moved to previous-session.inputs: every name up to "
         "last-session.inputs.aside-99 is taken"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        fresh_folder();
        spit_recordings();
        const std::vector<std::string>& planted = r.planted;
        for (const std::string& name : planted)
            spit(name, "mine " + name);
        hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(record(r.path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[QF] cannot write ") + r.path + ": " + r.why + "\n");
        for (const std::string& name : planted)
            EXPECT_EQ(slurp(name), "mine " + name);
        EXPECT_EQ(slurp("last-session.inputs"), k_last);
        EXPECT_EQ(slurp("previous-session.inputs"), k_previous);
        EXPECT_EQ(slurp("my.inputs"), k_mine);
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 3 + ptrdiff_t(planted.size()));
    }
}

TEST_F(Rec, ReplayKeepsThePlayersEepromFile)
{
    std::vector<uint8_t> mine(8192, 0x42), theirs = pattern_image();
    spit("qf_eeprom.nv", std::string(mine.begin(), mine.end()));
    hx40_eeprom_persist("qf_eeprom.nv");
    hx40_eeprom_set_saving(true);
    spit("r.inputs", recording("HX40REC 1 QF", hex_image(theirs.data()), ""));
    ASSERT_EQ(hx40_replay_open("r.inputs"), 0);
    g_hx40.eeprom[0] ^= 1;
    hx40_eeprom_save();
    frames(120);
    EXPECT_EQ(slurp("qf_eeprom.nv"), std::string(mine.begin(), mine.end()));
    hx40_eeprom_set_saving(true);
}

#if defined(__linux__)
// A recording that the disk stops taking ends there, said once: a recording
// with a gap would replay other inputs than the session had. The file-size
// limit stands for the full disk.
TEST_F(Rec, ARecordingTheDiskStopsTakingEndsAndSaysSoOnce)
{
    ASSERT_TRUE(record("r.inputs"));
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{20000, RLIM_INFINITY}, none{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    rr_frame = 7;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; i++)
        rec_hook(uint16_t(i), 512, 0, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &none);
    EXPECT_EQ(said, "[QF] r.inputs cannot be written (the disk is full or the folder cannot be written) -- the "
                    "recording ends at frame 7\n");
    EXPECT_EQ(g_hx40_save_failed, 1);
    const std::string kept = slurp("r.inputs");
    EXPECT_LE(kept.size(), 20000u);
    EXPECT_GT(kept.size(), 16384u);
    // Nothing more is written once it has ended.
    rec_hook(0x10, 512, 0, 0);
    EXPECT_EQ(slurp("r.inputs"), kept);
}
#endif

// A recording the disk stops taking part way through a line ends at its last
// whole line, so its replay reads every line it holds and says none is bad.
// The file-size limit stands for the full disk.
TEST_F(Rec, ARecordingCutByTheDiskEndsAtItsLastWholeLine)
{
    const size_t header = std::strlen("HX40REC 1 QF ") + 2 * 8192 + 1;
    const size_t line = std::strlen("7 1000 200 0 0 17D A3 0\n");
    struct row {
        size_t lines;  // whole lines the limit lets through
        size_t more;   // bytes of the next one it lets through too
        std::string name = "r.inputs";
    };
    const row rows[] = {{0, 1}, {3, 1}, {3, 12}, {3, line - 1}, {4, 0}, {40, line / 2}, {2, 5, long_cjk_name()}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.lines) + " lines and " + std::to_string(r.more) + " bytes");
        hx40_rec_reset();
        sched_reset_all();
        fs::remove(r.name);
        ASSERT_TRUE(record(r.name.c_str()));
        rr_frame = 7;
        std::string said, got;
        auto fill = [&] {
            testing::internal::CaptureStderr();
            for (uint16_t b = 0x1000; b < 0x1100; b++)
                rec_hook(b, 512, 0, 0);
            said = testing::internal::GetCapturedStderr();
            return std::string();
        };
        if (!tu_with_file_limit(header + r.lines * line + r.more, fill, &got)) {
            std::printf("not run here: %s\n", got.c_str());
            return;
        }
        EXPECT_EQ(said, "[QF] " + r.name +
                            " cannot be written (the disk is full or the folder cannot be written) -- the recording "
                            "ends at frame 7\n");
        const std::string kept = slurp(r.name);
        ASSERT_EQ(kept.size(), header + r.lines * line);
        EXPECT_EQ(kept.back(), '\n');
        hx40_rec_reset();
        testing::internal::CaptureStderr();
        ASSERT_EQ(hx40_replay_open(r.name.c_str()), 0);
        frames(8);
        const std::string replayed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(replayed.find("cannot be read"), std::string::npos) << replayed;
        EXPECT_EQ(fake_n().snd_inputs.size(), r.lines);
    }
}

// A disk that takes no whole header (a file-size limit stands for the full
// disk) leaves every recording as it was, the last one still under its name,
// and no cut file beside them.
TEST_F(Rec, ARecordingWhoseHeaderTheDiskDoesNotTakeLeavesTheRecordingsAsTheyWere)
{
    const std::string &last = k_last, &previous = k_previous, &mine = k_mine;
    for (const char* path : {"last-session.inputs", "my.inputs", "new.inputs"}) {
        SCOPED_TRACE(path);
        fresh_folder();
        spit("last-session.inputs", last);
        spit("previous-session.inputs", previous);
        spit("my.inputs", mine);
        hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
        ASSERT_TRUE(hx40_record_open(path));
        hx40_snd_init("");
        std::string said;
        auto begin = [&] {
            testing::internal::CaptureStderr();
            const bool begun = hx40_record_begin();
            said = testing::internal::GetCapturedStderr();
            return std::string(begun ? "begun" : "refused");
        };
        std::string got;
        if (!tu_with_file_limit(4096, begin, &got)) {
            std::printf("not run here: %s\n", got.c_str());
            return;
        }
        EXPECT_EQ(got, "refused");
        EXPECT_EQ(said, std::string("[QF] cannot write ") + path + ": " + std::strerror(EFBIG) + "\n");
        EXPECT_EQ(slurp("last-session.inputs"), last);
        EXPECT_EQ(slurp("previous-session.inputs"), previous);
        EXPECT_EQ(slurp("my.inputs"), mine);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator("."))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"last-session.inputs", "my.inputs", "previous-session.inputs"}));
        EXPECT_EQ(hx40_input_rec_hook, nullptr);
    }
}

#if !defined(_WIN32)
// A recording of a name the player typed that cannot be written is said on
// the console it was typed in as well as in the log; the launcher's own
// session recording only in the log.
TEST_F(Rec, ARefusedTypedNameIsSaidOnTheConsoleToo)
{
    fs::create_directory("last-session.inputs");
    spit("notes.txt", "my notes\n");
    const std::pair<const char*, std::string> rows[] = {
        {"no/such.inputs", std::string("[QF] cannot write no/such.inputs: ") + std::strerror(ENOENT) + "\n"},
        {"notes.txt", "[QF] cannot write notes.txt: it is neither empty nor a QF recording\n"},
        {"last-session.inputs", ""},
    };
    for (const auto& [path, console] : rows) {
        SCOPED_TRACE(path);
        EXPECT_EXIT(exit_if_console_holds(
                        [p = path] {
                            hx40_record_keep_previous("last-session.inputs", "previous-session.inputs");
                            record(p);
                        },
                        console),
                    testing::ExitedWithCode(0), "");
    }
}

// A name of 200 CJK characters (600 bytes) that is refused keeps every byte
// and its reason, on the console and in the log, and ends its line: a line
// cut inside a character would leave the log no longer UTF-8 and glue the
// next line to it.
TEST_F(Rec, ALongRefusedNameIsSaidWhole)
{
    const std::string name = long_cjk_name();
    spit(name, "my notes\n");
    const std::string line = "[QF] cannot write " + name + ": it is neither empty nor a QF recording\n";
    EXPECT_EXIT(exit_if_console_holds(
                    [&] {
                        record(name.c_str());
                        std::fflush(stderr);
                        if (slurp("run.log") != line)
                            ::_exit(5);
                    },
                    line),
                testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp(name), "my notes\n");
}
#endif
