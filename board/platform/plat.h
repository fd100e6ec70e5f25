// The platform layer: every call that differs between Windows and POSIX goes
// through here. Nothing else in the system includes an operating-system header.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// The program's arguments, the program's name first, in UTF-8 as every other
// name in the system is: POSIX's argv as given. Windows hands main its
// command line in the ANSI code page, which has no letter of most of the
// names a player types; there argv is ignored and the command line the system
// keeps in wide characters is read instead. False, with *why saying so for the
// player, when that command line cannot be read, or holds a name that is no
// text (half of a UTF-16 pair, which a Windows name may hold): the name read
// in its place would be another file.
bool plat_args(int argc, char** argv, std::vector<std::string>* args, std::string* why);

// Folder that holds the running executable, with no trailing separator.
// Empty when the system cannot tell.
std::string plat_exe_dir();

// 0 on success, -1 on failure (errno set), like the C library calls they wrap.
int plat_chdir(const char* path);
int plat_setenv(const char* name, const char* value);
// 0 when the folder was made, 1 when the name already existed (also as a
// file), -1 on failure (errno set).
int plat_mkdir(const char* path);
// The working folder, empty when the system cannot tell.
std::string plat_cwd();
// The name path has when it is read from the folder dir: path itself when it
// does not depend on the working folder, else dir joined with it.
std::string plat_path_from(const std::string& dir, const char* path);
// True when path is read from the folder its drive keeps (Windows' "D:" and
// "D:x"), which a join with "/" reads as another: "D:" + "/x" is on the
// drive's root. Never on POSIX.
bool plat_on_drive_folder(const char* path);

// Monotonic clock in nanoseconds, and a high-resolution counter with its rate.
uint64_t plat_clock_ns();
uint64_t plat_perf_counter();
uint64_t plat_perf_frequency();
// CPU time consumed by the calling thread, in seconds.
double plat_thread_cpu_seconds();
void plat_sleep_ns(uint64_t ns);

// Opens a file by its UTF-8 name (wide names on Windows).
FILE* plat_fopen(const char* path, const char* mode);
// The system's words for an errno value, or "the system gave no reason" for
// 0 (a call that failed without saying why).
const char* plat_reason(int err);
// errno of a call on a name that holds a character Windows allows in no
// name; no C library has one of its own, and plat_reason says it.
constexpr int k_plat_bad_name = 0x5146;
// errno of a call on a name on a drive that does not exist, one for each
// drive letter from A (k_plat_no_drive + 0) to Z; plat_reason names the drive.
constexpr int k_plat_no_drive = 0x5147;
// Creates path as a new file, opened with mode ("wb" or "w"), only when
// nothing has that name yet: a file, a folder or a link there (also one that
// leads nowhere) fails it with EEXIST, and a link is never followed.
FILE* plat_create_new(const char* path, const char* mode);
// The n-th of the numbered names beside path: "<path><mid><end>" for the
// first, "<path><mid><sep>N<end>" for each N after it. Appended piece by
// piece: GCC 12 at -O3 warns falsely on the temporaries of one
// concatenation.
constexpr int k_plat_last_free_name = 99;
inline std::string plat_numbered_name(const char* path, const char* mid, const char* sep, const char* end, int first,
                                      int n)
{
    std::string name = path;
    name.append(mid);
    if (n != first)
        name.append(sep).append(std::to_string(n));
    name.append(end);
    return name;
}
// What a try of one name gave plat_first_free.
enum class plat_try {
    took,    // the name is taken now, for the caller
    held,    // something holds the name already: the next one is tried
    failed,  // a failure that ends the search, errno set
};
// Tries take on the numbered names (plat_numbered_name) from first to
// k_plat_last_free_name in turn, until one is taken or a try fails. True
// when take took a name; *name: the last name tried, empty when every one
// was held (errno EEXIST).
template <class Take>
bool plat_first_free(std::string* name, const char* path, const char* mid, const char* sep, const char* end, int first,
                     Take take)
{
    for (int n = first; n <= k_plat_last_free_name; n++) {
        *name = plat_numbered_name(path, mid, sep, end, first, n);
        errno = 0;
        const plat_try got = take(name->c_str());
        if (got == plat_try::took)
            return true;
        if (got == plat_try::failed)
            return false;
    }
    name->clear();
    errno = EEXIST;
    return false;
}
// The try of a name by a call that fails with EEXIST where something holds
// it.
inline plat_try plat_try_of(bool took)
{
    return took ? plat_try::took : errno == EEXIST ? plat_try::held : plat_try::failed;
}
// A file's identity, the same under each of its names while it exists and
// never that of a file made after it: device and inode on POSIX, volume
// serial and file index on Windows, with the time the file was made, in
// nanoseconds since 1970 (0 where the system keeps none). A freed inode or
// file index is given to the next new file, so the number alone does not
// tell a file from one made later.
struct plat_file_id {
    uint64_t volume = 0;
    uint64_t index = 0;
    int64_t born = 0;
};
bool operator==(const plat_file_id& a, const plat_file_id& b);
// The identity of the file open as f. False with errno set.
bool plat_file_id_of(FILE* f, plat_file_id* id);
// The identity of the regular file at path itself: false for nothing there,
// a link (never followed) or anything else but a regular file. *size and
// *modified (nanoseconds since 1970), when given, are the file's.
bool plat_file_id_at(const char* path, plat_file_id* id, int64_t* size = nullptr, int64_t* modified = nullptr);
// The time of day in nanoseconds since 1970, as the system stamps files.
int64_t plat_wall_clock_ns();
// Opens the regular file at path for reading and for writing after its end,
// made when nothing has the name, never through a link: a link there fails
// it with ELOOP, a folder with EISDIR, anything else but a regular file with
// EINVAL.
FILE* plat_open_appending(const char* path);

