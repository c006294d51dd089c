#pragma once
// The audit log: one compact JSON line per finished tool call, appended to a
// private file.
#include <asio.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace devtools::server {

struct AuditEntry {
  int64_t ts = 0;
  uint64_t session = 0;
  std::optional<std::string> client;
  std::string tool;  // already cleaned and cut to 64 characters by the caller
  std::optional<std::string> tabId;
  bool ok = true;  // written as !error
  std::optional<std::string> error;
  std::optional<std::string> via;
};

// {"ts","session","client"?,"tool","tabId"?,"ok","error"?,"via"?} and "\n";
// absent optionals leave their key out; "ok" is true exactly without an error.
std::string audit_line(const AuditEntry& entry);

class AuditLog {
 public:
  explicit AuditLog(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // Appends one line (file created 0600, opened and closed per record, one
  // write). Blocking: call it on the blocking pool. Never fails towards the
  // caller: "devmcp: could not open the audit log" / "devmcp: could not append
  // to the audit log" are logged at WARN and the line is lost.
  void record(const AuditEntry& entry) const;
  // The same append on the blocking pool; done when the awaiting task resumes.
  asio::awaitable<void> record_on_pool(AuditEntry entry) const;

 private:
  std::filesystem::path path_;
};

}  // namespace devtools::server
