#pragma once
// The DevTools drawer's feed: per tab the navigation marks, request rows,
// console rows and performance records, numbered from the sequence shared
// with the capture hub, linked to error groups, and the change set each
// refresh yields. Page and resource drains are ingested here too.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"
#include "devtools/capture/records.h"
#include "devtools/errors/event.h"
#include "devtools/perf/book.h"
#include "devtools/perf/record.h"

namespace devtools::hub {
class SeqCounter;
}

namespace devtools::feed {

using capture::ConsoleLevel;
using capture::NavKind;
using errors::HeaderList;
using perf::PerfRecord;

enum class RequestKind { Fetch, Xhr, Document, Script, Stylesheet, Image, Font, Other };
std::string_view kind_name(RequestKind kind);

struct NavMark {
  uint64_t seq = 0;
  uint64_t nav_id = 0;
  std::string url;
  int64_t ts = 0;
  NavKind kind = NavKind::Load;
  friend bool operator==(const NavMark&, const NavMark&) = default;
};

// Either all six phases (restricted false) or none (restricted true).
struct PhaseTiming {
  std::optional<double> queue_ms, dns_ms, connect_ms, tls_ms, ttfb_ms, download_ms;
  bool restricted = false;
  friend bool operator==(const PhaseTiming&, const PhaseTiming&) = default;
};

struct NetRequest {
  uint64_t seq = 0;
  std::string id;  // the page's request id, "api-{n}" or "res-{n}"
  uint64_t nav_id = 0;
  std::string method = "GET";
  std::string url;
  std::optional<uint16_t> status;
  std::optional<std::string> status_text;
  RequestKind kind = RequestKind::Fetch;
  int64_t start_ts = 0;
  std::optional<double> duration_ms;
  std::optional<double> size_bytes;
  bool pending = false;
  std::optional<std::string> failed;
  HeaderList request_headers, response_headers;
  std::optional<std::string> request_body_preview, response_body_preview;
  std::optional<std::vector<errors::ServerTiming>> server_timing;
  std::optional<PhaseTiming> timing;
  std::optional<errors::ErrorAction> action;
  std::optional<std::string> initiator;
  std::optional<std::string> error_group_id;
  friend bool operator==(const NetRequest&, const NetRequest&) = default;
};

struct ConsoleSource {
  std::string url;
  uint32_t line = 0, col = 0;
  friend bool operator==(const ConsoleSource&, const ConsoleSource&) = default;
};

struct FeedConsoleEntry {
  uint64_t seq = 0;
  uint64_t nav_id = 0;
  ConsoleLevel level = ConsoleLevel::Log;
  std::string text;
  int64_t ts = 0;
  std::optional<ConsoleSource> source;
  std::optional<std::string> stack;
  std::string page_url;
  uint32_t count = 1;
  std::optional<std::string> error_group_id;
  friend bool operator==(const FeedConsoleEntry&, const FeedConsoleEntry&) = default;
};

// Keys in field order, absent values left out.
base::json::Json to_json(const PhaseTiming& t);
base::json::Json to_json(const NavMark& m);
base::json::Json to_json(const NetRequest& r);
base::json::Json to_json(const FeedConsoleEntry& e);

// What one refresh of a tab stored or replaced.
struct Activity {
  std::vector<NetRequest> requests;  // one row per id
  std::vector<FeedConsoleEntry> entries;
  std::vector<NavMark> navigations;
  std::vector<PerfRecord> perf;  // one record per document id

  void put_request(NetRequest row);
  void put_perf(PerfRecord record);
  void merge(Activity other);
  bool empty() const { return requests.empty() && entries.empty() && navigations.empty() && perf.empty(); }
  // Adds "requests", "entries", "navigations", "perf" to `object`, each only
  // when its list is not empty.
  void write_into(base::json::Json& object) const;
};

// Where one drain's page errors point into the feed; each link serves one row.
struct ErrorLinks {
  struct Request {
    std::string method, url;
    int64_t ts = 0;
    std::string group_id;
  };
  struct Error {
    int64_t ts = 0;
    errors::ErrorKind kind = errors::ErrorKind::Console;
    std::string group_id;
  };
  struct Resource {
    std::string url, group_id;
  };
  std::vector<Request> requests;
  std::vector<Error> errors;
  std::vector<Resource> resources;

  static ErrorLinks of(const std::vector<errors::ErrorEvent>& events);
};

struct PendingTiming {
  std::string url;
  PhaseTiming timing;
  std::optional<double> size;
};

// One tab's feed; used under the lock of the DevFeed's tab map.
struct TabFeed {
  static constexpr size_t kNavs = 200, kRequests = 1000, kConsole = 2000, kResourceLinks = 50, kPendingTimings = 200;

