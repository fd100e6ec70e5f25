// Windows' UTF-16 names and console text to and from the system's UTF-8:
// strict where a name is read, whole characters where text is written.
#include "board/platform/plat_utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(PlatUtf, Utf16NamesBecomeUtf8OnlyWhenTheyAreText)
{
    struct row {
        std::u16string w;
        bool whole;
        std::string want;  // the text; U+FFFD where a half stood
    };
    const row rows[] = {
        {u"", true, ""},
        {u"roms", true, "roms"},
        {u"réplay.inputs", true, "r\xC3\xA9play.inputs"},
        {u"記録", true, "\xE8\xA8\x98\xE9\x8C\xB2"},
        {u"\u07FF\u0800\uFFFF", true, "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        // Pairs: the first and the last character beyond the 16-bit plane.
        {u"\U0001F3AF.inputs", true, "\xF0\x9F\x8E\xAF.inputs"},
        {u"\U00010000\U0010FFFF", true, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // Halves without their pair, as a Windows name may hold them.
        {std::u16string(u"a") + char16_t(0xD83C) + u"b", false, "a\xEF\xBF\xBD" "b"},
        {std::u16string(u"a") + char16_t(0xDF2F), false, "a\xEF\xBF\xBD"},
        {std::u16string(1, char16_t(0xD800)), false, "\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}, false,
         "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    };
    for (const row& r : rows) {
        std::string got = "left over";
        EXPECT_EQ(plat_utf8_of_utf16(r.w, &got), r.whole) << r.want;
        EXPECT_EQ(got, r.want);
    }
}

// Every length a write may take, on texts of characters of each size: the
// piece is the longest run of whole characters that fits, and never empty.
TEST(PlatUtf, PiecesOfTextEndWithACharacter)
{
    const std::vector<std::vector<std::string>> texts = {
        {"a", "b", "c"},
        {"\xC3\xA9", "x", "\xE8\xA8\x98", "\xF0\x9F\x8E\xAF", "y", "\xF0\x9F\x8E\xAF"},
        {"\xE8\xA8\x98", "\xE9\x8C\xB2", "\xE8\xA8\x98"},
        {"\xF0\x9F\x8E\xAF", "\xF0\x9F\x8E\xAF"},
    };
    for (const auto& chars : texts) {
        std::string text;
        std::vector<size_t> ends;
        for (const std::string& c : chars) {
            text += c;
            ends.push_back(text.size());
        }
        for (size_t max = 1; max <= text.size() + 1; max++) {
            size_t want = 0;
            for (size_t e : ends)
                if (e <= max)
                    want = e;
            // A write shorter than the first character takes part of it.
            if (want == 0)
                want = max;
            EXPECT_EQ(plat_utf8_piece(text, max), want) << text << " max " << max;
        }
    }
}

TEST(PlatUtf, BytesThatAreNoTextAreCutWhereTheWriteEnds)
{
    // Five bytes that continue no character: none of them ends one.
    const std::string loose = "\x80\x80\x80\x80\x80\x80";
    EXPECT_EQ(plat_utf8_piece(loose, 5), 5u);
    EXPECT_EQ(plat_utf8_piece("ab" + loose, 6), 6u);
    EXPECT_EQ(plat_utf8_piece("ab\x80\x80\x80", 4), 4u);
    // A first byte followed by fewer bytes than it announces.
    EXPECT_EQ(plat_utf8_piece("a\xC3\x80\x80\x80", 3), 3u);
    EXPECT_EQ(plat_utf8_piece("a\xF0\x80\x80\x80", 3), 1u);
}

namespace {

std::string utf8(const std::u16string& w)
{
    std::string s;
    plat_utf8_of_utf16(w, &s);
    return s;
}

} // namespace

// Names as a player types them, or as the system joins a folder and a file,
// and the name Windows is to be given, from a working folder on a drive.
TEST(PlatWindowsName, EveryNameIsTheOneWindowsReadsForItAlone)
{
    struct row {
        std::u16string typed, cwd, want;
    };
    const std::u16string cwd = u"C:\\Games\\Quell fire";
    const row rows[] = {
        {u"", cwd, u""},
        {u"roms", cwd, u"C:\\Games\\Quell fire\\roms"},
        {u"roms/qv2verb.1", cwd, u"C:\\Games\\Quell fire\\roms\\qv2verb.1"},
        // A folder typed with the dots and spaces Windows drops from a name.
        {u"roms./qv2verb.1", cwd, u"C:\\Games\\Quell fire\\roms\\qv2verb.1"},
        {u"roms /qv2verb.1", cwd, u"C:\\Games\\Quell fire\\roms\\qv2verb.1"},
        {u"roms. . ./qv2verb.1", cwd, u"C:\\Games\\Quell fire\\roms\\qv2verb.1"},
        {u"roms .", cwd, u"C:\\Games\\Quell fire\\roms"},
        {u"my.roms/x.y", cwd, u"C:\\Games\\Quell fire\\my.roms\\x.y"},
        {u" lead/ in", cwd, u"C:\\Games\\Quell fire\\ lead\\ in"},
        {u"a/.../b", cwd, u"C:\\Games\\Quell fire\\a\\b"},
        // Separators, "." and "..".
        {u"./a//b\\\\c", cwd, u"C:\\Games\\Quell fire\\a\\b\\c"},
        {u"../x", cwd, u"C:\\Games\\x"},
        {u"a/../../x", cwd, u"C:\\Games\\x"},
        {u"../../../../x", cwd, u"C:\\x"},
        {u"dumps/", cwd, u"C:\\Games\\Quell fire\\dumps\\"},
        {u".", cwd, u"C:\\Games\\Quell fire"},
        {u"..", cwd, u"C:\\Games"},
        // Full names, a drive's own folder, a share.
        {u"D:\\other/x", cwd, u"D:\\other\\x"},
        {u"D:/", cwd, u"D:\\"},
        {u"D:\\..\\x", cwd, u"D:\\x"},
        {u"c:sub/x", cwd, u"C:\\Games\\Quell fire\\sub\\x"},
        {u"\\top/x", cwd, u"C:\\top\\x"},
        {u"/", cwd, u"C:\\"},
        {u"\\\\host/share/roms./a", cwd, u"\\\\host\\share\\roms\\a"},
        {u"\\\\host\\share\\..\\..\\a", cwd, u"\\\\host\\share\\a"},
        // Word for word but for the separators joined to it.
        {u"\\\\?\\C:\\long\\roms/qv2verb.1", cwd, u"\\\\?\\C:\\long\\roms\\qv2verb.1"},
        {u"\\\\?\\C:\\roms. \\/x", cwd, u"\\\\?\\C:\\roms. \\x"},
        {u"\\\\?\\UNC\\host\\share/x", cwd, u"\\\\?\\UNC\\host\\share\\x"},
        // Devices and the folder of another drive are the system's.
        {u"\\\\.\\pipe/x. ", cwd, u"\\\\.\\pipe/x. "},
        {u"//?/C:/x", cwd, u"//?/C:/x"},
        {u"\\??\\C:\\x.", cwd, u"\\??\\C:\\x."},
        {u"D:sub./../../x", cwd, u"D:..\\x"},
        {u"D:", cwd, u"D:"},
        // Other working folders: a share, the long form, none known.
        {u"x", u"\\\\host\\share\\dir", u"\\\\host\\share\\dir\\x"},
        {u"\\x", u"\\\\host\\share\\dir", u"\\\\host\\share\\x"},
        {u"../../x", u"\\\\host\\share\\dir", u"\\\\host\\share\\x"},
        {u"x", u"\\\\?\\C:\\deep", u"C:\\deep\\x"},
        {u"x", u"\\\\?\\UNC\\host\\share", u"\\\\host\\share\\x"},
        {u"a/b./c/", u"", u"a\\b\\c\\"},
        {u"../a", u"", u"..\\a"},
        {u"\\a/..", u"", u"\\"},
        {u"\\..\\a", u"", u"\\a"},
        {u"./", u"", u"."},
        {u"c:x", u"", u"c:x"},
    };
    for (const row& r : rows) {
        const plat_win_name got = plat_windows_name(r.typed, r.cwd);
        EXPECT_EQ(utf8(got.name), utf8(r.want)) << utf8(r.typed) << " in " << utf8(r.cwd);
        EXPECT_FALSE(got.too_long) << utf8(r.typed);
    }
}

// The classic calls take a folder's full name up to 247 characters, a
// file's up to 259: from 248 on, a name is given in the long form, also one
// of 248 to 259 that a file's call alone would take, since it may be a folder.
TEST(PlatWindowsName, LongFullNamesTakeTheLongForm)
{
    constexpr size_t k_short = 248;
    const std::u16string cwd = u"C:\\Games";
    const size_t lengths[] = {247, 248, 249, 259, 260, 300, 4000};
    for (size_t length : lengths) {
        SCOPED_TRACE(testing::Message() << "full name of " << length);
        // Folders of 200 characters, the last one cut to make up the length.
        std::u16string full = cwd, typed;
        while (full.size() < length) {
            const size_t take = std::min<size_t>(200, length - full.size() - 1);
            const std::u16string part(take, u'a' + char16_t(full.size() % 26));
            full += u"\\" + part;
            typed += (typed.empty() ? u"" : u"/") + part + u" .";
        }
        ASSERT_EQ(full.size(), length);
        const std::u16string want = length < k_short ? full : u"\\\\?\\" + full;
        EXPECT_EQ(utf8(plat_windows_name(typed, cwd).name), utf8(want));
        // The same from a share.
        const std::u16string share = u"\\\\pc\\sh";
        const std::u16string on_share = share + full.substr(cwd.size());
        EXPECT_EQ(utf8(plat_windows_name(typed, share).name),
                  utf8(on_share.size() < k_short ? on_share : u"\\\\?\\UNC" + on_share.substr(1)));
        // A full name typed whole, and one typed in the long form already.
        EXPECT_EQ(utf8(plat_windows_name(full, u"").name), utf8(want));
        EXPECT_EQ(utf8(plat_windows_name(u"\\\\?\\" + full, cwd).name), utf8(u"\\\\?\\" + full));
    }
}

TEST(PlatWindowsName, NamesWindowsTakesInNoFormAreTooLong)
{
    struct row {
        std::u16string typed;
        bool too_long;
    };
    const std::u16string part255(255, u'p'), part256(256, u'p');
    std::u16string deep = u"C:";
    while (deep.size() < 32767 - 4 - 200)
        deep += u"\\" + std::u16string(199, u'd');
    const std::u16string fill(32767 - 4 - deep.size() - 1, u'f');
    const row rows[] = {
        {part255, false},
        {part256, true},
        {part255 + u"/" + part256 + u"/x", true},
        // Trimmed to its 255 characters before Windows reads it.
        {part255 + u"...", false},
        {u"\\\\?\\C:\\" + part256, true},
        {u"\\\\?\\C:\\" + part255 + u"/x", false},
        // 32,767 characters in the long form, and one more.
        {deep + u"\\" + fill, false},
        {deep + u"\\" + fill + u"f", true},
        {u"\\\\?\\" + deep + u"\\" + fill + u"f", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "name of " << r.typed.size());
        const plat_win_name got = plat_windows_name(r.typed, u"C:\\");
        EXPECT_EQ(got.too_long, r.too_long);
    }
}

// Names typed in a folder, as they are to be read once the working folder is
// the program's: "D:x" from the folder drive D has where it was typed.
TEST(PlatWindowsPath, TypedNamesKeepTheFolderTheyWereTypedIn)
{
    struct row {
        const char* dir;
        const char* path;
        const char* want;
    };
    // What the system answers for each drive's folder: none for drive Q.
    auto drives = [](char d) -> std::string {
        switch (d | 0x20) {
        case 'd':
            return "D:\\sets\\qf";
        case 'e':
            return "E:\\";
        default:
            return "";
        }
    };
    const row rows[] = {
        {"C:\\here", "x.inputs", "C:\\here\\x.inputs"},
        {"C:\\here\\", "sub/x", "C:\\here\\sub/x"},
        {"C:\\here", "sub/x", "C:\\here\\sub/x"},
        {"C:\\", "x", "C:\\x"},
        {"C:\\here", "\\sets\\x", "C:\\sets\\x"},
        {"\\\\host\\share", "\\sets", "\\sets"},
        // Names that are read as they stand.
        {"C:\\here", "D:\\sets\\qf", "D:\\sets\\qf"},
        {"C:\\here", "d:/sets", "d:/sets"},
        {"C:\\here", "\\\\host\\share\\x", "\\\\host\\share\\x"},
        {"C:\\here", "//host/share", "//host/share"},
        {"", "x", "x"},
        {"C:\\here", "", ""},
        // A drive's own folder: the one typed in on its drive, in any case.
        {"C:\\here", "C:best.inputs", "C:\\here\\best.inputs"},
        {"c:\\here", "C:..\\roms", "c:\\here\\..\\roms"},
        {"C:\\", "c:x", "C:\\x"},
        {"C:\\here", "C:", "C:\\here"},
        // The program's own folder, where a bare drive is typed: that folder,
        // and the root only where the root was typed.
        {"D:\\game", "D:", "D:\\game"},
        {"D:\\game", "d:", "D:\\game"},
        {"D:\\game", "D:roms", "D:\\game\\roms"},
        {"D:\\game", "D:\\", "D:\\"},
        {"D:\\game", "D:/", "D:/"},
        {"D:\\", "D:", "D:\\"},
        // Another drive's folder, as the system keeps it.
        {"C:\\here", "D:best.inputs", "D:\\sets\\qf\\best.inputs"},
        {"C:\\here", "d:..\\roms", "D:\\sets\\qf\\..\\roms"},
        {"C:\\here", "E:x", "E:\\x"},
        {"C:\\here", "D:", "D:\\sets\\qf"},
        {"\\\\host\\share", "D:x", "D:\\sets\\qf\\x"},
        {"", "D:x", "D:\\sets\\qf\\x"},
        // A drive the system tells nothing of is left to it, a bare one as
        // its folder, which a file's name joined to it stays in.
        {"C:\\here", "Q:x", "Q:x"},
        {"C:\\here", "Q:", "Q:."},
    };
    for (const row& r : rows)
        EXPECT_EQ(plat_windows_path_from(r.dir, r.path, drives), r.want) << r.dir << " + " << r.path;
}

TEST(PlatWindowsName, DeviceNamesAreTheDevicesInAnyForm)
{
    struct row {
        std::u16string typed;
        bool device;
    };
    const row rows[] = {
        {u"NUL", true},
        {u"con", true},
        {u"Prn", true},
        {u"aux", true},
        {u"COM1", true},
        {u"com9", true},
        {u"LPT1", true},
        {u"lpt9", true},
        // With an extension, the dots and spaces Windows drops, in a folder.
        {u"CON.txt", true},
        {u"nul.tar.gz", true},
        {u"CON .log", true},
        {u"con. ", true},
        {u"dumps/CON", true},
        {u"C:\\dumps\\aux.bin", true},
        {u"D:nul", true},
        // The consoles, and the ':' Windows drops from a device's name.
        {u"CONIN$", true},
        {u"conout$", true},
        {u"CONIN$.txt", true},
        {u"C:\\dumps\\CONOUT$", true},
        {u"D:conin$", true},
        {u"CON:", true},
        {u"con:", true},
        {u"NUL:", true},
        {u"COM1:", true},
        {u"dumps/lpt9:", true},
        {u"CON.txt:", true},
        // Names that only look like one.
        {u"", false},
        {u"CONSOLE", false},
        {u"NULL", false},
        {u"COM0", false},
        {u"COM10", false},
        {u"LPT", false},
        {u"xcon", false},
        {u"CON/x", false},
        {u"my.con", false},
        {u" CON", false},
        {u"dumps", false},
        {u"\\\\?\\C:\\dumps\\CON", false},
        {u"CONIN", false},
        {u"CONOUT", false},
        {u"CONOUT$x", false},
        {u"CONIN$$", false},
        {u"CON:x", false},
        {u"D:", false},
        {u":", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(plat_windows_device_name(r.typed), r.device) << utf8(r.typed);
}

// A ':' names a drive only right after the letter that begins a name; Windows
// takes one anywhere else as no name of a file. And the drive each name is
// on, for a call that finds nothing there.
TEST(PlatWindowsName, AColonOnlyFollowsTheDriveLetter)
{
    struct row {
        std::u16string typed, cwd;
        bool bad;
        char16_t drive;
    };
    const std::u16string cwd = u"C:\\Games";
    const row rows[] = {
        {u"roms", cwd, false, u'C'},
        {u"a:b", cwd, false, u'A'},
        {u"a:", cwd, false, u'A'},
        {u"z:\\x", cwd, false, u'Z'},
        {u"c:x", cwd, false, u'C'},
        {u"\\x", cwd, false, u'C'},
        {u"\\\\?\\d:\\x", cwd, false, u'D'},
        {u"\\\\host\\share\\x", cwd, false, 0},
        {u"x", u"\\\\host\\share", false, 0},
        {u"x", u"", false, 0},
        // Anywhere else.
        {u"ab:c", cwd, true, u'C'},
        {u"dir/a:b", cwd, true, u'C'},
        {u"a:b:c", cwd, true, u'A'},
        {u"best.inputs:stream", cwd, true, u'C'},
        {u":x", cwd, true, u'C'},
        {u"1:x", cwd, true, u'C'},
        {u"C:\\x\\a:b", cwd, true, u'C'},
        {u"\\\\?\\C:\\a:b", cwd, true, u'C'},
        {u"\\\\?\\UNC\\host\\share\\a:b", cwd, true, 0},
        {u"\\\\host\\share\\a:b", cwd, true, 0},
        {u"CON:x", cwd, true, u'C'},
        // A device's name may end in one; a device's form is the system's.
        {u"CON:", cwd, false, u'C'},
        {u"dumps\\COM1:", cwd, false, u'C'},
        {u"\\\\.\\C:", cwd, false, 0},
    };
    for (const row& r : rows) {
        const plat_win_name got = plat_windows_name(r.typed, r.cwd);
        EXPECT_EQ(got.bad_name, r.bad) << utf8(r.typed) << " in " << utf8(r.cwd);
        EXPECT_EQ(got.drive, r.drive) << utf8(r.typed) << " in " << utf8(r.cwd);
    }
}

TEST(PlatWindowsPath, NamesOnADrivesFolderAreTold)
{
    struct row {
        const char* path;
        bool on_drive_folder;
    };
    const row rows[] = {
        {"D:", true},       {"d:x", true},       {"D:..\\roms", true}, {"D:\\", false}, {"D:/x", false},
        {"x", false},       {"", false},         {":", false},          {"1:x", false},   {"DD:x", false},
        {"\\\\?\\D:x", false}, {"\\x", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(plat_windows_on_drive_folder(r.path), r.on_drive_folder) << r.path;
}
