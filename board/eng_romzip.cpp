#include "board/eng_romzip.h"

#include "board/eng_romzip_hook.h"
#include "board/eng_zipread.h"
#include "board/hx40_game.h"
#include "board/platform/plat.h"

#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

char g_why_chip[48];
char g_why[240];
bool (*g_eng_romzip_replace)(const char* src, const char* dst) = plat_replace_file;

#if defined(__GNUC__)
#define ROMZIP_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ROMZIP_PRINTF(f, a)
#endif

namespace {

ROMZIP_PRINTF(3, 4) void put_msg(char* msg, size_t msg_size, const char* fmt, ...)
{
    if (!msg || msg_size == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, msg_size, fmt, ap);
    va_end(ap);
}

// "%s/%s" into a path buffer; false when it does not fit, so a cut path never
// names some other file.
bool join_path(char (&out)[1024], const char* a, const char* b)
{
    int n = std::snprintf(out, sizeof out, "%s/%s", a, b);
    return n >= 0 && size_t(n) < sizeof out;
}

uint8_t ascii_lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

bool name_is(const uint8_t* name, uint64_t n, const char* want)
{
    size_t len = std::strlen(want);
    if (len != n)
        return false;
    for (size_t i = 0; i < len; i++)
        if (ascii_lower(name[i]) != uint8_t(want[i]))
            return false;
    return true;
}

// How well a member name fits one row; -1 when not at all.
int match_rank(const uint8_t* name, uint64_t n, const hx40_rom& row)
{
    if (!row.disk_name)
        return -1;
    if (name_is(name, n, row.zip_name ? row.zip_name : row.disk_name))
        return 2;
    if (row.other_name && name_is(name, n, row.other_name))
        return 2;
    if (!row.zip_name)
        return -1;
    if (name_is(name, n, row.disk_name))
        return 1;
    for (uint64_t i = n; i > 0; i--) {
        if (eng_zip_is_sep(name[i - 1]))
            return name_is(name + i, n - i, row.disk_name) ? 0 : -1;
    }
    return -1;
}

// The first row, in table order, that a member name fits, with its rank; -1
// when none does.
int match_row(const uint8_t* name, uint64_t n, const hx40_rom* roms, int count, int* rank)
{
    for (int i = 0; i < count; i++) {
        *rank = match_rank(name, n, roms[i]);
        if (*rank >= 0)
            return i;
    }
    return -1;
}

const char* base_name(const char* path)
{
    const char* b = path;
    for (const char* s = path; *s; s++)
        if (*s == '/' || *s == '\\')
            b = s + 1;
    return b;
}

// Why a row's member could not be used. Each row keeps its own, so that every
// file still missing at the end is named with its reason.
enum class why_kind : uint8_t { none, size, damaged, checksum, method };

struct row_why {
    why_kind kind = why_kind::none;
    uint32_t method = 0;
    std::string zip;     // the zip's file name
    std::string text;    // the whole warning
    // With none: the folder of zip that holds a file of the row's name where
    // it is not taken from.
    std::string folder;
};

// What a walk leaves for the message beyond its count.
struct walk_notes {
    std::vector<row_why> rows;  // one for each row of the table
};

// A name from a zip as a message can hold it: valid UTF-8 whatever its
// bytes, a control character or a byte of no character said as '?', and cut
// after `most` bytes at a character's boundary, with "..." where it is cut.
std::string shown_name(const uint8_t* p, uint32_t n, uint32_t most)
{
    std::string out;
    uint32_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        uint32_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // A lead byte of no shortest form (0xC0, 0xC1, beyond U+10FFFF), or
        // a sequence cut short, is no character.
        if (len > 1 && (c == 0xC0 || c == 0xC1 || c > 0xF4 || i + len > n))
            len = 0;
        for (uint32_t k = 1; k < len; k++)
            if ((p[i + k] & 0xC0) != 0x80)
                len = 0;
        if (len == 3 && ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0)))
            len = 0;
        if (len == 4 && ((c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] >= 0x90)))
            len = 0;
        const uint32_t shown = len == 0 ? 1 : len;
        if (out.size() + shown > most)
            return out + "...";
        if (len == 0 || c < 0x20 || c == 0x7F)
            out += '?';
        else
            out.append(reinterpret_cast<const char*>(p + i), len);
        i += len == 0 ? 1 : len;
    }
    return out;
}

ROMZIP_PRINTF(6, 7)
void warn_member(const hx40_rom& row, row_why* why, why_kind kind, uint32_t method, const char* zip_file,
                 const char* fmt, ...)
{
    std::snprintf(g_why_chip, sizeof g_why_chip, "%s", row.disk_name);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_why, sizeof g_why, fmt, ap);
    va_end(ap);
    if (why) {
        why->kind = kind;
        why->method = method;
        why->zip = zip_file;
        why->text = g_why;
    }
}

