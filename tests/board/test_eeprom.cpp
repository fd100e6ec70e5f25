// The EEPROM file: loaded only when it is exactly one image, written only when
// the image changed, and replaced so that the previous file survives every
// failure.
#include "board/hx40_eeprom.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_saves.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#if !defined(_WIN32)
#include "board/platform/plat_posix.h"
#endif
#include "tests/board/as_player.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const hx40_board k_test_board = {"QF", nullptr, nullptr, nullptr};
constexpr size_t k_image = 8192;
// The moves the EEPROM module is built with, read before any case swaps
// them: the cases run with these, so a default that moves a file over
// another one fails them.
bool (*const k_default_replace)(const char*, const char*) = g_hx40_eeprom_replace;
bool (*const k_default_move_aside)(const char*, const char*) = g_hx40_eeprom_move_aside;

std::vector<uint8_t> read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << p;
}

std::vector<uint8_t> image() { return {g_hx40.eeprom, g_hx40.eeprom + k_image}; }

// What every name in the folder holds: a file's bytes, a link's target, or
// the kind of thing it is.
std::map<std::string, std::string> held(const fs::path& dir)
{
    std::map<std::string, std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string& what = names[e.path().filename().string()];
        if (e.is_symlink()) {
            what = "link to " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            what = "(folder)";
        } else if (e.is_regular_file()) {
            const std::vector<uint8_t> bytes = read_all(e.path());
            what.assign(bytes.begin(), bytes.end());
        } else {
            what = "(neither file nor folder)";
        }
    }
    return names;
}

std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each case gets a fresh working folder, the default fill and saving on.
class Eeprom : public testing::Test {
protected:
    scratch_dir tmp{"qf_eeprom_"};
    const fs::path& dir = tmp.dir;

    void SetUp() override
    {
        hx40_board_use(&k_test_board);
        g_hx40_eeprom_replace = k_default_replace;
        g_hx40_eeprom_move_aside = k_default_move_aside;
        hx40_eeprom_set_saving(true);
        std::memset(g_hx40.eeprom, 0xFF, k_image);
    }
    void TearDown() override
    {
        g_hx40_eeprom_replace = k_default_replace;
        g_hx40_eeprom_move_aside = k_default_move_aside;
        // The file's name is relative to the folder that goes with the test.
        hx40_eeprom_reset();
        std::error_code ec;
        fs::permissions(dir / "ro", fs::perms::owner_all, ec);
    }

    std::string persist(const char* path)
    {
        testing::internal::CaptureStderr();
        hx40_eeprom_persist(path);
        return testing::internal::GetCapturedStderr();
    }
};

} // namespace

TEST_F(Eeprom, UnchangedImageNeverCreatesAFile)
{
    EXPECT_EQ(persist("qf_eeprom.nv"), "");
    for (int i = 0; i < 5; i++)
        hx40_eeprom_save();
    EXPECT_TRUE(listing(dir).empty());
    // Writing a byte back to its old value is no change either.
    g_hx40.eeprom[10] = 0xFF;
    hx40_eeprom_save();
    EXPECT_TRUE(listing(dir).empty());
}

TEST_F(Eeprom, ChangeIsSavedOnceAndReadBack)
{
    persist("qf_eeprom.nv");
    g_hx40.eeprom[0] = 0x5A;
    g_hx40.eeprom[k_image - 1] = 0x01;
    int replaces = 0;
    static int* counter;
    counter = &replaces;
    g_hx40_eeprom_replace = [](const char* src, const char* dst) {
        ++*counter;
        return plat_replace_file(src, dst);
    };
    hx40_eeprom_save();
    EXPECT_EQ(listing(dir), std::vector<std::string>{"qf_eeprom.nv"});
    EXPECT_EQ(read_all("qf_eeprom.nv"), image());
    hx40_eeprom_save();
    EXPECT_EQ(replaces, 1);

    // A later run loads it over its default fill.
    std::vector<uint8_t> saved = image();
    std::memset(g_hx40.eeprom, 0xFF, k_image);
    EXPECT_EQ(persist("qf_eeprom.nv"), "[QF] EEPROM loaded from qf_eeprom.nv\n");
    EXPECT_EQ(image(), saved);
    hx40_eeprom_save();
    EXPECT_EQ(replaces, 1);
}

