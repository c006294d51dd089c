/*
 * Converts performance records and samples to JSON and reads records back. Writing goes through
 * the `to_json` overloads, which leave out absent optionals; the compact, indented and sorted
 * forms are all built from them. Reading goes through the `Reader` template, which checks the type
 * of each field it takes and stops at the first failure, handing the caller a message with a path
 * such as `vitals.lcp.status`. The enum name tables in `Reader` serve both directions, so writer
 * and reader agree on the words.
 */
#include "devtools/perf/record.h"

#include <fmt/format.h>

#include <limits>

namespace devtools::perf {
namespace {

using base::json::Json;

// Leaves the key out instead of writing null or 0, so an unknown timing stays distinct from a
// measured 0 after a round trip.
void put(Json& j, const char* key, const std::optional<double>& v) {
  if (v) j[key] = *v;
}

Json support_json(const PerfSupport& s) {
  return Json{{"navigation", s.navigation}, {"paint", s.paint},  {"lcp", s.lcp}, {"cls", s.cls}, {"inp", s.inp},
              {"longTasks", s.long_tasks},  {"memory", s.memory}};
}

// The byte counts are written even when 0 because `Reader::nav` requires them, while it accepts
// missing durations.
Json nav_json(const NavTiming& n) {
  Json j = Json::object();
  j["navType"] = n.nav_type;
  put(j, "redirectMs", n.redirect_ms);
  put(j, "dnsMs", n.dns_ms);
  put(j, "connectMs", n.connect_ms);
  put(j, "tlsMs", n.tls_ms);
  put(j, "waitMs", n.wait_ms);
  put(j, "ttfbMs", n.ttfb_ms);
  put(j, "downloadMs", n.download_ms);
  put(j, "domInteractiveMs", n.dom_interactive_ms);
  put(j, "domContentLoadedMs", n.dom_content_loaded_ms);
  put(j, "loadMs", n.load_ms);
  j["transferBytes"] = n.transfer_bytes;
  j["encodedBytes"] = n.encoded_bytes;
  j["decodedBytes"] = n.decoded_bytes;
  if (n.protocol) j["protocol"] = *n.protocol;
  return j;
}

Json resources_json(const ResourceSummary& r) {
  // Must start as an array: a default-constructed value is null, and with no types to add it would
  // stay null and fail the list check in `Reader::resources`.
  Json by_type = Json::array();
  for (const auto& t : r.by_type)
    by_type.push_back(Json{{"initiatorType", t.initiator_type},
                           {"count", t.count},
                           {"transferBytes", t.transfer_bytes},
                           {"decodedBytes", t.decoded_bytes},
                           {"restricted", t.restricted}});
  return Json{{"count", r.count},
              {"transferBytes", r.transfer_bytes},
              {"decodedBytes", r.decoded_bytes},
              {"restricted", r.restricted},
              {"byType", std::move(by_type)}};
}

// The reader, over either kind of in-memory JSON value.
template <class J>
class Reader {
 public:
  using Fail = tl::unexpected<std::string>;

  // An empty path means the top-level value, where the message stands alone. Otherwise it reads
  // like "expected a number at vitals.lcp.value".
  static Fail fail(std::string what, const std::string& path) {
    return Fail(path.empty() ? what : fmt::format("{} at {}", what, path));
  }
  // The empty root path adds no leading dot: "" and `url` give `url`, while `[2]` and `url` give
  // `[2].url`.
  static std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
  }

  // The result points into `v` and copies nothing, so `v` must outlive it.
  static base::Result<const J*> object(const J& v, const std::string& path) {
    if (!v.is_object()) return fail("expected an object", path);
    return &v;
  }
  // The value under a required key.
  static base::Result<const J*> need(const J& obj, std::string_view key, const std::string& path) {
    // A key holding null counts as present here. The type check that follows then rejects it as
    // the wrong type, not as a missing field.
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return fail(fmt::format("missing field `{}`", key), path);
    return &*it;
  }
  // The value under an optional key; none when missing or null.
  static const J* maybe(const J& obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    return it == obj.end() || it->is_null() ? nullptr : &*it;
  }