enum class write_outcome : uint8_t {
    written,
    not_file,       // what has the name is no regular file
    failed,         // the file could not be written; err says why
    kept,           // a file there could not be moved aside to be replaced; err says why
    folder_closed,  // no file was there, and the folder took none; err says why
};

struct write_result {
    write_outcome outcome = write_outcome::failed;
    int err = 0;        // why the file could not be written (0 when the system gave no reason)
    std::string aside;  // where the file that was there is kept, once replaced or when it cannot go back
};

// Each file is written whole to a new temporary file beside it and moved
// over its name in one step, so a full disk or a failed move leaves the old
// file or none, never part of one; whatever already holds a temporary name
// is left as it is. A file that was there is never lost: it is moved aside
// first, and back when the move fails, so it keeps its read-only mark too.
// A folder that takes no temporary file can keep no file aside either:
// nothing there is written over in place.
write_result write_rom(const char* path, const uint8_t* data, uint32_t len)
{
    write_result w{};
    const bool there = plat_name_taken(path);
    // Only a regular file is replaced: opening a pipe would wait for a reader.
    if (plat_file_exists(path) && plat_file_size(path) < 0) {
        w.outcome = write_outcome::not_file;
        return w;
    }
    const plat_bytes bytes{data, len};
    std::string tmp;
    errno = 0;
    FILE* f = plat_create_temp(path, "wb", &tmp);
    if (!f) {
        w.err = errno;
        w.outcome = there ? write_outcome::kept : write_outcome::folder_closed;
        return w;
    }
    if (!plat_fill_file(f, plat_write_bytes, &bytes)) {
        w.err = errno;
        plat_remove(tmp.c_str());
        return w;
    }
    if (there && !plat_move_aside(path, ".before-zip", &w.aside)) {
        w.err = errno;
        w.outcome = write_outcome::kept;
        w.aside.clear();
        plat_remove(tmp.c_str());
        return w;
    }
    errno = 0;
    if (g_eng_romzip_replace(tmp.c_str(), path)) {
        w.outcome = write_outcome::written;
        return w;
    }
    w.err = errno;
    plat_remove(tmp.c_str());
    // Where the file cannot go back either, its message says where it is.
    if (!w.aside.empty() && plat_replace_file(w.aside.c_str(), path))
        w.aside.clear();
    return w;
}

bool denied(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// The member a row takes from the zip, as the walk chose it.
struct member_ref {
    const uint8_t* name;
    uint32_t name_len;
    uint64_t data_off;
    uint32_t method, crc, csize, usize;
    bool same;  // the folder's file already holds exactly this member
};

struct row_state {
    int32_t best;     // rank of the member chosen so far, -1 none
    int32_t written;  // 1 once the chosen member is in the folder's file
    int32_t file;     // the folder's file: 0 not read yet, 1 file_crc holds its CRC, -1 absent or unusable
    uint32_t file_crc;
    bool read_failed; // a file there, of any size, could not be opened for reading
    int32_t read_err; // why, or 0 when the system gave no reason
    member_ref chosen;
};

// The CRC-32 of a regular file of exactly `size` bytes, read in pieces; false
// for anything else by that name, with *open_failed set (and the system's
// reason in *open_err) when a regular file is there, of any size, that
// cannot be opened.
bool file_crc(const char* path, uint32_t size, uint32_t* crc, bool* open_failed, int32_t* open_err)
{
    *open_failed = false;
    *open_err = 0;
    const int64_t have = plat_file_size(path);
    if (have < 0)
        return false;
    errno = 0;
    FILE* f = plat_fopen(path, "rb");
    if (!f) {
        *open_failed = true;
        *open_err = errno;
        return false;
    }
    if (have != int64_t(size)) {
        std::fclose(f);
        return false;
    }
    uLong c = crc32(0, nullptr, 0);
    uint8_t buf[65536];
    uint64_t got = 0;
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        if (n == 0)
            break;
        c = crc32(c, buf, uInt(n));
        got += n;
    }
    std::fclose(f);
    *crc = uint32_t(c);
    return got == size;
}

enum class rom_state { ok, missing, not_file, unreadable, wrong_size };

// A ROM file is usable when it is a regular file that opens and has the row's
// exact size. Nothing else by its name is opened: a pipe or a device would
// hold up the start-up. *err: why a file there cannot be opened.
rom_state check_row(const char* rom_dir, const hx40_rom& row, int64_t* size_out, int* err)
{
    char path[1024];
    *size_out = -1;
    *err = 0;
    if (!join_path(path, rom_dir, row.disk_name) || !plat_file_exists(path))
        return rom_state::missing;
    const int64_t size = plat_file_size(path);
    if (size < 0)
        return rom_state::not_file;
    errno = 0;
    FILE* f = plat_fopen(path, "rb");
    if (!f) {
        *err = errno;
        return rom_state::unreadable;
    }
    std::fclose(f);
    *size_out = size;
    return size == int64_t(row.size) ? rom_state::ok : rom_state::wrong_size;
}

