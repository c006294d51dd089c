#pragma once
// Hands a file to the desktop: opened with its default application, or shown
// in the file manager. Tests put their own opener in place to record what
// would be opened instead of starting a program.
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

namespace saved_tests {

enum class OpenAction { open, reveal };
using Opener = std::function<base::Result<void>(OpenAction, const std::filesystem::path&)>;

// Through the opener in place; the error is the desktop's reason.
base::Result<void> open_file(OpenAction action, const std::filesystem::path& path);
// None puts the desktop's opener back.
void set_opener(Opener opener);

// The desktop's own: the default application of the file's URI; to reveal,
// the file manager's ShowItems over the session bus, else the folder opened.
base::Result<void> desktop_open(OpenAction action, const std::filesystem::path& path);

}  // namespace saved_tests
