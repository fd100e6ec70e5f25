// Text between the system's UTF-8 and the UTF-16 of Windows' names and
// console, in plain C++ so that every build tests it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The UTF-8 form of the UTF-16 text w. A Windows name may hold a surrogate
// without its pair, which no UTF-8 text can hold: the result is then false
// and *out holds the text with U+FFFD in each such place, to be shown, never
// opened, since it names another file.
bool plat_utf8_of_utf16(std::u16string_view w, std::string* out);

// The length of the first piece of the UTF-8 text s to write when a write
// takes at most max bytes (max > 0): all of s when it fits, else the longest
// part that ends where a character ends. Bytes that are no UTF-8 have no
// character to keep whole and are cut at max.
size_t plat_utf8_piece(std::string_view s, size_t max);