// One line for each file of the set that cannot be used, and why.
void report_rows(const char* rom_dir, const hx40_rom* roms, int count)
{
    for (int i = 0; i < count; i++) {
        int64_t size = -1;
        int err = 0;
        switch (check_row(rom_dir, roms[i], &size, &err)) {
        case rom_state::ok:
            break;
        case rom_state::missing:
            std::printf("%s/%s is missing\n", rom_dir, roms[i].disk_name);
            break;
        case rom_state::not_file:
            std::printf("%s/%s is not a file\n", rom_dir, roms[i].disk_name);
            break;
        case rom_state::unreadable:
            std::printf("%s/%s cannot be read (%s)\n", rom_dir, roms[i].disk_name, plat_reason(err));
            break;
        case rom_state::wrong_size:
            std::printf("%s/%s is %lld bytes, not the %u bytes this game uses\n", rom_dir, roms[i].disk_name,
                        (long long)size, unsigned(roms[i].size));
            break;
        }
    }
    std::fflush(stdout);
}

// Looks at one place a zip is sought: 1 when a zip there can be read, 0 when
// nothing has that name, -1 when what is there cannot be used, said in why
// (when given).
int zip_at(const char* path, char* why, size_t why_size)
{
    if (!plat_name_taken(path))
        return 0;
    // Only a regular file is opened: a pipe by that name would block. A name
    // that leads to nothing (a link to a file gone) is opened only to learn
    // the system's reason.
    if (plat_file_exists(path)) {
        const int64_t size = plat_file_size(path);
        if (size < 0) {
            put_msg(why, why_size, "%s is not a file", path);
            return -1;
        }
        if (size == 0) {
            put_msg(why, why_size, "%s is empty: it is damaged or incomplete (download it again)", path);
            return -1;
        }
    }
    errno = 0;
    FILE* f = plat_fopen(path, "rb");
    if (!f) {
        put_msg(why, why_size, "%s cannot be read (%s)", path, plat_reason(errno));
        return -1;
    }
    std::fclose(f);
    return 1;
}

// Does every row of the table have a member inside the folder of that length?
bool whole_set_in(const eng_zip_view& z, uint64_t cd_off, uint32_t entries, uint32_t folder, const hx40_rom* roms,
                  int count)
{
    std::vector<bool> has(size_t(count), false);
    uint64_t p = cd_off;
    eng_zip_entry e;
    int rank = -1;
    for (uint32_t i = 0; i < entries && eng_zip_next_entry(z, &p, &e); i++) {
        if (eng_zip_mac_extra(e) || e.n < folder)
            continue;
        const int row = match_row(e.name + folder, e.n - folder, roms, count, &rank);
        if (row >= 0)
            has[size_t(row)] = true;
    }
    for (bool h : has)
        if (!h)
            return false;
    return count > 0;
}

// One pass of a zip in memory over the ROM folder: first the choice of a
// member for each row, then the writes.
struct walk {
    eng_zip_view z{};
    const char* zip_file = nullptr;  // the zip's file name, as messages give it
    const char* rom_dir = nullptr;
    const hx40_rom* roms = nullptr;
    int count = 0;
    walk_notes* notes = nullptr;
    const eng_romzip_held* held = nullptr;
    row_state* rows = nullptr;
    uint8_t* out = nullptr;  // the member last unpacked
    uint64_t cd_off = 0;     // the central directory, its entries, and the folder stripped from their names
    uint32_t entries = 0;
    uint32_t strip = 0;
    bool made = false;       // the ROM folder is there, made or found
    int mkdir_err = 0;       // else why it could not be made
    walk() = default;
    walk(const walk&) = delete;
    walk& operator=(const walk&) = delete;
    ~walk()
    {
        std::free(rows);
        std::free(out);
    }
    // A file of the folder that no member of other data replaces.
    bool is_held(int row) const
    {
        for (int i = 0; held && i < held->count; i++)
            if (held->names[i] && std::strcmp(held->names[i], roms[row].disk_name) == 0)
                return true;
        return false;
    }
    row_why* why_of(int row) const
    {
        return notes && size_t(row) < notes->rows.size() ? &notes->rows[size_t(row)] : nullptr;
    }
};

