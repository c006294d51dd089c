#pragma once
// Where performance records live after parsing: the cross-tab history of page
// loads, the capture hub's per-tab book, and the comparison of a load with the
// median of earlier loads of its page. Nothing here locks: the owner's mutex
// is held around every call.
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "devtools/perf/record.h"

namespace devtools::perf {

inline constexpr size_t kHistoryKeys = 200;
inline constexpr size_t kSamplesPerKey = 20;
inline constexpr size_t kRecordsPerTab = 50;

// Origin followed by path ("https://app.example/cart"); none for text that is
// not an absolute URL or whose origin is opaque (data:, about:, file: …).
std::optional<std::string> history_key(std::string_view url);

// The same load: the same tab and times at most 2 ms apart.
bool same_load(const PerfSample& sample, std::string_view tab_id, int64_t ts);

class PerfHistory {
 public:
  // Adds the record's sample under its page key; a sample of the same tab at
  // most 2 ms apart is the same load and is overwritten in place.
  void put(std::string_view tab_id, const PerfRecord& record);
  // The newest `limit` samples (1 when 0), newest first.
  std::vector<PerfSample> get(std::string_view url, size_t limit) const;
  void clear();

 private:
  std::vector<std::string> order_;  // oldest first
  std::unordered_map<std::string, std::vector<PerfSample>> samples_;
};

// Replaces the record of the same document in place, or appends it, dropping
// the oldest past 50.
void upsert(std::vector<PerfRecord>& list, PerfRecord record);

class PerfBook {
 public:
  void put(const std::string& tab_id, PerfRecord record);
  std::vector<PerfRecord> list(const std::string& tab_id) const;
  // Forgets one tab's records; the history stays.
  void remove_tab(const std::string& tab_id);
  void clear();
  const PerfHistory& history() const { return history_; }

 private:
  PerfHistory history_;
  std::map<std::string, std::vector<PerfRecord>> tabs_;
};

// One entry per vital (TTFB, FCP, LCP, CLS, INP) that the record and at least
// one earlier sample have: {deltaPct, median, metric, previousLoads, value,
// verdict}, verdict "same", "better" or "worse".
std::vector<base::json::SortedJson> compare(const PerfRecord& record, const std::vector<PerfSample>& earlier);

}  // namespace devtools::perf
