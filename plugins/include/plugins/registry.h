#pragma once
// The registry folder where running plugins announce themselves, the plugin
// id rule and the clock of stored plugin times.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/error.h"

namespace plugins::registry {

struct RegistryEntry {
  uint32_t orvane_plugin = 0;
  std::string id;
  std::string name;
  std::string type;
  std::string version;
  uint32_t pid = 0;
  uint16_t port = 0;
  int64_t started_at = 0;
  std::optional<std::string> exe;
  std::optional<std::string> manifest;
  bool operator==(const RegistryEntry&) const = default;
};

struct Scan {
  std::vector<RegistryEntry> entries;
  std::vector<std::string> removed;
  std::vector<std::pair<std::filesystem::path, std::string>> errors;
};

// What earlier scans read: a file whose inode, size, times, owner and mode
// are what they were is not read again. Safe to share between scans.
class ScanCache {
 public:
  struct Stamp {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
    uint32_t uid = 0, mode = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Seen {
    Stamp stamp;
    PResult<RegistryEntry> entry;
  };
  std::mutex mu;
  std::map<std::string, Seen> files;  // by file name
};

// <data dir>/orvane/plugins/registry; none without a data folder.
std::optional<std::filesystem::path> default_dir();
PResult<RegistryEntry> read_entry(const std::filesystem::path& path);
Scan scan_with(const std::filesystem::path& dir, const std::function<bool(uint32_t)>& alive,
               ScanCache* cache = nullptr);
Scan scan(const std::filesystem::path& dir, ScanCache* cache = nullptr);
// A process of this user with that id exists. A process of another user counts
// as gone: its port and pid may have been taken over since the plugin ran.
bool pid_alive(uint32_t pid);

}  // namespace plugins::registry

namespace plugins {
bool valid_plugin_id(std::string_view id);
uint64_t now_secs();
}  // namespace plugins
