// The manifest document reader: one pass over the body. Listed keys are read
// by their rule, unlisted values are checked for form and skipped without
// being built, so only built values count against the nesting limit.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <map>
#include <span>

#include "base/utf8.h"
#include "plugins/manifest.h"

namespace plugins::manifest {

namespace {

using base::fail;
using base::Result;

// A cursor over the body, shared by reference among the field readers below. Looking at a byte
// first skips whitespace, and a successful read leaves the cursor just after what it consumed.
// There is no rewinding, so a choice between forms has to be made from the peeked byte.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // The next significant byte, 0 at the end.
  char peek() {
    ws();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  // Tests the position, not the byte, so a NUL byte in the body is not taken for the end as it
  // would be through peek.
  bool at_end() {
    ws();
    return i_ >= s_.size();
  }
  void bump() { ++i_; }

  // Works out line and column by rescanning from the start, which costs nothing until an error is
  // built. Columns count bytes, so a two-byte UTF-8 character moves the column by two.
  std::string err(std::string_view message) const {
    base::json::Pos pos;
    size_t end = std::min(i_, s_.size());
    for (size_t k = 0; k < end; ++k) {
      if (s_[k] == '\n') {
        ++pos.line;
        pos.column = 0;
      } else {
        ++pos.column;
      }
    }
    return std::string(message) + base::json::at_text(pos);
  }
  tl::unexpected<std::string> error(std::string_view message) const { return tl::unexpected(err(message)); }

  // On a mismatch the cursor stays on the offending byte, so the reported position points at it.
  Result<void> expect(char c) {
    char got = peek();
    if (got == c) {
      bump();
      return {};
    }
    if (got == '\0') return error("EOF while parsing a value");
    return error(fmt::format("expected `{}`", c));
  }

  // A string token, decoded; the lexer stands on its opening quote.
  Result<std::string> string() {
    // This message suits object keys. Value readers check for the quote before calling, so that a
    // wrong value gets a type error instead.
    if (peek() != '"') return error("key must be a string");
    size_t start = i_++;
    bool escaped = false;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') break;
      if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        escaped = true;
        // The byte after a backslash is stepped over unseen, so an escaped quote does not end the
        // token. Whether the escape is valid is left to the JSON parse below.
        ++i_;
        if (i_ >= s_.size()) break;
      }
      ++i_;
    }
    if (i_ >= s_.size()) return error("EOF while parsing a string");
    ++i_;
    std::string_view token = s_.substr(start, i_ - start);
    // Without escapes the bytes between the quotes are already the value and need just a UTF-8
    // check. With escapes the whole token, quotes included, goes to the JSON library, which
    // reports failure as a discarded value because exceptions are turned off.
    if (!escaped) {
      std::string_view inner = token.substr(1, token.size() - 2);
      if (!base::utf8::is_valid(inner)) return error("invalid unicode in string");
      return std::string(inner);
    }
    auto decoded = base::json::Json::parse(token, nullptr, false);
    if (decoded.is_discarded() || !decoded.is_string()) return error("invalid escape or unicode in string");
    return decoded.get<std::string>();
  }