TEST_F(Eeprom, OnlyAnExactImageIsLoaded)
{
    struct row {
        size_t size;
        const char* message;
    };
    const row rows[] = {
        {8191, "[QF] qf_eeprom.nv is not an EEPROM image (8191 bytes) -- ignored\n"},
        {9000, "[QF] qf_eeprom.nv is not an EEPROM image (9000 bytes) -- ignored\n"},
        {8193, "[QF] qf_eeprom.nv is not an EEPROM image (8193 bytes) -- ignored\n"},
        {16384, "[QF] qf_eeprom.nv is not an EEPROM image (16384 bytes) -- ignored\n"},
        {10u << 20, "[QF] qf_eeprom.nv is not an EEPROM image (10485760 bytes) -- ignored\n"},
        {0, "[QF] qf_eeprom.nv is not an EEPROM image (0 bytes) -- ignored\n"},
        {8192, "[QF] EEPROM loaded from qf_eeprom.nv\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        std::vector<uint8_t> file(r.size);
        for (size_t i = 0; i < file.size(); i++)
            file[i] = uint8_t(i * 13 + 1);
        write_all("qf_eeprom.nv", file);
        std::memset(g_hx40.eeprom, 0xFF, k_image);
        EXPECT_EQ(persist("qf_eeprom.nv"), r.message);
        if (r.size == k_image) {
            EXPECT_EQ(image(), file);
        } else {
            EXPECT_EQ(image(), std::vector<uint8_t>(k_image, 0xFF));
            // The odd file stays until the image changes, then is kept aside.
            hx40_eeprom_save();
            EXPECT_EQ(read_all("qf_eeprom.nv"), file);
            g_hx40.eeprom[3] = 0x33;
            testing::internal::CaptureStderr();
            hx40_eeprom_save();
            hx40_eeprom_save();
            g_hx40.eeprom[4] = 0x44;
            hx40_eeprom_save();
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "[QF] qf_eeprom.nv was not loaded: kept as qf_eeprom.nv.not-loaded\n");
            EXPECT_EQ(read_all("qf_eeprom.nv"), image());
            EXPECT_EQ(read_all("qf_eeprom.nv.not-loaded"), file);
            fs::remove("qf_eeprom.nv.not-loaded");
        }
    }
}

