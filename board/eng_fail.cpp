// The reason a start-up failed and the error box that tells the player.
#include "board/eng_fail.h"

#include <cstdarg>
#include <cstdio>

namespace {

// One record for the whole process: the note, picture, console and box calls each fill their part,
// and eng_failure_now hands it out by reference, so later calls show through it.
eng_failure failure;

constexpr const char* k_see_log = "See quellfir.log next to the executable.";
constexpr const char* k_vr_advice =
    "For VR, connect your headset and select an OpenXR runtime with OpenGL support (such as SteamVR).";

} // namespace

void eng_fail_note(const char* line)
{
    // An empty reason counts as none, so a line that is only a tag or a newline leaves the place
    // open for the next one.
    if (!line || !failure.reason.empty())
        return;
    std::string r = line;
    // The box says whose line it is by its title; the tag is for the log.
    if (r.size() > 1 && r[0] == '[') {
        // "[gl] no context\n" ends as "no context"; with no "] " in it, the line keeps its
        // bracket.
        size_t close = r.find("] ");
        if (close != std::string::npos)
            r.erase(0, close + 2);
    }
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r'))
        r.pop_back();
    failure.reason = r;
}

std::string eng_vformat(const char* fmt, va_list ap)
{
    va_list again;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    // n leaves out the terminator: "abc" gives 3, and the second pass writes 4 bytes, the last
    // onto the string's own null. A format error (n < 0) gives an empty string.
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

std::string eng_format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string out = eng_vformat(fmt, ap);
    va_end(ap);
    return out;
}

void eng_fail_log(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string line = eng_vformat(fmt, ap);
    va_end(ap);
    std::fputs(line.c_str(), stderr);
    eng_fail_note(line.c_str());
}

void eng_fail_picture() { failure.picture = true; }

void eng_fail_told_console() { failure.on_console = true; }

void eng_fail_box(const char* title, const char* text)
{
    failure.title = title ? title : "";
    failure.text = text ? text : "";
}

const eng_failure& eng_failure_now() { return failure; }

void eng_failure_clear() { failure = eng_failure{}; }

eng_box eng_failure_box(const eng_failure& f, bool desktop, bool desktop_cmd)
{
    // The text alone decides: a box set with a title but no text falls through to the messages
    // below.
    if (!f.text.empty())
        return {f.title, f.text};
    std::string text;
    // In headset mode the advice takes the place of the reason, which the box then leaves to the
    // log.
    if (f.picture && !desktop) {
        // Only a package has the script; elsewhere the option does its work.
        text = std::string("Startup failed. ") + k_see_log + "\n" + k_vr_advice + "\n" +
               (desktop_cmd ? "Use Play Desktop.cmd to play without a headset."
                            : "Start the program with --desktop to play without a headset.");
        return {"Quellfire VR", text};
    }
    if (f.reason.empty()) {
        text = std::string("Startup failed. ") + k_see_log;
    } else {
        text = "Startup failed: " + f.reason;
        const char end = f.reason.back();
        if (end != '.' && end != '!' && end != '?')
            text += '.';
        text += std::string("\n") + k_see_log;
    }
    // Only desktop mode gets here with picture set, as headset mode has returned above.
    if (f.picture)
        text += "\nThe window needs a graphics driver with OpenGL 4.3 and the gun models in the models folder next "
                "to the program.";
    return {"Quellfire VR", text};
}