  // A number, true, false, null or string.
  Result<Json> scalar() {
    char c = peek();
    if (c == '"') return Json(TRY(string()));
    if (c == 't' || c == 'f' || c == 'n') {
      for (std::string_view word : {"true", "false", "null"}) {
        // Just the word's own length is compared, so in "truex" the word true is read and the x is
        // refused by whatever reads next.
        if (s_.substr(i_, word.size()) == word) {
          i_ += word.size();
          return word == "null" ? Json(nullptr) : Json(word == "true");
        }
      }
      return error("expected ident");
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (c == '\0') return error("EOF while parsing a value");
    return error("expected value");
  }

  // Checks one whole value, however deep, without building it.
  Result<void> skip() {
    // The stack of open containers lives on the heap, so deep nesting in an unlisted value does
    // not use up the call stack. For {"a":[1]} it grows to '{', '[' and, after the 1, the two
    // closing brackets empty it again.
    std::vector<char> open;
    for (;;) {
      char c = peek();
      bool closed_now = false;
      if (c == '{' || c == '[') {
        bump();
        // An empty container is a finished value: it is not pushed, and control goes straight to
        // the separator step.
        if (peek() == (c == '{' ? '}' : ']')) {
          bump();
          closed_now = true;
        } else {
          open.push_back(c);
          if (c == '{') {
            // The first key is read here and later ones after their comma, so the outer loop
            // starts at a value each time.
            TRY(string());
            TRY(expect(':'));
          }
          continue;
        }
      }
      if (!closed_now) TRY(scalar());
      // After a value: a separator or the close of its container.
      for (;;) {
        // With no container open, the value just read was the whole one. Testing this before
        // peeking leaves the following separator for the caller.
        if (open.empty()) return {};
        char n = peek();
        if (n == ',') {
          bump();
          if (open.back() == '{') {
            TRY(string());
            TRY(expect(':'));
          }
          break;
        }
        if ((open.back() == '{' && n == '}') || (open.back() == '[' && n == ']')) {
          bump();
          open.pop_back();
          continue;
        }
        if (n == '\0') return error("EOF while parsing a value");
        return error(open.back() == '{' ? "expected `,` or `}`" : "expected `,` or `]`");
      }
    }
  }

  // A free-form value: objects hold their keys in byte order, a repeated key
  // keeps its last value. `level` is the nesting level a container here has.
  Result<Json> value(size_t level) {
    char c = peek();
    if (c != '{' && c != '[') return scalar();
    // Scalars returned above, so only containers count against the limit. It also bounds the
    // recursion of this method.
    if (level > kMaxDepth) return error("recursion limit exceeded");
    bump();
    if (c == '[') {
      Json out = Json::array();
      if (peek() == ']') {
        bump();
        return out;
      }
      for (;;) {
        out.push_back(TRY(value(level + 1)));
        if (TRY(separator(']'))) return out;
      }
    }
    // A sorted map gathers the members first, giving byte order whatever order Json itself keeps.
    // With {"b":1,"a":2,"b":3} the result holds a as 2 and b as 3.
    std::map<std::string, Json> members;
    if (peek() == '}') {
      bump();
      return Json::object();
    }
    for (;;) {
      std::string key = TRY(string());
      TRY(expect(':'));
      members.insert_or_assign(std::move(key), TRY(value(level + 1)));
      if (TRY(separator('}'))) break;
    }
    Json out = Json::object();
    for (auto& [k, v] : members) out.emplace(k, std::move(v));
    return out;
  }

  // After a member or element: true at the container's close.
  Result<bool> separator(char close) {
    char n = peek();
    if (n == ',') {
      bump();
      return false;
    }
    if (n == close) {
      bump();
      return true;
    }
    if (n == '\0') return error("EOF while parsing a value");
    return error(fmt::format("expected `,` or `{}`", close));
  }

  // "map", "sequence" or the scalar's description; the value is consumed.
  Result<std::string> describe_next() {
    char c = peek();
    if (c == '{' || c == '[') {
      TRY(skip());
      return std::string(c == '{' ? "map" : "sequence");
    }
    return base::json::describe(TRY(scalar()));
  }

  tl::unexpected<std::string> type_error(std::string_view expected) {
    auto found = describe_next();
    // A syntax error inside the value wins over the type mismatch. Otherwise the position in the
    // message is the one just after the wrong value.
    if (!found) return tl::unexpected(found.error());
    return error(fmt::format("invalid type: {}, expected {}", *found, expected));
  }

 private:
  // Walks the JSON number grammar to find the token's end, then lets the library convert it. The
  // caller must have seen a minus sign or a digit under the cursor, since the first byte is read
  // without a bounds check.
  Result<Json> number() {
    size_t start = i_;
    auto digits = [&] {
      size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > from;
    };
    if (s_[i_] == '-') ++i_;
    // After a leading zero no more digits are taken, so 01 reads as 0 and the 1 is refused as a
    // missing separator.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return error("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return error("invalid number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return error("invalid number");
    }
    auto v = Json::parse(s_.substr(start, i_ - start), nullptr, false);
    // The form is already checked, so a failure here is about size, as with 1e999.
    if (v.is_discarded()) return error("number out of range");
    return v;
  }

