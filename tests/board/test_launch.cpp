// The launcher's argument list and environment defaults.
#include "board/eng_startup.h"
#include "board/eng_fail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks how the launcher turns a typed command line into the harness's argument list, which
// environment values it sets, and what it tells the player when a start fails. The list has the
// program's own defaults first and the user's arguments after them; user_from marks the border,
// and eng_launch_paths may rewrite only what lies behind it. The failure reason and the
// environment are state of the whole process, so the tests that use them first clear or set what
// they depend on.
std::vector<std::string> strings(const std::vector<const char*>& v)
{
    return std::vector<std::string>(v.begin(), v.end());
}

// Puts a program name in front, as a real argv has, and counts it in argc. The vector is a copy
// that ends with this call, but the texts it points to belong to the caller, as literals or
// strings held in a table.
eng_launch launch(std::vector<const char*> user)
{
    user.insert(user.begin(), "prog");
    return eng_launch_args(int(user.size()), const_cast<char* const*>(user.data()));
}

} // namespace

TEST(Launcher, HarnessArguments)
{
    using list = std::vector<std::string>;
    struct row {
        std::vector<const char*> user;
        list want;
        bool headless, no_dialog, replay, desktop;
    };
    // The launcher's own switches, --headless, --no-dialog and --desktop, become flags and leave
    // the list, even when repeated. --headless also drops the default --window, and --replay drops
    // the default --record. A --record typed by the user stays, even next to --replay.
    const row rows[] = {
        {{}, {"prog", "roms", "--window", "--record", "last-session.inputs"}, false, false, false, false},
        {{"--headless", "--desktop"}, {"prog", "roms", "--record", "last-session.inputs"}, true, false, false, true},
        {{"--replay", "x"}, {"prog", "roms", "--window", "--replay", "x"}, false, false, true, false},
        {{"--no-dialog", "--frames", "9", "--no-dialog"},
         {"prog", "roms", "--window", "--record", "last-session.inputs", "--frames", "9"},
         false,
         true,
         false,
         false},
        {{"--headless", "--headless", "--replay", "a", "--record", "b"},
         {"prog", "roms", "--replay", "a", "--record", "b"},
         true,
         false,
         true,
         false},
    };
    for (const row& r : rows) {
        eng_launch l = launch(r.user);
        EXPECT_EQ(strings(l.args), r.want);
        EXPECT_EQ(l.headless, r.headless);
        EXPECT_EQ(l.no_dialog, r.no_dialog);
        EXPECT_EQ(l.replay, r.replay);
        EXPECT_EQ(l.desktop, r.desktop);
    }
}

TEST(Launcher, MissingProgramName)
{
    eng_launch l = eng_launch_args(0, nullptr);
    ASSERT_FALSE(l.args.empty());
    EXPECT_STREQ(l.args[0], "quellfire");
    // Here the count is right but the name is null. The option behind it must still be read, which
    // shows in the missing --window.
    char* argv[] = {nullptr, const_cast<char*>("--headless"), nullptr};
    l = eng_launch_args(2, argv);
    EXPECT_EQ(strings(l.args), (std::vector<std::string>{"quellfire", "roms", "--record", "last-session.inputs"}));
}

TEST(Launcher, EnvironmentDefaults)
{
    // The three values start out unlike the defaults to show the two policies: a texture budget
    // that is already set is kept, while the gain and the HUD setting are overwritten.
    setenv("ENG_TEX_BUDGET", "1:2", 1);
    setenv("ENG_OUTPUT_GAIN", "9", 1);
    setenv("ENG_HUD_CENTER", "0", 1);
    // A value inherited from the shell would make the null check below fail.
    unsetenv("QFVR_DESKTOP");
    eng_launch_env(false);
    EXPECT_STREQ(std::getenv("ENG_TEX_BUDGET"), "1:2");
    EXPECT_STREQ(std::getenv("ENG_OUTPUT_GAIN"), "2.4");
    EXPECT_STREQ(std::getenv("ENG_HUD_CENTER"), "1");
    EXPECT_EQ(std::getenv("QFVR_DESKTOP"), nullptr);
    // With the variable gone, the next call has to fill in the default budget.
    unsetenv("ENG_TEX_BUDGET");
    eng_launch_env(true);
    EXPECT_STREQ(std::getenv("ENG_TEX_BUDGET"), "250000:350000");
    EXPECT_STREQ(std::getenv("QFVR_DESKTOP"), "1");
}

