#include "vr/qoptions.h"

#include "board/platform/plat.h"
#include "tests/board/as_player.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// An immutable folder refuses new entries even to root, while the files in it
// stay writable: a folder that cannot be written, holding a file that can.
bool set_immutable(const fs::path& dir, bool on)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

struct OptionsFile : ::testing::Test {
    fs::path dir;
    std::string path;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("qf_options_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "quest-options.cfg").string();
        // No file there: what an earlier case loaded is forgotten.
        qoptions_record o{};
        qoptions_load(path.c_str(), &o);
    }
    void TearDown() override
    {
        set_immutable(dir, false);
        fs::remove_all(dir);
    }
    void write(const std::string& text)
    {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    qoptions_record load()
    {
        qoptions_record o{9, 9, 9, 9, 9, 9, 9, 9};
        qoptions_load(path.c_str(), &o);
        return o;
    }
};

bool same(const qoptions_record& a, const qoptions_record& b)
{
    return a.laser_enabled == b.laser_enabled && a.physical_crouch == b.physical_crouch &&
           a.left_handed == b.left_handed && a.gun_pitch == b.gun_pitch && a.world_scale == b.world_scale &&
           a.view_distance == b.view_distance && a.texture_filtering == b.texture_filtering &&
           a.resolution == b.resolution;
}

std::string show(const qoptions_record& o)
{
    char s[160];
    std::snprintf(s, sizeof s, "laser %u crouch %u left %u pitch %d scale %d dist %d filter %u res %d",
                  o.laser_enabled, o.physical_crouch, o.left_handed, o.gun_pitch, o.world_scale, o.view_distance,
                  o.texture_filtering, o.resolution);
    return s;
}

}  // namespace

TEST_F(OptionsFile, MissingEmptyAndForeignFilesGiveDefaults)
{
    EXPECT_TRUE(same(load(), qoptions_defaults)) << show(load());
    write("");
    EXPECT_TRUE(same(load(), qoptions_defaults));
    write("volume=3\nfoo\n\n=1\n");
    EXPECT_TRUE(same(load(), qoptions_defaults));
}

// Something by the file's name that is not a file of settings is said with
// its reason, and the defaults stand; a file with any setting line is read.
TEST_F(OptionsFile, WhatIsNotASettingsFileIsSaidWithItsReason)
{
    std::string random_bytes;
    uint32_t x = 0x2545F491u;  // fixed seed: the same bytes every run
    for (int i = 0; i < 512; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        random_bytes += char(x & 0xFF);
    }
    struct tcase {
        const char* what;
        void (*make)(OptionsFile& t, const std::string& random_bytes);
        bool read;
        const char* why;
        int32_t world_scale;
    };
    const tcase cases[] = {
        {"no file", [](OptionsFile&, const std::string&) {}, true, "", 100},
        {"empty", [](OptionsFile& t, const std::string&) { t.write(""); }, false, "it is empty", 100},
        {"random bytes", [](OptionsFile& t, const std::string& r) { t.write(r); }, false, "it is not text", 100},
        {"text of another program", [](OptionsFile& t, const std::string&) { t.write("volume=3\n[video]\n"); },
         false, "no line of it is a setting", 100},
        {"a folder", [](OptionsFile& t, const std::string&) { fs::create_directory(t.path); }, false,
         "it is a folder", 100},
        {"a pipe", [](OptionsFile& t, const std::string&) { mkfifo(t.path.c_str(), 0644); }, false,
         "it is not a file", 100},
        // A setting line, however wrong its value, makes it a settings file.
        {"a bad value", [](OptionsFile& t, const std::string&) { t.write("world_scale=abc\n"); }, true, "", 100},
        {"a setting after bytes that are not text",
         [](OptionsFile& t, const std::string& r) { t.write(r + "\nworld_scale=150\n"); }, true, "", 150},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        c.make(*this, random_bytes);
        qoptions_record o{9, 9, 9, 9, 9, 9, 9, 9};
        std::string why;
        EXPECT_EQ(qoptions_load(path.c_str(), &o, &why), c.read);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(o.world_scale, c.world_scale);
        o.world_scale = qoptions_defaults.world_scale;
        EXPECT_TRUE(same(o, qoptions_defaults)) << show(o);
    }
}

