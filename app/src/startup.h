#pragma once
// Start-up pieces that can be tested without a display.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"

namespace orvane_desktop {

// Reads the log filter variable: the default filter when unset, not text or unparsable.
base::log::Filter log_filter_from_env();
// Console colours: on unless NO_COLOR is set to a non-empty text.
bool colours_from_env();

// Prepares "orvane.log" in the data folder: creates the folder or makes the
// existing one private (base::fs::make_private: 0700, its files 0600, its
// folders 0700), moves an existing log to "orvane.log.1", creates an empty
// "orvane.log" (0600).
// None when there is no data folder or the file cannot be created.
std::optional<std::filesystem::path> prepare_log_file(const std::optional<std::filesystem::path>& data_folder);

// The five ".env" paths, each looked up under the working folder and its parents.
std::vector<std::filesystem::path> env_file_candidates();
void load_env_files(const std::filesystem::path& working_folder);

// GORLEN_BASE_URL as set (even empty) when it is valid text, else the built-in default.
std::string gorlen_base_url();
inline constexpr const char* kDefaultGorlenBase = "https://errors.orvane.dev/v1";

}  // namespace orvane_desktop
