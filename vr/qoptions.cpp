#include "vr/qoptions.h"

#include "board/platform/plat.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const qresolution_size qresolution_sizes[qresolution_count] = {
    {"DEFAULT", 0, 0},          {"1280 X 1344", 1280, 1344}, {"1680 X 1760", 1680, 1760},
    {"2550 X 2640", 2550, 2640}, {"2940 X 3080", 2940, 3080}, {"3360 X 3520", 3360, 3520},
};

const char* qresolution_label(int32_t preset)
{
    if (preset < 0 || preset >= qresolution_count)
        return qresolution_sizes[0].label;
    return qresolution_sizes[preset].label;
}

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One parser for every key: the exact "key=" prefix, a base-10 integer that
// fits in 32 bits (blanks and a sign before it), then only white space.
static bool parse_value(const char* line, const char* key, int32_t lo, int32_t hi, int32_t* out)
{
    size_t n = std::strlen(key);
    if (std::strncmp(line, key, n) != 0 || line[n] != '=')
        return false;
    const char* p = line + n + 1;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    for (; *end; ++end)
        if (!is_blank(*end))
            return false;
    if (v < lo || v > hi)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

static void parse_flag(const char* line, const char* key, uint8_t* field)
{
    int32_t v = 0;
    if (parse_value(line, key, 0, 1, &v))
        *field = v == 1 ? 1 : 0;
}

static void parse_int(const char* line, const char* key, int32_t lo, int32_t hi, int32_t* field)
{
    int32_t v = 0;
    if (parse_value(line, key, lo, hi, &v))
        *field = v;
}

void qoptions_load(const char* path, qoptions_record* o)
{
    *o = qoptions_defaults;
    FILE* f = plat_fopen(path, "r");
    if (!f)
        return;
    // Whole lines, however long: a piece of a long line (a comment) must not be
    // taken as a line of its own. No setting line is anywhere near the limit,
    // so a longer line is read to its end and ignored.
    constexpr size_t k_longest = 4096;
    std::string text;
    bool too_long = false;
    for (;;) {
        int c = std::fgetc(f);
        if (c != EOF && c != '\n') {
            if (text.size() < k_longest)
                text += char(c);
            else
                too_long = true;
            continue;
        }
        if (c == EOF && text.empty())
            break;
        if (c == '\n')
            text += '\n';
        if (too_long || text.find('\0') != std::string::npos) {
            text.clear();
            too_long = false;
            if (c == EOF)
                break;
            continue;
        }
        const char* line = text.c_str();
        parse_flag(line, "laser_enabled", &o->laser_enabled);
        parse_flag(line, "physical_crouch", &o->physical_crouch);
        parse_flag(line, "left_handed", &o->left_handed);
        parse_flag(line, "texture_filtering", &o->texture_filtering);
        parse_int(line, "resolution", 0, qresolution_count - 1, &o->resolution);
        parse_int(line, "gun_pitch", -60, 60, &o->gun_pitch);
        parse_int(line, "world_scale", 25, 400, &o->world_scale);
        parse_int(line, "view_distance", 0, 100, &o->view_distance);
        text.clear();
        if (c == EOF)
            break;
    }
    std::fclose(f);
}

bool qoptions_save(const char* path, const qoptions_record* o)
{
    // A replace would succeed over a read-only file on POSIX; the player made
    // it read-only on purpose, so that counts as a failed save.
    if (plat_file_exists(path)) {
        FILE* probe = plat_fopen(path, "r+");
        if (!probe)
            return false;
        std::fclose(probe);
    }
    auto write = [](FILE* f, const void* record) {
        const auto* r = static_cast<const qoptions_record*>(record);
        return std::fprintf(f,
                            "resolution=%d\ntexture_filtering=%d\nlaser_enabled=%d\nphysical_crouch=%d\n"
                            "left_handed=%d\ngun_pitch=%d\nworld_scale=%d\nview_distance=%d\n",
                            r->resolution, r->texture_filtering ? 1 : 0, r->laser_enabled ? 1 : 0,
                            r->physical_crouch ? 1 : 0, r->left_handed ? 1 : 0, r->gun_pitch, r->world_scale,
                            r->view_distance) > 0;
    };
    // A folder the player cannot write may still hold a file they can: the
    // file is then written in place.
    return plat_save_file(path, "w", write, o, plat_replace_file, true);
}
