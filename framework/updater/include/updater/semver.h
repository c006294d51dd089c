#pragma once
// Semantic Versioning 2.0.0 versions: strict parse, precedence and a total
// order that also separates versions differing only in build metadata.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers

  // Strict: major.minor.patch[-pre][+build], no leading zeros in numeric parts.
  static std::optional<Version> parse(std::string_view text);
  // As parse, after removing one leading lowercase "v".
  static std::optional<Version> parse_loose(std::string_view text);

  // major.minor.patch, then "-pre" and "+build" where present.
  std::string to_string() const;
};

// SemVer precedence: build metadata is ignored.
std::strong_ordering precedence(const Version& a, const Version& b);
// Precedence, then build metadata (none lowest), so different versions never tie.
std::strong_ordering operator<=>(const Version& a, const Version& b);
bool operator==(const Version& a, const Version& b);

}  // namespace updater
