/*
 * Turns what a page recorded into typed network, console, error and navigation entries. For a page
 * drain, Reader walks the JSON text once under a tree of schemas and builds only the named
 * members; the parse functions then take each element, clamp its numbers and redact its URLs and
 * free text. A syntax error fails the whole drain, while an element lacking a required member is
 * dropped alone. Resource drains arrive as parsed JSON and skip the Reader. `now` is handed down
 * to each parser for its timestamps.
 */
#include "devtools/capture/drain.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "../ascii_run.h"
#include "base/utf8.h"
#include "devtools/capture/fields.h"
#include "devtools/capture/text.h"
#include "devtools/redact.h"

namespace devtools::capture {
namespace {

// ---- The lenient reader: builds only what the readers below look at. ----

constexpr char kReplacementBytes[] = "\xEF\xBF\xBD";  // U+FFFD

// Headers is a list whose limit counts only valid pairs, whereas Array and Pair count every
// element. Skip is handled like a missing schema: checked, not built.
enum class Shape { Skip, Scalar, Object, Array, Headers, Pair };
// One node of the tree that tells Reader what to build. `keys` serves objects; `elem` and `limit`
// serve the list shapes. Nodes point at one another, so they must live as long as any Reader,
// which the constants below do.
struct Schema {
  Shape shape;
  std::vector<std::pair<std::string_view, const Schema*>> keys{};
  const Schema* elem = nullptr;
  size_t limit = 0;
  // Null means the member is unknown, and the Reader then checks its value without building it.
  const Schema* child(std::string_view key) const {
    for (const auto& [k, s] : keys)
      if (k == key) return s;
    return nullptr;
  }
};

const Schema kSkip{Shape::Skip};
const Schema kScalar{Shape::Scalar};
// Elements after the second are still checked as JSON but not stored.
const Schema kPair{Shape::Pair, {}, &kScalar, 2};
const Schema kHeaders{Shape::Headers, {}, &kPair, 64};
const Schema kAction{Shape::Object, {{"kind", &kScalar}, {"ts", &kScalar}, {"role", &kScalar}, {"label", &kScalar}}};
// Used for both "net" and "pend". A member that parse_net is to read must be named here, or it
// never reaches it.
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
// The limits of these four lists equal those passed to `each` in parse_page_drain; raising one
// alone has no effect.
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

// Every level of nesting is a level of recursion in Reader, so this bounds the stack that hostile
// or broken input can use.
constexpr size_t kMaxNesting = 512;

// Decides whether a header pair counts towards the limit. A sensitive name may stand alone; any
// other name needs a second element.
bool valid_pair(const Json& pair) {
  if (!pair.is_array() || pair.empty() || !pair[0].is_string()) return false;
  auto name = header_name(pair[0].get_ref<const std::string&>());
  return name && (is_sensitive_header(*name) || pair.size() >= 2);
}

// One pass over the text: values the schema names are built, everything
// else is checked against the JSON grammar and skipped without being built.
// Lone surrogate escapes and bytes that are not UTF-8 read as U+FFFD.
class Reader {
 public:
  // Keeps bare pointers into `text`, which must outlive the reader.
  explicit Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // On failure `root` may be half built and must not be used. A root that is an array passes the
  // grammar but reads as null, which leaves nothing to collect.
  bool read(Json& root) {
    ws();
    if (!value(&kRoot, &root)) return false;
    ws();
    if (p_ != end_) return fail("unexpected text after the value");
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
  // Containers open at this point. A failed read does not unwind it, so a Reader serves one text
  // only.
  size_t depth_ = 0;
  std::string error_;

  // Keeps the first error, the one nearest the cause, and always returns false so that callers can
  // return its result directly.
  bool fail(std::string_view what) {
    if (error_.empty()) error_ = std::string(what) + " at byte " + std::to_string(p_ - begin_);
    return false;
  }
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool expect(char c) {
    ws();
    if (p_ >= end_ || *p_ != c) return fail(std::string("expected '") + c + "'");
    ++p_;
    return true;
  }
  bool literal(std::string_view word) {
    // The length is compared first, so a text ending in "tr" is never read past its end.
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return fail("invalid literal");
    p_ += word.size();
    return true;
  }

  // `s` null: check and skip. `out` receives the value when built.
  bool value(const Schema* s, Json* out) {
    // Callers skip whitespace beforehand, and `out` must be set whenever `s` is. A string, number
    // or literal is stored even where the schema names a container, so the parsers below still
    // check types.
    if (p_ >= end_) return fail("unexpected end of input");
    if (s && s->shape == Shape::Skip) s = nullptr;
    switch (*p_) {
      case '{':
        return object(s, out);
      case '[':
        return array(s, out);
      case '"': {
        if (!s) return string(nullptr);
        std::string str;
        if (!string(&str)) return false;
        *out = std::move(str);
        return true;
      }
      case 't':
        // Stored before the word is checked; a misspelt word fails the whole read, so the value is
        // not used.
        if (s) *out = true;
        return literal("true");
      case 'f':
        if (s) *out = false;
        return literal("false");
      case 'n':
        if (s) *out = nullptr;
        return literal("null");
      default:
        return number(s ? out : nullptr);
    }
  }

  bool enter() {
    // The 512th open container is accepted and the 513th fails.
    if (++depth_ > kMaxNesting) return fail("nesting deeper than " + std::to_string(kMaxNesting) + " levels");
    ++p_;
    return true;
  }

  bool object(const Schema* s, Json* out) {
    if (!enter()) return false;
    bool build = s && s->shape == Shape::Object;
    if (s && !build) *out = nullptr;  // a container where a scalar or list is read
    if (build) *out = Json::object();
    ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    std::string key;
    while (true) {
      ws();
      if (p_ >= end_ || *p_ != '"') return fail("expected a member name");
      key.clear();
      if (!string(&key)) return false;
      if (!expect(':')) return false;
      ws();
      const Schema* child = build ? s->child(key) : nullptr;
      if (child && child->shape != Shape::Skip) {
        // A repeated name lands in the same slot and the last value wins, because containers are
        // reset before they are filled.
        if (!value(child, &(*out)[key])) return false;
      } else if (!value(nullptr, nullptr)) {
        return false;
      }
      ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        // The next turn insists on a name, so a trailing comma is an error.
        continue;
      }
      if (!expect('}')) return false;
      --depth_;
      return true;
    }
  }

