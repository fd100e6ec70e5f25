// Input recording and replay: every change of the board inputs as one text
// line, after a header that carries the EEPROM image the session began with.
#include "board/hx40_rec.h"

#include "board/hx40_eeprom.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_runtime.h"
#include "sound/hx40_snd.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t k_image = sizeof g_hx40.eeprom;

FILE* rec_f = nullptr;
uint32_t rec_last[7] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};

const char* keep_current = nullptr;
const char* keep_previous = nullptr;

FILE* rep_f = nullptr;
const char* rep_name = nullptr;
int32_t rep_have = 0;
uint32_t rep_ev[8];

const char* tag() { return g_hx40_game ? g_hx40_game->tag : ""; }

// The readers below take exactly what scanf's "%u", "%X", "%2X" and "%31s"
// would, with every field bounded and no value able to overflow.
int skip_space(FILE* f)
{
    int c;
    do
        c = std::fgetc(f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
    return c;
}

int digit_of(int c, int base)
{
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    return d < base ? d : -1;
}

// An unsigned field of at most max_digits digits; values past 32 bits stay at
// the largest 32-bit value, as the C conversion reports them.
bool read_u32(FILE* f, int base, int max_digits, uint32_t* out)
{
    int c = skip_space(f);
    uint64_t v = 0;
    int n = 0;
    for (; n < max_digits; n++) {
        int d = digit_of(c, base);
        if (d < 0)
            break;
        v = v * uint64_t(base) + uint64_t(d);
        if (v > 0xFFFFFFFFu)
            v = uint64_t(0xFFFFFFFFu) + 1;
        c = std::fgetc(f);
    }
    if (c != EOF)
        std::ungetc(c, f);
    if (n == 0)
        return false;
    *out = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
    return true;
}

// "HX40REC %d %31s ": the magic at the very start, any version, a bounded tag.
int read_header(FILE* f, char* tag_out)
{
    static constexpr char magic[] = "HX40REC";
    for (const char* m = magic; *m; m++)
        if (std::fgetc(f) != *m)
            return 0;
    int c = skip_space(f);
    if (c == '-' || c == '+')
        c = std::fgetc(f);
    if (digit_of(c, 10) < 0)
        return 0;
    while (digit_of(c, 10) >= 0)
        c = std::fgetc(f);
    if (c != EOF)
        std::ungetc(c, f);
    c = skip_space(f);
    int n = 0;
    while (c != EOF && n < 31 && !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
        tag_out[n++] = char(c);
        c = std::fgetc(f);
    }
    tag_out[n] = '\0';
    if (c != EOF)
        std::ungetc(c, f);
    return n > 0 ? 2 : 1;
}

void read_event()
{
    rep_have = 0;
    if (!read_u32(rep_f, 10, 10, &rep_ev[0]))
        return;
    for (int i = 1; i < 8; i++)
        if (!read_u32(rep_f, 16, 8, &rep_ev[i]))
            return;
    rep_have = 1;
}

} // namespace

void rec_hook(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2)
{
    if (!rec_f)
        return;
    const uint32_t v[7] = {buttons, uint32_t(a0), uint32_t(a1), uint32_t(a2), g_hx40_gun_x, g_hx40_gun_y,
                           g_hx40_gun_off};
    if (std::memcmp(v, rec_last, sizeof v) == 0)
        return;
    std::memcpy(rec_last, v, sizeof v);
    std::fprintf(rec_f, "%u %X %X %X %X %X %X %X\n", rr_frame, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

int hx40_replay_open(const char* path)
{
    rep_f = plat_fopen(path, "rb");
    char file_tag[32] = "";
    if (!rep_f || read_header(rep_f, file_tag) < 2 || std::strcmp(file_tag, tag()) != 0) {
        std::fprintf(stderr, "[%s] %s is not a %s recording\n", tag(), path, tag());
        if (rep_f)
            std::fclose(rep_f);
        rep_f = nullptr;
        return 2;
    }
    for (size_t i = 0; i < k_image; i++) {
        uint32_t b = 0;
        if (!read_u32(rep_f, 16, 2, &b)) {
            std::fclose(rep_f);
            rep_f = nullptr;
            return 2;
        }
        g_hx40.eeprom[i] = uint8_t(b);
    }
    rep_name = path;
    read_event();
    // The recording's image must never replace the player's saved one.
    hx40_eeprom_set_saving(false);
    std::fprintf(stderr, "[%s] replaying %s (EEPROM from the recording)\n", tag(), path);
    return 0;
}

bool hx40_replay_open_now() { return rep_f != nullptr; }

void hx40_replay_step()
{
    while (rep_f && rep_have && rep_ev[0] <= rr_frame) {
        g_hx40_gun_x = uint16_t(rep_ev[5]);
        g_hx40_gun_y = uint16_t(rep_ev[6]);
        g_hx40_gun_off = rep_ev[7] != 0 ? 1 : 0;
        hx40_snd_inputs(uint16_t(rep_ev[1]), int32_t(rep_ev[2]), int32_t(rep_ev[3]), int32_t(rep_ev[4]));
        read_event();
    }
}

namespace {

// Moves the last session's recording to the previous one's name, just before
// its name is written again. False when it is in the way and cannot move.
bool keep_previous_of(const char* path)
{
    if (!keep_current || !keep_previous || !plat_file_exists(path))
        return true;
    if (std::strcmp(path, keep_current) != 0 && !plat_same_file(path, keep_current))
        return true;
    return plat_file_size(path) >= 0 && plat_replace_file(path, keep_previous);
}

} // namespace

void hx40_record_keep_previous(const char* current, const char* previous)
{
    keep_current = current;
    keep_previous = previous;
}

bool hx40_record_open(const char* path)
{
    // Opening for writing would empty the replay that is being read.
    FILE* f = nullptr;
    if (!(rep_f && plat_same_file(path, rep_name)) && keep_previous_of(path))
        f = plat_fopen(path, "w");
    if (!f) {
        std::fprintf(stderr, "[%s] cannot write %s\n", tag(), path);
        return false;
    }
    std::setvbuf(f, nullptr, _IOLBF, 4096);
    std::fprintf(f, "HX40REC 1 %s ", tag());
    for (size_t i = 0; i < k_image; i++)
        std::fprintf(f, "%02X", g_hx40.eeprom[i]);
    std::fputc('\n', f);
    rec_f = f;
    hx40_input_rec_hook = rec_hook;
    std::fprintf(stderr, "[%s] recording the session's inputs to %s\n", tag(), path);
    return true;
}

void hx40_rec_reset()
{
    if (rec_f)
        std::fclose(rec_f);
    if (rep_f)
        std::fclose(rep_f);
    rec_f = rep_f = nullptr;
    rep_name = nullptr;
    rep_have = 0;
    keep_current = keep_previous = nullptr;
    std::memset(rec_last, 0xFF, sizeof rec_last);
    if (hx40_input_rec_hook == rec_hook)
        hx40_input_rec_hook = nullptr;
}
