#pragma once
// Where the web-process extension is loaded from. WebKit loads every module of
// that folder into the interface's web process, which holds the IPC channel,
// so the folder must be the program's own and writable by its owner only.
#include <filesystem>

#include "base/result.h"

namespace framework {

inline constexpr const char* kWebExtensionModule = "orvane_webext.so";

// The folder beside the program (`<exe dir>/../webext`, the build tree) or in
// the install prefix's library folder (`<exe dir>/../lib/orvane/webext`),
// whichever holds the module first. Fails with "no web-process extension
// beside {exe}" when neither does, or with the check's text below.
base::Result<std::filesystem::path> find_web_extension_dir(const std::filesystem::path& exe);

// Refuses a folder, or any entry in it, that is writable by group or others:
// "web-process extension folder {path} is writable by others" (the entry's path).
// Symbolic links are judged by what they point at.
base::Result<void> check_web_extension_dir(const std::filesystem::path& dir);

}  // namespace framework
