// The zip reader under the ROM-set provisioning: a zip held in memory, read
// only through bounded field reads, its central directory walked entry by
// entry, and a member's data found and inflated.
#pragma once
#include <cstdint>

// Every read of a zip goes through its view: a field that does not lie
// wholly inside the file is not read.
struct eng_zip_view {
    const uint8_t* p;
    uint64_t n;
};

// One central-directory entry, with the fields the provisioning uses.
struct eng_zip_entry {
    const uint8_t* name;
    uint32_t n;
    uint32_t method, crc, csize, usize, lho;
};

// The shortest file that can be a zip: its end record alone.
constexpr uint64_t k_eng_zip_min_size = 22;

bool eng_zip_in_file(const eng_zip_view& z, uint64_t off, uint64_t len);

// Finds the end record (within the longest comment of the end) and reads the
// directory's entry count and offset from it; false when there is none.
bool eng_zip_find_end(const eng_zip_view& z, uint32_t* entries, uint32_t* cd_off);

// Reads the entry at *p and moves *p past it. False where the walk ends: a
// signature that does not match, or an entry or its name that would run past
// the end of the file.
bool eng_zip_next_entry(const eng_zip_view& z, uint64_t* p, eng_zip_entry* e);

// Where the entry's data begins, behind its local header; false when that
// header, or the data it leads to, does not lie in the file.
bool eng_zip_data_at(const eng_zip_view& z, const eng_zip_entry& e, uint64_t* data_off);

// Inflates exactly out_len bytes; anything else (a short, long or broken
// stream) is a failure: 1 done, 0 failed, -1 the inflater could not start.
int eng_zip_inflate_exact(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len);

bool eng_zip_is_sep(uint8_t c);

// An entry of the folder that a Mac's archiver adds beside the files; it
// holds no ROM.
bool eng_zip_mac_extra(const eng_zip_entry& e);

// The length, with its separator, of the one folder at the top of the zip
// that every member lies in; 0 when members lie at the top level or in more
// than one folder. *name: where the folder's name begins.
uint32_t eng_zip_one_folder(const eng_zip_view& z, uint64_t cd_off, uint32_t entries, const uint8_t** name);
