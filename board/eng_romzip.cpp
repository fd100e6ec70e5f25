#include "board/eng_romzip.h"

#include "board/hx40_game.h"
#include "board/platform/plat.h"

#define ZLIB_CONST
#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

char g_why_chip[48];
char g_why[240];

#if defined(__GNUC__)
#define ROMZIP_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ROMZIP_PRINTF(f, a)
#endif

namespace {

constexpr uint32_t k_sig_eocd = 0x06054B50;
constexpr uint32_t k_sig_cd = 0x02014B50;
constexpr uint32_t k_sig_local = 0x04034B50;
constexpr uint64_t k_eocd_len = 22;
constexpr uint64_t k_cd_len = 46;
constexpr uint64_t k_local_len = 30;
constexpr uint64_t k_max_comment = 65535;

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

// Every read of the zip goes through these: a field that does not lie wholly
// inside the file is not read.
struct zip_view {
    const uint8_t* p;
    uint64_t n;
};

bool in_file(const zip_view& z, uint64_t off, uint64_t len) { return off <= z.n && z.n - off >= len; }

bool rd16(const zip_view& z, uint64_t off, uint32_t* v)
{
    if (!in_file(z, off, 2))
        return false;
    *v = uint32_t(z.p[off]) | uint32_t(z.p[off + 1]) << 8;
    return true;
}

bool rd32(const zip_view& z, uint64_t off, uint32_t* v)
{
    if (!in_file(z, off, 4))
        return false;
    *v = uint32_t(z.p[off]) | uint32_t(z.p[off + 1]) << 8 | uint32_t(z.p[off + 2]) << 16 |
         uint32_t(z.p[off + 3]) << 24;
    return true;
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
        if (name[i - 1] == '/' || name[i - 1] == '\\')
            return name_is(name + i, n - i, row.disk_name) ? 0 : -1;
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

ROMZIP_PRINTF(2, 3) void warn_member(const hx40_rom& row, const char* fmt, ...)
{
    std::snprintf(g_why_chip, sizeof g_why_chip, "%s", row.disk_name);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_why, sizeof g_why, fmt, ap);
    va_end(ap);
}

// Inflates exactly `out_len` bytes; anything else (a short, long or broken
// stream) is a failure. -1: the inflater could not start.
int inflate_exact(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -15) != Z_OK)
        return -1;
    zs.next_in = in;
    zs.avail_in = in_len;
    zs.next_out = out;
    zs.avail_out = out_len;
    int rc = inflate(&zs, Z_FINISH);
    bool ok = rc == Z_STREAM_END && zs.total_out == out_len;
    inflateEnd(&zs);
    return ok ? 1 : 0;
}

// Writes the whole file at path. False with the C library's reason in *err
// (0 when it gave none); *opened tells whether the file was opened at all.
bool put_file(const char* path, const uint8_t* data, uint32_t len, int* err, bool* opened)
{
    *err = 0;
    errno = 0;
    FILE* f = plat_fopen(path, "wb");
    *opened = f != nullptr;
    if (!f) {
        *err = errno;
        return false;
    }
    bool ok = std::fwrite(data, 1, len, f) == len;
    if (!ok)
        *err = errno;
    if (std::fclose(f) != 0 && ok) {
        *err = errno;
        ok = false;
    }
    return ok;
}

struct write_result {
    bool ok;
    bool kept;    // a file there could be neither opened for writing nor replaced
    int err;      // why the file could not be written
    int dir_err;  // why it could not be replaced (0 when the system gave no reason)
};

// A file there that cannot be read, or not opened for writing, is replaced
// whole through "<path>.tmp" where the folder allows it: writing in place
// would leave a file that cannot be read as it was.
write_result write_rom(const char* path, const uint8_t* data, uint32_t len, bool unreadable)
{
    write_result w{};
    const bool there = plat_file_exists(path);
    // Only a regular file is replaced: opening a pipe would wait for a reader.
    if (there && plat_file_size(path) < 0)
        return w;
    if (!unreadable) {
        bool opened = false;
        w.ok = put_file(path, data, len, &w.err, &opened);
        if (w.ok || !there || opened)
            return w;
    }
    const std::string tmp = std::string(path) + ".tmp";
    bool opened = false;
    if (put_file(tmp.c_str(), data, len, &w.dir_err, &opened)) {
        errno = 0;
        w.ok = plat_replace_file(tmp.c_str(), path);
        w.dir_err = errno;
    }
    if (!w.ok && opened)
        plat_remove(tmp.c_str());
    w.kept = !w.ok;
    return w;
}

