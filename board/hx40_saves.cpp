/*
 * Routes failure lines to standard error and, once a write there fails, copies them to the console
 * too. The calls share `told`, `log_failed` and the global flag, which hx40_save_reset clears
 * together. hx40_save_say marks its kind as told without looking at the mark first, so it also
 * silences a later hx40_save_failed of that kind.
 */
#include "board/hx40_saves.h"

#include "board/hx40_game.h"
#include "board/platform/plat.h"

#include <cstdio>
#include <string>

uint8_t g_hx40_save_failed = 0;

namespace {

// Indexed by hx40_save: a new kind needs a larger array and its own clearing in hx40_save_reset.
bool told[3];
// Once the log has failed, lines go to the console as well.
bool log_failed = false;

const char* tag() { return g_hx40_game && g_hx40_game->tag ? g_hx40_game->tag : "QF"; }
const char* log_name() { return g_hx40_game && g_hx40_game->log_name ? g_hx40_game->log_name : "the log"; }

// A stream's error mark stays set, so a failed write made elsewhere is still found by a later
// check.
bool stderr_broken() { return std::ferror(stderr) != 0 || std::ferror(stdout) != 0; }

void tell_log_failed()
{
    if (told[int(hx40_save::log)])
        return;
    told[int(hx40_save::log)] = true;
    log_failed = true;
    g_hx40_save_failed = 1;
    const std::string line = std::string("[") + tag() + "] " + log_name() +
                             " cannot be written (the disk is full or the folder cannot be written): the rest of "
                             "this session is not in it\n";
    plat_console_write(line.c_str());
}

} // namespace

void hx40_say(const char* line)
{
    // The flush brings out a buffered failure now, while this same line can still go to the
    // console below.
    const bool written = std::fputs(line, stderr) >= 0 && std::fflush(stderr) == 0 && !stderr_broken();
    if (!written)
        tell_log_failed();
    if (log_failed)
        plat_console_write(line);
}

void hx40_save_say(hx40_save kind, const char* line)
{
    if (kind == hx40_save::log) {
        tell_log_failed();
        return;
    }
    told[int(kind)] = true;
    g_hx40_save_failed = 1;
    hx40_say(line);
}

void hx40_save_say_typed(hx40_save kind, const char* line)
{
    // Runs first because it may set log_failed itself; the line has then already reached the
    // console.
    hx40_save_say(kind, line);
    if (!log_failed)
        plat_console_write(line);
}

void hx40_save_failed(hx40_save kind, const char* line)
{
    if (!told[int(kind)])
        hx40_save_say(kind, line);
}

void hx40_save_check_log()
{
    if (!told[int(hx40_save::log)] && stderr_broken())
        tell_log_failed();
}

void hx40_save_log_not_opened(const char* name, const char* line)
{
    if (told[int(hx40_save::log)])
        return;
    // log_failed stays false, since standard error is still the console and needs no copy.
    told[int(hx40_save::log)] = true;
    g_hx40_save_failed = 1;
    if (line) {
        std::fputs(line, stderr);
        return;
    }
    std::fprintf(stderr,
                 "[%s] %s cannot be written (the folder cannot be written or the disk is full): this session's lines "
                 "go to the console only\n",
                 tag(), name);
}

void hx40_save_reset()
{
    told[0] = told[1] = told[2] = false;
    log_failed = false;
    g_hx40_save_failed = 0;
}