std::string read_text(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A file of which no line was read is the player's text: the first save
// moves it to a free name beside it, says that name, and writes the settings.
TEST_F(OptionsFile, AFileOfWhichNoLineWasReadIsKeptAsideByTheFirstSave)
{
    const std::string hand_edit = "# mine\nworld_scale = 100\nview_distance = 60  # closer\n";
    const std::string elsewhere = (dir / "elsewhere.txt").string();
    struct tcase {
        const char* what;
        std::string text;  // the file's bytes; no file when null is set
        bool no_file;
        void (*plant)(const std::string& path, const std::string& elsewhere);
        const char* aside;  // the name it is kept under, or null when it is not kept
    };
    const auto nothing = [](const std::string&, const std::string&) {};
    const tcase cases[] = {
        {"a hand edit with blanks around =", hand_edit, false, nothing, ".not-read"},
        {"bytes that are not text", std::string("\x01\x02world\x7F", 8), false, nothing, ".not-read"},
        {"another program's text", "volume=3\n[video]\n", false, nothing, ".not-read"},
        {"one kept aside already", hand_edit, false,
         [](const std::string& p, const std::string&) { std::ofstream(p + ".not-read") << "older"; }, ".not-read-2"},
        {"a link planted at the first name", hand_edit, false,
         [](const std::string& p, const std::string& e) { fs::create_symlink(e, p + ".not-read"); }, ".not-read-2"},
        {"a link that leads nowhere at the first name", hand_edit, false,
         [](const std::string& p, const std::string&) { fs::create_symlink("gone", p + ".not-read"); },
         ".not-read-2"},
        {"every name but the last one taken", hand_edit, false,
         [](const std::string& p, const std::string&) {
             std::ofstream(p + ".not-read") << "1";
             for (int n = 2; n <= 98; n++)
                 std::ofstream(p + ".not-read-" + std::to_string(n)) << n;
         },
         ".not-read-99"},
        {"a settings file", "world_scale=150\n", false, nothing, nullptr},
        {"a setting of a bad value", "world_scale=abc\n", false, nothing, nullptr},
        {"an empty file", "", false, nothing, nullptr},
        {"no file", "", true, nothing, nullptr},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
        std::ofstream(elsewhere) << "the collection's";
        if (!c.no_file)
            write(c.text);
        c.plant(path, elsewhere);
        auto entries = [&] {
            const fs::directory_iterator it(dir);
            return size_t(std::distance(fs::begin(it), fs::end(it)));
        };
        // The file made or kept aside is the one name more.
        const size_t names = entries() + (c.aside || c.no_file ? 1 : 0);
        qoptions_record o{};
        qoptions_load(path.c_str(), &o);
        o.world_scale = 250;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(qoptions_save(path.c_str(), &o));
        o.world_scale = 260;
        EXPECT_TRUE(qoptions_save(path.c_str(), &o));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(load().world_scale, 260);
        EXPECT_EQ(read_text(elsewhere), "the collection's");
        if (c.aside) {
            EXPECT_EQ(log, "[OPTIONS] " + path + " was not read: kept as " + path + c.aside + "\n");
            EXPECT_EQ(read_text(path + c.aside), c.text);
            EXPECT_FALSE(fs::is_symlink(path + c.aside));
        } else {
            EXPECT_EQ(log, "");
        }
        // Whatever was planted stays as it was: no name is lost or replaced.
        EXPECT_EQ(entries(), names);
    }
}

// Only the file the last load did not read is kept aside: not one read
// since, nor one that is gone by the save.
TEST_F(OptionsFile, OnlyTheFileTheLastLoadDidNotReadIsKeptAside)
{
    struct tcase {
        const char* what;
        void (*after_load)(const std::string& path);
    };
    const tcase cases[] = {
        {"mended and read again",
         [](const std::string& p) {
             std::ofstream(p) << "world_scale=150\n";
             qoptions_record o{};
             EXPECT_TRUE(qoptions_load(p.c_str(), &o));
         }},
        {"gone before the save", [](const std::string& p) { fs::remove(p); }},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
        write("world_scale = 100\n");
        qoptions_record o{};
        EXPECT_FALSE(qoptions_load(path.c_str(), &o));
        c.after_load(path);
        o.world_scale = 260;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(qoptions_save(path.c_str(), &o));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(load().world_scale, 260);
        const fs::directory_iterator it(dir);
        EXPECT_EQ(std::distance(fs::begin(it), fs::end(it)), 1);
    }
}

// With every name beside it taken, such a file is not written over, and the
// reason is said once.
TEST_F(OptionsFile, AFileThatWasNotReadAndCannotBeMovedAsideIsNotWrittenOver)
{
    const std::string text = "world_scale = 150\n";
    write(text);
    std::ofstream(path + ".not-read") << "1";
    for (int n = 2; n <= 99; n++)
        std::ofstream(path + ".not-read-" + std::to_string(n)) << n;
    qoptions_record o{};
    EXPECT_FALSE(qoptions_load(path.c_str(), &o));
    static std::string heard;
    heard.clear();
    auto say = [](const char* line) { heard += line; };
    o.world_scale = 250;
    EXPECT_EQ(qoptions_store(path.c_str(), &o, 1, say), 0);
    o.world_scale = 260;
    EXPECT_EQ(qoptions_store(path.c_str(), &o, 0, say), 0);
    EXPECT_EQ(heard, "[OPTIONS] " + path + " was not read and cannot be moved aside (every name up to " + path +
                         ".not-read-99 is taken) -- the settings are not saved\n");
    EXPECT_EQ(read_text(path), text);
    // A name made free lets the next change keep it and save.
    fs::remove(path + ".not-read-42");
    testing::internal::CaptureStderr();
    EXPECT_EQ(qoptions_store(path.c_str(), &o, 0, say), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(path + ".not-read-42"), text);
    EXPECT_EQ(load().world_scale, 260);
}

// What every name in the folder holds: a file's bytes and mode, a link's
// target, or that it is a folder.
std::map<std::string, std::string> held(const fs::path& dir)
{
    std::map<std::string, std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string& what = names[fs::relative(e.path(), dir).string()];
        if (e.is_symlink())
            what = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            what = "(folder)";
        else
            what = std::to_string(int(e.status().permissions() & fs::perms::all)) + " " + read_text(e.path());
    }
    return names;
}

