// ROM-set provisioning of a program split over lanes, where some lanes are
// missing: the files there are never replaced by a zip's other revision, and
// the missing ones come from the zip only where they complete the program.
#include "board/eng_romzip.h"
#include "board/hx40_game.h"
#include "tests/board/zip_fixture.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Four program lanes and the sound program, small, with the game's names.
const hx40_rom k_rows[] = {
    {"qv2verb.1", 64, "qv2ver-b.1", nullptr}, {"qv2verb.2", 64, "qv2ver-b.2", nullptr},
    {"qv2verb.3", 64, "qv2ver-b.3", nullptr}, {"qv2verb.4", 64, "qv2ver-b.4", nullptr},
    {"qv1data.8k", 100, nullptr, nullptr},
};
constexpr int k_rows_n = 5;
constexpr int k_lanes = 4;

// Lane 0 first, as the board names them.
const char* const k_lane_names[k_lanes] = {"qv2verb.4", "qv2verb.3", "qv2verb.2", "qv2verb.1"};

std::vector<uint8_t> translated(int row) { return zf_rom_bytes(k_rows[row].disk_name, k_rows[row].size); }
// A loose file of another revision, and a zip member of another revision.
std::vector<uint8_t> loose_other(int row)
{
    std::vector<uint8_t> b = translated(row);
    b[5] ^= 0x11;
    return b;
}
std::vector<uint8_t> zip_other(int row)
{
    std::vector<uint8_t> b = translated(row);
    b[3] ^= 0x40;
    return b;
}

uint32_t crc_of(const std::vector<uint8_t>& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

// The program "translated": the lanes' own bytes, in lane order.
std::vector<uint8_t> joined(const std::vector<uint8_t>* parts, int count)
{
    std::vector<uint8_t> all;
    for (int i = 0; i < count; i++)
        all.insert(all.end(), parts[i].begin(), parts[i].end());
    return all;
}
bool is_translated(const std::vector<uint8_t>* parts, int count)
{
    std::vector<std::vector<uint8_t>> want;
    for (const char* name : k_lane_names)
        for (int r = 0; r < k_rows_n; r++)
            if (std::string(k_rows[r].disk_name) == name)
                want.push_back(translated(r));
    return count == k_lanes && crc_of(joined(parts, count)) == crc_of(joined(want.data(), k_lanes));
}

const eng_romzip_program k_program{k_lane_names, k_lanes, is_translated};
const char* const k_why = "the program this build was translated from";

class RomZipLanes : public zf_test {};

// Per lane row 0..3 and then the sound program: 'T' the translated bytes,
// 'L' the loose file of another revision, 'Z' the zip's of another
// revision, '-' no file (in the zip: no member).
struct lanes_case {
    const char* what;
    const char* loose;
    const char* zip;
    bool ok;
    std::string msg;
    const char* after;      // the folder's files afterwards
    const char* kept;       // the rows with a file kept as ".before-zip", as '+'
    std::string log_line;   // a line the log holds, or empty
};

} // namespace

