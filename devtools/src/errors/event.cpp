/*
 * Turns an error report received as JSON into a typed event, and the event's parts back into JSON.
 * parse_error_event settles the kind first, then takes one of two paths: request kinds need a
 * request object, from which the message is composed, while other kinds take their message and
 * source location from the report or its stack. Last, a user action is attached if it lies close
 * enough in time. An unusable kind or request drops the report, whereas a bad optional field is
 * only left out. Redaction happens during parsing, and the to_json functions write the stored
 * values as they are.
 */
#include "devtools/errors/event.h"

#include <glib.h>
#include <re2/re2.h>

#include <charconv>
#include <cmath>

#include "base/unicode.h"
#include "base/url.h"
#include "base/utf8.h"
#include "devtools/capture/fields.h"
#include "devtools/capture/text.h"
#include "devtools/redact.h"

namespace devtools::errors {
namespace {

using capture::clean_text;
using capture::member;

// Indexed by the numeric value of ErrorKind in both directions, so the order must follow the enum.
// The loop bound 7 in parse_kind has to change along with this table.
constexpr std::string_view kKindNames[] = {"console", "exception", "rejection", "http", "network", "slow", "resource"};
// Ordered as ActionKind, by the same rule; the loop in parse_action counts 4 entries.
constexpr std::string_view kActionNames[] = {"click", "submit", "key", "navigate"};

bool blank(std::string_view t) {
  return base::unicode::trim(t).empty();
}

std::optional<uint32_t> parse_u32(std::string_view digits) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole text must be digits that fit: "12x", an empty text and "4294967296" all give
  // nothing.
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// A finite number at least 0, as min(x, 1e9) truncated.
std::optional<uint32_t> position(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  // Limited before the cast, since converting a double too large for uint32_t is undefined. 12.9
  // gives 12 and 5e12 gives 1000000000.
  return static_cast<uint32_t>(std::min(d, 1e9));
}

std::string target_of(const std::string& url) {
  auto parsed = base::url::Url::parse(url);
  std::string t = url;
  if (parsed) {
    t = parsed->path();
    if (parsed->query()) t += "?" + *parsed->query();
  }
  return clean_text(t, 200, false);
}

std::string format_ms(double d) {
  return std::to_string(static_cast<long long>(std::round(d)));
}

// The caller must have checked that url is present and a string, because at and get_ref throw
// otherwise.
RequestInfo read_request(const Json& req, ErrorKind kind) {
  RequestInfo r;
  r.url = capture::redact_url(req.at("url").get_ref<const std::string&>());
  r.method = capture::method_of(req, "method");
  // Zero or less leaves the status unset. 404.7 becomes 404 and 1200 becomes 999, which keeps the
  // cast to uint16_t in range.
  double status = std::trunc(capture::clamp(capture::num(req, "status"), 0, 999));
  if (status > 0) r.status = static_cast<uint16_t>(status);
  if (const Json* d = member(req, "durationMs"); d && d->is_number() && std::isfinite(d->get<double>()))
    r.durationMs = capture::clamp(d->get<double>(), 0, 3600000);
  r.responseHeaders = capture::headers(req, "responseHeaders");
  for (const auto& [name, value] : r.responseHeaders)
    if (name == "server-timing") {
      auto st = parse_server_timing(value);
      if (!st.empty()) r.serverTiming = std::move(st);
      break;
    }
  // Other request kinds carry no body preview, even if the report includes one.
  if (kind == ErrorKind::Http)
    if (const Json* b = member(req, "bodyPreview"); b && b->is_string())
      r.responseBodyPreview = redact_preview(b->get_ref<const std::string&>());
  r.requestHeaders = capture::headers(req, "requestHeaders");
  return r;
}

std::string request_message(const Json& value, const Json& req, const RequestInfo& r, ErrorKind kind) {
  // Built from the URL already redacted by read_request, so the message does not bring back what
  // was removed there. An Http message reads like "GET /x?y=1 → 500 Internal Server Error"; a
  // missing status shows as 0.
  std::string target = target_of(r.url);
  switch (kind) {
    case ErrorKind::Http: {
      std::string m = r.method + " " + target + " \u2192 " + std::to_string(r.status.value_or(0));
      if (auto st = capture::string(req, "statusText", 60); st && !st->empty()) m += " " + *st;
      return m;
    }
    case ErrorKind::Network: {
      auto msg = capture::string(value, "message", 200);
      return r.method + " " + target +
             " failed: " + (msg && !msg->empty() ? redact::redact_text(*msg) : "network error");
    }
    case ErrorKind::Slow:
      return r.method + " " + target + " took " + format_ms(r.durationMs.value_or(0)) + " ms";
    default: {
      std::string tag = "resource";
      if (auto t = capture::string(value, "tag", 16); t && !t->empty()) {
        // A tag counts only if it is all ASCII letters and digits: "IMG" becomes "img", while
        // "my-tag" falls back to "resource".
        bool ok = true;
        for (char& c : *t) {
          if (!g_ascii_isalnum(c)) ok = false;
          c = g_ascii_tolower(c);
        }
        if (ok) tag = *t;
      }
      return "<" + tag + "> failed to load: " + target;
    }
  }
}

void put_opt(Json& o, const char* key, const auto& v) {
  // An unset value leaves its key out rather than writing null.
  if (v) o[key] = *v;
}

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  return kKindNames[static_cast<int>(kind)];
}
std::string_view action_name(ActionKind kind) {
  return kActionNames[static_cast<int>(kind)];
}

std::optional<ErrorKind> parse_kind(std::string_view text) {
  for (int i = 0; i < 7; ++i)
    if (text == kKindNames[i]) return static_cast<ErrorKind>(i);
  return std::nullopt;
}

std::optional<ErrorAction> parse_action(const Json& value, int64_t reference, int64_t now) {
  const Json* a = member(value, "action");
  if (!a || !a->is_object()) return std::nullopt;
  const Json* k = member(*a, "kind");
  if (!k || !k->is_string()) return std::nullopt;
  std::optional<ActionKind> kind;
  for (int i = 0; i < 4; ++i)
    if (k->get_ref<const std::string&>() == kActionNames[i]) kind = static_cast<ActionKind>(i);
  if (!kind) return std::nullopt;
  ErrorAction out;
  out.kind = *kind;
  out.ts = capture::page_time(*a, "ts", now);
  int64_t d = reference - out.ts;
  // The action may precede the reference by up to 4950 ms or follow it by up to 50. With a
  // reference of 10000, times from 5050 to 10050 are kept and 5049 is dropped.
  if (d < -50 || d > 4950) return std::nullopt;
  if (auto role = capture::string(*a, "role", 32); role && !role->empty()) {
    // An odd character discards the role alone; the action is still returned.
    bool ok = true;
    for (char c : *role) ok = ok && (g_ascii_isalnum(c) || c == '-');
    if (ok) out.role = std::move(*role);
  }
  out.label = capture::string(*a, "label", 80).value_or("");
  return out;
}

std::optional<Frame> top_frame(std::string_view stack) {
  static const RE2 frame(
      "((?:https?|file)://[^\\s()@\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
      "\\x{3000}]+?):([0-9]+):([0-9]+)(?:\\)|[\\s\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
      "\\x{202F}\\x{205F}\\x{3000}]|$)");
  size_t start = 0;
  while (start <= stack.size()) {
    size_t nl = stack.find('\n', start);
    std::string_view line = stack.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::unicode::trim(line);
    re2::StringPiece url, ln, col;
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), frame, &url, &ln, &col)) {
      auto l = parse_u32(std::string_view(ln.data(), ln.size()));
      auto c = parse_u32(std::string_view(col.data(), col.size()));
      // A line number of 0, or a number too large for 32 bits, disqualifies this line only; the
      // search goes on with the next.
      if (l && c && *l >= 1) return Frame{std::string(url.data(), url.size()), *l, *c};
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

std::string redact_preview(std::string_view body) {
  // Redaction sees the whole body before the cut, so text that straddles the limit is judged in
  // full.
  std::string r = capture::redact_body(body).text;
  // The cut moves back to the start of a UTF-8 character. If a three-byte character fills bytes
  // 2047 to 2049, byte 2048 is a continuation byte, so the cut becomes 2047 and the character is
  // dropped whole.
  size_t cut = r.size() <= 2048 ? r.size() : 2048;
  while (cut < r.size() && cut > 0 && (static_cast<unsigned char>(r[cut]) & 0xC0) == 0x80) --cut;
  return clean_text(std::string_view(r).substr(0, cut), 2048, true);
}

std::optional<ServerTiming> parse_server_timing_entry(std::string_view entry) {
  // Removes white space everywhere, not just at the ends, and keeps bytes that do not decode.
  auto strip = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
      auto st = base::utf8::decode(s, i);
      if (!(st.valid && base::unicode::is_white_space(st.c))) out.append(s.substr(i, st.len));
      i += st.len;
    }
    return out;
  };
  size_t semi = entry.find(';');
  ServerTiming t;
  // The text before the first semicolon is the name, and an entry without one is dropped. An entry
  // such as db;dur=53.2;desc="query" gives name db, dur 53.2 and desc query.
  t.name = clean_text(base::unicode::trim(entry.substr(0, semi)), 64, false);
  if (t.name.empty()) return std::nullopt;
  while (semi != std::string_view::npos) {
    size_t next = entry.find(';', semi + 1);
    std::string_view part =
        entry.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1);
    semi = next;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = strip(part.substr(0, eq));
    for (char& c : key) c = g_ascii_tolower(c);
    std::string val = strip(part.substr(eq + 1));
    // Quotes are taken off both ends, and a value made only of quotes becomes empty.
    size_t a = val.find_first_not_of('"');
    val = a == std::string::npos ? "" : val.substr(a, val.find_last_not_of('"') - a + 1);
    // The last dur wins, even a bad one: "dur=5;dur=x" ends with no duration. The number must fill
    // the whole value, so "5ms" is bad too.
    if (key == "dur") {
      double d = 0;
      auto [p, ec] = std::from_chars(val.data(), val.data() + val.size(), d);
      if (!val.empty() && ec == std::errc() && p == val.data() + val.size() && std::isfinite(d))
        t.dur = capture::clamp(d, 0, 3600000);
      else
        t.dur.reset();
    } else if (key == "desc") {
      t.desc = clean_text(val, 120, false);
    }
  }
  return t;
}

