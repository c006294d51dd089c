/*
 * Finds the user's home and data directories from the environment, with fallbacks, and returns
 * nothing when no source gives a path.
 */
#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace base::paths {

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  // Reached when HOME is unset or empty.
  if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
  // A relative value is ignored, so XDG_DATA_HOME=data falls back to .local/share under the home
  // directory.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::filesystem::path(x);
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> data_local_dir() { return data_dir(); }

std::optional<std::filesystem::path> app_data_dir() {
  if (auto d = data_dir()) return *d / "orvane";
  return std::nullopt;
}

}  // namespace base::paths