// The journal of the files a session makes and moves, so that the next one
// can clear what a session killed in the middle of a save left. Once begun,
// plat_create_temp notes each temporary file before it is made and again,
// with its identity, once it is made, before anything is written into it;
// plat_journal_note_aside notes a file before it is moved aside. Each note
// is flushed at once. Only the program's own files are ever noted, by the
// rules the journal is begun with: a temporary file in the program's folder,
// or beside a file the program saves elsewhere (a ROM file, a dump), and the
// recording set aside under its own names in the program's folder. Anything
// else is made or moved unnoted, and a journal that names anything else is
// none of the program's.
// plat_journal_begin first reads what the session before left: each
// temporary file it names is removed only while it is still the very file
// that session made (a player's file, also by one of those names, is never
// removed), and one it cannot prove its own is named once and left; a
// recording set aside is put back. Then the journal itself goes, unless it
// still names a file that could not be removed or put back. The caller holds
// the folder's lock: no other session is saving there. Without a journal
// begun (tests, tools) nothing is noted.
// A session begun so closes its journal as the process exits
// (plat_journal_close).
struct plat_journal_rules {
    // Whether file, the last part of a name, is one the program saves in a
    // folder other than its own (the ROM folder, a dump folder). In its own
    // folder every file it saves is its own.
    bool (*saved_elsewhere)(const std::string& file) = nullptr;
    // The recording that moves aside while a new one takes its name, in the
    // program's folder: its name, the name it goes on to, and the tag of the
    // names it is set aside under (plat_move_aside). None when empty.
    std::string current, previous, aside_tag;
    // Why the file at path must not be replaced by the recording that goes
    // on to it, said of it by its name; empty when it may be.
    std::string (*keeps)(const char* path) = nullptr;
    // Whether the file at path reads as a recording of the program's.
    bool (*reads_as_recording)(const char* path) = nullptr;
    // The tag of the names a file of the player's is kept under where a file
    // the program saves elsewhere replaces it (plat_move_aside). None when
    // empty.
    std::string kept_tag;
};
struct plat_journal_report {
    int removed = 0;                 // temporary files removed
    int put_back = 0;                // recordings set aside and put back
    std::vector<std::string> lines;  // what the player is told, each a sentence without a line end
};
plat_journal_report plat_journal_begin(const char* path, const plat_journal_rules& rules);
void plat_journal_end();
// At the end of a session: the journal is removed when every file it noted
// is gone (moved in or removed), so a session that ends well leaves none; one
// that names a file still there stays for the next start. Then as
// plat_journal_end.
void plat_journal_close();
// Notes the player's file at from, about to be moved aside to the name kept
// to be kept there while the program's file takes its name: a start that
// finds it there says once where it is. plat_journal_forget, once the file is
// in place (or back), takes the note back.
void plat_journal_note_kept(const char* kept, const char* from);
void plat_journal_forget(const char* name);
// Notes the file at from, about to be moved aside to the name aside on its
// way to to: a start that finds it still there puts it back under from, or,
// when a file has come to from since, finishes its way to to, where the
// rules' keeps lets it. Only the rules' recording is noted.
void plat_journal_note_aside(const char* aside, const char* from, const char* to);