// One box per failed start-up: the harness's own when it made one, else the
// reason its log gave, with advice only where it fits the mode and what lies
// next to the program.
TEST(Launcher, FailureBox)
{
    const std::string see = "See quellfir.log next to the executable.";
    const std::string vr = "Startup failed. " + see +
                           "\nFor VR, connect your headset and select an OpenXR runtime with OpenGL support (such as "
                           "SteamVR).\n";
    struct row {
        const char* what;
        eng_failure f;
        bool desktop, cmd;
        std::string title, text;
    };
    // The flag after the reason marks a video failure, and only then is advice added: on the
    // headset when desktop is false, on the graphics driver when it is true. The headset text
    // leaves the reason out. A reason gets a full stop unless it ends in its own mark, as
    // "returned?!" does. A title and text that come with the failure replace all of this.
    const row rows[] = {
        {"headset, package", {"no picture: video could not start", true, "", ""}, false, true, "Quellfire VR",
         vr + "Use Play Desktop.cmd to play without a headset."},
        {"headset, no script", {"no picture: video could not start", true, "", ""}, false, false, "Quellfire VR",
         vr + "Start the program with --desktop to play without a headset."},
        {"window", {"no picture: video could not start", true, "", ""}, true, true, "Quellfire VR",
         "Startup failed: no picture: video could not start.\n" + see +
             "\nThe window needs a graphics driver with OpenGL 4.3 and the gun models in the models folder next to "
             "the program."},
        {"replay", {"x.inputs is not a QF recording", false, "", ""}, false, true, "Quellfire VR",
         "Startup failed: x.inputs is not a QF recording.\n" + see},
        {"reset", {"entry_reset returned?!", false, "", ""}, true, false, "Quellfire VR",
         "Startup failed: entry_reset returned?!\n" + see},
        {"no reason", {"", false, "", ""}, false, true, "Quellfire VR", "Startup failed. " + see},
        {"harness box", {"Quellfire needs its ROMs: no quellfir.zip found", false, "Quellfire", "Put it there."},
         false, true, "Quellfire", "Put it there."},
    };
    for (const row& r : rows) {
        eng_box b = eng_failure_box(r.f, r.desktop, r.cmd);
        EXPECT_EQ(b.title, r.title) << r.what;
        EXPECT_EQ(b.text, r.text) << r.what;
        // With no script next to the program, the box must not send the player to one.
        if (!r.cmd) {
            EXPECT_EQ(b.text.find("Play Desktop.cmd"), std::string::npos) << r.what;
        }
    }
}

// The first failure line is the cause; the lines after it are its consequences.
TEST(Launcher, FailureReasonIsTheFirstLine)
{
    // The reason outlives a single test, and the first one recorded stays, so one left by earlier
    // code would hide the line logged here.
    eng_failure_clear();
    testing::internal::CaptureStderr();
    eng_fail_log("[QF] %s is not a %s recording\n", "x.inputs", "QF");
    eng_fail_log("[QF] no picture: video could not start\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QF] x.inputs is not a QF recording\n[QF] no picture: video could not start\n");
    // Standard error gets both lines whole, but the stored reason loses the "[QF] " prefix and the
    // line end, so it can be put into a sentence of the box.
    EXPECT_EQ(eng_failure_now().reason, "x.inputs is not a QF recording");
    eng_failure_clear();
    // A note has no prefix to remove, but its line end is dropped in the same way.
    eng_fail_note("Quellfire needs its ROMs: no quellfir.zip found\n");
    EXPECT_EQ(eng_failure_now().reason, "Quellfire needs its ROMs: no quellfir.zip found");
    eng_failure_clear();
    EXPECT_EQ(eng_failure_now().reason, "");
}

#if defined(_WIN32)
// A full name needs a drive on Windows, so the folder differs by platform, as does the separator
// that joins it to a name.
constexpr const char* k_typed = "C:\\typed";
constexpr const char* k_sep = "\\";
#else
constexpr const char* k_typed = "/typed";
constexpr const char* k_sep = "/";
#endif

