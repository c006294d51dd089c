#pragma once
// The error inbox: one group per fingerprint and tab, with counts, the
// latest occurrence's details, five samples and a per-tab change sequence.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devtools/errors/event.h"

namespace devtools::errors {

struct ErrorGroup {
  std::string id;
  uint64_t seq = 0;
  ErrorKind kind = ErrorKind::Console;
  std::string message;
  uint64_t count = 0;
  int64_t firstTs = 0;
  int64_t lastTs = 0;
  std::string pageUrl;
  std::optional<SourceLoc> source;
  std::optional<std::string> stack;
  std::optional<RequestInfo> request;
  std::optional<ErrorAction> action;
  friend bool operator==(const ErrorGroup&, const ErrorGroup&) = default;
};

struct Sample {
  int64_t ts = 0;
  std::string pageUrl;
  std::string message;  // first 300 characters
  std::optional<uint16_t> status;
  std::optional<double> durationMs;
  std::optional<ErrorAction> action;
  friend bool operator==(const Sample&, const Sample&) = default;
};

struct ErrorList {
  std::string tabId;
  std::vector<ErrorGroup> groups;  // newest change first
  uint64_t nextSeq = 0;
};

struct TabErrorSummary {
  std::string tabId;
  uint64_t total = 0;
  uint64_t unseen = 0;
};

struct ErrorDetail {
  ErrorGroup group;
  std::vector<Sample> samples;  // oldest first
};

class ErrorStore {
 public:
  static constexpr size_t kMaxGroups = 200;
  static constexpr size_t kMaxSamples = 5;

  // The groups this call created or updated, each once, in the order of
  // their last event; never one it evicted.
  std::vector<ErrorGroup> ingest(const std::string& tab, std::vector<ErrorEvent> events);
  ErrorList list(const std::string& tab, uint64_t since) const;
  std::optional<ErrorDetail> detail(const std::string& tab, const std::string& group_id) const;
  std::pair<uint64_t, uint64_t> counts(const std::string& tab) const;  // total, unseen
  std::vector<TabErrorSummary> summary() const;
  void mark_seen(const std::string& tab);
  void clear(const std::string& tab);
  // A tab's inbox made again after these continues its sequence above every
  // number the store gave out, so an older cursor never hides new groups.
  void clear_all();
  void forget(const std::string& tab);
  void set_resolved(const std::string& tab, const std::string& group_id, const SourceLoc& at, ResolvedSource resolved);

 private:
  struct Entry {
    ErrorGroup group;
    std::deque<Sample> samples;
  };
  struct TabErrors {
    std::map<std::string, Entry> groups;
    uint64_t seq = 0;
    uint64_t seen = 0;
  };
  static uint64_t unseen_of(const TabErrors& t);

  mutable std::mutex mu_;
  std::map<std::string, TabErrors> tabs_;
  uint64_t high_ = 0;  // the highest number given out in any tab
};

Json to_json(const ErrorGroup& g);
Json to_json(const Sample& s);
Json to_json(const ErrorList& l);
Json to_json(const TabErrorSummary& s);

}  // namespace devtools::errors