// Unpacks a member whole into w.out and checks it against its CRC-32. 1:
// done; 0: the member cannot be used (warned where the user can mend it);
// -1: out of memory.
int unpack(walk& w, int row_i, const member_ref& m)
{
    const hx40_rom& row = w.roms[row_i];
    std::free(w.out);
    w.out = static_cast<uint8_t*>(std::malloc(m.usize ? m.usize : 1));
    if (!w.out)
        return -1;
    const int name_len = int(m.name_len);
    const char* name_txt = reinterpret_cast<const char*>(m.name);
    const uint8_t* data = w.z.p + m.data_off;
    if (m.method == 0 && m.csize == m.usize) {
        std::memcpy(w.out, data, m.usize);
    } else if (m.method == 8) {
        int rc = eng_zip_inflate_exact(data, m.csize, w.out, m.usize);
        if (rc < 0)
            return 0;
        if (rc == 0) {
            warn_member(row, w.why_of(row_i), why_kind::damaged, 0, w.zip_file,
                        "\"%.*s\" in %s cannot be decompressed (the zip is damaged)", name_len, name_txt, w.zip_file);
            return 0;
        }
    } else {
        warn_member(row, w.why_of(row_i), why_kind::method, m.method, w.zip_file,
                    "\"%.*s\" in %s is compressed with method %u, which this program cannot read (re-zip it "
                    "with ordinary Deflate or Store)",
                    name_len, name_txt, w.zip_file, unsigned(m.method));
        return 0;
    }
    if (uint32_t(crc32(0, w.out, m.usize)) != m.crc) {
        warn_member(row, w.why_of(row_i), why_kind::checksum, 0, w.zip_file,
                    "\"%.*s\" in %s fails its checksum (the zip is damaged)", name_len, name_txt, w.zip_file);
        return 0;
    }
    return 1;
}

// A zip that keeps the files in one folder of its own (as some sites and
// packers make them) is read from inside it when the whole set is there:
// the length of the folder's name to strip from each member's, else 0.
uint32_t folder_to_strip(const walk& w)
{
    const uint8_t* folder = nullptr;
    const uint32_t strip = eng_zip_one_folder(w.z, w.cd_off, w.entries, &folder);
    return strip && whole_set_in(w.z, w.cd_off, w.entries, strip, w.roms, w.count) ? strip : 0;
}

// A member that no row takes whose last part is a row's file name: the row
// is noted as in the zip, inside that member's folder (the first such one).
void note_folder(walk& w, const eng_zip_entry& e)
{
    uint32_t sep = e.n;
    while (sep > 0 && !eng_zip_is_sep(e.name[sep - 1]))
        sep--;
    if (sep == 0 || sep == e.n)
        return;
    for (int i = 0; i < w.count; i++) {
        row_why* why = w.why_of(i);
        if (!why || why->kind != why_kind::none || !why->folder.empty() ||
            !name_is(e.name + sep, e.n - sep, w.roms[i].disk_name))
            continue;
        // The folder as deep as it goes, said as a name the message can hold.
        why->folder = shown_name(e.name, sep, 80);
        why->zip = w.zip_file;
        return;
    }
}

// For each row the best member that can be used. A member that the folder's
// file already holds, by its CRC-32, is not unpacked at all. False: out of
// memory.
bool choose_members(walk& w)
{
    const uint32_t strip = w.strip;
    uint64_t p = w.cd_off;
    eng_zip_entry e;
    for (uint32_t i = 0; i < w.entries && eng_zip_next_entry(w.z, &p, &e); i++) {
        if (strip && (eng_zip_mac_extra(e) || e.n < strip))
            continue;
        int rank = -1;
        const int row_i = match_row(e.name + strip, e.n - strip, w.roms, w.count, &rank);
        if (row_i < 0)
            note_folder(w, e);
        if (row_i < 0 || rank <= w.rows[row_i].best)
            continue;
        const hx40_rom& row = w.roms[row_i];
        row_state& rs = w.rows[row_i];
        if (e.usize != row.size) {
            warn_member(row, w.why_of(row_i), why_kind::size, 0, w.zip_file,
                        "\"%.*s\" in %s is %u bytes, not the %u bytes this game uses (a different or damaged dump)",
                        int(e.n), reinterpret_cast<const char*>(e.name), w.zip_file, unsigned(e.usize),
                        unsigned(row.size));
            continue;
        }
        uint64_t data_off = 0;
        if (!eng_zip_data_at(w.z, e, &data_off))
            continue;
        member_ref m{e.name, e.n, data_off, e.method, e.crc, e.csize, e.usize, false};
        if (rs.file == 0) {
            char path[1024];
            rs.file = join_path(path, w.rom_dir, row.disk_name) &&
                              file_crc(path, row.size, &rs.file_crc, &rs.read_failed, &rs.read_err)
                          ? 1
                          : -1;
        }
        m.same = rs.file == 1 && rs.file_crc == e.crc;
        if (!m.same) {
            const int rc = unpack(w, row_i, m);
            if (rc < 0)
                return false;
            if (rc == 0)
                continue;
        }
        rs.best = rank;
        rs.chosen = m;
    }
    return true;
}

