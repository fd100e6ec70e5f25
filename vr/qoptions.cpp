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
static bool names_key(const char* line, const char* key)
{
    const size_t n = std::strlen(key);
    return std::strncmp(line, key, n) == 0 && line[n] == '=';
}

static bool parse_value(const char* line, const char* key, int32_t lo, int32_t hi, int32_t* out)
{
    if (!names_key(line, key))
        return false;
    const char* p = line + std::strlen(key) + 1;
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

// Each is true when the line names its key, whatever its value.
static bool parse_flag(const char* line, const char* key, uint8_t* field)
{
    int32_t v = 0;
    if (parse_value(line, key, 0, 1, &v))
        *field = v == 1 ? 1 : 0;
    return names_key(line, key);
}

static bool parse_int(const char* line, const char* key, int32_t lo, int32_t hi, int32_t* field)
{
    int32_t v = 0;
    if (parse_value(line, key, lo, hi, &v))
        *field = v;
    return names_key(line, key);
}

// The C0 controls that no text file holds, and DEL.
static bool is_binary(unsigned char c) { return (c < 0x20 && !is_blank(char(c))) || c == 0x7F; }

// A file by the settings' name of which no line was read (a hand edit the
// parser does not take, another program's file): it is the player's text, so
// the first save moves it aside instead of writing over it. Empty when there
// is none.
static std::string unread_path;

bool qoptions_load(const char* path, qoptions_record* o, std::string* why)
{
    *o = qoptions_defaults;
    unread_path.clear();
    auto not_read = [&](std::string reason) {
        *o = qoptions_defaults;
        if (why)
            *why = std::move(reason);
        return false;
    };
    // A file with bytes in it that were not read; an empty file, a folder or
    // a pipe holds no text of the player's.
    auto text_not_read = [&](std::string reason) {
        unread_path = path;
        return not_read(std::move(reason));
    };
    // A link whose file is not known is neither read nor written through.
    int link_err = 0;
    if (plat_save_target(path, &link_err).empty() && link_err != 0)
        return not_read(plat_link_reason(link_err));
    if (!plat_file_exists(path))
        return true;
    if (plat_is_folder(path))
        return not_read("it is a folder");
    // A pipe or a device by that name would hold up the start.
    const int64_t size = plat_file_size(path);
    if (size < 0)
        return not_read("it is not a file");
    errno = 0;
    FILE* f = plat_fopen(path, "r");
    if (!f) {
        std::string reason = std::string("it cannot be read: ") + plat_reason(errno);
        return size > 0 ? text_not_read(std::move(reason)) : not_read(std::move(reason));
    }
    // Whole lines, however long: a piece of a long line (a comment) must not be
    // taken as a line of its own. No setting line is anywhere near the limit,
    // so a longer line is read to its end and ignored.
    constexpr size_t k_longest = 4096;
    std::string text;
    bool too_long = false, any_byte = false, binary = false, any_setting = false;
    int read_err = 0;
    for (;;) {
        int c = std::fgetc(f);
        // Taken at once: the lines parsed after it set errno of their own.
        if (c == EOF && std::ferror(f))
            read_err = errno;
        if (c != EOF && c != '\n') {
            any_byte = true;
            binary = binary || is_binary(static_cast<unsigned char>(c));
            if (text.size() < k_longest)
                text += char(c);
            else
                too_long = true;
            continue;
        }
        if (c == EOF && text.empty())
            break;
        any_byte = true;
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
        bool named = parse_flag(line, "laser_enabled", &o->laser_enabled);
        named |= parse_flag(line, "physical_crouch", &o->physical_crouch);
        named |= parse_flag(line, "left_handed", &o->left_handed);
        named |= parse_flag(line, "texture_filtering", &o->texture_filtering);
        named |= parse_int(line, "resolution", 0, qresolution_count - 1, &o->resolution);
        named |= parse_int(line, "gun_pitch", -60, 60, &o->gun_pitch);
        named |= parse_int(line, "world_scale", 25, 400, &o->world_scale);
        named |= parse_int(line, "view_distance", 0, 100, &o->view_distance);
        any_setting = any_setting || named;
        text.clear();
        if (c == EOF)
            break;
    }
    const bool read_failed = std::ferror(f) != 0;
    std::fclose(f);
    if (read_failed)
        return text_not_read(std::string("it cannot be read: ") + plat_reason(read_err));
    if (any_setting)
        return true;
    if (!any_byte)
        return not_read("it is empty");
    return text_not_read(binary ? "it is not text" : "no line of it is a setting");
}

bool qoptions_save(const char* path, const qoptions_record* o, int* err)
{
    auto failed = [err] {
        if (err)
            *err = errno;
        return false;
    };
    // The player's mark keeps the file as it is, whoever runs the program: a
    // replace, or root's write, would pass it. A file this user may not write
    // is kept as well, and said by the system's reason.
    if (const int refused = plat_save_refusal(path)) {
        if (err)
            *err = refused == EROFS ? k_qoptions_read_only : refused;
        return false;
    }
    errno = 0;
    // Gone meanwhile, it holds nothing to keep.
    if (unread_path == path && !plat_name_taken(path))
        unread_path.clear();
    if (unread_path == path) {
        std::string aside;
        if (!plat_move_aside(path, ".not-read", &aside))
            return failed();
        std::fprintf(stderr, "[OPTIONS] %s was not read: kept as %s\n", path, aside.c_str());
        unread_path.clear();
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
    if (!plat_save_file(path, "w", write, o, plat_replace_file, true))
        return failed();
    if (err)
        *err = 0;
    return true;
}

uint8_t qoptions_store(const char* path, const qoptions_record* o, uint8_t was_saved,
                       void (*say)(const char* line), int* err_out)
{
    // The reason last said in this run of failures; the save before tells
    // where a run begins.
    static int said = 0;
    int err = 0;
    const bool saved = qoptions_save(path, o, &err);
    if (err_out)
        *err_out = err;
    if (saved)
        return 1;
    if (was_saved || err != said) {
        // Still marked after a save that was not refused as read-only: the
        // file that was not read could not be moved aside, and nothing was
        // written.
        const std::string head = std::string("[OPTIONS] ") + path;
        const std::string line =
            err == k_qoptions_read_only ? head + " cannot be saved: it is read-only\n"
            : unread_path == path       ? head + " was not read and cannot be moved aside (" +
                                        plat_aside_reason(path, ".not-read", err) + ") -- the settings are not saved\n"
                                        : head + " cannot be saved: " + plat_save_reason(path, err) + "\n";
        if (say)
            say(line.c_str());
        else
            std::fputs(line.c_str(), stderr);
    }
    said = err;
    return 0;
}
