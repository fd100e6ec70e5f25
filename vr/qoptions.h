// The player's settings and their file "quest-options.cfg".
#pragma once
#include "board/eng_startup.h"  // k_qoptions_file, the settings' file

#include <cstdint>
#include <string>

struct qoptions_record {
    uint8_t laser_enabled;
    uint8_t physical_crouch;
    uint8_t left_handed;
    int32_t gun_pitch;
    int32_t world_scale;
    int32_t view_distance;
    uint8_t texture_filtering;
    int32_t resolution;
};

constexpr qoptions_record qoptions_defaults{1, 0, 0, 0, 100, 40, 1, 0};

// Per-eye resolution presets; preset 0 is the size derived from the runtime.
struct qresolution_size {
    const char* label;
    int32_t width, height;
};
constexpr int32_t qresolution_count = 6;
extern const qresolution_size qresolution_sizes[qresolution_count];
// The preset's label, "DEFAULT" for anything out of range.
const char* qresolution_label(int32_t preset);

// Fills the record with the defaults, then with every valid line of the file.
// False when something of that name is there and was not read as settings
// (a folder, a file that cannot be read, bytes that are not text, no line
// that is a setting, a link whose file is not known: plat_link_reason); why
// then says which, and the record holds the defaults.
// A missing file is no failure: the first change makes it. A file with text
// in it that was not read is the player's: the first save moves it aside.
bool qoptions_load(const char* path, qoptions_record* o, std::string* why = nullptr);
// The err of a save refused because the file it writes is marked read-only:
// the player's wish to keep it as it is, whoever runs the program.
constexpr int k_qoptions_read_only = -1;
// Writes all eight settings through a temporary file and one replace, so the
// old or the new file survives a crash, or in place when no temporary file
// can be made beside it; false when that failed, with the system's error
// number in err (0 when it gave none). A file marked read-only (or the file a
// link at path leads to) is not written: err k_qoptions_read_only; nor is one
// whose permissions refuse this user: err the system's reason. A file the
// last load found but did not read is first moved to the first free name of
// "<path>.not-read[-N]", said on standard error; when it cannot be, nothing
// is written (err EEXIST: every name is taken).
bool qoptions_save(const char* path, const qoptions_record* o, int* err = nullptr);
// qoptions_save for a changed setting: 1 when it was saved, else 0, after a
// line with the reason, said through say (standard error when null), and
// qoptions_save's err in *err. A run of failures begins after a save that
// worked (was_saved is the result of the save before) and says its reason
// once, and again only when it changes; a file that is read-only, and one
// that was not read and cannot be moved aside, are said so.
uint8_t qoptions_store(const char* path, const qoptions_record* o, uint8_t was_saved,
                       void (*say)(const char* line) = nullptr, int* err = nullptr);
