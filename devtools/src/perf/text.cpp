/*
 * Turns stored page load measurements into the answer for a performance query, as readable text
 * and as structured data. page_performance picks one record by navigation id, by page or by newest
 * timestamp, then reads earlier loads of the same page through a callback and compares the two.
 * record_lines and sample_line print the chosen record and its predecessors, and both walk
 * kVitals, so the metrics keep one order and one set of labels. Absent measurements are printed as
 * pending or unsupported, or their part is left out, instead of appearing as zero. The file keeps
 * no state: the answer depends on the arguments and on what the callback returns.
 */
#include "devtools/perf/text.h"

#include <fmt/format.h>

#include "devtools/capture/text.h"
#include "devtools/perf/book.h"
#include "devtools/testrun/records.h"

namespace devtools::perf {
namespace {

constexpr std::string_view kDot = " \u00b7 ";

// The member pointer lets one loop read the same metric out of a PerfRecord and a PerfSample,
// since both carry a Vitals. The name selects the number format in fmt_value.
struct Named {
  const char* label;
  VitalName name;
  Vital Vitals::*vital;
};
// The labels do double duty: they are printed, and vital_named matches them against the metric
// strings produced by compare. Renaming one here without the other sends that metric to the
// fallback format.
constexpr Named kVitals[] = {{"TTFB", VitalName::Ttfb, &Vitals::ttfb},
                             {"FCP", VitalName::Fcp, &Vitals::fcp},
                             {"LCP", VitalName::Lcp, &Vitals::lcp},
                             {"CLS", VitalName::Cls, &Vitals::cls},
                             {"INP", VitalName::Inp, &Vitals::inp}};

// The unit is chosen before rounding: 1234 gives "1.23 s", 250.4 gives "250 ms", and 999.6 stays
// in the millisecond branch and prints as "1000 ms".
std::string fmt_time(double ms) {
  return ms >= 1000 ? fmt::format("{:.2f} s", ms / 1000) : fmt::format("{:.0f} ms", ms);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before every part except the first, so an empty list gives an empty
    // string and a single part is returned bare.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

VitalName vital_named(std::string_view metric) {
  for (const auto& v : kVitals)
    if (metric == v.label) return v.name;
  // An unknown label falls back to a time metric, so its value is printed in ms or s; only CLS is
  // formatted differently.
  return VitalName::Ttfb;
}

// The record with the greatest ts among those `keep` admits; the last of equals.
const PerfRecord* latest(const std::vector<PerfRecord>& records, const std::function<bool(const PerfRecord&)>& keep) {
  // Stays null when the list is empty or nothing is admitted. A non-null result points into the
  // caller's vector and holds only while that vector is unchanged.
  const PerfRecord* best = nullptr;
  for (const auto& r : records)
    if (keep(r) && (!best || r.ts >= best->ts)) best = &r;
  return best;
}

}  // namespace

// CLS is a unitless score, so it gets three decimals (0.1 becomes "0.100"); the other vitals are
// durations in milliseconds (2500 becomes "2.50 s").
std::string fmt_value(VitalName name, double value) {
  return name == VitalName::Cls ? fmt::format("{:.3f}", value) : fmt_time(value);
}

// Steps are powers of 1024 and the unit is picked before rounding: 1536 gives "1.5 kB", 1048576
// gives "1.0 MB", and 1048575 still falls in the middle branch as "1024.0 kB".
std::string fmt_bytes(double b) {
  if (b >= 1'048'576) return fmt::format("{:.1f} MB", b / 1'048'576);
  if (b >= 1024) return fmt::format("{:.1f} kB", b / 1024);
  return fmt::format("{:.0f} B", b);
}

std::string vital_text(std::string_view label, VitalName name, const Vital& vital) {
  // Both tests are needed: a metric can be marked measured without holding a value, and the value
  // is dereferenced below. Anything without a usable number that is not explicitly unsupported
  // reads as pending.
  if (vital.status != MetricStatus::Measured || !vital.value)
    return fmt::format("{} {}", label, vital.status == MetricStatus::Unsupported ? "unsupported" : "pending");
  return fmt::format("{} {} {}", label, fmt_value(name, *vital.value),
                     vital.rating ? rating_text(*vital.rating) : std::string_view());
}

std::string record_lines(const PerfRecord& r) {
  // A record without navigation data is labelled "navigate", the same default sample_line uses for
  // a sample with no type.
  std::string out = fmt::format("navId {}{}seq {}{}{}{}{}{}{}\n", r.nav_id, kDot, r.seq, kDot,
                                r.navigation ? std::string_view(r.navigation->nav_type) : "navigate", kDot,
                                phase_text(r.phase), kDot, r.url);
  std::vector<std::string> vitals;
  for (const auto& v : kVitals) vitals.push_back(vital_text(v.label, v.name, r.vitals.*(v.vital)));
  out += fmt::format("vitals: {}\n", join(vitals, kDot));
  // There are three outcomes: timing present prints the phases, timing absent on an engine without
  // support prints "unsupported", and timing absent on an engine with support prints no navigation
  // line at all.
  if (r.navigation) {
    const NavTiming& n = *r.navigation;
    // Pointers to the optionals keep a missing phase apart from one that took 0 ms. In the loop
    // below, one dereference asks whether there is a value and the second reads it, so "dns 0 ms"
    // is listed while an unmeasured phase is skipped.
    std::pair<const char*, const std::optional<double>*> phases[] = {{"redirect", &n.redirect_ms},
                                                                     {"dns", &n.dns_ms},
                                                                     {"connect", &n.connect_ms},
                                                                     {"tls", &n.tls_ms},
                                                                     {"wait", &n.wait_ms},
                                                                     {"download", &n.download_ms},
                                                                     {"domInteractive", &n.dom_interactive_ms},
                                                                     {"DOMContentLoaded", &n.dom_content_loaded_ms},
                                                                     {"load", &n.load_ms}};
    std::vector<std::string> items;
    for (const auto& [label, value] : phases)
      if (*value) items.push_back(fmt::format("{} {}", label, fmt_time(**value)));
    out += fmt::format("navigation: {}{}document {} transferred ({} decoded){}\n",
                       items.empty() ? std::string("(no timing yet)") : join(items, kDot), kDot,
                       fmt_bytes(n.transfer_bytes), fmt_bytes(n.decoded_bytes),
                       n.protocol ? fmt::format("{}{}", kDot, *n.protocol) : std::string());
  } else if (!r.support.navigation) {
    out += "navigation: unsupported\n";
  }
  if (r.fp_ms) out += fmt::format("first paint {}\n", fmt_time(*r.fp_ms));
  if (r.lcp_element) out += fmt::format("LCP element: {}\n", *r.lcp_element);
  if (r.support.inp) out += fmt::format("interactions: {}\n", r.interactions);
  if (r.long_tasks)
    out += fmt::format("long tasks: {}{}total {}{}max {}{}blocking {}\n", r.long_tasks->count, kDot,
                       fmt_time(r.long_tasks->total_ms), kDot, fmt_time(r.long_tasks->max_ms), kDot,
                       fmt_time(r.long_tasks->blocking_ms));
  else
    out += "long tasks: unsupported\n";
  const ResourceSummary& res = r.resources;
  // The count doubles as the condition: at zero the note is empty. It carries its own leading
  // separator, so leaving it out does not leave a stray dot in the resources line.
  std::string restricted =
      res.restricted
          ? fmt::format("{}{} cross-origin without Timing-Allow-Origin (sizes withheld)", kDot, res.restricted)
          : std::string();
  std::vector<std::string> types;
  // Shows the first eight types in the order the summary holds them; nothing is sorted here. An
  // entry of 12 images with 348160 bytes reads "img 12×340.0 kB" if its initiator type is "img".
  for (size_t i = 0; i < res.by_type.size() && i < 8; ++i)
    types.push_back(fmt::format("{} {}\u00d7{}", res.by_type[i].initiator_type, res.by_type[i].count,
                                fmt_bytes(res.by_type[i].transfer_bytes)));
  out += fmt::format("resources: {}{}{} transferred{}{} decoded{}{}\n", res.count, kDot, fmt_bytes(res.transfer_bytes),
                     kDot, fmt_bytes(res.decoded_bytes), restricted,
                     types.empty() ? std::string() : fmt::format("{}{}", kDot, join(types, ", ")));
  if (r.memory)
    out += fmt::format("JS heap: {} used of {}\n", fmt_bytes(r.memory->used_bytes), fmt_bytes(r.memory->total_bytes));
  else
    out += "memory: unsupported\n";
  return out;
}

// One-line form for an earlier load. Unlike record_lines it drops unsupported metrics, but it
// keeps pending ones.
std::string sample_line(const PerfSample& s) {
  std::vector<std::string> vitals;
  for (const auto& v : kVitals)
    if ((s.vitals.*(v.vital)).status != MetricStatus::Unsupported)
      vitals.push_back(vital_text(v.label, v.name, s.vitals.*(v.vital)));
  return fmt::format("{} {} navId {} {}{}{}{}", testrun::utc_string(s.ts),
                     s.nav_type ? std::string_view(*s.nav_type) : "navigate", s.nav_id, join(vitals, kDot),
                     s.load_ms ? fmt::format("{}load {}", kDot, fmt_time(*s.load_ms)) : std::string(), kDot,
                     fmt_bytes(s.transfer_bytes));
}

// A navigation id takes precedence over a url, yet a url that is given must still be valid. An
// unknown navigation id is an error, whereas a url without a matching record still yields an
// answer with whatever history exists for that page.
base::Result<PerfAnswer> page_performance(std::string_view tab, const std::vector<PerfRecord>& records,
                                          const HistoryRead& read_history, std::optional<uint64_t> nav,
                                          std::optional<std::string_view> url, size_t history) {
  std::optional<std::string> url_key;
  if (url) {
    url_key = history_key(*url);
    if (!url_key) return base::fail(fmt::format("{} is not an http(s) page URL", capture::clean_text(*url, 80, false)));
  }
  const PerfRecord* chosen = nullptr;
  if (nav) {
    // There is no early exit, so if two records shared an id the later one in the list would be
    // taken.
    for (const auto& r : records)
      if (r.nav_id == *nav) chosen = &r;
    if (!chosen) {
      std::vector<std::string> ids;
      for (const auto& r : records) ids.push_back(std::to_string(r.nav_id));
      return base::fail(fmt::format("no performance record for navId {} in tab {} (navIds with one: {})", *nav, tab,
                                    ids.empty() ? std::string("none") : join(ids, ", ")));
    }
  } else if (url) {
    // url_key holds a value by now, so a record whose own url gives no key compares unequal and is
    // never picked.
    chosen = latest(records, [&](const PerfRecord& r) { return history_key(r.url) == url_key; });
  } else {
    chosen = latest(records, [](const PerfRecord&) { return true; });
  }

  std::optional<std::string> page_url;
  if (chosen)
    page_url = chosen->url;
  else if (url)
    page_url = std::string(*url);

  std::vector<PerfSample> earlier;
  // A history of 0 skips the read altogether, as does an unset callback or having neither a record
  // nor a url to look up.
  if (history >= 1 && page_url && read_history) {
    // One extra sample is requested because the history may include the chosen load itself, which
    // is not its own predecessor. With history 5, six are read: if one is the same load five
    // remain, otherwise the sixth is cut off below.
    for (auto& s : read_history(*page_url, history + 1))
      if (!chosen || !same_load(s, tab, chosen->ts)) earlier.push_back(std::move(s));
    if (earlier.size() > history) earlier.resize(history);
  }
  std::vector<base::json::SortedJson> comparison =
      chosen ? compare(*chosen, earlier) : std::vector<base::json::SortedJson>();

  std::string text;
  if (chosen)
    text = record_lines(*chosen);
  else if (!records.empty())
    text = "(no document of this tab on that page)\n";
  else
    text =
        "(no performance data for this tab yet: it is measured for every document while the tab is shared, from the "
        "first tool call on)\n";
  // Samples exist only if page_url was set, which is what permits the dereference. They are
  // printed in the order the callback delivered them, so "newest first" relies on that order, as
  // does the trimming above, which drops from the end.
  if (!earlier.empty()) {
    text += fmt::format("\nprevious loads of {} (newest first):\n", history_key(*page_url).value_or(""));
    for (const auto& s : earlier) text += fmt::format("- {}\n", sample_line(s));
  }
  if (!comparison.empty()) {
    std::vector<std::string> items;
    for (const auto& c : comparison) {
      // Each comparison object must hold metric, value, median, previousLoads and verdict with the
      // types read here. This text has to be built before the objects are moved into data further
      // down.
      std::string metric = c["metric"];
      VitalName name = vital_named(metric);
      items.push_back(fmt::format("{} {} vs median {} of {}: {}", metric, fmt_value(name, c["value"].get<double>()),
                                  fmt_value(name, c["median"].get<double>()), c["previousLoads"].get<uint64_t>(),
                                  c["verdict"].get<std::string>()));
    }
    text += fmt::format("compared with previous loads: {}\n", join(items, kDot));
  }
  // The count covers all records but the list stops at ten: with 14 records it says 14 and names
  // the last ten. Walking backwards gives newest first only if records are kept oldest first.
  if (records.size() >= 2) {
    std::vector<std::string> docs;
    for (auto it = records.rbegin(); it != records.rend() && docs.size() < 10; ++it)
      docs.push_back(fmt::format("{}: {}", it->nav_id, it->url));
    text += fmt::format("\n{} documents measured in this tab (navId: url, newest first): {}\n", records.size(),
                        join(docs, kDot));
  }

  base::json::SortedJson data;
  // Created explicitly as an array so that an empty result is written as an empty list and not as
  // null; documents and history are treated the same way.
  data["comparison"] = base::json::SortedJson::array();
  for (auto& c : comparison) data["comparison"].push_back(std::move(c));
  data["documents"] = base::json::SortedJson::array();
  // Unlike the text, the structured list has no cap of ten and is filled even for a single record.
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    data["documents"].push_back(
        {{"navId", it->nav_id}, {"phase", phase_text(it->phase)}, {"seq", it->seq}, {"ts", it->ts}, {"url", it->url}});
  data["history"] = base::json::SortedJson::array();
  for (const auto& s : earlier) data["history"].push_back(to_value(s));
  data["record"] = chosen ? to_value(*chosen) : base::json::SortedJson(nullptr);
  return PerfAnswer{std::move(text), std::string(kRatingsNote), std::move(data)};
}

}  // namespace devtools::perf
