// The EEPROM file: keeps the board's 8 KiB EEPROM image between windowed runs.
#pragma once

// Names the file, loads it when it holds exactly one image, and turns saving on.
void hx40_eeprom_persist(const char* path);
// Writes the image when it changed since the last load or save; a failed save
// leaves the previous file whole and is tried again at the next call.
void hx40_eeprom_save();
// Saving can be held off for the rest of a run (a replay brings its own image,
// which must not overwrite the player's file).
void hx40_eeprom_set_saving(bool on);
// Back to the start state: no file named, nothing saved, saving allowed.
void hx40_eeprom_reset();

// The step that puts the finished temporary file in place, and the one that
// moves a file that was not loaded to a name nothing holds; tests swap them.
extern bool (*g_hx40_eeprom_replace)(const char* src, const char* dst);
extern bool (*g_hx40_eeprom_move_aside)(const char* src, const char* dst);
