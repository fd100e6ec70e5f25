// The harness's settings and its option parser. The parser only reads its
// arguments and writes the settings record and its log text, so it can be
// tested as a table.
#include "board/hx40_sched.h"

#include "board/eng_fail.h"
#include "board/hx40_game.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

hx40_options g_hx40_opt;
uint8_t g_hx40_video_on = 0;
uint8_t g_hx40_start_on = 0;

int hx40_env_init(const char*) { return 0; }
int hx40_env_active() { return 0; }
void hx40_env_report() {}

namespace {

constexpr int32_t k_shared_words = 0x8000 / 2;

int32_t clamp32(long long v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return int32_t(v);
}

// One integer field the way scanf's %d (base 10) or %i (base 0) reads it.
bool scan_int(const char*& p, int base, int32_t* out)
{
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, base);
    if (end == p)
        return false;
    *out = clamp32(v);
    p = end;
    return true;
}

// Fields separated by ':' ("%d:%d:..."): stops at the first field that is no
// number or is not followed by ':'. Returns the number of fields read.
int scan_colon_fields(const char* text, const int* bases, int n, int32_t* out)
{
    const char* p = text;
    for (int i = 0; i < n; i++) {
        if (!scan_int(p, bases[i], &out[i]))
            return i;
        if (i + 1 < n) {
            if (*p != ':')
                return i + 1;
            p++;
        }
    }
    return n;
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void logf(std::string* log, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log->append(eng_vformat(fmt, ap));
    va_end(ap);
}

// The sweep divides by its code range and slot range and writes at its slots:
// anything that would divide by zero or leave the shared RAM is refused.
void set_sweep(const char* text, const hx40_game* g, hx40_options* o, std::string* log)
{
    int32_t v[6] = {6, 0, 0, 31, 0x7F, 1000};
    static constexpr int bases[6] = {10, 10, 10, 10, 0, 10};
    scan_colon_fields(text, bases, 6, v);
    if (v[0] < 1)
        v[0] = 1;
    if (v[1] < 0 || v[2] < 0 || v[3] < v[2] || v[3] >= k_shared_words || v[4] < 0) {
        logf(log, "[%s] bad --sndsweep %s\n", g->tag, text);
        return;
    }
    o->sweep = {1, v[0], v[1], v[2], v[3], v[4], v[5]};
}

enum class whole { ok, none, not_whole, out_of_range };

// A sign, then a digit: the text is meant as a number, good or bad.
bool reads_as_number(const char* text)
{
    const char* p = text;
    if (*p == '-' || *p == '+')
        p++;
    return *p >= '0' && *p <= '9';
}

// The whole text is one number: an optional sign, then digits in base 10, or
// with base 0 also 0x hexadecimal and 0 octal; nothing before or after it.
// A prefix of digits ("1.5", "0x10" in base 10) is no whole number, and one
// past the range never wraps. *out holds the value read, also when it is out
// of range (its sign tells which way).
whole read_whole(const char* text, int base, int64_t lo, int64_t hi, int64_t* out)
{
    if (!reads_as_number(text))
        return whole::none;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, base);
    *out = v;
    if (*end != '\0')
        return whole::not_whole;
    if (errno == ERANGE || v < lo || v > hi)
        return whole::out_of_range;
    return whole::ok;
}

struct option_row {
    const char* name;
    int values;
    int number_at;  // which value must hold a number (1 or 2), 0 none
    int base;       // of that number
    int64_t lo, hi;  // its range
    // The value may be left out: what follows is the value only when it
    // reads as a number, and is otherwise the next argument.
    bool optional = false;
};

constexpr int64_t k_i32_max = INT32_MAX;
constexpr int64_t k_u32_max = UINT32_MAX;

constexpr option_row k_options[] = {
    {"--frames", 1, 1, 10, 0, k_u32_max},
    {"--window", 1, 1, 10, 1, k_i32_max, true},
    {"--fullscreen", 0, 0, 10, 0, 0},
    {"--shots", 2, 2, 10, 0, k_i32_max},
    {"--render-dump", 3, 2, 10, 0, k_u32_max},
    {"--ppf", 1, 1, 10, 0, k_i32_max},
    {"--dump", 1, 0, 10, 0, 0},
    {"--dump-every", 1, 1, 10, 0, k_i32_max},
    {"--dsp-steps", 1, 1, 10, 0, k_i32_max},
    {"--autoplay", 0, 0, 10, 0, 0},
    {"--record", 1, 0, 10, 0, 0},
    {"--replay", 1, 0, 10, 0, 0},
    {"--stage", 1, 0, 10, 0, 0},
    {"--sndsweep", 1, 0, 10, 0, 0},
    {"--press", 1, 0, 10, 0, 0},
    {"--pedal", 1, 1, 10, 0, k_i32_max},
    {"--clock", 1, 1, 0, 0, k_u32_max},
    {"--input-offset", 1, 1, 10, INT32_MIN, k_i32_max},
};