// Whatever stands under the EEPROM's name and is not loaded is the player's:
// the first save moves it to a free name beside it and writes the image.
TEST_F(Eeprom, UnloadedThingsAreKeptAsideOnce)
{
    struct row {
        const char* what;
        void (*make)();
        const char* message;
        const char* aside;
        bool planted_link = false;  // qf_eeprom.nv.not-loaded leads to collection.nv
        size_t collection = 0;      // collection.nv's bytes, none when it is not there
    };
    const row rows[] = {
        {"a file of another size", [] { write_all("qf_eeprom.nv", std::vector<uint8_t>(7, 2)); },
         "[QF] qf_eeprom.nv is not an EEPROM image (7 bytes) -- ignored\n", "qf_eeprom.nv.not-loaded"},
        {"folder", [] { fs::create_directories("qf_eeprom.nv/inner"); },
         "[QF] qf_eeprom.nv is not an EEPROM image (not a file) -- ignored\n", "qf_eeprom.nv.not-loaded"},
        {"pipe", [] { ASSERT_EQ(::mkfifo("qf_eeprom.nv", 0644), 0); },
         "[QF] qf_eeprom.nv is not an EEPROM image (not a file) -- ignored\n", "qf_eeprom.nv.not-loaded"},
        {"earlier one kept aside already",
         [] {
             write_all("qf_eeprom.nv.not-loaded", std::vector<uint8_t>(5, 1));
             write_all("qf_eeprom.nv", std::vector<uint8_t>(7, 2));
         },
         "[QF] qf_eeprom.nv is not an EEPROM image (7 bytes) -- ignored\n", "qf_eeprom.nv.not-loaded-2"},
        // What is planted at a kept name is neither replaced nor followed.
        {"a link planted at the first name",
         [] {
             fs::create_symlink("collection.nv", "qf_eeprom.nv.not-loaded");
             write_all("qf_eeprom.nv", std::vector<uint8_t>(7, 2));
         },
         "[QF] qf_eeprom.nv is not an EEPROM image (7 bytes) -- ignored\n", "qf_eeprom.nv.not-loaded-2", true},
        {"a link planted at the first name, its file there",
         [] {
             fs::create_symlink("collection.nv", "qf_eeprom.nv.not-loaded");
             write_all("collection.nv", std::vector<uint8_t>(3, 3));
             write_all("qf_eeprom.nv", std::vector<uint8_t>(7, 2));
         },
         "[QF] qf_eeprom.nv is not an EEPROM image (7 bytes) -- ignored\n", "qf_eeprom.nv.not-loaded-2", true, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(dir / "qf_eeprom.nv");
        r.make();
        std::memset(g_hx40.eeprom, 0xFF, k_image);
        EXPECT_EQ(persist("qf_eeprom.nv"), r.message);
        g_hx40.eeprom[9] = 0x99;
        const std::map<std::string, std::string> before = held(dir);
        testing::internal::CaptureStderr();
        hx40_eeprom_save();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[QF] qf_eeprom.nv was not loaded: kept as ") + r.aside + "\n");
        EXPECT_EQ(read_all("qf_eeprom.nv"), image());
        // It is under its kept name as it was, and nothing else is replaced.
        std::map<std::string, std::string> after = held(dir);
        EXPECT_EQ(after[r.aside], before.at("qf_eeprom.nv"));
        after.erase(r.aside);
        after["qf_eeprom.nv"] = before.at("qf_eeprom.nv");
        EXPECT_EQ(after, before);
        EXPECT_TRUE(fs::exists(fs::symlink_status(r.aside))) << r.aside;
        EXPECT_FALSE(fs::is_symlink(r.aside));
        if (r.planted_link) {
            EXPECT_EQ(fs::read_symlink("qf_eeprom.nv.not-loaded"), "collection.nv");
            EXPECT_EQ(fs::exists("collection.nv") ? read_all("collection.nv").size() : 0, r.collection);
        }
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "qf_eeprom.nv")
                fs::remove_all(e.path());
    }
}

