// ROM-set provisioning: checks the ROM folder against the game's ROM table and
// fills it from the game's MAME-format zip when files are missing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct hx40_rom;

// The disk name of the row the last per-member warning was about, and that
// warning's text.
extern std::string g_why_chip;
extern std::string g_why;

// What a ROM file a zip's member replaces is kept aside as (plat_move_aside).
constexpr const char* k_romzip_kept_tag = ".before-zip";

// Files of the set that are one program between them (the lanes of one
// image), by their disk names in the order is_program takes them. Where some
// are there and some missing, the zip's members for the missing ones are
// written only where with the files there they make the program: then those
// files are held as `why` says. Where they do not, and the zip's own members
// of them all do not make it either, the zip holds another revision of it:
// the files there are kept and the missing ones are not written from it.
struct eng_romzip_program {
    const char* const* names;
    int count;
    // The bytes of each file, in the order of names.
    bool (*is_program)(const std::vector<uint8_t>* parts, int count);
};

// Files of the ROM folder that no member of other data replaces, by their
// disk names, and what they are ("the program this build was translated
// from").
struct eng_romzip_held {
    const char* const* names;
    int count;
    const char* why;
    const eng_romzip_program* program = nullptr;
};

// Zips larger than this are refused as unreadable before any allocation.
constexpr uint64_t k_romzip_max_size = uint64_t(1) << 30;

// The disk name of the first row whose file in rom_dir is absent, no readable
// regular file, or not of the row's exact size; null when the set is complete.
const char* eng_romzip_missing(const char* rom_dir, const hx40_rom* roms, int count);

// The ROM folders beside the program, its own ("roms", "extracted"), as
// against one the player named; advice about the program's folder fits only
// these.
bool eng_romzip_own_folder(const char* rom_dir);

// Unpacks the members of the zip that match rows of the table into rom_dir,
// for the rows whose file there does not already hold the member (by its
// CRC-32); a file that does is left as it is. Each file is written beside its
// name and moved over it, so a failure leaves the old file or none, and a
// file that was there is first moved aside to a name of its own; in a folder
// that takes no such file nothing is written over in place. A zip
// that keeps all its members in one folder is read from inside it when the
// whole set is there. Returns the number of rows written, or -1 with the
// reason in msg (cut, where it must be, at a character's boundary).
int eng_romzip_extract(const char* zip_path, const char* rom_dir, const hx40_rom* roms, int count, char* msg,
                       size_t msg_size);

// The same over a zip already in memory; zip_path only names it in messages.
int eng_romzip_extract_mem(const uint8_t* zip, uint64_t size, const char* zip_path, const char* rom_dir,
                           const hx40_rom* roms, int count, char* msg, size_t msg_size);

// Where a zip of that name is sought, in this order: the working folder, the
// ROM folder when it is not "roms", "roms/", and (when exe_dir is given)
// exe_dir and exe_dir/roms.
std::vector<std::string> eng_romzip_places(const char* rom_dir, const char* exe_dir, const char* zip_name);

// Looks for each named zip in the working folder, rom_dir, "roms/", and (when
// exe_dir is given) exe_dir and exe_dir/roms, unpacks every one found, and
// checks the set. A zip that cannot be used does not hide one in a later
// place. A folder already whole by its sizes is used as it is when no zip is
// found or a zip cannot be read. False leaves the user's message in msg: a
// ROM folder whose files cannot be looked up is said once, and nothing is
// unpacked; otherwise, when no zip could be used, the message names the first
// one found and why, or that none was found with the files of the set that
// cannot be used (a few by name; every one is logged first); after a zip, it
// names every file still missing, each with its reason.
// A file held (named in held) that the zip's member would replace with other
// data is left as it is, and that is said with held's reason.
bool eng_romzip_autosetup(const char* rom_dir, const char* exe_dir, const char* const* zip_names, int zip_count,
                          const hx40_rom* roms, int count, std::string* msg, const eng_romzip_held* held = nullptr);
