// Windows' UTF-16 names and console text to and from the system's UTF-8:
// strict where a name is read, whole characters where text is written.
#include "board/platform/plat_utf.h"

#include <gtest/gtest.h>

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