// A new temporary file beside path, for a save that is moved over path once
// it is whole: "<path>.tmp" when nothing has that name, else the first free
// one of "<path>.1.tmp" to "<path>.99.tmp". Whatever already holds one of
// those names (a player's file, a link, a folder) is never opened, emptied or
// removed. *tmp_name: the name made, noted in the journal. Null with errno
// set when none could be: EEXIST when every name was held (plat_temp_reason).
FILE* plat_create_temp(const char* path, const char* mode, std::string* tmp_name);
// Why plat_create_temp failed, as the player reads it: every temporary name
// beside path is taken, or the system's reason err.
inline std::string plat_temp_reason(const char* path, int err)
{
    if (err != EEXIST)
        return plat_reason(err);
    std::string why = "every name from ";
    why.append(path).append(".tmp to ").append(path).append(".");
    why.append(std::to_string(k_plat_last_free_name)).append(".tmp is taken");
    return why;
}
// Opens the regular file at path for writing in place, emptied, never
// through a link: a link by that name fails with ELOOP, anything else but a
// regular file with EISDIR (a folder) or EINVAL, and a name nothing holds
// with ENOENT (plat_create_new makes a new file).
FILE* plat_open_in_place(const char* path, const char* mode);
// Removes a file by its UTF-8 name: 0 on success, -1 on failure (errno set).
int plat_remove(const char* path);
// Flushes the stream and asks the OS to put the bytes on disk.
bool plat_flush_to_disk(FILE* f);
// Moves src over dst in one step: readers see either the old or the new dst.
// On failure errno says why.
bool plat_replace_file(const char* src, const char* dst);
// The reason a write or flush of the stream f (null once it is closed)
// failed with err (errno): Windows' C library loses the one of a full disk
// (EINVAL, or none at all), which the system still tells. err itself when
// nothing is lost.
int plat_write_errno(FILE* f, int err);
// Bytes for plat_fill_file's write: plat_write_bytes writes them whole.
struct plat_bytes {
    const void* p;
    size_t n;
};
inline bool plat_write_bytes(FILE* f, const void* bytes)
{
    const auto* b = static_cast<const plat_bytes*>(bytes);
    return std::fwrite(b->p, 1, b->n, f) == b->n;
}
// Fills f by write (its result says whether every byte went), puts it on
// disk and closes it. False when any step failed; errno then holds the
// reason of the first step whose failure set one (0 when none did, which
// plat_reason says as such).
inline bool plat_fill_file(FILE* f, bool (*write)(FILE* f, const void* arg), const void* arg)
{
    errno = 0;
    bool ok = write(f, arg);
    int err = ok ? 0 : plat_write_errno(f, errno);
    auto step = [&](bool done, FILE* open) {
        if (!done) {
            ok = false;
            if (err == 0)
                err = plat_write_errno(open, errno);
        }
    };
    step(plat_flush_to_disk(f), f);
    step(std::fclose(f) == 0, nullptr);
    if (!ok)
        errno = err;
    return ok;
}
// True when both names exist and refer to the same file.
bool plat_same_file(const char* a, const char* b);
bool plat_file_exists(const char* path);
// True when anything has that name, also a link that leads nowhere.
bool plat_name_taken(const char* path);
bool plat_is_folder(const char* path);
// Size of a regular file, or -1.
int64_t plat_file_size(const char* path);
// Why the files in the folder at path cannot be looked up, as an errno value
// (ENOTDIR when the name is no folder); 0 when they can, or when nothing at
// all has that name.
int plat_folder_error(const char* path);
// The name the link at path leads to, read from the working folder (a
// relative one joined to the link's own folder). Empty when path is no link
// (*err 0) and when it is a link whose target cannot be read (*err says why).
std::string plat_link_target(const char* path, int* err = nullptr);
// The name a save of path writes: path itself when it is no link, else the
// file the link leads to, through links that lead to links. The player's link
// stays where it is. Empty when there is none, *err saying why: ENOENT for a
// link that leads nowhere (to a name nothing holds), ELOOP for one that leads
// round in a loop, else why a link's target could not be read.
std::string plat_save_target(const char* path, int* err = nullptr);
// True for the reasons a folder gives when it takes no new file at all (no
// permission, a read-only file system), where a file in it may still be
// written. A full disk, a quota or names that are taken are none of them.
inline bool plat_refuses_new_files(int err) { return err == EACCES || err == EPERM || err == EROFS; }
// Saves a file whole through a new temporary file beside it
// (plat_create_temp): write fills it (opened with mode, "wb" or "w"; its
// result says whether every byte went), and it is then put on disk, closed
// and moved over path in one step by replace. A reader, or a crash at any
// point, finds the old file or the new one, never part of one. On any failure
// path is left as it was, the temporary file is removed, and the result is
// false, with errno saying why the step that failed did (EEXIST when every
// temporary name is taken).
// A path that is a link is saved through: the file it leads to
// (plat_save_target) is the one replaced, by a temporary file beside it, and
// the link stays. A link that leads to no file, or whose target cannot be
// read, fails the save with plat_save_target's reason, and nothing is written.
// With in_place, a folder that refuses the temporary file
// (plat_refuses_new_files: it may still hold a file that can be written)
// makes the save write the file itself when it is a regular file
// (plat_open_in_place), which empties it, then fills and closes it. Never
// for another reason: on a full disk that would cut the only copy.
bool plat_save_file(const char* path, const char* mode, bool (*write)(FILE* f, const void* arg), const void* arg,
                    bool (*replace)(const char* src, const char* dst) = plat_replace_file, bool in_place = false);