// A file the player marked read-only is not written, whoever runs the
// program (these tests run as root, whom the mark does not stop), nor is the
// file a link leads to; a file not read is not moved aside then either. The
// reason is said once, and the next change after the mark is gone saves.
TEST_F(OptionsFile, AReadOnlyFileIsNotSavedOver)
{
    const std::string sync = (dir / "sync").string();
    struct tcase {
        const char* what;
        const char* text;   // the marked file's
        const char* file;   // the marked file, in the test's folder
        void (*links)(const std::string& path, const std::string& sync);
        mode_t mode;
        bool immutable;     // a folder that takes no new file
    };
    const auto none = [](const std::string&, const std::string&) {};
    const tcase cases[] = {
        {"the file", "world_scale=150\n", "quest-options.cfg", none, 0444, false},
        {"no permission at all", "world_scale=150\n", "quest-options.cfg", none, 0, false},
        {"a file that was not read", "world_scale = 150\n", "quest-options.cfg", none, 0444, false},
        {"in a folder that takes no new file", "world_scale=150\n", "quest-options.cfg", none, 0444, true},
        {"a link to a file in another folder", "world_scale=150\n", "sync/opts.cfg",
         [](const std::string& p, const std::string& s) { fs::create_symlink(s + "/opts.cfg", p); }, 0444, false},
        {"a link to a link", "world_scale=150\n", "sync/opts.cfg",
         [](const std::string& p, const std::string& s) {
             fs::create_symlink("opts.cfg", s + "/latest.cfg");
             fs::create_symlink(s + "/latest.cfg", p);
         },
         0444, false},
    };
    static std::string heard;
    auto say = [](const char* line) { heard += line; };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        set_immutable(dir, false);
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
        fs::create_directory(sync);
        const std::string marked = (dir / c.file).string();
        std::ofstream(marked, std::ios::binary) << c.text;
        c.links(path, sync);
        chmod(marked.c_str(), c.mode);
        qoptions_record o{};
        qoptions_load(path.c_str(), &o);
        if (c.immutable && !set_immutable(dir, true)) {
            std::printf("not run here: this file system cannot hold a folder back from writes\n");
            continue;
        }
        const auto before = held(dir);
        heard.clear();
        testing::internal::CaptureStderr();
        o.world_scale = 250;
        int err = 0;
        EXPECT_EQ(qoptions_store(path.c_str(), &o, 1, say, &err), 0);
        EXPECT_EQ(err, k_qoptions_read_only);
        o.world_scale = 260;
        EXPECT_EQ(qoptions_store(path.c_str(), &o, 0, say), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(heard, "[OPTIONS] " + path + " cannot be saved: it is read-only\n");
        EXPECT_EQ(held(dir), before);
        chmod(marked.c_str(), 0644);
        testing::internal::CaptureStderr();
        EXPECT_EQ(qoptions_store(path.c_str(), &o, 0, say, &err), 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, 0);
        EXPECT_EQ(load().world_scale, 260);
    }
}

