/*
 * Parses JSON text strictly, with line and column in its errors, and reads typed values out of the
 * result. parse and parse_strict both run the recursive Parser; the latter also fills a Doc with
 * the start and end position of each value, keyed by JSON pointer. A Reader holds one value of a
 * Doc and its pointer, and looks the pointer up to add a position to errors. Its typed getters
 * rest on the decode specialisations, which check type and range without converting between kinds
 * such as strings and numbers.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "base/utf8.h"

namespace base::json {
namespace {

// The methods share the cursor i_. Each starts with it on the first character of its construct
// and, on success, leaves it just past the last one; after an error, the cursor and output are
// left partway. The text is only viewed, so it must outlive the parser, and doc may be null.
class Parser {
 public:
  Parser(std::string_view text, Doc* doc, ParseOptions options = {}) : s_(text), doc_(doc), options_(options) {}

  Result<Json> run() {
    skip_ws();
    Json out;
    TRY(value(out, "", 0));
    skip_ws();
    // Only whitespace may follow the value: "1 2" fails at column 3.
    if (i_ < s_.size()) return err_here("trailing characters");
    return out;
  }

 private:
  std::string_view s_;
  Doc* doc_;
  ParseOptions options_;
  size_t i_ = 0, line_ = 1, line_start_ = 0;

  // Columns start at 1 and count bytes, so a two-byte UTF-8 character takes two. The index must
  // belong to the current line, because line_ and line_start_ describe no other.
  Pos pos_at(size_t idx) const { return Pos{line_, idx - line_start_ + 1}; }
  Pos here() const { return pos_at(i_); }
  tl::unexpected<std::string> err_at(const std::string& what, Pos p) const { return fail(what + at_text(p)); }
  tl::unexpected<std::string> err_here(const std::string& what) const { return err_at(what, here()); }
  tl::unexpected<std::string> eof(const char* what) const {
    Pos p = i_ == 0 ? Pos{1, 0} : pos_at(i_ - 1);
    return err_at(fmt::format("EOF while parsing {}", what), p);
  }

  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      // Only a line feed starts a new line, so a CR LF pair counts once.
      if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  void record(const std::string& ptr, Pos start) {
    // i_ is already past the value, so its last byte is at i_ - 1. A repeated key has the same
    // pointer, and the later span replaces the earlier one.
    if (doc_) doc_->spans[ptr] = {start, i_ == 0 ? start : pos_at(i_ - 1)};
  }

  Result<void> value(Json& out, const std::string& ptr, size_t depth) {
    if (i_ >= s_.size()) return eof("a value");
    // Taken before parsing moves on, since a container may end on a later line.
    Pos start = here();
    char c = s_[i_];
    if (c == '{' || c == '[') {
      // Bounds the recursion, and so the use of the stack. The outermost container has depth 0: a
      // max_depth of 1 accepts [1] but refuses [[1]].
      if (depth >= options_.max_depth) return err_here("recursion limit exceeded");
      if (c == '{') {
        TRY(object(out, ptr, depth));
      } else {
        TRY(array(out, ptr, depth));
      }
    } else if (c == '"') {
      std::string str;
      TRY(string(str));
      out = std::move(str);
    } else if (c == 't' || c == 'f' || c == 'n') {
      TRY(literal(out));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      TRY(number(out));
    } else {
      return err_here("expected value");
    }
    record(ptr, start);
    return {};
  }

  Result<void> literal(Json& out) {
    // Compares one character at a time so that the error lands on the first wrong one: "trux"
    // fails at column 4. Letters after a complete word are left for the caller to reject.
    auto take = [&](std::string_view word, Json v) -> Result<void> {
      for (size_t k = 0; k < word.size(); ++k) {
        if (i_ >= s_.size()) return eof("a value");
        if (s_[i_] != word[k]) return err_here(k == 0 ? "expected value" : "expected ident");
        ++i_;
      }
      out = std::move(v);
      return {};
    };
    switch (s_[i_]) {
      case 't': return take("true", true);
      case 'f': return take("false", false);
      default: return take("null", nullptr);
    }
  }

  // Walks the JSON grammar by hand before converting, because strtod accepts forms that JSON
  // forbids, such as hexadecimal or "inf".
  Result<void> number(Json& out) {
    size_t b = i_;
    bool neg = false, frac = false;
    if (s_[i_] == '-') {
      neg = true;
      ++i_;
    }
    if (i_ >= s_.size()) return eof("a value");
    if (s_[i_] == '0') {
      ++i_;
      // A leading zero must stand alone, so 01 is refused while 0 and 0.1 pass.
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return err_here("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return err_here("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      // Any fraction or exponent makes the result a double, even for whole values such as 1.0 or
      // 1e2.
      frac = true;
      ++i_;
      if (i_ >= s_.size() || !(s_[i_] >= '0' && s_[i_] <= '9')) return i_ >= s_.size() ? eof("a value") : err_here("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      frac = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !(s_[i_] >= '0' && s_[i_] <= '9')) return i_ >= s_.size() ? eof("a value") : err_here("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    std::string_view text = s_.substr(b, i_ - b);
    // Non-negative integers are stored as uint64_t and negative ones as int64_t. One that does not
    // fit falls through to double: 18446744073709551616 is one above the uint64_t maximum.
    if (!frac) {
      if (neg) {
        int64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          out = v;
          return {};
        }
      } else {
        uint64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          out = v;
          return {};
        }
      }
    }
    // strtod needs a terminating zero, which a view into the text does not have.
    std::string copy(text);
    char* end = nullptr;
    double d = std::strtod(copy.c_str(), &end);
    // A value such as 1e400 becomes infinity, which JSON cannot express. The error points at the
    // last digit.
    if (!std::isfinite(d)) return err_at("number out of range", pos_at(i_ - 1));
    out = d;
    return {};
  }

  // Reads exactly four digits, each shifting the value by 16: 00e9 goes 0, 0, 14, 233.
  Result<uint32_t> hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return eof("a string");
      char c = s_[i_];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return err_here("invalid escape");
      v = v * 16 + static_cast<uint32_t>(d);
      ++i_;
    }
    return v;
  }

  // Length of a valid UTF-8 sequence starting at i_, or 0.
  Result<void> string(std::string& o) {
    // The callers have already checked that a quote is here.
    ++i_;  // opening quote
    for (;;) {
      // A run of printable ASCII other than '"' and '\\' is copied at once.
      size_t run = i_;
      while (run < s_.size()) {
        auto b = static_cast<unsigned char>(s_[run]);
        // Control characters, non-ASCII bytes, the closing quote and escapes end the run and are
        // handled one by one below.
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
        ++run;
      }
      if (run > i_) {
        o.append(s_.data() + i_, run - i_);
        i_ = run;
      }
      if (i_ >= s_.size()) return eof("a string");
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (static_cast<unsigned char>(c) < 0x20)
        return err_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return eof("a string");
        // The cursor moves past the escape letter here, so the default case steps back to report
        // the letter itself.
        char e = s_[i_++];
        switch (e) {
          case '"': o += '"'; break;
          case '\\': o += '\\'; break;
          case '/': o += '/'; break;
          case 'b': o += '\b'; break;
          case 'f': o += '\f'; break;
          case 'n': o += '\n'; break;
          case 'r': o += '\r'; break;
          case 't': o += '\t'; break;
          case 'u': {
            uint32_t cp = TRY(hex4());
            if (cp >= 0xDC00 && cp <= 0xDFFF) return err_here("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                return err_here("unexpected end of hex escape");
              i_ += 2;
              uint32_t lo = TRY(hex4());
              if (lo < 0xDC00 || lo > 0xDFFF) return err_here("lone leading surrogate in hex escape");
              // Each half carries 10 bits. D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600,
              // all in hexadecimal.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            utf8::append(o, cp);
            break;
          }
          default:
            --i_;
            return err_here("invalid escape");
        }
        continue;
      }
      // What is left is a byte from 0x80 up. A valid sequence is copied unchanged, and a broken
      // one fails at its first byte.
      auto st = utf8::decode(s_, i_);
      if (!st.valid) return err_here("invalid unicode code point");
      o.append(s_.data() + i_, st.len);
      i_ += st.len;
    }
  }

  Result<void> object(Json& out, const std::string& ptr, size_t depth) {
    ++i_;
    out = Json::object();
    // Ordered objects find keys by a linear scan: keep a set for the duplicate check.
    auto& members = out.get_ref<Json::object_t&>();
    std::unordered_set<std::string> seen;
    skip_ws();
    if (i_ >= s_.size()) return eof("an object");
    if (s_[i_] == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) return eof("an object");
      if (s_[i_] != '"') return err_here("key must be a string");
      std::string key;
      TRY(string(key));
      // When duplicates are allowed the set is not touched at all. Otherwise insert reports a key
      // already seen, and the error points at its closing quote.
      if (!options_.keep_duplicate_keys && !seen.insert(key).second) return err_at(fmt::format("duplicate field `{}`", key), pos_at(i_ - 1));
      skip_ws();
      if (i_ >= s_.size()) return eof("an object");
      if (s_[i_] != ':') return err_here("expected `:`");
      ++i_;
      skip_ws();
      // Must come before the next line, which moves the key away.
      std::string child = pointer_child(ptr, key);
      // Appending directly skips the key search of a normal insert. The reference stays valid
      // while the value is parsed, because nothing is added to this object's members until that
      // call returns.
      Json& slot = members.emplace_back(std::move(key), Json()).second;
      TRY(value(slot, child, depth + 1));
      skip_ws();
      if (i_ >= s_.size()) return eof("an object");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        // Checked here so that {"a":1,} gets its own message instead of the one about keys. If the
        // text ends after the comma, the top of the loop reports it.
        if (i_ < s_.size() && s_[i_] == '}') return err_here("trailing comma");
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        return {};
      }
      return err_here("expected `,` or `}`");
    }
  }

  Result<void> array(Json& out, const std::string& ptr, size_t depth) {
    ++i_;
    out = Json::array();
    skip_ws();
    if (i_ >= s_.size()) return eof("a list");
    if (s_[i_] == ']') {
      ++i_;
      return {};
    }
    // n is the element's index and becomes the last part of its pointer.
    for (size_t n = 0;; ++n) {
      skip_ws();
      Json item;
      TRY(value(item, pointer_index(ptr, n), depth + 1));
      out.push_back(std::move(item));
      skip_ws();
      if (i_ >= s_.size()) return eof("a list");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') return err_here("trailing comma");
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        return {};
      }
      return err_here("expected `,` or `]`");
    }
  }
};

// The default covers signed and unsigned integers, which messages do not tell apart.
std::string kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::null: return "null";
    case Json::value_t::number_float: return "floating point";
    default: return "integer";
  }
}

// Converts an integer only if it fits T: 4294967296 is an invalid value for uint32_t, while 3.0 is
// an invalid type because it is stored as a double. The unsigned test has to come first, since
// is_number_integer is also true for unsigned values.
template <class T>
Result<T> integer(const Json& v, const char* what) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    return fail(fmt::format("invalid value: {}, expected {}", describe(v), what));
  }
  if (v.is_number_integer()) {
    auto s = v.get<int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (s >= std::numeric_limits<T>::min() && s <= std::numeric_limits<T>::max()) return static_cast<T>(s);
    } else {
      // The sign is tested before the cast, which would turn -1 into the largest uint64_t.
      if (s >= 0 && static_cast<uint64_t>(s) <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(s);
    }
    return fail(fmt::format("invalid value: {}, expected {}", describe(v), what));
  }
  return fail(fmt::format("invalid type: {}, expected {}", describe(v), what));
}

}  // namespace

std::string at_text(Pos p) { return fmt::format(" at line {} column {}", p.line, p.column); }

Result<Doc> parse_strict(std::string_view text, ParseOptions options) {
  Doc doc;
  Parser p(text, &doc, options);
  // The parser fills doc.spans through its pointer during this call, and the value is added at the
  // end.
  doc.value = TRY(p.run());
  return doc;
}

// Finds the deepest nesting of brackets in one pass without recursion, so text of any depth can be
// measured. [{}] gives 2. The text is not validated, and bracket kinds are not matched up.
size_t nesting(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket with no opener is ignored, as the unsigned depth would otherwise wrap
      // around.
      --depth;
    }
  }
  return deepest;
}

// Without a Doc no spans are kept, so only parse errors carry positions.
Result<Json> parse(std::string_view text, ParseOptions options) {
  Parser p(text, nullptr, options);
  return p.run();
}

// An indent of -1 gives compact output on one line. Invalid UTF-8 is replaced, where the library's
// default would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json sorted(const Json& value) { return Json(SortedJson(value)); }

// Scalars are shown with their value, for example integer `5`; null, objects and arrays give only
// their kind, which keeps a large value out of the message.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return fmt::format("string {}", dump(v));
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_float: return fmt::format("floating point `{}`", dump(v));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", dump(v));
    default: return kind_name(v);
  }
}

template <>
Result<std::string> decode<std::string>(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail(fmt::format("invalid type: {}, expected a string", describe(v)));
}
template <>
Result<bool> decode<bool>(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return fail(fmt::format("invalid type: {}, expected a boolean", describe(v)));
}
template <>
Result<uint64_t> decode<uint64_t>(const Json& v) { return integer<uint64_t>(v, "u64"); }
template <>
Result<uint32_t> decode<uint32_t>(const Json& v) { return integer<uint32_t>(v, "u32"); }
template <>
Result<int64_t> decode<int64_t>(const Json& v) { return integer<int64_t>(v, "i64"); }
template <>
Result<int32_t> decode<int32_t>(const Json& v) { return integer<int32_t>(v, "i32"); }
// Integers are accepted too; those beyond 2^53 may be rounded.
template <>
Result<double> decode<double>(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return fail(fmt::format("invalid type: {}, expected f64", describe(v)));
}
template <>
Result<Json> decode<Json>(const Json& v) { return v; }
// The first element that is not a string fails the whole list.
template <>
Result<std::vector<std::string>> decode<std::vector<std::string>>(const Json& v) {
  if (!v.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", describe(v)));
  std::vector<std::string> out;
  for (const auto& item : v) out.push_back(TRY(decode<std::string>(item)));
  return out;
}

// Escapes the two characters special in a JSON pointer: the key a/b~ under /x gives /x/a~1b~0.
// Parser and Reader must both build pointers here, or the look-ups in spans would miss.
std::string pointer_child(const std::string& parent, std::string_view key) {
  std::string out = parent + "/";
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::string pointer_index(const std::string& parent, size_t index) { return parent + "/" + std::to_string(index); }

// Gives the end of the value, not its start, and nothing if the pointer has no span.
std::string Reader::at() const {
  auto it = doc_->spans.find(pointer_);
  if (it == doc_->spans.end()) return "";
  return at_text(it->second.second);
}

Result<void> Reader::expect_object(std::string_view what) const {
  if (value_->is_object()) return {};
  return fail(fmt::format("invalid type: {}, expected {}{}", describe(*value_), what, at()));
}

// Also true for a key whose value is null, which field_opt treats as absent.
bool Reader::has(std::string_view key) const { return value_->is_object() && value_->contains(key); }

// A null value counts as present. The error for a missing field carries the position of the
// enclosing object. The new Reader points into the same Doc, which must outlive it.
Result<Reader> Reader::field(std::string_view key) const {
  TRY(expect_object());
  auto it = value_->find(key);
  if (it == value_->end()) return fail(fmt::format("missing field `{}`{}", key, at()));
  return Reader(doc_, &*it, pointer_child(pointer_, key));
}

// A missing key, a null and a value that is not an object all give nothing, without an error.
std::optional<Reader> Reader::field_opt(std::string_view key) const {
  if (!value_->is_object()) return std::nullopt;
  auto it = value_->find(key);
  if (it == value_->end() || it->is_null()) return std::nullopt;
  return Reader(doc_, &*it, pointer_child(pointer_, key));
}

Result<Reader> Reader::index(size_t i) const {
  if (!value_->is_array()) return fail(fmt::format("invalid type: {}, expected a sequence{}", describe(*value_), at()));
  // Checked here because operator[] on a constant array does not check its bounds.
  if (i >= value_->size()) return fail(fmt::format("index {} out of range{}", i, at()));
  return Reader(doc_, &(*value_)[i], pointer_index(pointer_, i));
}

// decode knows nothing of positions, so this value's position is added to its error here.
template <class T>
Result<T> Reader::as() const {
  auto r = decode<T>(*value_);
  if (!r) return fail(r.error() + at());
  return r;
}

template <class T>
Result<T> Reader::get(std::string_view key) const {
  auto f = TRY(field(key));
  return f.template as<T>();
}

// Unlike field_opt, this fails when the value is not an object. A missing or null field gives an
// empty optional, but a field of the wrong type is still an error.
template <class T>
Result<std::optional<T>> Reader::get_opt(std::string_view key) const {
  TRY(expect_object());
  auto f = field_opt(key);
  if (!f) return std::optional<T>{};
  return std::optional<T>(TRY(f->template as<T>()));
}

// The member templates are defined in this source file, so other files can link only to the types
// listed below. A new type needs a line here and a decode specialisation.
#define BASE_JSON_INSTANTIATE(T)                                              \
  template Result<T> Reader::as<T>() const;                                  \
  template Result<T> Reader::get<T>(std::string_view) const;                 \
  template Result<std::optional<T>> Reader::get_opt<T>(std::string_view) const;
BASE_JSON_INSTANTIATE(std::string)
BASE_JSON_INSTANTIATE(bool)
BASE_JSON_INSTANTIATE(uint64_t)
BASE_JSON_INSTANTIATE(uint32_t)
BASE_JSON_INSTANTIATE(int64_t)
BASE_JSON_INSTANTIATE(int32_t)
BASE_JSON_INSTANTIATE(double)
BASE_JSON_INSTANTIATE(Json)
BASE_JSON_INSTANTIATE(std::vector<std::string>)
#undef BASE_JSON_INSTANTIATE

}  // namespace base::json
