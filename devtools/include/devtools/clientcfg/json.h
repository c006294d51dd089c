#pragma once
// Coding-client JSON files read and rewritten so that every member not
// touched keeps its exact source text.
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "base/json.h"

namespace devtools::clientcfg {

using OJson = base::json::Json;

// Strict JSON: no comments, no trailing commas, nothing after the value.
// "invalid JSON at line {}, column {}: {}{}", the last part `comment_hint`
// when the text holds "//" or "/*".
inline constexpr std::string_view kCommentHint = " (comments are not supported)";
tl::expected<OJson, std::string> parse_value(std::string_view text, std::string_view comment_hint = kCommentHint);

// The members of an object's source text, in file order, each value as its
// exact source text. A name given twice keeps its first place and its last value.
struct Member {
  std::string name;
  std::string raw;
};
tl::expected<std::vector<Member>, std::string> members(std::string_view object_text,
                                                       std::string_view comment_hint = kCommentHint);

// JSON value equality; object members compared without regard to order.
bool equal(const OJson& a, const OJson& b);

// A value as a JSON string literal (invalid UTF-8 replaced).
std::string key_text(const std::string& name);

// A piece of a rewritten document: kept source text, text written as given,
// a value laid out afresh, or an object of pieces in order.
struct Node {
  enum class Kind { Raw, Text, Value, Map } kind = Kind::Map;
  std::string text;  // Raw and Text
  OJson value;       // Value
  std::vector<std::string> names;
  std::vector<Node> nodes;  // a Map's members, beside `names`

  static Node raw(std::string t) { return Node{Kind::Raw, std::move(t), {}, {}, {}}; }
  static Node verbatim(std::string t) { return Node{Kind::Text, std::move(t), {}, {}, {}}; }
  static Node of_value(OJson v) { return Node{Kind::Value, {}, std::move(v), {}, {}}; }
  // The members' source texts as a Map.
  static Node raw_map(const std::vector<Member>& members);

  // Replaces the member's node in its place, or appends it.
  void set(const std::string& name, Node node);
  bool erase(const std::string& name);
};

// How a rewritten file is laid out: one indentation unit per level, lines
// ending in `eol`.
struct Layout {
  std::string unit = "  ";
  std::string eol = "\n";
};

// Objects and arrays one member a line, at `depth` levels.
std::string pretty(const OJson& value, size_t depth, const Layout& layout);
std::string write(const Node& node, size_t depth, const Layout& layout);

}  // namespace devtools::clientcfg