// The user's message for a file that could not be written. A folder the
// player may not write is the common case: said so, with what to do, rather
// than only which file failed.
void say_write_failure(const walk& w, int row_i, const write_result& r, char* msg, size_t msg_size)
{
    const row_state& rs = w.rows[row_i];
    const char* rom_dir = w.rom_dir;
    const char* disk = w.roms[row_i].disk_name;
    if (!w.made && denied(w.mkdir_err)) {
        put_msg(msg, msg_size,
                "cannot make the folder %s (%s): this program's folder cannot be written; move the program "
                "into a folder you may write to",
                rom_dir, plat_reason(w.mkdir_err));
    } else if (r.outcome == write_outcome::kept && rs.read_failed) {
        // The file itself is what stands in the way, and the folder keeps it
        // from being replaced.
        if (denied(r.err))
            put_msg(msg, msg_size, "%s/%s cannot be read (%s), and the folder %s cannot be written to replace it (%s)",
                    rom_dir, disk, plat_reason(rs.read_err), rom_dir, plat_reason(r.err));
        else
            put_msg(msg, msg_size, "%s/%s cannot be read (%s), and it cannot be replaced (%s)", rom_dir, disk,
                    plat_reason(rs.read_err), plat_reason(r.err));
    } else if (r.outcome == write_outcome::kept) {
        const int name_len = int(rs.chosen.name_len);
        const char* name_txt = reinterpret_cast<const char*>(rs.chosen.name);
        if (denied(r.err))
            put_msg(msg, msg_size,
                    "%s/%s is kept as it is: the folder %s cannot be written to keep it aside and unpack \"%.*s\" "
                    "from %s (%s)",
                    rom_dir, disk, rom_dir, name_len, name_txt, w.zip_file, plat_reason(r.err));
        else
            put_msg(msg, msg_size, "%s/%s is kept as it is: it cannot be moved aside to unpack \"%.*s\" from %s (%s)",
                    rom_dir, disk, name_len, name_txt, w.zip_file, plat_reason(r.err));
    } else if (r.outcome == write_outcome::folder_closed && denied(r.err)) {
        put_msg(msg, msg_size,
                "cannot write %s/%s: the folder %s cannot be written (%s); move the program into a folder "
                "you may write to",
                rom_dir, disk, rom_dir, plat_reason(r.err));
    } else if (r.outcome == write_outcome::not_file) {
        put_msg(msg, msg_size, "cannot write %s/%s", rom_dir, disk);
    } else {
        put_msg(msg, msg_size, "cannot write %s/%s (%s)", rom_dir, disk, plat_reason(r.err));
    }
    if (msg && !r.aside.empty()) {
        const size_t n = std::strlen(msg);
        put_msg(msg + n, msg_size - n, "; the file that was there is kept as %s", r.aside.c_str());
    }
}

// A line about the player's own files: in the log, and on the console the
// program was started from.
void say_to_player(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    plat_console_write(line.c_str());
}

// The line for a file the zip replaced, with the name the file that was
// there is kept under, since the player's own file has moved; nothing is
// said where no file was.
void say_replaced(const walk& w, int row_i, const char* path, const std::string& aside)
{
    if (aside.empty())
        return;
    const row_state& rs = w.rows[row_i];
    const int name_len = int(rs.chosen.name_len);
    const char* name_txt = reinterpret_cast<const char*>(rs.chosen.name);
    char line[2400];
    if (rs.read_failed)
        std::snprintf(line, sizeof line, "%s could not be read (%s): replaced by \"%.*s\" in %s", path,
                      plat_reason(rs.read_err), name_len, name_txt, w.zip_file);
    else if (rs.file == 1)
        std::snprintf(line, sizeof line, "%s held other data than \"%.*s\" in %s: unpacked again", path, name_len,
                      name_txt, w.zip_file);
    else
        std::snprintf(line, sizeof line, "%s is replaced by \"%.*s\" in %s", path, name_len, name_txt, w.zip_file);
    say_to_player(std::string(line) + "; the file that was there is kept as " + aside + "\n");
}

// A zip that holds a row's member twice or more under one name (as broken
// repacks do) is said, with the one taken, so that a failure that follows is
// not read as the build's.
void say_duplicates(const walk& w, int row_i, const char* path)
{
    const member_ref& m = w.rows[row_i].chosen;
    int count = 0, taken = 0;
    uint64_t p = w.cd_off;
    eng_zip_entry e;
    for (uint32_t i = 0; i < w.entries && eng_zip_next_entry(w.z, &p, &e); i++) {
        if (e.n != m.name_len)
            continue;
        bool same = true;
        for (uint32_t k = 0; k < e.n && same; k++)
            same = ascii_lower(e.name[k]) == ascii_lower(m.name[k]);
        if (!same)
            continue;
        count++;
        if (e.name == m.name)
            taken = count;
    }
    if (count < 2 || taken == 0)
        return;
    static const char* const ordinal[] = {"first", "second", "third", "fourth", "fifth"};
    const std::string nth = taken <= 5 ? ordinal[taken - 1] : "number " + std::to_string(taken);
    std::printf("%s holds %d members named \"%.*s\": the %s is taken for %s\n", w.zip_file, count, int(m.name_len),
                reinterpret_cast<const char*>(m.name), nth.c_str(), path);
}

