#include "render/eng_switch.h"

#include <cerrno>
#include <cstdlib>

namespace {

// One number as strtol reads it; false when no digits were there.
bool read_number(const char* s, int64_t* out, const char** end)
{
    char* e = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &e, 10);
    if (e == s) return false;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *out = int64_t(v);
    *end = e;
    return true;
}

} // namespace

bool eng_switch_int(const char* name, int64_t* out)
{
    const char* v = std::getenv(name);
    if (!v || !v[0]) return false;
    const char* end = nullptr;
    if (!read_number(v, out, &end)) *out = 0;
    return true;
}

int eng_switch_pair(const char* text, int64_t* a, int64_t* b)
{
    if (!text) return 0;
    const char* end = nullptr;
    if (!read_number(text, a, &end)) return 0;
    if (*end != ':') return 1;
    // sscanf's "%ld" after the colon skips white space too.
    const char* s = end + 1;
    if (!read_number(s, b, &end)) return 1;
    return 2;
}
