// The writers a test hands plat_save_file: the whole text of a std::string,
// or half of it with the write reported short.
#pragma once
#include <cstdio>
#include <string>

inline bool write_text(FILE* f, const void* text)
{
    const auto* s = static_cast<const std::string*>(text);
    return std::fwrite(s->data(), 1, s->size(), f) == s->size();
}

inline bool write_half(FILE* f, const void* text)
{
    const auto* s = static_cast<const std::string*>(text);
    std::fwrite(s->data(), 1, s->size() / 2, f);
    return false;
}
