#pragma once
// XDG folders of the user.
#include <filesystem>
#include <optional>

namespace base::paths {

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; none without either.
std::optional<std::filesystem::path> data_dir();
// The local (non-roaming) data folder; on Linux the same as data_dir().
std::optional<std::filesystem::path> data_local_dir();
// data_dir() / "orvane".
std::optional<std::filesystem::path> app_data_dir();
std::optional<std::filesystem::path> home_dir();

}  // namespace base::paths