  // A view of the caller's body, which must outlive the lexer.
  std::string_view s_;
  // Index of the next unread byte.
  size_t i_ = 0;
};

// --- typed fields ---------------------------------------------------------

Result<std::string> text(Lexer& lx) {
  // Null is a type error here; fields that may be null go through opt_text.
  if (lx.peek() != '"') return lx.type_error("a string");
  return lx.string();
}

// Consumes a null and reports whether it did. For another word starting with n, scalar fails
// without moving the cursor, so the caller's next read meets the same bytes and reports the error.
bool take_null(Lexer& lx) {
  if (lx.peek() != 'n') return false;
  return lx.scalar().has_value();
}

// Null gives an empty optional. A missing key does not reach this reader at all, so the field
// keeps its initial value.
Result<std::optional<std::string>> opt_text(Lexer& lx) {
  if (take_null(lx)) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(text(lx)));
}

Result<bool> flag(Lexer& lx) {
  char c = lx.peek();
  if (c != 't' && c != 'f') return lx.type_error("a boolean");
  auto v = TRY(lx.scalar());
  return v.get<bool>();
}

template <class T>
Result<std::optional<T>> opt_integer(Lexer& lx) {
  if (take_null(lx)) return std::optional<T>{};
  char c = lx.peek();
  // Strings and containers are refused here with a type error. Other scalars, including booleans
  // and fractions, are left to the judgement of decode.
  if (c == '{' || c == '[' || c == '"') return lx.type_error(std::is_signed_v<T> ? "i64" : "u32");
  auto v = TRY(lx.scalar());
  auto n = base::json::decode<T>(v);
  if (!n) return lx.error(n.error());
  return std::optional<T>(*n);
}

Result<EndpointPath> endpoint_path(Lexer& lx) {
  auto raw = TRY(text(lx));
  auto path = EndpointPath::parse(raw);
  // A path that parse refuses stops the whole read, with the position just after the string added
  // to the message.
  if (!path) return lx.error(path.error().message());
  return std::move(*path);
}

// Elements of an array, each read by `element`.
template <class F>
Result<void> list(Lexer& lx, size_t level, F&& element) {
  // The level passed in is that of the array itself, so containers inside it belong one level
  // deeper. The element callback must consume exactly one value, because separator expects a comma
  // or the bracket next.
  if (lx.peek() != '[') return lx.type_error("a sequence");
  if (level > kMaxDepth) return lx.error("recursion limit exceeded");
  lx.bump();
  if (lx.peek() == ']') {
    lx.bump();
    return {};
  }
  for (;;) {
    TRY(element());
    if (TRY(lx.separator(']'))) return {};
  }
}

Result<std::vector<std::string>> texts(Lexer& lx, size_t level) {
  std::vector<std::string> out;
  TRY(list(lx, level, [&]() -> Result<void> {
    out.push_back(TRY(text(lx)));
    return {};
  }));
  return out;
}

// The level is the one the object itself has; value checks it against the limit.
Result<std::optional<Json>> opt_object(Lexer& lx, size_t level) {
  if (take_null(lx)) return std::optional<Json>{};
  if (lx.peek() != '{') return lx.type_error("a map");
  return std::optional<Json>(TRY(lx.value(level)));
}

// One listed key of a block. Its place in the array is both the index given to field and its
// position when the block is written as an array, so reordering keys changes what is accepted.
struct Key {
  std::string_view name;
  bool required;
};

