/*
 * Keeps recent performance records per tab and smaller samples per page across tabs, and judges a
 * record against earlier samples. `PerfBook::put` feeds the history first, because the tab list
 * then takes the record by move. Removing a tab drops only its list; its samples stay in the
 * history. `compare` works on the samples it is handed and touches no stored state.
 */
#include "devtools/perf/book.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/url.h"
#include "order.h"

namespace devtools::perf {
namespace {

// Needs at least one value, since `n / 2 - 1` wraps for an empty vector. Four values 1, 3, 10, 20
// give 6.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end(), [](double a, double b) { return detail::total_order(a) < detail::total_order(b); });
  size_t n = v.size();
  if (n % 2) return v[n / 2];
  double a = v[n / 2 - 1], b = v[n / 2];
  // Above half the largest double, `a + b` could overflow to infinity, so each side is halved
  // first.
  constexpr double kHalfMax = 8.988465674311579e307;
  if (std::fabs(a) <= kHalfMax && std::fabs(b) <= kHalfMax) return (a + b) * 0.5;
  return a * 0.5 + b * 0.5;
}

}  // namespace

// Timestamps 1000 and 1002 in one tab are the same load; 1000 and 1003 are not.
bool same_load(const PerfSample& s, std::string_view tab, int64_t ts) {
  // |a - b| < 3 without overflow.
  int64_t lo = std::min(s.ts, ts), hi = std::max(s.ts, ts);
  return s.tab_id == tab && static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) < 3;
}

// Query and fragment are left out, so `/list?page=1` and `/list?page=2` share one history.
std::optional<std::string> history_key(std::string_view url) {
  auto parsed = base::url::Url::parse(url);
  if (!parsed) return std::nullopt;
  auto origin = parsed->origin();
  if (origin.opaque) return std::nullopt;
  return origin.serialize() + parsed->path();
}

void PerfHistory::put(std::string_view tab_id, const PerfRecord& record) {
  auto key = history_key(record.url);
  if (!key) return;
  PerfSample sample = sample_of(tab_id, record);
  auto& list = samples_[*key];
  for (auto& s : list)
    if (same_load(s, tab_id, record.ts)) {
      // A later report of the same load overwrites its sample in place and leaves the key's
      // eviction rank alone.
      s = std::move(sample);
      return;
    }
  if (list.size() >= kSamplesPerKey) list.erase(list.begin());
  list.push_back(std::move(sample));
  // Moving the key to the back makes the front the page that has gone longest without a new load.
  // Both containers must lose the same key on eviction.
  std::erase(order_, *key);
  order_.push_back(*key);
  while (order_.size() > kHistoryKeys) {
    samples_.erase(order_.front());
    order_.erase(order_.begin());
  }
}

// Lists are stored oldest first, so reading backwards returns the newest first. A limit of 0
// counts as 1.
std::vector<PerfSample> PerfHistory::get(std::string_view url, size_t limit) const {
  auto key = history_key(url);
  if (!key) return {};
  auto it = samples_.find(*key);
  if (it == samples_.end()) return {};
  size_t n = std::min(limit == 0 ? 1 : limit, it->second.size());
  return std::vector<PerfSample>(it->second.rbegin(), it->second.rbegin() + static_cast<ptrdiff_t>(n));
}

void PerfHistory::clear() {
  order_.clear();
  samples_.clear();
}

void upsert(std::vector<PerfRecord>& list, PerfRecord record) {
  for (auto& r : list)
    if (r.id == record.id) {
      r = std::move(record);
      return;
    }
  if (list.size() >= kRecordsPerTab) list.erase(list.begin());
  list.push_back(std::move(record));
}

void PerfBook::put(const std::string& tab_id, PerfRecord record) {
  history_.put(tab_id, record);
  upsert(tabs_[tab_id], std::move(record));
}

std::vector<PerfRecord> PerfBook::list(const std::string& tab_id) const {
  auto it = tabs_.find(tab_id);
  return it == tabs_.end() ? std::vector<PerfRecord>() : it->second;
}

void PerfBook::remove_tab(const std::string& tab_id) {
  tabs_.erase(tab_id);
}

void PerfBook::clear() {
  tabs_.clear();
  history_.clear();
}

std::vector<base::json::SortedJson> compare(const PerfRecord& record, const std::vector<PerfSample>& earlier) {
  struct Metric {
    const char* name;
    Vital Vitals::*vital;
  };
  static constexpr Metric kMetrics[] = {{"TTFB", &Vitals::ttfb},
                                        {"FCP", &Vitals::fcp},
                                        {"LCP", &Vitals::lcp},
                                        {"CLS", &Vitals::cls},
                                        {"INP", &Vitals::inp}};
  std::vector<base::json::SortedJson> out;
  for (const auto& m : kMetrics) {
    const auto& value = (record.vitals.*(m.vital)).value;
    if (!value) continue;
    std::vector<double> values;
    for (const auto& s : earlier)
      if (auto v = (s.vitals.*(m.vital)).value) values.push_back(*v);
    if (values.empty()) continue;
    double med = median(values);
    double diff = *value - med;
    // CLS uses a fixed 0.01; the timings allow 20 or 5% of the median, whichever is larger. With a
    // median of 1000 the tolerance is 50: 1040 is "same", 1060 is "worse" with a deltaPct of 6.
    double tolerance = 0.01;
    if (m.vital != &Vitals::cls) {
      double pct = 0.05 * std::fabs(med);
      tolerance = std::isnan(pct) ? 20 : std::max(20.0, pct);
    }
    const char* verdict = std::fabs(diff) <= tolerance ? "same" : diff < 0 ? "better" : "worse";
    base::json::SortedJson entry;
    if (std::fabs(med) > std::numeric_limits<double>::epsilon())
      entry["deltaPct"] = std::round(diff / med * 1000) / 10;
    else
      entry["deltaPct"] = nullptr;
    entry["median"] = med;
    entry["metric"] = m.name;
    entry["previousLoads"] = values.size();
    entry["value"] = *value;
    entry["verdict"] = verdict;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace devtools::perf