  bool array(const Schema* s, Json* out) {
    if (!enter()) return false;
    bool build = s && (s->shape == Shape::Array || s->shape == Shape::Headers || s->shape == Shape::Pair);
    if (s && !build) *out = nullptr;
    if (build) *out = Json::array();
    ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    size_t index = 0, valid = 0;
    while (true) {
      ws();
      // A header list goes on until it holds 64 valid pairs, so junk elements do not use up the
      // limit; other lists stop building at a fixed index. What is not kept is still checked by
      // the branch below.
      bool keep =
          build && (s->shape == Shape::Headers ? valid < s->limit && p_ < end_ && *p_ == '[' : index < s->limit);
      if (keep) {
        // A null placeholder gives the element its slot, and the nested call fills it in place.
        out->push_back(nullptr);
        if (!value(s->elem, &out->back())) return false;
        if (s->shape == Shape::Headers) {
          if (valid_pair(out->back()))
            ++valid;
          else
            out->erase(out->size() - 1);
        }
      } else if (!value(nullptr, nullptr)) {
        return false;
      }
      ++index;
      ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (!expect(']')) return false;
      --depth_;
      return true;
    }
  }

  // Reads exactly four hex digits, so "00e9" gives 233. On failure it returns -1 and leaves p_
  // where it was.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = g_ascii_xdigit_value(p_[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  }

