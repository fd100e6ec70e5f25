// A small writer of PKWARE zips (stored and raw-deflate members), enough for
// MAME-format ROM-set zips. Each entry carries its header fields as they are
// to be written, so a caller can also describe members that do not fit them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct zipw_entry {
    std::string name;              // as stored, "/" separates folders
    uint16_t method = 0;           // 0 stored, 8 deflate
    uint32_t crc = 0;              // CRC-32 of the uncompressed data
    uint32_t usize = 0;            // uncompressed size
    std::vector<uint8_t> payload;  // the bytes after the local header
};

// Where the records landed in the built zip.
struct zipw_layout {
    std::vector<uint64_t> local_off;  // local header of entry i
    std::vector<uint64_t> cd_off;     // central-directory entry i
    uint64_t eocd_off = 0;
};

// An entry that holds `data` stored or deflated, with its CRC and sizes.
// False when zlib fails.
bool zipw_entry_of(const std::string& name, const uint8_t* data, size_t n, bool compress, zipw_entry* out);

// The whole zip: local headers and data, central directory, end record with
// the given comment.
std::vector<uint8_t> zipw_build(const std::vector<zipw_entry>& entries, const std::string& comment,
                                zipw_layout* layout = nullptr);
