// Runs a piece of a test where permission bits bind as they do for a player.
// The tests run as root, whom the bits do not stop.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// The ordinary user a root test runs its player's cases as.
constexpr unsigned k_player_uid = 65534;

// Runs fn as this user when it is not root, else in a child process of the
// ordinary user above, and gives its result in *out. The child reads and
// writes only what the bits let that user: folders it enters need their
// execute bit for others. False: no such process could be had (fn has not
// run), and *out says why; a child that fails gives a result no case expects.
bool tu_as_player(const std::function<std::string()>& fn, std::string* out);

// Runs fn with every file this process writes held to at most `bytes` bytes,
// so a write past them fails as one on a full disk does (with "File too
// large"), and gives its result in *out. False: no such limit can be had here
// (fn has not run), and *out says why.
bool tu_with_file_limit(uint64_t bytes, const std::function<std::string()>& fn, std::string* out);