// A file the player cannot open says so at the load, with the system's
// reason. The save then says what is true of it: a file without a write
// permission bit is read-only, one whose permissions refuse the player alone
// is said by the system's reason, and both stay; one that may be written is
// kept aside under a free name before the settings are written.
TEST_F(OptionsFile, AFileThatCannotBeOpenedIsSaidSoAndKeptAsideOnlyWhenItMoves)
{
    struct tcase {
        const char* what;
        mode_t mode;
        std::string seen;    // what the player's load and save say
        const char* aside;   // the name the file is kept under, or null when it stays
    };
    const std::string p = path;
    const std::string denied = std::strerror(EACCES);
    const tcase cases[] = {
        {"no permission at all", 0,
         "load 0 (it cannot be read: " + denied + "); saved 0; [OPTIONS] " + p + " cannot be saved: it is read-only\n",
         nullptr},
        {"written by its owner alone", 0644,
         "load 1 (); saved 0; [OPTIONS] " + p + " cannot be saved: " + denied + "\n", nullptr},
        {"write permission alone", 0222,
         "load 0 (it cannot be read: " + denied + "); saved 1; [OPTIONS] " + p + " was not read: kept as " + p +
             ".not-read\n",
         ".not-read"},
    };
    // The player's child moves the file within the folder.
    chmod(dir.c_str(), 0777);
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        // Run as its owner, the player may write it.
        if ((c.mode & 0200) != 0 && (c.mode & 0002) == 0 && ::geteuid() != 0)
            continue;
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
        const std::string text = "# mine\nworld_scale=150\n";
        write(text);
        chmod(path.c_str(), c.mode);
        std::string seen;
        const bool ran = tu_as_player(
            [&] {
                qoptions_record o{};
                std::string why;
                const bool read = qoptions_load(p.c_str(), &o, &why);
                o.world_scale = 250;
                static std::string heard;
                heard.clear();
                testing::internal::CaptureStderr();
                const uint8_t saved = qoptions_store(p.c_str(), &o, 1, [](const char* line) { heard += line; });
                heard = testing::internal::GetCapturedStderr() + heard;
                return "load " + std::to_string(read) + " (" + why + "); saved " + std::to_string(saved) + "; " +
                       heard;
            },
            &seen);
        if (!ran) {
            std::printf("not run here: %s\n", seen.c_str());
            continue;
        }
        EXPECT_EQ(seen, c.seen);
        if (c.aside) {
            EXPECT_EQ(read_text(path + c.aside), text);
            EXPECT_EQ(load().world_scale, 250);
        } else {
            EXPECT_EQ(read_text(path), text);
            EXPECT_FALSE(plat_name_taken((path + ".not-read").c_str()));
        }
        const fs::directory_iterator it(dir);
        EXPECT_EQ(std::distance(fs::begin(it), fs::end(it)), c.aside ? 2 : 1);
    }
}

