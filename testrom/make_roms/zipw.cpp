/*
 * Builds a zip in memory in two steps: zipw_entry_of turns raw bytes into an entry with its CRC,
 * size and payload, and zipw_build lays a list of entries out as one byte vector. Records are
 * appended in file order, so the vector's size as a record begins is that record's offset, which
 * the directory and the end record then store. The header fields are written as the entry gives
 * them, without a check against its payload.
 */
#include "testrom/make_roms/zipw.h"

#define ZLIB_CONST
#include <zlib.h>

#include <cstring>

namespace {

// Low byte first, as zip stores its numbers; bits above the low 16 are dropped, so 0x12345 goes
// out as 45 23.
void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// 1980-01-01 00:00, the earliest date the format can hold: the same input
// always gives the same zip.
constexpr uint32_t k_dos_time = 0;
// Month and day count from 1, so the earliest date is 0x21 rather than 0: the month sits at bit 5,
// the day at bit 0 and the years since 1980 at bit 9.
constexpr uint32_t k_dos_date = (1 << 5) | 1;

// From the flags to the extra-field length: the same in a local header and in
// its central-directory entry.
void put_member_fields(std::vector<uint8_t>& z, const zipw_entry& e)
{
    put16(z, 0);
    put16(z, e.method);
    put16(z, k_dos_time);
    put16(z, k_dos_date);
    put32(z, e.crc);
    put32(z, uint32_t(e.payload.size()));
    put32(z, e.usize);
    put16(z, uint32_t(e.name.size()));
    put16(z, 0);
}

} // namespace

bool zipw_entry_of(const std::string& name, const uint8_t* data, size_t n, bool compress, zipw_entry* out)
{
    if (n > 0xFFFFFFFFu)
        return false;
    out->name = name;
    out->usize = uint32_t(n);
    out->crc = uint32_t(crc32(0, data, uInt(n)));
    if (!compress) {
        out->method = 0;
        out->payload.assign(data, data + n);
        return true;
    }
    out->method = 8;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits ask zlib for raw deflate without its own header and checksum, which is
    // the form method 8 stores.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // Room for the worst case lets one deflate call with Z_FINISH reach the end of the stream; the
    // slack is cut off afterwards.
    out->payload.resize(deflateBound(&zs, uLong(n)));
    zs.next_in = data;
    zs.avail_in = uInt(n);
    zs.next_out = out->payload.data();
    zs.avail_out = uInt(out->payload.size());
    int rc = deflate(&zs, Z_FINISH);
    out->payload.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END;
}

std::vector<uint8_t> zipw_build(const std::vector<zipw_entry>& entries, const std::string& comment,
                                zipw_layout* layout)
{
    std::vector<uint8_t> z;
    std::vector<uint64_t> local(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        const zipw_entry& e = entries[i];
        local[i] = z.size();
        put32(z, 0x04034B50);
        put16(z, 20);
        put_member_fields(z, e);
        z.insert(z.end(), e.name.begin(), e.name.end());
        z.insert(z.end(), e.payload.begin(), e.payload.end());
    }
    const uint64_t cd_start = z.size();
    std::vector<uint64_t> cd(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        const zipw_entry& e = entries[i];
        cd[i] = z.size();
        put32(z, 0x02014B50);
        put16(z, 20);
        put16(z, 20);
        put_member_fields(z, e);
        put16(z, 0);  // comment length
        put16(z, 0);  // disk
        put16(z, 0);  // internal attributes
        put32(z, 0);  // external attributes
        put32(z, uint32_t(local[i]));
        z.insert(z.end(), e.name.begin(), e.name.end());
    }
    // Taken before the end record is appended, so eocd - cd_start is the size of the directory
    // alone.
    const uint64_t eocd = z.size();
    put32(z, 0x06054B50);
    put16(z, 0);
    put16(z, 0);
    put16(z, uint32_t(entries.size()));
    put16(z, uint32_t(entries.size()));
    put32(z, uint32_t(eocd - cd_start));
    put32(z, uint32_t(cd_start));
    put16(z, uint32_t(comment.size()));
    z.insert(z.end(), comment.begin(), comment.end());
    if (layout) {
        layout->local_off = std::move(local);
        layout->cd_off = std::move(cd);
        layout->eocd_off = eocd;
    }
    return z;
}
