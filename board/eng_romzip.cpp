#include "board/eng_romzip.h"

#include "board/eng_fail.h"
#include "board/eng_romzip_hook.h"
#include "board/eng_zipread.h"
#include "board/hx40_game.h"
#include "board/platform/plat.h"
#include "board/platform/plat_utf.h"

#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

std::string g_why_chip;
std::string g_why;
bool (*g_eng_romzip_replace)(const char* src, const char* dst) = plat_replace_file;

#if defined(__GNUC__)
#define ROMZIP_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ROMZIP_PRINTF(f, a)
#endif

namespace {

// Whole, however long the names in it are.
ROMZIP_PRINTF(1, 2) std::string strf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string out = eng_vformat(fmt, ap);
    va_end(ap);
    return out;
}

// Into a caller's buffer: cut, where it must be, at a character's boundary.
void copy_out(const std::string& text, char* msg, size_t msg_size)
{
    if (!msg || msg_size == 0)
        return;
    const size_t n = plat_utf8_piece(text, msg_size - 1);
    std::memcpy(msg, text.data(), n);
    msg[n] = 0;
}

std::string path_in(const char* dir, const char* name) { return std::string(dir) + "/" + name; }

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
enum class why_kind : uint8_t { none, size, damaged, stored_sizes, checksum, method, other_revision };

