#include "setup/jsonmerge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/quote.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace bridge::setup::jsonmerge {
namespace {

constexpr size_t kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // One whole document. With `top`, the members of a top-level object are
  // recorded with their source text.
  tl::expected<OJson, std::string> document(std::vector<Member>* top) {
    OJson out;
    ws();
    if (value(out, top)) {
      ws();
      if (i_ < s_.size()) fail("trailing characters");
    }
    if (error_) return tl::unexpected(*error_);
    return out;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  size_t depth_ = 0;
  std::optional<std::string> error_;

  bool fail(std::string_view what) {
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
    if (s_.find("//") != std::string_view::npos || s_.find("/*") != std::string_view::npos)
      hint = " (comments are not supported: add the entry by hand, see --print)";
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

  bool value(OJson& out, std::vector<Member>* members) {
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case '{':
        return object(out, members);
      case '[':
        return array(out);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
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
    out = OJson::parse(s_.substr(start, i_ - start), nullptr, false);
    if (out.is_discarded() || (out.is_number_float() && !std::isfinite(out.get<double>()))) {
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

  bool string(std::string& out) {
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
        out += c;
        ++i_;
        continue;
      }
      ++i_;
      if (at_end()) return fail("EOF while parsing a string");
      char e = peek();
      ++i_;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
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
          base::utf8::append(out, v);
          break;
        }
        default:
          --i_;
          return fail("invalid escape");
      }
    }
    if (!base::unicode::is_valid_utf8(out)) {
      i_ = raw_start;
      return fail("invalid unicode code point");
    }
    return true;
  }

  bool enter() {
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    return true;
  }

  bool array(OJson& out) {
    if (!enter()) return false;
    ++i_;
    out = OJson::array();
    ws();
    if (!at_end() && peek() == ']') {
      ++i_;
      --depth_;
      return true;
    }
    for (;;) {
      OJson element;
      if (!value(element, nullptr)) return false;
      out.push_back(std::move(element));
      ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        ++i_;
        break;
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++i_;
      ws();
      if (!at_end() && peek() == ']') return fail("trailing comma");
    }
    --depth_;
    return true;
  }

  bool object(OJson& out, std::vector<Member>* members) {
    if (!enter()) return false;
    ++i_;
    out = OJson::object();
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
      if (!string(key)) return false;
      ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++i_;
      ws();
      size_t start = i_;
      OJson member;
      if (!value(member, nullptr)) return false;
      if (members) {
        std::string raw(s_.substr(start, i_ - start));
        auto it = std::find_if(members->begin(), members->end(), [&](const Member& m) { return m.name == key; });
        if (it == members->end()) {
          members->push_back({key, std::move(raw)});
        } else {
          it->raw = std::move(raw);
        }
      }
      out[key] = std::move(member);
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

// The rewritten document: kept source text, new values, or objects of both.
struct Node {
  enum class Kind { Raw, Value, Map } kind = Kind::Map;
  std::string raw;
  OJson value;
  std::vector<std::string> names;  // a Map's member names, with their nodes in `nodes`
  std::vector<Node> nodes;

  static Node of_raw(std::string r) { return Node{Kind::Raw, std::move(r), {}, {}, {}}; }
  static Node of_value(OJson v) { return Node{Kind::Value, {}, std::move(v), {}, {}}; }
  void set(const std::string& name, Node node) {
    for (size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) {
        nodes[k] = std::move(node);
        return;
      }
    }
    names.push_back(name);
    nodes.push_back(std::move(node));
  }
};

std::string key_text(const std::string& name) {
  return OJson(name).dump(-1, ' ', false, OJson::error_handler_t::replace);
}

std::string write(const Node& node, size_t indent, std::string_view eol) {
  switch (node.kind) {
    case Node::Kind::Raw:
      return node.raw;
    case Node::Kind::Value:
      return pretty(node.value, indent, eol);
    case Node::Kind::Map:
      break;
  }
  if (node.names.empty()) return "{}";
  std::string pad(indent + 2, ' ');
  std::string out = "{" + std::string(eol);
  for (size_t k = 0; k < node.names.size(); ++k) {
    out += pad + key_text(node.names[k]) + ": " + write(node.nodes[k], indent + 2, eol);
    out += k + 1 < node.names.size() ? "," : "";
    out += eol;
  }
  return out + std::string(indent, ' ') + "}";
}

Node raw_map(const std::vector<Member>& members) {
  Node map;
  for (const auto& m : members) map.set(m.name, Node::of_raw(m.raw));
  return map;
}

}  // namespace