std::vector<ServerTiming> parse_server_timing(std::string_view value) {
  std::vector<ServerTiming> out;
  size_t start = 0;
  // The cap counts kept entries, so nameless pieces such as the one after a trailing comma use up
  // none of the 16.
  while (out.size() < 16) {
    size_t comma = value.find(',', start);
    auto piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto t = parse_server_timing_entry(piece)) out.push_back(std::move(*t));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::optional<ErrorEvent> parse_error_event(const Json& value, int64_t now) {
  const Json* k = member(value, "kind");
  if (!k || !k->is_string()) return std::nullopt;
  auto kind = parse_kind(k->get_ref<const std::string&>());
  if (!kind) return std::nullopt;
  ErrorEvent e;
  e.kind = *kind;
  e.ts = capture::page_time(value, "ts", now);
  if (const Json* p = member(value, "pageUrl"); p && p->is_string())
    e.pageUrl = capture::redact_url(p->get_ref<const std::string&>());
  // Page texts are redacted here, once: a logged token never reaches the inbox.
  std::optional<std::string> raw_stack = capture::string(value, "stack", 4096, true);
  if (raw_stack && blank(*raw_stack)) raw_stack.reset();
  // Only the redacted stack is stored. The raw text is kept as a local for finding the source
  // frame below.
  if (raw_stack) e.stack = redact::redact_text(*raw_stack);
  int64_t reference = e.ts;
  if (!is_request_kind(e.kind)) {
    auto m = capture::string(value, "message", 1000, true);
    // A missing or blank message falls back to the kind's name, so an exception without text reads
    // "exception".
    e.message = m && !blank(*m) ? redact::redact_text(*m) : std::string(kind_name(e.kind));
    const Json* src = member(value, "source");
    std::optional<uint32_t> line;
    if (src && src->is_object()) line = position(*src, "line");
    const Json* su = src ? member(*src, "url") : nullptr;
    // An explicit source needs a line of at least 1 and a URL that is not empty; a missing column
    // becomes 0. Otherwise the top stack frame is tried, and without one the source stays unset.
    if (line && *line >= 1 && su && su->is_string() && !su->get_ref<const std::string&>().empty()) {
      e.source = SourceLoc{capture::redact_url(su->get_ref<const std::string&>()), *line,
                           position(*src, "col").value_or(0), std::nullopt};
    } else if (raw_stack) {
      // The frame is read from the raw stack, as redaction might alter a URL in it; its URL is
      // then redacted by itself.
      if (auto f = top_frame(*raw_stack)) e.source = SourceLoc{capture::redact_url(f->url), f->line, f->col, {}};
    }
  } else {
    const Json* req = member(value, "request");
    if (!req || !req->is_object()) return std::nullopt;
    const Json* u = member(*req, "url");
    if (!u || !u->is_string()) return std::nullopt;
    e.request = read_request(*req, e.kind);
    e.message = request_message(value, *req, *e.request, e.kind);
    // Actions are measured against the request's start, not its end. For a request started at 1000
    // and reported at 11000, a click at 900 is 100 ms away and kept; measured from the report it
    // would be 10100 ms away and lost.
    if (member(*req, "startTs")) reference = capture::page_time(*req, "startTs", now);
  }
  e.action = parse_action(value, reference, now);
  return e;
}

Json headers_json(const HeaderList& headers) {
  Json a = Json::array();
  // Pairs in an array, not an object, keep the header order and repeated names.
  for (const auto& [n, v] : headers) a.push_back(Json::array({n, v}));
  return a;
}

Json to_json(const ErrorAction& a) {
  Json o = Json::object();
  o["kind"] = action_name(a.kind);
  o["label"] = a.label;
  put_opt(o, "role", a.role);
  o["ts"] = a.ts;
  return o;
}

Json to_json(const ResolvedSource& r) {
  Json o = Json::object();
  o["file"] = r.file;
  o["line"] = r.line;
  o["col"] = r.col;
  put_opt(o, "snippet", r.snippet);
  put_opt(o, "snippetStart", r.snippetStart);
  return o;
}

Json to_json(const SourceLoc& s) {
  Json o = Json::object();
  o["url"] = s.url;
  o["line"] = s.line;
  o["col"] = s.col;
  if (s.resolved) o["resolved"] = to_json(*s.resolved);
  return o;
}

Json to_json(const ServerTiming& t) {
  Json o = Json::object();
  o["name"] = t.name;
  put_opt(o, "dur", t.dur);
  put_opt(o, "desc", t.desc);
  return o;
}

Json to_json(const RequestInfo& r) {
  Json o = Json::object();
  o["method"] = r.method;
  o["url"] = r.url;
  put_opt(o, "status", r.status);
  put_opt(o, "durationMs", r.durationMs);
  o["requestHeaders"] = headers_json(r.requestHeaders);
  o["responseHeaders"] = headers_json(r.responseHeaders);
  put_opt(o, "responseBodyPreview", r.responseBodyPreview);
  // The header arrays above are written even when empty, but serverTiming appears only when it was
  // parsed.
  if (r.serverTiming) {
    Json a = Json::array();
    for (const auto& t : *r.serverTiming) a.push_back(to_json(t));
    o["serverTiming"] = std::move(a);
  }
  return o;
}

}  // namespace devtools::errors