// The line for a member left in the zip because the folder's file is one
// the start-up holds.
void say_held(const walk& w, int row_i)
{
    const row_state& rs = w.rows[row_i];
    char line[2400];
    std::snprintf(line, sizeof line, "\"%.*s\" in %s was not used: %s/%s is %s, and the zip's file is not\n",
                  int(rs.chosen.name_len), reinterpret_cast<const char*>(rs.chosen.name), w.zip_file, w.rom_dir,
                  w.roms[row_i].disk_name, w.held->why ? w.held->why : "kept");
    say_to_player(line);
}

// Writes each chosen member whose data the folder's file does not hold yet;
// a file that already does is not touched, nor its time. The number of rows
// written, or -1 with the reason in msg.
int write_members(walk& w, char* msg, size_t msg_size)
{
    int n_written = 0;
    for (int i = 0; i < w.count; i++) {
        row_state& rs = w.rows[i];
        if (rs.best < 0 || rs.chosen.same)
            continue;
        if (rs.file == 1 && w.is_held(i)) {
            say_held(w, i);
            continue;
        }
        const int rc = unpack(w, i, rs.chosen);
        if (rc < 0) {
            put_msg(msg, msg_size, "out of memory");
            return -1;
        }
        if (rc == 0)
            continue;
        char path[1024];
        write_result r{};
        if (join_path(path, w.rom_dir, w.roms[i].disk_name))
            r = write_rom(path, w.out, rs.chosen.usize);
        if (r.outcome != write_outcome::written) {
            say_write_failure(w, i, r, msg, msg_size);
            return -1;
        }
        say_duplicates(w, i, path);
        say_replaced(w, i, path, r.aside);
        rs.written = 1;
        n_written++;
    }
    std::fflush(stdout);
    return n_written;
}

int extract_walk(const uint8_t* zip, uint64_t size, const char* zip_path, const char* rom_dir, const hx40_rom* roms,
                 int count, char* msg, size_t msg_size, walk_notes* notes, const eng_romzip_held* held)
{
    walk w;
    w.count = count < 0 ? 0 : count;
    w.rows = static_cast<row_state*>(std::calloc(size_t(w.count) + 1, sizeof(row_state)));
    if (!w.rows) {
        put_msg(msg, msg_size, "out of memory");
        return -1;
    }
    for (int i = 0; i < w.count; i++)
        w.rows[i].best = -1;
    if (!zip || size < k_eng_zip_min_size) {
        put_msg(msg, msg_size, "cannot read %s", zip_path);
        return -1;
    }
    w.z = eng_zip_view{zip, size};
    w.zip_file = base_name(zip_path);
    w.rom_dir = rom_dir;
    w.roms = roms;
    w.notes = notes;
    w.held = held;
    uint32_t entries = 0, cd_off = 0;
    if (!eng_zip_find_end(w.z, &entries, &cd_off)) {
        put_msg(msg, msg_size, "%s is not a zip file: it is damaged or incomplete (download it again)", zip_path);
        return -1;
    }
    errno = 0;
    w.made = plat_mkdir(rom_dir) >= 0;
    w.mkdir_err = errno;
    w.cd_off = cd_off;
    w.entries = entries;
    w.strip = folder_to_strip(w);
    if (!choose_members(w)) {
        put_msg(msg, msg_size, "out of memory");
        return -1;
    }
    return write_members(w, msg, msg_size);
}

// Reads a zip file whole and walks it.
int extract_file(const char* zip_path, const char* rom_dir, const hx40_rom* roms, int count, char* msg,
                 size_t msg_size, walk_notes* notes, const eng_romzip_held* held)
{
    // Only a regular file is opened: a pipe by the zip's name would block.
    if (!plat_file_exists(zip_path)) {
        put_msg(msg, msg_size, "cannot open %s", zip_path);
        return -1;
    }
    const int64_t size = plat_file_size(zip_path);
    if (size < int64_t(k_eng_zip_min_size) || uint64_t(size) > k_romzip_max_size) {
        put_msg(msg, msg_size, "cannot read %s", zip_path);
        return -1;
    }
    FILE* f = plat_fopen(zip_path, "rb");
    if (!f) {
        put_msg(msg, msg_size, "cannot open %s", zip_path);
        return -1;
    }
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(size_t(size)));
    uint64_t got = 0;
    if (buf) {
        while (got < uint64_t(size)) {
            size_t want = size_t(uint64_t(size) - got < (1u << 20) ? uint64_t(size) - got : (1u << 20));
            size_t r = std::fread(buf + got, 1, want, f);
            if (r == 0)
                break;
            got += r;
        }
    }
    std::fclose(f);
    if (!buf || got != uint64_t(size)) {
        std::free(buf);
        put_msg(msg, msg_size, "cannot read %s", zip_path);
        return -1;
    }
    int rc = extract_walk(buf, uint64_t(size), zip_path, rom_dir, roms, count, msg, msg_size, notes, held);
    std::free(buf);
    return rc;
}

