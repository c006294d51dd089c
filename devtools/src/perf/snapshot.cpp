/*
 * Turns a loosely typed JSON snapshot of a page into a bounded PerfRecord. `parse_perf` gives up
 * only when the snapshot is not an object or its `doc` id is unusable; other bad fields become
 * none, zero, a default or a clamped value. The `*_rule` helpers set those limits for numbers, and
 * `clean_text` and `redact_url` handle text. Support flags are filled in first because the vitals
 * and long tasks depend on them.
 */
#include "devtools/perf/snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

#include "devtools/capture/text.h"
#include "order.h"

namespace devtools::perf {
namespace {

using base::json::Json;
using capture::clean_text;

constexpr int64_t kThirtyDaysMs = 2'592'000'000;
constexpr int64_t kAheadMs = 60'000;
constexpr size_t kMaxTypes = 64;
constexpr size_t kMaxResourceTypes = 30;

// Dropping non-finite values here matters to the rules below, since NaN would pass through
// `std::clamp` and make the integer casts undefined.
std::optional<double> number(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double x = it->get<double>();
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// Milliseconds with one decimal, at most an hour; none when invalid or negative.
std::optional<double> time_rule(const Json& obj, std::string_view key) {
  auto x = number(obj, key);
  if (!x || *x < 0) return std::nullopt;
  // Scaling by 10 around the rounding keeps one decimal: 12.34 becomes 123.4, then 123, then 12.3.
  return std::round(std::min(*x, 3'600'000.0) * 10) / 10;
}

double bytes_rule(const Json& obj, std::string_view key) {
  auto x = number(obj, key);
  if (!x) return 0;
  return std::round(std::clamp(*x, 0.0, 1e12));
}

uint32_t count_rule(const Json& obj, std::string_view key) {
  auto x = number(obj, key);
  if (!x) return 0;
  // The cast drops the fraction, so 2.9 counts as 2. The clamp keeps the value within range of the
  // cast.
  return static_cast<uint32_t>(std::clamp(*x, 0.0, 10'000'000.0));
}

// Keeps four decimals, as layout shift scores are small fractions: 0.12346 becomes 0.1235.
std::optional<double> score_rule(const Json& obj, std::string_view key) {
  auto x = number(obj, key);
  if (!x || *x < 0) return std::nullopt;
  return std::round(std::min(*x, 100.0) * 10'000) / 10'000;
}

const Json* object_at(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

const std::string* string_at(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// True for an empty string, which is why callers test for emptiness separately.
bool all_of(std::string_view s, bool (*ok)(char)) {
  return std::all_of(s.begin(), s.end(), ok);
}
bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool protocol_char(char c) {
  return alnum(c) || c == '-' || c == '.' || c == '/';
}

// Thirty types of 10,000,000 each reach only 300,000,000, so the cap takes effect only if those
// limits are raised.
uint32_t add_saturating(uint32_t a, uint32_t b) {
  return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

// Lack of support wins over everything else. A supported metric without a usable value is Pending,
// and only a Measured one carries a value and rating.
Vital vital(bool supported, std::optional<double> value, bool measured, VitalName name) {
  Vital v;
  if (!supported) {
    v.status = MetricStatus::Unsupported;
  } else if (measured && value) {
    v.status = MetricStatus::Measured;
    v.value = value;
    v.rating = rate(name, *value);
  } else {
    v.status = MetricStatus::Pending;
  }
  return v;
}

NavTiming navigation(const Json& nav) {
  NavTiming n;
  if (const std::string* type = string_at(nav, "type");
      type && (*type == "reload" || *type == "navigate" || *type == "prerender" || *type == "back_forward"))
    n.nav_type = *type;
  // A redirect time that rounds to 0 is left out, so 0.04 is treated as no redirect.
  if (auto r = time_rule(nav, "redirect"); r && *r > 0) n.redirect_ms = r;
  n.dns_ms = time_rule(nav, "dns");
  n.connect_ms = time_rule(nav, "connect");
  n.tls_ms = time_rule(nav, "tls");
  n.wait_ms = time_rule(nav, "wait");
  n.ttfb_ms = time_rule(nav, "ttfb");
  n.download_ms = time_rule(nav, "download");
  n.dom_interactive_ms = time_rule(nav, "domInteractive");
  n.dom_content_loaded_ms = time_rule(nav, "dcl");
  n.load_ms = time_rule(nav, "load");
  n.transfer_bytes = bytes_rule(nav, "transfer");
  n.encoded_bytes = bytes_rule(nav, "encoded");
  n.decoded_bytes = bytes_rule(nav, "decoded");
  if (const std::string* proto = string_at(nav, "protocol")) {
    std::string p = clean_text(*proto, 16, false);
    // One character outside the allowed set drops the whole protocol; `h2` and `http/1.1` pass.
    if (!p.empty() && all_of(p, protocol_char)) n.protocol = std::move(p);
  }
  return n;
}

ResourceSummary resources(const Json* res) {
  ResourceSummary out;
  if (!res) return out;
  std::vector<const std::string*> names;
  for (auto it = res->begin(); it != res->end(); ++it) names.push_back(&it.key());
  // Sorting before the cut makes the kept types independent of key order in the input. The cut
  // goes by name, not size, and entries skipped below still use up a place.
  std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  if (names.size() > kMaxResourceTypes) names.resize(kMaxResourceTypes);
  for (const std::string* raw : names) {
    std::string name = clean_text(*raw, 32, false);
    const Json& value = (*res)[*raw];
    if (name.empty() || !value.is_object()) continue;
    out.by_type.push_back(ResourceTypeSummary{std::move(name), count_rule(value, "count"),
                                              bytes_rule(value, "transfer"), bytes_rule(value, "decoded"),
                                              count_rule(value, "restricted")});
  }
  // Largest transfer first, then highest count, then name. Different raw names can clean to the
  // same text; both entries stay, and the stable sort keeps their raw name order on a full tie.
  std::stable_sort(out.by_type.begin(), out.by_type.end(), [](const auto& a, const auto& b) {
    int64_t ta = detail::total_order(a.transfer_bytes), tb = detail::total_order(b.transfer_bytes);
    if (ta != tb) return ta > tb;
    if (a.count != b.count) return a.count > b.count;
    return a.initiator_type < b.initiator_type;
  });
  // Totals cover only the types kept above, so they agree with the listed entries.
  for (const auto& t : out.by_type) {
    out.count = add_saturating(out.count, t.count);
    out.restricted = add_saturating(out.restricted, t.restricted);
    out.transfer_bytes += t.transfer_bytes;
    out.decoded_bytes += t.decoded_bytes;
  }
  return out;
}

}  // namespace

Rating rate(VitalName name, double value) {
  // Rows are indexed by VitalName, so their order must follow the enum. Upper limits are
  // inclusive: an LCP of 2500 is Good, 2501 needs improvement and 4001 is Poor.
  static constexpr double kThresholds[][2] = {{800, 1800}, {1800, 3000}, {2500, 4000}, {0.1, 0.25}, {200, 500}};
  const auto& t = kThresholds[static_cast<int>(name)];
  if (value <= t[0]) return Rating::Good;
  if (value <= t[1]) return Rating::NeedsImprovement;
  return Rating::Poor;
}

std::optional<PerfRecord> parse_perf(const Json* snapshot, int64_t now) {
  if (!snapshot || !snapshot->is_object()) return std::nullopt;
  const Json& s = *snapshot;
  const std::string* doc = string_at(s, "doc");
  if (!doc) return std::nullopt;
  PerfRecord r;
  r.id = clean_text(*doc, 32, false);
  if (r.id.empty() || !all_of(r.id, alnum)) return std::nullopt;

  // The views point into the snapshot's strings, which outlive this call. Entries that are not
  // strings still count towards the limit of 64.
  std::vector<std::string_view> types;
  if (auto it = s.find("types"); it != s.end() && it->is_array())
    for (size_t i = 0; i < it->size() && i < kMaxTypes; ++i)
      if ((*it)[i].is_string()) types.push_back((*it)[i].get_ref<const std::string&>());
  auto has = [&](std::string_view t) { return std::find(types.begin(), types.end(), t) != types.end(); };
  r.support.navigation = has("navigation");
  r.support.paint = has("paint");
  r.support.lcp = has("largest-contentful-paint");
  r.support.cls = has("layout-shift");
  r.support.inp = has("event");
  r.support.long_tasks = has("longtask");

  const Json* nav = object_at(s, "nav");
  if (nav) r.navigation = navigation(*nav);
  if (const Json* mem = object_at(s, "mem")) {
    // Memory support is inferred from the data being present, not from the type list.
    r.support.memory = true;
    r.memory = Memory{bytes_rule(*mem, "used"), bytes_rule(*mem, "total"), bytes_rule(*mem, "limit")};
  }
  r.interactions = count_rule(s, "interactions");

  std::optional<double> ttfb = r.navigation ? r.navigation->ttfb_ms : std::nullopt;
  auto lcp = time_rule(s, "lcp");
  r.vitals.ttfb = vital(r.support.navigation, ttfb, nav != nullptr, VitalName::Ttfb);
  r.vitals.fcp = vital(r.support.paint, time_rule(s, "fcp"), true, VitalName::Fcp);
  // An LCP of 0 stays Pending, while a CLS of 0 is a real, Good score. INP also waits for at least
  // one interaction.
  r.vitals.lcp = vital(r.support.lcp, lcp, lcp && *lcp > 0, VitalName::Lcp);
  r.vitals.cls = vital(r.support.cls, score_rule(s, "cls"), true, VitalName::Cls);
  r.vitals.inp = vital(r.support.inp, time_rule(s, "inp"), r.interactions >= 1, VitalName::Inp);

  if (const Json* lt = object_at(s, "longTasks"); lt && r.support.long_tasks)
    r.long_tasks = LongTasks{count_rule(*lt, "count"), time_rule(*lt, "total").value_or(0),
                             time_rule(*lt, "max").value_or(0), time_rule(*lt, "blocking").value_or(0)};

  if (const std::string* phase = string_at(s, "phase"))
    r.phase = *phase == "loaded" ? PerfPhase::Loaded : *phase == "final" ? PerfPhase::Final : PerfPhase::Loading;

  if (const std::string* el = string_at(s, "lcpEl")) {
    std::string t = clean_text(*el, 2100, false);
    std::string result;
    // Text before the first space is kept as a short label and the rest is redacted as a URL.
    // Without a space the whole text is the label.
    if (size_t blank = t.find(' '); blank != std::string::npos)
      result = fmt::format("{} {}", clean_text(std::string_view(t).substr(0, blank), 32, false),
                           capture::redact_url(std::string_view(t).substr(blank + 1)));
    else
      result = clean_text(t, 32, false);
    if (!result.empty()) r.lcp_element = std::move(result);
  }

  const std::string* url = string_at(s, "url");
  r.url = capture::redact_url(url ? std::string_view(*url) : std::string_view());

  double origin = number(s, "timeOrigin").value_or(0);
  // Accepts an origin from under 30 days ago to under a minute ahead, otherwise uses `now`. With
  // `now` at 3,000,000,000, a missing origin (0) lies below the lower limit of 408,000,000.
  // Comparing as doubles first also keeps huge values away from the cast.
  r.ts = static_cast<double>(now - kThirtyDaysMs) < origin && origin < static_cast<double>(now + kAheadMs)
             ? static_cast<int64_t>(origin)
             : now;
  r.fp_ms = time_rule(s, "fp");
  r.resources = resources(object_at(s, "res"));
  r.updated_ts = now;
  return r;
}

}  // namespace devtools::perf
