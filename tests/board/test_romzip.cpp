// ROM-set provisioning: the set check, the zip walk and its member rules,
// every user-facing message, and zips crafted to break the walk.
#include "board/eng_romzip.h"
#include "board/eng_romzip_hook.h"
#include "board/eng_zipread.h"
#include "board/hx40_game.h"
#include "board/platform/plat.h"
#include "tests/board/as_player.h"
#include "tests/board/console_fixture.h"
#include "tests/board/zip_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Small rows with the game's own names, so the messages read as they will
// for a user, without writing megabytes.
const hx40_rom k_small[] = {
    {"qv2verb.1", 64, "qv2ver-b.1", nullptr},
    {"qv2verb.2", 64, "qv2ver-b.2", nullptr},
    {"qv1data.8k", 100, nullptr, nullptr},
    {"qv1wavea.2l", 300, nullptr, nullptr},
};
// Kept by hand in step with k_small: it is the row count passed to provisioning and the bound of
// the index loops, while the range-for loops take the array's own length. A row added to the table
// needs this number raised, and tests that reach rows by index (k_small + 2 is qv1data.8k) depend
// on the order of the rows too.
constexpr int k_small_n = 4;

// One row at its real size, for the size message.
const hx40_rom k_data_real[] = {
    {"qv1data.8k", 524288, nullptr, nullptr},
};

// A relative name, so it lies in the working folder of the running test. The expected messages and
// logs spell the same name out as text, so a change here has to be carried into them.
const char* const k_zip = "quellfir.zip";

// The contents follow from the row's disk name and size alone. Tests call this once to fill a
// member or a loose file and again to get the expected bytes, so nothing has to be stored between
// the two, as long as zf_rom_bytes gives the same bytes for the same arguments.
std::vector<uint8_t> bytes_of(const hx40_rom& row) { return zf_rom_bytes(row.disk_name, row.size); }

// The canonical zip of a table: every row under its member name.
std::vector<zipw_entry> canonical(const hx40_rom* rows, int n, bool deflate)
{
    // Members come out in table order, one for each row, so entry i of the zip is row i. Tests
    // that damage a member by index, such as damaged[1] or lay.cd_off[0], rely on that.
    std::vector<zipw_entry> v;
    for (int i = 0; i < n; i++)
        v.push_back(zf_member(rows[i].zip_name ? rows[i].zip_name : rows[i].disk_name, bytes_of(rows[i]), deflate));
    return v;
}

// A whole loose set of the small table in "roms", in place of what was there.
void put_whole_set()
{
    // The name may hold a file, a link, a pipe or a folder by now, depending on what the last case
    // planted. Removing the whole of it first gives create_directory a free name and drops files
    // such as a kept ".before-zip" that would change the next result.
    fs::remove_all("roms");
    fs::create_directory("roms");
    for (const hx40_rom& r : k_small)
        ASSERT_TRUE(zf_write_file(std::string("roms/") + r.disk_name, bytes_of(r)));
}

// Compares whole contents, not sizes, since a file of the right size may hold other data. The
// checks are EXPECT, so one run reports each row that differs instead of stopping at the first.
void expect_rows_written(const std::string& dir, const hx40_rom* rows, int n)
{
    for (int i = 0; i < n; i++)
        EXPECT_EQ(zf_read_file(dir + "/" + rows[i].disk_name), bytes_of(rows[i])) << rows[i].disk_name;
}

// Each test in its own scratch folder as the working folder.
class RomZip : public zf_test {
protected:
    void SetUp() override
    {
        // The base class goes first, so that the scratch folder is in place before a test body
        // writes its relative paths.
        zf_test::SetUp();
        // g_why_chip and g_why are globals that outlive a test.
        // WrongSizeMemberIsNamedWithBothSizes reads them after an extraction, and a reason left by
        // an earlier test would otherwise be taken for its own.
        g_why_chip.clear();
        g_why.clear();
    }

    // Takes any bytes, so tests also use it for noise, empty files and cut zips. A failing ASSERT
    // leaves this helper but not the test that called it; the failure is still recorded.
    void put_zip(const std::string& path, const std::vector<uint8_t>& z) { ASSERT_TRUE(zf_write_file(path, z)); }

    // Provisioning as the harness calls it; the log and the result together.
    bool autosetup(const hx40_rom* rows, int n, std::string* msg, std::string* log = nullptr,
                   const char* exe_dir = nullptr, std::vector<const char*> zips = {k_zip})
    {
        ::testing::internal::CaptureStdout();
        // The capture is open around this one call alone, so the text taken is just what
        // provisioning printed. The user's message comes back separately through msg, which lets a
        // test check that a reason is in one and not in the other.
        bool ok = eng_romzip_autosetup("roms", exe_dir, zips.data(), int(zips.size()), rows, n, msg);
        // This also ends the capture. GoogleTest allows one capture of stdout at a time, so it has
        // to run before the return on success and on failure alike, whether or not the caller
        // asked for the log.
        std::string out = ::testing::internal::GetCapturedStdout();
        if (log)
            *log = out;
        return ok;
    }

    // A zip of the one row, and its file in "roms" holding other data.
    void put_other_data(const hx40_rom* row, const std::vector<uint8_t>& other)
    {
        // The zip holds the row's right bytes, and `other` goes to disk. With `other` of the row's
        // size, the set passes a check by sizes and the difference shows only when the data is
        // compared.
        put_zip(k_zip, zipw_build(canonical(row, 1, true), ""));
        fs::create_directory("roms");
        ASSERT_TRUE(zf_write_file(std::string("roms/") + row->disk_name, other));
    }

    // The whole outcome of provisioning in one text: result, message, log.
    std::string outcome(const char* exe_dir = nullptr)
    {
        // The three parts are joined by line breaks, so a success without a message reads "true",
        // an empty line, then the log. That is why expected texts begin "true\n\n", while a
        // failure reads "false\n", the message, "\n" and the log.
        std::string msg, log;
        const bool ok = autosetup(k_small, k_small_n, &msg, &log, exe_dir);
        return std::string(ok ? "true" : "false") + "\n" + msg + "\n" + log;
    }

    // Runs fn as the player, with the scratch folder open to that user.
    bool as_player(const std::function<std::string()>& fn, std::string* out)
    {
        // The scratch folder belongs to the user running the tests, and the player is another
        // user, who must be able to enter it and make files there. When the switch is not possible
        // the call returns false and callers use *out as the reason for a skip.
        fs::permissions(tmp.root, fs::perms::all);
        return tu_as_player(fn, out);
    }
};

// Each case starts from a whole set, spoils it and asks eng_romzip_missing, which gives the disk
// name of the first row that fails or null when the set is whole. No zip is involved.
TEST_F(RomZip, SetCheckNamesTheFirstMissingOrMissizedFile)
{
    struct tcase {
        const char* what;
        std::function<void()> spoil;
        const char* expect;
    };
    // The sizes lie one byte to either side of the table's: 99 for a row of 100 and 301 for a row
    // of 300. A check that took "at least" or "at most" the size would let one of the two pass.
    // The folder and the pipe exist under the right name, so a test for existence alone would
    // accept them.
    const tcase cases[] = {
        {"complete", [] {}, nullptr},
        {"one byte short", [] { fs::resize_file("roms/qv1data.8k", 99); }, "qv1data.8k"},
        {"one byte long", [] { fs::resize_file("roms/qv1wavea.2l", 301); }, "qv1wavea.2l"},
        {"absent", [] { fs::remove("roms/qv2verb.2"); }, "qv2verb.2"},
        {"folder in its place", [] { fs::remove("roms/qv2verb.2"); fs::create_directory("roms/qv2verb.2"); },
         "qv2verb.2"},
        {"pipe in its place", [] { fs::remove("roms/qv1data.8k"); ASSERT_EQ(::mkfifo("roms/qv1data.8k", 0644), 0); },
         "qv1data.8k"},
        {"empty", [] { fs::resize_file("roms/qv1wavea.2l", 0); }, "qv1wavea.2l"},
        {"two bad: table order wins",
         [] {
             // The last row is spoiled first and the first row second, the reverse of the table.
             // The answer qv2verb.1 therefore shows that the walk follows the table and not the
             // order in which the damage was done.
             fs::remove("roms/qv1wavea.2l");
             fs::resize_file("roms/qv2verb.1", 1);
         },
         "qv2verb.1"},
    };
    for (const tcase& c : cases) {
        // The set is rebuilt for each case, which also clears the folder or the pipe that the case
        // before may have left at a ROM's name.
        put_whole_set();
        c.spoil();
        const char* got = eng_romzip_missing("roms", k_small, k_small_n);
        if (c.expect) {
            EXPECT_STREQ(got, c.expect) << c.what;
        } else {
            EXPECT_EQ(got, nullptr) << c.what;
        }
    }
    // A folder that does not exist is no separate error here: none of its files can be found, so
    // the first row is named.
    EXPECT_STREQ(eng_romzip_missing("no-such-folder", k_small, k_small_n), "qv2verb.1");
}

TEST_F(RomZip, UnpacksStoredDeflatedAndMixedMembers)
{
    // Mode 0 stores every member and mode 1 deflates every member. Mode 2 deflates the even rows,
    // 0 and 2, and stores rows 1 and 3, so both ways of reading are used within one walk of the
    // zip.
    for (int mode = 0; mode < 3; mode++) {
        // Without this the second pass would meet a whole set, provisioning would have nothing to
        // unpack, and the log expected below would be empty.
        fs::remove_all("roms");
        std::vector<zipw_entry> members;
        for (int i = 0; i < k_small_n; i++) {
            const hx40_rom& r = k_small[i];
            bool deflate = mode == 1 || (mode == 2 && i % 2 == 0);
            members.push_back(zf_member(r.zip_name ? r.zip_name : r.disk_name, bytes_of(r), deflate));
        }
        put_zip(k_zip, zipw_build(members, ""));
        std::string msg, log;
        ASSERT_TRUE(autosetup(k_small, k_small_n, &msg, &log)) << "mode " << mode << ": " << msg;
        EXPECT_EQ(log, "Unpacking ROMs from quellfir.zip into roms ...\nROMs unpacked.\n");
        expect_rows_written("roms", k_small, k_small_n);
    }
}

TEST_F(RomZip, ExtractCountsRowsWrittenAndLeavesOtherMembersAlone)
{
    // The zip has members for rows 0 and 1 only, while the whole table is passed to the
    // extraction. Rows without a member are not an error at this level: the result is the count of
    // rows written, 2, and not -1.
    std::vector<zipw_entry> members = canonical(k_small, 2, true);
    members.push_back(zf_member("readme.txt", {'h', 'i'}));
    // A folder entry whose name, without its slash, is that of a row. It must not be taken for the
    // file itself, or qv1data.8k would be counted or would appear in the listing below.
    members.push_back(zf_member("qv1data.8k/", {}));
    put_zip(k_zip, zipw_build(members, ""));
    char msg[128] = "";
    EXPECT_EQ(eng_romzip_extract(k_zip, "roms", k_small, k_small_n, msg, sizeof msg), 2);
    // The exact listing shows that readme.txt was not unpacked and that no temporary file stayed
    // behind. Only names from the table may appear in the ROM folder.
    EXPECT_EQ(zf_listing("roms"), (std::vector<std::string>{"qv2verb.1", "qv2verb.2"}));
}

// The first two rows are the ones with a zip_name, so they can be found under two names, and in a
// folder too. However the member is named, the file on disk gets the row's disk_name.
TEST_F(RomZip, ProgramRomsUnderEveryAcceptedNameForm)
{
    struct tcase {
        const char* form;
        std::function<std::string(const hx40_rom&)> name;
    };
    // The upper-case forms are put together from a fixed stem and the last character of the row's
    // own name. In "qv2ver-b.1" index 9 is the "1", giving "QV2VER-B.1"; in "qv2verb.1" it is
    // index 8, giving "SET/QV2VERB.1". A row with a longer or shorter name would need other
    // indices.
    const tcase cases[] = {
        {"member names", [](const hx40_rom& r) { return std::string(r.zip_name); }},
        {"disk names", [](const hx40_rom& r) { return std::string(r.disk_name); }},
        {"inside a folder", [](const hx40_rom& r) { return std::string("quellfir/") + r.disk_name; }},
        {"backslash folder", [](const hx40_rom& r) { return std::string("set\\v2\\") + r.disk_name; }},
        {"upper case", [](const hx40_rom& r) { return std::string("QV2VER-B.") + r.zip_name[9]; }},
        {"upper-case folder and name", [](const hx40_rom& r) { return std::string("SET/QV2VERB.") + r.disk_name[8]; }},
    };
    for (const tcase& c : cases) {
        // A file left by the form before would satisfy the check on its own, so the folder goes
        // before each form is tried.
        fs::remove_all("roms");
        std::vector<zipw_entry> members;
        for (int i = 0; i < 2; i++)
            members.push_back(zf_member(c.name(k_small[i]), bytes_of(k_small[i]), i == 0));
        put_zip(k_zip, zipw_build(members, ""));
        char msg[128] = "";
        EXPECT_EQ(eng_romzip_extract(k_zip, "roms", k_small, 2, msg, sizeof msg), 2) << c.form;
        expect_rows_written("roms", k_small, 2);
    }
}

// Two members match the one row, and the better match has to win wherever it stands in the zip.
// Ranks run from 2 for the zip_name through 1 for the disk name at the top level to 0 for a name
// inside a folder.
TEST_F(RomZip, BetterRankReplacesEarlierMemberInEitherOrder)
{
    const hx40_rom& r = k_small[0];
    const std::vector<uint8_t> good = bytes_of(r);
    std::vector<uint8_t> other = good;
    // Each byte is changed by a value other than zero, so the two contents differ everywhere while
    // the size stays right. Both members can thus be used, and the bytes on disk tell which one
    // was taken.
    for (auto& b : other)
        b ^= 0x5A;
    struct tcase {
        const char* first;
        const char* second;
        // Says which of the two members carries the right bytes. It is the one expected to win, so
        // the check after the extraction can compare with `good` in every case.
        bool second_is_good;
    };
    const tcase cases[] = {
        {"qv2ver-b.1", "qv2verb.1", false},  // rank 2 then 1: the first stays
        {"qv2verb.1", "qv2ver-b.1", true},   // rank 1 then 2: replaced
        {"sub/qv2verb.1", "qv2verb.1", true}, // rank 0 then 1
        {"qv2verb.1", "sub/qv2verb.1", false},
        {"qv2ver-b.1", "QV2VER-B.1", false},  // equal rank: the first stays
    };
    for (const tcase& c : cases) {
        fs::remove_all("roms");
        // The expected loser gets `other`. The first member is stored and the second deflated, so
        // the pair also mixes the two ways of packing.
        std::vector<zipw_entry> members = {zf_member(c.first, c.second_is_good ? other : good),
                                           zf_member(c.second, c.second_is_good ? good : other, true)};
        put_zip(k_zip, zipw_build(members, ""));
        char msg[128] = "";
        // The count is of rows written, not of members read: two members match, and the result is
        // still 1.
        EXPECT_EQ(eng_romzip_extract(k_zip, "roms", k_small, 1, msg, sizeof msg), 1) << c.first << " " << c.second;
        EXPECT_EQ(zf_read_file("roms/qv2verb.1"), good) << c.first << " then " << c.second;
    }
}