  explicit TabFeed(std::shared_ptr<hub::SeqCounter> counter) : seq(std::move(counter)) {}

  // `seq` 0 draws the next number.
  NavMark push_nav(uint64_t number, NavKind kind, std::string url, int64_t ts);
  // Replaces the row with the same id (it moves to the back); a row carrying
  // seq 0 draws a number.
  void put_request(NetRequest row, Activity& activity);
  // Ties the record to its navigation; a repeat of the stored version is
  // dropped, anything else is stored under a fresh number.
  void put_perf(PerfRecord record, Activity& activity);
  // The navigation of an instant: the newest mark at or before `t`, else the
  // oldest mark, else nav_count.
  uint64_t nav_at(int64_t t) const;
  // A console row: a seq of 0 draws a number.
  void add_console(FeedConsoleEntry row, Activity& activity);
  void keep_resource_link(std::string url, std::string group_id);
  void keep_pending_timing(PendingTiming timing);
  uint64_t draw();
  void note(uint64_t number) { last_seq = std::max(last_seq, number); }

  std::string url;
  std::deque<NavMark> navs;
  std::deque<NetRequest> requests;
  std::deque<FeedConsoleEntry> console;
  std::deque<PerfRecord> perf;
  std::deque<std::pair<std::string, std::string>> resource_links;  // url, group id
  std::deque<PendingTiming> pending_timings;
  std::shared_ptr<hub::SeqCounter> seq;
  uint64_t last_seq = 0;
  uint64_t nav_count = 0;
  uint64_t row_count = 0;
};

enum class ClearWhat { Network, Console, Perf, All };
std::optional<ClearWhat> parse_clear(std::string_view text);  // "network", "console", "perf", "all"

class DevFeed {
 public:
  static std::shared_ptr<DevFeed> with_counter(std::shared_ptr<hub::SeqCounter> counter);
  explicit DevFeed(std::shared_ptr<hub::SeqCounter> counter) : seq_(std::move(counter)) {}

  // The first mark of a tab that had none (its URL redacted).
  std::optional<NavMark> ensure_nav(const std::string& tab, std::string_view url, int64_t ts);
  std::vector<NavMark> navigations(const std::string& tab, uint64_t since) const;
  // Rows after `since` by number, the newest `limit` (at least 1; 1,000 when
  // none), and the tab's highest stored number.
  std::pair<std::vector<NetRequest>, uint64_t> network(const std::string& tab, uint64_t since,
                                                       std::optional<size_t> limit = std::nullopt) const;
  std::pair<std::vector<FeedConsoleEntry>, uint64_t> console(const std::string& tab, uint64_t since,
                                                             std::optional<size_t> limit = std::nullopt) const;
  std::pair<std::vector<PerfRecord>, uint64_t> perf(const std::string& tab, uint64_t since) const;
  std::vector<perf::PerfSample> perf_history(std::string_view url, size_t limit) const;
  void remember_perf(const std::string& tab, const std::vector<PerfRecord>& records);
  void clear(const std::string& tab, ClearWhat what);
  void forget(const std::string& tab);
  void retain(const std::function<bool(const std::string&)>& keep);

  // A page drain: marks always; started and finished requests and console
  // lines only with `feed_full`. Uses up the links it matches.
  Activity ingest_page(const std::string& tab, const capture::PageDrain& drain, bool feed_full, ErrorLinks& links);
  // A resource drain: the document's record (its perf snapshot parsed at the
  // drain's `now`) and sub-resource timings.
  Activity ingest_resources(const std::string& tab, const capture::ResourceDrain& drain);

 private:
  TabFeed& tab_feed(const std::string& tab);

  std::shared_ptr<hub::SeqCounter> seq_;
  mutable std::mutex tabs_mu_;
  std::map<std::string, TabFeed> tabs_;
  mutable std::mutex history_mu_;
  perf::PerfHistory history_;
};

// A fetch or XHR entry as a row (seq 0; the caller sets it).
NetRequest api_request(const capture::NetworkEntry& entry, std::string id, uint64_t nav_id, bool pending);
// Sub-resource kind by the initiator type and the URL's extension.
RequestKind resource_kind(std::string_view initiator_type, std::string_view url);
// At most 8,192 bytes, else cut at a character boundary and "…" added.
std::string body_preview(std::string_view body);

}  // namespace devtools::feed
