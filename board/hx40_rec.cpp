// Input recording and replay: every change of the board inputs as one text
// line, after a header that carries the EEPROM image the session began with.
#include "board/hx40_rec.h"

#include "board/eng_fail.h"
#include "board/eng_romzip.h"
#include "board/eng_startup.h"
#include "board/hx40_eeprom.h"
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_saves.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "board/rr_runtime.h"
#include "sound/hx40_snd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

bool (*g_hx40_rec_replace)(const char* src, const char* dst) = plat_replace_file;
bool (*g_hx40_rec_move_new)(const char* src, const char* dst) = plat_move_new;

namespace {

constexpr size_t k_image = sizeof g_hx40.eeprom;
constexpr char k_hex[] = "0123456789ABCDEF";

FILE* rec_f = nullptr;
const char* rec_name = nullptr;
// The file written: rec_name itself, or the file a link of the player's by
// that name leads to.
std::string rec_file;
// Where the last whole line ends: a write that fails part way is cut back to
// it, so the recording never ends inside a line.
int64_t rec_whole = 0;
// Until the start-up has succeeded the recording is held here, header first:
// a start that fails must leave the recordings on disk as they were.
bool rec_holding = false;
std::string rec_held;
uint32_t rec_last[7] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};

const char* keep_current = nullptr;
const char* keep_previous = nullptr;

FILE* rep_f = nullptr;
const char* rep_name = nullptr;
int32_t rep_have = 0;
uint32_t rep_ev[8];

const char* tag() { return g_hx40_game ? g_hx40_game->tag : ""; }

// The line the replay reader is on, counted from 1 as it reads.
uint32_t rep_line = 1;

int get(FILE* f)
{
    int c = std::fgetc(f);
    if (c == '\n')
        rep_line++;
    return c;
}

void unget(int c, FILE* f)
{
    if (c == EOF)
        return;
    if (c == '\n')
        rep_line--;
    std::ungetc(c, f);
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_space(int c) { return c == '\n' || is_blank(c); }

// The readers below take exactly what scanf's "%u", "%X", "%2X" and "%31s"
// would, with every field bounded and no value able to overflow.
int skip_space(FILE* f)
{
    int c;
    do
        c = get(f);
    while (is_space(c));
    return c;
}

// White space that stays on the line.
int skip_blank(FILE* f)
{
    int c;
    do
        c = get(f);
    while (is_blank(c));
    return c;
}

int digit_of(int c, int base)
{
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    return d < base ? d : -1;
}

// One "%2X" field: at most two hex digits after white space.
bool read_hex2(FILE* f, uint32_t* out)
{
    int c = skip_space(f);
    uint32_t v = 0;
    int n = 0;
    for (; n < 2; n++) {
        int d = digit_of(c, 16);
        if (d < 0)
            break;
        v = v * 16 + uint32_t(d);
        c = get(f);
    }
    unget(c, f);
    if (n == 0)
        return false;
    *out = v;
    return true;
}

// One "%u" (base 10) or "%X" (base 16) field as the C conversion reads it,
// but never past the end of its line: blanks, an optional sign, for hex an
// optional "0x", then any number of digits. A minus sign negates modulo 2^32;
// a magnitude past 32 bits stays at the largest 32-bit value, as the
// conversion reports an overflow.
bool read_u32(FILE* f, int base, uint32_t* out)
{
    int c = skip_blank(f);
    bool neg = false;
    if (c == '-' || c == '+') {
        neg = c == '-';
        c = get(f);
    }
    uint64_t v = 0;
    int n = 0;
    if (base == 16 && c == '0') {
        n = 1;
        c = get(f);
        if (c == 'x' || c == 'X')
            c = get(f);
    }
    for (;; n++) {
        int d = digit_of(c, base);
        if (d < 0)
            break;
        v = v * uint64_t(base) + uint64_t(d);
        if (v > 0xFFFFFFFFu)
            v = uint64_t(0xFFFFFFFFu) + 1;
        c = get(f);
    }
    unget(c, f);
    if (n == 0)
        return false;
    if (v > 0xFFFFFFFFu)
        *out = 0xFFFFFFFFu;
    else
        *out = neg ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
    return true;
}

// "HX40REC %d %31s ": the magic at the very start, any version, a bounded tag.
int read_header(FILE* f, char* tag_out)
{
    static constexpr char magic[] = "HX40REC";
    for (const char* m = magic; *m; m++)
        if (get(f) != *m)
            return 0;
    int c = skip_space(f);
    if (c == '-' || c == '+')
        c = get(f);
    if (digit_of(c, 10) < 0)
        return 0;
    while (digit_of(c, 10) >= 0)
        c = get(f);
    unget(c, f);
    c = skip_space(f);
    int n = 0;
    while (c != EOF && n < 31 && !is_space(c)) {
        tag_out[n++] = char(c);
        c = get(f);
    }
    tag_out[n] = '\0';
    unget(c, f);
    return n > 0 ? 2 : 1;
}

// The next event: one line of exactly eight fields, blank lines skipped. A
// short line must not borrow fields from the next one, or the replay would
// apply an event nobody recorded and blame the line after the bad one. A line
// that cannot be read ends the replay, logged with its number unless the file
// simply ended.
void read_event()
{
    rep_have = 0;
    int c = skip_space(rep_f);
    if (c == EOF)
        return;
    unget(c, rep_f);
    const uint32_t line = rep_line;
    bool ok = read_u32(rep_f, 10, &rep_ev[0]);
    for (int i = 1; ok && i < 8; i++)
        ok = read_u32(rep_f, 16, &rep_ev[i]);
    if (ok) {
        c = skip_blank(rep_f);
        ok = c == '\n' || c == EOF;
    }
    if (!ok) {
        std::fprintf(stderr, "[%s] %s: line %u cannot be read -- the replay ends here\n", tag(), rep_name, line);
        return;
    }
    rep_have = 1;
}

} // namespace

