/*
 * Turns the text of a Chromium bookmarks file into ImportNode trees, and reads profile names from
 * a separate JSON document. parse() first bounds the nesting depth, then fills a JVal tree through
 * TreeSax, which keeps duplicate members so that they can be refused or resolved here. Members of
 * the roots object then go through read_node(), which checks shapes strictly, and convert(), which
 * drops entries it cannot import. Broken JSON or a missing roots object fails the whole parse,
 * while an ill-shaped root is only left out.
 */
#include "bookmarks/chromium.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/unicode.h"
#include "bookmarks/files.h"

namespace bookmarks::chromium {

namespace {

// A JSON value that keeps every member of an object, duplicates included.
struct JVal {
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  std::string text;
  std::vector<JVal> items;        // array items, or object member values
  std::vector<std::string> keys;  // object member keys, parallel to items
};

std::string describe(const JVal& v) {
  switch (v.type) {
    case JVal::Null:
      return "null";
    case JVal::Bool:
      return "boolean";
    case JVal::Number:
      return "number";
    case JVal::String:
      return fmt::format("string \"{}\"", v.text);
    case JVal::Array:
      return "sequence";
    case JVal::Object:
      return "map";
  }
  return "value";
}

// Builds the tree below root_ from parser events. stack_ holds the open containers, innermost
// last, and a new value goes into the last one, or into root_ when none is open.
class TreeSax {
 public:
  using json = Json;
  explicit TreeSax(JVal& root) : root_(root) {}

  bool null() { return put(JVal{}); }
  bool boolean(bool) { return put(JVal{JVal::Bool}); }
  bool number_integer(json::number_integer_t) { return put(JVal{JVal::Number}); }
  bool number_unsigned(json::number_unsigned_t) { return put(JVal{JVal::Number}); }
  bool number_float(json::number_float_t, const std::string&) { return put(JVal{JVal::Number}); }
  bool string(std::string& s) {
    JVal v{JVal::String};
    v.text = std::move(s);
    return put(std::move(v));
  }
  bool binary(json::binary_t&) { return put(JVal{}); }
  bool start_object(std::size_t) { return open(JVal::Object); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(JVal::Array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  // Returning false stops the parser, so sax_parse() reports failure and parse() picks up the
  // position and message kept here.
  bool parse_error(std::size_t position, const std::string&, const Json::exception& ex) {
    error_position = position;
    error = ex.what();
    return false;
  }

  size_t error_position = 0;
  std::string error;

 private:
  JVal* place(JVal v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    JVal* parent = stack_.back();
    if (parent->type == JVal::Object) parent->keys.push_back(std::move(key_));
    parent->items.push_back(std::move(v));
    return &parent->items.back();
  }
  bool put(JVal v) {
    place(std::move(v));
    return true;
  }
  bool open(JVal::Type t) {
    stack_.push_back(place(JVal{t}));
    return true;
  }

  JVal& root_;
  // These point into the items vectors of the parents. They stay valid because only the innermost
  // open container grows, and it is popped before its parent gets another item.
  std::vector<JVal*> stack_;
  std::string key_;
};

struct LineCol {
  size_t line = 1, column = 0;
};

LineCol line_col(std::string_view text, size_t offset) {
  LineCol lc;
  offset = std::min(offset, text.size());
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      lc.column = 0;
    } else {
      ++lc.column;
    }
  }
  return lc;
}

std::string at(std::string_view text, size_t offset) {
  auto lc = line_col(text, offset);
  return fmt::format(" at line {} column {}", lc.line, lc.column);
}

// Offset of the first bracket that opens a container deeper than the limit.
std::optional<size_t> too_deep(std::string_view text) {
  // Brackets inside strings don't count, so the scan tracks quotes and skips the character after a
  // backslash. Stray closers at depth 0 are ignored and left for the real parser to reject. The
  // limit also bounds the recursion in read_node() and convert().
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return std::nullopt;
}

// Shape errors have no position of their own, so parse() reports them at the end of the text, less
// trailing blanks.
size_t end_offset(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '\t')) --n;
  return n;
}