// The same with the module's own move, on every OS (the table above makes
// pipes and links, which a Windows test cannot): the file not loaded is kept
// under the first free name, and what holds an earlier one stays.
TEST_F(Eeprom, TheModulesOwnMoveKeepsAFileNotLoadedAndReplacesNothing)
{
    struct row {
        const char* what;
        bool earlier;  // qf_eeprom.nv.not-loaded is taken already
        const char* aside;
    };
    const row rows[] = {
        {"the first name free", false, "qf_eeprom.nv.not-loaded"},
        {"one kept there already", true, "qf_eeprom.nv.not-loaded-2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(g_hx40_eeprom_move_aside, k_default_move_aside);
        if (r.earlier)
            write_all("qf_eeprom.nv.not-loaded", std::vector<uint8_t>(5, 1));
        write_all("qf_eeprom.nv", std::vector<uint8_t>(7, 2));
        std::memset(g_hx40.eeprom, 0xFF, k_image);
        persist("qf_eeprom.nv");
        g_hx40.eeprom[9] = 0x99;
        testing::internal::CaptureStderr();
        hx40_eeprom_save();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[QF] qf_eeprom.nv was not loaded: kept as ") + r.aside + "\n");
        EXPECT_EQ(read_all("qf_eeprom.nv"), image());
        EXPECT_EQ(read_all(r.aside), std::vector<uint8_t>(7, 2));
        if (r.earlier) {
            EXPECT_EQ(read_all("qf_eeprom.nv.not-loaded"), std::vector<uint8_t>(5, 1));
        }
        EXPECT_EQ(listing(dir).size(), r.earlier ? 3u : 2u);
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
    }
}

// A file that is not loaded and cannot be moved aside is never written over;
// why it cannot move is said once.
TEST_F(Eeprom, UnloadedFileThatCannotMoveAsideSaysWhyOnce)
{
    struct row {
        const char* what;
        std::string path;
        void (*block)(const std::string& path);
        std::string why;
    };
    const auto every_name_taken = [](const std::string& path) {
        write_all(path + ".not-loaded", std::vector<uint8_t>(1, 1));
        for (int n = 2; n <= 99; n++)
            write_all(path + ".not-loaded-" + std::to_string(n), std::vector<uint8_t>(1, 1));
    };
    // A name near the longest the module takes, said whole however often the
    // line holds it.
    const std::string long_path = std::string(240, 'd') + "/" + std::string(240, 'e') + "/qf_eeprom.nv";
    const row rows[] = {
        {"move refused", "qf_eeprom.nv",
         [](const std::string&) {
             g_hx40_eeprom_move_aside = [](const char*, const char*) {
                 errno = EXDEV;
                 return false;
             };
         },
         std::strerror(EXDEV)},
        {"every name taken", "qf_eeprom.nv", every_name_taken, "every name up to qf_eeprom.nv.not-loaded-99 is taken"},
#if !defined(_WIN32)
        // Beyond what a Windows name without its long form holds.
        {"every name of a long one taken", long_path, every_name_taken,
         "every name up to " + long_path + ".not-loaded-99 is taken"},
#endif
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        hx40_save_reset();
        const std::vector<uint8_t> file(7, 2);
        fs::create_directories(fs::path(r.path).parent_path().empty() ? "." : fs::path(r.path).parent_path());
        write_all(r.path, file);
        std::memset(g_hx40.eeprom, 0xFF, k_image);
        persist(r.path.c_str());
        r.block(r.path);
        g_hx40.eeprom[9] = 0x99;
        testing::internal::CaptureStderr();
        hx40_eeprom_save();
        g_hx40.eeprom[10] = 0xAA;
        hx40_eeprom_save();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QF] " + r.path + " was not loaded and cannot be moved aside (" +
                                                               r.why + ") -- settings are not saved\n");
        EXPECT_EQ(read_all(r.path), file);
        g_hx40_eeprom_move_aside = k_default_move_aside;
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
    }
    hx40_save_reset();
}

// A read-only mark binds root too: the file and its mark stay as they are,
// and so does a link the player keeps to a marked file elsewhere.
TEST_F(Eeprom, ReadOnlyFileIsNeitherReplacedNorUnmarked)
{
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    struct row {
        const char* what;
        const char* file;  // the marked file the EEPROM's name leads to
        void (*links)();   // the links that lead there
    };
    const row rows[] = {
        {"the file", "qf_eeprom.nv", [] {}},
#if !defined(_WIN32)
        {"a link to a file in another folder", "sync/qf.nv", [] { fs::create_symlink("sync/qf.nv", "qf_eeprom.nv"); }},
        {"a link to a link",
         "sync/qf.nv",
         [] {
             fs::create_symlink("qf.nv", "sync/latest.nv");
             fs::create_symlink("sync/latest.nv", "qf_eeprom.nv");
         }},
#endif
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        hx40_save_reset();
        fs::create_directory("sync");
        const std::vector<uint8_t> players(k_image, 0x5C);
        write_all(r.file, players);
        r.links();
        fs::permissions(r.file, read_only);
        std::memset(g_hx40.eeprom, 0xFF, k_image);
        EXPECT_EQ(persist("qf_eeprom.nv"), "[QF] EEPROM loaded from qf_eeprom.nv\n");
        const std::map<std::string, std::string> before = held(dir), sync_before = held("sync");
        g_hx40.eeprom[0] = 0x01;
        testing::internal::CaptureStderr();
        hx40_eeprom_save();
        hx40_eeprom_save();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QF] qf_eeprom.nv is read-only -- settings are not saved\n");
        EXPECT_EQ(g_hx40_save_failed, 1);
        EXPECT_EQ(read_all(r.file), players);
        EXPECT_EQ(fs::status(r.file).permissions() & fs::perms::all, read_only);
        EXPECT_EQ(held(dir), before);
        EXPECT_EQ(held("sync"), sync_before);
        // Made writable again, the next save point writes.
        fs::permissions(r.file, fs::perms::owner_write, fs::perm_options::add);
        hx40_eeprom_save();
        EXPECT_EQ(read_all("qf_eeprom.nv"), image());
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
    }
    hx40_save_reset();
}