// A zip that holds one file twice under one name says so, and which one it
// took: the first that can be used.
TEST_F(RomZip, TwoMembersOfOneNameAreSaidWithTheOneTaken)
{
    // The row qv1data.8k has no zip_name, so its members can match by the disk name only and both
    // have the same rank. What decides between them is their order and whether they can be used.
    const hx40_rom* row = k_small + 2;
    const auto good = bytes_of(*row);
    std::vector<uint8_t> other = good;
    // One changed byte is enough to tell the contents apart. The size stays 100 and the member
    // gets a checksum of its own data, so this one can be used as well as the good one.
    other[7] ^= 0x21;
    // Only the recorded checksum is changed, after the member was built. The stream still unpacks
    // to the right number of bytes, so the failure appears at the very last check of the member.
    auto bad_crc = [&] {
        auto e = zf_member("qv1data.8k", other, true);
        e.crc ^= 1;
        return e;
    };
    struct tcase {
        const char* what;
        std::function<std::vector<zipw_entry>()> members;
        std::vector<uint8_t> taken;
        // The line expected between the two usual lines of the log, with its line break. It is
        // empty where the name occurs once, since a single member leaves nothing to report.
        std::string said;
    };
    // The count takes in the damaged members and ignores case: qv1data.8k and QV1DATA.8K are two
    // members of one name. The text quotes the name as the member that was taken spells it, which
    // is why the second case expects capitals.
    const tcase cases[] = {
        {"both whole: the first is taken",
         [&] { return std::vector<zipw_entry>{zf_member("qv1data.8k", good), zf_member("qv1data.8k", other, true)}; },
         good, "quellfir.zip holds 2 members named \"qv1data.8k\": the first is taken for roms/qv1data.8k\n"},
        {"the first damaged: the second is taken",
         [&] { return std::vector<zipw_entry>{bad_crc(), zf_member("QV1DATA.8K", good)}; }, good,
         "quellfir.zip holds 2 members named \"QV1DATA.8K\": the second is taken for roms/qv1data.8k\n"},
        {"three", [&] {
             return std::vector<zipw_entry>{bad_crc(), bad_crc(), zf_member("qv1data.8k", other)};
         },
         other, "quellfir.zip holds 3 members named \"qv1data.8k\": the third is taken for roms/qv1data.8k\n"},
        {"one", [&] { return std::vector<zipw_entry>{zf_member("qv1data.8k", good)}; }, good, ""},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("roms");
        put_zip(k_zip, zipw_build(c.members(), ""));
        std::string msg, log;
        EXPECT_TRUE(autosetup(row, 1, &msg, &log)) << msg;
        // The line about the members stands after the heading that names the zip and before the
        // closing line. Putting c.said between the two fixes both its wording and its place.
        EXPECT_EQ(log, "Unpacking ROMs from quellfir.zip into roms ...\n" + c.said + "ROMs unpacked.\n");
        EXPECT_EQ(zf_read_file("roms/qv1data.8k"), c.taken);
    }
}

// The user's message when the set stays incomplete, for each way a member
// can fail.
TEST_F(RomZip, MessagesForMembersThatCannotBeUsed)
{
    // The advice for a single file. It is expected only where the file is not in the zip at all; a
    // member that is there but damaged, or inside a folder, gets a message about that instead, and
    // so the cases below add a tail only where it belongs.
    const std::string tail =
        "; if your MAME set keeps it in a separate zip, copy it from that zip into the folder roms as qv1data.8k, or "
        "add it to quellfir.zip (docs/ROM_CHECKSUMS.md lists the files this game uses)";
    const std::string tail_many =
        "; if your MAME set keeps them in a separate zip, copy them from that zip into the folder roms under these "
        "names, or add them to quellfir.zip (docs/ROM_CHECKSUMS.md lists the files this game uses and their names in "
        "the zip)";
    const auto data_bytes = bytes_of(k_small[2]);
    auto deflated_data = [&] { return zf_member("qv1data.8k", data_bytes, true); };
    struct tcase {
        const char* what;
        // The bad member(s); the zip holds the other rows intact, qv1wavea.2l
        // too unless the bad member is that one.
        std::function<std::vector<zipw_entry>()> member;
        std::string expect;
    };
    // Each case gives the member one defect and keeps the other fields in agreement with each
    // other as far as it can, so that the message expected is the one for that defect and not for
    // a check that runs earlier.
    const tcase cases[] = {
        {"only inside a folder", [&] { return std::vector<zipw_entry>{zf_member("sub/qv1data.8k", data_bytes)}; },
         "still missing qv1data.8k -- in quellfir.zip only inside the folder \"sub/\": it must be at the top level of "
         "the zip"},
        {"bad checksum",
         [&] {
             // The stream itself is intact and unpacks to 100 bytes. Only the checksum in the zip
             // disagrees, so the message speaks of the checksum and not of decompression.
             auto e = deflated_data();
             e.crc ^= 1;
             return std::vector<zipw_entry>{e};
         },
         "qv1data.8k cannot be used: \"qv1data.8k\" in quellfir.zip fails its checksum (the zip is damaged)"},
        {"bzip2",
         [&] {
             auto e = zf_member("qv1data.8k", data_bytes);
             // Only the method field is changed; the payload stays as it was stored. The program
             // has to refuse the member by its method, without trying to read the payload as
             // stored or deflated data.
             e.method = 12;
             return std::vector<zipw_entry>{e};
         },
         "qv1data.8k cannot be used: \"qv1data.8k\" in quellfir.zip is compressed with method 12, which this "
         "program cannot read (re-zip it with ordinary Deflate or Store)"},
        {"stored with two sizes",
         [&] {
             auto e = zf_member("qv1data.8k", data_bytes);
             // Dropping one byte leaves a payload of 99 bytes, while the size recorded for the
             // unpacked file is still 100. Stored data is not changed by packing, so the two
             // numbers must be equal, and the message gives both.
             e.payload.pop_back();
             return std::vector<zipw_entry>{e};
         },
         "qv1data.8k cannot be used: \"qv1data.8k\" in quellfir.zip is damaged: it is stored, but the zip gives it "
         "two sizes, 99 and 100 bytes (download it again)"},
        // A stream that ends whole, one byte short of the size the zip gives.
        {"deflate of a shorter file",
         [&] {
             // The stream holds 99 bytes and ends properly, but the zip is made to promise 100
             // bytes and the checksum of all 100. The decoder meets no bad code, so only the count
             // of bytes that came out shows that the member is short.
             auto e = zf_member("qv1data.8k", std::vector<uint8_t>(data_bytes.begin(), data_bytes.end() - 1), true);
             e.usize = uint32_t(data_bytes.size());
             e.crc = deflated_data().crc;
             return std::vector<zipw_entry>{e};
         },
         "qv1data.8k cannot be used: \"qv1data.8k\" in quellfir.zip cannot be decompressed (the zip is damaged)"},
        {"truncated deflate",
         [&] {
             auto e = deflated_data();
             // Half of the stream is cut off, so the data runs out before its end mark. The
             // recorded unpacked size is still 100, and the member fails in the decoder.
             e.payload.resize(e.payload.size() / 2);
             return std::vector<zipw_entry>{e};
         },
         "qv1data.8k cannot be used: \"qv1data.8k\" in quellfir.zip cannot be decompressed (the zip is damaged)"},
        {"deflate stream longer than the size",
         [&] {
             // The opposite of the short stream: 101 bytes are packed and the zip claims 100. The
             // output must stop at the claimed size, and the bytes left over make it a failure to
             // decompress instead of a file quietly cut to 100 bytes.
             auto longer = data_bytes;
             longer.push_back(0);
             auto e = zf_member("qv1data.8k", longer, true);
             e.usize = uint32_t(data_bytes.size());
             return std::vector<zipw_entry>{e};
         },
         "qv1data.8k cannot be used: \"qv1data.8k\" in quellfir.zip cannot be decompressed (the zip is damaged)"},
        // Both are missing, each for its own reason, not the last warning's.
        {"last warning is about another file",
         [&] {
             // Here the damaged member is the last row, so qv1data.8k is in no place of the zip.
             // That leaves two files missing for different reasons, and a message built from the
             // last warning alone would name the wrong one for the first.
             auto e = zf_member("qv1wavea.2l", bytes_of(k_small[3]));
             e.crc ^= 1;
             return std::vector<zipw_entry>{e};
         },
         "still missing 2 files -- qv1data.8k: not in quellfir.zip; qv1wavea.2l: fails its checksum in quellfir.zip "
         "(the zip is damaged)" + tail_many},
    };
    for (const tcase& c : cases) {
        fs::remove_all("roms");
        // The program ROMs are whole in each case, so they never appear in the expected messages.
        std::vector<zipw_entry> members = canonical(k_small, 2, false);
        const auto bad = c.member();
        members.insert(members.end(), bad.begin(), bad.end());
        // The sound data is added whole unless the case brought its own bad member of that name.
        // Otherwise a second, usable member would fill the row and the defect would go unreported.
        if (bad.back().name != "qv1wavea.2l")
            members.push_back(zf_member("qv1wavea.2l", bytes_of(k_small[3])));
        put_zip(k_zip, zipw_build(members, ""));
        std::string msg;
        EXPECT_FALSE(autosetup(k_small, k_small_n, &msg)) << c.what;
        EXPECT_EQ(msg, c.expect) << c.what;
        // Holds for the last case too, where the zip has no such member. For the others it shows
        // that nothing unpacked from a failing member reaches the disk under the ROM's name.
        EXPECT_FALSE(fs::exists("roms/qv1data.8k")) << c.what;
    }
}

// The advice of the message is followed both ways it offers, and each way
// makes the set whole.
TEST_F(RomZip, MissingProgramRomNamesItsMemberNameAndTheAdviceWorks)
{
    // Starts from the second row, so only the program ROM qv2verb.1 is left out. This row has a
    // zip_name that differs from its disk name, and the message must give the player both: the one
    // to use in the zip and the one to use in the folder.
    const auto rest = canonical(k_small + 1, k_small_n - 1, false);
    const zipw_entry separate = zf_member("qv2ver-b.1", bytes_of(k_small[0]), true);
    struct tcase {
        const char* way;
        std::function<void()> follow;
    };
    const tcase cases[] = {
        {"the member copied into the folder under the name the message gives",
         [&] { ASSERT_TRUE(zf_write_file("roms/qv2verb.1", bytes_of(k_small[0]))); }},
        {"the member added to the zip",
         [&] {
             // A copy is extended, since `rest` is used again to build the incomplete zip for the
             // next way.
             auto all = rest;
             all.push_back(separate);
             put_zip(k_zip, zipw_build(all, ""));
         }},
    };
    for (const tcase& c : cases) {
        fs::remove_all("roms");
        put_zip(k_zip, zipw_build(rest, ""));
        std::string msg;
        // This first run fails, but it still unpacks the three rows the zip has. Following the
        // advice then only has to supply the one file that is missing.
        EXPECT_FALSE(autosetup(k_small, k_small_n, &msg)) << c.way;
        EXPECT_EQ(msg, "still missing qv2verb.1 -- no file of that name in quellfir.zip (it belongs at qv2ver-b.1, or "
                       "anywhere else in the zip); if your MAME set keeps it in a separate zip, copy it from that "
                       "zip into the folder roms as qv2verb.1, or add it to quellfir.zip (docs/ROM_CHECKSUMS.md "
                       "lists the files this game uses)")
            << c.way;
        c.follow();
        // With the file copied into the folder, the set is whole by its sizes and the zip, still
        // without that member, does not stand in the way. With the member added to the zip, it is
        // unpacked like the others.
        EXPECT_TRUE(autosetup(k_small, k_small_n, &msg)) << c.way << ": " << msg;
        expect_rows_written("roms", k_small, k_small_n);
    }
}

TEST_F(RomZip, WrongSizeMemberIsNamedWithBothSizes)
{
    // One byte less than the 524288 of k_data_real, so the message shows two numbers that differ
    // in their last digit only.
    std::vector<uint8_t> data(524287, 0x11);
    // The zip lies in a folder of its own, and yet the reason below names it "quellfir.zip"
    // without "set/". The reasons about members use the file's name and not the path it was opened
    // by.
    fs::create_directory("set");
    put_zip("set/quellfir.zip", zipw_build({zf_member("qv1data.8k", data, true)}, ""));
    char msg[64] = "";
    // A member that cannot be used is not fatal to the extraction. It returns 0 rows written
    // instead of -1, and the reason is left in g_why_chip and g_why.
    EXPECT_EQ(eng_romzip_extract("set/quellfir.zip", "roms", k_data_real, 1, msg, sizeof msg), 0);
    EXPECT_EQ(g_why_chip, "qv1data.8k");
    EXPECT_EQ(g_why, "\"qv1data.8k\" in quellfir.zip is 524287 bytes, not the 524288 bytes this game uses (a "
                        "different or damaged dump)");

    // Moved to the working folder, where provisioning looks for it. The message to the user is
    // then the chip's name, " cannot be used: " and the same reason that g_why held.
    fs::rename("set/quellfir.zip", k_zip);
    std::string user;
    EXPECT_FALSE(autosetup(k_data_real, 1, &user));
    EXPECT_EQ(user, "qv1data.8k cannot be used: \"qv1data.8k\" in quellfir.zip is 524287 bytes, not the 524288 "
                    "bytes this game uses (a different or damaged dump)");
}

// Errors that end the extraction as a whole. They return -1 with a message in the caller's buffer,
// which sets them apart from a count of 0, where the zip could be read but gave no file.
TEST_F(RomZip, FatalErrors)
{
    // A fixed seed gives the same noise in each run, as the standard defines the output of this
    // generator exactly. A failure can therefore be repeated.
    std::mt19937 gen(2);
    std::vector<uint8_t> noise(4096);
    for (auto& b : noise)
        b = uint8_t(gen());
    struct tcase {
        const char* what;
        std::function<void()> make;
        std::string expect;
    };
    // The end record of a zip takes 22 bytes before its comment, so a file of 21 bytes cannot hold
    // one and is refused as unreadable. The longer noise passes that limit and fails in the search
    // for the record, with another message.
    const tcase cases[] = {
        {"21 bytes", [&] { put_zip(k_zip, std::vector<uint8_t>(21, 0x50)); }, "cannot read quellfir.zip"},
        {"random bytes", [&] { put_zip(k_zip, noise); },
         "quellfir.zip is not a zip file: it is damaged or incomplete (download it again)"},
        {"end record just out of reach",
         [&] {
             // A comment has at most 65535 bytes, as its length is a 16-bit field, so the end
             // record starts no further than 22 + 65535 bytes from the end of the file. Two more
             // bytes put it at 22 + 65537, just outside a search that goes back as far as the
             // format allows.
             auto z = zipw_build(canonical(k_small, 1, false), std::string(65535, 'c'));
             z.insert(z.end(), 2, 'c');  // the end record now lies beyond the longest comment
             put_zip(k_zip, z);
         },
         "quellfir.zip is not a zip file: it is damaged or incomplete (download it again)"},
        {"a folder", [&] { fs::create_directory(k_zip); }, "cannot read quellfir.zip"},
        {"above the size limit",
         [&] {
             put_zip(k_zip, zipw_build(canonical(k_small, 1, false), ""));
             // The file is extended to one byte above the limit, and it held a sound zip before.
             // The message "cannot read" shows that the size is tested before the contents are
             // searched, as the padding would otherwise give "is not a zip file".
             fs::resize_file(k_zip, k_romzip_max_size + 1);
         },
         "cannot read quellfir.zip"},
        {"absent", [] {}, "cannot open quellfir.zip"},
        {"ROM folder is a file",
         [&] {
             // The zip is sound, so the failure comes from the disk. A regular file called "roms"
             // makes each path below it invalid, and the first row to be written is the one named.
             put_zip(k_zip, zipw_build(canonical(k_small, 1, false), ""));
             ASSERT_TRUE(zf_write_file("roms", {1}));
         },
         "cannot write roms/qv2verb.1 (Not a directory)"},
    };
    for (const tcase& c : cases) {
        // Some cases leave a folder at the zip's name or a file at the ROM folder's, and
        // remove_all deals with either. It also does nothing, without an error, where the name is
        // free.
        fs::remove_all(k_zip);
        fs::remove_all("roms");
        c.make();
        char msg[128] = "";
        EXPECT_EQ(eng_romzip_extract(k_zip, "roms", k_small, k_small_n, msg, sizeof msg), -1) << c.what;
        EXPECT_EQ(std::string(msg), c.expect) << c.what;
    }
}