// One entry of the tree as the file holds it.
struct Node {
  std::string name;
  std::string type;
  std::optional<std::string> url;
  std::optional<std::string> date_added;
  std::vector<Node> children;
};

// Reads the whole subtree; none when any node in it is ill-shaped.
std::optional<Node> read_node(const JVal& v) {
  Node n;
  bool seen[5] = {false, false, false, false, false};
  // Shared by the object and array forms; index is the place in kNames. Null is accepted for url
  // and date_added only, and one bad child makes its parent fail as well, up to the root.
  auto field = [&](int index, const JVal& f) -> bool {
    switch (index) {
      case 0:
        if (f.type != JVal::String) return false;
        n.name = f.text;
        return true;
      case 1:
        if (f.type != JVal::String) return false;
        n.type = f.text;
        return true;
      case 2:
        if (f.type == JVal::Null) return true;
        if (f.type != JVal::String) return false;
        n.url = f.text;
        return true;
      case 3:
        if (f.type == JVal::Null) return true;
        if (f.type != JVal::String) return false;
        n.date_added = f.text;
        return true;
      case 4:
        if (f.type != JVal::Array) return false;
        for (const auto& item : f.items) {
          auto child = read_node(item);
          if (!child) return false;
          n.children.push_back(std::move(*child));
        }
        return true;
    }
    return true;
  };
  static constexpr std::string_view kNames[] = {"name", "type", "url", "date_added", "children"};
  if (v.type == JVal::Object) {
    for (size_t m = 0; m < v.items.size(); ++m) {
      const std::string& k = v.keys[m];
      const JVal& f = v.items[m];
      for (int i = 0; i < 5; ++i) {
        if (k != kNames[i]) continue;
        // A known field given twice spoils the node; unknown members never reach this check and
        // are ignored.
        if (seen[i]) return std::nullopt;
        seen[i] = true;
        if (!field(i, f)) return std::nullopt;
      }
    }
    return n;
  }
  if (v.type == JVal::Array) {
    // The array form is positional: ["A", "folder"] gives name A and type folder, and fields left
    // off the end keep their defaults. A sixth element makes the node ill-shaped.
    if (v.items.size() > 5) return std::nullopt;
    for (size_t i = 0; i < v.items.size(); ++i)
      if (!field(static_cast<int>(i), v.items[i])) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// Unlike in read_node(), a failure here costs one entry and not the whole root: a url entry
// without a URL, or a node of another type, is dropped with anything below it, and its siblings
// stay.
std::optional<ImportNode> convert(const Node& n) {
  if (n.type == "folder") {
    ImportNode f = ImportNode::make_folder(n.name, {}, chrome_time(n.date_added));
    for (const auto& c : n.children)
      if (auto node = convert(c)) f.children.push_back(std::move(*node));
    return f;
  }
  if (n.type == "url" && n.url) return ImportNode::link(n.name, *n.url, chrome_time(n.date_added));
  return std::nullopt;
}

void push_root(std::vector<ImportNode>& out, const JVal& raw, std::string_view default_title) {
  auto node = read_node(raw);
  if (!node || node->type != "folder") return;
  std::string title = base::unicode::trim(node->name).empty() ? std::string(default_title) : node->name;
  ImportNode f = ImportNode::make_folder(std::move(title), {}, chrome_time(node->date_added));
  for (const auto& c : node->children)
    if (auto n = convert(c)) f.children.push_back(std::move(*n));
  out.push_back(std::move(f));
}

}  // namespace

// Scales the value down by 1000 and shifts it by a fixed offset: 13344473600000000 becomes
// 13344473600000, then 1700000000000. Missing, unparsable, zero and negative input give none, so
// the node just has no date.
std::optional<int64_t> chrome_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = parse_i64(*text);
  if (!v || *v <= 0) return std::nullopt;
  return *v / 1000 - 11'644'473'600'000;
}