const option_row* find_option(const char* a)
{
    for (const option_row& r : k_options)
        if (std::strcmp(a, r.name) == 0)
            return &r;
    return nullptr;
}

// An empty part of a press is still named.
const char* shown(const char* part) { return *part ? part : "\"\""; }

// v is the option's value as given, part the number in it that is refused.
void refuse_number(whole w, const char* opt, const char* v, const char* part, int64_t lo, int64_t hi,
                   const hx40_game* g, std::string* log)
{
    if (w == whole::none)
        logf(log, "[%s] %s %s: %s is not a number\n", g->tag, opt, v, part);
    else if (w == whole::not_whole)
        logf(log, "[%s] %s %s: %s is not a whole number\n", g->tag, opt, v, part);
    else
        logf(log, "[%s] %s %s: %s is not in the range %lld to %lld\n", g->tag, opt, v, part, (long long)lo,
             (long long)hi);
}

// "NAME@START[+DUR]": one of the game's press names, a start in input-clock
// units (which an input offset may make negative) and a duration in frames, 6
// when none is given. False: refused and logged, as a bad number of any other
// option is.
bool add_press(const char* text, const hx40_game* g, hx40_options* o, std::string* log)
{
    if (o->npress >= k_max_presses) {
        logf(log, "[%s] --press %s: at most %d presses can be given\n", g->tag, text, int(k_max_presses));
        return false;
    }
    const char* at = std::strchr(text, '@');
    if (!at) {
        logf(log, "[%s] --press %s: %s is not NAME@F[+D]\n", g->tag, text, text);
        return false;
    }
    const std::string name(text, at);
    const hx40_press_name* press = nullptr;
    std::string names;
    for (uint32_t i = 0; i < g->press_count; i++) {
        if (name == g->presses[i].name)
            press = &g->presses[i];
        names += std::string(i ? ", " : "") + g->presses[i].name;
    }
    if (!press) {
        logf(log, "[%s] --press %s: %s is not one of %s\n", g->tag, text, shown(name.c_str()),
             names.empty() ? "(none)" : names.c_str());
        return false;
    }
    // A sign right after the '@' belongs to the start.
    const char* plus = at[1] ? std::strchr(at + 2, '+') : nullptr;
    const std::string start_text = plus ? std::string(at + 1, plus) : std::string(at + 1);
    int64_t start = 0, dur = 6;
    whole w = read_whole(start_text.c_str(), 10, INT32_MIN, k_i32_max, &start);
    if (w != whole::ok) {
        refuse_number(w, "--press", text, shown(start_text.c_str()), INT32_MIN, k_i32_max, g, log);
        return false;
    }
    if (plus && (w = read_whole(plus + 1, 10, 0, k_i32_max, &dur)) != whole::ok) {
        refuse_number(w, "--press", text, shown(plus + 1), 0, k_i32_max, g, log);
        return false;
    }
    o->presses[o->npress++] = {press->bits, 0, int32_t(start), int32_t(dur)};
    return true;
}

// Whether the option at i has its optional number after it.
bool given_optional(int argc, char* const* argv, int i)
{
    return i + 1 < argc && argv[i + 1] && reads_as_number(argv[i + 1]);
}

// An argument that begins with '-' must be an option with all its values,
// and a whole number in the option's range where it takes one. False:
// refused, logged with the usage.
bool accept(int argc, char* const* argv, int i, const hx40_game* g, std::string* log)
{
    const char* a = argv[i];
    const option_row* r = find_option(a);
    const int left = argc - 1 - i;
    int64_t v = 0;
    whole w = whole::ok;
    if (!r) {
        logf(log, "[%s] %s is not an option\n", g->tag, a);
    } else if (r->optional && !given_optional(argc, argv, i)) {
        return true;
    } else if (left < r->values) {
        logf(log, "[%s] %s needs %d value%s\n", g->tag, a, r->values, r->values == 1 ? "" : "s");
    } else if (r->number_at &&
               (w = read_whole(argv[i + r->number_at], r->base, r->lo, r->hi, &v)) != whole::ok) {
        refuse_number(w, a, argv[i + r->number_at], argv[i + r->number_at], r->lo, r->hi, g, log);
    } else {
        return true;
    }
    log->append(hx40_usage());
    return false;
}

// The value of an option that accept() has checked.
int64_t value_of(const char* text, int base)
{
    int64_t v = 0;
    read_whole(text, base, INT64_MIN, INT64_MAX, &v);
    return v;
}

} // namespace