tl::expected<OJson, std::string> parse_value(std::string_view text) {
  return Parser(text).document(nullptr);
}

tl::expected<std::vector<Member>, std::string> members(std::string_view object_text) {
  std::vector<Member> out;
  auto value = TRY(Parser(object_text).document(&out));
  if (!value.is_object()) return tl::unexpected(std::string("not a JSON object"));
  return out;
}

bool equal(const OJson& a, const OJson& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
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
  if (a.is_object() || a.is_array() || b.is_object() || b.is_array()) return false;
  return a == b;
}

std::string pretty(const OJson& value, size_t indent, std::string_view eol) {
  std::string pad(indent + 2, ' ');
  if (value.is_object()) {
    if (value.empty()) return "{}";
    std::string out = "{" + std::string(eol);
    size_t k = 0;
    for (auto it = value.begin(); it != value.end(); ++it, ++k) {
      out += pad + key_text(it.key()) + ": " + pretty(it.value(), indent + 2, eol);
      out += k + 1 < value.size() ? "," : "";
      out += eol;
    }
    return out + std::string(indent, ' ') + "}";
  }
  if (value.is_array()) {
    if (value.empty()) return "[]";
    std::string out = "[" + std::string(eol);
    for (size_t k = 0; k < value.size(); ++k) {
      out += pad + pretty(value[k], indent + 2, eol);
      out += k + 1 < value.size() ? "," : "";
      out += eol;
    }
    return out + std::string(indent, ' ') + "]";
  }
  return value.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

MergeResult merge(std::optional<std::string_view> existing, std::string_view servers_key, std::string_view server_name,
                  const OJson& entry) {
  std::string_view doc = existing ? base::unicode::trim(*existing) : std::string_view();
  if (doc.empty()) doc = "{}";
  std::vector<Member> top;
  auto parsed = Parser(doc).document(&top);
  if (!parsed) return MergeResult::failed(parsed.error());
  if (!parsed->is_object()) return MergeResult::failed("the top level is not a JSON object");

  const std::string key(servers_key), name(server_name);
  Node servers;
  for (const auto& m : top) {
    if (m.name != key) continue;
    auto value = parse_value(m.raw);
    if (!value) return MergeResult::failed(value.error());
    if (!value->is_object())
      return MergeResult::failed(fmt::format("{} is not a JSON object", base::debug_quoted(key)));
    servers = raw_map(*members(m.raw));
  }

  Node merged;
  std::optional<OJson> old;
  for (size_t k = 0; k < servers.names.size(); ++k) {
    if (servers.names[k] != name) continue;
    auto value = parse_value(servers.nodes[k].raw);
    if (!value) return MergeResult::failed(value.error());
    if (value->is_object()) {
      old = *value;
      merged = raw_map(*members(servers.nodes[k].raw));
    }
  }
  for (auto it = entry.begin(); it != entry.end(); ++it) merged.set(it.key(), Node::of_value(it.value()));

  if (old) {
    bool same = true;
    for (auto it = entry.begin(); it != entry.end() && same; ++it) {
      auto o = old->find(it.key());
      same = o != old->end() && equal(*o, it.value());
    }
    if (same) return MergeResult::no_change();
  }

  servers.set(name, std::move(merged));
  Node root = raw_map(top);
  root.set(key, std::move(servers));
  // New lines end the way the file's first line does, so a CRLF file stays CRLF.
  const size_t nl = doc.find('\n');
  const std::string_view eol = nl != std::string_view::npos && nl > 0 && doc[nl - 1] == '\r' ? "\r\n" : "\n";
  return MergeResult::text(write(root, 0, eol) + std::string(eol));
}

}  // namespace bridge::setup::jsonmerge
