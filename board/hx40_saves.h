// Saves that fail are never silent. The first failure of each kind of the
// board's files is said once: on standard error, which is the log, and on the
// console the program was started from when the log itself cannot be
// written. From then on the menu's line shows that saving failed.
#pragma once
#include <cstdint>

enum class hx40_save { eeprom, recording, log };

// Says line (one whole line, its newline included) the first time a save of
// this kind fails; later failures of the kind are not said again.
void hx40_save_failed(hx40_save kind, const char* line);
// Says line now, for a failure that its caller says only once anyway.
void hx40_save_say(hx40_save kind, const char* line);
// Says line now as hx40_save_say does, and on the console the program was
// started from as well: the failure is of a name the player typed there.
void hx40_save_say_typed(hx40_save kind, const char* line);
// Says line in the log, and on the console too once the log has failed,
// without counting as a failed save of the board's files: for the failures
// that others keep the count of.
void hx40_say(const char* line);
// The log's streams: a write to them that failed is said once, on the console.
void hx40_save_check_log();
// The log could not be opened at all: the session's lines stay on the console.
// line, when given, is said there in place of the folder's or the disk's
// reason (a log the player marked read-only).
void hx40_save_log_not_opened(const char* log_name, const char* line = nullptr);

// Nonzero once a save of any kind failed; the host's menu reads it.
extern uint8_t g_hx40_save_failed;
// Back to the start state (tests).
void hx40_save_reset();
