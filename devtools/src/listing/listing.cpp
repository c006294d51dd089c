/*
 * Turns the JSON arguments of a listing request into hub queries, and turns the entries found into
 * text, a footer and structured data. The two query builders check arguments and either fail with
 * a message for the caller or return a bounded query. The listing builders walk the entries once,
 * making an object for the data and, for the text, either one short line or that same object
 * dumped as JSON. Nothing is kept between calls: the position to resume from comes in as next and
 * goes out as nextSince.
 */
#include "devtools/listing/listing.h"

#include <glib.h>

#include <cmath>
#include <cstdio>

#include "base/quote.h"
#include "base/url.h"
#include "base/utf8.h"

namespace devtools::listing {
namespace {

using capture::NetKind;

// Accepts a signed integer too as long as it is not negative, so 5 passes however it is stored,
// while -5 and 5.5 do not.
bool is_unsigned(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

// Counts decoded characters rather than bytes, so that a cut never lands inside a multi-byte
// sequence. cut is set only if text remains: three characters with n = 3 come back whole and
// uncut.
std::string first_chars(std::string_view t, size_t n, bool* cut = nullptr) {
  size_t i = 0, count = 0;
  for (; i < t.size() && count < n; ++count) i += base::utf8::decode(t, i).len;
  if (cut) *cut = i < t.size();
  return std::string(t.substr(0, i));
}

// The pointer leads into args, so it must not outlive them. Arguments that are not an object act
// as if each key were missing.
const Json* arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A missing, negative or fractional limit gives 100. Others are held within 1 to 500: 0 becomes 1
// and 900 becomes 500.
uint64_t limit_of(const Json* v) {
  if (!v || !is_unsigned(*v)) return 100;
  uint64_t n = v->get<uint64_t>();
  return n == 0 ? 1 : std::min<uint64_t>(n, 500);
}

std::string fixed(double x, int decimals) {
  // printf rounds to nearest, ties to even in the current rounding mode.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// Falls back to the decoded size when no transfer size was reported. A result of 0 stands for
// unknown, and human_bytes prints it as "-".
double size_of(const NetworkEntry& e) {
  if (!e.timing) return 0;
  return e.timing->transferSize > 0 ? e.timing->transferSize : e.timing->decodedBodySize;
}

}  // namespace

// Fails on the first bad value of kind, status, minDurationMs, method or fields. The remaining
// arguments are lenient: a value of the wrong type is passed over as if it had not been given.
base::Result<NetworkArgs> network_query(const Json& args) {
  NetworkArgs out;
  hub::NetworkQuery& q = out.query;
  if (const Json* k = arg(args, "kind"); k && k->is_string()) {
    const auto& s = k->get_ref<const std::string&>();
    if (s == "fetch")
      q.kinds = std::vector{NetKind::Fetch};
    else if (s == "xhr")
      q.kinds = std::vector{NetKind::Xhr};
    else if (s == "api")
      q.kinds = std::vector{NetKind::Fetch, NetKind::Xhr};
    else if (s == "resource")
      q.kinds = std::vector{NetKind::Resource};
    else
      return base::fail("kind must be fetch, xhr, resource or api");
  }
  // An explicit null counts as not given, here and for minDurationMs.
  if (const Json* s = arg(args, "status"); s && !s->is_null()) {
    if (s->is_string()) {
      q.status = hub::StatusFilter::parse(s->get_ref<const std::string&>());
      if (!q.status) return base::fail("status must be error, ok, a code (404), a class (5xx) or a range (400-499)");
    } else if (s->is_number()) {
      // Checked before the conversion to text, so that -1, 404.5 and 1000 get this message. 404
      // goes on as "404" through the same parser as a string status.
      if (!is_unsigned(*s) || s->get<uint64_t>() > 999) return base::fail("status must be a code from 0 to 999");
      q.status = hub::StatusFilter::parse(std::to_string(s->get<uint64_t>()));
    } else {
      return base::fail("status must be a string or a number");
    }
  }
  if (const Json* m = arg(args, "minDurationMs"); m && !m->is_null()) {
    // Written as a negated >= so that NaN is refused too; a plain < 0 test would let it through.
    if (!m->is_number() || !(m->get<double>() >= 0)) return base::fail("minDurationMs must be a non-negative number");
    q.min_duration_ms = m->get<double>();
  }
  if (const Json* m = arg(args, "method"); m && m->is_string()) {
    std::string s = m->get<std::string>();
    // One to 16 ASCII letters are allowed, and the loop uppercases them as it checks, so "get" is
    // stored as "GET". The ASCII functions keep this independent of the locale.
    bool ok = !s.empty() && s.size() <= 16;
    for (char& c : s) {
      ok = ok && g_ascii_isalpha(c);
      c = g_ascii_toupper(c);
    }
    if (!ok) return base::fail("method must be an HTTP method such as GET or POST");
    q.method = s;
  }
  const Json* u = arg(args, "urlContains");
  // filter is a second name for the same argument, read only when urlContains is missing or not a
  // string.
  if (!u || !u->is_string()) u = arg(args, "filter");
  if (u && u->is_string()) q.url_contains = first_chars(u->get_ref<const std::string&>(), 200);
  if (const Json* b = arg(args, "includeBodies"); b && b->is_boolean()) out.include_bodies = b->get<bool>();
  const Json* verbose = arg(args, "verbose");
  // Asking for bodies implies full objects, since the shorter forms would not show them. In this
  // case fields is not even checked, so a bad name there raises no error.
  if ((verbose && verbose->is_boolean() && verbose->get<bool>()) || out.include_bodies) {
    out.fields.kind = NetFields::Kind::Full;
  } else if (const Json* f = arg(args, "fields")) {
    if (!f->is_array()) return base::fail("fields must be an array of field names");
    for (const Json& name : *f) {
      std::string n = name.is_string() ? name.get<std::string>() : "";
      // Each name must match kExtraFields exactly. The error quotes at most 30 characters of the
      // bad name and lists the accepted ones from the same table, so the message follows the table
      // when it changes.
      if (std::find(std::begin(kExtraFields), std::end(kExtraFields), n) == std::end(kExtraFields)) {
        std::string all;
        for (auto k : kExtraFields) all += (all.empty() ? "" : ", ") + std::string(k);
        return base::fail("unknown field " + base::debug_quoted(first_chars(n, 30)) + ": use " + all);
      }
      out.fields.names.push_back(n);
    }
    // An empty array asks for nothing extra and leaves the kind at its default.
    if (!out.fields.names.empty()) out.fields.kind = NetFields::Kind::Extra;
  }
  if (const Json* s = arg(args, "since"); s && is_unsigned(*s)) q.since = s->get<uint64_t>();
  q.limit = limit_of(arg(args, "limit"));
  if (const Json* s = arg(args, "seq"); s && is_unsigned(*s)) q.seq = s->get<uint64_t>();
  if (const Json* i = arg(args, "id"); i && i->is_string()) q.id = first_chars(i->get_ref<const std::string&>(), 64);
  return out;
}

// A bad level fails the query, while a wrongly typed since, seq, limit or verbose falls back to
// its default.
base::Result<hub::ConsoleQuery> console_query(const Json& args) {
  hub::ConsoleQuery q;
  // The position of a name is cast to ConsoleLevel below, so this order must match the numeric
  // values of that enum, and the loop bound must match the number of names.
  constexpr std::string_view names[] = {"log", "info", "warn", "error", "debug"};
  auto level = [&](const Json& v) -> std::optional<capture::ConsoleLevel> {
    if (!v.is_string()) return std::nullopt;
    for (int i = 0; i < 5; ++i)
      if (v.get_ref<const std::string&>() == names[i]) return static_cast<capture::ConsoleLevel>(i);
    return std::nullopt;
  };
  constexpr const char* kLevelError = "level must be log, info, warn, error or debug (or an array of them)";
  if (const Json* l = arg(args, "level"); l && !l->is_null()) {
    std::vector<capture::ConsoleLevel> levels;
    if (l->is_array()) {
      // One unknown element fails the whole array rather than being dropped, so the caller never
      // gets a narrower filter than was asked for.
      for (const Json& e : *l) {
        auto lv = level(e);
        if (!lv) return base::fail(kLevelError);
        levels.push_back(*lv);
      }
    } else {
      auto lv = level(*l);
      if (!lv) return base::fail(kLevelError);
      levels.push_back(*lv);
    }
    q.levels = std::move(levels);
  }
  if (const Json* s = arg(args, "since"); s && is_unsigned(*s)) q.since = s->get<uint64_t>();
  q.limit = limit_of(arg(args, "limit"));
  if (const Json* s = arg(args, "seq"); s && is_unsigned(*s)) q.seq = s->get<uint64_t>();
  if (const Json* v = arg(args, "verbose"); v && v->is_boolean()) q.verbose = v->get<bool>();
  return q;
}

// Zero, negative and non-finite sizes print as "-". The unit is chosen before rounding: 1536 gives
// "1.5kB", but 1048575 gives "1024.0kB" and not "1.0MB".
std::string human_bytes(double x) {
  if (!std::isfinite(x) || !(x > 0)) return "-";
  if (x < 1024) return fixed(x, 0) + "B";
  if (x < 1048576) return fixed(x / 1024, 1) + "kB";
  return fixed(x / 1048576, 1) + "MB";
}

// For fetch and xhr the kind decides, whatever the timing says. Others use the initiator type from
// the timing, if it has one.
std::string initiator(const NetworkEntry& e) {
  if (e.kind == NetKind::Fetch) return "fetch";
  if (e.kind == NetKind::Xhr) return "xhr";
  if (e.timing && !e.timing->initiatorType.empty()) return e.timing->initiatorType;
  return "resource";
}

std::optional<std::string> origin_of(std::string_view url) {
  auto u = base::url::Url::parse(url);
  if (!u) return std::nullopt;
  std::string o = u->origin().serialize();
  // Opaque origins serialize to "null". Returning them would make unrelated opaque URLs look like
  // the same origin in short_url.
  if (o == "null") return std::nullopt;
  return o;
}

std::string short_url(std::string_view url, const std::optional<std::string>& origin) {
  std::string out(url);
  if (origin)
    if (auto u = base::url::Url::parse(url); u && u->origin().serialize() == *origin) {
      out = u->path();
      if (u->query()) out += "?" + *u->query();
    }
  bool cut = false;
  std::string head = first_chars(out, 200, &cut);
  // 199 characters plus the ellipsis make 200, so a shortened URL is no longer than the longest
  // one shown whole.
  if (cut) return first_chars(out, 199) + "\u2026";
  return out;
}

std::string net_line(const NetworkEntry& e, const std::optional<std::string>& origin) {
  // A status of 0 means that none was recorded. For a resource without an error this is shown as
  // unknown; otherwise it counts as no response.
  std::string status = e.status != 0                               ? std::to_string(e.status)
                       : (!e.error && e.kind == NetKind::Resource) ? "-"
                                                                   : "ERR";
  // The field order is described in the footer of network_listing, so change both together. An
  // entry may read "12 GET /x 200 35ms 1.5kB fetch".
  std::string line = std::to_string(e.seq) + " " + e.method.value_or("-") + " " + short_url(e.url, origin) + " " +
                     status + " " + fixed(e.durationMs, 0) + "ms " + human_bytes(size_of(e)) + " " + initiator(e);
  if (e.error) line += " error=" + base::debug_quoted(first_chars(*e.error, 120));
  return line;
}

// A full request returns the converted entry untouched. The other kinds build a fixed set of
// summary fields and then copy the named extras, skipping those the entry does not have.
Json net_object(const NetworkEntry& e, const NetFields& fields) {
  Json whole = capture::to_json(e);
  if (fields.kind == NetFields::Kind::Full) return whole;
  Json o = Json::object();
  o["seq"] = e.seq;
  o["kind"] = capture::net_kind_name(e.kind);
  o["method"] = e.method ? Json(*e.method) : Json(nullptr);
  o["url"] = e.url;
  o["status"] = e.status;
  // Keeps one decimal: 12.345 becomes 123.45, rounds to 123 and ends as 12.3.
  o["durationMs"] = std::round(e.durationMs * 10) / 10;
  o["size"] = size_of(e);
  o["initiator"] = initiator(e);
  o["failed"] = capture::is_failed(e);
  if (e.error) o["error"] = *e.error;
  for (const auto& name : fields.names)
    if (whole.contains(name)) o[name] = whole[name];
  return o;
}

std::string console_line(const ConsoleEntry& e) {
  std::string line = std::to_string(e.seq) + " " + std::string(capture::level_name(e.level));
  if (e.kind) line += "/" + *e.kind;
  std::string_view text = e.text;
  size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  // Drops the carriage return of a CRLF line end; one that ends the text without a newline is
  // kept.
  if (!first.empty() && first.back() == '\r' && nl != std::string_view::npos) first.remove_suffix(1);
  bool cut = false;
  std::string shown = first_chars(first, 300, &cut);
  // The ellipsis marks hidden text, so "done\n" gets none because nothing follows its newline.
  if (cut || (nl != std::string_view::npos && nl + 1 < text.size())) shown += "\u2026";
  line += " " + shown;
  if (e.source) {
    line += " @" + *e.source;
    // A column is printed only after a line number, since alone it would be read as the line.
    if (e.line) {
      line += ":" + std::to_string(*e.line);
      if (e.column) line += ":" + std::to_string(*e.column);
    }
  }
  return line;
}

Json console_object(const ConsoleEntry& e, bool verbose) {
  Json o = capture::to_json(e);
  if (!verbose) {
    o.erase("stack");
    o.erase("ts");
  }
  return o;
}

// Takes the entries by value because it strips their bodies. The data holds objects even when the
// text is compact, so a program reading it sees the full URL that a line may shorten.
Listing network_listing(const std::string& tab, const NetworkArgs& args, std::vector<NetworkEntry> entries,
                        uint64_t next, const std::optional<std::string>& origin) {
  Listing l;
  l.label = "network activity of tab " + tab;
  Json values = Json::array();
  std::string text;
  for (auto& e : entries) {
    // Must come before net_object, which serializes whatever the entry still holds.
    if (!args.include_bodies) {
      e.requestBody.reset();
      e.responseBody.reset();
    }
    values.push_back(net_object(e, args.fields));
    if (!text.empty()) text += "\n";
    text += args.fields.kind == NetFields::Kind::Compact ? net_line(e, origin) : base::json::dump(values.back());
  }
  l.text = entries.empty() ? "(no matching requests)" : text;
  l.footer = std::to_string(entries.size()) + " shown \u00b7 nextSince=" + std::to_string(next) +
             " (pass since=" + std::to_string(next) + " for only newer entries).";
  if (!entries.empty())
    l.footer += args.fields.kind == NetFields::Kind::Compact
                    ? " Lines: seq METHOD path status duration size initiator (- = unknown; ERR = no response). "
                      "verbose=true or fields=[requestHeaders,responseHeaders,timing,\u2026] for detail."
                    : " Times in ms. timing.detailed=false: a cross-origin resource without Timing-Allow-Origin. "
                      "Credentials in headers, URLs and bodies are redacted.";
  l.data = Json::object();
  l.data["entries"] = std::move(values);
  l.data["nextSince"] = next;
  return l;
}

// verbose switches the text from short lines to JSON and also decides whether the objects in the
// data keep stack and ts.
Listing console_listing(const std::string& tab, const hub::ConsoleQuery& q, const std::vector<ConsoleEntry>& entries,
                        uint64_t next) {
  Listing l;
  l.label = "console output of tab " + tab;
  Json values = Json::array();
  std::string text;
  for (const auto& e : entries) {
    values.push_back(console_object(e, q.verbose));
    if (!text.empty()) text += "\n";
    text += q.verbose ? base::json::dump(values.back()) : console_line(e);
  }
  l.text = entries.empty() ? "(no matching console messages)" : text;
  l.footer = std::to_string(entries.size()) + " shown \u00b7 nextSince=" + std::to_string(next) + ".";
  if (!entries.empty() && !q.verbose)
    l.footer +=
        " Lines: seq level[/kind] first line of the text @source:line:col. verbose=true for full text and "
        "stacks.";
  l.data = Json::object();
  l.data["messages"] = std::move(values);
  l.data["nextSince"] = next;
  return l;
}

// The statistics are given as indented JSON text, with no footer and null data.
Listing stats_listing(const std::string& tab, const hub::NetworkStats& stats) {
  return {"per-endpoint network latency of tab " + tab, hub::to_json(stats).dump(2), "", nullptr};
}

}  // namespace devtools::listing
