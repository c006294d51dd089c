#include "devtools/project/roots.h"

#include <system_error>

#include "base/url.h"

namespace devtools::project {

std::optional<std::filesystem::path> root_of_uri(std::string_view uri) {
  auto url = base::url::Url::parse(uri);
  if (!url || url->scheme() != "file") return std::nullopt;
  if (!url->host().empty() && url->host() != "localhost") return std::nullopt;
  if (url->has_opaque_path()) return std::nullopt;
  std::string path = base::url::percent_decode(url->path());
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

bool qualifies(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec) || ec) return false;
  auto orvane = std::filesystem::symlink_status(dir / ".orvane", ec);
  if (!ec && orvane.type() == std::filesystem::file_type::directory) return true;
  ec.clear();
  auto git = std::filesystem::symlink_status(dir / ".git", ec);
  return !ec && std::filesystem::exists(git);
}

}  // namespace devtools::project