TEST_F(RomZip, ProvisioningFailsWithTheExtractionReason)
{
    // A hundred zero bytes are enough to hold an end record but have none, so the file counts as a
    // zip candidate and fails in the extraction. Hence the log has the heading but not the closing
    // "ROMs unpacked." line.
    put_zip(k_zip, std::vector<uint8_t>(100, 0));
    std::string msg, log;
    EXPECT_FALSE(autosetup(k_small, k_small_n, &msg, &log));
    EXPECT_EQ(msg, "quellfir.zip is not a zip file: it is damaged or incomplete (download it again)");
    EXPECT_EQ(log, "Unpacking ROMs from quellfir.zip into roms ...\n");

    // With no zip at all there is no heading, as nothing is being unpacked. The log lists the four
    // files, and the message stays short because the folder holds none of the set.
    fs::remove(k_zip);
    EXPECT_FALSE(autosetup(k_small, k_small_n, &msg, &log));
    EXPECT_EQ(msg, "no quellfir.zip found");
    EXPECT_EQ(log, "roms/qv2verb.1 is missing\nroms/qv2verb.2 is missing\nroms/qv1data.8k is missing\n"
                   "roms/qv1wavea.2l is missing\n");

    put_zip(k_zip, {});  // an empty file is named, not unpacked
    EXPECT_FALSE(autosetup(k_small, k_small_n, &msg, &log));
    EXPECT_EQ(msg, "quellfir.zip is empty: it is damaged or incomplete (download it again)");
}

// Without a zip that can be used, the log names every file of the set that
// cannot be used and why, before the user's message.
TEST_F(RomZip, NoZipLogsEveryUnusableFile)
{
    struct spoil {
        const char* what;
        std::function<void()> make;
        const char* line;
    };
    // The kinds of unusable file differ in the reason logged. An empty file counts as one of the
    // wrong size, with "0 bytes", while a folder or a pipe has no size worth naming and is "not a
    // file".
    const spoil spoils[] = {
        {"absent", [] { fs::remove("roms/qv1data.8k"); }, "roms/qv1data.8k is missing\n"},
        {"short", [] { fs::resize_file("roms/qv1data.8k", 99); },
         "roms/qv1data.8k is 99 bytes, not the 100 bytes this game uses\n"},
        {"long", [] { fs::resize_file("roms/qv1data.8k", 101); },
         "roms/qv1data.8k is 101 bytes, not the 100 bytes this game uses\n"},
        {"empty", [] { fs::resize_file("roms/qv1data.8k", 0); },
         "roms/qv1data.8k is 0 bytes, not the 100 bytes this game uses\n"},
        {"folder", [] { fs::remove("roms/qv1data.8k"); fs::create_directory("roms/qv1data.8k"); },
         "roms/qv1data.8k is not a file\n"},
        {"pipe", [] { fs::remove("roms/qv1data.8k"); ASSERT_EQ(::mkfifo("roms/qv1data.8k", 0644), 0); },
         "roms/qv1data.8k is not a file\n"},
    };
    struct zip_case {
        const char* what;
        std::function<void()> make;
        const char* msg;  // null: the files that cannot be used, and that no zip was found
    };
    // A candidate that exists but is empty, a folder or a pipe is refused before any unpacking,
    // and its reason takes the place of the list of files in the message. A pipe must be told from
    // a file without opening it for reading, which would wait for a writer.
    const zip_case zips[] = {
        {"no zip", [] {}, nullptr},
        {"empty zip", [&] { put_zip(k_zip, {}); },
         "quellfir.zip is empty: it is damaged or incomplete (download it again)"},
        {"zip is a folder", [] { fs::create_directory(k_zip); }, "quellfir.zip is not a file"},
        {"zip is a pipe", [] { ASSERT_EQ(::mkfifo(k_zip, 0644), 0); }, "quellfir.zip is not a file"},
    };
    for (const zip_case& z : zips) {
        // Each state of the zip meets each kind of bad file, 4 times 6 combinations. The log is
        // expected to be the same for all four states of the zip.
        for (const spoil& sp : spoils) {
            SCOPED_TRACE(std::string(z.what) + ", " + sp.what);
            fs::remove_all("roms");
            fs::remove_all(k_zip);
            fs::create_directory("roms");
            for (const hx40_rom& r : k_small)
                ASSERT_TRUE(zf_write_file(std::string("roms/") + r.disk_name, bytes_of(r)));
            // A second file is bad in each combination, one byte short of its 64. It makes the
            // message use its plural form, and it shows that the walk does not end at the first
            // file that fails.
            fs::resize_file("roms/qv2verb.2", 63);
            sp.make();
            z.make();
            std::string msg, log;
            EXPECT_FALSE(autosetup(k_small, k_small_n, &msg, &log));
            const std::string line = sp.line;
            // The log line ends in a line break that the message must not have, so its last
            // character is dropped before it is put inside the parentheses. Files are joined there
            // by "; ", in table order.
            EXPECT_EQ(msg, z.msg ? z.msg
                                 : "2 files cannot be used (roms/qv2verb.2 is 63 bytes, not the 64 bytes this game "
                                   "uses; " +
                                       line.substr(0, line.size() - 1) + "), and no quellfir.zip found");
            EXPECT_EQ(log, "roms/qv2verb.2 is 63 bytes, not the 64 bytes this game uses\n" + line);
        }
    }
}

// A zip that fills an incomplete folder writes only the files that are
// missing or of the wrong size; a complete file stays as it is.
TEST_F(RomZip, ZipWritesOnlyTheFilesThatAreNotComplete)
{
    // The four rows start in four states: the first has the right size and other bytes, the second
    // is absent, the third is one byte short and the last has a folder in its place.
    put_zip(k_zip, zipw_build(canonical(k_small, k_small_n, true), ""));
    fs::create_directory("roms");
    const std::vector<uint8_t> other(64, 0xA5);  // right size, other bytes: replaced
    ASSERT_TRUE(zf_write_file("roms/qv2verb.1", other));
    ASSERT_TRUE(zf_write_file("roms/qv1data.8k", std::vector<uint8_t>(99, 1)));
    fs::create_directory("roms/qv1wavea.2l");
    char msg[128] = "";
    // The last row stops the extraction with -1, but the rows before it have been dealt with by
    // then. There is no undoing of files already written, which the count of 1 further down
    // depends on.
    EXPECT_EQ(eng_romzip_extract(k_zip, "roms", k_small, k_small_n, msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), "cannot write roms/qv1wavea.2l: a folder has that name");
    fs::remove("roms/qv1wavea.2l");
    ASSERT_EQ(::mkfifo("roms/qv1wavea.2l", 0644), 0);  // writing would wait for a reader
    EXPECT_EQ(eng_romzip_extract(k_zip, "roms", k_small, k_small_n, msg, sizeof msg), -1);
    EXPECT_EQ(std::string(msg), "cannot write roms/qv1wavea.2l: what has that name is not a regular file");
    fs::remove("roms/qv1wavea.2l");
    // The files written before that failure hold their members now: one is left.
    EXPECT_EQ(eng_romzip_extract(k_zip, "roms", k_small, k_small_n, msg, sizeof msg), 1);
    expect_rows_written("roms", k_small, k_small_n);
    // With the set whole and equal to the zip, nothing is written. The result 0 then means
    // "nothing to do", not a failure, so a caller cannot tell a bad zip from a finished set by the
    // count alone.
    EXPECT_EQ(eng_romzip_extract(k_zip, "roms", k_small, k_small_n, msg, sizeof msg), 0);
}

// A folder whole by its sizes is held against the zip beside it: a file that
// holds other data than its member (left by an earlier, damaged or other set)
// is unpacked again, the file that was there kept under the first free name
// the log gives, and a file that holds its member is not touched.
TEST_F(RomZip, FilesOfTheRightSizeButOtherDataAreUnpackedAgain)
{
    put_zip(k_zip, zipw_build(canonical(k_small, k_small_n, true), ""));
    fs::create_directory("roms");
    for (int i = 0; i < k_small_n; i++)
        ASSERT_TRUE(zf_write_file(std::string("roms/") + k_small[i].disk_name, bytes_of(k_small[i])));
    // Copies with one byte changed: byte 10 of the first file and byte 299, the last, of the
    // 300-byte one. The second would escape a comparison that stopped short of the end.
    std::vector<uint8_t> program = bytes_of(k_small[0]), sound = bytes_of(k_small[3]);
    program[10] ^= 0x5A;
    sound[299] ^= 0x01;
    ASSERT_TRUE(zf_write_file("roms/qv2verb.1", program));
    ASSERT_TRUE(zf_write_file("roms/qv1wavea.2l", sound));
    // A time far in the past is put on the two files that already hold their members. Rewriting
    // such a file would give it the current time, so an unchanged time shows it was not touched,
    // which equal contents alone could not.
    const auto old_time = fs::last_write_time("roms/qv2verb.2") - std::chrono::hours(24 * 400);
    fs::last_write_time("roms/qv2verb.2", old_time);
    fs::last_write_time("roms/qv1data.8k", old_time);
    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
    // A file of the player's already has the first name the old sound file would be kept under.
    // The copy must go to ".before-zip-2" and leave this one alone, and the log must give the name
    // that was really used.
    ASSERT_TRUE(zf_write_file("roms/qv1wavea.2l.before-zip", mine));

    std::string msg, log;
    EXPECT_TRUE(autosetup(k_small, k_small_n, &msg, &log)) << msg;
    // No "Unpacking ROMs" heading is expected: the folder was whole by its sizes, and the zip only
    // mended it. The closing line does appear, as files were written.
    EXPECT_EQ(log, "roms/qv2verb.1 held other data than \"qv2ver-b.1\" in quellfir.zip: unpacked again; the file that "
                   "was there is kept as roms/qv2verb.1.before-zip\n"
                   "roms/qv1wavea.2l held other data than \"qv1wavea.2l\" in quellfir.zip: unpacked again; the file "
                   "that was there is kept as roms/qv1wavea.2l.before-zip-2\n"
                   "ROMs unpacked.\n");
    expect_rows_written("roms", k_small, k_small_n);
    EXPECT_EQ(zf_read_file("roms/qv2verb.1.before-zip"), program);
    EXPECT_EQ(zf_read_file("roms/qv1wavea.2l.before-zip-2"), sound);
    EXPECT_EQ(zf_read_file("roms/qv1wavea.2l.before-zip"), mine);
    EXPECT_EQ(fs::last_write_time("roms/qv2verb.2"), old_time);
    EXPECT_EQ(fs::last_write_time("roms/qv1data.8k"), old_time);

    // Nothing left to mend: nothing is written or logged.
    fs::last_write_time("roms/qv2verb.1", old_time);
    EXPECT_TRUE(autosetup(k_small, k_small_n, &msg, &log)) << msg;
    EXPECT_EQ(log, "");
    EXPECT_EQ(fs::last_write_time("roms/qv2verb.1"), old_time);

    // A member that fails its own checksum does not replace the file.
    std::vector<zipw_entry> damaged = canonical(k_small, k_small_n, false);
    // The members of this zip are stored, so byte 5 of the payload is byte 5 of the file itself.
    // Changing it leaves a member of the right size whose data no longer fits its checksum. Index
    // 1 is the row qv2verb.2.
    damaged[1].payload[5] ^= 0xFF;
    put_zip(k_zip, zipw_build(damaged, ""));
    // `program` is 64 bytes long, the size of this row as well, so the folder is still whole by
    // its sizes. The data differs from the member's, and yet it must stay, since the member cannot
    // be trusted to be better.
    ASSERT_TRUE(zf_write_file("roms/qv2verb.2", program));
    EXPECT_TRUE(autosetup(k_small, k_small_n, &msg, &log)) << msg;
    EXPECT_EQ(log, "");
    EXPECT_EQ(zf_read_file("roms/qv2verb.2"), program);

    // A zip that cannot be read leaves a whole folder usable, and says so.
    put_zip(k_zip, std::vector<uint8_t>(100, 'x'));
    EXPECT_TRUE(autosetup(k_small, k_small_n, &msg, &log)) << msg;
    EXPECT_EQ(log, "the ROM files in roms are used as they are: quellfir.zip is not a zip file: it is damaged or "
                   "incomplete (download it again)\n");
    // The start succeeds, so there is nothing to tell the user. The reason the zip was passed over
    // goes to the log alone.
    EXPECT_EQ(msg, "");
    fs::remove(k_zip);
    EXPECT_TRUE(autosetup(k_small, k_small_n, &msg, &log)) << msg;
    EXPECT_EQ(log, "");
}

// The log expected when none of the rows of k_small is on disk, in table order. It follows the
// user's message in the text that outcome() returns.
const char* const k_small_missing =
    "roms/qv2verb.1 is missing\nroms/qv2verb.2 is missing\nroms/qv1data.8k is missing\nroms/qv1wavea.2l is missing\n";

// A zip by the set's name that cannot be used is named with the reason, when
// no place holds one that can; a zip in a later place is still used.
TEST_F(RomZip, ZipThatCannotBeUsedIsNamedAndHidesNoLaterOne)
{
    // The usable zip, for the later place and for the case of the player without the right to read
    // it. There the contents are sound, so the permission is the only reason to refuse it.
    const auto good = zipw_build(canonical(k_small, k_small_n, true), "");
    struct tcase {
        const char* what;
        std::function<void()> make;
        bool as_player;
        const char* msg;
    };
    // The places are looked at in a fixed order, the working folder before the ROM folder, and the
    // first candidate that cannot be used gives the message. In "the first of two" the empty zip
    // is therefore named and the folder at roms/quellfir.zip is not.
    const tcase cases[] = {
        {"empty", [&] { put_zip(k_zip, {}); }, false,
         "quellfir.zip is empty: it is damaged or incomplete (download it again)"},
        {"a folder", [] { fs::create_directory(k_zip); }, false, "quellfir.zip is not a file"},
        {"a link to a file gone", [] { fs::create_symlink("gone.zip", k_zip); }, false,
         "quellfir.zip cannot be read (No such file or directory)"},
        {"a link to itself", [] { fs::create_symlink(k_zip, k_zip); }, false,
         "quellfir.zip cannot be read (Too many levels of symbolic links)"},
        {"not readable by the player",
         [&] {
             put_zip(k_zip, good);
             // With no permission bits set the file still exists, so it must be reported as
             // unreadable and not as absent. The case runs as the player because permission bits
             // do not hold back a privileged user.
             fs::permissions(k_zip, fs::perms::none);
         },
         true, "quellfir.zip cannot be read (Permission denied)"},
        {"the first of two is named",
         [&] {
             put_zip(k_zip, {});
             fs::create_directories("roms/quellfir.zip");
         },
         false, "quellfir.zip is empty: it is damaged or incomplete (download it again)"},
        {"in the ROM folder",
         [&] {
             fs::create_directory("roms");
             put_zip("roms/quellfir.zip", {});
         },
         false, "roms/quellfir.zip is empty: it is damaged or incomplete (download it again)"},
    };
    for (const tcase& c : cases) {
        for (const bool later : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (later ? ", a good zip in a later place" : ""));
            // remove_all takes a symbolic link away itself and does not follow it, so the links
            // that lead nowhere or to themselves are cleared like plain files.
            fs::remove_all("roms");
            fs::remove_all("exe");
            fs::remove_all(k_zip);
            c.make();
            if (later) {
                // The folder of the executable comes after the working folder and the ROM folder,
                // so a good zip here is reached only if the bad candidate before it does not end
                // the search.
                fs::create_directories("exe/roms");
                put_zip("exe/roms/quellfir.zip", good);
            }
            std::string got;
            if (!c.as_player)
                got = outcome("exe");
            else if (!as_player([&] { return outcome("exe"); }, &got))
                GTEST_SKIP() << got;
            if (later) {
                // The message is empty and the log says nothing of the bad zip: its reason matters
                // only when no other zip can be used.
                EXPECT_EQ(got, "true\n\nUnpacking ROMs from exe/roms/quellfir.zip into roms ...\nROMs unpacked.\n");
                expect_rows_written("roms", k_small, k_small_n);
            } else {
                EXPECT_EQ(got, std::string("false\n") + c.msg + "\n" + k_small_missing);
            }
        }
    }
}