Result<std::vector<ImportNode>> parse(std::string_view text) {
  // Runs before the parser so that no tree beyond the limit is built. One is added to the offset
  // so that the reported column includes the offending bracket.
  if (auto deep = too_deep(text))
    return tl::unexpected(BookmarkError::parse_error("recursion limit exceeded" + at(text, *deep + 1)));
  JVal doc;
  TreeSax sax(doc);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax);
  if (!ok) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." -> the description.
    std::string msg = sax.error;
    if (auto p = msg.find(": "); p != std::string::npos) msg = msg.substr(p + 2);
    return tl::unexpected(BookmarkError::parse_error(msg + at(text, sax.error_position)));
  }
  const std::string where = at(text, end_offset(text));
  if (doc.type != JVal::Object)
    return tl::unexpected(
        BookmarkError::parse_error(fmt::format("invalid type: {}, expected a map{}", describe(doc), where)));
  const JVal* roots = nullptr;
  for (size_t m = 0; m < doc.items.size(); ++m) {
    if (doc.keys[m] != "roots") continue;
    if (roots) return tl::unexpected(BookmarkError::parse_error("duplicate field `roots`" + where));
    roots = &doc.items[m];
  }
  if (!roots) return tl::unexpected(BookmarkError::parse_error("missing field `roots`" + where));
  if (roots->type != JVal::Object)
    return tl::unexpected(
        BookmarkError::parse_error(fmt::format("invalid type: {}, expected a map{}", describe(*roots), where)));
  // The later of two members with the same key is used.
  std::map<std::string, const JVal*> by_key;
  for (size_t m = 0; m < roots->items.size(); ++m) by_key[roots->keys[m]] = &roots->items[m];
  std::vector<ImportNode> out;
  static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
      {"bookmark_bar", "Bookmarks bar"}, {"other", "Other bookmarks"}, {"synced", "Mobile bookmarks"}};
  // Known roots come first in this fixed order and are erased, so that the last loop yields just
  // the others, sorted by key. Members z, other, a and bookmark_bar come out as bookmark_bar,
  // other, a, z.
  for (const auto& [key, title] : kKnown) {
    auto it = by_key.find(std::string(key));
    if (it == by_key.end()) continue;
    push_root(out, *it->second, title);
    by_key.erase(it);
  }
  for (const auto& [key, v] : by_key) push_root(out, *v, "Bookmarks");
  return out;
}

Result<std::vector<ImportNode>> read(const std::filesystem::path& path) {
  auto bytes = TRY(files::read_bytes(path), source_read_error);
  // Checked before parsing, so that bad bytes are reported as an unreadable source and not as a
  // JSON error.
  if (!base::unicode::is_valid_utf8(bytes)) return tl::unexpected(BookmarkError::source_unreadable("invalid data"));
  return parse(bytes);
}

std::map<std::string, std::string> profile_names_of(const Json& doc);

std::map<std::string, std::string> profile_names(std::string_view local_state) {
  std::map<std::string, std::string> out;
  try {
    // With exceptions off, bad JSON comes back as a discarded value, which profile_names_of()
    // turns into an empty map.
    return profile_names_of(Json::parse(local_state, nullptr, false));
  } catch (const std::exception&) {
    return out;
  }
}

std::map<std::string, std::string> profile_names_of(const Json& doc) {
  std::map<std::string, std::string> out;
  if (doc.is_discarded()) return out;
  const auto ptr = Json::json_pointer("/profile/info_cache");
  if (!doc.contains(ptr)) return out;
  const auto& cache = doc.at(ptr);
  if (!cache.is_object()) return out;
  for (const auto& [key, value] : cache.items()) {
    if (!value.is_object()) continue;
    auto it = value.find("name");
    if (it == value.end() || !it->is_string()) continue;
    // This is a view into the string held by doc, so it is copied into the map; blank names get no
    // entry.
    std::string_view name = base::unicode::trim(it->get_ref<const std::string&>());
    if (!name.empty()) out[key] = std::string(name);
  }
  return out;
}

}  // namespace bookmarks::chromium
