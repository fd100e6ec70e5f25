#include "board/platform/plat_utf.h"

#include <cstdint>

namespace {

void put_utf8(char32_t c, std::string* out)
{
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

bool high_half(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_half(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

bool plat_utf8_of_utf16(std::u16string_view w, std::string* out)
{
    out->clear();
    bool whole = true;
    for (size_t i = 0; i < w.size(); i++) {
        const char16_t u = w[i];
        if (high_half(u) && i + 1 < w.size() && low_half(w[i + 1])) {
            put_utf8(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(w[i + 1]) - 0xDC00), out);
            i++;
        } else if (high_half(u) || low_half(u)) {
            put_utf8(0xFFFD, out);
            whole = false;
        } else {
            put_utf8(u, out);
        }
    }
    return whole;
}

size_t plat_utf8_piece(std::string_view s, size_t max)
{
    if (s.size() <= max)
        return s.size();
    auto inside = [&](size_t at) { return (uint8_t(s[at]) & 0xC0) == 0x80; };
    if (!inside(max))
        return max;
    // The first byte of the character the cut falls in lies at most three
    // bytes before it; the piece ends before that character when it is one
    // that runs past the cut.
    size_t lead = max;
    while (lead > 0 && max - lead < 3 && inside(lead))
        lead--;
    const uint8_t b = uint8_t(s[lead]);
    const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return lead > 0 && !inside(lead) && lead + length > max ? lead : max;
}