// What a group of files still missing have in common, after their names.
std::string group_reason(const row_why& w, bool many)
{
    char buf[300];
    switch (w.kind) {
    case why_kind::size:
        std::snprintf(buf, sizeof buf, "of %s in %s than this game uses (a different or damaged dump)",
                      many ? "other sizes" : "another size", w.zip.c_str());
        break;
    case why_kind::damaged:
        std::snprintf(buf, sizeof buf, "cannot be decompressed from %s (the zip is damaged)", w.zip.c_str());
        break;
    case why_kind::checksum:
        std::snprintf(buf, sizeof buf, "%s in %s (the zip is damaged)",
                      many ? "fail their checksums" : "fails its checksum", w.zip.c_str());
        break;
    case why_kind::method:
        std::snprintf(buf, sizeof buf,
                      "compressed in %s with method %u, which this program cannot read (re-zip it with ordinary "
                      "Deflate or Store)",
                      w.zip.c_str(), unsigned(w.method));
        break;
    case why_kind::none:
        buf[0] = 0;
        break;
    }
    return buf;
}

// What is said of the files of the set that no zip could give: the user's
// message names every one of them, each group with its reason, and the log
// lines hold each file's own warning where the message groups them.
struct missing_said {
    std::vector<std::string> log;
    std::string msg;
};

missing_said missing_message(const char* rom_dir, const hx40_rom* roms, int count, const walk_notes& notes,
                             const char* first_zip)
{
    missing_said result;
    std::vector<int> missing;
    for (int i = 0; i < count; i++) {
        int64_t size = -1;
        int err = 0;
        if (check_row(rom_dir, roms[i], &size, &err) != rom_state::ok)
            missing.push_back(i);
    }
    auto why = [&](int i) -> const row_why& { return notes.rows[size_t(i)]; };
    char buf[1200];
    // A file the zip holds only in a folder, where it is not taken from.
    auto in_folder = [](const row_why& w, bool many) {
        return "in " + w.zip + " only inside the folder \"" + w.folder + "\": " + (many ? "they" : "it") +
               " must be at the top level of the zip";
    };
    if (missing.size() == 1) {
        const int i = missing[0];
        const char* disk = roms[i].disk_name;
        if (why(i).kind != why_kind::none) {
            std::snprintf(buf, sizeof buf, "%s cannot be used: %s", disk, why(i).text.c_str());
        } else if (!why(i).folder.empty()) {
            std::snprintf(buf, sizeof buf, "still missing %s -- %s", disk, in_folder(why(i), false).c_str());
        } else {
            char place[160];
            std::snprintf(place, sizeof place, "at the top level of the zip");
            if (roms[i].zip_name)
                std::snprintf(place, sizeof place, "at %s, or anywhere else in the zip", roms[i].zip_name);
            std::snprintf(buf, sizeof buf,
                          "still missing %s -- no file of that name in %s (it belongs %s); if your MAME set keeps it "
                          "in a separate zip, copy it from that zip into the folder %s as %s, or add it to %s "
                          "(docs/ROM_CHECKSUMS.md lists the files this game uses)",
                          disk, first_zip, place, rom_dir, disk, first_zip);
        }
        result.msg = buf;
        return result;
    }
    // Several: the log has each file's own warning; the message groups the
    // files by what keeps them out, in table order.
    for (int i : missing)
        if (why(i).kind != why_kind::none)
            result.log.push_back(std::string(rom_dir) + "/" + roms[i].disk_name + " cannot be used: " + why(i).text);
    std::string& out = result.msg;
    out = "still missing " + std::to_string(missing.size()) + " files -- ";
    std::vector<bool> said(missing.size(), false);
    bool absent = false;
    for (size_t g = 0; g < missing.size(); g++) {
        if (said[g])
            continue;
        const row_why& key = why(missing[g]);
        std::string names;
        int in_group = 0;
        for (size_t k = g; k < missing.size(); k++) {
            const row_why& w = why(missing[k]);
            if (said[k] || w.kind != key.kind || w.method != key.method || w.zip != key.zip || w.folder != key.folder)
                continue;
            said[k] = true;
            in_group++;
            names += (names.empty() ? "" : ", ") + std::string(roms[missing[k]].disk_name);
        }
        if (g > 0)
            out += "; ";
        out += names + ": ";
        if (key.kind != why_kind::none) {
            out += group_reason(key, in_group > 1);
        } else if (!key.folder.empty()) {
            out += in_folder(key, in_group > 1);
        } else {
            out += std::string("not in ") + first_zip;
            absent = true;
        }
    }
    if (absent)
        out += std::string("; if your MAME set keeps them in a separate zip, copy them from that zip into the ") +
               "folder " + rom_dir + " under these names, or add them to " + first_zip +
               " (docs/ROM_CHECKSUMS.md lists the files this game uses and their names in the zip)";
    return result;
}

} // namespace

