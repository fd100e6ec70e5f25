// Process start-up: the launcher's argument list and environment, and the
// harness's first step that makes the log the destination of both streams.
#pragma once
#include "board/platform/plat.h"

#include <deque>
#include <string>
#include <vector>

// The launcher's own files in the program's folder, beside the log of the run.
constexpr const char* k_eng_log_previous = "quellfir-previous.log";
constexpr const char* k_eng_lock = "quellfir.lock";
// The temporary files the session makes, for the next start to clear what a
// session killed in the middle of a save left (plat_journal_begin).
constexpr const char* k_eng_unfinished = "quellfir.unfinished";
// The player's settings, in the program's folder: the host reads and saves
// them, and no recording may write over them.
constexpr const char* k_qoptions_file = "quest-options.cfg";

// Moves the last session's log (current) to previous, over the one there.
// The reason it stays under its name when it cannot be moved (a folder that
// cannot be written, a previous log marked read-only); empty when it was
// moved, or when there is no file to move (nothing, or a folder, which is
// left alone).
std::string eng_rotate_log(const char* current, const char* previous);

// Opens this session's log, the file log_name, and sends standard output and
// standard error into it, unbuffered. True when the log is open.
// - The log starts empty, unless kept is not empty: kept says why the last
//   session's log could not be moved to quellfir-previous.log
//   (eng_rotate_log), and then this session's lines are added after the last
//   one's, below a line that says why they stay above.
// - A log that is read-only or that this user may not write, or a link by
//   the log's name (wherever it leads), is never written: the result is
//   false, one line says why (hx40_save_log_not_opened), and the session's
//   lines go to the console.
// - A log that cannot be opened for any other reason (a folder that takes no
//   new file, say) is not said here: both streams stay as they were, and the
//   result is false, as it is for no log_name.
bool eng_open_log(const char* log_name, const char* kept);

// Makes the executable's folder the working folder and opens the log there
// (eng_open_log), after the lines of the log the launcher could not move.
bool eng_win_startup(const char* log_name);

// The folder taken for one session: its lock (a handle, k_plat_lock_busy
// when another session holds it, k_plat_lock_failed when the session plays
// unguarded: the folder takes no lock file and none is there, or the lock
// file there cannot be locked, which lines says), or why the start must be
// refused (something that is no lock file holds the lock's name); once held,
// the files a stopped session left are cleared (plat_journal_begin, by
// rules), and lines says what the log is to tell of that.
struct eng_folder {
    int64_t lock = k_plat_lock_failed;
    std::string refused;
    std::vector<std::string> lines;
};
eng_folder eng_take_folder(const char* lock_name, const char* journal_name, const plat_journal_rules& rules);
// The program's own files, by which its notes of unfinished files are
// written and read: the ROM files and dumps it saves outside its folder, and
// the session's recording, set aside as a new one moves in.
plat_journal_rules eng_journal_rules();

struct eng_launch {
    bool headless = false;
    bool no_dialog = false;
    bool replay = false;
    bool desktop = false;
    std::vector<const char*> args;  // the harness's argument list
    size_t user_from = 0;           // where the user's own arguments begin in it
    std::deque<std::string> names;  // the names eng_launch_paths put in args
};

// The launcher's switches and the harness's argument list, from the user's
// command line; touches nothing outside its result.
eng_launch eng_launch_args(int argc, char* const* argv);

// The files and folders the user named (the ROM folder and the values of
// "--record", "--replay", "--dump", "--shots" and "--render-dump") are read
// from the folder typed_dir they were typed in, not from the program's folder
// exe_dir that becomes the working folder: a relative one is joined to
// typed_dir. When the two folders are one, the names stay as typed, but for
// those read from a drive's folder ("D:", "D:x" on Windows), which become
// their full names there too.
void eng_launch_paths(eng_launch& l, const std::string& typed_dir, const std::string& exe_dir);

// The error box of a failed start-up; the platform's message box.
extern void (*g_eng_message_box)(const char* title, const char* text);

// The environment defaults every run starts with.
void eng_launch_env(bool desktop);

// The launcher: working folder, log rotation, environment, the harness run
// (which keeps the previous session's recording once it records), and the
// error box. Returns the process exit code.
int eng_launch_main(int argc, char** argv);