  // Integers pass too and are converted to double, so whole numbers beyond 2^53 may lose their
  // last digits.
  static base::Result<double> number(const J& v, const std::string& path) {
    if (!v.is_number()) return fail("expected a number", path);
    return v.template get<double>();
  }
  // A number stored as floating point is rejected even when whole, so 3.0 fails where 3 passes.
  // `max` is inclusive: with UINT32_MAX, 4294967295 passes and 4294967296 is out of range.
  static base::Result<uint64_t> unsigned_int(const J& v, const std::string& path, uint64_t max) {
    if (!v.is_number_integer()) return fail("expected an integer", path);
    if (v.is_number_unsigned()) {
      auto x = v.template get<uint64_t>();
      if (x > max) return fail("integer out of range", path);
      return x;
    }
    // A non-negative value can still be held as signed, for instance when the JSON was built from
    // a C++ int. The sign test has to come before the cast, because -1 would turn into 2^64 - 1
    // and pass a UINT64_MAX limit.
    auto x = v.template get<int64_t>();
    if (x < 0 || static_cast<uint64_t>(x) > max) return fail("integer out of range", path);
    return static_cast<uint64_t>(x);
  }
  static base::Result<int64_t> signed_int(const J& v, const std::string& path) {
    if (!v.is_number_integer()) return fail("expected an integer", path);
    // The integer check also accepts unsigned storage, where a value above INT64_MAX would come
    // out of the signed read as a different number.
    if (v.is_number_unsigned() && v.template get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return fail("integer out of range", path);
    return v.template get<int64_t>();
  }
  static base::Result<std::string> text(const J& v, const std::string& path) {
    if (!v.is_string()) return fail("expected a string", path);
    return v.template get<std::string>();
  }
  static base::Result<bool> flag(const J& v, const std::string& path) {
    if (!v.is_boolean()) return fail("expected a boolean", path);
    return v.template get<bool>();
  }

  // The index of the matching name becomes the enumerator's value: "loaded" is at index 1 of
  // `kPhases` and gives the enumerator numbered 1. The match is exact, including case, and an
  // unknown word is an error, not a default.
  template <class E, size_t N>
  static base::Result<E> enumeration(const J& v, const std::string& path, const std::string_view (&names)[N]) {
    if (!v.is_string()) return fail("expected a string", path);
    const auto& s = v.template get_ref<const std::string&>();
    for (size_t i = 0; i < N; ++i)
      if (s == names[i]) return static_cast<E>(i);
    return fail(fmt::format("unknown value \"{}\"", s), path);
  }

  // Field readers by kind: required and optional.
  static base::Result<double> req_number(const J& o, std::string_view k, const std::string& p) {
    // The two failures carry different paths. A missing key is reported against its parent, as
    // "missing field `count` at resources", while a wrong type is reported against the key itself,
    // as in `resources.count`. The other required readers follow the same pattern.
    return need(o, k, p).and_then([&](const J* v) { return number(*v, join(p, k)); });
  }
  // Only a missing key or null gives an empty optional. A value of the wrong type is still an
  // error, so bad data is not mistaken for absent data.
  static base::Result<std::optional<double>> opt_number(const J& o, std::string_view k, const std::string& p) {
    const J* v = maybe(o, k);
    if (!v) return std::optional<double>();
    return number(*v, join(p, k)).map([](double d) { return std::optional<double>(d); });
  }
  static base::Result<uint32_t> req_u32(const J& o, std::string_view k, const std::string& p) {
    return need(o, k, p)
        .and_then([&](const J* v) { return unsigned_int(*v, join(p, k), UINT32_MAX); })
        .map([](uint64_t x) { return static_cast<uint32_t>(x); });
  }
  static base::Result<uint64_t> req_u64(const J& o, std::string_view k, const std::string& p) {
    return need(o, k, p).and_then([&](const J* v) { return unsigned_int(*v, join(p, k), UINT64_MAX); });
  }
  static base::Result<int64_t> req_i64(const J& o, std::string_view k, const std::string& p) {
    return need(o, k, p).and_then([&](const J* v) { return signed_int(*v, join(p, k)); });
  }
  static base::Result<std::string> req_text(const J& o, std::string_view k, const std::string& p) {
    return need(o, k, p).and_then([&](const J* v) { return text(*v, join(p, k)); });
  }
  static base::Result<std::optional<std::string>> opt_text(const J& o, std::string_view k, const std::string& p) {
    const J* v = maybe(o, k);
    if (!v) return std::optional<std::string>();
    return text(*v, join(p, k)).map([](std::string s) { return std::optional<std::string>(std::move(s)); });
  }
  static base::Result<bool> req_flag(const J& o, std::string_view k, const std::string& p) {
    return need(o, k, p).and_then([&](const J* v) { return flag(*v, join(p, k)); });
  }

  // Position is meaning in these tables: `enumeration` turns an index into an enumerator and the
  // `*_text` functions go the other way. Reordering a table or its enum alone would silently
  // change what stored records say.
  static constexpr std::string_view kPhases[] = {"loading", "loaded", "final"};
  static constexpr std::string_view kStatuses[] = {"measured", "pending", "unsupported"};
  static constexpr std::string_view kRatings[] = {"good", "needs-improvement", "poor"};

  // The rating is taken as stored and not worked out again from the value, so a record keeps the
  // rating it was written with.
  static base::Result<Vital> vital(const J& v, const std::string& p) {
    const J& o = *TRY(object(v, p));
    Vital out;
    const J* status = TRY(need(o, "status", p));
    out.status = TRY(enumeration<MetricStatus>(*status, join(p, "status"), kStatuses));
    out.value = TRY(opt_number(o, "value", p));
    if (const J* r = maybe(o, "rating")) out.rating = TRY(enumeration<Rating>(*r, join(p, "rating"), kRatings));
    return out;
  }

  static base::Result<Vitals> vitals(const J& v, const std::string& p) {
    const J& o = *TRY(object(v, p));
    Vitals out;
    // Pointers into `out` let one loop fill the five metrics. All five keys are required, even for
    // a metric the browser does not support, which carries its state in `status`. The table order
    // also decides which missing key is reported first.
    std::pair<const char*, Vital*> fields[] = {
        {"ttfb", &out.ttfb}, {"fcp", &out.fcp}, {"lcp", &out.lcp}, {"cls", &out.cls}, {"inp", &out.inp}};
    for (auto& [key, field] : fields) *field = TRY(vital(*TRY(need(o, key, p)), join(p, key)));
    return out;
  }

  // All seven flags must be present as booleans; a missing flag is an error and is not read as
  // false.
  static base::Result<PerfSupport> support(const J& v, const std::string& p) {
    const J& o = *TRY(object(v, p));
    PerfSupport s;
    std::pair<const char*, bool*> fields[] = {
        {"navigation", &s.navigation}, {"paint", &s.paint},  {"lcp", &s.lcp}, {"cls", &s.cls}, {"inp", &s.inp},
        {"longTasks", &s.long_tasks},  {"memory", &s.memory}};
    for (auto& [key, field] : fields) *field = TRY(req_flag(o, key, p));
    return s;
  }

  static base::Result<NavTiming> nav(const J& v, const std::string& p) {
    const J& o = *TRY(object(v, p));
    NavTiming n;
    n.nav_type = TRY(req_text(o, "navType", p));
    // These ten durations may be missing or null, unlike the navigation type before them and the
    // byte counts after them.
    std::pair<const char*, std::optional<double>*> times[] = {{"redirectMs", &n.redirect_ms},
                                                              {"dnsMs", &n.dns_ms},
                                                              {"connectMs", &n.connect_ms},
                                                              {"tlsMs", &n.tls_ms},
                                                              {"waitMs", &n.wait_ms},
                                                              {"ttfbMs", &n.ttfb_ms},
                                                              {"downloadMs", &n.download_ms},
                                                              {"domInteractiveMs", &n.dom_interactive_ms},
                                                              {"domContentLoadedMs", &n.dom_content_loaded_ms},
                                                              {"loadMs", &n.load_ms}};
    for (auto& [key, field] : times) *field = TRY(opt_number(o, key, p));
    n.transfer_bytes = TRY(req_number(o, "transferBytes", p));
    n.encoded_bytes = TRY(req_number(o, "encodedBytes", p));
    n.decoded_bytes = TRY(req_number(o, "decodedBytes", p));
    n.protocol = TRY(opt_text(o, "protocol", p));
    return n;
  }

  static base::Result<ResourceTypeSummary> type_summary(const J& v, const std::string& p) {
    const J& o = *TRY(object(v, p));
    ResourceTypeSummary t;
    t.initiator_type = TRY(req_text(o, "initiatorType", p));
    t.count = TRY(req_u32(o, "count", p));
    t.transfer_bytes = TRY(req_number(o, "transferBytes", p));
    t.decoded_bytes = TRY(req_number(o, "decodedBytes", p));
    t.restricted = TRY(req_u32(o, "restricted", p));
    return t;
  }

  // Totals are read as stored and not summed again or checked against the `byType` entries.
  static base::Result<ResourceSummary> resources(const J& v, const std::string& p) {
    const J& o = *TRY(object(v, p));
    ResourceSummary r;
    r.count = TRY(req_u32(o, "count", p));
    r.transfer_bytes = TRY(req_number(o, "transferBytes", p));
    r.decoded_bytes = TRY(req_number(o, "decodedBytes", p));
    r.restricted = TRY(req_u32(o, "restricted", p));
    const J& list = *TRY(need(o, "byType", p));
    // Kept as a base for the element paths, so an error in the fourth entry names
    // `resources.byType[3].decodedBytes`.
    std::string lp = join(p, "byType");
    if (!list.is_array()) return fail("expected a list", lp);
    for (size_t i = 0; i < list.size(); ++i)
      r.by_type.push_back(TRY(type_summary(list[i], fmt::format("{}[{}]", lp, i))));
    return r;
  }

  // Fields are read one at a time and the first failure discards the partly filled record. Keys
  // that are not asked for are ignored, so extra data does not make a record unreadable.
  static base::Result<PerfRecord> record(const J& v, const std::string& p) {
    const J& o = *TRY(object(v, p));
    PerfRecord r;
    r.seq = TRY(req_u64(o, "seq", p));
    r.nav_id = TRY(req_u64(o, "navId", p));
    r.url = TRY(req_text(o, "url", p));
    r.ts = TRY(req_i64(o, "ts", p));
    r.updated_ts = TRY(req_i64(o, "updatedTs", p));
    r.phase = TRY(enumeration<PerfPhase>(*TRY(need(o, "phase", p)), join(p, "phase"), kPhases));
    r.support = TRY(support(*TRY(need(o, "support", p)), join(p, "support")));
    if (const J* n = maybe(o, "navigation")) r.navigation = TRY(nav(*n, join(p, "navigation")));
    r.fp_ms = TRY(opt_number(o, "fpMs", p));
    r.vitals = TRY(vitals(*TRY(need(o, "vitals", p)), join(p, "vitals")));
    r.lcp_element = TRY(opt_text(o, "lcpElement", p));
    r.interactions = TRY(req_u32(o, "interactions", p));
    // The group is optional as a whole but not in part: once an object is present, all four
    // numbers in it are required. The `memory` block works the same way with its three.
    if (const J* lt = maybe(o, "longTasks")) {
      const J& lo = *TRY(object(*lt, join(p, "longTasks")));
      std::string lp = join(p, "longTasks");
      LongTasks t;
      t.count = TRY(req_u32(lo, "count", lp));
      t.total_ms = TRY(req_number(lo, "totalMs", lp));
      t.max_ms = TRY(req_number(lo, "maxMs", lp));
      t.blocking_ms = TRY(req_number(lo, "blockingMs", lp));
      r.long_tasks = t;
    }
    r.resources = TRY(resources(*TRY(need(o, "resources", p)), join(p, "resources")));
    if (const J* m = maybe(o, "memory")) {
      std::string mp = join(p, "memory");
      const J& mo = *TRY(object(*m, mp));
      Memory mem;
      mem.used_bytes = TRY(req_number(mo, "usedBytes", mp));
      mem.total_bytes = TRY(req_number(mo, "totalBytes", mp));
      mem.limit_bytes = TRY(req_number(mo, "limitBytes", mp));
      r.memory = mem;
    }
    // A missing `id` leaves the field as constructed, but null is an error here, because this
    // lookup does not go through `maybe`.
    if (auto it = o.find("id"); it != o.end()) r.id = TRY(text(*it, join(p, "id")));
    return r;
  }
};

}  // namespace

// The view points at a string literal in the static table, so it stays valid for the life of the
// program. The index is not checked, so `p` must be a declared enumerator. The two functions after
// it share both points.
std::string_view phase_text(PerfPhase p) {
  return Reader<Json>::kPhases[static_cast<int>(p)];
}
std::string_view status_text(MetricStatus s) {
  return Reader<Json>::kStatuses[static_cast<int>(s)];
}
std::string_view rating_text(Rating r) {
  return Reader<Json>::kRatings[static_cast<int>(r)];
}

// Reduces a record to the flat form kept in the history. Without navigation data the navigation
// type and both load times stay as constructed, and the breakdown by resource type is dropped.
PerfSample sample_of(std::string_view tab_id, const PerfRecord& r) {
  PerfSample s;
  s.tab_id = std::string(tab_id);
  s.nav_id = r.nav_id;
  s.seq = r.seq;
  s.url = r.url;
  s.ts = r.ts;
  s.phase = r.phase;
  s.vitals = r.vitals;
  if (r.navigation) {
    s.nav_type = r.navigation->nav_type;
    s.dom_content_loaded_ms = r.navigation->dom_content_loaded_ms;
    s.load_ms = r.navigation->load_ms;
  }
  // Adds the navigation's own bytes to those of its resources: 1000 and 5000 give 6000. The
  // resource count on the next line does not include the navigation.
  s.transfer_bytes = (r.navigation ? r.navigation->transfer_bytes : 0) + r.resources.transfer_bytes;
  s.resource_count = r.resources.count;
  return s;
}

// Any metric without value or rating shrinks to its status alone, such as `{"status": "pending"}`.
Json to_json(const Vital& v) {
  Json j = Json::object();
  j["status"] = status_text(v.status);
  put(j, "value", v.value);
  if (v.rating) j["rating"] = rating_text(*v.rating);
  return j;
}

Json to_json(const Vitals& v) {
  return Json{{"ttfb", to_json(v.ttfb)},
              {"fcp", to_json(v.fcp)},
              {"lcp", to_json(v.lcp)},
              {"cls", to_json(v.cls)},
              {"inp", to_json(v.inp)}};
}

// Must stay in step with `Reader::record`: a key that reader requires has to be written
// unconditionally here, and a key written under a condition has to be one it treats as optional.
Json to_json(const PerfRecord& r) {
  Json j = Json::object();
  j["seq"] = r.seq;
  j["navId"] = r.nav_id;
  j["url"] = r.url;
  j["ts"] = r.ts;
  j["updatedTs"] = r.updated_ts;
  j["phase"] = phase_text(r.phase);
  j["support"] = support_json(r.support);
  if (r.navigation) j["navigation"] = nav_json(*r.navigation);
  put(j, "fpMs", r.fp_ms);
  j["vitals"] = to_json(r.vitals);
  if (r.lcp_element) j["lcpElement"] = *r.lcp_element;
  j["interactions"] = r.interactions;
  if (r.long_tasks)
    j["longTasks"] = Json{{"count", r.long_tasks->count},
                          {"totalMs", r.long_tasks->total_ms},
                          {"maxMs", r.long_tasks->max_ms},
                          {"blockingMs", r.long_tasks->blocking_ms}};
  j["resources"] = resources_json(r.resources);
  if (r.memory)
    j["memory"] = Json{{"usedBytes", r.memory->used_bytes},
                       {"totalBytes", r.memory->total_bytes},
                       {"limitBytes", r.memory->limit_bytes}};
  j["id"] = r.id;
  return j;
}

// The navigation type and load times sit at the top level here, whereas a record nests them under
// `navigation`.
Json to_json(const PerfSample& s) {
  Json j = Json::object();
  j["tabId"] = s.tab_id;
  j["navId"] = s.nav_id;
  j["seq"] = s.seq;
  j["url"] = s.url;
  j["ts"] = s.ts;
  j["phase"] = phase_text(s.phase);
  if (s.nav_type) j["navType"] = *s.nav_type;
  j["vitals"] = to_json(s.vitals);
  put(j, "domContentLoadedMs", s.dom_content_loaded_ms);
  put(j, "loadMs", s.load_ms);
  j["transferBytes"] = s.transfer_bytes;
  j["resourceCount"] = s.resource_count;
  return j;
}

std::string to_compact(const PerfRecord& r) {
  return base::json::dump(to_json(r));
}
std::string to_indented(const PerfRecord& r) {
  // The replace handler puts U+FFFD in place of invalid UTF-8. With the library's default handler,
  // one bad byte in a URL or element text would throw.
  return to_json(r).dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}
std::string to_compact(const std::vector<PerfSample>& samples) {
  Json list = Json::array();
  for (const auto& s : samples) list.push_back(to_json(s));
  return base::json::dump(list);
}
base::json::SortedJson to_value(const PerfRecord& r) {
  return base::json::SortedJson(to_json(r));
}
base::json::SortedJson to_value(const PerfSample& s) {
  return base::json::SortedJson(to_json(s));
}

// The empty path marks the root, so messages begin at the first key. The overload below runs the
// same checks over the other JSON type.
base::Result<PerfRecord> read_record(const base::json::Json& value) {
  return Reader<base::json::Json>::record(value, "");
}
base::Result<PerfRecord> read_record(const base::json::SortedJson& value) {
  return Reader<base::json::SortedJson>::record(value, "");
}
// Malformed text returns the parser's own error. Text that parses but is not an object, such as
// `[]`, fails later with "expected an object".
base::Result<PerfRecord> read_record_text(std::string_view text) {
  auto value = base::json::parse(text);
  if (!value) return tl::unexpected(value.error());
  return read_record(*value);
}

// All or nothing: one bad element discards those already read. The error names its index, as in
// "missing field `url` at [2]", and an empty array gives an empty list.
base::Result<std::vector<PerfRecord>> read_records(const base::json::Json& value) {
  if (!value.is_array()) return base::fail("expected a list of performance records");
  std::vector<PerfRecord> out;
  for (size_t i = 0; i < value.size(); ++i) {
    auto r = Reader<base::json::Json>::record(value[i], fmt::format("[{}]", i));
    if (!r) return tl::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace devtools::perf
