/*
 * Parses JSON strictly, with positions in its errors, and writes it back so that untouched values
 * keep their source text. Parser is a recursive descent parser that either builds values or merely
 * checks them; members() uses the checking mode to cut a top-level object into names and raw text.
 * Those pieces can go into a Node map, where set and erase edit single members, and write() lays
 * the result out in the caller's indentation and line ends. Raw text is copied as it stands, while
 * built values go through pretty_to.
 */
#include "devtools/clientcfg/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"

namespace devtools::clientcfg {
namespace {

// Bounds the parser's recursion, and so its stack use: 128 nested arrays or objects pass and the
// 129th fails.
constexpr size_t kMaxDepth = 128;

// Where the first ill-formed UTF-8 sequence starts; ASCII is skipped eight bytes at a time.
size_t first_bad_byte(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      uint64_t word;
      // memcpy reads the word at any alignment. A byte of 0x80 or above sets its top bit, so a
      // zero mask means eight ASCII bytes.
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto step = base::utf8::decode(s, i);
    if (!step.valid) return i;
    i += step.len;
  }
  return std::string_view::npos;
}

// The parsing methods return false after recording an error, and callers pass that straight up.
// `i_` is the next unread byte and serves as the error position, so some methods move it back
// before failing.
class Parser {
 public:
  // Without `keep`, values are checked but not built.
  Parser(std::string_view text, std::string_view comment_hint, bool keep = true)
      : s_(text), hint_(comment_hint), keep_(keep) {
    // One pass over the text: a string is checked only when the first bad byte falls inside it.
    first_bad_ = first_bad_byte(s_);
  }

  // One whole document. With `top`, the members of a top-level object are
  // recorded with their source text.
  tl::expected<OJson, std::string> document(std::vector<Member>* top) {
    OJson out;
    ws();
    if (value(out, top)) {
      ws();
      // The value must be the whole text, so "null x" is refused although "null" parses.
      if (i_ < s_.size()) fail("trailing characters");
    }
    if (error_) return tl::unexpected(*error_);
    return out;
  }

 private:
  std::string_view s_;
  std::string_view hint_;
  bool keep_;
  size_t first_bad_ = std::string_view::npos;
  size_t i_ = 0;
  size_t depth_ = 0;
  std::optional<std::string> error_;

  bool fail(std::string_view what) {
    // The first error is the one reported; later calls while unwinding leave it alone.
    if (error_) return false;
    size_t line = 1, column = 1;
    for (size_t k = 0; k < i_ && k < s_.size(); ++k) {
      auto c = static_cast<unsigned char>(s_[k]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    std::string hint;
    // The caller's hint is added when the text holds a comment marker anywhere, since comments are
    // a likely reason for the failure.
    if (s_.find("//") != std::string_view::npos || s_.find("/*") != std::string_view::npos) hint = hint_;
    error_ = fmt::format("invalid JSON at line {}, column {}: {}{}", line, column, what, hint);
    return false;
  }

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  bool literal(std::string_view word, OJson value, OJson& out) {
    if (s_.substr(i_, word.size()) != word) return fail("expected value");
    i_ += word.size();
    out = std::move(value);
    return true;
  }

  // `members` is passed on only to an object at this level; nested values get nullptr, so only
  // top-level members are recorded.
  bool value(OJson& out, std::vector<Member>* members) {
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case '{':
        return object(out, members);
      case '[':
        return array(out);
      case '"': {
        std::string str;
        if (!string(keep_ ? &str : nullptr)) return false;
        if (keep_) out = std::move(str);
        return true;
      }
      case 't':
        return literal("true", true, out);
      case 'f':
        return literal("false", false, out);
      case 'n':
        return literal("null", nullptr, out);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return fail("expected value");
    }
  }

  bool digits() {
    size_t start = i_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    return i_ > start;
  }

  bool number(OJson& out) {
    size_t start = i_;
    if (peek() == '-') ++i_;
    if (at_end()) return fail("invalid number");
    // A leading zero ends the integer part, so in "01" the 1 is left over and the caller refuses
    // it.
    if (peek() == '0') {
      ++i_;
    } else if (!digits()) {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      ++i_;
      if (!digits()) return fail("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (!digits()) return fail("invalid number");
    }
    const std::string_view digits_text = s_.substr(start, i_ - start);
    // Without an exponent and under 300 digits a number cannot leave a double's range.
    if (!keep_ && digits_text.find_first_of("eE") == std::string_view::npos && digits_text.size() < 300) return true;
    // Exceptions are off, so a number the library refuses comes back as discarded. In checking
    // mode numbers with an exponent also get here, so 1e999 fails in both modes.
    out = OJson::parse(digits_text, nullptr, false);
    if (out.is_discarded() || (out.is_number_float() && !std::isfinite(out.get<double>()))) {
      // Moves back so that the error points at the start of the number, not past its end.
      i_ = start;
      return fail("number out of range");
    }
    return true;
  }

  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail("EOF while parsing a string");
      int h = hexval(peek());
      if (h < 0) return fail("invalid escape");
      v = v * 16 + static_cast<uint32_t>(h);
      ++i_;
    }
    return true;
  }

