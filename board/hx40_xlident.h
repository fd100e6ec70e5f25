// What the build translated: the CRC-32 and size of the 68020 program image
// (the four program lanes interleaved) and of the sound program ROM file.
// The start-up checks the ROM set it loads against them, so translated code
// never runs against other bytes than it was made from.
#pragma once
#include <cstdint>

struct hx40_xl_ident {
    uint32_t recorded;  // 0: nothing recorded (programs made without a ROM image)
    uint32_t crc;
    uint32_t size;
};

// Generated with the translated 68020 program and the translated sound program.
extern const hx40_xl_ident rr_program_ident;
extern const hx40_xl_ident snd_program_ident;

// Compares the loaded program image and the sound program ROM in rom_dir with
// what the build translated; false after one line naming what differs.
bool hx40_check_translation(const char* rom_dir);
