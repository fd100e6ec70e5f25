// Why a start-up failed: the reason its log gives, kept for the one error
// box that the launcher shows.
#pragma once
#include <cstdarg>
#include <string>

struct eng_failure {
    std::string reason;      // the run's first failure line, without its tag
    bool picture = false;    // the window or the headset could not start
    std::string title, text; // a box the harness composed itself, shown instead
    bool on_console = false; // the console has been told already
};

// The compiler checks the format of every call against its arguments (with
// args 0, a va_list's format is checked where it is made). MinGW's C++
// runtime formats as C99 does, so the formats are checked as GNU's.
#if defined(__MINGW32__)
#define ENG_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__)
#define ENG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ENG_PRINTF(fmt, args)
#endif

// Writes the line to standard error (the log) and keeps it as the start-up's
// reason unless the run has one already: the first failure is the cause,
// later lines are its consequences.
void eng_fail_log(const char* fmt, ...) ENG_PRINTF(1, 2);
// The text printf would write, whole however long the names in it are.
std::string eng_vformat(const char* fmt, va_list ap) ENG_PRINTF(1, 0);
std::string eng_format(const char* fmt, ...) ENG_PRINTF(1, 2);
// Keeps a line that was logged already as the reason, on the same terms.
void eng_fail_note(const char* line);
void eng_fail_picture();
// The reason went to the console it was typed in with its own words.
void eng_fail_told_console();
// The harness's own box for a failure it can explain better than the launcher.
void eng_fail_box(const char* title, const char* text);
const eng_failure& eng_failure_now();
void eng_failure_clear();

struct eng_box {
    std::string title, text;
};
// The box for a failed start-up: the harness's own when it made one, else the
// reason with advice for the mode (headset or window) and for what is there
// (desktop_cmd: "Play Desktop.cmd" lies next to the program).
eng_box eng_failure_box(const eng_failure& f, bool desktop, bool desktop_cmd);