TEST(Launcher, TypedNamesAreReadFromTheFolderTypedIn)
{
    using list = std::vector<std::string>;
    // Only the joint uses the platform's separator; a slash typed inside a name, as in
    // sub/x.inputs, stays as it is.
    const std::string t = std::string(k_typed) + k_sep;
#if defined(_WIN32)
    const char* absolute = "D:\\sets\\qf";
#else
    const char* absolute = "/sets/qf";
#endif
    struct row {
        std::vector<const char*> user;
        list want;  // the user's part of the harness's list
    };
    // --shots and --render-dump take two values, of which only the first is a name: "s" gains the
    // folder and "5" does not. A word that belongs to no option, such as "out", is a name too. Of
    // two --record values the last one counts, so "a" stays and "b" changes. An unknown option or
    // a second free word leaves the whole list alone.
    const row rows[] = {
        {{"myroms"}, {t + "myroms"}},
        {{"--record", "my.inputs", "--frames", "5"}, {"--record", t + "my.inputs", "--frames", "5"}},
        {{"--replay", "sub/x.inputs"}, {"--replay", t + "sub/x.inputs"}},
        {{"--dump", "d", "--shots", "s", "5", "--render-dump", "r", "3", "out"},
         {"--dump", t + "d", "--shots", t + "s", "5", "--render-dump", t + "r", "3", t + "out"}},
        // Values that are no names, and names that need no folder.
        {{"--press", "coin@10", "--pedal", "12", "--clock", "0x10", absolute},
         {"--press", "coin@10", "--pedal", "12", "--clock", "0x10", absolute}},
        // Of a repeated option only the value the harness takes is a name.
        {{"--record", "a", "--record", "b"}, {"--record", "a", "--record", t + "b"}},
        // A list the harness refuses is left as typed, for its refusal.
        {{"--record", "a", "--frobnicate"}, {"--record", "a", "--frobnicate"}},
        {{"mine", "other"}, {"mine", "other"}},
    };
    for (const row& r : rows) {
        eng_launch l = launch(r.user);
        // Copied before the call, because eng_launch_paths changes the list in place.
        const list own(l.args.begin(), l.args.begin() + long(l.user_from));
        // The folder typed in comes first and the program's own second. They differ here, so
        // relative names have to be rewritten.
        eng_launch_paths(l, k_typed, "/program");
        EXPECT_EQ(list(l.args.begin() + long(l.user_from), l.args.end()), r.want) << r.user[0];
        // The program's own files stay in its folder.
        EXPECT_EQ(list(l.args.begin(), l.args.begin() + long(l.user_from)), own) << r.user[0];
    }
}

TEST(Launcher, NamesTypedInTheProgramsFolderStayAsTyped)
{
    eng_launch l = launch({"--record", "my.inputs", "myroms"});
    eng_launch_paths(l, ".", ".");
    EXPECT_EQ(strings(l.args),
              (std::vector<std::string>{"prog", "roms", "--window", "--record", "last-session.inputs", "--record",
                                        "my.inputs", "myroms"}));
    // A folder the system cannot tell changes nothing either.
    eng_launch_paths(l, "", "/program");
    // Index 6 is the user's own file name: five default entries and the user's --record come
    // before it.
    EXPECT_STREQ(l.args[6], "my.inputs");
}

// Typed in the program's own folder, a name read from its drive's folder (on
// Windows "D:" and "D:x") becomes its full name, which a file's name joined
// to it stays in; every other name stays as typed. POSIX has no drives.
TEST(Launcher, DriveNamesTypedInTheProgramsFolderAreThatFolder)
{
    // A name like "D:x" depends on the real current folder of that drive, so this test needs the
    // process's own folder and not an invented one.
    const std::string here = plat_cwd();
    ASSERT_FALSE(here.empty());
#if defined(_WIN32)
    const std::string d = here.substr(0, 2);
    const std::string folder = here, sub = here + "\\sub";
    const char* absolute = "D:\\sets";
#else
    // Without drives "Z:" is an ordinary name, so the expected values are the same as the typed
    // ones.
    const std::string d = "Z:";
    const std::string folder = d, sub = d + "sub";
    const char* absolute = "/sets";
#endif
    using list = std::vector<std::string>;
    struct row {
        list user, want;
    };
    // A drive counts only at the start of a name: in "sub/" + d it comes later, so that argument
    // stays as typed.
    const row rows[] = {
        {{d}, {folder}},
        {{"--record", d + "sub", "--replay", d}, {"--record", sub, "--replay", folder}},
        {{"--dump", d, "--shots", d + "sub", "5", "--render-dump", d, "3", d + "sub"},
         {"--dump", folder, "--shots", sub, "5", "--render-dump", folder, "3", sub}},
        {{"--record", "my.inputs", "--dump", absolute, "myroms"}, {"--record", "my.inputs", "--dump", absolute, "myroms"}},
        {{"--record", "sub/" + d}, {"--record", "sub/" + d}},
    };
    for (const row& r : rows) {
        std::vector<const char*> user;
        // Taken by reference, because the pointers must lead to the strings in the table; those of
        // a loop copy would dangle after each turn.
        for (const std::string& a : r.user)
            user.push_back(a.c_str());
        eng_launch l = launch(user);
        // Both folders are the same, so ordinary relative names stay and only the drive names can
        // change.
        eng_launch_paths(l, here, here);
        EXPECT_EQ(list(l.args.begin() + long(l.user_from), l.args.end()), r.want) << r.user[0];
    }
}