// One block, as an object by key or an array by position. `field(i)` reads
// the value of key i.
template <size_t N, class F>
Result<void> block(Lexer& lx, size_t level, std::string_view name, const std::array<Key, N>& keys, F&& field) {
  char c = lx.peek();
  if (c != '{' && c != '[') return lx.type_error(fmt::format("struct {}", name));
  if (level > kMaxDepth) return lx.error("recursion limit exceeded");
  lx.bump();
  // In the array form values are matched by position, and optional ones may be missing only at the
  // end. For AuthBlock, an array with just the type is complete, while an empty one fails because
  // type is required.
  if (c == '[') {
    size_t n = 0;
    if (lx.peek() == ']') {
      lx.bump();
    } else {
      for (;;) {
        // Checked before reading, so field is not called with an index past the last key. A fourth
        // element in an AuthBlock gives "invalid length 4".
        if (n == N) return lx.error(fmt::format("invalid length {}, expected fewer elements in array", N + 1));
        TRY(field(n++));
        if (TRY(lx.separator(']'))) break;
      }
    }
    // Keys from n onward got no value. A PluginBlock array with just the protocol has n = 1, and
    // key 1, type, is required, so it fails with "invalid length 1".
    for (size_t k = n; k < N; ++k)
      if (keys[k].required)
        return lx.error(fmt::format("invalid length {}, expected struct {} with {} elements", n, name, N));
    return {};
  }
  std::bitset<N> seen;
  if (lx.peek() == '}') {
    lx.bump();
  } else {
    for (;;) {
      std::string key = TRY(lx.string());
      auto it = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == key; });
      TRY(lx.expect(':'));
      // Unlisted keys are tolerated and may repeat, but their values must still be well-formed
      // JSON.
      if (it == keys.end()) {
        TRY(lx.skip());
      } else {
        size_t idx = static_cast<size_t>(it - keys.begin());
        // A repeated listed key is refused before its value is read. Field readers that append to
        // a vector depend on this, as they do not clear it first.
        if (seen[idx]) return lx.error(fmt::format("duplicate field `{}`", key));
        seen[idx] = true;
        TRY(field(idx));
      }
      if (TRY(lx.separator('}'))) break;
    }
  }
  // Runs after the closing brace, so keys may come in any order. The first missing one in the
  // order of keys is named.
  for (size_t k = 0; k < N; ++k)
    if (keys[k].required && !seen[k]) return lx.error(fmt::format("missing field `{}`", keys[k].name));
  return {};
}

// --- blocks ----------------------------------------------------------------

Result<AuthBlock> auth(Lexer& lx, size_t level) {
  static constexpr std::array<Key, 3> keys{{{"type", true}, {"pair_endpoint", false}, {"scopes", false}}};
  AuthBlock a;
  // The index i follows the order of keys, here and in the other block readers. Scopes take level
  // + 1 because their array sits inside this block.
  TRY(block(lx, level, "AuthBlock", keys, [&](size_t i) -> Result<void> {
    if (i == 0) a.type = TRY(text(lx));
    if (i == 1) a.pair_endpoint = TRY(opt_text(lx));
    if (i == 2) a.scopes = TRY(texts(lx, level + 1));
    return {};
  }));
  return a;
}

Result<EndpointDef> endpoint(Lexer& lx, size_t level) {
  static constexpr std::array<Key, 8> keys{{{"path", true},
                                            {"method", true},
                                            {"scope", false},
                                            {"action", false},
                                            {"description", false},
                                            {"body_params", false},
                                            {"query_params", false},
                                            {"deprecated", false}}};
  EndpointDef e;
  // body_params and query_params must be objects or null, and their contents are kept as free-form
  // values. From top an endpoint is read at level 3, so these objects start at level 4.
  TRY(block(lx, level, "EndpointDef", keys, [&](size_t i) -> Result<void> {
    switch (i) {
      case 0:
        e.path = TRY(endpoint_path(lx));
        break;
      case 1:
        e.method = TRY(text(lx));
        break;
      case 2:
        e.scope = TRY(opt_text(lx));
        break;
      case 3:
        e.action = TRY(opt_text(lx));
        break;
      case 4:
        e.description = TRY(opt_text(lx));
        break;
      case 5:
        e.body_params = TRY(opt_object(lx, level + 1));
        break;
      case 6:
        e.query_params = TRY(opt_object(lx, level + 1));
        break;
      default:
        // Unlike the optional fields above, this one does not accept null: flag turns it into a
        // type error.
        e.deprecated = TRY(flag(lx));
        break;
    }
    return {};
  }));
  return e;
}