const char* hx40_usage()
{
    return "usage: quellfire [--desktop] [--headless] [--no-dialog] [options] [ROM folder]\n"
           "  --frames N          stop after N frames\n"
           "  --window [S]        play in a window (scale S)\n"
           "  --fullscreen        play full screen\n"
           "  --autoplay          let the game's autoplay drive the inputs\n"
           "  --press NAME@F[+D]  press a button at frame F for D frames (6)\n"
           "  --pedal F           hold the pedal from frame F\n"
           "  --record FILE       record the inputs to FILE\n"
           "  --replay FILE       replay the inputs of FILE\n"
           "  --dump DIR          write state dumps into DIR\n"
           "  --dump-every N      dump the work RAM every N frames\n"
           "  --shots DIR N       screenshot names every N frames\n"
           "  --ppf N, --dsp-steps N, --clock ADDR, --input-offset N, --sndsweep P:M:F:L:C:S,\n"
           "  --render-dump DIR F OUT, --stage NAME  for debugging (docs/headless_runs.md)\n"
           "  --help, -h          show this text\n";
}

int32_t hx40_to_i32(const char* text, int base)
{
    if (!text)
        return 0;
    const char* p = text;
    int32_t v = 0;
    return scan_int(p, base, &v) ? v : 0;
}

int hx40_parse_options(int argc, char* const* argv, const hx40_game* g, hx40_options* o, std::string* log)
{
    if (argc == 1)
        o->win_scale = -1;
    int folders = 0, first_folder_at = 0;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const int left = argc - 1 - i;  // values that follow
        auto is = [&](const char* opt, int values) { return std::strcmp(a, opt) == 0 && left >= values; };
        if (!a)
            continue;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            o->help = true;
            continue;
        }
        // A typo or a missing value would otherwise name the ROM folder.
        if (a[0] == '-' && !accept(argc, argv, i, g, log))
            return 2;
        if (is("--frames", 1)) {
            o->max_frames = uint32_t(value_of(argv[++i], 10));
            o->frames_given = true;
        } else if (is("--window", 0)) {
            o->win_scale = given_optional(argc, argv, i) ? int32_t(value_of(argv[++i], 10)) : -1;
        } else if (is("--fullscreen", 0)) {
            o->win_full = 1;
            if (o->win_scale == 0)
                o->win_scale = -1;
        } else if (is("--shots", 2)) {
            o->shot_dir = argv[++i];
            int32_t n = int32_t(value_of(argv[++i], 10));
            o->shot_every = n < 2 ? 1 : n;
        } else if (is("--render-dump", 3)) {
            o->render_dir = argv[++i];
            o->render_frame = uint32_t(value_of(argv[++i], 10));
            o->render_out = argv[++i];
        } else if (is("--ppf", 1)) {
            o->polls_per_frame = int32_t(value_of(argv[++i], 10));
        } else if (is("--dump", 1)) {
            o->dump_dir = argv[++i];
        } else if (is("--dump-every", 1)) {
            o->dump_every = int32_t(value_of(argv[++i], 10));
            o->dump_wram_only = 1;
        } else if (is("--dsp-steps", 1)) {
            o->dsp_steps_per_frame = int32_t(value_of(argv[++i], 10));
        } else if (is("--autoplay", 0)) {
            o->autoplay = 1;
        } else if (is("--record", 1)) {
            o->rec_path = argv[++i];
        } else if (is("--replay", 1)) {
            o->rep_path = argv[++i];
        } else if (is("--stage", 1)) {
            o->start_name = argv[++i];
            if (!g->stage) {
                logf(log, "[%s] %s has no --stage\n", g->tag, g->title);
                return 2;
            }
            uint16_t b = 0;
            int32_t a0 = 0, a1 = 0, a2 = 0;
            if (!g->stage(o->start_name, -1, &b, &a0, &a1, &a2)) {
                logf(log, "[%s] --stage %s: not one of %s\n", g->tag, o->start_name,
                     g->stage_names ? g->stage_names : "(none)");
                return 2;
            }
        } else if (is("--sndsweep", 1)) {
            set_sweep(argv[++i], g, o, log);
        } else if (is("--press", 1)) {
            if (!add_press(argv[++i], g, o, log)) {
                log->append(hx40_usage());
                return 2;
            }
        } else if (is("--pedal", 1)) {
            o->pedal_from = int32_t(value_of(argv[++i], 10));
        } else if (is("--clock", 1)) {
            o->clock_addr = int32_t(uint32_t(value_of(argv[++i], 0)));
        } else if (is("--input-offset", 1)) {
            o->input_offset = int32_t(value_of(argv[++i], 10));
        } else {
            // The launcher names its default folder first; the user may name
            // one in its place, but a second one would silently win.
            if (folders == 2 || (folders == 1 && first_folder_at != 1)) {
                logf(log, "[%s] %s is a second ROM folder after %s\n", g->tag, a, o->rom_dir);
                log->append(hx40_usage());
                return 2;
            }
            if (folders++ == 0)
                first_folder_at = i;
            o->rom_dir = a;
        }
    }
    return 0;
}
