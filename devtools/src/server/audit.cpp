/*
 * Appends one JSON line per tool call to the audit file. A failure to open or write is logged as a
 * warning and not reported to the caller, so it does not fail the call being recorded.
 */
#include "devtools/server/audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "base/log.h"
#include "base/runtime.h"

namespace devtools::server {

namespace {
constexpr std::string_view kTarget = "orvane_mcp::server";
}

std::string audit_line(const AuditEntry& e) {
  base::json::Json j = base::json::Json::object();
  j["ts"] = e.ts;
  j["session"] = e.session;
  if (e.client) j["client"] = *e.client;
  j["tool"] = e.tool;
  if (e.tabId) j["tabId"] = *e.tabId;
  // Derived from `error`, so the two cannot disagree in the log.
  j["ok"] = !e.error.has_value();
  if (e.error) j["error"] = *e.error;
  if (e.via) j["via"] = *e.via;
  std::string line;
  line.reserve(128);
  line = base::json::dump(j);
  line.push_back('\n');
  return line;
}

void AuditLog::record(const AuditEntry& entry) const {
  const std::string line = audit_line(entry);
  // O_APPEND puts each write at the current end of the file, even with several writers. A new file
  // is readable by its owner only.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    base::log::warn(kTarget, "devmcp: could not open the audit log",
                    {{"error", std::strerror(errno)}, {"path", path_.string()}});
    return;
  }
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      base::log::warn(kTarget, "devmcp: could not append to the audit log", {{"error", std::strerror(errno)}});
      break;
    }
    // A write may take only part of the line; the loop continues with the rest.
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

asio::awaitable<void> AuditLog::record_on_pool(AuditEntry entry) const {
  // The task owns copies of path and entry, so it does not depend on this object's lifetime.
  auto append = [path = path_, entry = std::move(entry)] { AuditLog(path).record(entry); };
  co_await base::blocking(std::move(append));
}

}  // namespace devtools::server