// A ROM folder whose files cannot be looked up is said once, with the
// system's reason, instead of a line for every file; a zip beside it is not
// unpacked, and nothing is changed.
TEST_F(RomZip, RomFolderThatCannotBeReadIsSaidOnce)
{
    struct tcase {
        const char* what;
        std::function<void()> make;
        bool as_player;
        const char* msg;
    };
    const tcase cases[] = {
        {"a file", [] { ASSERT_TRUE(zf_write_file("roms", {1})); }, false,
         "the folder roms cannot be read (Not a directory)"},
        {"a link to a folder gone", [] { fs::create_symlink("gone", "roms"); }, false,
         "the folder roms cannot be read (No such file or directory)"},
        {"a link to itself", [] { fs::create_symlink("roms", "roms"); }, false,
         "the folder roms cannot be read (Too many levels of symbolic links)"},
        {"not open to the player",
         [] {
             // The set inside is whole, and then the folder is closed. The files are fine but
             // cannot be looked up, so the result must come from the folder and not from the state
             // of any file in it.
             fs::create_directory("roms");
             for (const hx40_rom& r : k_small)
                 ASSERT_TRUE(zf_write_file(std::string("roms/") + r.disk_name, bytes_of(r)));
             fs::permissions("roms", fs::perms::none);
         },
         true, "the folder roms cannot be read (Permission denied)"},
    };
    for (const tcase& c : cases) {
        for (const bool zip : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (zip ? ", a zip beside it" : ""));
            fs::remove_all("roms");
            fs::remove_all(k_zip);
            c.make();
            if (zip)
                put_zip(k_zip, zipw_build(canonical(k_small, k_small_n, true), ""));
            // Taken after the case and the zip are in place and before provisioning runs, so that
            // the comparison below covers just what the run does.
            const auto before = zf_listing(".");
            std::string got;
            if (!c.as_player)
                got = outcome();
            else if (!as_player([&] { return outcome(); }, &got))
                GTEST_SKIP() << got;
            // The text ends right after the message, so the log is empty, with or without a zip.
            // There is neither a line for each file nor the heading of an unpacking.
            EXPECT_EQ(got, std::string("false\n") + c.msg + "\n");
            EXPECT_EQ(zf_listing("."), before);
        }
    }
}

// A ROM file the player may not read or write, with a good zip beside it, is
// replaced where the folder lets the player do that; otherwise the file is
// named with its reason, and left as it was.
TEST_F(RomZip, RomFileThatCannotBeUsedIsReplacedOrNamed)
{
    const auto good = bytes_of(k_small[0]);
    std::vector<uint8_t> other = good;
    for (auto& b : other)
        b ^= 0x3C;
    const fs::perms open_folder = fs::perms::all;
    // The owner may do everything and other users may read and enter, but not make, rename or
    // remove files. The player is not the owner, so a file in it may be writable to the player
    // while nothing new can be put beside it.
    const fs::perms closed_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms write_only = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const fs::perms read_write = read_only | write_only;
    // The heading appears in the cases where the set is not usable as it stands, by size or
    // because a file cannot be read. A file of the right size with other data leaves the set
    // usable, and its cases expect no heading.
    const std::string unpacking = "Unpacking ROMs from quellfir.zip into roms ...\n";
    const std::string closed_kept = "roms/qv2verb.1 is kept as it is: the folder roms cannot be written to unpack "
                                    "\"qv2ver-b.1\" from quellfir.zip (Permission denied)";
    const std::string closed_unreadable = "roms/qv2verb.1 cannot be read (Permission denied), and the folder roms "
                                          "cannot be written to replace it (Permission denied)";
    struct tcase {
        const char* what;
        std::vector<uint8_t> bytes;
        // The permissions of the ROM file and of its folder are varied separately, since replacing
        // a file by a move depends on the folder, while reading and checking it depends on the
        // file.
        fs::perms file, folder;
        std::string expect;
        bool replaced;
        bool zip = true;
    };
    // With the folder open, the file is replaced whatever its own permissions are, and the old one
    // is kept. With the folder closed nothing changes on disk: the start succeeds if the file can
    // be read and has the right size, and fails if it cannot be read or its size is wrong.
    const tcase cases[] = {
        {"unreadable, the folder open", other, fs::perms::none, open_folder,
         "true\n\n" + unpacking +
             "roms/qv2verb.1 could not be read (Permission denied): replaced by \"qv2ver-b.1\" in quellfir.zip"
             "; the file that was there is kept as roms/qv2verb.1.before-zip\n"
             "ROMs unpacked.\n",
         true},
        {"unreadable and of another size, the folder open", std::vector<uint8_t>(63, 1), fs::perms::none,
         open_folder,
         "true\n\n" + unpacking +
             "roms/qv2verb.1 could not be read (Permission denied): replaced by \"qv2ver-b.1\" in quellfir.zip"
             "; the file that was there is kept as roms/qv2verb.1.before-zip\n"
             "ROMs unpacked.\n",
         true},
        // Written in place, it would stay as unreadable as it was.
        {"write only and of another size, the folder open", std::vector<uint8_t>(63, 1), write_only, open_folder,
         "true\n\n" + unpacking +
             "roms/qv2verb.1 could not be read (Permission denied): replaced by \"qv2ver-b.1\" in quellfir.zip"
             "; the file that was there is kept as roms/qv2verb.1.before-zip\n"
             "ROMs unpacked.\n",
         true},
        {"write only and of another size, the folder closed", std::vector<uint8_t>(63, 1), write_only, closed_folder,
         "false\n" + closed_unreadable + "\n" + unpacking, false},
        // The folder takes no temporary file, nor the file that is there set aside: nothing is written over.
        {"other data, the folder closed", other, read_write, closed_folder,
         "true\n\nthe ROM files in roms are used as they are: " + closed_kept + "\n", false},
        {"of another size, the folder closed", std::vector<uint8_t>(63, 1), read_write, closed_folder,
         "false\n" + closed_kept + "\n" + unpacking, false},
        {"unreadable, the folder closed", other, fs::perms::none, closed_folder,
         "false\n" + closed_unreadable + "\n" + unpacking, false},
        // Writing it in place would leave it as unreadable as it was.
        {"write only, the folder closed", other, write_only, closed_folder,
         "false\n" + closed_unreadable + "\n" + unpacking, false},
        {"read only with other data, the folder open", other, read_only, open_folder,
         "true\n\nroms/qv2verb.1 held other data than \"qv2ver-b.1\" in quellfir.zip: unpacked again; the file that "
         "was there is kept as roms/qv2verb.1.before-zip\nROMs unpacked.\n",
         true},
        // Whole by its sizes: used as it is, and the log says why it was not mended.
        {"read only with other data, the folder closed", other, read_only, closed_folder,
         "true\n\nthe ROM files in roms are used as they are: " + closed_kept + "\n", false},
        {"unreadable, no zip", other, fs::perms::none, open_folder,
         "false\nroms/qv2verb.1 cannot be read (Permission denied), and no quellfir.zip found\n"
         "roms/qv2verb.1 cannot be read (Permission denied)\n",
         false, false},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        put_whole_set();
        ASSERT_TRUE(zf_write_file("roms/qv2verb.1", c.bytes));
        fs::remove(k_zip);
        if (c.zip)
            put_zip(k_zip, zipw_build(canonical(k_small, k_small_n, true), ""));
        // Set after the files are written and before the player runs. The file's permissions go
        // first, then the folder's.
        fs::permissions("roms/qv2verb.1", c.file);
        fs::permissions("roms", c.folder);
        std::string got;
        if (!as_player([&] { return outcome(); }, &got))
            GTEST_SKIP() << got;
        EXPECT_EQ(got, c.expect);
        // The contents are compared in both directions: the member's bytes where a replacement is
        // expected, otherwise exactly the bytes the case put there, so a partial write would show
        // as well.
        EXPECT_EQ(zf_read_file("roms/qv2verb.1"), c.replaced ? good : c.bytes);
        EXPECT_EQ(fs::exists("roms/qv2verb.1.before-zip"), c.replaced);
        if (c.replaced) {
            // The kept file still has the permissions it had as the ROM, none or write only in
            // these cases. It is made readable here so that its bytes can be compared with what
            // the case wrote.
            fs::permissions("roms/qv2verb.1.before-zip", fs::perms::owner_read);
            EXPECT_EQ(zf_read_file("roms/qv2verb.1.before-zip"), c.bytes);
        }
        EXPECT_FALSE(fs::exists("roms/qv2verb.1.tmp"));
        fs::permissions("roms", fs::perms::all);
    }
}

// A new ROM file in a folder the player may not write is said as the
// folder's fault, with what to do: the ROM folder's own, or the program's
// folder that cannot take the ROM folder.
TEST_F(RomZip, ClosedFolderIsSaidForANewFile)
{
    const fs::perms closed = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    struct tcase {
        const char* what;
        // The closed folder and the ROM folder passed to provisioning are given separately. Where
        // they are the same, the ROM folder exists and refuses files; where the closed one is its
        // parent, the ROM folder is absent and cannot be made. The two lead to different messages.
        const char* closed_dir;
        const char* rom_dir;
        const char* msg;
    };
    const tcase cases[] = {
        // Moving the program helps only with the program's own folder.
        {"the program's ROM folder closed", "roms", "roms",
         "cannot write roms/qv2verb.1: the folder roms cannot be written (Permission denied); move the program into "
         "a folder you may write to"},
        {"a ROM folder named closed", "box/roms", "box/roms",
         "cannot write box/roms/qv2verb.1: the folder box/roms cannot be written (Permission denied); unpack the zip "
         "into it yourself, or name a folder you may write to"},
        // Run from the closed folder, as from the program's own.
        {"no ROM folder of the program's, its folder closed", "box", "roms",
         "cannot make the folder roms (Permission denied): this program's folder cannot be written; move the program "
         "into a folder you may write to"},
        {"no ROM folder named, its folder closed", "box", "box/roms",
         "cannot make the folder box/roms (Permission denied)"},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("box");
        fs::remove_all("roms");
        // Makes closed_dir alone. For the two cases that close "box", the ROM folder inside it is
        // deliberately not there, so provisioning has to try to create it.
        fs::create_directories(c.closed_dir);
        put_zip(k_zip, zipw_build(canonical(k_small, k_small_n, true), ""));
        // A second copy goes into the folder that will be closed. One case changes into "box"
        // first, and the zip must be found there under the same relative name. It has to be
        // written before the folder is closed.
        put_zip(std::string(c.closed_dir) + "/" + k_zip, zipw_build(canonical(k_small, k_small_n, true), ""));
        fs::permissions(c.closed_dir, closed);
        std::string got;
        const bool ran = as_player(
            [&] {
                const char* zips[] = {k_zip};
                std::string msg;
                // True for one case only, the one that closes "box" and names the ROM folder
                // "roms". Its relative path must then mean box/roms, so the run has to start from
                // inside "box".
                const bool in_box = std::strcmp(c.rom_dir, "roms") == 0 && std::strcmp(c.closed_dir, "box") == 0;
                if (in_box)
                    fs::current_path("box");
                ::testing::internal::CaptureStdout();
                // Called directly instead of through autosetup, which has "roms" built in as the
                // ROM folder. The text returned has the same three parts as the one from
                // outcome().
                const bool ok = eng_romzip_autosetup(c.rom_dir, nullptr, zips, 1, k_small, k_small_n, &msg);
                const std::string log = ::testing::internal::GetCapturedStdout();
                // The working folder belongs to the whole process, so it is put back before the
                // function returns and before anything else uses a relative path.
                if (in_box)
                    fs::current_path("..");
                return std::string(ok ? "true" : "false") + "\n" + msg + "\n" + log;
            },
            &got);
        // Opened again before the skip and the checks, so the folder is not left closed on any way
        // out of the round.
        fs::permissions(c.closed_dir, fs::perms::all);
        if (!ran)
            GTEST_SKIP() << got;
        EXPECT_EQ(got, std::string("false\n") + c.msg + "\nUnpacking ROMs from quellfir.zip into " + c.rom_dir +
                           " ...\n");
        EXPECT_FALSE(fs::exists(std::string(c.rom_dir) + "/qv2verb.1"));
        // For the run from inside "box", c.rom_dir is relative to that folder, so the line above
        // looks in another place. This one checks the place where the file would really have been
        // written.
        EXPECT_FALSE(fs::exists("box/roms/qv2verb.1"));
    }
}

// A write of a ROM file that fails leaves the old file or none, never a file
// cut short, and no temporary file; the message gives the system's reason.
// The disk fills where every file this test writes is held to a size below
// the member's; the move over the old file fails by the replace step.
TEST_F(RomZip, WriteThatFailsLeavesTheOldFileOrNone)
{
    // 4096 bytes are twice the limit of 2048 that the "disk full" cases set, so the write has to
    // fail after part of the file was written. That part is what must not be left under the ROM's
    // name.
    static const hx40_rom one[] = {{"qv1data.8k", 4096, nullptr, nullptr}};
    const auto good = bytes_of(one[0]);
    // Of another size: a folder whole by its sizes would be used as it is.
    const std::vector<uint8_t> other(1000, 0x77);
    const fs::perms closed_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;
    // A plain function pointer takes only a lambda that captures nothing, so the replacement step
    // below gets its error number through this static variable instead.
    static int move_err;
    struct tcase {
        const char* what;
        bool old_file;
        int move_fails;  // the errno of a failing move (-1: it sets none), 0 when it works
        bool disk_full;
        bool folder_closed;
        bool tmp_taken;  // a folder by the temporary file's name
        std::string msg;
        bool old_kept;  // else: no file is left (or, in a closed folder, none that is whole)
    };
    // The limit on file size makes a write fail with EFBIG, which stands here for the error of a
    // disk that is full. The texts come from strerror, so the messages fit the wording of the
    // system the test runs on.
    const std::string busy = std::strerror(EBUSY), full = std::strerror(EFBIG);
    // In the cases with a closed folder, the failure comes before any write: no temporary file can
    // be made, so the limit on the file size is never met and the message speaks of the folder.
    // The old file has 1000 bytes, not 4096, so the set does not pass as whole and the run returns
    // false.
    const tcase cases[] = {
        {"the move fails", true, EBUSY, false, false, false, "cannot write roms/qv1data.8k (" + busy + ")", true},
        {"the move fails and the system gives no reason", true, -1, false, false, false,
         "cannot write roms/qv1data.8k (the system gave no reason)", true},
        {"the move fails, no file before", false, EBUSY, false, false, false,
         "cannot write roms/qv1data.8k (" + busy + ")",
         false},
        {"the disk fills", true, 0, true, false, false, "cannot write roms/qv1data.8k (" + full + ")", true},
        {"the disk fills, no file before", false, 0, true, false, false,
         "cannot write roms/qv1data.8k (" + full + ")", false},
        // No temporary file in a closed folder, and nothing written over in place.
        {"the disk fills, the folder closed", true, 0, true, true, false,
         "roms/qv1data.8k is kept as it is: the folder roms cannot be written to unpack \"qv1data.8k\" from "
         "quellfir.zip (Permission denied)",
         true},
        // What holds the temporary name is left as it is; the next free name is taken.
        {"the disk fills where the temporary name is taken", true, 0, true, false, true,
         "cannot write roms/qv1data.8k (" + full + ")", true},
    };
    std::string not_here;  // why cases cannot run on this system
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("roms");
        fs::create_directory("roms");
        put_zip(k_zip, zipw_build({zf_member("qv1data.8k", good, true)}, ""));
        if (c.old_file) {
            ASSERT_TRUE(zf_write_file("roms/qv1data.8k", other));
        }
        if (c.tmp_taken)
            fs::create_directory("roms/qv1data.8k.tmp");
        // For -1 the failing step sets errno to 0, which gives the message nothing to quote. It
        // must then say that the system gave no reason, instead of printing the text for
        // "success".
        move_err = c.move_fails < 0 ? 0 : c.move_fails;
        // Puts a failing function in the place of the move that brings the new file to its final
        // name, or the real one when move_fails is 0. The hook is global, so it has to be restored
        // after the run.
        g_eng_romzip_replace = c.move_fails ? +[](const char*, const char*) {
            errno = move_err;
            return false;
        }
                                            : plat_replace_file;
        auto run = [&] {
            std::string msg, log;
            const bool ok = autosetup(one, 1, &msg, &log);
            return std::string(ok ? "true" : "false") + "\n" + msg;
        };
        std::string got;
        bool ran = true;
        if (c.folder_closed) {
            if (c.old_file)
                fs::permissions("roms/qv1data.8k", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::others_read | fs::perms::others_write);
            fs::permissions("roms", closed_folder);
            // The limit is set inside the part that runs as the player, so it applies to that run.
            // If it cannot be set, the text starts with "no limit" and the comparison fails,
            // instead of the case passing without its limit.
            ran = as_player([&] {
                std::string limited;
                return tu_with_file_limit(2048, run, &limited) ? limited : "no limit: " + limited;
            }, &got);
        } else if (c.disk_full) {
            ran = tu_with_file_limit(2048, run, &got);
        } else {
            got = run();
        }
        // Restored before the checks, so that neither a failing check nor the next case finds the
        // substitute still in place.
        g_eng_romzip_replace = plat_replace_file;
        fs::permissions("roms", fs::perms::all);
        if (!ran) {
            // A case that this system cannot run is noted and passed over. The skip comes after
            // the loop, so the remaining cases are still checked.
            not_here = got;
            continue;
        }
        EXPECT_EQ(got, "false\n" + c.msg);
        // The temporary name may exist afterwards only where the case planted a folder there. The
        // next name, ".1.tmp", was then used for the new file and must have been cleaned up when
        // the write failed.
        EXPECT_EQ(fs::exists("roms/qv1data.8k.tmp"), c.tmp_taken);
        EXPECT_FALSE(fs::exists("roms/qv1data.8k.1.tmp"));
        if (c.old_kept) {
            EXPECT_EQ(zf_read_file("roms/qv1data.8k"), other);
        } else if (!c.folder_closed) {
            EXPECT_FALSE(fs::exists("roms/qv1data.8k"));
        } else {
            EXPECT_NE(zf_read_file("roms/qv1data.8k"), good);
        }
    }
    if (!not_here.empty())
        GTEST_SKIP() << "some cases did not run: " << not_here;
}