// The system's words for a failure; -1 or 0: it gave none.
const char* reason_of(int err) { return err > 0 ? std::strerror(err) : "the system gave no reason"; }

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
    int32_t read_err; // why a file of the right size there could not be opened for reading, else 0
    member_ref chosen;
};

struct extract_state {
    row_state* rows;
    uint8_t* out;
    ~extract_state()
    {
        std::free(rows);
        std::free(out);
    }
};

// The CRC-32 of a regular file of exactly `size` bytes, read in pieces; false
// for anything else by that name, with the reason in *open_err when such a
// file is there but cannot be opened.
bool file_crc(const char* path, uint32_t size, uint32_t* crc, int32_t* open_err)
{
    *open_err = 0;
    if (plat_file_size(path) != int64_t(size))
        return false;
    errno = 0;
    FILE* f = plat_fopen(path, "rb");
    if (!f) {
        *open_err = errno ? errno : -1;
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

} // namespace

namespace {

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
            std::printf("%s/%s cannot be read (%s)\n", rom_dir, roms[i].disk_name, reason_of(err));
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
        put_msg(why, why_size, "%s cannot be read (%s)", path, reason_of(errno));
        return -1;
    }
    std::fclose(f);
    return 1;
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
    if (count < 0)
        count = 0;
    extract_state st{};
    st.rows = static_cast<row_state*>(std::calloc(size_t(count) + 1, sizeof(row_state)));
    if (!st.rows) {
        put_msg(msg, msg_size, "out of memory");
        return -1;
    }
    for (int i = 0; i < count; i++)
        st.rows[i].best = -1;
    if (!zip || size < k_eocd_len) {
        put_msg(msg, msg_size, "cannot read %s", zip_path);
        return -1;
    }
    const zip_view z{zip, size};
    const char* zip_file = base_name(zip_path);

    uint64_t eocd = 0;
    bool found = false;
    uint64_t lowest = size - k_eocd_len > k_max_comment ? size - k_eocd_len - k_max_comment - 1 : 0;
    for (uint64_t off = size - k_eocd_len + 1; off-- > lowest;) {
        uint32_t sig;
        if (rd32(z, off, &sig) && sig == k_sig_eocd) {
            eocd = off;
            found = true;
            break;
        }
    }
    if (!found) {
        put_msg(msg, msg_size, "%s is not a zip file: it is damaged or incomplete (download it again)", zip_path);
        return -1;
    }
    errno = 0;
    const bool made = plat_mkdir(rom_dir) >= 0;
    const int mkdir_err = errno;

    // Unpacks a member whole into st.out and checks it against its CRC-32.
    // 1: done; 0: the member cannot be used (warned where the user can mend
    // it); -1: out of memory.
    auto unpack = [&](const hx40_rom& row, const member_ref& m) -> int {
        std::free(st.out);
        st.out = static_cast<uint8_t*>(std::malloc(m.usize ? m.usize : 1));
        if (!st.out)
            return -1;
        const int name_len = int(m.name_len);
        const char* name_txt = reinterpret_cast<const char*>(m.name);
        const uint8_t* data = zip + m.data_off;
        if (m.method == 0 && m.csize == m.usize) {
            std::memcpy(st.out, data, m.usize);
        } else if (m.method == 8) {
            int rc = inflate_exact(data, m.csize, st.out, m.usize);
            if (rc < 0)
                return 0;
            if (rc == 0) {
                warn_member(row, "\"%.*s\" in %s cannot be decompressed (the zip is damaged)", name_len, name_txt,
                            zip_file);
                return 0;
            }
        } else {
            warn_member(row,
                        "\"%.*s\" in %s is compressed with method %u, which this program cannot read (re-zip it "
                        "with ordinary Deflate or Store)",
                        name_len, name_txt, zip_file, unsigned(m.method));
            return 0;
        }
        if (uint32_t(crc32(0, st.out, m.usize)) != m.crc) {
            warn_member(row, "\"%.*s\" in %s fails its checksum (the zip is damaged)", name_len, name_txt, zip_file);
            return 0;
        }
        return 1;
    };

    uint32_t entries = 0, cd_off = 0;
    rd16(z, eocd + 10, &entries);
    rd32(z, eocd + 16, &cd_off);

    // First the choice: for each row the best member that can be used. A
    // member that the folder's file already holds, by its CRC-32, is not
    // unpacked at all.
    uint64_t p = cd_off;
    for (uint32_t e = 0; e < entries && in_file(z, p, k_cd_len); e++) {
        uint32_t sig = 0, method = 0, crc = 0, csize = 0, usize = 0, n = 0, xlen = 0, clen = 0, lho = 0;
        if (!rd32(z, p, &sig) || sig != k_sig_cd)
            break;
        rd16(z, p + 10, &method);
        rd32(z, p + 16, &crc);
        rd32(z, p + 20, &csize);
        rd32(z, p + 24, &usize);
        rd16(z, p + 28, &n);
        rd16(z, p + 30, &xlen);
        rd16(z, p + 32, &clen);
        rd32(z, p + 42, &lho);
        // A name that would run past the end of the file ends the walk.
        if (!in_file(z, p + k_cd_len, n))
            break;
        const uint8_t* name = zip + p + k_cd_len;
        const uint64_t next = p + k_cd_len + n + xlen + clen;
        p = next;

        int row_i = -1, rank = -1;
        for (int i = 0; i < count && row_i < 0; i++) {
            rank = match_rank(name, n, roms[i]);
            if (rank >= 0)
                row_i = i;
        }
        if (row_i < 0 || rank <= st.rows[row_i].best)
            continue;
        const hx40_rom& row = roms[row_i];
        row_state& rs = st.rows[row_i];
        if (usize != row.size) {
            warn_member(row, "\"%.*s\" in %s is %u bytes, not the %u bytes this game uses (a different or damaged dump)",
                        int(n), reinterpret_cast<const char*>(name), zip_file, unsigned(usize), unsigned(row.size));
            continue;
        }
        uint32_t lsig = 0, lname = 0, lextra = 0;
        if (!rd32(z, lho, &lsig) || lsig != k_sig_local || !rd16(z, uint64_t(lho) + 26, &lname) ||
            !rd16(z, uint64_t(lho) + 28, &lextra))
            continue;
        const uint64_t data_off = uint64_t(lho) + k_local_len + lname + lextra;
        if (!in_file(z, data_off, csize))
            continue;
        member_ref m{name, n, data_off, method, crc, csize, usize, false};
        if (rs.file == 0) {
            char path[1024];
            rs.file = join_path(path, rom_dir, row.disk_name) && file_crc(path, row.size, &rs.file_crc, &rs.read_err)
                          ? 1
                          : -1;
        }
        m.same = rs.file == 1 && rs.file_crc == crc;
        if (!m.same) {
            const int rc = unpack(row, m);
            if (rc < 0) {
                put_msg(msg, msg_size, "out of memory");
                return -1;
            }
            if (rc == 0)
                continue;
        }
        rs.best = rank;
        rs.chosen = m;
    }

    // Then the writes, each chosen member whose data the folder's file does
    // not hold yet; a file that already does is not touched, nor its time.
    int n_written = 0;
    for (int i = 0; i < count; i++) {
        row_state& rs = st.rows[i];
        if (rs.best < 0 || rs.chosen.same)
            continue;
        const int rc = unpack(roms[i], rs.chosen);
        if (rc < 0) {
            put_msg(msg, msg_size, "out of memory");
            return -1;
        }
        if (rc == 0)
            continue;
        char path[1024];
        write_result w{};
        if (join_path(path, rom_dir, roms[i].disk_name))
            w = write_rom(path, st.out, rs.chosen.usize, rs.read_err != 0);
        if (!w.ok) {
            // A folder the player may not write is the common case: say so,
            // with what to do, rather than only which file failed.
            const char* disk = roms[i].disk_name;
            if (!made && denied(mkdir_err))
                put_msg(msg, msg_size,
                        "cannot make the folder %s (%s): this program's folder cannot be written; move the program "
                        "into a folder you may write to",
                        rom_dir, std::strerror(mkdir_err));
            else if (w.kept) {
                // The file itself is what stands in the way; the folder only
                // where it keeps the file from being replaced.
                char file_why[160];
                std::snprintf(file_why, sizeof file_why, "%s (%s)", rs.read_err ? "cannot be read" : "cannot be written",
                              reason_of(rs.read_err ? rs.read_err : w.err));
                if (denied(w.dir_err))
                    put_msg(msg, msg_size, "%s/%s %s, and the folder %s cannot be written to replace it (%s)", rom_dir,
                            disk, file_why, rom_dir, std::strerror(w.dir_err));
                else if (w.dir_err)
                    put_msg(msg, msg_size, "%s/%s %s, and it cannot be replaced (%s)", rom_dir, disk, file_why,
                            std::strerror(w.dir_err));
                else
                    put_msg(msg, msg_size, "%s/%s %s, and it cannot be replaced", rom_dir, disk, file_why);
            } else if (denied(w.err))
                put_msg(msg, msg_size,
                        "cannot write %s/%s: the folder %s cannot be written (%s); move the program into a folder "
                        "you may write to",
                        rom_dir, disk, rom_dir, std::strerror(w.err));
            else
                put_msg(msg, msg_size, "cannot write %s/%s", rom_dir, disk);
            return -1;
        }
        if (rs.read_err)
            std::printf("%s could not be read (%s): replaced by \"%.*s\" in %s\n", path, reason_of(rs.read_err),
                        int(rs.chosen.name_len), reinterpret_cast<const char*>(rs.chosen.name), zip_file);
        else if (rs.file == 1)
            std::printf("%s held other data than \"%.*s\" in %s: unpacked again\n", path, int(rs.chosen.name_len),
                        reinterpret_cast<const char*>(rs.chosen.name), zip_file);
        rs.written = 1;
        n_written++;
    }
    std::fflush(stdout);
    return n_written;
}

