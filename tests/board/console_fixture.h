// What a piece of a run says on the console the program was started from,
// once the log has taken standard error. The log's redirection stays for
// the rest of the process, so the piece runs in a death test's child, with a
// file for the console.
#pragma once
#include "board/platform/plat.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

// Runs fn with "console.txt" as the console and "run.log" as the log, then
// ends the process: exit code 0 when the console holds exactly want, else 1
// with what it holds said on the death test's own standard error.
[[noreturn]] inline void exit_if_console_holds(const std::function<void()>& fn, const std::string& want)
{
    const int report = ::dup(2);
    const int console = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (report < 0 || console < 0 || ::dup2(console, 2) < 0)
        ::_exit(3);
    ::close(console);
    if (!plat_redirect_log("run.log"))
        ::_exit(4);
    fn();
    std::ifstream f("console.txt", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(f)), {});
    if (got == want)
        ::_exit(0);
    const std::string said = "the console holds [" + got + "], not [" + want + "]\n";
    if (::write(report, said.data(), said.size()) < 0)
        ::_exit(2);
    ::_exit(1);
}
