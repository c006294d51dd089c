#pragma once
// One JSON line per call the interface makes to a plugin, appended to
// "audit.log" in the plugin folder; reads look at the last mebibyte only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace plugins::audit {

inline constexpr size_t kReadWindow = 1048576;
inline constexpr uint32_t kMaxLines = 500;

struct AuditLine {
  int64_t ts = 0;  // milliseconds since the Unix epoch
  std::string plugin;
  std::string tool;  // "plugin:{id}:{action}"
  std::string via = "ui";
  bool ok = false;
  std::optional<std::string> error;  // the error's code
  bool operator==(const AuditLine&) const = default;
};

base::json::Json to_json(const AuditLine& line);
// Milliseconds since the epoch, 0 before it.
int64_t now_millis();

class AuditLog {
 public:
  explicit AuditLog(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  // Appends one line; failures are logged, never returned. Blocks on the file.
  void record(const AuditLine& line) const;
  // The plugin's lines, newest first, at most `limit` (1 to 500).
  std::vector<AuditLine> read(const std::string& plugin, uint32_t limit) const;

 private:
  std::filesystem::path path_;
};

}  // namespace plugins::audit
