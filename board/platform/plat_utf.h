// Text between the system's UTF-8 and the UTF-16 of Windows' names and
// console, in plain C++ so that every build tests it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The UTF-8 form of the UTF-16 text w. A Windows name may hold a surrogate
// without its pair, which no UTF-8 text can hold: the result is then false
// and *out holds the text with U+FFFD in each such place, to be shown, never
// opened, since it names another file.
bool plat_utf8_of_utf16(std::u16string_view w, std::string* out);

// The length of the first piece of the UTF-8 text s to write when a write
// takes at most max bytes (max > 0): all of s when it fits, else the longest
// part that ends where a character ends. Bytes that are no UTF-8 have no
// character to keep whole and are cut at max.
size_t plat_utf8_piece(std::string_view s, size_t max);

// The name a Windows file call is to be given for the name n (UTF-16, as
// typed or as the system joins a folder and a file with "/"), read from the
// working folder cwd (a full name, as the system gives it), so that it names
// what Windows itself reads for the name typed alone:
// - a "\\?\" name is taken word for word, but its "/" are separators too;
// - every other name becomes its full name: "\" for "/", "." and ".."
//   resolved, and each folder's trailing dots and spaces dropped as Windows
//   drops them from the last part of a name ("roms ./x" is "roms\x");
// - a full name of k_plat_win_short or more characters, which the classic
//   calls refuse (a folder's from 248, a file's from 260), is given the
//   "\\?\" form.
// A device name ("\\.\", "\??\") is left to the system, and so is the folder
// of a name relative to another drive ("D:x"), whose parts are only trimmed.
// too_long: Windows takes no such name (a part over 255 characters, a whole
// name over 32,767). bad_name: it holds a ':' where Windows allows none,
// anywhere but right after the drive letter that begins it (after "\\?\"
// in the long form); a device's name may end in ':'. drive: the letter of
// the drive the name is on, in upper case; 0 for a share or a name whose
// drive is not known.
struct plat_win_name {
    std::u16string name;
    bool too_long = false;
    bool bad_name = false;
    char16_t drive = 0;
};
constexpr size_t k_plat_win_short = 248;
plat_win_name plat_windows_name(std::u16string_view n, std::u16string_view cwd);

// True when the last part of the name n is a device Windows keeps in every
// folder: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ or CONOUT$,
// in any case, with any extension, the dots and spaces Windows drops and
// the ':' it drops from the end of a device's name. Such a name
// opens the device, never a file or a folder of that name, unless it is
// given in the long form ("\\?\").
bool plat_windows_device_name(std::u16string_view n);

// The name path (UTF-8) has on Windows when it is read from the folder dir,
// for calls made once the working folder has changed (plat_path_from): path
// itself when it names its own folder ("D:\x", "\\host\x"), on dir's drive
// for "\x", else joined to dir. "D:x" is read from the folder drive D has
// when it is typed: dir on dir's own drive, else drive_folder(D), the
// system's answer, and as typed when that is empty ("D:" alone as "D:.",
// which stays that folder when a file's name is joined to it).
std::string plat_windows_path_from(const std::string& dir, const char* path, std::string (*drive_folder)(char drive));

// True for a name read from the folder its drive keeps ("D:" and "D:x"),
// which a join with "/" or a change of the working folder reads as another.
bool plat_windows_on_drive_folder(const char* path);
