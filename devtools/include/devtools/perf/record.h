#pragma once
// What a tab measured about loading and rendering one document: navigation
// timing, first paint, the five web vitals, long tasks, resources and heap,
// with its JSON form (written in field order, read leniently about order and
// unknown keys, strictly about types).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace devtools::perf {

enum class PerfPhase { Loading, Loaded, Final };
enum class MetricStatus { Measured, Pending, Unsupported };
enum class Rating { Good, NeedsImprovement, Poor };

std::string_view phase_text(PerfPhase p);      // "loading", "loaded", "final"
std::string_view status_text(MetricStatus s);  // "measured", "pending", "unsupported"
std::string_view rating_text(Rating r);        // "good", "needs-improvement", "poor"

struct Vital {
  MetricStatus status = MetricStatus::Pending;
  std::optional<double> value;  // ms for the time vitals, a score for CLS
  std::optional<Rating> rating;
  friend bool operator==(const Vital&, const Vital&) = default;
};

struct Vitals {
  Vital ttfb, fcp, lcp, cls, inp;
  friend bool operator==(const Vitals&, const Vitals&) = default;
};

struct PerfSupport {
  bool navigation = false, paint = false, lcp = false, cls = false, inp = false, long_tasks = false, memory = false;
  friend bool operator==(const PerfSupport&, const PerfSupport&) = default;
};

// Durations in ms; the "at" fields (ttfb, domInteractive, domContentLoaded,
// load) in ms after the document's time origin; sizes in bytes.
struct NavTiming {
  std::string nav_type = "navigate";
  std::optional<double> redirect_ms, dns_ms, connect_ms, tls_ms, wait_ms, ttfb_ms, download_ms, dom_interactive_ms,
      dom_content_loaded_ms, load_ms;
  double transfer_bytes = 0, encoded_bytes = 0, decoded_bytes = 0;
  std::optional<std::string> protocol;
  friend bool operator==(const NavTiming&, const NavTiming&) = default;
};

struct LongTasks {
  uint32_t count = 0;
  double total_ms = 0, max_ms = 0, blocking_ms = 0;
  friend bool operator==(const LongTasks&, const LongTasks&) = default;
};

struct ResourceTypeSummary {
  std::string initiator_type;
  uint32_t count = 0;
  double transfer_bytes = 0, decoded_bytes = 0;
  uint32_t restricted = 0;
  friend bool operator==(const ResourceTypeSummary&, const ResourceTypeSummary&) = default;
};

struct ResourceSummary {
  uint32_t count = 0;
  double transfer_bytes = 0, decoded_bytes = 0;
  uint32_t restricted = 0;
  std::vector<ResourceTypeSummary> by_type;
  friend bool operator==(const ResourceSummary&, const ResourceSummary&) = default;
};

struct Memory {
  double used_bytes = 0, total_bytes = 0, limit_bytes = 0;
  friend bool operator==(const Memory&, const Memory&) = default;
};

// One document's record. Floats compare by value (0 equals -0, NaN nothing).
struct PerfRecord {
  uint64_t seq = 0;
  uint64_t nav_id = 0;
  std::string url;
  int64_t ts = 0;
  int64_t updated_ts = 0;
  PerfPhase phase = PerfPhase::Loading;
  PerfSupport support;
  std::optional<NavTiming> navigation;
  std::optional<double> fp_ms;
  Vitals vitals;
  std::optional<std::string> lcp_element;
  uint32_t interactions = 0;
  std::optional<LongTasks> long_tasks;
  ResourceSummary resources;
  std::optional<Memory> memory;
  std::string id;
  friend bool operator==(const PerfRecord&, const PerfRecord&) = default;
};

// One load in the cross-tab history of a page; written only.
struct PerfSample {
  std::string tab_id;
  uint64_t nav_id = 0;
  uint64_t seq = 0;
  std::string url;
  int64_t ts = 0;
  PerfPhase phase = PerfPhase::Loading;
  std::optional<std::string> nav_type;
  Vitals vitals;
  std::optional<double> dom_content_loaded_ms, load_ms;
  double transfer_bytes = 0;
  uint32_t resource_count = 0;
};

PerfSample sample_of(std::string_view tab_id, const PerfRecord& r);

// Keys in field order; absent optional values leave their key out.
base::json::Json to_json(const Vital& v);
base::json::Json to_json(const Vitals& v);
base::json::Json to_json(const PerfRecord& r);
base::json::Json to_json(const PerfSample& s);
std::string to_compact(const PerfRecord& r);   // IPC answers and events
std::string to_indented(const PerfRecord& r);  // the run report file
std::string to_compact(const std::vector<PerfSample>& samples);
// The in-memory value: keys sorted by byte order.
base::json::SortedJson to_value(const PerfRecord& r);
base::json::SortedJson to_value(const PerfSample& s);

// Reads what the writers wrote: any key order, unknown keys skipped, a
// declared key twice, a missing required key (named), a wrong type, an
// unknown enumeration text or an integer out of range fails. Errors end in
// " at {path}" ("missing field `inp` at vitals").
base::Result<PerfRecord> read_record(const base::json::Json& value);
base::Result<PerfRecord> read_record(const base::json::SortedJson& value);
base::Result<PerfRecord> read_record_text(std::string_view text);
// One bad element fails the whole list.
base::Result<std::vector<PerfRecord>> read_records(const base::json::Json& value);

}  // namespace devtools::perf