// Opens path for reading only when it is a regular file: a pipe or a device
// by that name would hold up the caller.
inline FILE* plat_fopen_file(const char* path)
{
    return plat_file_size(path) >= 0 ? plat_fopen(path, "rb") : nullptr;
}
// Why this user may not write the file at path, as an errno value: EROFS for
// its read-only mark (no write permission bit on POSIX, which binds root too)
// or a read-only file system, else the system's reason when the file's
// permissions refuse this user (EACCES); 0 when nothing refuses it, also when
// there is no such file.
int plat_file_write_refusal(const char* path);
// A refusal of plat_file_write_refusal as the player reads it, said of the
// file after its name: " is read-only" for the mark or a read-only file
// system, else " cannot be written: " and the system's reason.
inline std::string plat_refusal_words(int refused)
{
    return refused == EROFS ? std::string(" is read-only") : std::string(" cannot be written: ") + plat_reason(refused);
}
// True when the file exists and anything of the above refuses its writing.
inline bool plat_file_read_only(const char* path) { return plat_file_write_refusal(path) != 0; }
// plat_file_write_refusal of the file a save of path writes
// (plat_save_target): its read-only mark binds whoever runs the program, root
// too. 0 when there is no such file.
inline int plat_save_refusal(const char* path)
{
    const std::string target = plat_save_target(path);
    return target.empty() ? 0 : plat_file_write_refusal(target.c_str());
}
inline bool plat_save_read_only(const char* path) { return plat_save_refusal(path) != 0; }
// Why a save of path (plat_save_file) failed with err, as the player reads
// it: a link that leads to no file (or round in a loop) or whose target
// cannot be read is said as such, and taken temporary names as
// plat_temp_reason says them, beside the file a link leads to.
std::string plat_save_reason(const char* path, int err);
// Why no save target is known (plat_save_target's err), as the player reads
// it: "it is a link that leads to no file" (also for one in a loop), or "it is
// a link whose target cannot be read: " and the system's reason.
std::string plat_link_reason(int err);
// Lets a file that is about to be replaced be replaced: Windows refuses to
// move a file over one whose read-only attribute is set, so it is cleared.
// POSIX replaces by the folder's permission alone and changes nothing. True
// when nothing stands in the way any more (also when there is no such file).
bool plat_clear_read_only(const char* path);
// True when writing a and writing b would write one file: both exist and are
// one (plat_same_file), or one of them does not exist yet and both lie in the
// same folder under the same last part (case-blind on Windows, as its file
// systems are).
bool plat_same_name(const char* a, const char* b);