#if !defined(_WIN32)
// A file that the player may not write, though it carries no mark, is said
// for what it is: permission is refused. The mark alone is read-only.
TEST_F(Eeprom, AFileThisUserMayNotWriteIsSaidByTheSystemsReason)
{
    struct row {
        const char* what;
        fs::perms perms;
        std::string line;
    };
    const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const row rows[] = {
        {"written only by its owner", read | fs::perms::owner_write,
         std::string("[QF] shut/qf_eeprom.nv cannot be written: ") + std::strerror(EACCES) +
             " -- settings are not saved\n"},
        {"marked read-only", read, "[QF] shut/qf_eeprom.nv is read-only -- settings are not saved\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all("shut");
        fs::create_directory("shut");
        const std::vector<uint8_t> players(k_image, 0x5C);
        write_all("shut/qf_eeprom.nv", players);
        fs::permissions("shut/qf_eeprom.nv", r.perms);
        fs::permissions("shut", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        std::string seen;
        const bool ran = tu_as_player(
            [] {
                hx40_save_reset();
                testing::internal::CaptureStderr();
                hx40_eeprom_persist("shut/qf_eeprom.nv");
                g_hx40.eeprom[0] = 0x01;
                hx40_eeprom_save();
                hx40_eeprom_save();
                return testing::internal::GetCapturedStderr();
            },
            &seen);
        if (!ran) {
            std::printf("not run here: %s\n", seen.c_str());
            continue;
        }
        // Its owner may write it: nothing is refused.
        if (::geteuid() != 0 && r.perms != read)
            continue;
        EXPECT_EQ(seen, "[QF] EEPROM loaded from shut/qf_eeprom.nv\n" + r.line);
        EXPECT_EQ(read_all("shut/qf_eeprom.nv"), players);
        EXPECT_EQ(listing("shut"), std::vector<std::string>{"qf_eeprom.nv"});
    }
}

namespace {

ssize_t readlink_denied(const char*, char*, size_t)
{
    errno = EACCES;
    return -1;
}

} // namespace

// A link by the EEPROM's name whose file is not known is said at the start,
// with why, and is neither read nor written through; its first save says the
// same, once.
TEST_F(Eeprom, ALinkWhoseFileIsNotKnownIsSaidAtTheStart)
{
    struct row {
        const char* what;
        void (*make)();
        std::string why;
    };
    const row rows[] = {
        {"a link that leads nowhere", [] { fs::create_symlink("nowhere/qf.nv", "qf_eeprom.nv"); },
         "it is a link that leads to no file"},
        {"a link in a loop", [] { fs::create_symlink("qf_eeprom.nv", "qf_eeprom.nv"); },
         "it is a link that leads to no file"},
        {"a link whose target cannot be read",
         [] {
             fs::create_symlink("sync/qf.nv", "qf_eeprom.nv");
             g_plat_readlink = readlink_denied;
         },
         std::string("it is a link whose target cannot be read: ") + std::strerror(EACCES)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        hx40_save_reset();
        fs::create_directory("sync");
        const std::vector<uint8_t> players(k_image, 0x5C);
        write_all("sync/qf.nv", players);
        r.make();
        std::memset(g_hx40.eeprom, 0xFF, k_image);
        const std::string start = persist("qf_eeprom.nv");
        g_hx40.eeprom[0] = 0x01;
        testing::internal::CaptureStderr();
        hx40_eeprom_save();
        hx40_eeprom_save();
        const std::string saves = testing::internal::GetCapturedStderr();
        g_plat_readlink = readlink;
        EXPECT_EQ(start, "[QF] qf_eeprom.nv was not loaded (" + r.why +
                             "): the game's settings and scores are the defaults\n");
        EXPECT_EQ(saves, "[QF] qf_eeprom.nv cannot be saved: " + r.why +
                             " -- the game's settings and scores are not kept\n");
        EXPECT_EQ(g_hx40.eeprom[1], 0xFF);
        EXPECT_EQ(read_all("sync/qf.nv"), players);
        EXPECT_TRUE(fs::is_symlink("qf_eeprom.nv"));
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
    }
    hx40_save_reset();
}
#endif

TEST_F(Eeprom, FailedSavesLeaveNothingAndRetry)
{
    struct row {
        const char* what;
        const char* path;
        void (*block)();
        void (*unblock)();
    };
    const row rows[] = {
        {"folder missing", "later/qf_eeprom.nv", [] {}, [] { fs::create_directory("later"); }},
        {"every temporary name taken by a folder", "qf_eeprom.nv",
         [] {
             for (int i = 0; i < 100; i++)
                 fs::create_directory("qf_eeprom.nv" + (i ? "." + std::to_string(i) : std::string()) + ".tmp");
         },
         [] {
             for (int i = 0; i < 100; i++)
                 fs::remove("qf_eeprom.nv" + (i ? "." + std::to_string(i) : std::string()) + ".tmp");
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::memset(g_hx40.eeprom, 0xFF, k_image);
        persist(r.path);
        r.block();
        auto before = listing(dir);
        g_hx40.eeprom[1] = 0x42;
        hx40_eeprom_save();
        hx40_eeprom_save();
        EXPECT_EQ(listing(dir), before);
        EXPECT_FALSE(fs::exists(r.path));
        r.unblock();
        hx40_eeprom_save();
        EXPECT_EQ(read_all(r.path), image());
        EXPECT_FALSE(fs::exists(std::string(r.path) + ".tmp"));
        fs::remove(r.path);
    }
}

#if !defined(_WIN32)
// A save's temporary file is a new one of its own: a link planted at the
// temporary name is neither followed nor replaced.
TEST_F(Eeprom, ASaveWritesNothingThroughALinkAtItsTemporaryName)
{
    write_all("collection.nv", std::vector<uint8_t>(3, 3));
    fs::create_symlink("collection.nv", "qf_eeprom.nv.tmp");
    persist("qf_eeprom.nv");
    g_hx40.eeprom[5] = 0x55;
    hx40_eeprom_save();
    EXPECT_EQ(read_all("qf_eeprom.nv"), image());
    EXPECT_EQ(read_all("collection.nv"), std::vector<uint8_t>(3, 3));
    EXPECT_EQ(fs::read_symlink("qf_eeprom.nv.tmp"), "collection.nv");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"collection.nv", "qf_eeprom.nv", "qf_eeprom.nv.tmp"}));
}
#endif

// A folder the program cannot write: one that is a file binds root too; one
// without write permission binds only an ordinary user.
TEST_F(Eeprom, UnwritableFolderDoesNotCrashAndRetries)
{
    struct row {
        const char* what;
        void (*block)();
        void (*unblock)();
        bool needs_permissions;
    };
    const row rows[] = {
        {"folder name taken by a file", [] { write_all("ro", {1, 2, 3}); },
         [] {
             fs::remove("ro");
             fs::create_directory("ro");
         },
         false},
        {"folder without write permission",
         [] {
             fs::create_directory("ro");
             fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
         },
         [] { fs::permissions("ro", fs::perms::owner_all); }, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all("ro");
        std::memset(g_hx40.eeprom, 0xFF, k_image);
        persist("ro/qf_eeprom.nv");
        r.block();
        if (r.needs_permissions && ::access("ro", W_OK) == 0) {
            r.unblock();
            continue;  // permissions do not restrict this user
        }
        g_hx40.eeprom[2] = 0x24;
        hx40_eeprom_save();
        EXPECT_FALSE(fs::exists("ro/qf_eeprom.nv"));
        EXPECT_FALSE(fs::exists("ro/qf_eeprom.nv.tmp"));
        r.unblock();
        hx40_eeprom_save();
        EXPECT_EQ(read_all("ro/qf_eeprom.nv"), image());
        EXPECT_EQ(listing("ro"), std::vector<std::string>{"qf_eeprom.nv"});
    }
}

namespace {

// What the replace step saw when it was called.
struct replace_probe {
    std::vector<uint8_t> dst_at_replace;
    std::vector<uint8_t> src_at_replace;
    bool succeed = false;
    int calls = 0;
};
replace_probe probe;

bool probing_replace(const char* src, const char* dst)
{
    probe.calls++;
    probe.dst_at_replace = read_all(dst);
    probe.src_at_replace = read_all(src);
    return probe.succeed && plat_replace_file(src, dst);
}

} // namespace

TEST_F(Eeprom, OldFileStaysWholeUntilTheReplaceAndAfterItFails)
{
    const std::vector<uint8_t> old_file(k_image, 0x11);
    write_all("qf_eeprom.nv", old_file);
    persist("qf_eeprom.nv");
    ASSERT_EQ(image(), old_file);

    probe = {};
    g_hx40_eeprom_replace = probing_replace;
    g_hx40.eeprom[100] = 0x99;
    hx40_eeprom_save();
    ASSERT_EQ(probe.calls, 1);
    // The new image is complete on disk before anything touches the old file.
    EXPECT_EQ(probe.dst_at_replace, old_file);
    EXPECT_EQ(probe.src_at_replace, image());
    EXPECT_EQ(read_all("qf_eeprom.nv"), old_file);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"qf_eeprom.nv"});

    // The failed save is not taken as done: the next one writes again.
    probe.succeed = true;
    hx40_eeprom_save();
    EXPECT_EQ(probe.calls, 2);
    EXPECT_EQ(probe.dst_at_replace, old_file);
    EXPECT_EQ(read_all("qf_eeprom.nv"), image());
    EXPECT_EQ(listing(dir), std::vector<std::string>{"qf_eeprom.nv"});
    hx40_eeprom_save();
    EXPECT_EQ(probe.calls, 2);
}

// A failed save is said once, with the reason of the step that failed.
TEST_F(Eeprom, FailedSaveSaysTheSystemsReasonOnce)
{
    struct row {
        const char* what;
        const char* path;
        std::string why;
        void (*block)();
        bool limited = false;
    };
    const row rows[] = {
        {"folder missing", "later/qf_eeprom.nv", std::strerror(ENOENT), [] {}},
        {"replace refused", "qf_eeprom.nv", std::strerror(EXDEV),
         [] {
             g_hx40_eeprom_replace = [](const char*, const char*) {
                 errno = EXDEV;
                 return false;
             };
         }},
        {"replace refused without a reason", "qf_eeprom.nv", "the system gave no reason",
         [] {
             g_hx40_eeprom_replace = [](const char*, const char*) {
                 errno = 0;
                 return false;
             };
         }},
        // A file-size limit stands for the full disk.
        {"disk full", "qf_eeprom.nv", std::strerror(EFBIG), [] {}, true},
        // The player's files at every temporary name, which stay.
        {"every temporary name taken", "qf_eeprom.nv",
         "every name from qf_eeprom.nv.tmp to qf_eeprom.nv.99.tmp is taken",
         [] {
             for (int i = 0; i < 100; i++)
                 write_all("qf_eeprom.nv" + (i ? "." + std::to_string(i) : std::string()) + ".tmp", {1});
         }},
#if !defined(_WIN32)
        // Said as the recorder says it; nothing is made where the link leads.
        {"a link that leads nowhere", "gone.nv", "it is a link that leads to no file",
         [] {
             if (!fs::is_symlink("gone.nv"))
                 fs::create_symlink("nowhere/qf_eeprom.nv", "gone.nv");
         }},
        {"a link in a loop", "loop.nv", "it is a link that leads to no file",
         [] {
             if (!fs::is_symlink("loop.nv"))
                 fs::create_symlink("loop.nv", "loop.nv");
         }},
#endif
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        hx40_save_reset();
        g_hx40_eeprom_replace = k_default_replace;
        std::memset(g_hx40.eeprom, 0xFF, k_image);
        persist(r.path);
        g_hx40.eeprom[3] = 0x33;
        testing::internal::CaptureStderr();
        auto save_twice = [&] {
            for (int save = 0; save < 2; save++) {
                r.block();
                hx40_eeprom_save();
            }
            return std::string();
        };
        std::string why;
        if (r.limited && !tu_with_file_limit(k_image / 2, save_twice, &why)) {
            testing::internal::GetCapturedStderr();
            std::printf("not run here: %s\n", why.c_str());
            continue;
        }
        if (!r.limited)
            save_twice();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[QF] ") + r.path + " cannot be saved: " +
                                                              r.why +
                                                              " -- the game's settings and scores are not kept\n");
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(r.path)));
        EXPECT_FALSE(fs::exists("nowhere"));
        EXPECT_EQ(g_hx40_save_failed, 1);
    }
    hx40_save_reset();
}