namespace {

// One event line: the frame in decimal, the seven values in upper-case hex.
std::string event_line(const uint32_t (&v)[7])
{
    return eng_format("%u %X %X %X %X %X %X %X\n", rr_frame, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

// Cuts the recording back to its last whole line once it can be written no
// further. The stream is closed first: what it still holds of the cut line
// would be written again on the way.
void end_at_whole_line()
{
    std::fclose(rec_f);
    rec_f = nullptr;
    if (FILE* f = plat_fopen(rec_file.c_str(), "r+b")) {
        plat_truncate_file(f, rec_whole);
        std::fclose(f);
    }
}

} // namespace

void rec_hook(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2)
{
    if (!rec_f && !rec_holding)
        return;
    const uint32_t v[7] = {buttons, uint32_t(a0), uint32_t(a1), uint32_t(a2), g_hx40_gun_x, g_hx40_gun_y,
                           g_hx40_gun_off};
    if (std::memcmp(v, rec_last, sizeof v) == 0)
        return;
    std::memcpy(rec_last, v, sizeof v);
    const std::string text = event_line(v);
    if (rec_holding) {
        rec_held += text;
        return;
    }
    const bool put = std::fputs(text.c_str(), rec_f) >= 0;
    // The Windows C runtime has no line buffering: each line is pushed out
    // here, so a crash keeps every change before it on both OSes.
    if (std::fflush(rec_f) == 0 && put && !std::ferror(rec_f)) {
        rec_whole += int64_t(text.size());
        return;
    }
    // A recording with a gap would replay other inputs than the session had:
    // it ends at its last whole line.
    end_at_whole_line();
    const std::string line = std::string("[") + tag() + "] " + (rec_name ? rec_name : "the recording") +
                             " cannot be written (the disk is full or the folder cannot be written) -- the recording "
                             "ends at frame " + std::to_string(rr_frame) + "\n";
    hx40_save_failed(hx40_save::recording, line.c_str());
}

int hx40_replay_open(const char* path)
{
    // Only a regular file: a pipe or a device would hold up the start-up.
    rep_line = 1;
    errno = 0;
    rep_f = plat_fopen_file(path);
    const int err = errno;
    if (!rep_f) {
        // Said as it is: a file that is not there is no wrong recording.
        const char* why = !plat_file_exists(path)    ? "there is no such file"
                          : plat_file_size(path) < 0 ? "it is not a file"
                                                     : plat_reason(err);
        eng_fail_log("[%s] %s cannot be opened: %s\n", tag(), path, why);
        return 2;
    }
    char file_tag[32] = "";
    if (read_header(rep_f, file_tag) < 2 || std::strcmp(file_tag, tag()) != 0) {
        eng_fail_log("[%s] %s is not a %s recording\n", tag(), path, tag());
        if (rep_f)
            std::fclose(rep_f);
        rep_f = nullptr;
        return 2;
    }
    for (size_t i = 0; i < k_image; i++) {
        uint32_t b = 0;
        if (!read_hex2(rep_f, &b)) {
            eng_fail_log("[%s] %s: the EEPROM image in its header ends at byte %zu of %zu or holds a "
                         "character that is no hex digit\n", tag(), path, i, k_image);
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

struct session_file {
    std::string name;
    const char* what;
};
std::vector<session_file> session_files;

// What the file a recording would write is to this session, or null when it
// is none of its own. A link is judged by where it leads as well, also when
// nothing is there yet.
const char* session_file_of(const char* path)
{
    std::string name = path;
    for (int hop = 0; hop < 8 && !name.empty(); hop++) {
        for (const session_file& f : session_files)
            if (plat_same_name(name.c_str(), f.name.c_str()))
                return f.what;
        name = plat_link_target(name.c_str());
    }
    return nullptr;
}

// Whether the file at path holds a recording of the game tagged game_tag,
// which a recording may write over.
bool is_recording(const char* path, const char* game_tag)
{
    FILE* f = plat_fopen_file(path);
    if (!f)
        return false;
    // The replay's line count is not this file's.
    const uint32_t line = rep_line;
    char file_tag[32] = "";
    const bool recording = read_header(f, file_tag) == 2 && std::strcmp(file_tag, game_tag) == 0;
    rep_line = line;
    std::fclose(f);
    return recording;
}

// Why the file a recording would replace must stay, said of it as subject
// ("it", or its name), or empty when it may go (what is no file is left to
// the move to say). A read-only mark is the player's wish to keep it, which
// Windows alone would hold to otherwise.
std::string kept_because(const char* path, const std::string& subject, const char* game_tag = tag())
{
    const int64_t size = plat_file_size(path);
    if (size < 0)
        return {};
    if (const int refused = plat_file_write_refusal(path))
        return subject + plat_refusal_words(refused);
    if (size > 0 && !is_recording(path, game_tag))
        return subject + " is neither empty nor a " + game_tag + " recording";
    return {};
}

// The file a recording of path writes. The launcher's session name is taken
// as it stands: its rotation moves names, so a link there moves as a link.
// Any other name is the player's, and a link by it keeps leading to the
// file written; empty when it leads to none. *err: why a link by that name
// leads to no file known, for either (plat_save_target).
std::string written_name(const char* path, int* err)
{
    *err = 0;
    std::string target = plat_save_target(path, err);
    return keep_current && std::strcmp(path, keep_current) == 0 ? std::string(path) : target;
}

// Whether writing file moves the last session's recording first. Another
// name reaches the session's recording only while that is a file of its
// own: through a link there it reaches the player's file elsewhere, which
// is written as any other.
bool rotates(const std::string& file)
{
    if (!keep_current || !keep_previous || !plat_file_exists(file.c_str()))
        return false;
    return file == keep_current ||
           (plat_link_target(keep_current).empty() && plat_same_file(file.c_str(), keep_current));
}

std::string cannot_move_last(const std::string& why)
{
    return std::string("the last session's recording cannot be moved to ") + keep_previous + ": " + why;
}

} // namespace

std::string hx40_record_kept_because(const char* path, const char* game_tag)
{
    return kept_because(path, path, game_tag);
}

bool hx40_record_reads_as(const char* path, const char* game_tag) { return is_recording(path, game_tag); }

void hx40_record_keep_previous(const char* current, const char* previous)
{
    keep_current = current;
    keep_previous = previous;
}

bool hx40_replay_pending(uint32_t* frame)
{
    if (!rep_f || !rep_have)
        return false;
    *frame = rep_ev[0];
    return true;
}

namespace {

// A name the player typed is refused on the console it was typed in too;
// the launcher's own session recording is the player's only in the log.
void say_cannot_write(const char* path, const std::string& why)
{
    const std::string line = std::string("[") + tag() + "] cannot write " + path + ": " + why + "\n";
    if (keep_current && std::strcmp(path, keep_current) == 0)
        hx40_save_say(hx40_save::recording, line.c_str());
    else
        hx40_save_say_typed(hx40_save::recording, line.c_str());
}

} // namespace

bool hx40_record_open(const char* path)
{
    int link_err = 0;
    const std::string file = written_name(path, &link_err);
    std::string why;
    // Opening for writing would empty the file, and the move before it would
    // put the last session's recording in the replay's place: the replay is
    // read from its file for the whole run.
    if (const char* what = session_file_of(path))
        why = what;
    else if (rep_f && plat_same_name(path, rep_name))
        why = "it is the replay this run reads";
    else if (rep_f && rotates(file) && plat_same_name(keep_previous, rep_name))
        why = std::string("moving the last session's recording to ") + keep_previous +
              " would write over the replay this run reads";
    // A folder by that name is said alike on every OS; a link that leads
    // nowhere would make a file the player did not name.
    else if (plat_file_exists(path) && plat_file_size(path) < 0)
        why = "it is not a file";
    else if (file.empty() || (plat_name_taken(path) && !plat_file_exists(path)))
        why = plat_link_reason(link_err != 0 ? link_err : ENOENT);
    // Only a recording, or an empty file, is written over: the move of the
    // last session's recording replaces the previous one instead.
    else if (!rotates(file))
        why = kept_because(file.c_str(), "it");
    else if (std::string kept = kept_because(keep_previous, keep_previous); !kept.empty())
        why = kept + ": the last session's recording cannot be moved over it";
    if (!why.empty()) {
        say_cannot_write(path, why);
        return false;
    }
    rec_name = path;
    rec_file = file;
    rec_held = std::string("HX40REC 1 ") + tag() + " ";
    for (size_t i = 0; i < k_image; i++) {
        rec_held += k_hex[g_hx40.eeprom[i] >> 4];
        rec_held += k_hex[g_hx40.eeprom[i] & 15];
    }
    rec_held += '\n';
    rec_holding = true;
    hx40_input_rec_hook = rec_hook;
    return true;
}

namespace {

// Moves the last session's recording out of file's way, to a free name
// beside the previous one's that *aside takes. Nothing moves when file is
// not it (*aside stays empty). The move is noted first: a start stopped
// before the recording moves on finds it there and puts it back, and no
// clearing of temporary files ever takes that name.
bool move_last_aside(const std::string& file, std::string* aside, std::string* why)
{
    aside->clear();
    if (!rotates(file))
        return true;
    if (plat_file_size(file.c_str()) < 0) {
        *why = "it is not a file";
        return false;
    }
    const bool moved = plat_move_aside(file.c_str(), k_rec_aside_tag, aside, [](const char* src, const char* dst) {
        plat_journal_note_aside(dst, src, keep_previous);
        return g_hx40_rec_move_new(src, dst);
    });
    if (moved)
        return true;
    *why = cannot_move_last(plat_aside_reason(file.c_str(), k_rec_aside_tag, errno));
    aside->clear();
    return false;
}

// Puts the last session's recording back under file, over whatever the new
// one left there; when even that fails, *why says where it is.
void put_back(const std::string& aside, const std::string& file, std::string* why)
{
    if (!aside.empty() && !g_hx40_rec_replace(aside.c_str(), file.c_str()))
        *why += "; the last session's recording is kept as " + aside;
}

// Writes held into a new file beside file and moves it in once it is whole.
// When file is the last session's recording, that moves aside first and over
// the previous one's only once the new one stands, the one step that
// replaces anything: a move that fails leaves both earlier recordings as
// they were. A disk that takes only part of it leaves no cut file. The file
// is then opened again to go on: Windows moves no open file.
FILE* begin_file(const std::string& file, const std::string& held, std::string* why)
{
    std::string tmp;
    errno = 0;
    FILE* f = plat_create_temp(file.c_str(), "wb", &tmp);  // LF line ends on every OS, as the replay reads them
    if (!f) {
        *why = plat_temp_reason(file.c_str(), errno);
        return nullptr;
    }
    const plat_bytes bytes{held.data(), held.size()};
    if (!plat_fill_file(f, plat_write_bytes, &bytes)) {
        *why = plat_reason(errno);
        plat_remove(tmp.c_str());
        return nullptr;
    }
    std::string aside;
    bool stands = move_last_aside(file, &aside, why);
    if (stands) {
        errno = 0;
        stands = g_hx40_rec_replace(tmp.c_str(), file.c_str());
        if (!stands)
            *why = plat_reason(errno);
    }
    if (!stands) {
        plat_remove(tmp.c_str());
        put_back(aside, file, why);
        return nullptr;
    }
    errno = 0;
    if (!aside.empty() && !g_hx40_rec_replace(aside.c_str(), keep_previous)) {
        *why = cannot_move_last(plat_reason(errno));
        put_back(aside, file, why);
        return nullptr;
    }
    errno = 0;
    f = plat_fopen(file.c_str(), "ab");
    if (!f)
        *why = plat_reason(errno);
    return f;
}

} // namespace

bool hx40_record_begin()
{
    if (!rec_holding)
        return false;
    rec_holding = false;
    const std::string held = std::move(rec_held);
    rec_held.clear();
    std::string why;
    FILE* f = begin_file(rec_file, held, &why);
    if (!f) {
        if (hx40_input_rec_hook == rec_hook)
            hx40_input_rec_hook = nullptr;
        say_cannot_write(rec_name, why);
        return false;
    }
    std::setvbuf(f, nullptr, _IOLBF, 4096);
    rec_f = f;
    rec_whole = int64_t(held.size());
    std::fprintf(stderr, "[%s] recording the session's inputs to %s\n", tag(), rec_name);
    return true;
}

void hx40_rec_reset()
{
    if (rec_f)
        std::fclose(rec_f);
    if (rep_f)
        std::fclose(rep_f);
    rec_f = rep_f = nullptr;
    rec_name = rep_name = nullptr;
    rec_file.clear();
    rec_whole = 0;
    rec_holding = false;
    rec_held.clear();
    rep_have = 0;
    keep_current = keep_previous = nullptr;
    g_hx40_rec_replace = plat_replace_file;
    g_hx40_rec_move_new = plat_move_new;
    session_files.clear();
    std::memset(rec_last, 0xFF, sizeof rec_last);
    if (hx40_input_rec_hook == rec_hook)
        hx40_input_rec_hook = nullptr;
}

void hx40_record_guard_session(const hx40_game* g, const char* rom_dir, const char* exe_dir, const char* eeprom_file)
{
    session_files.clear();
    auto add = [](std::string name, const char* what) {
        if (!name.empty())
            session_files.push_back({std::move(name), what});
    };
    const std::string roms = rom_dir ? rom_dir : "";
    for (uint32_t i = 0; g->roms && i < g->rom_count; i++)
        add(plat_path_from(roms, g->roms[i].disk_name), "it is a ROM file of the set this session uses");
    for (const char* zip : hx40_zip_names(g)) {
        if (!zip)
            continue;
        for (std::string& place : eng_romzip_places(roms.c_str(), exe_dir, zip))
            add(std::move(place), "it is where this session looks for its ROM set's zip");
    }
    if (g->log_name)
        add(g->log_name, "it is this session's log");
    add(k_eng_log_previous, "it is the previous session's log");
    add(k_eng_lock, "it is the lock file that keeps a second session out of this folder");
    add(k_eng_unfinished, "it is where a session notes the files it has not finished writing");
    if (eeprom_file)
        add(eeprom_file, "it is the EEPROM file that keeps the game's settings and scores");
    add(k_qoptions_file, "it is the file of the player's settings");
}
