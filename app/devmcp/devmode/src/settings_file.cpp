/*
 * Keeps the settings as text at an optional path. Loading falls back to default settings when the
 * path, the file or a parsable record is missing, while saving reports each failure as an error.
 */
#include "devmode/settings_file.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/fs.h"
#include "base/paths.h"

namespace devmode {

namespace fs = std::filesystem;
using devtools::policy::Settings;

std::optional<fs::path> default_settings_path() {
  auto dir = base::paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kSettingsFile;
}

Settings load_settings(const std::optional<fs::path>& path) {
  if (!path) return {};
  auto text = base::fs::read_file(*path);
  if (!text) return {};
  auto record = devtools::policy::settings_from_text(*text);
  return record ? *record : Settings{};
}

namespace {

tl::unexpected<std::string> save_failed(std::string_view why) {
  return base::fail(fmt::format("could not save Developer settings: {}", why));
}

}  // namespace

base::Result<void> save_settings(const std::optional<fs::path>& path, const Settings& settings) {
  if (!path) return base::fail("no data directory to save settings in");
  std::error_code ec;
  if (path->has_parent_path()) {
    // The error_code overload reports failure without throwing, and a folder that already exists
    // is no error.
    fs::create_directories(path->parent_path(), ec);
    if (ec) return save_failed(ec.message());
  }
  // A rename would replace what an in-place write cannot: refuse both alike.
  if (fs::is_directory(*path, ec)) return save_failed(std::strerror(EISDIR));
  // symlink_status looks at the link itself, so a dangling link counts as existing. access then
  // follows it, fails with ENOENT, and the save is refused before the link could be replaced.
  if (fs::exists(fs::symlink_status(*path, ec)) && ::access(path->c_str(), W_OK) != 0)
    return save_failed(std::strerror(errno));
  auto written = base::fs::write_atomic(*path, devtools::policy::settings_pretty(settings), {.private_file = false});
  if (!written) return save_failed(written.error());
  return {};
}

}  // namespace devmode
