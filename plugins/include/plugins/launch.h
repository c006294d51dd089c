#pragma once
// Starting a paired plugin's program: only an installed executable, with an
// environment cleared of the application's secrets and no descriptor but the
// null device.
#include <string>
#include <vector>

#include "plugins/error.h"

namespace plugins::launch {

// An absolute path to a regular executable file (links followed) owned by
// this user or root, neither it nor its folder writable by group or others;
// else launch "{} is not an installed executable".
PResult<void> check_installed(const std::string& path);
// `env` without the application's keys: GATEWAY_API_KEY, ORVANE_TEST_*, the
// names the .env file set, and names ending in _KEY, _TOKEN, _SECRET or
// _PASSWORD.
std::vector<std::string> child_environment(char** env);
// Starts the program with no arguments, stdin, stdout and stderr on the null
// device, every other descriptor closed; a thread collects its exit.
PResult<void> spawn_detached(const std::string& path);

}  // namespace plugins::launch
