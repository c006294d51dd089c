#pragma once
// The developer settings file "devmcp-settings.json": read once at start,
// replaced atomically on every save. Any thread; blocking file work.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "devtools/policy/settings.h"

namespace devmode {

inline constexpr std::string_view kSettingsFile = "devmcp-settings.json";

// <data dir>/orvane/devmcp-settings.json; none without a data folder.
std::optional<std::filesystem::path> default_settings_path();

// The record in the file; defaults when there is no path, the file is missing
// or unreadable, or its text is not a valid record. Never writes, never logs.
devtools::policy::Settings load_settings(const std::optional<std::filesystem::path>& path);

// Two-space indented, the record's key order, no final newline; written to a
// temporary sibling, flushed and renamed over the file. Failures: "no data
// directory to save settings in", "could not save Developer settings: {}"
// (a folder or an unwritable file at the path included).
base::Result<void> save_settings(const std::optional<std::filesystem::path>& path,
                                 const devtools::policy::Settings& settings);

}  // namespace devmode