TEST_F(RomZipLanes, MissingLaneIsFilledOnlyWhereItCompletesTheProgram)
{
    const std::string other_rev =
        "qv2verb.2 is missing from roms, and its copy in quellfir.zip (\"qv2ver-b.2\") does not fit the program "
        "files there, as it is of another revision of the program this build was translated from: put the "
        "qv2verb.2 that belongs with those files in roms";
    const std::string kept_line = "\"qv2ver-b.1\" in quellfir.zip was not used: the zip holds another revision of "
                                  "the program this build was translated from, and roms/qv2verb.1 is kept as it is";
    const lanes_case cases[] = {
        {"lane 2 missing, the zip of the translated revision", "T-TTT", "TTTTT", true, "", "TTTTT", "-----", ""},
        {"lane 2 missing, the zip's lane 2 completes the files there though its lane 1 differs", "T-TTT", "ZTTTT",
         true, "", "TTTTT", "-----",
         "\"qv2ver-b.1\" in quellfir.zip was not used: roms/qv2verb.1 is the program this build was translated "
         "from, and the zip's file is not"},
        {"lane 2 missing, the zip of another revision", "T-TTT", "ZZTTT", false, other_rev,
         "T-TTT", "-----", kept_line},
        {"lane 2 missing, only the zip's lane 2 of another revision", "T-TTT", "TZTTT", false,
         other_rev, "T-TTT", "-----", ""},
        {"lanes 2 and 3 missing, the zip of another revision", "T--TT", "ZZZTT", false,
         "still missing 2 files -- qv2verb.2, qv2verb.3: their copies in quellfir.zip do not fit the program files "
         "in roms, as they are of another revision of the program this build was translated from",
         "T--TT", "-----", kept_line},
        {"lane 2 missing, the zip without it and of another revision", "T-TTT", "Z-TTT", false,
         "still missing qv2verb.2 -- no file of that name in quellfir.zip (it belongs at qv2ver-b.2, or anywhere "
         "else in the zip); if your MAME set keeps it in a separate zip, copy it from that zip into the folder roms "
         "as qv2verb.2, or add it to quellfir.zip (docs/ROM_CHECKSUMS.md lists the files this game uses)",
         "T-TTT", "-----", kept_line},
        // The zip's program is the one translated: it replaces the files
        // there of another, as any file of other data.
        {"lane 2 missing, the files there of another revision, the zip translated", "L-TTT", "TTTTT", true, "",
         "TTTTT", "+----",
         "roms/qv2verb.1 held other data than \"qv2ver-b.1\" in quellfir.zip: unpacked again; the file that was "
         "there is kept as roms/qv2verb.1.before-zip"},
        // Nothing of the program there: nothing to keep.
        {"every lane missing, the zip of another revision", "----T", "ZZTTT", true, "", "ZZTTT", "-----", ""},
        // The sound program is one file: a missing one is the zip's to give.
        {"lane 2 and the sound program missing, the zip's lane 2 completes", "T-TT-", "TTTTZ", true, "", "TTTTZ",
         "-----", ""},
    };
    for (const lanes_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("roms");
        fs::create_directory("roms");
        std::vector<zipw_entry> members;
        for (int r = 0; r < k_rows_n; r++) {
            const std::string disk = std::string("roms/") + k_rows[r].disk_name;
            if (c.loose[r] != '-') {
                ASSERT_TRUE(zf_write_file(disk, c.loose[r] == 'L' ? loose_other(r) : translated(r)));
            }
            if (c.zip[r] != '-')
                members.push_back(zf_member(k_rows[r].zip_name ? k_rows[r].zip_name : k_rows[r].disk_name,
                                            c.zip[r] == 'Z' ? zip_other(r) : translated(r), true));
        }
        ASSERT_TRUE(zf_write_file("quellfir.zip", zipw_build(members, "")));
        const char* zips[] = {"quellfir.zip"};
        const eng_romzip_held held{nullptr, 0, k_why, &k_program};
        std::string msg;
        ::testing::internal::CaptureStdout();
        const bool ok = eng_romzip_autosetup("roms", nullptr, zips, 1, k_rows, k_rows_n, &msg, &held);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok) << msg;
        EXPECT_EQ(msg, c.msg);
        if (!c.log_line.empty()) {
            EXPECT_NE(log.find(c.log_line + "\n"), std::string::npos) << log;
        }
        for (int r = 0; r < k_rows_n; r++) {
            const std::string disk = std::string("roms/") + k_rows[r].disk_name;
            SCOPED_TRACE(disk);
            const char want = c.after[r];
            if (want == '-') {
                EXPECT_FALSE(fs::exists(disk));
            } else {
                EXPECT_EQ(zf_read_file(disk), want == 'L' ? loose_other(r) : want == 'Z' ? zip_other(r) : translated(r));
            }
            EXPECT_EQ(fs::exists(disk + ".before-zip"), c.kept[r] == '+');
        }
    }
}