TEST_F(OptionsFile, EachLineAcceptedOrRejected)
{
    struct Case {
        const char* text;
        int32_t qoptions_record::*field;
        uint8_t qoptions_record::*flag;
        int32_t expect;
    };
    using R = qoptions_record;
    const Case cases[] = {
        {"gun_pitch=-60\n", &R::gun_pitch, nullptr, -60},
        {"gun_pitch=60\n", &R::gun_pitch, nullptr, 60},
        {"gun_pitch=61\n", &R::gun_pitch, nullptr, 0},
        {"gun_pitch=+7\n", &R::gun_pitch, nullptr, 7},
        {"world_scale=24\n", &R::world_scale, nullptr, 100},
        {"world_scale=401\n", &R::world_scale, nullptr, 100},
        {"world_scale=150\n", &R::world_scale, nullptr, 150},
        {"world_scale=  150  \r\n", &R::world_scale, nullptr, 150},
        {"world_scale=150", &R::world_scale, nullptr, 150},
        {"world_scale=150%\n", &R::world_scale, nullptr, 100},
        {"world_scale=\n", &R::world_scale, nullptr, 100},
        {"world_scale=1.5\n", &R::world_scale, nullptr, 100},
        {"world_scale=99999999999999999999\n", &R::world_scale, nullptr, 100},
        {"world_scale=4294967446\n", &R::world_scale, nullptr, 100},
        {"World_scale=150\n", &R::world_scale, nullptr, 100},
        {" world_scale=150\n", &R::world_scale, nullptr, 100},
        {"world_scale =150\n", &R::world_scale, nullptr, 100},
        {"world_scale=150\nworld_scale=abc\n", &R::world_scale, nullptr, 150},
        {"world_scale=150\nworld_scale=200\n", &R::world_scale, nullptr, 200},
        {"view_distance=0\n", &R::view_distance, nullptr, 0},
        {"view_distance=-1\n", &R::view_distance, nullptr, 40},
        {"view_distance=100\n", &R::view_distance, nullptr, 100},
        {"resolution=5\n", &R::resolution, nullptr, 5},
        {"resolution=6\n", &R::resolution, nullptr, 0},
        {"resolution=-1\n", &R::resolution, nullptr, 0},
        {"laser_enabled=2\n", nullptr, &R::laser_enabled, 1},
        {"laser_enabled=0\n", nullptr, &R::laser_enabled, 0},
        {"laser_enabled=0 # off\n", nullptr, &R::laser_enabled, 1},
        {"laser_enabled=99999999999999999999999\n", nullptr, &R::laser_enabled, 1},
        {"physical_crouch=1\n", nullptr, &R::physical_crouch, 1},
        {"left_handed=1\n", nullptr, &R::left_handed, 1},
        {"left_handed=-1\n", nullptr, &R::left_handed, 0},
        {"texture_filtering=0\n", nullptr, &R::texture_filtering, 0},
        {"texture_filtering=x\n", nullptr, &R::texture_filtering, 1},
    };
    for (const Case& c : cases) {
        write(c.text);
        qoptions_record o = load();
        int32_t got = c.field ? o.*c.field : o.*c.flag;
        EXPECT_EQ(got, c.expect) << c.text;
        // Nothing else moves.
        if (c.field)
            o.*c.field = qoptions_defaults.*c.field;
        else
            o.*c.flag = qoptions_defaults.*c.flag;
        EXPECT_TRUE(same(o, qoptions_defaults)) << c.text << ": " << show(o);
    }
}

