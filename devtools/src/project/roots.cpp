/*
 * Turns a `file` URI into a local path, and tells whether a directory qualifies as a project root.
 * The two functions share no state, and both answer unusable input with an empty result or false
 * instead of an error.
 */
#include "devtools/project/roots.h"

#include <system_error>

#include "base/url.h"

namespace devtools::project {

std::optional<std::filesystem::path> root_of_uri(std::string_view uri) {
  auto url = base::url::Url::parse(uri);
  if (!url || url->scheme() != "file") return std::nullopt;
  if (!url->host().empty() && url->host() != "localhost") return std::nullopt;
  if (url->has_opaque_path()) return std::nullopt;
  if (url->path().empty() || url->path().front() != '/') return std::nullopt;
  // Segment by segment: an encoded '/' or NUL would name another path.
  std::string path;
  for (const auto& segment : url->path_segments()) {
    std::string decoded = base::url::percent_decode(segment);
    if (decoded.find('/') != std::string::npos || decoded.find('\0') != std::string::npos) return std::nullopt;
    path += '/';
    path += decoded;
  }
  // Each segment brings its own leading slash, so `a` and `b%20c` become `/a/b c`; an empty list
  // of segments means the root directory.
  return std::filesystem::path(path.empty() ? std::string(1, '/') : path);
}

bool qualifies(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec) || ec) return false;
  // symlink_status does not follow links, so a `.orvane` that is a symlink to a directory does not
  // count here. The `.git` test below accepts a file as well as a directory.
  auto orvane = std::filesystem::symlink_status(dir / ".orvane", ec);
  if (!ec && orvane.type() == std::filesystem::file_type::directory) return true;
  ec.clear();
  return std::filesystem::exists(dir / ".git", ec) && !ec;
}

}  // namespace devtools::project
