#pragma once
// The capture hub: every tab's agent-side log of requests and console lines,
// the error inbox, and the process-wide sequence counter.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/async_lock.h"
#include "devtools/capture/records.h"
#include "devtools/errors/store.h"
#include "devtools/feed/feed.h"
#include "devtools/perf/book.h"
#include "devtools/sourcemaps/lookup.h"

namespace devtools::hub {

using base::json::Json;
using capture::ConsoleEntry;
using capture::ConsoleLevel;
using capture::NetKind;
using capture::NetworkEntry;

// Numbers hub entries and feed rows alike; the first number is 1.
class SeqCounter {
 public:
  uint64_t next() { return value_.fetch_add(1) + 1; }
  uint64_t current() const { return value_.load(); }

 private:
  std::atomic<uint64_t> value_{0};
};

struct StatusFilter {
  enum class Kind { Error, Ok, Range } kind = Kind::Range;
  uint16_t lo = 0, hi = 0;
  static std::optional<StatusFilter> parse(std::string_view text);
  bool matches(const NetworkEntry& e) const;
  friend bool operator==(const StatusFilter&, const StatusFilter&) = default;
};

struct NetworkQuery {
  uint64_t since = 0;
  std::optional<std::vector<NetKind>> kinds;
  std::optional<std::string> url_contains;
  std::optional<StatusFilter> status;
  std::optional<double> min_duration_ms;
  std::optional<std::string> method;
  std::optional<uint64_t> seq;
  std::optional<std::string> id;
  uint64_t limit = 0;  // 0 means 100
};

struct ConsoleQuery {
  uint64_t since = 0;
  std::optional<std::vector<ConsoleLevel>> levels;
  std::optional<uint64_t> seq;
  uint64_t limit = 0;  // 0 means 100
  bool verbose = false;
};

struct EndpointStats {
  std::string endpoint;
  uint64_t count = 0;
  uint64_t errors = 0;
  double p50Ms = 0, p95Ms = 0, maxMs = 0, totalBytes = 0;
};

struct NetworkStats {
  uint64_t requests = 0;
  uint64_t dropped = 0;
  std::vector<EndpointStats> endpoints;  // at most 100
};

// "GET https://app.example/api/items/:id": verb, origin and folded path.
std::string endpoint_key(const NetworkEntry& entry);
// The parts of the key: the method (else the initiator, else GET) and the
// origin with the folded path.
std::string endpoint_verb(const NetworkEntry& entry);
std::string endpoint_location(std::string_view url);

}  // namespace devtools::hub

namespace devtools::capture {

// The capture hub, under the name the MCP core's host interface declares.
class DevHub {
 public:
  static constexpr size_t kMaxEntries = 1000;

  DevHub() : seq_(std::make_shared<hub::SeqCounter>()), feed_(std::make_shared<feed::DevFeed>(seq_)) {}

  // The counter, shared with whoever numbers rows of the same sequence.
  const std::shared_ptr<hub::SeqCounter>& counter() const { return seq_; }
  devtools::errors::ErrorStore& errors() { return errors_; }
  // The DevTools drawer's feed, numbered from the hub's counter.
  feed::DevFeed& feed() { return *feed_; }
  // Decoded source maps of development servers, shared by every tab.
  sourcemaps::SourceMapCache& maps() { return maps_; }

  // The perf book: each tab's records and the cross-tab load history.
  void ingest_perf(const std::string& tab, const std::vector<perf::PerfRecord>& records);
  std::vector<perf::PerfRecord> perf(const std::string& tab) const;
  std::vector<perf::PerfSample> perf_history(std::string_view url, size_t limit) const;

  // Numbers navs (by time), then pend, net and con.
  void stamp_page(PageDrain& drain);
  // Stores requests and console lines; the error events go to the inbox,
  // whose changed groups come back.
  std::vector<devtools::errors::ErrorGroup> ingest_page(const std::string& tab, PageDrain drain, int64_t now_ms);
  void ingest_resources(const std::string& tab, ResourceDrain drain, int64_t now_ms);
  // Requests in flight and milliseconds since the last network activity.
  std::pair<uint32_t, int64_t> idle_state(const std::string& tab, int64_t now_ms) const;

  // Matches oldest first, and the cursor to pass as the next since: the
  // highest number the tab's log holds (0 without one), so a reader never
  // skips an entry stored after it asked.
  std::pair<std::vector<NetworkEntry>, uint64_t> network(const std::string& tab, const hub::NetworkQuery& q) const;
  std::pair<std::vector<ConsoleEntry>, uint64_t> console(const std::string& tab, const hub::ConsoleQuery& q) const;
  hub::NetworkStats stats(const std::string& tab) const;

  // Held by one refresh cycle of the tab from its page drain to its last
  // store, so cycles of one tab store in the order they drained.
  std::shared_ptr<base::AsyncMutex> cycle_lock(const std::string& tab);

  void forget_log(const std::string& tab);
  void forget(const std::string& tab);
  // Drops every log and the error inbox; the counter goes on.
  void clear_keeping_feed(const std::function<bool(const std::string&)>& keep);

 private:
  struct TabLog {
    std::deque<NetworkEntry> net;
    std::deque<ConsoleEntry> con;
    uint64_t dropped_net = 0;
    uint64_t dropped_con = 0;
    int64_t last_activity_ms = 0;
    uint32_t inflight = 0;
    uint64_t high_net = 0;
    uint64_t high_con = 0;
    // Each stored entry's endpoint location by number, made before the lock.
    std::unordered_map<uint64_t, std::string> locations;
  };
  void store_net(TabLog& log, NetworkEntry e, std::string location);

  std::shared_ptr<hub::SeqCounter> seq_;
  mutable std::mutex mu_;
  std::map<std::string, TabLog> logs_;
  std::map<std::string, std::shared_ptr<base::AsyncMutex>> cycles_;
  devtools::errors::ErrorStore errors_;
  std::shared_ptr<feed::DevFeed> feed_;
  sourcemaps::SourceMapCache maps_;
  mutable std::mutex perf_mu_;
  perf::PerfBook book_;
};

}  // namespace devtools::capture

namespace devtools::hub {

using capture::DevHub;

Json to_json(const EndpointStats& s);
Json to_json(const NetworkStats& s);

}  // namespace devtools::hub
