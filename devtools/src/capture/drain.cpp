#include "devtools/capture/drain.h"

#include <glib.h>

#include <cmath>
#include <cstring>

#include "devtools/capture/fields.h"
#include "devtools/capture/text.h"
#include "devtools/redact.h"

namespace devtools::capture {
namespace {

// ---- The lenient reader: builds only what the readers below look at. ----

enum class Shape { Skip, Scalar, Object, Array, Headers, Pair };
struct Schema {
  Shape shape;
  std::vector<std::pair<std::string_view, const Schema*>> keys{};
  const Schema* elem = nullptr;
  size_t limit = 0;
  const Schema* child(std::string_view key) const {
    for (const auto& [k, s] : keys)
      if (k == key) return s;
    return nullptr;
  }
};

const Schema kSkip{Shape::Skip};
const Schema kScalar{Shape::Scalar};
const Schema kPair{Shape::Pair, {}, &kScalar, 2};
const Schema kHeaders{Shape::Headers, {}, &kPair, 64};
const Schema kAction{Shape::Object, {{"kind", &kScalar}, {"ts", &kScalar}, {"role", &kScalar}, {"label", &kScalar}}};
const Schema kNet{Shape::Object,
                  {{"kind", &kScalar},
                   {"method", &kScalar},
                   {"url", &kScalar},
                   {"status", &kScalar},
                   {"ts", &kScalar},
                   {"duration", &kScalar},
                   {"requestHeaders", &kHeaders},
                   {"responseHeaders", &kHeaders},
                   {"requestBody", &kScalar},
                   {"responseBody", &kScalar},
                   {"responseBodyTruncated", &kScalar},
                   {"responseBodyNote", &kScalar},
                   {"error", &kScalar},
                   {"rid", &kScalar},
                   {"statusText", &kScalar},
                   {"action", &kAction},
                   {"at", &kScalar}}};
const Schema kCon{Shape::Object,
                  {{"level", &kScalar},
                   {"kind", &kScalar},
                   {"text", &kScalar},
                   {"source", &kScalar},
                   {"line", &kScalar},
                   {"column", &kScalar},
                   {"stack", &kScalar},
                   {"ts", &kScalar},
                   {"at", &kScalar}}};
const Schema kSource{Shape::Object, {{"url", &kScalar}, {"line", &kScalar}, {"col", &kScalar}}};
const Schema kRequest{Shape::Object,
                      {{"method", &kScalar},
                       {"url", &kScalar},
                       {"status", &kScalar},
                       {"statusText", &kScalar},
                       {"durationMs", &kScalar},
                       {"startTs", &kScalar},
                       {"requestHeaders", &kHeaders},
                       {"responseHeaders", &kHeaders},
                       {"bodyPreview", &kScalar}}};
const Schema kErr{Shape::Object,
                  {{"kind", &kScalar},
                   {"ts", &kScalar},
                   {"pageUrl", &kScalar},
                   {"stack", &kScalar},
                   {"message", &kScalar},
                   {"source", &kSource},
                   {"request", &kRequest},
                   {"tag", &kScalar},
                   {"action", &kAction}}};
const Schema kNav{Shape::Object, {{"kind", &kScalar}, {"url", &kScalar}, {"ts", &kScalar}}};
const Schema kNetList{Shape::Array, {}, &kNet, 1000};
const Schema kConList{Shape::Array, {}, &kCon, 1000};
const Schema kErrList{Shape::Array, {}, &kErr, 200};
const Schema kNavList{Shape::Array, {}, &kNav, 64};
const Schema kRoot{Shape::Object,
                   {{"net", &kNetList},
                    {"con", &kConList},
                    {"errs", &kErrList},
                    {"pend", &kNetList},
                    {"navs", &kNavList},
                    {"droppedNet", &kScalar},
                    {"droppedCon", &kScalar},
                    {"droppedErr", &kScalar},
                    {"inflight", &kScalar},
                    {"lastActivityMsAgo", &kScalar}}};

constexpr size_t kMaxNesting = 512;

bool valid_pair(const Json& pair) {
  if (!pair.is_array() || pair.empty() || !pair[0].is_string()) return false;
  auto name = header_name(pair[0].get_ref<const std::string&>());
  return name && (is_sensitive_header(*name) || pair.size() >= 2);
}

class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json root;
  std::string error;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) { return put(nullptr); }
  bool start_object(size_t) { return open(Shape::Object, Json::object()); }
  bool start_array(size_t) { return open(Shape::Array, Json::array()); }
  bool key(string_t& k) {
    Frame& f = frames_.back();
    if (f.target) f.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    if (auto b = what.find("] "); what.rfind("[json.exception", 0) == 0 && b != std::string::npos)
      what = what.substr(b + 2);
    error = what;
    return false;
  }