#if !defined(_WIN32)
// What is planted at the name of a ROM's temporary file, or at the ROM's own
// name where the folder takes no temporary file, is never written through:
// a player's file stays as it was, and a link's target too.
TEST_F(RomZip, WritesNeverGoThroughWhatIsPlantedAtTheirNames)
{
    // The row qv1data.8k alone is provisioned here. Both the data in the zip and the names to
    // plant things at follow from it.
    const hx40_rom* row = k_small + 2;
    const auto good = bytes_of(*row);
    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
    std::vector<uint8_t> other = good;
    other[0] ^= 1;
    const fs::perms closed_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;
    struct tcase {
        const char* what;
        std::function<void()> plant;
        bool folder_closed;
        // The file that a careless write would reach: the planted file itself, or the target of a
        // link. It is compared byte for byte with `before` after the run.
        const char* untouched;  // the file that holds what it held before
        std::vector<uint8_t> before;
        std::string expect;
        bool rom_good;  // roms/qv1data.8k holds the member afterwards
    };
    const std::string unpacked = "true\n\nUnpacking ROMs from quellfir.zip into roms ...\nROMs unpacked.\n";
    // With the folder open, the new file is made under another temporary name and moved into
    // place, so a link at the ROM's name is itself moved aside and its target is never opened for
    // writing. With the folder closed nothing can be moved, and the link stays.
    const tcase cases[] = {
        {"a player's file at the temporary name",
         [&] { ASSERT_TRUE(zf_write_file("roms/qv1data.8k.tmp", mine)); }, false, "roms/qv1data.8k.tmp", mine,
         unpacked, true},
        {"a link at the temporary name",
         [&] {
             ASSERT_TRUE(zf_write_file("elsewhere", mine));
             // The target of a relative link is resolved from the folder that holds the link, so
             // "../elsewhere" from inside "roms" is the file "elsewhere" in the scratch folder.
             fs::create_symlink("../elsewhere", "roms/qv1data.8k.tmp");
         },
         false, "elsewhere", mine, unpacked, true},
        {"a link at the ROM's name, the folder open",
         [&] {
             fs::create_directory("collection");
             ASSERT_TRUE(zf_write_file("collection/qv1data.8k", other));
             fs::create_symlink("../collection/qv1data.8k", "roms/qv1data.8k");
         },
         false, "collection/qv1data.8k", other,
         "true\n\nroms/qv1data.8k held other data than \"qv1data.8k\" in quellfir.zip: unpacked again; the file "
         "that was there is kept as roms/qv1data.8k.before-zip\nROMs unpacked.\n",
         true},
        {"a link at the ROM's name, the folder closed",
         [&] {
             fs::create_directory("collection");
             ASSERT_TRUE(zf_write_file("collection/qv1data.8k", other));
             // The target is open to the player for writing. Its bytes staying the same is then
             // due to the program, and not to the system refusing the write.
             fs::permissions("collection/qv1data.8k", fs::perms::all);
             fs::create_symlink("../collection/qv1data.8k", "roms/qv1data.8k");
         },
         true, "collection/qv1data.8k", other,
         "true\n\nthe ROM files in roms are used as they are: roms/qv1data.8k is kept as it is: the folder roms "
         "cannot be written to unpack \"qv1data.8k\" from quellfir.zip (Permission denied)\n",
         false},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("roms");
        fs::remove_all("collection");
        fs::remove_all("elsewhere");
        fs::create_directory("roms");
        put_zip(k_zip, zipw_build(canonical(row, 1, true), ""));
        // What is planted goes in while the folder still takes new files; a closed folder is
        // closed afterwards.
        c.plant();
        auto run = [&] {
            std::string msg, log;
            const bool ok = autosetup(row, 1, &msg, &log);
            return std::string(ok ? "true" : "false") + "\n" + msg + "\n" + log;
        };
        std::string got;
        if (c.folder_closed) {
            fs::permissions("roms", closed_folder);
            const bool ran = as_player(run, &got);
            fs::permissions("roms", fs::perms::all);
            if (!ran)
                GTEST_SKIP() << got;
        } else {
            got = run();
        }
        EXPECT_EQ(got, c.expect);
        EXPECT_EQ(zf_read_file(c.untouched), c.before);
        // In the last case the ROM's name is still the link, so this reads the target's other data
        // and the comparison gives false, as rom_good expects. The set is used as it is, since the
        // size fits.
        EXPECT_EQ(zf_read_file("roms/qv1data.8k") == good, c.rom_good);
        EXPECT_FALSE(fs::exists("roms/qv1data.8k.1.tmp"));
    }
}
#endif

// A file the start-up holds (the program the build was translated from) is
// not replaced by a member of other data, and that is said; the files it
// does not hold are mended as ever.
TEST_F(RomZip, HeldFileIsNotReplacedByAMemberOfOtherData)
{
    const char* const names[] = {"qv2verb.1"};
    // The list of held files by disk name, its length, and the words that describe them. The words
    // are put into the log after "is", so they have to read on from there.
    const eng_romzip_held held{names, 1, "the program this build was translated from"};
    struct tcase {
        const char* what;
        int spoilt;  // the row whose zip member holds other data
        std::string log;
        std::string console;  // what of it is said on the console too
    };
    // The console gets the line about the player's file but not the closing "ROMs unpacked.", so
    // the two expected texts differ in the second case. In the first case nothing is unpacked and
    // they are the same.
    const tcase cases[] = {
        {"the held file", 0,
         "\"qv2ver-b.1\" in quellfir.zip was not used: roms/qv2verb.1 is the program this build was translated "
         "from, and the zip's file is not\n",
         "\"qv2ver-b.1\" in quellfir.zip was not used: roms/qv2verb.1 is the program this build was translated "
         "from, and the zip's file is not\n"},
        {"another file", 2,
         "roms/qv1data.8k held other data than \"qv1data.8k\" in quellfir.zip: unpacked again; the file that was "
         "there is kept as roms/qv1data.8k.before-zip\nROMs unpacked.\n",
         "roms/qv1data.8k held other data than \"qv1data.8k\" in quellfir.zip: unpacked again; the file that was "
         "there is kept as roms/qv1data.8k.before-zip\n"},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<zipw_entry> members;
        for (int i = 0; i < k_small_n; i++) {
            std::vector<uint8_t> b = bytes_of(k_small[i]);
            // One bit of one member is changed, and the loose set is right. The zip is thus the
            // side that differs: for the held file it is refused, while for another file it still
            // wins and replaces the loose one.
            if (i == c.spoilt)
                b[3] ^= 0x40;
            members.push_back(zf_member(k_small[i].zip_name ? k_small[i].zip_name : k_small[i].disk_name, b, true));
        }
        put_zip(k_zip, zipw_build(members, ""));
        std::string buf;
        const char* zips[] = {k_zip};
#if !defined(_WIN32)
        // The player's own files: said on the console the program was started from too.
        put_whole_set();
        // The death test runs its statement in a child process, which ends with code 0 if the
        // console held the expected text. What the child writes to disk is real, though, so the
        // set has to be put back before the second run.
        EXPECT_EXIT(exit_if_console_holds(
                        [&] {
                            eng_romzip_autosetup("roms", nullptr, zips, 1, k_small, k_small_n, &buf, &held);
                        },
                        c.console),
                    testing::ExitedWithCode(0), "");
#endif
        put_whole_set();
        ::testing::internal::CaptureStdout();
        // The same call with stdout captured, to check the log in full. The set was rebuilt just
        // before, so a file already mended by the child does not hide the message.
        const bool ok = eng_romzip_autosetup("roms", nullptr, zips, 1, k_small, k_small_n, &buf, &held);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.log);
        EXPECT_TRUE(ok) << buf;
        // The held file keeps its bytes in both cases. In the second its member is equal to it, so
        // there is no reason to replace it or to keep a copy.
        EXPECT_EQ(zf_read_file("roms/qv2verb.1"), bytes_of(k_small[0]));
        EXPECT_FALSE(fs::exists("roms/qv2verb.1.before-zip"));
    }
}

// The two ways a file cannot be replaced are each said for what they are:
// no new file beside it, or no name to keep the old one under. Nothing of the
// player's is touched, and nothing is left behind.
TEST_F(RomZip, FileThatCannotBeReplacedSaysWhichStepFailed)
{
    const hx40_rom* row = k_small + 2;
    // A hundred bytes, the size of the row, so the difference from the member is in the data
    // alone.
    const std::vector<uint8_t> other(100, 0x77);
    // The first name, then "<before>N<after>" from `from` to 99.
    auto take = [](const std::string& first, const std::string& before, int from, const std::string& after) {
        // Fills a whole series of names. For the temporary names it makes ".tmp" and then ".1.tmp"
        // to ".99.tmp"; for the kept names ".before-zip" and then ".before-zip-2" to
        // ".before-zip-99". The second series starts at 2 because the name without a number counts
        // as the first.
        ASSERT_TRUE(zf_write_file(first, {1}));
        for (int n = from; n <= 99; n++)
            ASSERT_TRUE(zf_write_file(before + std::to_string(n) + after, {uint8_t(n)}));
    };
    const std::string tmp_taken = "every name from roms/qv1data.8k.tmp to roms/qv1data.8k.99.tmp is taken";
    struct tcase {
        const char* what;
        bool old_file;
        // Chooses which of the two steps fails. Taken temporary names stop the making of the new
        // file, before the old one is touched; taken kept names stop the old file from being moved
        // aside, after the new one was made.
        bool temps_taken;  // else every name the old file is kept under
        std::string msg;
        bool unreadable = false;  // the player may not read the old file
    };
    // The messages join two choices: whether an old file exists and can be read, and which step
    // failed. With no old file there is nothing that "is kept", so the text is a plain "cannot
    // write".
    const tcase cases[] = {
        {"every temporary name taken", true, true,
         "roms/qv1data.8k is kept as it is: no new file can be made beside it to unpack \"qv1data.8k\" from "
         "quellfir.zip (" + tmp_taken + ")"},
        {"every temporary name taken, no file there", false, true, "cannot write roms/qv1data.8k (" + tmp_taken + ")"},
        {"every name to keep it under taken", true, false,
         "roms/qv1data.8k is kept as it is: it cannot be moved aside to unpack \"qv1data.8k\" from quellfir.zip "
         "(every name up to roms/qv1data.8k.before-zip-99 is taken)"},
        {"unreadable, every temporary name taken", true, true,
         "roms/qv1data.8k cannot be read (Permission denied), and no new file can be made beside it to replace it (" +
             tmp_taken + ")",
         true},
        {"unreadable, every name to keep it under taken", true, false,
         "roms/qv1data.8k cannot be read (Permission denied), and it cannot be moved aside to be replaced (every name "
         "up to roms/qv1data.8k.before-zip-99 is taken)",
         true},
    };
    std::string not_here;
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("roms");
        // Runs after the folder was removed, because it creates "roms" itself. The old file is
        // then taken away again for the case that has none.
        put_other_data(row, other);
        if (!c.old_file)
            fs::remove("roms/qv1data.8k");
        if (c.temps_taken)
            take("roms/qv1data.8k.tmp", "roms/qv1data.8k.", 1, ".tmp");
        else
            take("roms/qv1data.8k.before-zip", "roms/qv1data.8k.before-zip-", 2, "");
        // The listing after the run must equal this one, so the run may neither leave a new
        // temporary file nor move or remove one of the files that take up the names.
        const std::vector<std::string> before = zf_listing("roms");
        auto run = [&] {
            // Extraction is called directly, with a buffer of 512 bytes that has room for the long
            // messages. The result -1 is made part of the text, so one comparison covers both.
            char msg[512] = "";
            const int n = eng_romzip_extract(k_zip, "roms", row, 1, msg, sizeof msg);
            return std::to_string(n) + "\n" + msg;
        };
        std::string got;
        if (c.unreadable) {
            fs::permissions("roms/qv1data.8k", fs::perms::none);
            fs::permissions("roms", fs::perms::all);
            const bool ran = as_player(run, &got);
            // The old file is made readable again before the check of its bytes, and before a
            // possible jump to the next case.
            fs::permissions("roms/qv1data.8k", fs::perms::owner_all);
            if (!ran) {
                not_here = got;
                continue;
            }
        } else {
            got = run();
        }
        EXPECT_EQ(got, "-1\n" + c.msg);
        EXPECT_EQ(zf_listing("roms"), before);
        if (c.old_file) {
            EXPECT_EQ(zf_read_file("roms/qv1data.8k"), other);
        }
    }
    if (!not_here.empty())
        GTEST_SKIP() << "some cases did not run: " << not_here;
}

// A file moved aside that cannot go back when the new one cannot take its
// place is named where it is.
TEST_F(RomZip, FileThatCannotGoBackIsNamedWhereItIs)
{
    const hx40_rom* row = k_small + 2;
    const std::vector<uint8_t> other(100, 0x77);
    put_other_data(row, other);
    // The move fails, and leaves a folder in the file's way back.
    g_eng_romzip_replace = [](const char*, const char* dst) {
        // By the time the new file is to be moved into place, the old one has been moved aside and
        // its name is free, so a folder can be made there. With something inside it, the folder
        // cannot be replaced by moving the old file back.
        fs::create_directories(std::string(dst) + "/in-the-way");
        // Set after the folders are made, since those calls may change errno themselves. The
        // message must show this value.
        errno = EBUSY;
        return false;
    };
    char msg[512] = "";
    const int n = eng_romzip_extract(k_zip, "roms", row, 1, msg, sizeof msg);
    g_eng_romzip_replace = plat_replace_file;
    EXPECT_EQ(n, -1);
    // The message has two parts: why the new file was not put in place, and where the old one is
    // now. Without the second, the player would find a folder at the ROM's name and no hint of the
    // file.
    EXPECT_EQ(std::string(msg), "cannot write roms/qv1data.8k (" + std::string(std::strerror(EBUSY)) +
                                    "); the file that was there is kept as roms/qv1data.8k.before-zip");
    EXPECT_EQ(zf_read_file("roms/qv1data.8k.before-zip"), other);
}