struct row_why {
    why_kind kind = why_kind::none;
    uint32_t method = 0;
    std::string zip;     // the zip's file name
    std::string text;    // the whole warning
    // With none: the folder of zip that holds a file of the row's name where
    // it is not taken from.
    std::string folder;
    // With other_revision: the program the zip holds another revision of.
    std::string revision;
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

// A member's name in a message, shown as a folder's name is: a zip's names
// are anyone's bytes, and may be as long as 65,535 of them.
constexpr uint32_t k_shown_member = 255;
std::string shown_member(const uint8_t* name, uint32_t n) { return shown_name(name, n, k_shown_member); }

void warn_member(const hx40_rom& row, row_why* why, why_kind kind, uint32_t method, const char* zip_file,
                 const std::string& text)
{
    g_why_chip = row.disk_name;
    g_why = text;
    if (why) {
        why->kind = kind;
        why->method = method;
        why->zip = zip_file;
        why->text = g_why;
    }
}

enum class write_outcome : uint8_t {
    written,
    not_file,   // what has the name is no regular file
    no_temp,    // no new file could be made beside the name; err says why
    not_aside,  // the file there could not be moved aside to be replaced; err says why
    failed,     // the new file could not be written or moved over the name; err says why
};

struct write_result {
    write_outcome outcome = write_outcome::failed;
    int err = 0;          // why (0 when the system gave no reason)
    bool there = false;   // something had the name before
    bool folder = false;  // with not_file: a folder has the name
    std::string aside;    // where the file that was there is kept, once replaced or when it cannot go back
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
    w.there = plat_name_taken(path);
    // Only a regular file is replaced: opening a pipe would wait for a reader.
    if (plat_file_exists(path) && plat_file_size(path) < 0) {
        w.outcome = write_outcome::not_file;
        w.folder = plat_is_folder(path);
        return w;
    }
    const plat_bytes bytes{data, len};
    std::string tmp;
    errno = 0;
    FILE* f = plat_create_temp(path, "wb", &tmp);
    if (!f) {
        w.err = errno;
        w.outcome = write_outcome::no_temp;
        return w;
    }
    if (!plat_fill_file(f, plat_write_bytes, &bytes)) {
        w.err = errno;
        w.outcome = write_outcome::failed;
        plat_remove(tmp.c_str());
        return w;
    }
    // The move aside is noted first: a start stopped before the new file is
    // in place leaves the player's file under the kept name, which the next
    // start then names.
    const auto kept = [](const char* src, const char* dst) {
        plat_journal_note_kept(dst, src);
        return plat_move_new(src, dst);
    };
    if (w.there && !plat_move_aside(path, k_romzip_kept_tag, &w.aside, kept)) {
        w.err = errno;
        w.outcome = write_outcome::not_aside;
        w.aside.clear();
        plat_remove(tmp.c_str());
        return w;
    }
    errno = 0;
    const bool replaced = g_eng_romzip_replace(tmp.c_str(), path);
    w.err = errno;
    // Moved in or not, the kept file is the log's to name from here on.
    if (!w.aside.empty())
        plat_journal_forget(w.aside.c_str());
    if (replaced) {
        w.outcome = write_outcome::written;
        return w;
    }
    w.outcome = write_outcome::failed;
    plat_remove(tmp.c_str());
    // Where the file cannot go back either, its message says where it is.
    if (!w.aside.empty() && plat_replace_file(w.aside.c_str(), path))
        w.aside.clear();
    return w;
}

// The member a row takes from the zip, as the walk chose it.
struct member_ref {
    const uint8_t* name;
    uint32_t name_len;
    uint64_t data_off;
    uint32_t method, crc, csize, usize;
    bool same;  // the folder's file already holds exactly this member
};

// What the walk knows of the folder's file of a row.
enum class file_known : uint8_t {
    unread,    // not looked at yet
    crc,       // a file of the row's size, whose CRC-32 is file_crc
    unusable,  // absent, or no file of the row's size that can be read
};

// How a file of a program split over several files is held where some of
// them are missing.
enum class program_hold : uint8_t {
    none,
    translated,  // there, and with the zip's missing files it makes the program
    kept,        // there, and the zip holds another revision of the program
    refused,     // missing, and the zip's member is of another revision
};

struct row_state {
    int32_t best = -1;  // rank of the member chosen so far, -1 none
    program_hold hold = program_hold::none;
    file_known file = file_known::unread;
    uint32_t file_crc = 0;
    bool read_failed = false;  // a file there, of any size, could not be opened for reading
    int32_t read_err = 0;      // why, or 0 when the system gave no reason
    member_ref chosen{};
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

enum class rom_state { ok, missing, too_long, not_file, unreadable, wrong_size };

// A ROM file is usable when it is a regular file that opens and has the row's
// exact size. Nothing else by its name is opened: a pipe or a device would
// hold up the start-up. *err: why a file there cannot be opened.
rom_state check_row(const char* rom_dir, const hx40_rom& row, int64_t* size_out, int* err)
{
    const std::string p = path_in(rom_dir, row.disk_name);
    const char* path = p.c_str();
    *size_out = -1;
    *err = 0;
    // A name the system refuses for its length is told apart on every OS.
    if (!plat_file_exists(path))
        return plat_folder_error(path) == ENAMETOOLONG ? rom_state::too_long : rom_state::missing;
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

// What is wrong with each file of the set that cannot be used, in table
// order; *all_missing: no file of the set is there at all.
std::vector<std::string> unusable_rows(const char* rom_dir, const hx40_rom* roms, int count, bool* all_missing)
{
    std::vector<std::string> lines;
    *all_missing = true;
    for (int i = 0; i < count; i++) {
        int64_t size = -1;
        int err = 0;
        const rom_state st = check_row(rom_dir, roms[i], &size, &err);
        const std::string path = path_in(rom_dir, roms[i].disk_name);
        *all_missing = *all_missing && st == rom_state::missing;
        switch (st) {
        case rom_state::ok:
            break;
        case rom_state::missing:
            lines.push_back(path + " is missing");
            break;
        case rom_state::too_long:
            lines.push_back(path + " is a name too long for this system (" + plat_reason(ENAMETOOLONG) + ")");
            break;
        case rom_state::not_file:
            lines.push_back(path + " is not a file");
            break;
        case rom_state::unreadable:
            lines.push_back(path + " cannot be read (" + plat_reason(err) + ")");
            break;
        case rom_state::wrong_size:
            lines.push_back(strf("%s is %lld bytes, not the %u bytes this game uses", path.c_str(), (long long)size,
                                 unsigned(roms[i].size)));
            break;
        }
    }
    return lines;
}

// The message where no zip was found: every file the player must mend is
// named, as the log names it, up to a few; a folder that holds none of the
// set needs only the zip.
std::string no_zip_message(const std::vector<std::string>& lines, bool all_missing, const char* first_zip)
{
    const std::string none = strf("no %s found", first_zip);
    if (all_missing || lines.empty())
        return none;
    if (lines.size() == 1)
        return lines[0] + ", and " + none;
    constexpr size_t k_named = 5;
    std::string out = std::to_string(lines.size()) + " files cannot be used (";
    for (size_t i = 0; i < lines.size() && i < k_named; i++)
        out += (i ? "; " : "") + lines[i];
    if (lines.size() > k_named)
        out += "; and " + std::to_string(lines.size() - k_named) + " more, which the log names";
    return out + "), and " + none;
}

// Looks at one place a zip is sought: 1 when a zip there can be read, 0 when
// nothing has that name, -1 when what is there cannot be used, said in why
// (when given).
int zip_at(const char* path, std::string* why)
{
    auto say = [&](const std::string& text) {
        if (why)
            *why = text;
        return -1;
    };
    if (!plat_name_taken(path))
        return 0;
    // Only a regular file is opened: a pipe by that name would block. A name
    // that leads to nothing (a link to a file gone) is opened only to learn
    // the system's reason.
    if (plat_file_exists(path)) {
        const int64_t size = plat_file_size(path);
        if (size < 0)
            return say(std::string(path) + " is not a file");
        if (size == 0)
            return say(std::string(path) + " is empty: it is damaged or incomplete (download it again)");
    }
    errno = 0;
    FILE* f = plat_fopen(path, "rb");
    if (!f)
        return say(std::string(path) + " cannot be read (" + plat_reason(errno) + ")");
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
    std::vector<row_state> rows;
    uint8_t* out = nullptr;  // the member last unpacked
    uint64_t cd_off = 0;     // the central directory, its entries, and the folder stripped from their names
    uint32_t entries = 0;
    uint32_t strip = 0;
    bool made = false;       // the ROM folder is there, made or found
    int mkdir_err = 0;       // else why it could not be made
    walk() = default;
    walk(const walk&) = delete;
    walk& operator=(const walk&) = delete;
    ~walk() { std::free(out); }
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
    const std::string name = shown_member(m.name, m.name_len);
    const uint8_t* data = w.z.p + m.data_off;
    if (m.method == 0 && m.csize == m.usize) {
        std::memcpy(w.out, data, m.usize);
    } else if (m.method == 0) {
        // Stored data is its own size: two sizes are a damaged entry, not a
        // method this program lacks.
        warn_member(row, w.why_of(row_i), why_kind::stored_sizes, 0, w.zip_file,
                    strf("\"%s\" in %s is damaged: it is stored, but the zip gives it two sizes, %u and %u bytes "
                         "(download it again)",
                         name.c_str(), w.zip_file, unsigned(m.csize), unsigned(m.usize)));
        return 0;
    } else if (m.method == 8) {
        int rc = eng_zip_inflate_exact(data, m.csize, w.out, m.usize);
        if (rc < 0)
            return 0;
        if (rc == 0) {
            warn_member(row, w.why_of(row_i), why_kind::damaged, 0, w.zip_file,
                        strf("\"%s\" in %s cannot be decompressed (the zip is damaged)", name.c_str(), w.zip_file));
            return 0;
        }
    } else {
        warn_member(row, w.why_of(row_i), why_kind::method, m.method, w.zip_file,
                    strf("\"%s\" in %s is compressed with method %u, which this program cannot read (re-zip it "
                         "with ordinary Deflate or Store)",
                         name.c_str(), w.zip_file, unsigned(m.method)));
        return 0;
    }
    if (uint32_t(crc32(0, w.out, m.usize)) != m.crc) {
        warn_member(row, w.why_of(row_i), why_kind::checksum, 0, w.zip_file,
                    strf("\"%s\" in %s fails its checksum (the zip is damaged)", name.c_str(), w.zip_file));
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
// file already holds, by its CRC-32, is not unpacked at all. Each other one
// is unpacked here only to learn whether it can be used (a damaged member of
// a better name must not displace a sound one) and is unpacked again when it
// is written: so only one member's buffer is held at a time, not the whole
// set's. False: out of memory.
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
                        strf("\"%s\" in %s is %u bytes, not the %u bytes this game uses (a different or damaged "
                             "dump)",
                             shown_member(e.name, e.n).c_str(), w.zip_file, unsigned(e.usize), unsigned(row.size)));
            continue;
        }
        uint64_t data_off = 0;
        if (!eng_zip_data_at(w.z, e, &data_off))
            continue;
        member_ref m{e.name, e.n, data_off, e.method, e.crc, e.csize, e.usize, false};
        if (rs.file == file_known::unread)
            rs.file = file_crc(path_in(w.rom_dir, row.disk_name).c_str(), row.size, &rs.file_crc, &rs.read_failed,
                               &rs.read_err)
                          ? file_known::crc
                          : file_known::unusable;
        m.same = rs.file == file_known::crc && rs.file_crc == e.crc;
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

// A regular file of exactly `size` bytes, whole; false for anything else.
bool read_whole(const std::string& path, uint32_t size, std::vector<uint8_t>* out)
{
    if (plat_file_size(path.c_str()) != int64_t(size))
        return false;
    FILE* f = plat_fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->assign(size, 0);
    size_t got = 0;
    while (got < size) {
        const size_t n = std::fread(out->data() + got, 1, size - got, f);
        if (n == 0)
            break;
        got += n;
    }
    std::fclose(f);
    return got == size;
}

// The chosen member of a row, whole, into part. 1: done; 0: the row has none
// that can be used; -1: out of memory.
int member_bytes(walk& w, int row_i, std::vector<uint8_t>* part)
{
    const row_state& rs = w.rows[size_t(row_i)];
    if (rs.best < 0)
        return 0;
    const int rc = unpack(w, row_i, rs.chosen);
    if (rc > 0)
        part->assign(w.out, w.out + rs.chosen.usize);
    return rc;
}

// Where some files of the program are missing: whether the zip's members for
// them complete the files there into the program, else whether the zip's own
// members of them all are it; where neither, the zip holds another revision,
// and nothing of the program is written from it. False: out of memory.
bool decide_program(walk& w)
{
    const eng_romzip_program* p = w.held ? w.held->program : nullptr;
    if (!p || !p->is_program || p->count <= 0)
        return true;
    const size_t n = size_t(p->count);
    std::vector<int> rows(n, -1);
    std::vector<bool> there(n, false);
    size_t n_there = 0;
    for (size_t k = 0; k < n; k++) {
        for (int i = 0; i < w.count && rows[k] < 0; i++)
            if (p->names[k] && std::strcmp(p->names[k], w.roms[i].disk_name) == 0)
                rows[k] = i;
        if (rows[k] < 0)
            return true;
        int64_t size = -1;
        int err = 0;
        there[k] = check_row(w.rom_dir, w.roms[rows[k]], &size, &err) == rom_state::ok;
        n_there += there[k] ? 1 : 0;
    }
    // All there: each file is held by what it holds. None there: nothing to keep.
    if (n_there == 0 || n_there == n)
        return true;
    // The files there, and the zip's members in place of the missing ones.
    std::vector<std::vector<uint8_t>> parts(n);
    bool fills = true;
    for (size_t k = 0; k < n; k++) {
        const int rc = there[k] ? int(read_whole(path_in(w.rom_dir, w.roms[rows[k]].disk_name),
                                                 w.roms[rows[k]].size, &parts[k]))
                                : member_bytes(w, rows[k], &parts[k]);
        if (rc < 0)
            return false;
        fills = fills && rc > 0;
    }
    const bool makes = fills && p->is_program(parts.data(), p->count);
    if (!makes) {
        // The zip's own program replaces the files there, as any file of
        // other data is replaced.
        bool whole = true;
        for (size_t k = 0; k < n && whole; k++) {
            const row_state& rs = w.rows[size_t(rows[k])];
            if (!there[k] || (rs.best >= 0 && rs.chosen.same))
                continue;
            const int rc = member_bytes(w, rows[k], &parts[k]);
            if (rc < 0)
                return false;
            whole = rc > 0;
        }
        if (whole && fills && p->is_program(parts.data(), p->count))
            return true;
    }
    const char* what = w.held->why ? w.held->why : "the program";
    for (size_t k = 0; k < n; k++) {
        const int i = rows[k];
        row_state& rs = w.rows[size_t(i)];
        rs.hold = there[k] ? (makes ? program_hold::translated : program_hold::kept)
                           : (makes ? program_hold::none : program_hold::refused);
        if (rs.hold != program_hold::refused || rs.best < 0)
            continue;
        // The file is missing, not unusable: the line names it first.
        warn_member(w.roms[i], w.why_of(i), why_kind::other_revision, 0, w.zip_file,
                    strf("%s is missing from %s, and its copy in %s (\"%s\") does not fit the program files there, as "
                         "it is of another revision of %s: put the %s that belongs with those files in %s",
                         w.roms[i].disk_name, w.rom_dir, w.zip_file,
                         shown_member(rs.chosen.name, rs.chosen.name_len).c_str(), what, w.roms[i].disk_name,
                         w.rom_dir));
        if (row_why* why = w.why_of(i))
            why->revision = what;
    }
    return true;
}

// The user's message for a file that could not be written, by what failed.
// A folder the player may not write is the common case: said so, with what
// to do, rather than only which file failed.
std::string say_write_failure(const walk& w, int row_i, const write_result& r)
{
    const row_state& rs = w.rows[size_t(row_i)];
    const char* dir = w.rom_dir;
    const std::string file = path_in(dir, w.roms[row_i].disk_name);
    const std::string member = shown_member(rs.chosen.name, rs.chosen.name_len);
    // Moving the program helps only where the folder is the program's own.
    const char* advice = eng_romzip_own_folder(dir) ? "; move the program into a folder you may write to"
                                                    : "; unpack the zip into it yourself, or name a folder you may "
                                                      "write to";
    std::string m;
    if (!w.made && plat_refuses_new_files(w.mkdir_err)) {
        m = strf("cannot make the folder %s (%s)", dir, plat_reason(w.mkdir_err));
        if (eng_romzip_own_folder(dir))
            m += ": this program's folder cannot be written; move the program into a folder you may write to";
        return m;
    }
    const std::string unreadable = rs.read_failed ? file + " cannot be read (" + plat_reason(rs.read_err) + ")" : "";
    switch (r.outcome) {
    case write_outcome::written:
        break;
    case write_outcome::not_file:
        m = "cannot write " + file +
            (r.folder ? ": a folder has that name" : ": what has that name is not a regular file");
        break;
    case write_outcome::no_temp: {
        const std::string why = plat_temp_reason(file.c_str(), r.err);
        if (plat_refuses_new_files(r.err) && rs.read_failed)
            m = unreadable + ", and the folder " + dir + " cannot be written to replace it (" + why + ")";
        else if (plat_refuses_new_files(r.err) && r.there)
            m = file + " is kept as it is: the folder " + dir + " cannot be written to unpack \"" + member +
                "\" from " + w.zip_file + " (" + why + ")";
        else if (plat_refuses_new_files(r.err))
            m = "cannot write " + file + ": the folder " + dir + " cannot be written (" + why + ")" + advice;
        else if (rs.read_failed)
            m = unreadable + ", and no new file can be made beside it to replace it (" + why + ")";
        else if (r.there)
            m = file + " is kept as it is: no new file can be made beside it to unpack \"" + member + "\" from " +
                w.zip_file + " (" + why + ")";
        else
            m = "cannot write " + file + " (" + why + ")";
        break;
    }
    case write_outcome::not_aside: {
        const std::string why = plat_aside_reason(file.c_str(), k_romzip_kept_tag, r.err);
        if (rs.read_failed)
            m = unreadable + ", and it cannot be moved aside to be replaced (" + why + ")";
        else
            m = file + " is kept as it is: it cannot be moved aside to unpack \"" + member + "\" from " +
                w.zip_file + " (" + why + ")";
        break;
    }
    case write_outcome::failed:
        m = "cannot write " + file + " (" + plat_reason(r.err) + ")";
        break;
    }
    if (!r.aside.empty())
        m += "; the file that was there is kept as " + r.aside;
    return m;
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
void say_replaced(const walk& w, int row_i, const std::string& path, const std::string& aside)
{
    if (aside.empty())
        return;
    const row_state& rs = w.rows[size_t(row_i)];
    const std::string member = "\"" + shown_member(rs.chosen.name, rs.chosen.name_len) + "\" in " + w.zip_file;
    std::string line;
    if (rs.read_failed)
        line = path + " could not be read (" + plat_reason(rs.read_err) + "): replaced by " + member;
    else if (rs.file == file_known::crc)
        line = path + " held other data than " + member + ": unpacked again";
    else
        line = path + " is replaced by " + member;
    say_to_player(line + "; the file that was there is kept as " + aside + "\n");
}

// A zip that holds a row's member twice or more under one name (as broken
// repacks do) is said, with the one taken, so that a failure that follows is
// not read as the build's.
void say_duplicates(const walk& w, int row_i, const std::string& path)
{
    const member_ref& m = w.rows[size_t(row_i)].chosen;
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
    std::printf("%s holds %d members named \"%s\": the %s is taken for %s\n", w.zip_file, count,
                shown_member(m.name, m.name_len).c_str(), nth.c_str(), path.c_str());
}

// The line for a member left in the zip because the folder's file is one
// the start-up holds.
void say_held(const walk& w, int row_i)
{
    const row_state& rs = w.rows[size_t(row_i)];
    // Appended piece by piece: GCC 12 at -O3 warns falsely on one join.
    std::string line = "\"";
    line.append(shown_member(rs.chosen.name, rs.chosen.name_len)).append("\" in ").append(w.zip_file);
    line.append(" was not used: ");
    const std::string path = path_in(w.rom_dir, w.roms[row_i].disk_name);
    if (rs.hold == program_hold::kept)
        line.append("the zip holds another revision of ")
            .append(w.held->why ? w.held->why : "the program")
            .append(", and ")
            .append(path)
            .append(" is kept as it is\n");
    else
        line.append(path).append(" is ").append(w.held->why ? w.held->why : "kept").append(
            ", and the zip's file is not\n");
    say_to_player(line);
}

// Writes each chosen member whose data the folder's file does not hold yet;
// a file that already does is not touched, nor its time. The number of rows
// written, or -1 with the reason in msg.
int write_members(walk& w, std::string* msg)
{
    int n_written = 0;
    for (int i = 0; i < w.count; i++) {
        row_state& rs = w.rows[size_t(i)];
        if (rs.best < 0 || rs.chosen.same || rs.hold == program_hold::refused)
            continue;
        if (rs.file == file_known::crc && (w.is_held(i) || rs.hold != program_hold::none)) {
            say_held(w, i);
            continue;
        }
        const int rc = unpack(w, i, rs.chosen);
        if (rc < 0) {
            *msg = "out of memory";
            return -1;
        }
        if (rc == 0)
            continue;
        const std::string path = path_in(w.rom_dir, w.roms[i].disk_name);
        const write_result r = write_rom(path.c_str(), w.out, rs.chosen.usize);
        if (r.outcome != write_outcome::written) {
            *msg = say_write_failure(w, i, r);
            return -1;
        }
        say_duplicates(w, i, path);
        say_replaced(w, i, path, r.aside);
        n_written++;
    }
    std::fflush(stdout);
    return n_written;
}

int extract_walk(const uint8_t* zip, uint64_t size, const char* zip_path, const char* rom_dir, const hx40_rom* roms,
                 int count, std::string* msg, walk_notes* notes, const eng_romzip_held* held)
{
    walk w;
    w.count = count < 0 ? 0 : count;
    w.rows.assign(size_t(w.count), row_state{});
    if (!zip || size < k_eng_zip_min_size) {
        *msg = strf("cannot read %s", zip_path);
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
        *msg = strf("%s is not a zip file: it is damaged or incomplete (download it again)", zip_path);
        return -1;
    }
    errno = 0;
    w.made = plat_mkdir(rom_dir) >= 0;
    w.mkdir_err = errno;
    w.cd_off = cd_off;
    w.entries = entries;
    w.strip = folder_to_strip(w);
    if (!choose_members(w) || !decide_program(w)) {
        *msg = "out of memory";
        return -1;
    }
    return write_members(w, msg);
}

// Reads a zip file whole and walks it.
int extract_file(const char* zip_path, const char* rom_dir, const hx40_rom* roms, int count, std::string* msg,
                 walk_notes* notes, const eng_romzip_held* held)
{
    // Only a regular file is opened: a pipe by the zip's name would block.
    if (!plat_file_exists(zip_path)) {
        *msg = strf("cannot open %s", zip_path);
        return -1;
    }
    const int64_t size = plat_file_size(zip_path);
    if (size < int64_t(k_eng_zip_min_size) || uint64_t(size) > k_romzip_max_size) {
        *msg = strf("cannot read %s", zip_path);
        return -1;
    }
    FILE* f = plat_fopen(zip_path, "rb");
    if (!f) {
        *msg = strf("cannot open %s", zip_path);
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
        *msg = strf("cannot read %s", zip_path);
        return -1;
    }
    int rc = extract_walk(buf, uint64_t(size), zip_path, rom_dir, roms, count, msg, notes, held);
    std::free(buf);
    return rc;
}

// What a group of files still missing have in common, after their names.
std::string group_reason(const row_why& w, bool many, const char* rom_dir)
{
    switch (w.kind) {
    case why_kind::size:
        return strf("of %s in %s than this game uses (a different or damaged dump)",
                    many ? "other sizes" : "another size", w.zip.c_str());
    case why_kind::damaged:
        return strf("cannot be decompressed from %s (the zip is damaged)", w.zip.c_str());
    case why_kind::stored_sizes:
        return strf("stored in %s with two sizes (the zip is damaged; download it again)", w.zip.c_str());
    case why_kind::checksum:
        return strf("%s in %s (the zip is damaged)", many ? "fail their checksums" : "fails its checksum",
                    w.zip.c_str());
    case why_kind::method:
        return strf("compressed in %s with method %u, which this program cannot read (re-zip it with ordinary "
                    "Deflate or Store)",
                    w.zip.c_str(), unsigned(w.method));
    case why_kind::other_revision:
        return strf("%s in %s %s not fit the program files in %s, as %s of another revision of %s",
                    many ? "their copies" : "its copy", w.zip.c_str(), many ? "do" : "does", rom_dir,
                    many ? "they are" : "it is", w.revision.c_str());
    case why_kind::none:
        break;
    }
    return {};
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
    // A file the zip holds only in a folder, where it is not taken from.
    auto in_folder = [](const row_why& w, bool many) {
        return "in " + w.zip + " only inside the folder \"" + w.folder + "\": " + (many ? "they" : "it") +
               " must be at the top level of the zip";
    };
    if (missing.size() == 1) {
        const int i = missing[0];
        const char* disk = roms[i].disk_name;
        if (why(i).kind == why_kind::other_revision) {
            result.msg = why(i).text;
        } else if (why(i).kind != why_kind::none) {
            result.msg = std::string(disk) + " cannot be used: " + why(i).text;
        } else if (!why(i).folder.empty()) {
            result.msg = std::string("still missing ") + disk + " -- " + in_folder(why(i), false);
        } else {
            const std::string place = roms[i].zip_name
                                          ? strf("at %s, or anywhere else in the zip", roms[i].zip_name)
                                          : std::string("at the top level of the zip");
            result.msg = strf("still missing %s -- no file of that name in %s (it belongs %s); if your MAME set keeps "
                              "it in a separate zip, copy it from that zip into the folder %s as %s, or add it to %s "
                              "(docs/ROM_CHECKSUMS.md lists the files this game uses)",
                              disk, first_zip, place.c_str(), rom_dir, disk, first_zip);
        }
        return result;
    }
    // Several: the log has each file's own warning; the message groups the
    // files by what keeps them out, in table order.
    for (int i : missing)
        if (why(i).kind == why_kind::other_revision)
            result.log.push_back(why(i).text);
        else if (why(i).kind != why_kind::none)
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
            out += group_reason(key, in_group > 1, rom_dir);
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

bool eng_romzip_own_folder(const char* rom_dir)
{
    return rom_dir && (std::strcmp(rom_dir, "roms") == 0 || std::strcmp(rom_dir, "extracted") == 0);
}

int eng_romzip_extract_mem(const uint8_t* zip, uint64_t size, const char* zip_path, const char* rom_dir,
                           const hx40_rom* roms, int count, char* msg, size_t msg_size)
{
    std::string m;
    const int n = extract_walk(zip, size, zip_path, rom_dir, roms, count, &m, nullptr, nullptr);
    copy_out(m, msg, msg_size);
    return n;
}

int eng_romzip_extract(const char* zip_path, const char* rom_dir, const hx40_rom* roms, int count, char* msg,
                       size_t msg_size)
{
    std::string m;
    const int n = extract_file(zip_path, rom_dir, roms, count, &m, nullptr, nullptr);
    copy_out(m, msg, msg_size);
    return n;
}

std::vector<std::string> eng_romzip_places(const char* rom_dir, const char* exe_dir, const char* zip_name)
{
    std::vector<std::string> places;
    places.push_back(zip_name);
    // The ROM folder itself, when it is one the player named.
    if (rom_dir && *rom_dir && std::strcmp(rom_dir, "roms") != 0)
        places.push_back(path_in(rom_dir, zip_name));
    places.push_back(path_in("roms", zip_name));
    if (exe_dir && *exe_dir) {
        places.push_back(path_in(exe_dir, zip_name));
        places.push_back(path_in(path_in(exe_dir, "roms").c_str(), zip_name));
    }
    return places;
}

bool eng_romzip_autosetup(const char* rom_dir, const char* exe_dir, const char* const* zip_names, int zip_count,
                          const hx40_rom* roms, int count, std::string* msg, const eng_romzip_held* held)
{
    msg->clear();
    g_why_chip.clear();
    // A folder whose files cannot be looked up can be neither checked nor
    // filled: said once, for the folder, not for each file it would hold.
    const int dir_err = plat_folder_error(rom_dir);
    if (dir_err == ENAMETOOLONG) {
        *msg = strf("the folder %s is a name too long for this system (%s)", rom_dir, plat_reason(dir_err));
        return false;
    }
    if (dir_err != 0) {
        *msg = strf("the folder %s cannot be read (%s)", rom_dir, plat_reason(dir_err));
        return false;
    }
    // A folder that is whole by its sizes is still held against the zip: a
    // file of the right size may hold another set's data.
    const bool whole_before = !eng_romzip_missing(rom_dir, roms, count);
    walk_notes notes;
    notes.rows.resize(size_t(count > 0 ? count : 0));
    int found = 0, written = 0;
    std::string unusable;  // why the first zip found by its name cannot be used
    for (int z = 0; z < zip_count; z++) {
        const char* name = zip_names[z];
        if (!name)
            continue;
        const std::vector<std::string> cand = eng_romzip_places(rom_dir, exe_dir, name);
        // A zip there that cannot be used does not hide one in a later place;
        // it is named only when no place has one that can.
        const char* path = nullptr;
        for (size_t c = 0; c < cand.size() && !path; c++) {
            const int at = zip_at(cand[c].c_str(), unusable.empty() ? &unusable : nullptr);
            if (at > 0)
                path = cand[c].c_str();
        }
        if (!path)
            continue;
        if (!whole_before) {
            std::printf("Unpacking ROMs from %s into %s ...\n", path, rom_dir);
            std::fflush(stdout);
        }
        const int n = extract_file(path, rom_dir, roms, count, msg, &notes, held);
        if (n < 0 && !whole_before)
            return false;
        if (n < 0) {
            // The zip could not check the folder; its files are still whole.
            std::printf("the ROM files in %s are used as they are: %s\n", rom_dir, msg->c_str());
            std::fflush(stdout);
            msg->clear();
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
        bool all_missing = false;
        const std::vector<std::string> lines = unusable_rows(rom_dir, roms, count, &all_missing);
        for (const std::string& line : lines)
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        *msg = unusable.empty() ? no_zip_message(lines, all_missing, first_zip) : unusable;
    } else {
        const missing_said said = missing_message(rom_dir, roms, count, notes, first_zip);
        for (const std::string& line : said.log)
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        *msg = said.msg;
    }
    return false;
}