  // Decodes into `out` when given; checks only otherwise.
  bool string(std::string* out) {
    ++i_;  // opening quote
    size_t raw_start = i_;
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        ++i_;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        // A run of plain bytes at once.
        size_t end = i_ + 1;
        while (end < s_.size() && s_[end] != '"' && s_[end] != '\\' && static_cast<unsigned char>(s_[end]) >= 0x20)
          ++end;
        // Multi-byte characters are copied here unchecked; the test after the loop covers them.
        if (out) out->append(s_.data() + i_, end - i_);
        i_ = end;
        continue;
      }
      ++i_;
      if (at_end()) return fail("EOF while parsing a string");
      char e = peek();
      ++i_;
      switch (e) {
        case '"':
          if (out) *out += '"';
          break;
        case '\\':
          if (out) *out += '\\';
          break;
        case '/':
          if (out) *out += '/';
          break;
        case 'b':
          if (out) *out += '\b';
          break;
        case 'f':
          if (out) *out += '\f';
          break;
        case 'n':
          if (out) *out += '\n';
          break;
        case 'r':
          if (out) *out += '\r';
          break;
        case 't':
          if (out) *out += '\t';
          break;
        case 'u': {
          uint32_t v;
          if (!hex4(v)) return false;
          if (v >= 0xDC00 && v <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (v >= 0xD800 && v <= 0xDBFF) {
            if (s_.substr(i_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            i_ += 2;
            uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
          }
          if (out) base::utf8::append(*out, v);
          break;
        }
        default:
          // Steps back onto the character after the backslash, so the error names its column.
          --i_;
          return fail("invalid escape");
      }
    }
    // Escapes decode to valid UTF-8, so the source bytes decide.
    if (first_bad_ >= raw_start && first_bad_ < i_ - 1) {
      i_ = raw_start;
      return fail("invalid unicode code point");
    }
    return true;
  }

  bool enter() {
    // The depth is not lowered on a failure, since the whole parse ends there; each successful
    // exit from array and object lowers it.
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    return true;
  }

  bool array(OJson& out) {
    if (!enter()) return false;
    ++i_;
    if (keep_) out = OJson::array();
    ws();
    if (!at_end() && peek() == ']') {
      ++i_;
      --depth_;
      return true;
    }
    for (;;) {
      OJson element;
      if (!value(element, nullptr)) return false;
      if (keep_) out.push_back(std::move(element));
      ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        ++i_;
        break;
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++i_;
      ws();
      // Checked here to name the trailing comma; value() would only say that it expected a value.
      if (!at_end() && peek() == ']') return fail("trailing comma");
    }
    --depth_;
    return true;
  }

  bool object(OJson& out, std::vector<Member>* members) {
    if (!enter()) return false;
    ++i_;
    if (keep_) out = OJson::object();
    ws();
    if (!at_end() && peek() == '}') {
      ++i_;
      --depth_;
      return true;
    }
    for (;;) {
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      std::string key;
      // The key is decoded even in checking mode when members are being recorded, because their
      // names are needed.
      if (!string(keep_ || members ? &key : nullptr)) return false;
      ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++i_;
      ws();
      // Taken after the white space, and the value ends before any that follows, so {"a" : [1, 2]
      // } records "a" with exactly [1, 2].
      size_t start = i_;
      OJson member;
      if (!value(member, nullptr)) return false;
      if (members) {
        std::string raw(s_.substr(start, i_ - start));
        auto it = std::find_if(members->begin(), members->end(), [&](const Member& m) { return m.name == key; });
        if (it == members->end()) {
          members->push_back({key, std::move(raw)});
        } else {
          // A repeated name keeps its first place and takes the last value, as the assignment to
          // `out[key]` does for built objects.
          it->raw = std::move(raw);
        }
      }
      if (keep_) out[key] = std::move(member);
      ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') {
        ++i_;
        break;
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      ++i_;
      ws();
      if (!at_end() && peek() == '}') return fail("trailing comma");
    }
    --depth_;
    return true;
  }
};

}  // namespace

tl::expected<OJson, std::string> parse_value(std::string_view text, std::string_view comment_hint) {
  return Parser(text, comment_hint).document(nullptr);
}

tl::expected<std::vector<Member>, std::string> members(std::string_view object_text, std::string_view comment_hint) {
  std::vector<Member> out;
  // Checks without building. Syntax errors are reported first, so the test for an opening brace
  // only sees valid JSON, such as an array or a number.
  auto value = Parser(object_text, comment_hint, false).document(&out);
  if (!value) return tl::unexpected(value.error());
  const size_t first = object_text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || object_text[first] != '{')
    return tl::unexpected(std::string("not a JSON object"));
  return out;
}