#if !defined(_WIN32)
// A file kept as a link is saved beside the file the link leads to: the
// names that are all taken are said there.
TEST_F(Eeprom, EveryTemporaryNameTakenIsSaidBesideTheFileALinkLeadsTo)
{
    fs::create_directories("synced");
    write_all("synced/qf.nv", std::vector<uint8_t>(k_image, 0x22));
    fs::create_symlink("synced/qf.nv", "qf_eeprom.nv");
    for (int i = 0; i < 100; i++)
        write_all("synced/qf.nv" + (i ? "." + std::to_string(i) : std::string()) + ".tmp", {1});
    hx40_save_reset();
    persist("qf_eeprom.nv");
    g_hx40.eeprom[3] = 0x33;
    testing::internal::CaptureStderr();
    hx40_eeprom_save();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QF] qf_eeprom.nv cannot be saved: every name from synced/qf.nv.tmp to synced/qf.nv.99.tmp is taken "
              "-- the game's settings and scores are not kept\n");
    EXPECT_TRUE(fs::is_symlink("qf_eeprom.nv"));
    EXPECT_EQ(read_all("synced/qf.nv"), std::vector<uint8_t>(k_image, 0x22));
    hx40_save_reset();
}
#endif

TEST_F(Eeprom, SavingHeldOffKeepsThePlayersFile)
{
    const std::vector<uint8_t> players(k_image, 0x22);
    write_all("qf_eeprom.nv", players);
    EXPECT_EQ(persist("qf_eeprom.nv"), "[QF] EEPROM loaded from qf_eeprom.nv\n");
    hx40_eeprom_set_saving(false);
    std::memset(g_hx40.eeprom, 0x33, k_image);  // a replay's own image
    hx40_eeprom_save();
    EXPECT_EQ(read_all("qf_eeprom.nv"), players);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"qf_eeprom.nv"});
    hx40_eeprom_set_saving(true);
    hx40_eeprom_save();
    EXPECT_EQ(read_all("qf_eeprom.nv"), image());
}

TEST_F(Eeprom, OverlongNameIsRefusedNotCut)
{
    // Cut to 511 characters, this name would be the file beside it.
    std::string cut;
    for (int i = 0; i < 4; i++)
        cut += std::string(99, char('a' + i)) + "/";
    fs::create_directories(cut);
    cut += std::string(511 - cut.size(), 'n');
    ASSERT_EQ(cut.size(), 511u);
    std::string name = cut + "x";
    const std::vector<uint8_t> other(k_image, 0x44);
    write_all(cut, other);
    std::string log = persist(name.c_str());
    EXPECT_EQ(log, "[QF] EEPROM file name too long -- settings are not kept\n");
    EXPECT_EQ(image(), std::vector<uint8_t>(k_image, 0xFF));
    g_hx40.eeprom[0] = 0;
    hx40_eeprom_save();
    EXPECT_EQ(read_all(cut), other);
    EXPECT_EQ(listing(dir).size(), 1u);
}
