#pragma once
// ".env" files: KEY=VALUE lines, `export ` prefixes, # comments, single,
// double or no quotes. Variables already set are never replaced.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base::dotenv {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Parses the text; a malformed line ends the parse and is reported with the
// pairs of the lines before it.
struct Parsed {
  Pairs pairs;
  std::optional<std::string> error;  // "line {}: ..."
};
Parsed parse(std::string_view text);

// Looks for `relative` under `start`, then under each parent up to the root.
std::optional<std::filesystem::path> find_upwards(const std::filesystem::path& start, const std::filesystem::path& relative);

// Loads one file into the environment without replacing set variables.
// Returns the number of variables set; missing/unreadable files give an error.
Result<size_t> load_file(const std::filesystem::path& file);

}  // namespace base::dotenv