// A line is read whole, however long, so no part of a long line stands as a
// line of its own.
TEST_F(OptionsFile, LongLinesAreReadWhole)
{
    struct tcase {
        std::string text;
        int32_t gun_pitch, world_scale, view_distance;
    };
    const std::string blanks(200, ' ');
    const tcase cases[] = {
        {"#" + std::string(126, 'x') + "gun_pitch=60\n", 0, 100, 40},
        {std::string(127, 'x') + "world_scale=300\n" + std::string(300, 'y') + "\n", 0, 100, 40},
        {"world_scale=" + blanks + "150" + blanks + "\ngun_pitch=-5\n", -5, 150, 40},
        {"#" + std::string(10000, 'c') + "view_distance=1\nview_distance=70\n", 0, 100, 70},
        {"gun_pitch=" + std::string(5000, '0') + "7\nworld_scale=200", 0, 200, 40},
        {std::string("world_scale=150") + '\0' + "\n", 0, 100, 40},
    };
    for (const tcase& c : cases) {
        write(c.text);
        qoptions_record o = load();
        EXPECT_EQ(o.gun_pitch, c.gun_pitch) << c.text.substr(0, 60);
        EXPECT_EQ(o.world_scale, c.world_scale) << c.text.substr(0, 60);
        EXPECT_EQ(o.view_distance, c.view_distance) << c.text.substr(0, 60);
    }
}