 private:
  struct Frame {
    const Schema* schema;
    Json* target;  // null while skipping
    std::string key;
    size_t count = 0;
    size_t valid = 0;
  };
  std::vector<Frame> frames_;
  size_t depth_ = 0;  // skipped levels included

  // Where the next value goes: its schema, and whether it is kept at all.
  const Schema* slot() {
    if (frames_.empty()) return &kRoot;
    Frame& f = frames_.back();
    if (!f.target) return nullptr;
    if (f.schema->shape == Shape::Object) {
      return f.schema->child(f.key);
    }
    ++f.count;
    if (f.schema->shape == Shape::Headers) return f.valid < f.schema->limit ? f.schema->elem : nullptr;
    return f.count <= f.schema->limit ? f.schema->elem : nullptr;
  }

  Json* place(Json v) {
    if (frames_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = frames_.back();
    if (f.schema->shape == Shape::Object) {
      Json& slot_ref = (*f.target)[f.key];
      slot_ref = std::move(v);
      return &slot_ref;
    }
    f.target->push_back(std::move(v));
    return &f.target->back();
  }

  bool put(Json v) {
    const Schema* s = slot();
    if (!s) return true;
    // A scalar goes in as it is (a reader may find it of the wrong type),
    // except in a header list, where it is no pair.
    if (s->shape == Shape::Skip || s->shape == Shape::Pair) return true;
    place(std::move(v));
    return true;
  }

  bool open(Shape kind, Json empty) {
    if (++depth_ > kMaxNesting) {
      error = "nesting deeper than " + std::to_string(kMaxNesting) + " levels";
      return false;
    }
    const Schema* s = slot();
    bool skipping = !frames_.empty() && !frames_.back().target;
    if (skipping || !s || s->shape == Shape::Skip) {
      frames_.push_back({&kSkip, nullptr});
      return true;
    }
    bool object_wanted = s->shape == Shape::Object;
    bool array_wanted = s->shape == Shape::Array || s->shape == Shape::Headers || s->shape == Shape::Pair;
    if ((kind == Shape::Object && !object_wanted) || (kind == Shape::Array && !array_wanted)) {
      if (!frames_.empty()) place(nullptr);
      frames_.push_back({&kSkip, nullptr});
      return true;
    }
    Json* t = place(std::move(empty));
    frames_.push_back({s, t});
    return true;
  }

  bool close() {
    --depth_;
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    if (done.target && done.schema->shape == Shape::Pair && !frames_.empty()) {
      Frame& parent = frames_.back();
      if (valid_pair(*done.target))
        ++parent.valid;
      else
        parent.target->erase(parent.target->size() - 1);
    }
    return true;
  }
};

// Lone surrogate escapes would fail the whole text; each becomes U+FFFD
// (six bytes for six, so nothing moves).
std::string_view fix_lone_surrogates(std::string_view text, std::string& storage) {
  auto hex4 = [&](size_t i) -> int {
    if (i + 4 > text.size()) return -1;
    int v = 0;
    for (size_t k = i; k < i + 4; ++k) {
      int d = g_ascii_xdigit_value(text[k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  bool maybe = false;
  for (const char* p = text.data(); (p = static_cast<const char*>(memchr(p, '\\', text.data() + text.size() - p)));) {
    size_t i = static_cast<size_t>(p - text.data());
    if (i + 2 < text.size() && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D')) {
      maybe = true;
      break;
    }
    p += 2;
    if (p >= text.data() + text.size()) break;
  }
  if (!maybe) return text;
  storage.assign(text);
  bool in_string = false;
  for (size_t i = 0; i < storage.size(); ++i) {
    char c = storage[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\' && i + 1 < storage.size()) {
      if (storage[i + 1] != 'u') {
        ++i;
        continue;
      }
      int v = hex4(i + 2);
      if (v >= 0xD800 && v <= 0xDBFF && i + 7 < storage.size() && storage[i + 6] == '\\' && storage[i + 7] == 'u') {
        int lo = hex4(i + 8);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          i += 11;
          continue;
        }
      }
      if (v >= 0xD800 && v <= 0xDFFF) storage.replace(i, 6, "\\uFFFD");
      if (v >= 0) i += 5;
    }
  }
  return storage;
}

// ---- Readers ----

uint64_t counter(const Json& v, std::string_view key, double high) {
  return static_cast<uint64_t>(std::floor(clamp(num(v, key), 0, high)));
}

const Json& list(const Json& v, std::string_view key) {
  static const Json empty = Json::array();
  const Json* l = member(v, key);
  return l && l->is_array() ? *l : empty;
}

template <class F>
void each(const Json& v, std::string_view key, size_t limit, F&& f) {
  const Json& l = list(v, key);
  size_t n = 0;
  for (const Json& e : l) {
    if (n++ >= limit) break;
    f(e);
  }
}

std::optional<std::string> texts_redacted(std::optional<std::string> t) {
  if (t) t = redact::redact_text(*t);
  return t;
}

std::optional<ConsoleEntry> parse_console(const Json& v, int64_t now) {
  const Json* l = member(v, "level");
  if (!l || !l->is_string()) return std::nullopt;
  constexpr std::string_view levels[] = {"log", "info", "warn", "error", "debug"};
  std::optional<ConsoleLevel> level;
  for (int i = 0; i < 5; ++i)
    if (l->get_ref<const std::string&>() == levels[i]) level = static_cast<ConsoleLevel>(i);
  if (!level) return std::nullopt;
  ConsoleEntry e;
  e.level = *level;
  if (auto k = string(v, "kind", 32); k && (*k == "uncaught" || *k == "unhandledrejection")) e.kind = std::move(*k);
  // Console text is redacted here, once, like error messages.
  e.text = redact::redact_text(string(v, "text", 4096, true).value_or(""));
  if (const Json* s = member(v, "source"); s && s->is_string() && !s->get_ref<const std::string&>().empty())
    e.source = redact_url(s->get_ref<const std::string&>());
  auto pos = [&](std::string_view key) -> std::optional<uint32_t> {
    const Json* p = member(v, key);
    if (!p || !p->is_number()) return std::nullopt;
    double d = p->get<double>();
    if (!std::isfinite(d) || !(d > 0)) return std::nullopt;
    return static_cast<uint32_t>(std::min(d, 1e9));
  };
  e.line = pos("line");
  e.column = pos("column");
  if (auto s = string(v, "stack", 4096, true); s && !s->empty()) e.stack = redact::redact_text(*s);
  e.ts = page_time(v, "ts", now);
  e.caller = caller_of(v);
  return e;
}

std::optional<NavEvent> parse_nav(const Json& v, int64_t now) {
  const Json* k = member(v, "kind");
  if (!k || !k->is_string()) return std::nullopt;
  const std::string& ks = k->get_ref<const std::string&>();
  NavEvent n;
  if (ks == "load")
    n.kind = NavKind::Load;
  else if (ks == "reload")
    n.kind = NavKind::Reload;
  else if (ks == "spa")
    n.kind = NavKind::Spa;
  else
    return std::nullopt;
  const Json* u = member(v, "url");
  if (!u || !u->is_string()) return std::nullopt;
  n.url = redact_url(u->get_ref<const std::string&>());
  n.ts = page_time(v, "ts", now);
  return n;
}

std::optional<NetworkEntry> parse_resource(const Json& v, int64_t now) {
  const Json* u = member(v, "url");
  if (!u || !u->is_string()) return std::nullopt;
  NetworkEntry e;
  e.kind = NetKind::Resource;
  e.url = redact_url(u->get_ref<const std::string&>());
  Timing t;
  const Json* d = member(v, "detailedTiming");
  t.detailed = d && d->is_boolean() && d->get<bool>();
  t.initiatorType = string(v, "initiatorType", 32).value_or("");
  e.status = static_cast<uint16_t>(std::trunc(clamp(num(v, "responseStatus"), 0, 999)));
  e.ts = page_time(v, "ts", now);
  e.durationMs = clamp(num(v, "duration"), 0, 3600000);
  if (t.detailed) {
    t.dns = clamp(num(v, "dns"), 0, 3600000);
    t.connect = clamp(num(v, "connect"), 0, 3600000);
    t.tls = clamp(num(v, "tls"), 0, 3600000);
    t.ttfb = clamp(num(v, "ttfb"), 0, 3600000);
    t.download = clamp(num(v, "download"), 0, 3600000);
    t.queue = clamp(num(v, "queue"), 0, 3600000);
  }
  t.transferSize = clamp(num(v, "transferSize"), 0, 1e12);
  t.encodedBodySize = clamp(num(v, "encodedBodySize"), 0, 1e12);
  t.decodedBodySize = clamp(num(v, "decodedBodySize"), 0, 1e12);
  t.nextHopProtocol = string(v, "nextHopProtocol", 16).value_or("");
  e.timing = std::move(t);
  return e;
}

}  // namespace

std::optional<errors::SourceLoc> caller_of(const Json& entry) {
  const Json* at = member(entry, "at");
  if (!at || !at->is_string()) return std::nullopt;
  auto frame = errors::top_frame(clean_text(at->get_ref<const std::string&>(), 2048, false));
  if (!frame) return std::nullopt;
  return errors::SourceLoc{redact_url(frame->url), frame->line, frame->col, std::nullopt};
}

std::optional<NetworkEntry> parse_net(const Json& v, int64_t now) {
  const Json* k = member(v, "kind");
  if (!k || !k->is_string()) return std::nullopt;
  NetworkEntry e;
  if (k->get_ref<const std::string&>() == "fetch")
    e.kind = NetKind::Fetch;
  else if (k->get_ref<const std::string&>() == "xhr")
    e.kind = NetKind::Xhr;
  else
    return std::nullopt;
  e.method = method_of(v, "method");
  const Json* u = member(v, "url");
  if (!u || !u->is_string()) return std::nullopt;
  e.url = redact_url(u->get_ref<const std::string&>());
  e.status = static_cast<uint16_t>(std::trunc(clamp(num(v, "status"), 0, 999)));
  const Json* t = member(v, "responseBodyTruncated");
  e.bodyTruncated = t && t->is_boolean() && t->get<bool>();
  for (auto [key, field] : {std::pair{"requestBody", &e.requestBody}, std::pair{"responseBody", &e.responseBody}})
    if (const Json* b = member(v, key); b && b->is_string()) {
      RedactedBody r = redact_body(b->get_ref<const std::string&>());
      *field = std::move(r.text);
      e.bodyTruncated = e.bodyTruncated || r.truncated;
    }
  e.ts = page_time(v, "ts", now);
  if (auto rid = string(v, "rid", 64); rid && !rid->empty()) {
    bool ok = true;
    for (char c : *rid) ok = ok && (g_ascii_isalnum(c) || c == '-' || c == '_');
    if (ok) e.extra.rid = std::move(*rid);
  }
  if (auto st = string(v, "statusText", 120); st && !st->empty()) e.extra.statusText = std::move(*st);
  e.extra.action = errors::parse_action(v, e.ts, now);
  if (auto c = caller_of(v)) e.extra.initiator = c->url + ":" + std::to_string(c->line) + ":" + std::to_string(c->col);
  e.durationMs = clamp(num(v, "duration"), 0, 3600000);
  e.requestHeaders = headers(v, "requestHeaders");
  e.responseHeaders = headers(v, "responseHeaders");
  e.bodyNote = string(v, "responseBodyNote", 120);
  e.error = texts_redacted(string(v, "error", 300));
  return e;
}

std::variant<PageDrain, CaptureError> parse_page_drain(std::string_view text, int64_t now) {
  if (text.size() > kMaxDrainBytes) return CaptureError{CaptureError::Kind::TooLarge, text.size(), {}};
  std::string storage;
  std::string_view fixed = fix_lone_surrogates(text, storage);
  Builder b;
  bool ok = Json::sax_parse(fixed.begin(), fixed.end(), &b);
  if (!ok) return CaptureError{CaptureError::Kind::Json, 0, b.error.empty() ? "invalid JSON" : b.error};
  const Json& v = b.root;
  PageDrain d;
  each(v, "net", 1000, [&](const Json& e) {
    if (auto n = parse_net(e, now)) d.net.push_back(std::move(*n));
  });
  each(v, "con", 1000, [&](const Json& e) {
    if (auto c = parse_console(e, now)) d.con.push_back(std::move(*c));
  });
  d.droppedNet = counter(v, "droppedNet", 1e9);
  d.droppedCon = counter(v, "droppedCon", 1e9);
  d.inflight = static_cast<uint32_t>(counter(v, "inflight", 10000));
  d.lastActivityMsAgo = counter(v, "lastActivityMsAgo", 1e12);
  each(v, "errs", 200, [&](const Json& e) {
    if (auto ev = errors::parse_error_event(e, now)) d.errs.push_back(std::move(*ev));
  });
  d.droppedErr = counter(v, "droppedErr", 1e9);
  each(v, "pend", 1000, [&](const Json& e) {
    if (auto n = parse_net(e, now)) d.pend.push_back(std::move(*n));
  });
  each(v, "navs", 64, [&](const Json& e) {
    if (auto n = parse_nav(e, now)) d.navs.push_back(std::move(*n));
  });
  return d;
}

ResourceDrain parse_resource_drain(const Json& value, int64_t now) {
  ResourceDrain d;
  d.now = now;
  each(value, "resources", 1000, [&](const Json& e) {
    if (auto r = parse_resource(e, now)) d.resources.push_back(std::move(*r));
  });
  d.dropped = counter(value, "dropped", 1e9);
  d.lastResourceMsAgo = counter(value, "lastResourceMsAgo", 1e12);
  if (const Json* p = member(value, "perf")) d.perf = *p;
  return d;
}

}  // namespace devtools::capture