  // At the opening quote. `out` null: check and skip.
  bool string(std::string* out) {
    ++p_;
    // Short pieces between escapes gather in a buffer and reach `out` in
    // blocks; long runs go straight.
    char buf[512];
    size_t held = 0;
    // Reached only when `out` is set: `put` returns early without it, and the closing quote tests
    // for it.
    auto flush = [&] {
      if (held) out->append(buf, held);
      held = 0;
    };
    auto put = [&](const char* piece, size_t len) {
      if (!out) return;
      // Held bytes are flushed before a piece that does not fit, which keeps the output in order.
      // With 500 held, a piece of 20 exceeds the 12 left, so the 500 go out first; a piece over
      // 512 then bypasses the buffer.
      if (len > sizeof buf - held) {
        flush();
        if (len > sizeof buf) return void(out->append(piece, len));
      }
      if (len <= 8) {
        for (size_t k = 0; k < len; ++k) buf[held + k] = piece[k];
      } else {
        std::memcpy(buf + held, piece, len);
      }
      held += len;
    };
    while (true) {
      // Printable ASCII runs are copied at once; other bytes are checked as UTF-8.
      const char* run = p_;
      while (p_ < end_) {
        p_ += ascii::string_run(p_, end_);
        if (p_ >= end_) break;
        unsigned char b = static_cast<unsigned char>(*p_);
        // string_run stops at 0x7F, but JSON allows it in a string, so it is stepped over and
        // stays part of the current run.
        if (b == 0x7F) {
          ++p_;
          continue;
        }
        // A quote, a backslash or a control character ends the run and is dealt with below.
        if (b < 0x80) break;
        // The pending ASCII goes out before the character that follows it, and `run` restarts
        // after that character so nothing is copied twice.
        put(run, static_cast<size_t>(p_ - run));
        auto st = base::utf8::decode(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
        if (st.valid)
          put(p_, st.len);
        else
          put(kReplacementBytes, 3);
        p_ += st.len;
        run = p_;
      }
      put(run, static_cast<size_t>(p_ - run));
      if (p_ >= end_) return fail("unterminated string");
      char c = *p_;
      if (c == '"') {
        ++p_;
        // Without this flush the tail still in the buffer would be lost.
        if (out) flush();
        return true;
      }
      if (c != '\\') return fail("control character in a string");
      if (++p_ >= end_) return fail("unterminated string");
      char e = *p_++;
      char simple = 0;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          simple = e;
          break;
        case 'b':
          simple = '\b';
          break;
        case 'f':
          simple = '\f';
          break;
        case 'n':
          simple = '\n';
          break;
        case 'r':
          simple = '\r';
          break;
        case 't':
          simple = '\t';
          break;
        case 'u': {
          int v = hex4();
          if (v < 0) return fail("invalid \\u escape");
          char32_t cp = static_cast<char32_t>(v);
          // A high surrogate needs a second escape of six bytes to form one character. D83D
          // followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (v >= 0xD800 && v <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const char* save = p_;
            p_ += 2;
            int lo = hex4();
            if (lo >= 0xDC00 && lo <= 0xDFFF)
              cp = 0x10000 + ((static_cast<char32_t>(v) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
            else
              p_ = save;
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = base::utf8::kReplacement;
          if (out) {
            std::string bytes;
            base::utf8::append(bytes, cp);
            put(bytes.data(), bytes.size());
          }
          // The character has already been put, so the single-byte put after the switch is
          // skipped.
          continue;
        }
        default:
          return fail("invalid escape");
      }
      put(&simple, 1);
    }
  }

  // Checks the JSON number grammar by hand, as from_chars alone would accept forms such as "01".
  // With `out` null nothing is converted.
  bool number(Json* out) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_ || !g_ascii_isdigit(*p_)) return fail("invalid value");
    // A leading zero ends the integer part, so in "01" the 1 is left over and fails at the caller.
    if (*p_ == '0')
      ++p_;
    else
      while (p_ < end_ && g_ascii_isdigit(*p_)) ++p_;
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ >= end_ || !g_ascii_isdigit(*p_)) return fail("invalid number");
      while (p_ < end_ && g_ascii_isdigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !g_ascii_isdigit(*p_)) return fail("invalid number");
      while (p_ < end_ && g_ascii_isdigit(*p_)) ++p_;
    }
    if (!out) return true;
    // Whole numbers stay exact where they fit: int64 with a minus sign, uint64 without.
    // 18446744073709551615 is kept as it is, while one more falls through to double.
    if (integer) {
      if (*start == '-') {
        int64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          *out = v;
          return true;
        }
      } else {
        uint64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          *out = v;
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    // Out of range reads as infinity, which every reader takes as 0.
    *out = r.ec == std::errc() ? d : (*start == '-' ? -HUGE_VAL : HUGE_VAL);
    return true;
  }
};

// ---- Readers ----

uint64_t counter(const Json& v, std::string_view key, double high) {
  // Clamping comes before the cast, so the value is within the range of the integer type; a
  // fraction is cut, 12.7 giving 12.
  return static_cast<uint64_t>(std::floor(clamp(num(v, key), 0, high)));
}

// A missing member or one that is not an array reads as empty. The static array lets a reference
// be returned in that case too; otherwise it points into `v`.
const Json& list(const Json& v, std::string_view key) {
  static const Json empty = Json::array();
  const Json* l = member(v, key);
  return l && l->is_array() ? *l : empty;
}

// The limit counts elements visited, including those `f` rejects. Page drains were already cut to
// it by Reader; for resource drains this is the only cut.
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

// Only a known level is required; every other member is optional and leaves its field unset or
// empty.
std::optional<ConsoleEntry> parse_console(const Json& v, int64_t now) {
  const Json* l = member(v, "level");
  if (!l || !l->is_string()) return std::nullopt;
  // The index is cast to ConsoleLevel, so this order must stay that of the enumerators.
  constexpr std::string_view levels[] = {"log", "info", "warn", "error", "debug"};
  std::optional<ConsoleLevel> level;
  for (int i = 0; i < 5; ++i)
    if (l->get_ref<const std::string&>() == levels[i]) level = static_cast<ConsoleLevel>(i);
  if (!level) return std::nullopt;
  ConsoleEntry e;
  e.level = *level;
  // An unknown kind is left out, but the entry itself is kept.
  if (auto k = string(v, "kind", 32); k && (*k == "uncaught" || *k == "unhandledrejection")) e.kind = std::move(*k);
  // Console text is redacted here, once, like error messages.
  e.text = redact::redact_text(string(v, "text", 4096, true).value_or(""));
  if (const Json* s = member(v, "source"); s && s->is_string() && !s->get_ref<const std::string&>().empty())
    e.source = redact_url(s->get_ref<const std::string&>());
  // Positions that are not finite numbers above zero are left unset. The cap of 1e9 fits in 32
  // bits, so the cast cannot overflow: 12.9 gives 12.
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

// Needs both a known kind and a string URL; otherwise the event is dropped.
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

// Only the URL is required. The kind is fixed to Resource, whatever the input says.
std::optional<NetworkEntry> parse_resource(const Json& v, int64_t now) {
  const Json* u = member(v, "url");
  if (!u || !u->is_string()) return std::nullopt;
  NetworkEntry e;
  e.kind = NetKind::Resource;
  e.url = redact_url(u->get_ref<const std::string&>());
  Timing t;
  const Json* d = member(v, "detailedTiming");
  // Just the boolean true counts; a 1 or the string "true" does not.
  t.detailed = d && d->is_boolean() && d->get<bool>();
  t.initiatorType = string(v, "initiatorType", 32).value_or("");
  e.status = static_cast<uint16_t>(std::trunc(clamp(num(v, "responseStatus"), 0, 999)));
  e.ts = page_time(v, "ts", now);
  e.durationMs = clamp(num(v, "duration"), 0, 3600000);
  // Without detailed timing the phase fields keep their defaults and any values sent for them are
  // ignored.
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

// Takes the calling code's position from the stack text in "at": the text is cleaned, its top
// frame picked and that frame's URL redacted. Text with no recognisable frame gives nothing.
std::optional<errors::SourceLoc> caller_of(const Json& entry) {
  const Json* at = member(entry, "at");
  if (!at || !at->is_string()) return std::nullopt;
  auto frame = errors::top_frame(clean_text(at->get_ref<const std::string&>(), 2048, false));
  if (!frame) return std::nullopt;
  return errors::SourceLoc{redact_url(frame->url), frame->line, frame->col, std::nullopt};
}

// Serves finished and pending requests alike. It requires the kind "fetch" or "xhr" and a string
// URL; a bad optional member does not cost the entry.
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
  // Clamped to 0..999 before the cast, so the value fits in 16 bits.
  e.status = static_cast<uint16_t>(std::trunc(clamp(num(v, "status"), 0, 999)));
  const Json* t = member(v, "responseBodyTruncated");
  e.bodyTruncated = t && t->is_boolean() && t->get<bool>();
  // Both bodies take the same path. bodyTruncated ends up true if the page reported a cut or if
  // redact_body cut either of them.
  for (auto [key, field] : {std::pair{"requestBody", &e.requestBody}, std::pair{"responseBody", &e.responseBody}})
    if (const Json* b = member(v, key); b && b->is_string()) {
      RedactedBody r = redact_body(b->get_ref<const std::string&>());
      *field = std::move(r.text);
      e.bodyTruncated = e.bodyTruncated || r.truncated;
    }
  // Must come before the action is parsed below, which is given this time.
  e.ts = page_time(v, "ts", now);
  if (auto rid = string(v, "rid", 64); rid && !rid->empty()) {
    bool ok = true;
    // One character outside letters, digits, '-' and '_' discards the whole id; it is not
    // repaired, since an altered id could match another request.
    for (char c : *rid) ok = ok && (g_ascii_isalnum(c) || c == '-' || c == '_');
    if (ok) e.extra.rid = std::move(*rid);
  }
  if (auto st = string(v, "statusText", 120); st && !st->empty()) e.extra.statusText = std::move(*st);
  e.extra.action = errors::parse_action(v, e.ts, now);
  // Flattened to "url:line:col", with the URL already redacted by caller_of.
  if (auto c = caller_of(v)) e.extra.initiator = c->url + ":" + std::to_string(c->line) + ":" + std::to_string(c->col);
  e.durationMs = clamp(num(v, "duration"), 0, 3600000);
  e.requestHeaders = headers(v, "requestHeaders");
  e.responseHeaders = headers(v, "responseHeaders");
  e.bodyNote = string(v, "responseBodyNote", 120);
  e.error = texts_redacted(string(v, "error", 300));
  return e;
}

// The size is checked before any parsing, and TooLarge carries the actual byte count. Bad JSON
// carries the Reader's message with its byte offset, and no partial drain is returned.
std::variant<PageDrain, CaptureError> parse_page_drain(std::string_view text, int64_t now) {
  if (text.size() > kMaxDrainBytes) return CaptureError{CaptureError::Kind::TooLarge, text.size(), {}};
  Json root;
  Reader reader(text);
  if (!reader.read(root)) return CaptureError{CaptureError::Kind::Json, 0, reader.error()};
  const Json& v = root;
  PageDrain d;
  each(v, "net", 1000, [&](const Json& e) {
    if (auto n = parse_net(e, now)) d.net.push_back(std::move(*n));
  });
  each(v, "con", 1000, [&](const Json& e) {
    if (auto c = parse_console(e, now)) d.con.push_back(std::move(*c));
  });
  d.droppedNet = counter(v, "droppedNet", 1e9);
  d.droppedCon = counter(v, "droppedCon", 1e9);
  // The cap of 10000 also makes the narrowing to 32 bits lossless.
  d.inflight = static_cast<uint32_t>(counter(v, "inflight", 10000));
  d.lastActivityMsAgo = counter(v, "lastActivityMsAgo", 1e12);
  each(v, "errs", 200, [&](const Json& e) {
    if (auto ev = errors::parse_error_event(e, now)) d.errs.push_back(std::move(*ev));
  });
  d.droppedErr = counter(v, "droppedErr", 1e9);
  // Pending requests have the same form as finished ones but stay in a list of their own.
  each(v, "pend", 1000, [&](const Json& e) {
    if (auto n = parse_net(e, now)) d.pend.push_back(std::move(*n));
  });
  each(v, "navs", 64, [&](const Json& e) {
    if (auto n = parse_nav(e, now)) d.navs.push_back(std::move(*n));
  });
  return d;
}

// Cannot fail: `value` is already parsed, bad elements are skipped and missing lists read as
// empty.
ResourceDrain parse_resource_drain(const Json& value, int64_t now) {
  ResourceDrain d;
  d.now = now;
  each(value, "resources", 1000, [&](const Json& e) {
    if (auto r = parse_resource(e, now)) d.resources.push_back(std::move(*r));
  });
  d.dropped = counter(value, "dropped", 1e9);
  d.lastResourceMsAgo = counter(value, "lastResourceMsAgo", 1e12);
  // Copied as it stands, with no clamping or redaction at this point.
  if (const Json* p = member(value, "perf")) d.perf = *p;
  return d;
}

}  // namespace devtools::capture
