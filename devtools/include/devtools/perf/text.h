#pragma once
// Performance as agents read it: a record and a history sample as compact
// lines, and the body of the page_performance tool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/perf/record.h"
#include "devtools/perf/snapshot.h"

namespace devtools::perf {

// "812 ms", "2.51 s"; CLS as a score with three decimals ("0.050").
std::string fmt_value(VitalName name, double value);
// "1023 B", "1.0 kB", "1.5 MB".
std::string fmt_bytes(double bytes);
// "LCP 2.40 s good", "INP pending", "CLS unsupported".
std::string vital_text(std::string_view label, VitalName name, const Vital& vital);
// Several lines, each ending in a line feed.
std::string record_lines(const PerfRecord& record);
// One line without line feed.
std::string sample_line(const PerfSample& sample);

inline constexpr std::string_view kRatingsNote =
    "Ratings use the web-vitals thresholds (good \u2264 first, poor > second): TTFB 0.8/1.8 s, FCP 1.8/3 s, LCP "
    "2.5/4 s, CLS 0.1/0.25, INP 200/500 ms. unsupported = this engine (WebKit) cannot measure it; pending = not "
    "observed yet (INP needs an interaction, LCP a contentful paint). Offsets in ms from the navigation start. "
    "phase=final: the page was hidden or left.";

struct PerfAnswer {
  std::string text;
  std::string note;
  base::json::SortedJson data;  // {comparison, documents, history, record}
};

// The capture hub's history read: samples of a page URL, newest first, at
// most `limit`.
using HistoryRead = std::function<std::vector<PerfSample>(std::string_view url, size_t limit)>;

// Chooses one of the tab's records (oldest first) by navigation number, by
// page, or the latest; lists up to `history` earlier loads of its page from
// other loads and compares the vitals with them. Errors: "{url} is not an
// http(s) page URL", "no performance record for navId {} in tab {} (navIds
// with one: {})".
base::Result<PerfAnswer> page_performance(std::string_view tab, const std::vector<PerfRecord>& records,
                                          const HistoryRead& read_history, std::optional<uint64_t> nav,
                                          std::optional<std::string_view> url, size_t history);

}  // namespace devtools::perf
