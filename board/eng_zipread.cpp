/*
 * Walks a zip held in memory without copying it: eng_zip_find_end gives the directory's offset and
 * entry count, eng_zip_next_entry steps through the entries from there, and eng_zip_data_at leads
 * from an entry to its packed bytes. Those bytes go to eng_zip_inflate_exact when they are
 * deflated. No state is kept between calls, and entry names point into the caller's buffer, so it
 * must outlive them.
 */
#include "board/eng_zipread.h"

#define ZLIB_CONST
#include <zlib.h>

#include <cstring>

namespace {

constexpr uint32_t k_sig_eocd = 0x06054B50;
constexpr uint32_t k_sig_cd = 0x02014B50;
constexpr uint32_t k_sig_local = 0x04034B50;
constexpr uint64_t k_cd_len = 46;
constexpr uint64_t k_local_len = 30;
constexpr uint64_t k_max_comment = 65535;

bool rd16(const eng_zip_view& z, uint64_t off, uint32_t* v)
{
    if (!eng_zip_in_file(z, off, 2))
        return false;
    *v = uint32_t(z.p[off]) | uint32_t(z.p[off + 1]) << 8;
    return true;
}

bool rd32(const eng_zip_view& z, uint64_t off, uint32_t* v)
{
    if (!eng_zip_in_file(z, off, 4))
        return false;
    *v = uint32_t(z.p[off]) | uint32_t(z.p[off + 1]) << 8 | uint32_t(z.p[off + 2]) << 16 |
         uint32_t(z.p[off + 3]) << 24;
    return true;
}

} // namespace

// Subtracts instead of adding off and len, so a huge offset from a broken file cannot wrap round
// and pass.
bool eng_zip_in_file(const eng_zip_view& z, uint64_t off, uint64_t len) { return off <= z.n && z.n - off >= len; }

bool eng_zip_find_end(const eng_zip_view& z, uint32_t* entries, uint32_t* cd_off)
{
    *entries = 0;
    *cd_off = 0;
    if (!z.p || z.n < k_eng_zip_min_size)
        return false;
    const uint64_t last = z.n - k_eng_zip_min_size;
    const uint64_t lowest = last > k_max_comment ? last - k_max_comment - 1 : 0;
    // Searches backwards from the last place a record fits. The decrement follows the comparison,
    // so offset 0 is tested too: a 22-byte file has last = 0 and gets one try.
    for (uint64_t off = last + 1; off-- > lowest;) {
        uint32_t sig;
        if (rd32(z, off, &sig) && sig == k_sig_eocd) {
            rd16(z, off + 10, entries);
            rd32(z, off + 16, cd_off);
            return true;
        }
    }
    return false;
}

bool eng_zip_next_entry(const eng_zip_view& z, uint64_t* p, eng_zip_entry* e)
{
    uint32_t sig = 0, n = 0, xlen = 0, clen = 0;
    // The fixed 46 bytes are checked as a whole here, so the field reads below cannot fail.
    if (!eng_zip_in_file(z, *p, k_cd_len) || !rd32(z, *p, &sig) || sig != k_sig_cd)
        return false;
    *e = eng_zip_entry{};
    rd16(z, *p + 10, &e->method);
    rd32(z, *p + 16, &e->crc);
    rd32(z, *p + 20, &e->csize);
    rd32(z, *p + 24, &e->usize);
    rd16(z, *p + 28, &n);
    rd16(z, *p + 30, &xlen);
    rd16(z, *p + 32, &clen);
    rd32(z, *p + 42, &e->lho);
    // On failure *p stays where it was. Only the name is checked: an extra field or comment that
    // runs past the end makes the next call fail instead.
    if (!eng_zip_in_file(z, *p + k_cd_len, n))
        return false;
    e->name = z.p + *p + k_cd_len;
    e->n = n;
    *p += k_cd_len + n + xlen + clen;
    return true;
}

bool eng_zip_data_at(const eng_zip_view& z, const eng_zip_entry& e, uint64_t* data_off)
{
    uint32_t lsig = 0, lname = 0, lextra = 0;
    // The name and extra lengths come from the local header, since they may differ from the
    // directory's.
    if (!rd32(z, e.lho, &lsig) || lsig != k_sig_local || !rd16(z, uint64_t(e.lho) + 26, &lname) ||
        !rd16(z, uint64_t(e.lho) + 28, &lextra))
        return false;
    *data_off = uint64_t(e.lho) + k_local_len + lname + lextra;
    return eng_zip_in_file(z, *data_off, e.csize);
}

int eng_zip_inflate_exact(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits select raw deflate, which is how zip members are stored, without a zlib
    // header.
    if (inflateInit2(&zs, -15) != Z_OK)
        return -1;
    zs.next_in = in;
    zs.avail_in = in_len;
    zs.next_out = out;
    zs.avail_out = out_len;
    int rc = inflate(&zs, Z_FINISH);
    // A longer stream runs out of room before Z_STREAM_END; a shorter one ends with a smaller
    // total_out.
    bool ok = rc == Z_STREAM_END && zs.total_out == out_len;
    inflateEnd(&zs);
    return ok ? 1 : 0;
}

bool eng_zip_is_sep(uint8_t c) { return c == '/' || c == '\\'; }

bool eng_zip_mac_extra(const eng_zip_entry& e)
{
    return e.n >= 9 && std::memcmp(e.name, "__MACOSX", 8) == 0 && eng_zip_is_sep(e.name[8]);
}

uint32_t eng_zip_one_folder(const eng_zip_view& z, uint64_t cd_off, uint32_t entries, const uint8_t** name)
{
    const uint8_t*& first = *name;
    first = nullptr;
    uint32_t len = 0;
    uint64_t p = cd_off;
    eng_zip_entry e;
    for (uint32_t i = 0; i < entries && eng_zip_next_entry(z, &p, &e); i++) {
        if (eng_zip_mac_extra(e))
            continue;
        uint32_t k = 0;
        while (k < e.n && !eng_zip_is_sep(e.name[k]))
            k++;
        // A leading separator or a name without one means no top folder.
        if (k == 0 || k == e.n)
            return 0;
        if (!first) {
            first = e.name;
            // For "set/a.bin" k is 3 and len 4.
            len = k + 1;
        } else if (k + 1 != len || std::memcmp(e.name, first, k) != 0) {
            return 0;
        }
    }
    return len;
}
