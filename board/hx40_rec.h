// Input recording and replay.
#pragma once
#include <cstdint>
#include <string>

struct hx40_game;

// Opens the replay named rep_path: reads its header into the EEPROM image and
// its first event. 0 on success, 2 when the start-up must end (logged).
int hx40_replay_open(const char* path);
// True once a replay file is open; it stays the input source for the run.
bool hx40_replay_open_now();
// Applies every event due at rr_frame (called right after the frame advances).
void hx40_replay_step();
// The frame of the event the replay applies next; false once the replay has ended.
bool hx40_replay_pending(uint32_t* frame);

// Opens the recording: header from the current EEPROM image, then every input
// change through rec_hook, held in memory until hx40_record_begin. False
// (logged "cannot write", and on the console for a name the player typed)
// leaves the run unrecorded: when the file is the replay, would move the last
// session's recording over it, is one of the session's own files, is no
// file or a link that leads to none, or would replace a file that is
// read-only or neither empty nor a recording of this game. A link by a name
// the player typed is judged, and written, by the file it leads to.
bool hx40_record_open(const char* path);
// Once the start-up has succeeded: moves the last session's recording aside
// (hx40_record_keep_previous) and writes what was held, from then on every
// change as it comes, each line whole: a write that fails cuts the file back
// to its last whole line. A start-up that fails never calls it, so it touches
// no recording. The new file is written beside the one it replaces and moved
// in once it is whole; the previous recording is replaced only once it
// stands. False (logged "cannot write") leaves the run unrecorded and the
// recordings as they were.
bool hx40_record_begin();
// The launcher's session recording keeps the one before it: when the
// recording opened is current, an existing current file first becomes
// previous. The move is of names: a link at current becomes previous as the
// link it is. Recordings of any other name replace only themselves.
void hx40_record_keep_previous(const char* current, const char* previous);
// The files the session itself reads and writes, which a recording must never
// write over: the ROM files of the set in rom_dir, the set's zips in every
// place they are sought (exe_dir: the program's folder, empty when unknown),
// the logs, the lock, the EEPROM file eeprom_file and the player's settings.
// hx40_record_open refuses each of them, saying what it is.
void hx40_record_guard_session(const hx40_game* g, const char* rom_dir, const char* exe_dir, const char* eeprom_file);
void rec_hook(uint16_t buttons, int32_t a0, int32_t a1, int32_t a2);

// Closes both files and forgets their state (tests only; a run keeps them open).
void hx40_rec_reset();
// The step that moves a recording into its name, and the one that moves the
// last session's recording out of the way, to a name nothing holds; tests
// swap them.
extern bool (*g_hx40_rec_replace)(const char* src, const char* dst);
extern bool (*g_hx40_rec_move_new)(const char* src, const char* dst);
// Why the file at path must not be replaced by the last session's recording
// as it moves on, said of it by its name: a read-only mark, or a file that is
// neither empty nor a recording of the game tagged game_tag. Empty when it
// may be, as the rotation of the recordings judges it.
std::string hx40_record_kept_because(const char* path, const char* game_tag);
// Whether the file at path holds a recording of the game tagged game_tag.
bool hx40_record_reads_as(const char* path, const char* game_tag);
// The last session's recording is set aside under its name with this tag
// while the new one moves in (and "-2" to "-99" after it where those are
// taken).
constexpr const char* k_rec_aside_tag = ".aside";
