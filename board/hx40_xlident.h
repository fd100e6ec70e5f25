// What the build translated: the CRC-32 and size of the 68020 program image
// (the four program lanes interleaved) and of the sound program ROM file.
// The start-up checks the ROM set it loads against them, so translated code
// never runs against other bytes than it was made from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct hx40_xl_ident {
    uint32_t recorded;  // 0: nothing recorded (programs made without a ROM image)
    uint32_t crc;
    uint32_t size;
};

// Generated with the translated 68020 program and the translated sound program.
extern const hx40_xl_ident rr_program_ident;
extern const hx40_xl_ident snd_program_ident;

// Compares the loaded program image and the sound program ROM in rom_dir with
// what the build translated; false after one line naming what differs, and
// where the files a zip replaced of it are kept.
bool hx40_check_translation(const char* rom_dir);

struct hx40_rom;

// The files of rom_dir that hold what the build translated, by their disk
// names: each lane of the 68020 program when the whole image is the one
// translated, and the sound program ROM when it is. A zip must not replace
// them with other data. Decided from those files alone, whatever else of the
// set is missing; the lanes are read only where each is there, of its size,
// and the program image is loaded on the way.
std::vector<std::string> hx40_translated_files(const char* rom_dir, const hx40_rom* roms, int count);

// Whether the bytes of the program's four lanes (lane 0 first, as the board
// names them) interleave into the image the build translated.
bool hx40_is_translated_program(const std::vector<uint8_t>* lanes, int count);