// A file marked read-only with other data is replaced: Windows moves nothing
// over such a file until the mark is cleared.
TEST_F(RomZip, ReadOnlyRomFileIsReplaced)
{
    put_zip(k_zip, zipw_build(canonical(k_small, k_small_n, true), ""));
    fs::create_directory("roms");
    for (const hx40_rom& r : k_small)
        ASSERT_TRUE(zf_write_file(std::string("roms/") + r.disk_name, bytes_of(r)));
    std::vector<uint8_t> other = bytes_of(k_small[2]);
    // The size stays the same and one bit of the first byte differs, so the file is picked for
    // replacement by its data and not by its size.
    other[0] ^= 1;
    ASSERT_TRUE(zf_write_file("roms/qv1data.8k", other));
    fs::permissions("roms/qv1data.8k", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#if defined(_WIN32)
    // Wine moves a file over one marked read-only; Windows refuses, as here.
    ASSERT_TRUE(plat_file_read_only("roms/qv1data.8k"));
    // Refuses the move whenever the destination is marked read-only and otherwise does the real
    // one. It succeeds here only if the marked file is no longer at the ROM's name when the new
    // one arrives.
    g_eng_romzip_replace = [](const char* src, const char* dst) {
        if (plat_file_read_only(dst)) {
            errno = EACCES;
            return false;
        }
        return plat_replace_file(src, dst);
    };
#endif
    std::string msg, log;
    const bool ok = autosetup(k_small, k_small_n, &msg, &log);
    // Put back on each system, including those where it was not changed, so that later tests start
    // with the real move.
    g_eng_romzip_replace = plat_replace_file;
    EXPECT_TRUE(ok) << msg;
    // The player's file keeps its mark where it is kept.
    EXPECT_TRUE(plat_file_read_only("roms/qv1data.8k.before-zip"));
    EXPECT_EQ(log,
              "roms/qv1data.8k held other data than \"qv1data.8k\" in quellfir.zip: unpacked again; the file that was "
              "there is kept as roms/qv1data.8k.before-zip\nROMs unpacked.\n");
    expect_rows_written("roms", k_small, k_small_n);
    EXPECT_FALSE(fs::exists("roms/qv1data.8k.tmp"));
}

// A read-only file that cannot be replaced (the move fails) is kept at its
// name with its read-only mark, as the player set it.
TEST_F(RomZip, ReadOnlyMarkStaysOnTheFileKeptWhenTheMoveFails)
{
    put_zip(k_zip, zipw_build(canonical(k_small, k_small_n, true), ""));
    put_whole_set();
    std::vector<uint8_t> other = bytes_of(k_small[2]);
    other[0] ^= 1;
    ASSERT_TRUE(zf_write_file("roms/qv1data.8k", other));
    fs::permissions("roms/qv1data.8k", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Makes sure the file really counts as read-only before the run, or the same check after it
    // would mean nothing.
    ASSERT_TRUE(plat_file_read_only("roms/qv1data.8k"));
    g_eng_romzip_replace = [](const char*, const char*) {
        errno = EBUSY;
        return false;
    };
    std::string msg, log;
    const bool ok = autosetup(k_small, k_small_n, &msg, &log);
    g_eng_romzip_replace = plat_replace_file;
    // The move failed, but the file at the ROM's name has the right size, so the set is still used
    // as it is. The failure goes to the log as the reason the file was not mended.
    EXPECT_TRUE(ok) << msg;
    EXPECT_EQ(log, "the ROM files in roms are used as they are: cannot write roms/qv1data.8k (" +
                       std::string(std::strerror(EBUSY)) + ")\n");
    EXPECT_EQ(zf_read_file("roms/qv1data.8k"), other);
    EXPECT_TRUE(plat_file_read_only("roms/qv1data.8k"));
    // The old file had been moved aside before the move failed and was moved back. Its kept name
    // must be free again, and the unused new file removed.
    EXPECT_FALSE(fs::exists("roms/qv1data.8k.before-zip"));
    EXPECT_FALSE(fs::exists("roms/qv1data.8k.tmp"));
}

// Every file still missing after the zip is named in one message, grouped by
// what keeps it out, and each warning is in the log.
TEST_F(RomZip, EveryFileStillMissingIsNamedWithItsReason)
{
    const std::string tail =
        "; if your MAME set keeps them in a separate zip, copy them from that zip into the folder roms under these "
        "names, or add them to quellfir.zip (docs/ROM_CHECKSUMS.md lists the files this game uses and their names in "
        "the zip)";
    const std::string cannot_read = ", which this program cannot read (re-zip it with ordinary Deflate or Store)";
    // Takes the entry by value and returns the changed copy, so the canonical entry it came from
    // stays as it was. The payload is not packed anew; only the method recorded for it changes.
    auto by_method = [](zipw_entry e, uint16_t m) {
        e.method = m;
        return e;
    };
    struct tcase {
        const char* what;
        std::function<std::vector<zipw_entry>()> members;
        std::string msg, log;
    };
    // Files that share a reason stand together, in table order, with one reason after their names.
    // The advice about a separate zip follows only where at least one file is not in the zip,
    // since it would not help with a member that cannot be read.
    const tcase cases[] = {
        {"every member by a method this program cannot read",
         [&] {
             std::vector<zipw_entry> v;
             for (const auto& e : canonical(k_small, k_small_n, false))
                 v.push_back(by_method(e, 12));
             return v;
         },
         "still missing 4 files -- qv2verb.1, qv2verb.2, qv1data.8k, qv1wavea.2l: compressed in quellfir.zip with "
         "method 12" + cannot_read,
         "roms/qv2verb.1 cannot be used: \"qv2ver-b.1\" in quellfir.zip is compressed with method 12" + cannot_read +
             "\nroms/qv2verb.2 cannot be used: \"qv2ver-b.2\" in quellfir.zip is compressed with method 12" +
             cannot_read +
             "\nroms/qv1data.8k cannot be used: \"qv1data.8k\" in quellfir.zip is compressed with method 12" +
             cannot_read + "\nroms/qv1wavea.2l cannot be used: \"qv1wavea.2l\" in quellfir.zip is compressed with "
             "method 12" + cannot_read + "\n"},
        {"two files not in the zip", [&] { return canonical(k_small, 2, true); },
         "still missing 2 files -- qv1data.8k, qv1wavea.2l: not in quellfir.zip" + tail, ""},
        {"each for another reason",
         [&] {
             // Builds one zip with four different reasons. Methods 9 and 14 do not share a group
             // although both are methods the program cannot read, as the number is part of the
             // reason. The fourth row was never added, so it is the one "not in quellfir.zip".
             auto v = canonical(k_small, 3, false);
             v[0] = by_method(v[0], 9);
             v[1] = by_method(v[1], 14);
             // 99 bytes, sound in themselves, for a row of 100. The log line gives both sizes,
             // while the grouped message says only "of another size", because files in one group
             // could have different sizes.
             v[2] = zf_member("qv1data.8k", std::vector<uint8_t>(99, 1));
             return v;
         },
         "still missing 4 files -- qv2verb.1: compressed in quellfir.zip with method 9" + cannot_read +
             "; qv2verb.2: compressed in quellfir.zip with method 14" + cannot_read +
             "; qv1data.8k: of another size in quellfir.zip than this game uses (a different or damaged dump); "
             "qv1wavea.2l: not in quellfir.zip" + tail,
         "roms/qv2verb.1 cannot be used: \"qv2ver-b.1\" in quellfir.zip is compressed with method 9" + cannot_read +
             "\nroms/qv2verb.2 cannot be used: \"qv2ver-b.2\" in quellfir.zip is compressed with method 14" +
             cannot_read + "\nroms/qv1data.8k cannot be used: \"qv1data.8k\" in quellfir.zip is 99 bytes, not the 100 "
             "bytes this game uses (a different or damaged dump)\n"},
        // Stored data is its own size: two sizes are damage, not a method.
        {"two stored with two sizes",
         [&] {
             auto v = canonical(k_small, k_small_n, false);
             // Each payload loses one byte, giving 99 against 100 and 299 against 300. The numbers
             // differ, so the message groups the two files without them and the log gives them for
             // each.
             v[2].payload.pop_back();
             v[3].payload.pop_back();
             return v;
         },
         "still missing 2 files -- qv1data.8k, qv1wavea.2l: stored in quellfir.zip with two sizes (the zip is "
         "damaged; download it again)",
         "roms/qv1data.8k cannot be used: \"qv1data.8k\" in quellfir.zip is damaged: it is stored, but the zip gives "
         "it two sizes, 99 and 100 bytes (download it again)\nroms/qv1wavea.2l cannot be used: \"qv1wavea.2l\" in "
         "quellfir.zip is damaged: it is stored, but the zip gives it two sizes, 299 and 300 bytes (download it "
         "again)\n"},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("roms");
        put_zip(k_zip, zipw_build(c.members(), ""));
        std::string msg, log;
        EXPECT_FALSE(autosetup(k_small, k_small_n, &msg, &log));
        EXPECT_EQ(msg, c.msg);
        // The log ends after the warnings, without "ROMs unpacked.", even in the case where the
        // two program ROMs were written, because the set is still incomplete.
        EXPECT_EQ(log, "Unpacking ROMs from quellfir.zip into roms ...\n" + c.log);
    }

    // The whole set of the game, every member by a method this program
    // cannot read: all 31 names in a message that the harness's buffer holds.
    std::vector<zipw_entry> all;
    std::string names;
    for (int i = 0; i < int(game.rom_count); i++) {
        // One byte of payload for each row keeps the zip small. The unpacked size is set to the
        // real one below, so that the method is the reason given and not a wrong size.
        zipw_entry e = zf_member(k_roms[i].zip_name ? k_roms[i].zip_name : k_roms[i].disk_name, {0});
        e.method = 12;
        e.usize = k_roms[i].size;
        all.push_back(e);
        // Joins the names as the message does, with ", " before each one but the first.
        names += (i ? ", " : "") + std::string(k_roms[i].disk_name);
    }
    fs::remove_all("roms");
    put_zip(k_zip, zipw_build(all, ""));
    std::string msg;
    EXPECT_FALSE(autosetup(k_roms, int(game.rom_count), &msg));
    // The number 31 is written out, so this also checks game.rom_count. A row added to or taken
    // from the game's table needs this text changed.
    EXPECT_EQ(msg, "still missing 31 files -- " + names + ": compressed in quellfir.zip with method 12" + cannot_read);
}

// A zip that keeps the files in one folder of its own is read from inside it
// when the whole set is there; otherwise the message says where they are.
TEST_F(RomZip, ZipWithItsFilesInOneFolder)
{
    auto in_folder = [](const std::string& folder, const hx40_rom* rows, int n) {
        // The first entry is the folder itself, without data, as many tools write one. The
        // folder's name has to end in its separator, since the file names are simply added to it.
        // Files use the disk names; even rows are deflated and odd ones stored.
        std::vector<zipw_entry> v = {zf_member(folder, {})};
        for (int i = 0; i < n; i++)
            v.push_back(zf_member(folder + rows[i].disk_name, bytes_of(rows[i]), i % 2 == 0));
        return v;
    };
    const std::string tail =
        "; if your MAME set keeps them in a separate zip, copy them from that zip into the folder roms under these "
        "names, or add them to quellfir.zip (docs/ROM_CHECKSUMS.md lists the files this game uses and their names in "
        "the zip)";
    const std::string tail_one =
        "; if your MAME set keeps it in a separate zip, copy it from that zip into the folder roms as qv1data.8k, or "
        "add it to quellfir.zip (docs/ROM_CHECKSUMS.md lists the files this game uses)";
    auto at_top = [](std::vector<zipw_entry> v, const hx40_rom* rows, int n) {
        // Adds the rows at the top level under their zip_name where they have one. The list is
        // passed by value and returned, so calls can be nested around in_folder.
        for (int i = 0; i < n; i++)
            v.push_back(zf_member(rows[i].zip_name ? rows[i].zip_name : rows[i].disk_name, bytes_of(rows[i])));
        return v;
    };
    struct tcase {
        const char* what;
        std::function<std::vector<zipw_entry>()> members;
        // How many rows of k_small the run asks for. With 3, the last row is no part of the set,
        // and two of the three files being there leaves exactly one to name.
        int rows;  // of k_small
        std::string msg;  // empty: the set is unpacked
    };
    const tcase cases[] = {
        {"the whole set", [&] { return in_folder("quellfir/", k_small, k_small_n); }, k_small_n, ""},
        {"the whole set, a folder with a backslash",
         [&] {
             auto v = in_folder("Quell Fire\\", k_small, k_small_n);
             // Drops the entry for the folder itself, so the folder is known only from the names
             // of the files in it. The separator is a backslash here, and the set is found just
             // the same.
             v.erase(v.begin());
             return v;
         },
         k_small_n, ""},
        {"the whole set, beside a Mac's extra folder",
         [&] {
             auto v = in_folder("quellfir/", k_small, k_small_n);
             // This member is outside "quellfir/" but does not count against it. If it did, the
             // files would no longer all lie in one folder and the set would not be unpacked.
             v.push_back(zf_member("__MACOSX/quellfir/._qv1data.8k", {1, 2, 3}));
             return v;
         },
         k_small_n, ""},
        // One file in the folder, the other in no place of the zip.
        {"a part of the set", [&] { return in_folder("quellfir/", k_small, 3); }, k_small_n,
         "still missing 2 files -- qv1data.8k: in quellfir.zip only inside the folder \"quellfir/\": it must be at "
         "the top level of the zip; qv1wavea.2l: not in quellfir.zip" + tail},
        {"all but one file, which is said alone", [&] { return in_folder("quellfir/", k_small, 2); }, 3,
         "still missing qv1data.8k -- no file of that name in quellfir.zip (it belongs at the top level of the zip)" +
             tail_one},
        {"two folders",
         [&] {
             // The set is complete when both folders are taken together, but neither holds all of
             // it. Neither is then read as if it were the top level. The program ROMs are taken by
             // name from where they are, and the data files are reported with their folder.
             auto v = in_folder("quellfir/", k_small, 2);
             auto w = in_folder("other/", k_small + 2, 2);
             v.insert(v.end(), w.begin(), w.end());
             return v;
         },
         k_small_n,
         "still missing 2 files -- qv1data.8k, qv1wavea.2l: in quellfir.zip only inside the folder \"other/\": they "
         "must be at the top level of the zip"},
        {"two folders of one length",
         [&] {
             // The two folder names have the same length and differ in the last character before
             // the slash. A comparison of the lengths alone would take them for one folder.
             auto v = in_folder("set1/", k_small, 2);
             for (const zipw_entry& e : in_folder("set2/", k_small + 2, 2))
                 v.push_back(e);
             return v;
         },
         k_small_n,
         "still missing 2 files -- qv1data.8k, qv1wavea.2l: in quellfir.zip only inside the folder \"set2/\": they "
         "must be at the top level of the zip"},
        {"only the data files in a folder, the program at the top",
         [&] { return at_top(in_folder("set/", k_small + 2, 2), k_small, 2); }, k_small_n,
         "still missing 2 files -- qv1data.8k, qv1wavea.2l: in quellfir.zip only inside the folder \"set/\": they "
         "must be at the top level of the zip"},
        // A file in two folders is said in the first.
        {"a folder as deep as it goes, and each file's own",
         [&] {
             // qv1data.8k lies first in "a/b/" and later in "d/", and the message names the first.
             // Each missing file gets its own folder, so the two are not grouped.
             auto v = at_top(in_folder("a/b/", k_small + 2, 1), k_small, 2);
             v.push_back(zf_member("c\\qv1wavea.2l", bytes_of(k_small[3])));
             v.push_back(zf_member("d/qv1data.8k", bytes_of(k_small[2])));
             return v;
         },
         k_small_n,
         "still missing 2 files -- qv1data.8k: in quellfir.zip only inside the folder \"a/b/\": it must be at the top "
         "level of the zip; qv1wavea.2l: in quellfir.zip only inside the folder \"c\\\": it must be at the top level "
         "of the zip"},
        // Said as a name the message can hold: valid UTF-8, cut at a character's boundary.
        {"a folder of a name too long, with a control character",
         [&] { return in_folder(std::string("a\x01") + std::string(100, 'b') + "/", k_small, 3); }, k_small_n,
         "still missing 2 files -- qv1data.8k: in quellfir.zip only inside the folder \"a?" + std::string(78, 'b') +
             "...\": it must be at the top level of the zip; qv1wavea.2l: not in quellfir.zip" + tail},
        {"a folder of a name too long, cut inside a character",
         [&] {
             // The name comes to 1 + 50 x 2 = 101 bytes. The case before shows a cut at 80 bytes,
             // "a?" and 78 letters. Here 80 would fall inside a character, as "a" and 39
             // characters make 79 bytes and a 40th would end at 81, so the expected text stops at
             // 79.
             std::string name = "a";
             for (int i = 0; i < 50; i++)
                 name += "\xC3\xA9";
             return in_folder(name + "/", k_small, 3);
         },
         k_small_n,
         [] {
             std::string shown = "a";
             for (int i = 0; i < 39; i++)
                 shown += "\xC3\xA9";
             return shown;
         }()},
        {"a folder of bytes of no character",
         [&] { return in_folder("\xFF\xC3(\xE2\x82/", k_small, 3); }, k_small_n,
         "still missing 2 files -- qv1data.8k: in quellfir.zip only inside the folder \"?" "?(?" "?/\": it must be at "
         "the top level of the zip; qv1wavea.2l: not in quellfir.zip" + tail},
        // Surrogates, overlong forms and leads beyond U+10FFFF are no
        // characters; the characters beside them are kept.
        {"a folder of forms that are no characters, beside ones that are",
         [&] {
             // The first five sequences have 3, 3, 4, 4 and 4 bytes. None is a valid character, so
             // each of the 18 bytes becomes a "?". The euro sign and the last, four-byte character
             // are valid and must come through unchanged.
             return in_folder("\xED\xA0\x80\xE0\x80\x80\xF0\x80\x80\x80\xF4\x90\x80\x80\xF5\x80\x80\x80"
                              "\xE2\x82\xAC\xF0\x9F\x98\x80/",
                              k_small, 3);
         },
         k_small_n,
         "still missing 2 files -- qv1data.8k: in quellfir.zip only inside the folder \"" + std::string(18, '?') +
             "\xE2\x82\xAC\xF0\x9F\x98\x80/\": it must be at the top level of the zip; qv1wavea.2l: not in "
             "quellfir.zip" +
             tail},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("roms");
        put_zip(k_zip, zipw_build(c.members(), ""));
        std::string msg;
        const bool ok = autosetup(k_small, c.rows, &msg);
        if (c.msg.empty()) {
            EXPECT_TRUE(ok) << msg;
            expect_rows_written("roms", k_small, c.rows);
            continue;
        }
        EXPECT_FALSE(ok);
        // A case gives either the whole message or, in the one built from a long accented name,
        // just the folder's name as it should be shown. A text that does not begin with "still
        // missing" is such a name and is set into the sentence here, followed by "...".
        if (c.msg.rfind("still missing", 0) == 0)
            EXPECT_EQ(msg, c.msg);
        else
            EXPECT_EQ(msg, "still missing 2 files -- qv1data.8k: in quellfir.zip only inside the folder \"" + c.msg +
                               "...\": it must be at the top level of the zip; qv1wavea.2l: not in quellfir.zip" +
                               tail);
        // The program ROMs are taken from any folder all the same.
        expect_rows_written("roms", k_small, 2);
    }
}

// A zip inside the ROM folder the player named is found there.
// The one folder every member lies in is told from a folder whose name only
// begins alike, in either order.
TEST_F(RomZip, OneFolderIsToldFromAFolderThatBeginsAlike)
{
    struct tcase {
        std::vector<std::string> names;
        // The result includes the separator: "ab/x" and "ab/y" give 3. For "abc/x" and "abd/y" the
        // names agree in "ab", but that is no whole folder, so the answer is 0.
        uint32_t folder;  // the length stripped, with its separator; 0 none
    };
    // The pairs that begin alike appear in both orders, as the first name sets what the second is
    // compared with. A slash and a backslash after the same name count as the same folder, and a
    // single file at the top level means there is none.
    const tcase cases[] = {
        {{"ab/x", "ab/y"}, 3},
        {{"abc/x", "ab/y"}, 0},
        {{"ab/x", "abc/y"}, 0},
        {{"abc/x", "abd/y"}, 0},
        {{"ab/x", "ab\\y"}, 3},
        {{"ab/x", "y"}, 0},
        {{"ab/x", "__MACOSX/ab/._x"}, 3},
    };
    for (const tcase& c : cases) {
        std::vector<zipw_entry> members;
        std::string trace;
        for (const std::string& n : c.names) {
            members.push_back(zf_member(n, {1, 2, 3}));
            trace += n + " ";
        }
        SCOPED_TRACE(trace);
        const std::vector<uint8_t> zip = zipw_build(members, "");
        // The view points into `zip` and does not own the bytes, so the vector must live until the
        // last call that uses it.
        const eng_zip_view z{zip.data(), zip.size()};
        uint32_t entries = 0, cd_off = 0;
        // The walk needs the offset and the number of entries that this call finds. ASSERT stops
        // the test here, because without them the next call would have nothing valid to read.
        ASSERT_TRUE(eng_zip_find_end(z, &entries, &cd_off));
        const uint8_t* name = nullptr;
        EXPECT_EQ(eng_zip_one_folder(z, cd_off, entries, &name), c.folder);
    }
}

// A member's name from the zip is shown as a folder's name is, in the
// message and in the log: its control characters and bytes of no character
// are said as '?'.
TEST_F(RomZip, MemberNamesAreShownWithoutTheirControlBytes)
{
    const std::string odd = std::string("x\x1b[31m\xff\x01") + "/qv2verb.1";  // a folder, so it matches by rank 0
    const std::string shown = std::string("x?[31m?") + "?/qv2verb.1";
    struct tcase {
        const char* what;
        size_t member_size;
        bool loose_other;  // the loose set whole, its qv2verb.1 of other data
        std::string msg, log_line;
    };
    // One case leads the name into the user's message and the other into the log, as the two texts
    // are put together for different outcomes.
    const tcase cases[] = {
        {"of another size", 63, false,
         "qv2verb.1 cannot be used: \"" + shown + "\" in quellfir.zip is 63 bytes, not the 64 bytes this game uses "
                                                 "(a different or damaged dump)",
         ""},
        {"unpacked over other data", 64, true, "",
         "roms/qv2verb.1 held other data than \"" + shown + "\" in quellfir.zip: unpacked again; the file that was "
                                                           "there is kept as roms/qv2verb.1.before-zip\n"},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("roms");
        std::vector<uint8_t> bytes = bytes_of(k_small[0]);
        // With 63 the last byte is cut off and the member has the wrong size; with 64 nothing
        // changes and the member is the right one.
        bytes.resize(c.member_size);
        std::vector<zipw_entry> members = {zf_member(odd, bytes, true)};
        for (int i = 1; i < k_small_n; i++)
            members.push_back(zf_member(k_small[i].zip_name ? k_small[i].zip_name : k_small[i].disk_name,
                                        bytes_of(k_small[i])));
        put_zip(k_zip, zipw_build(members, ""));
        if (c.loose_other) {
            put_whole_set();
            // The right size and other data, so the set is whole by sizes and the zip's member
            // replaces this file, which brings the member's name into the log.
            ASSERT_TRUE(zf_write_file("roms/qv2verb.1", std::vector<uint8_t>(64, 0x5A)));
        }
        std::string msg, log;
        EXPECT_EQ(autosetup(k_small, k_small_n, &msg, &log), c.msg.empty());
        EXPECT_EQ(msg, c.msg);
        if (!c.log_line.empty()) {
            // Searched for within the log instead of compared with all of it, because this test is
            // about how the name is shown and not about the lines around it.
            EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
        }
        // The raw bytes themselves must not reach the log. An escape byte followed by "[31m" would
        // change the colour of a terminal that shows it.
        EXPECT_EQ(log.find('\x1b'), std::string::npos);
        EXPECT_EQ(log.find('\xff'), std::string::npos);
    }
}

// Without a zip, the files the player must mend are named in the message
// itself, as the log names them: all of a few, the first five of many; a
// folder that holds none of the set needs only the zip.
TEST_F(RomZip, NoZipNamesTheFilesToMendInTheMessage)
{
    static const hx40_rom rows[] = {
        {"a.1", 10, nullptr, nullptr}, {"a.2", 10, nullptr, nullptr}, {"a.3", 10, nullptr, nullptr},
        {"a.4", 10, nullptr, nullptr}, {"a.5", 10, nullptr, nullptr}, {"a.6", 10, nullptr, nullptr},
        {"a.7", 10, nullptr, nullptr},
    };
    constexpr int n_rows = 7;
    struct tcase {
        const char* what;
        int present;     // the first rows there, whole
        bool folder;     // the ROM folder there at all
        std::string msg;
    };
    // Up to five files are named in the message. With one row present, a.2 to a.6 are listed and
    // a.7 is the "1 more". With none present the list is left out altogether, whether or not the
    // folder exists, because the zip is all the player needs.
    const tcase cases[] = {
        {"no folder", 0, false, "no quellfir.zip found"},
        {"an empty folder", 0, true, "no quellfir.zip found"},
        {"one file missing", 6, true, "roms/a.7 is missing, and no quellfir.zip found"},
        {"two files missing", 5, true,
         "2 files cannot be used (roms/a.6 is missing; roms/a.7 is missing), and no quellfir.zip found"},
        {"six files missing", 1, true,
         "6 files cannot be used (roms/a.2 is missing; roms/a.3 is missing; roms/a.4 is missing; roms/a.5 is "
         "missing; roms/a.6 is missing; and 1 more, which the log names), and no quellfir.zip found"},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("roms");
        if (c.folder)
            fs::create_directory("roms");
        for (int i = 0; i < c.present; i++)
            ASSERT_TRUE(zf_write_file(std::string("roms/") + rows[i].disk_name, bytes_of(rows[i])));
        std::string msg, log;
        EXPECT_FALSE(autosetup(rows, n_rows, &msg, &log));
        EXPECT_EQ(msg, c.msg);
        // The log names each, however many.
        size_t lines = 0;
        // Counts the lines by their common ending, starting each search one character after the
        // last match. The log must have a line for each absent file, including those the message
        // only counts.
        for (size_t at = log.find(" is missing\n"); at != std::string::npos; at = log.find(" is missing\n", at + 1))
            lines++;
        EXPECT_EQ(lines, size_t(n_rows - c.present)) << log;
    }
}

// A ROM folder of a path longer than any fixed buffer would hold is checked
// and filled as any other; a path the system refuses is said to be too long.
TEST_F(RomZip, LongPathsAreUsedWholeAndTooLongOnesSaidSo)
{
    // Over 1,000 bytes: folders of 200 bytes' names, five deep.
    std::string deep = "roms";
    // Each round adds a slash and 200 letters, so the path grows to 4 + 5 x 201 = 1009 bytes. Each
    // folder's name stays below the usual limit of 255 for a single name, and only the whole path
    // is long.
    for (int i = 0; i < 5; i++)
        deep += "/" + std::string(200, char('a' + i));
    ASSERT_GT(deep.size(), 1000u);
    fs::create_directories(deep);
    put_zip(k_zip, zipw_build(canonical(k_small, k_small_n, true), ""));
    const char* zips[] = {k_zip};
    std::string msg;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(eng_romzip_autosetup(deep.c_str(), nullptr, zips, 1, k_small, k_small_n, &msg)) << msg;
    ::testing::internal::GetCapturedStdout();
    // Asks the set check on its own for the same long path, so that the check and the unpacking
    // are both shown to use it whole.
    EXPECT_EQ(eng_romzip_missing(deep.c_str(), k_small, k_small_n), nullptr);
    expect_rows_written(deep, k_small, k_small_n);

    // A name of one folder longer than the system takes.
    const std::string too_long = "roms/" + std::string(300, 'x');
    ::testing::internal::CaptureStdout();
    // The folder cannot exist under such a name, yet the answer is not that it is missing. The
    // system's refusal of the name is reported for the folder, once.
    EXPECT_FALSE(eng_romzip_autosetup(too_long.c_str(), nullptr, zips, 1, k_small, k_small_n, &msg));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(msg, "the folder " + too_long + " is a name too long for this system (" +
                       std::strerror(ENAMETOOLONG) + ")");

#if !defined(_WIN32)
    // A folder the system takes, whose files' paths it does not (Linux's
    // limit of a whole path; Windows takes any whole path in its long form).
    std::string near = "roms";
    // The path is to end at 4095 - 8 = 4087 bytes. Twenty rounds take it from 4 to 4 + 20 x 201 =
    // 4024, and the last folder adds a slash and 62 letters. The folder's path is within Linux's
    // limit, but the slash and the 17 letters of the file's name bring it to 4105.
    while (near.size() + 1 + 200 < 4095 - 8)
        near += "/" + std::string(200, 'n');
    near += "/" + std::string(4095 - 8 - near.size() - 1, 'm');
    fs::create_directories(near);
    static const hx40_rom long_name[] = {{"qv1data.8k.longer", 100, nullptr, nullptr}};
    // A zip that does not exist, so the run ends with the check of the files and the reason for
    // the long path is what the log holds.
    const char* no_zip[] = {"none.zip"};
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(eng_romzip_autosetup(near.c_str(), nullptr, no_zip, 1, long_name, 1, &msg));
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string line =
        near + "/qv1data.8k.longer is a name too long for this system (" + std::strerror(ENAMETOOLONG) + ")";
    // The path alone is over 4000 characters, so a failure shows just the last 300 characters of
    // the log.
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
#endif
}

// A message into a caller's buffer too small for it is cut at a character's
// boundary, never inside one.
TEST_F(RomZip, MessageCutIntoASmallBufferEndsOnACharacter)
{
    // The name mixes characters of one, two and three bytes. No file has this name, so the message
    // is "cannot open " and the name, 35 bytes in all, and the cut falls at a different place for
    // each buffer size.
    const std::string zip = "Spielst\xC3\xA4nde-\xE6\xB8\xB8\xE6\x88\xB2.zip";
    for (size_t size = 8; size <= 40; size++) {
        SCOPED_TRACE(size);
        // Filled with letters, so that the end of the text is there only if the call wrote it. A
        // buffer of zeros would hide a terminator that was left out.
        std::vector<char> msg(size, 'z');
        EXPECT_EQ(eng_romzip_extract(zip.c_str(), "roms", k_small, k_small_n, msg.data(), size), -1);
        const std::string got(msg.data());
        const std::string whole = "cannot open " + zip;
        ASSERT_LT(got.size(), size);
        // Whatever fits must be the beginning of the whole message. For a size of 21, 20 bytes of
        // text would fit, but the two-byte character takes offsets 19 and 20 and would end at 21,
        // so the text stops after 19.
        EXPECT_EQ(whole.compare(0, got.size(), got), 0);
        // What follows the cut begins a character.
        if (got.size() < whole.size()) {
            // In UTF-8 the bytes inside a character have 10 as their top two bits. If the first
            // byte left out is not of that kind, the cut lies between two characters.
            EXPECT_NE(uint8_t(whole[got.size()]) & 0xC0, 0x80) << got;
            // The cut may give up only what a character needs, which is four bytes at the most in
            // UTF-8. Otherwise an empty message would pass the other checks.
            EXPECT_GE(got.size() + 4, size - 1);
        }
    }
}

TEST_F(RomZip, ZipInTheRomFolderThePlayerNamed)
{
    fs::create_directory("mine");
    put_zip("mine/quellfir.zip", zipw_build(canonical(k_small, k_small_n, true), ""));
    const char* zips[] = {k_zip};
    std::string msg;
    ::testing::internal::CaptureStdout();
    // The ROM folder has another name than "roms", so the zip can be found only if the search uses
    // the folder that was passed in. The working folder has no zip in this test.
    const bool ok = eng_romzip_autosetup("mine", nullptr, zips, 1, k_small, k_small_n, &msg);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Unpacking ROMs from mine/quellfir.zip into mine ...\nROMs unpacked.\n");
    EXPECT_TRUE(ok) << msg;
    expect_rows_written("mine", k_small, k_small_n);
}

TEST_F(RomZip, FindsTheZipInEveryPlaceItIsSought)
{
    const auto zip = zipw_build(canonical(k_small, k_small_n, true), "");
    struct tcase {
        const char* place;      // relative to the scratch folder
        const char* exe_dir;    // relative, or null
        const char* logged;     // the zip path as logged
    };
    // The four places of the search: the working folder, the ROM folder, the executable's folder
    // and a "roms" folder inside that. The log gives the path by which the zip was found, built
    // from exe_dir as it was passed.
    const tcase cases[] = {
        {"quellfir.zip", nullptr, "quellfir.zip"},
        {"roms/quellfir.zip", nullptr, "roms/quellfir.zip"},
        {"exe/quellfir.zip", "exe", "exe/quellfir.zip"},
        {"exe/roms/quellfir.zip", "exe", "exe/roms/quellfir.zip"},
    };
    for (const tcase& c : cases) {
        fs::remove_all("roms");
        fs::remove_all("exe");
        // For a zip at the top level the parent path is empty, which is no folder that could be
        // made, so "." takes its place. For the others this creates the folders the zip is put
        // into.
        fs::create_directories(fs::path(c.place).parent_path().empty() ? "." : fs::path(c.place).parent_path());
        put_zip(c.place, zip);
        std::string msg, log;
        EXPECT_TRUE(autosetup(k_small, k_small_n, &msg, &log, c.exe_dir)) << c.place << ": " << msg;
        EXPECT_EQ(log, std::string("Unpacking ROMs from ") + c.logged + " into roms ...\nROMs unpacked.\n");
        // A zip left here would be found again in the next case, as the earlier places are looked
        // at first, and the later ones would never be reached.
        fs::remove(c.place);
    }
    // The executable's folder is only sought when given and not empty.
    fs::remove_all("roms");
    fs::create_directories("exe/roms");
    put_zip("exe/roms/quellfir.zip", zip);
    std::string msg;
    // The zip does lie in exe/roms, and an empty string is passed as the executable's folder. It
    // has to count as "not known", like null, and must not lead the search anywhere.
    EXPECT_FALSE(autosetup(k_small, k_small_n, &msg, nullptr, ""));
    EXPECT_EQ(msg, "no quellfir.zip found");
}

TEST_F(RomZip, CommentOfMaximumLengthAndSeveralZips)
{
    // 65535 bytes are the most the length field of a comment can give, so the end record lies as
    // far from the end of the file as it can. It holds only the first two rows.
    put_zip(k_zip, zipw_build(canonical(k_small, 2, false), std::string(65535, '#')));
    put_zip("extra.zip", zipw_build(canonical(k_small + 2, 2, true), ""));
    std::string msg, log;
    // The rows are spread over two zips, and one that does not exist is named between them. The
    // set is whole only after the last, and the absent one neither stops the run nor appears in
    // the log.
    EXPECT_TRUE(autosetup(k_small, k_small_n, &msg, &log, nullptr, {k_zip, "absent.zip", "extra.zip"})) << msg;
    EXPECT_EQ(log, "Unpacking ROMs from quellfir.zip into roms ...\n"
                   "Unpacking ROMs from extra.zip into roms ...\n"
                   "ROMs unpacked.\n");
    expect_rows_written("roms", k_small, k_small_n);
}

// Zips whose fields point outside the file or whose names try to leave the
// ROM folder. The sanitizers watch the reads; the listing watches the writes.
TEST_F(RomZip, HostileZipsReadNothingOutsideTheFileAndWriteOnlyTheRomFolder)
{
    const hx40_rom& r = k_small[0];
    // An absolute folder outside the box, in this test's own scratch folder.
    const std::string abs_dir = fs::absolute(tmp.root).string() + "/abs";
    struct tcase {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
        int expect;  // rows written, or -1
    };
    const tcase cases[] = {
        {"central directory at 0xFFFFFFF0",
         [&] {
             // The layout gives the offsets of the records in the finished zip. One field is then
             // overwritten, so that the rest of the zip stays sound and the result depends on that
             // field alone.
             zipw_layout lay;
             auto z = zipw_build(canonical(k_small, 2, false), "", &lay);
             // Adding the 46 bytes of a directory record to this offset would wrap around in 32
             // bits and give the small number 30. A check done by such a sum would take the record
             // for one inside the file.
             zf_put32(z, lay.eocd_off + k_zf_eocd_cd_off, 0xFFFFFFF0);
             return z;
         },
         0},
        {"local header at 0xFFFFFFE8",
         [&] {
             zipw_layout lay;
             auto z = zipw_build(canonical(k_small, 2, false), "", &lay);
             // The same for a local header of 30 bytes, where a 32-bit sum would come to 6. Only
             // the first member is affected, so the second is still written and the count is 1.
             zf_put32(z, lay.cd_off[0] + k_zf_cd_local_off, 0xFFFFFFE8);
             return z;
         },
         1},
        {"local header in the last bytes",
         [&] {
             zipw_layout lay;
             auto z = zipw_build(canonical(k_small, 1, false), "", &lay);
             // The offset itself is inside the file, but only four bytes follow it, fewer than a
             // local header needs. Testing where the header starts is not enough; its end counts
             // too.
             zf_put32(z, lay.cd_off[0] + k_zf_cd_local_off, uint32_t(z.size() - 4));
             return z;
         },
         0},
        {"name length 0xFFFF at the end of the file",
         [&] {
             zipw_layout lay;
             auto z = zipw_build(canonical(k_small, 2, true), "", &lay);
             // The second entry now claims a name that runs far past the end of the file. The
             // first was read before it and is still written.
             zf_put16(z, lay.cd_off[1] + k_zf_cd_name_len, 0xFFFF);
             return z;
         },
         1},
        {"compressed size 0xFFFFFFFF",
         [&] {
             zipw_layout lay;
             auto z = zipw_build(canonical(k_small, 2, true), "", &lay);
             zf_put32(z, lay.cd_off[0] + k_zf_cd_csize, 0xFFFFFFFF);
             return z;
         },
         1},
        {"more entries than the directory holds",
         [&] {
             zipw_layout lay;
             auto z = zipw_build(canonical(k_small, 1, false), "", &lay);
             // The end record promises 65535 entries and the directory has one. The walk has to
             // end where the records end, keeping what it found, and not trust the number.
             zf_put16(z, lay.eocd_off + k_zf_eocd_count, 0xFFFF);
             return z;
         },
         1},
        {"member that climbs out of the folder",
         [&] { return zipw_build({zf_member("../../x/qv2verb.1", bytes_of(r), true)}, ""); }, 1},
        {"absolute member path",
         [&] { return zipw_build({zf_member(abs_dir + "/qv2verb.1", bytes_of(r))}, ""); }, 1},
        {"high bytes and a zero in the name",
         [&] {
             // The length 13 is given because the name has a zero in it, where a plain C string
             // would end. It counts 3 high bytes, "qv2", the zero and "verb.1". The name matches
             // no row; the second member does, as a file in an oddly named folder.
             return zipw_build({zf_member(std::string("\xC3\x9F\x80qv2\0verb.1", 13), bytes_of(r)),
                                zf_member("\xFF/qv2verb.1", bytes_of(r))},
                               "");
         },
         1},
    };
    for (const tcase& c : cases) {
        fs::remove_all("box");
        // The ROM folder will be two levels down, so a name that climbs by "../../" would still
        // end up inside "box", where the listing shows it.
        fs::create_directories("box/a/b");
        put_zip("box/in.zip", c.make());
        const auto before = zf_listing("box");
        char msg[256] = "";
        const int n = eng_romzip_extract("box/in.zip", "box/a/b/roms", k_small, 2, msg, sizeof msg);
        EXPECT_EQ(n, c.expect) << c.what << ": " << msg;
        std::vector<std::string> added;
        // binary_search needs a sorted range, so this relies on zf_listing returning its names in
        // order. What remains are the paths the run created.
        for (const auto& p : zf_listing("box"))
            if (!std::binary_search(before.begin(), before.end(), p))
                added.push_back(p);
        for (const auto& p : added)
            EXPECT_TRUE(p == "a/b/roms" || p.rfind("a/b/roms/", 0) == 0) << c.what << " created " << p;
        // One for the ROM folder and one for each row written. A temporary file or a half-written
        // ROM left behind would exceed the number.
        EXPECT_LE(int(added.size()), 1 + (n > 0 ? n : 0)) << c.what;
        for (const auto& p : added) {
            for (const hx40_rom& row : k_small) {
                if (p == std::string("a/b/roms/") + row.disk_name) {
                    EXPECT_EQ(zf_read_file("box/" + p), bytes_of(row)) << c.what;
                }
            }
        }
    }
    // The absolute path lies outside "box", so the listing would not show it and it is checked by
    // itself.
    EXPECT_FALSE(fs::exists(abs_dir));
}

// A seeded storm of single-byte and field changes over a sound zip: every
// result is a count or a clean -1, and nothing lands outside the ROM folder.
TEST_F(RomZip, MutatedZipsStayInBounds)
{
    zipw_layout lay;
    // A sound zip with all rows and a one-byte comment. Each round starts from a fresh copy, so
    // damage does not add up from round to round.
    const auto base = zipw_build(canonical(k_small, k_small_n, true), "c", &lay);
    const uint32_t seed = 20261218;
    std::mt19937 gen(seed);
    for (int round = 0; round < 300; round++) {
        auto z = base;
        const int edits = 1 + int(gen() % 4);
        for (int e = 0; e < edits; e++) {
            // The offset is at most z.size() - 4, so a four-byte field written there still ends
            // inside the vector. The same range serves for the single-byte changes.
            uint64_t at = gen() % (z.size() - 3);
            if (gen() % 2)
                z[at] = uint8_t(gen());
            else
                zf_put32(z, at, gen() % 3 == 0 ? 0xFFFFFFFFu : uint32_t(gen() % (z.size() + 64)));
        }
        if (gen() % 8 == 0)
            z.resize(gen() % z.size());
        char msg[256] = "";
        // Reads the zip from memory, so no zip file appears in the scratch folder and the listing
        // shows only what the extraction made. The ROM folder is not emptied between rounds, so
        // later ones also meet files that are already there.
        const int n = eng_romzip_extract_mem(z.data(), z.size(), "m.zip", "roms", k_small, k_small_n, msg, sizeof msg);
        // The seed and the round are part of the failure text. As the generator is fixed, the same
        // round gives the same damaged zip when the test is run again.
        ASSERT_GE(n, -1) << "seed " << seed << " round " << round;
        ASSERT_LE(n, k_small_n) << "seed " << seed << " round " << round;
        for (const auto& p : zf_listing("."))
            ASSERT_TRUE(p == "roms" || p.rfind("roms/", 0) == 0) << "seed " << seed << " round " << round << ": " << p;
    }
}

#ifdef QF_MAKE_ROMS_EXE
// The synthetic set of the real table, made by the tool as a user runs it,
// then unpacked from its zip.
TEST_F(RomZip, EndToEndWithTheToolsFullSet)
{
    std::vector<uint8_t> program(0x1000);
    // Neighbouring bytes differ, so a mistake in how the bytes are dealt out to the four files
    // shows at once. 4096 bytes give 1024 to each file.
    for (size_t i = 0; i < program.size(); i++)
        program[i] = uint8_t(i * 13 + 1);
    ASSERT_TRUE(zf_write_file("prog.bin", program));
    ASSERT_TRUE(zf_write_file("sound.bin", {0xAB, 0xCD}));
    // The tool gets a program, the contents of one data file and the name of the zip to make; it
    // writes the loose files to "made" as well. Its output goes to a log file, to keep the test's
    // own output readable.
    const std::string cmd = std::string(QF_MAKE_ROMS_EXE) +
                            " made --program prog.bin --file qv1data.8k=sound.bin --zip quellfir.zip --method mixed"
                            " > tool.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    const int n = int(game.rom_count);
    // The loose files are checked against the real table first. If the tool made a wrong size,
    // this says so before the zip is looked at.
    EXPECT_EQ(eng_romzip_missing("made", k_roms, n), nullptr);
    std::string msg, log;
    ASSERT_TRUE(autosetup(k_roms, n, &msg, &log)) << msg;
    EXPECT_EQ(log, "Unpacking ROMs from quellfir.zip into roms ...\nROMs unpacked.\n");
    for (int i = 0; i < n; i++)
        EXPECT_EQ(zf_read_file(std::string("roms/") + k_roms[i].disk_name),
                  zf_read_file(std::string("made/") + k_roms[i].disk_name))
            << k_roms[i].disk_name;

    // Lane l of the loader ("qv2verb.4" first) holds the guest bytes 4i + l.
    const char* lanes[4] = {"qv2verb.4", "qv2verb.3", "qv2verb.2", "qv2verb.1"};
    for (int l = 0; l < 4; l++) {
        auto lane = zf_read_file(std::string("roms/") + lanes[l]);
        ASSERT_EQ(lane.size(), 0x100000u);
        // The program's bytes are dealt out in fours: with l = 0, qv2verb.4 holds guest bytes 0,
        // 4, 8 and so on, and with l = 3, qv2verb.1 holds 3, 7, 11.
        for (size_t i = 0; i < program.size() / 4; i++)
            ASSERT_EQ(lane[i], program[4 * i + l]) << lanes[l] << " byte " << i;
        // Index 1024 is the first byte after the program's share, and the last byte of the file is
        // checked too. The rest of the file has to be filled with 0xFF, not with zeros.
        EXPECT_EQ(lane[program.size() / 4], 0xFF) << "padding of " << lanes[l];
        EXPECT_EQ(lane.back(), 0xFF) << "padding of " << lanes[l];
    }
    auto data = zf_read_file("roms/qv1data.8k");
    ASSERT_EQ(data.size(), 524288u);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[1], 0xCD);
    // sound.bin has two bytes, so the third is the first of the padding.
    EXPECT_EQ(data[2], 0xFF);
}

TEST_F(RomZip, ToolsBuiltInProgramPatternAndRefusals)
{
    const std::string exe = QF_MAKE_ROMS_EXE;
    // Only the folder is named, so the tool uses the program built into it.
    ASSERT_EQ(std::system((exe + " made > tool.log 2>&1").c_str()), 0);
    std::vector<uint8_t> image(0x400000);
    const char* lanes[4] = {"qv2verb.4", "qv2verb.3", "qv2verb.2", "qv2verb.1"};
    for (int l = 0; l < 4; l++) {
        auto lane = zf_read_file(std::string("made/") + lanes[l]);
        ASSERT_EQ(lane.size(), 0x100000u);
        // Puts the four files back together, undoing the split: byte i of lane l goes to 4i + l.
        // Four files of 0x100000 bytes fill the image of 0x400000 exactly.
        for (size_t i = 0; i < lane.size(); i++)
            image[4 * i + l] = lane[i];
    }
    auto be32 = [&](uint32_t a) {
        // Reads four bytes with the most significant first, as the expected words below are
        // written. With a = 0 the top byte comes from qv2verb.4 and the lowest from qv2verb.1, so
        // a swapped pair of files changes the value.
        return uint32_t(image[a]) << 24 | uint32_t(image[a + 1]) << 16 | uint32_t(image[a + 2]) << 8 | image[a + 3];
    };
    EXPECT_EQ(be32(0), 0x00E40000u);
    EXPECT_EQ(be32(4), 0x000110D0u);
    EXPECT_EQ(be32(0x70), 0x000090C8u);
    // The others are pseudo-random: no two files alike.
    EXPECT_NE(zf_read_file("made/qv1cg0.8d"), zf_read_file("made/qv1cg1.10d"));

    // One byte more than the 524288 of qv1data.8k, so it does not fit the file it is offered for
    // below.
    ASSERT_TRUE(zf_write_file("big.bin", std::vector<uint8_t>(524289, 0)));
    const char* refused[] = {"", "made --file nosuch.rom=big.bin", "made --file qv1data.8k=big.bin",
                             "made --file qv2verb.1=big.bin", "made --method bzip2", "made other",
                             "made --program absent.bin", "made --zip"};
    // The tool must report each refusal by an exit status other than zero, since that is what a
    // script calling it would see. The wording of its message is not checked here.
    for (const char* args : refused)
        EXPECT_NE(std::system((exe + " " + args + " > tool.log 2>&1").c_str()), 0) << args;
}
#endif

} // namespace
