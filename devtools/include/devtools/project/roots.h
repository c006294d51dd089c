#pragma once
// Client roots: which URIs name local folders, and which folders are projects.
#include <filesystem>
#include <optional>
#include <string_view>

namespace devtools::project {

// The absolute local path of a "file" URL with an empty host or "localhost";
// none for anything else. Never fails.
std::optional<std::filesystem::path> root_of_uri(std::string_view uri);

// An existing directory whose ".orvane" child is a real directory (not a
// symbolic link) or that holds a ".git" entry; false on every error. Blocking.
bool qualifies(const std::filesystem::path& dir);

}  // namespace devtools::project