Result<RealtimeDef> realtime(Lexer& lx, size_t level) {
  static constexpr std::array<Key, 4> keys{
      {{"transport", true}, {"endpoint", true}, {"event_types", false}, {"trigger", false}}};
  RealtimeDef r;
  // A null event_types is refused, since texts wants an array, while a null trigger is accepted.
  TRY(block(lx, level, "RealtimeDef", keys, [&](size_t i) -> Result<void> {
    if (i == 0) r.transport = TRY(text(lx));
    if (i == 1) r.endpoint = TRY(endpoint_path(lx));
    if (i == 2) r.event_types = TRY(texts(lx, level + 1));
    if (i == 3) r.trigger = TRY(opt_text(lx));
    return {};
  }));
  return r;
}

Result<std::optional<Pagination>> pagination(Lexer& lx, size_t level) {
  // Null is handled before block, which would otherwise report it as a type error. Present but
  // empty, as in {}, gives a Pagination with its fields unset, which differs from null.
  if (take_null(lx)) return std::optional<Pagination>{};
  static constexpr std::array<Key, 3> keys{
      {{"strategy", false}, {"default_page_size", false}, {"max_page_size", false}}};
  Pagination p;
  TRY(block(lx, level, "Pagination", keys, [&](size_t i) -> Result<void> {
    if (i == 0) p.strategy = TRY(opt_text(lx));
    if (i == 1) p.default_page_size = TRY(opt_integer<uint32_t>(lx));
    if (i == 2) p.max_page_size = TRY(opt_integer<uint32_t>(lx));
    return {};
  }));
  return std::optional<Pagination>(std::move(p));
}

Result<std::optional<Versioning>> versioning(Lexer& lx, size_t level) {
  if (take_null(lx)) return std::optional<Versioning>{};
  static constexpr std::array<Key, 2> keys{{{"hints_version", false}, {"last_updated", false}}};
  Versioning v;
  TRY(block(lx, level, "Versioning", keys, [&](size_t i) -> Result<void> {
    if (i == 0) v.hints_version = TRY(opt_text(lx));
    // A signed 64-bit integer, so negative values are within range; the page sizes in Pagination
    // are unsigned 32-bit.
    if (i == 1) v.last_updated = TRY(opt_integer<int64_t>(lx));
    return {};
  }));
  return std::optional<Versioning>(std::move(v));
}

Result<PluginBlock> plugin_block(Lexer& lx, size_t level) {
  static constexpr std::array<Key, 4> keys{
      {{"protocol", true}, {"type", true}, {"min_orvane_version", false}, {"instance_id", false}}};
  PluginBlock p;
  // Only the form is checked here. Whether protocol and type are acceptable is decided later by
  // PluginManifest::validate.
  TRY(block(lx, level, "PluginBlock", keys, [&](size_t i) -> Result<void> {
    if (i == 0) p.protocol = TRY(text(lx));
    if (i == 1) p.type = TRY(text(lx));
    if (i == 2) p.min_orvane_version = TRY(opt_text(lx));
    if (i == 3) p.instance_id = TRY(opt_text(lx));
    return {};
  }));
  return p;
}

