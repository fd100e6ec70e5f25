#include "tests/board/as_player.h"

// A Windows test runs as whoever started it; its access rules are not
// permission bits.
bool tu_as_player(const std::function<std::string()>&, std::string* out)
{
    *out = "a Windows test cannot run a case as another user";
    return false;
}

bool tu_with_file_limit(uint64_t, const std::function<std::string()>&, std::string* out)
{
    *out = "Windows has no limit on the size of the files a process writes";
    return false;
}