bool equal(const OJson& a, const OJson& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    // Members are matched by name, so their order does not matter. With equal sizes and unique
    // names, finding each of a's members in b is enough.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
      if (!equal(a[k], b[k])) return false;
    return true;
  }
  // A container never equals a scalar or the other kind of container.
  if (a.is_object() || a.is_array() || b.is_object() || b.is_array()) return false;
  // Scalars follow the library's comparison, under which 1 and 1.0 are equal.
  return a == b;
}

std::string key_text(const std::string& name) {
  // Quotes and escapes the name; the replace handler writes bad UTF-8 as U+FFFD where the default
  // would throw.
  return OJson(name).dump(-1, ' ', false, OJson::error_handler_t::replace);
}

Node Node::raw_map(const std::vector<Member>& members) {
  Node map;
  // Raw nodes carry the source text, so members nobody changes are written back with their own
  // spacing and number format.
  for (const auto& m : members) map.set(m.name, Node::raw(m.raw));
  return map;
}

void Node::set(const std::string& name, Node node) {
  // `names` and `nodes` run in parallel, one index for both. A known name is replaced in place,
  // and a new one goes to the end.
  for (size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) {
      nodes[k] = std::move(node);
      return;
    }
  }
  names.push_back(name);
  nodes.push_back(std::move(node));
}

bool Node::erase(const std::string& name) {
  for (size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) {
      // Both vectors lose the same index, or the later names would pair with the wrong nodes.
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(k));
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(k));
      return true;
    }
  }
  return false;
}

namespace {

void repeat(std::string& out, const std::string& unit, size_t n) {
  for (size_t k = 0; k < n; ++k) out += unit;
}

// "{" or "[", one member a line at depth+1, then the closing bracket at depth.
template <class Each>
void block(std::string& out, char open, char close, size_t count, size_t depth, const Layout& layout, Each each) {
  // The opening bracket is not indented because it may follow a key on the same line. An empty
  // container stays on one line as {} or [].
  out += open;
  if (count == 0) {
    out += close;
    return;
  }
  out += layout.eol;
  for (size_t k = 0; k < count; ++k) {
    repeat(out, layout.unit, depth + 1);
    each(k);
    if (k + 1 < count) out += ',';
    out += layout.eol;
  }
  // Nothing follows the closing bracket; the enclosing block adds the comma and line end.
  repeat(out, layout.unit, depth);
  out += close;
}

void pretty_to(std::string& out, const OJson& value, size_t depth, const Layout& layout) {
  if (value.is_object()) {
    // block() asks for members by index, which object iterators do not offer, so the iterators are
    // collected first.
    std::vector<OJson::const_iterator> items;
    for (auto it = value.begin(); it != value.end(); ++it) items.push_back(it);
    block(out, '{', '}', items.size(), depth, layout, [&](size_t k) {
      out += key_text(items[k].key());
      out += ": ";
      pretty_to(out, items[k].value(), depth + 1, layout);
    });
  } else if (value.is_array()) {
    block(out, '[', ']', value.size(), depth, layout, [&](size_t k) { pretty_to(out, value[k], depth + 1, layout); });
  } else {
    out += value.dump(-1, ' ', false, OJson::error_handler_t::replace);
  }
}

void write_to(std::string& out, const Node& node, size_t depth, const Layout& layout) {
  switch (node.kind) {
    case Node::Kind::Raw:
    case Node::Kind::Text:
      // Copied without re-indenting, so the inner lines of a multi-line value keep the indentation
      // they had in the source.
      out += node.text;
      return;
    case Node::Kind::Value:
      pretty_to(out, node.value, depth, layout);
      return;
    case Node::Kind::Map:
      break;
  }
  block(out, '{', '}', node.names.size(), depth, layout, [&](size_t k) {
    out += key_text(node.names[k]);
    out += ": ";
    write_to(out, node.nodes[k], depth + 1, layout);
  });
}

}  // namespace

// `depth` is the level of the line the value starts on: members are indented one unit more and the
// closing bracket returns to it, so the result can be placed after a key.
std::string pretty(const OJson& value, size_t depth, const Layout& layout) {
  std::string out;
  pretty_to(out, value, depth, layout);
  return out;
}

static size_t text_size(const Node& node) {
  // An estimate for reserve() only: 64 bytes per node stand in for indentation, punctuation and
  // built values, and a wrong guess costs just a reallocation.
  size_t n = node.text.size() + 64;
  for (size_t k = 0; k < node.nodes.size(); ++k) n += node.names[k].size() + text_size(node.nodes[k]);
  return n;
}

std::string write(const Node& node, size_t depth, const Layout& layout) {
  std::string out;
  out.reserve(text_size(node));
  write_to(out, node, depth, layout);
  return out;
}

}  // namespace devtools::clientcfg