TEST_F(OptionsFile, SavedRecordsReadBackTheSame)
{
    const qoptions_record records[] = {
        qoptions_defaults,
        {0, 1, 1, -60, 25, 0, 0, 5},
        {1, 0, 1, 60, 400, 100, 1, 3},
        {0, 0, 0, 17, 135, 55, 1, 1},
    };
    for (const auto& r : records) {
        ASSERT_TRUE(qoptions_save(path.c_str(), &r));
        EXPECT_TRUE(same(load(), r)) << show(r) << " read back as " << show(load());
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
    std::ifstream f(path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "resolution=1\ntexture_filtering=1\nlaser_enabled=0\nphysical_crouch=0\nleft_handed=0\n"
              "gun_pitch=17\nworld_scale=135\nview_distance=55\n");
}

TEST_F(OptionsFile, FailedSavesReportZeroAndKeepTheOldFile)
{
    qoptions_record changed = qoptions_defaults;
    changed.world_scale = 200;
    EXPECT_FALSE(qoptions_save((dir / "missing" / "quest-options.cfg").string().c_str(), &changed));

    ASSERT_TRUE(qoptions_save(path.c_str(), &qoptions_defaults));
    // A folder in the temporary file's place stands for a folder that cannot
    // be written: the file, which can, is written in place.
    fs::create_directory(path + ".tmp");
    EXPECT_TRUE(qoptions_save(path.c_str(), &changed));
    EXPECT_EQ(load().world_scale, 200);
    EXPECT_TRUE(fs::is_directory(path + ".tmp"));
    fs::remove(path + ".tmp");
    ASSERT_TRUE(qoptions_save(path.c_str(), &qoptions_defaults));
    changed.world_scale = 300;

    // The mark binds whoever runs the program, root too.
    chmod(path.c_str(), 0444);
    EXPECT_FALSE(qoptions_save(path.c_str(), &changed));
    EXPECT_TRUE(same(load(), qoptions_defaults));
    chmod(path.c_str(), 0644);
    EXPECT_TRUE(qoptions_save(path.c_str(), &changed));
    EXPECT_EQ(load().world_scale, 300);
}

// A failed save hands back the system's reason, and a run of failed changes
// logs it once, again only when it changes or after a save that worked.
TEST_F(OptionsFile, FailedSavesGiveTheSystemsReason)
{
    const fs::path sub = dir / "sub";
    const std::string inner = (sub / "quest-options.cfg").string();
    int err = -1;
    EXPECT_FALSE(qoptions_save(inner.c_str(), &qoptions_defaults, &err));
    EXPECT_EQ(err, ENOENT);
    fs::create_directories(inner);
    EXPECT_FALSE(qoptions_save(inner.c_str(), &qoptions_defaults, &err));
    EXPECT_EQ(err, EISDIR);
    fs::remove(inner);
    EXPECT_TRUE(qoptions_save(inner.c_str(), &qoptions_defaults, &err));
    EXPECT_EQ(err, 0);

    // Each step's save follows the one before, as the host's do; the lines go
    // through the host's say, and none to standard error.
    const std::string said = std::string("[OPTIONS] ") + inner + " cannot be saved: ";
    static std::string heard;
    auto say = [](const char* line) { heard += line; };
    using fs_step = void (*)(const fs::path& sub, const std::string& inner);
    const fs_step none = [](const fs::path&, const std::string&) {};
    // A folder in the file's place.
    const fs_step folder = [](const fs::path&, const std::string& in) {
        fs::remove(in);
        fs::create_directories(in);
    };
    struct step {
        fs_step before;
        uint8_t saved;
        std::string log;
    };
    // Every temporary name beside a file not made yet is taken.
    const fs_step temps_taken = [](const fs::path&, const std::string& in) {
        fs::remove_all(in);
        for (int i = 0; i < 100; i++)
            std::ofstream(in + (i ? "." + std::to_string(i) : std::string()) + ".tmp") << i;
    };
    // A link kept in the file's place: the save's temporary names are beside
    // the file it leads to, and are all taken there.
    const fs_step link_temps_taken = [](const fs::path& s, const std::string& in) {
        fs::remove_all(in);
        fs::create_directories(s / "synced");
        const std::string to = (s / "synced" / "qo.cfg").string();
        std::ofstream(to) << "world_scale = 1\n";
        for (int i = 0; i < 100; i++)
            std::ofstream(to + (i ? "." + std::to_string(i) : std::string()) + ".tmp") << i;
        fs::create_symlink(s / "synced" / "qo.cfg", in);
    };
    const std::string synced = (sub / "synced" / "qo.cfg").string();
    const step steps[] = {
        {temps_taken, 0, said + "every name from " + inner + ".tmp to " + inner + ".99.tmp is taken\n"},
        {[](const fs::path& s, const std::string&) { fs::remove_all(s); }, 0, said + std::strerror(ENOENT) + "\n"},
        {link_temps_taken, 0, said + "every name from " + synced + ".tmp to " + synced + ".99.tmp is taken\n"},
        // Said as the recorder says it, for a new reason each.
        {[](const fs::path& s, const std::string& in) {
             fs::remove(in);
             fs::create_symlink(s / "none.cfg", in);
         },
         0, said + "it is a link that leads to no file\n"},
        {[](const fs::path&, const std::string& in) {
             fs::remove(in);
             fs::create_symlink(in, in);
         },
         0, said + "it is a link that leads to no file\n"},
        {folder, 0, said + std::strerror(EISDIR) + "\n"},
        {none, 0, ""},
        {[](const fs::path& s, const std::string&) { fs::remove_all(s); }, 0, said + std::strerror(ENOENT) + "\n"},
        {none, 0, ""},
        {folder, 0, said + std::strerror(EISDIR) + "\n"},
        {[](const fs::path&, const std::string& in) { fs::remove(in); }, 1, ""},
        // The same failure as before the save that worked begins a new run.
        {folder, 0, said + std::strerror(EISDIR) + "\n"},
        {none, 0, ""},
    };
    uint8_t was_saved = 1;
    int n = 0;
    for (const step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        s.before(sub, inner);
        heard.clear();
        testing::internal::CaptureStderr();
        was_saved = qoptions_store(inner.c_str(), &qoptions_defaults, was_saved, say);
        EXPECT_EQ(was_saved, s.saved);
        EXPECT_EQ(heard, s.log);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// A disk that is full (a file-size limit stands for it): the in-place write
// of a folder that takes no new file fails with the system's reason.
TEST_F(OptionsFile, AFullDiskIsTheReasonOfItsFailedSave)
{
    ASSERT_TRUE(qoptions_save(path.c_str(), &qoptions_defaults));
    if (!set_immutable(dir, true))
        GTEST_SKIP() << "this file system cannot hold a folder back from writes";
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 10;
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int err = 0;
    const bool saved = qoptions_save(path.c_str(), &qoptions_defaults, &err);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(err, EFBIG);
}

// The in-place write of such a folder writes the file a link at the file's
// name leads to (the player's settings kept elsewhere), and the link stays.
TEST_F(OptionsFile, AnInPlaceSaveWritesTheFileALinkLeadsTo)
{
    const std::string theirs = (dir / "collection.cfg").string();
    {
        std::ofstream f(theirs, std::ios::binary);
        f << "theirs";
    }
    fs::create_symlink(theirs, path);
    if (!set_immutable(dir, true))
        GTEST_SKIP() << "this file system cannot hold a folder back from writes";
    int err = 0;
    qoptions_record changed = qoptions_defaults;
    changed.view_distance = 77;
    EXPECT_TRUE(qoptions_save(path.c_str(), &changed, &err));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(load().view_distance, 77);
}

TEST_F(OptionsFile, AFolderThatCannotBeWrittenStillSavesAWritableFile)
{
    ASSERT_TRUE(qoptions_save(path.c_str(), &qoptions_defaults));
    if (!set_immutable(dir, true))
        GTEST_SKIP() << "this file system cannot hold a folder back from writes";
    qoptions_record changed = qoptions_defaults;
    changed.view_distance = 77;
    EXPECT_TRUE(qoptions_save(path.c_str(), &changed));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(load().view_distance, 77);
    // Where the file cannot be written either, the save fails and says so.
    const std::string other = (dir / "other.cfg").string();
    EXPECT_FALSE(qoptions_save(other.c_str(), &changed));
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(OptionsFile, KilledWhileSavingLeavesTheOldOrTheNewFile)
{
    const qoptions_record a{1, 0, 0, 10, 110, 10, 1, 1};
    const qoptions_record b{0, 1, 1, -20, 220, 90, 0, 4};
    ASSERT_TRUE(qoptions_save(path.c_str(), &a));
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (uint32_t i = 0;; ++i)
                qoptions_save(path.c_str(), i & 1 ? &a : &b);
        }
        usleep(static_cast<useconds_t>(2000 + 3000 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        qoptions_record got = load();
        EXPECT_TRUE(same(got, a) || same(got, b)) << "round " << round << ": " << show(got);
    }
}

TEST(OptionsLabels, PresetLabelsAndSizes)
{
    EXPECT_STREQ(qresolution_label(0), "DEFAULT");
    EXPECT_STREQ(qresolution_label(5), "3360 X 3520");
    EXPECT_STREQ(qresolution_label(6), "DEFAULT");
    EXPECT_STREQ(qresolution_label(-1), "DEFAULT");
    EXPECT_EQ(qresolution_sizes[3].width, 2550);
    EXPECT_EQ(qresolution_sizes[3].height, 2640);
}