const char* eng_romzip_missing(const char* rom_dir, const hx40_rom* roms, int count)
{
    for (int i = 0; i < count; i++) {
        int64_t size = -1;
        int err = 0;
        if (check_row(rom_dir, roms[i], &size, &err) != rom_state::ok)
            return roms[i].disk_name;
    }
    return nullptr;
}

int eng_romzip_extract_mem(const uint8_t* zip, uint64_t size, const char* zip_path, const char* rom_dir,
                           const hx40_rom* roms, int count, char* msg, size_t msg_size)
{
    return extract_walk(zip, size, zip_path, rom_dir, roms, count, msg, msg_size, nullptr, nullptr);
}

int eng_romzip_extract(const char* zip_path, const char* rom_dir, const hx40_rom* roms, int count, char* msg,
                       size_t msg_size)
{
    return extract_file(zip_path, rom_dir, roms, count, msg, msg_size, nullptr, nullptr);
}

std::vector<std::string> eng_romzip_places(const char* rom_dir, const char* exe_dir, const char* zip_name)
{
    std::vector<std::string> places;
    char path[1024];
    auto add = [&](const char* dir) {
        if (join_path(path, dir, zip_name))
            places.push_back(path);
    };
    if (std::strlen(zip_name) < sizeof path)
        places.push_back(zip_name);
    // The ROM folder itself, when it is one the player named.
    if (rom_dir && *rom_dir && std::strcmp(rom_dir, "roms") != 0)
        add(rom_dir);
    add("roms");
    if (exe_dir && *exe_dir) {
        add(exe_dir);
        char roms_dir[1024];
        if (join_path(roms_dir, exe_dir, "roms"))
            add(roms_dir);
    }
    return places;
}

bool eng_romzip_autosetup(const char* rom_dir, const char* exe_dir, const char* const* zip_names, int zip_count,
                          const hx40_rom* roms, int count, char* msg, size_t msg_size, const eng_romzip_held* held)
{
    g_why_chip[0] = 0;
    // A folder whose files cannot be looked up can be neither checked nor
    // filled: said once, for the folder, not for each file it would hold.
    const int dir_err = plat_folder_error(rom_dir);
    if (dir_err != 0) {
        put_msg(msg, msg_size, "the folder %s cannot be read (%s)", rom_dir, plat_reason(dir_err));
        return false;
    }
    // A folder that is whole by its sizes is still held against the zip: a
    // file of the right size may hold another set's data.
    const bool whole_before = !eng_romzip_missing(rom_dir, roms, count);
    walk_notes notes;
    notes.rows.resize(size_t(count > 0 ? count : 0));
    int found = 0, written = 0;
    char unusable[1100] = "";  // why the first zip found by its name cannot be used
    for (int z = 0; z < zip_count; z++) {
        const char* name = zip_names[z];
        if (!name)
            continue;
        const std::vector<std::string> cand = eng_romzip_places(rom_dir, exe_dir, name);
        // A zip there that cannot be used does not hide one in a later place;
        // it is named only when no place has one that can.
        const char* path = nullptr;
        for (size_t c = 0; c < cand.size() && !path; c++) {
            const int at = zip_at(cand[c].c_str(), unusable[0] ? nullptr : unusable, sizeof unusable);
            if (at > 0)
                path = cand[c].c_str();
        }
        if (!path)
            continue;
        if (!whole_before) {
            std::printf("Unpacking ROMs from %s into %s ...\n", path, rom_dir);
            std::fflush(stdout);
        }
        const int n = extract_file(path, rom_dir, roms, count, msg, msg_size, &notes, held);
        if (n < 0 && !whole_before)
            return false;
        if (n < 0) {
            // The zip could not check the folder; its files are still whole.
            std::printf("the ROM files in %s are used as they are: %s\n", rom_dir, msg);
            std::fflush(stdout);
            put_msg(msg, msg_size, "%s", "");
            continue;
        }
        found++;
        written += n;
    }

    const char* missing = eng_romzip_missing(rom_dir, roms, count);
    if (!missing) {
        if (!whole_before || written > 0) {
            std::printf("ROMs unpacked.\n");
            std::fflush(stdout);
        }
        return true;
    }
    const char* first_zip = zip_count > 0 && zip_names[0] ? zip_names[0] : "";
    if (found == 0) {
        report_rows(rom_dir, roms, count);
        if (unusable[0])
            put_msg(msg, msg_size, "%s", unusable);
        else
            put_msg(msg, msg_size, "no %s found", first_zip);
    } else {
        const missing_said said = missing_message(rom_dir, roms, count, notes, first_zip);
        for (const std::string& line : said.log)
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        put_msg(msg, msg_size, "%s", said.msg.c_str());
    }
    return false;
}