// Opens path for writing (emptied, or with append after what it holds) and,
// only when that worked, makes standard output and standard error unbuffered
// duplicates of it. Only a regular file is written, never through a link: a
// link by that name fails it with ELOOP, anything else but a regular file
// with EISDIR (a folder) or EINVAL. On failure both streams stay as they were
// and the result is false, with errno set. The standard error it replaced
// stays open for plat_console_write.
bool plat_redirect_log(const char* path, bool append = false);
// Writes text to the standard error the process was started with, once the
// log has taken its place; false when the log has not (standard error is
// still that console then) or there is no console to write to.
bool plat_console_write(const char* text);

// Takes an exclusive hold of the lock file at path (made when absent; its
// content is never touched) until plat_unlock_file or the end of the process,
// however it ends: the system lets go of a dead process's hold. Returns a
// handle >= 0 while held, k_plat_lock_busy when another holder has it (also
// another handle of this process), k_plat_lock_failed when the file can be
// neither made nor opened, or the system keeps no hold of it, errno saying
// why: ELOOP for a link by its name (never followed), EISDIR for a folder,
// EINVAL for anything else but a regular file.
constexpr int64_t k_plat_lock_busy = -1;
constexpr int64_t k_plat_lock_failed = -2;
int64_t plat_lock_file(const char* path);
void plat_unlock_file(int64_t handle);

// Simple modal error box; does nothing visible when no display is present.
void plat_message_box(const char* title, const char* text);

// Runs fn(arg) on a new thread whose stack holds at least bytes, and waits for
// it to end. The translated program nests one host call per guest call, which
// the default stacks cannot hold. False when the thread could not be started.
bool plat_run_on_big_stack(size_t bytes, void (*fn)(void*), void* arg);

// Moves src to dst only when nothing has the name dst yet: a file, a folder
// or a link there (also one that leads nowhere) fails it with EEXIST, and is
// neither replaced nor followed. False with errno set.
bool plat_move_new(const char* src, const char* dst);
// Moves the player's thing at path out of the way of a save, to the first
// free name of "<path><tag>" and "<path><tag>-2" to "<path><tag>-99", by move
// (plat_move_new: nothing that already holds one of those names is touched).
// *aside: the name it took. False with errno set: EEXIST when every name was
// taken, else the move's reason.
inline bool plat_move_aside(const char* path, const char* tag, std::string* aside,
                            bool (*move)(const char* src, const char* dst) = plat_move_new)
{
    return plat_first_free(aside, path, tag, "-", "", 1,
                           [&](const char* name) { return plat_try_of(move(path, name)); });
}
// The names plat_move_aside gives things kept aside from path with tag that
// something holds now, in the order it gives them.
inline std::vector<std::string> plat_aside_names(const char* path, const char* tag)
{
    std::vector<std::string> held;
    for (int n = 1; n <= k_plat_last_free_name; n++) {
        std::string name = plat_numbered_name(path, tag, "-", "", 1, n);
        if (plat_name_taken(name.c_str()))
            held.push_back(std::move(name));
    }
    return held;
}
// Why plat_move_aside failed, as the player reads it: every such name is
// taken, or the system's reason err.
inline std::string plat_aside_reason(const char* path, const char* tag, int err)
{
    if (err != EEXIST)
        return plat_reason(err);
    std::string why = "every name up to ";
    why.append(path).append(tag).append("-").append(std::to_string(k_plat_last_free_name)).append(" is taken");
    return why;
}

// Cuts the open file f to its first size bytes (a write that failed part way
// leaves only whole records). False with errno set.
bool plat_truncate_file(FILE* f, int64_t size);
