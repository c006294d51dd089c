/*
 * Builds ready-made service entries from an id, and collects log records for as long as a
 * LogCapture lives, so that tests can search them by level or by text.
 */
#pragma once
// Entries and log capture shared by the registry tests.
#include <mutex>
#include <string>
#include <vector>

#include "agent_runtime/entry.h"
#include "base/log.h"

namespace agent_runtime::testing {

// Only the id is required: an empty name falls back to it, and it also forms the host and the
// single keyword.
inline VexaServiceEntry entry(std::string id, std::string name = "", ServiceSource source = ServiceSource::External) {
  VexaServiceEntry e;
  e.id = id;
  e.name = name.empty() ? id : name;
  e.base_url = "https://" + id + ".test";
  e.category = "news";
  e.hints = Json::object({{"category", "news"}});
  e.keywords = {id};
  e.source = source;
  return e;
}

// Every log record while alive.
class LogCapture {
 public:
  LogCapture() {
    base::log::set_observer([this](const base::log::Record& r) {
      std::lock_guard lock(mutex_);
      records_.push_back(r);
    });
  }
  // The observer holds this, so it is removed before the mutex and the records are destroyed.
  ~LogCapture() { base::log::set_observer(nullptr); }
  std::vector<std::string> messages(base::log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  size_t count_containing(const std::string& text) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : records_) n += r.message.find(text) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<base::log::Record> records_;
};

}  // namespace agent_runtime::testing