// An object only; its members go to the hints rule as written, repeats included.
Result<AiHints> ai_hints(Lexer& lx, size_t level) {
  // Written by hand instead of through block, because block would accept an array, skip unlisted
  // keys and refuse repeated ones.
  if (lx.peek() != '{') return lx.type_error("struct AiHints");
  if (level > kMaxDepth) return lx.error("recursion limit exceeded");
  lx.bump();
  vexa_client::manifest::Members members;
  if (lx.peek() == '}') {
    lx.bump();
  } else {
    for (;;) {
      std::string key = TRY(lx.string());
      TRY(lx.expect(':'));
      // Repeats survive at this level alone. Inside a member's value, the lexer's value method has
      // already merged them, keeping the last.
      members.emplace_back(std::move(key), TRY(lx.value(level + 1)));
      if (TRY(lx.separator('}'))) break;
    }
  }
  auto hints = vexa_client::manifest::ai_hints_from_members(members);
  if (!hints) return lx.error(hints.error());
  return std::move(*hints);
}

Result<PluginManifest> top(Lexer& lx) {
  static constexpr std::array<Key, 16> keys{{{"service_id", true},
                                             {"service_name", true},
                                             {"vexa_version", true},
                                             {"category", true},
                                             {"base_url", true},
                                             {"schema_types", false},
                                             {"actions", true},
                                             {"endpoints", true},
                                             {"auth", true},
                                             {"realtime", false},
                                             {"pagination", false},
                                             {"search", false},
                                             {"plugin", true},
                                             {"ai_hints", false},
                                             {"security_tier", false},
                                             {"versioning", false}}};
  // The document itself is level 1. Its direct containers are level 2, and the elements of
  // endpoints and realtime are level 3. These numbers must match the real nesting, or the depth
  // limit would take effect at the wrong point.
  constexpr size_t level = 1;
  PluginManifest m;
  TRY(block(lx, level, "PluginManifest", keys, [&](size_t i) -> Result<void> {
    switch (i) {
      case 0:
        m.service_id = TRY(text(lx));
        break;
      case 1:
        m.service_name = TRY(text(lx));
        break;
      case 2:
        m.vexa_version = TRY(text(lx));
        break;
      case 3:
        m.category = TRY(text(lx));
        break;
      case 4:
        m.base_url = TRY(endpoint_path(lx));
        break;
      case 5:
        m.schema_types = TRY(texts(lx, level + 1));
        break;
      case 6:
        m.actions = TRY(texts(lx, level + 1));
        break;
      case 7:
        TRY(list(lx, level + 1, [&]() -> Result<void> {
          // Appending to m.endpoints without clearing it works because m is new for this read and
          // block refuses a second endpoints key.
          m.endpoints.push_back(TRY(endpoint(lx, level + 2)));
          return {};
        }));
        break;
      case 8:
        m.auth = TRY(auth(lx, level + 1));
        break;
      case 9:
        TRY(list(lx, level + 1, [&]() -> Result<void> {
          m.realtime.push_back(TRY(realtime(lx, level + 2)));
          return {};
        }));
        break;
      case 10:
        m.pagination = TRY(pagination(lx, level + 1));
        break;
      case 11:
        // Null clears search instead of storing a JSON null. Any other form is accepted, scalars
        // included.
        if (take_null(lx))
          m.search.reset();
        else
          m.search = TRY(lx.value(level + 1));
        break;
      case 12:
        m.plugin = TRY(plugin_block(lx, level + 1));
        break;
      case 13:
        // Null is refused here, as ai_hints wants an object; to give no hints, the key is left
        // out.
        m.ai_hints = TRY(ai_hints(lx, level + 1));
        break;
      case 14:
        m.security_tier = TRY(opt_text(lx));
        break;
      default:
        m.versioning = TRY(versioning(lx, level + 1));
        break;
    }
    return {};
  }));
  return m;
}

}  // namespace

base::Result<PluginManifest> read_manifest(std::string_view body) {
  Lexer lx(body);
  auto m = TRY(top(lx));
  // Whitespace after the document is fine, but another byte is an error, so two documents in a row
  // do not pass as the first one.
  if (!lx.at_end()) return lx.error("trailing characters");
  return m;
}

}  // namespace plugins::manifest