int eng_romzip_extract(const char* zip_path, const char* rom_dir, const hx40_rom* roms, int count, char* msg,
                       size_t msg_size)
{
    // Only a regular file is opened: a pipe by the zip's name would block.
    if (!plat_file_exists(zip_path)) {
        put_msg(msg, msg_size, "cannot open %s", zip_path);
        return -1;
    }
    const int64_t size = plat_file_size(zip_path);
    if (size < int64_t(k_eocd_len) || uint64_t(size) > k_romzip_max_size) {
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
    int rc = eng_romzip_extract_mem(buf, uint64_t(size), zip_path, rom_dir, roms, count, msg, msg_size);
    std::free(buf);
    return rc;
}

bool eng_romzip_autosetup(const char* rom_dir, const char* exe_dir, const char* const* zip_names, int zip_count,
                          const hx40_rom* roms, int count, char* msg, size_t msg_size)
{
    g_why_chip[0] = 0;
    // A folder whose files cannot be looked up can be neither checked nor
    // filled: said once, for the folder, not for each file it would hold.
    const int dir_err = plat_folder_error(rom_dir);
    if (dir_err != 0) {
        put_msg(msg, msg_size, "the folder %s cannot be read (%s)", rom_dir, std::strerror(dir_err));
        return false;
    }
    // A folder that is whole by its sizes is still held against the zip: a
    // file of the right size may hold another set's data.
    const bool whole_before = !eng_romzip_missing(rom_dir, roms, count);
    int found = 0, written = 0;
    char unusable[1100] = "";  // why the first zip found by its name cannot be used
    for (int z = 0; z < zip_count; z++) {
        const char* name = zip_names[z];
        if (!name)
            continue;
        char cand[4][1024];
        int n_cand = 0;
        if (std::snprintf(cand[n_cand], sizeof cand[0], "%s", name) < int(sizeof cand[0]))
            n_cand++;
        if (join_path(cand[n_cand], "roms", name))
            n_cand++;
        if (exe_dir && *exe_dir) {
            if (join_path(cand[n_cand], exe_dir, name))
                n_cand++;
            char roms_dir[1024];
            if (join_path(roms_dir, exe_dir, "roms") && join_path(cand[n_cand], roms_dir, name))
                n_cand++;
        }
        // A zip there that cannot be used does not hide one in a later place;
        // it is named only when no place has one that can.
        const char* path = nullptr;
        for (int c = 0; c < n_cand && !path; c++) {
            const int at = zip_at(cand[c], unusable[0] ? nullptr : unusable, sizeof unusable);
            if (at > 0)
                path = cand[c];
        }
        if (!path)
            continue;
        if (!whole_before) {
            std::printf("Unpacking ROMs from %s into %s ...\n", path, rom_dir);
            std::fflush(stdout);
        }
        const int n = eng_romzip_extract(path, rom_dir, roms, count, msg, msg_size);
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
    } else if (std::strcmp(g_why_chip, missing) == 0) {
        put_msg(msg, msg_size, "%s cannot be used: %s", missing, g_why);
    } else {
        char place[160];
        std::snprintf(place, sizeof place, "at the top level of the zip");
        for (int i = 0; i < count; i++) {
            if (roms[i].disk_name && std::strcmp(roms[i].disk_name, missing) == 0 && roms[i].zip_name) {
                std::snprintf(place, sizeof place, "at %s, or anywhere else in the zip", roms[i].zip_name);
                break;
            }
        }
        put_msg(msg, msg_size,
                "still missing %s -- no file of that name in %s (it belongs %s); if your MAME set keeps it in a "
                "separate zip, copy it from that zip into the folder %s as %s, or add it to %s "
                "(docs/ROM_CHECKSUMS.md lists the files this game uses)",
                missing, first_zip, place, rom_dir, missing, first_zip);
    }
    return false;
}
