#include "plugins/registry.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "json_read.h"

namespace plugins {

bool valid_plugin_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id[0])) return false;
  return std::all_of(id.begin() + 1, id.end(), [&](char c) { return lower_or_digit(c) || c == '_' || c == '-'; });
}

uint64_t now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (secs < 0) return 0;
  return std::min<uint64_t>(static_cast<uint64_t>(secs), std::numeric_limits<int64_t>::max());
}

}  // namespace plugins

namespace plugins::registry {

namespace {

constexpr uintmax_t kMaxFileBytes = 16384;

PluginError check(const std::filesystem::path& path, std::string_view message) {
  return PluginError::contract(fmt::format("registry file {}: {}", path.string(), message));
}

base::Result<RegistryEntry> entry_from_json(std::string_view text) {
  auto doc = TRY(base::json::parse_strict(text));
  base::json::Reader r(doc);
  TRY(r.expect_object("struct RegistryEntry"));
  RegistryEntry e;
  e.orvane_plugin = TRY(r.get<uint32_t>("orvane_plugin"));
  e.id = TRY(r.get<std::string>("id"));
  e.name = TRY(json_read::get_or<std::string>(r, "name", ""));
  e.type = TRY(r.get<std::string>("type"));
  e.version = TRY(json_read::get_or<std::string>(r, "version", ""));
  e.pid = TRY(r.get<uint32_t>("pid"));
  e.port = TRY(json_read::get_u16(r, "port"));
  e.started_at = TRY(json_read::get_or<int64_t>(r, "started_at", 0));
  e.exe = TRY(r.get_opt<std::string>("exe"));
  e.manifest = TRY(r.get_opt<std::string>("manifest"));
  return e;
}

}  // namespace

std::optional<std::filesystem::path> default_dir() {
  auto data = base::paths::data_dir();
  if (!data) return std::nullopt;
  return *data / "orvane" / "plugins" / "registry";
}

PResult<RegistryEntry> read_entry(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.size() < 5 || !name.ends_with(".json") || !base::utf8::is_valid(name))
    return base::unexpected(check(path, "not a .json file"));
  std::string stem = name.substr(0, name.size() - 5);
  if (!valid_plugin_id(stem)) return base::unexpected(check(path, "file name is not a plugin id"));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::unexpected(PluginError::storage(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return base::unexpected(check(path, "not a regular file"));
  if (static_cast<uintmax_t>(st.st_size) > kMaxFileBytes) return base::unexpected(check(path, "too large"));
  if (st.st_uid != ::geteuid()) return base::unexpected(check(path, "owned by another user"));
  auto bytes = base::fs::read_file(path, kMaxFileBytes + 1);
  if (!bytes) return base::unexpected(PluginError::storage(bytes.error()));
  auto entry = entry_from_json(*bytes);
  if (!entry) return base::unexpected(check(path, entry.error()));
  if (entry->orvane_plugin != 1) return base::unexpected(check(path, "orvane_plugin is not 1"));
  if (entry->id != stem) return base::unexpected(check(path, "id differs from the file name"));
  if (entry->port == 0 || entry->pid == 0) return base::unexpected(check(path, "port or pid is 0"));
  if (entry->type.empty() || entry->type.size() > 32 || entry->name.size() > 128 || entry->version.size() > 64)
    return base::unexpected(check(path, "type, name or version out of bounds"));
  if (entry->exe && (entry->exe->size() > 4096 || !entry->exe->starts_with("/")))
    return base::unexpected(check(path, "exe is not an absolute path"));
  return std::move(*entry);
}

namespace {
std::optional<ScanCache::Stamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return ScanCache::Stamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim), st.st_uid, st.st_mode};
}
}  // namespace

Scan scan_with(const std::filesystem::path& dir, const std::function<bool(uint32_t)>& alive, ScanCache* cache) {
  Scan out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return out;
  std::vector<std::filesystem::path> paths;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    auto p = it->path();
    if (p.extension() == ".json" && p.filename() != ".json") paths.push_back(std::move(p));
  }
  std::stable_sort(paths.begin(), paths.end());
  std::unique_lock<std::mutex> held;
  if (cache) held = std::unique_lock(cache->mu);
  std::map<std::string, ScanCache::Seen> seen;
  auto read = [&](const std::filesystem::path& path) -> PResult<RegistryEntry> {
    auto stamp = cache ? stamp_of(path) : std::nullopt;
    if (!stamp) return read_entry(path);
    std::string name = path.filename().string();
    auto known = cache->files.find(name);
    auto entry = known != cache->files.end() && known->second.stamp == *stamp ? known->second.entry : read_entry(path);
    // A failed read may pass next time; a file's own faults stay until it changes.
    if (entry || entry.error().kind() != PluginError::Kind::storage) seen.emplace(name, ScanCache::Seen{*stamp, entry});
    return entry;
  };
  for (const auto& path : paths) {
    auto entry = read(path);
    if (!entry) {
      out.errors.emplace_back(path, entry.error().message());
    } else if (alive(entry->pid)) {
      out.entries.push_back(std::move(*entry));
    } else {
      std::error_code rm;
      if (!std::filesystem::remove(path, rm) || rm)
        base::log::debug("orvane_plugins::registry", "plugins: could not remove a stale registry file",
                         {{"error", rm ? rm.message() : "no such file"}, {"id", entry->id}});
      out.removed.push_back(entry->id);
      seen.erase(path.filename().string());
    }
  }
  if (cache) cache->files = std::move(seen);
  return out;
}

Scan scan(const std::filesystem::path& dir, ScanCache* cache) {
  return scan_with(dir, pid_alive, cache);
}

bool pid_alive(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace plugins::registry
