/*
 * Adds or updates one server entry in a TOML file by editing the source text, so comments, order
 * and spacing elsewhere survive. The file is parsed only to find out how the entry is written and
 * where. Positions turns the parser's lines and columns into byte offsets, the helpers find the
 * spot for each style of table, and merge collects Edits against the original text that apply then
 * carries out together. The result is parsed once more before it is returned.
 */
#include "setup/tomlmerge.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.h"

namespace bridge::setup::tomlmerge {
namespace {

// Byte offsets of toml++'s source positions (1-based lines, columns in code points).
class Positions {
 public:
  // Records where each line starts: offset 0 and the byte after each newline. Only a view of the
  // text is kept, so the text must outlive this object.
  explicit Positions(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  size_t offset(const toml::source_position& p) const {
    if (p.line == 0 || p.line > starts_.size()) return text_.size();
    size_t i = starts_[p.line - 1];
    // Steps over one code point per column; bytes of the form 10xxxxxx continue a character and
    // are skipped with it. In a line that starts with "é = 1", column 2 is byte 2, because the
    // first letter takes two bytes. The walk stops at the newline, so a column too large stays on
    // its line.
    for (size_t col = 1; col < p.column && i < text_.size() && text_[i] != '\n'; ++col) {
      ++i;
      while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
  }
  size_t begin(const toml::node& n) const { return offset(n.source().begin); }
  size_t end(const toml::node& n) const { return offset(n.source().end); }
  // The offset just past the line that holds the byte before `offset`.
  size_t after_line(size_t offset) const {
    if (offset == 0) return 0;
    // Searching from the byte before keeps an offset that is already at a line start where it is.
    // In "a=1\nb=2" both 3 and 4 give 4. Offset 0 has no byte before it and is returned above.
    size_t nl = text_.find('\n', offset - 1);
    return nl == std::string_view::npos ? text_.size() : nl + 1;
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

// Tells the styles apart by the first byte of the table's source: '[' for a header, while an
// inline table is ruled out by its flag and dotted keys begin with something else.
bool header_table(const toml::table& t, const Positions& pos) {
  size_t b = pos.begin(t);
  return !t.is_inline() && b < pos.text().size() && pos.text()[b] == '[';
}

// Looking at the first element is enough, because TOML does not let [[name]] elements be added to
// an array written as a value.
bool array_of_header_tables(const toml::array& a, const Positions& pos) {
  return !a.empty() && a.is_array_of_tables() && a.front().is_table() && header_table(*a.front().as_table(), pos);
}

// The end of the last value written in the body of `t` (dotted sub-tables
// included, tables with their own headers left out).
std::optional<size_t> content_end(const toml::table& t, const Positions& pos) {
  std::optional<size_t> last;
  // Keeps the largest offset, since the table is walked in key order and not in file order. The
  // result stays empty when the body holds no values.
  auto take = [&](size_t e) { last = std::max(last.value_or(0), e); };
  for (const auto& [key, node] : t) {
    if (const auto* sub = node.as_table()) {
      if (sub->is_inline()) {
        take(pos.end(*sub));
      } else if (!header_table(*sub, pos)) {
        // A dotted sub-table has its values among the lines of this body, so its end counts as
        // well.
        if (auto e = content_end(*sub, pos)) take(*e);
      }
    } else if (const auto* arr = node.as_array(); arr && array_of_header_tables(*arr, pos)) {
      continue;
    } else {
      take(pos.end(node));
    }
  }
  return last;
}

// Header-defined tables at and below `t` (array-of-tables elements included).
void header_tables(const toml::table& t, const Positions& pos, std::vector<const toml::table*>& out) {
  if (header_table(t, pos)) out.push_back(&t);
  for (const auto& [key, node] : t) {
    if (const auto* sub = node.as_table()) {
      if (!sub->is_inline()) header_tables(*sub, pos, out);
    } else if (const auto* arr = node.as_array(); arr && array_of_header_tables(*arr, pos)) {
      for (const auto& el : *arr) header_tables(*el.as_table(), pos, out);
    }
  }
}

// Where the body of a header table ends: after its last value's line, or after the header line.
size_t body_end(const toml::table& t, const Positions& pos) {
  auto e = content_end(t, pos);
  // With no values, the offset just past '[' stands for the header line. In "[a]\nx = 1\n\n[b]\n"
  // the value ends at 9 and the body at 10, so new lines land before the blank line that separates
  // the tables.
  return pos.after_line(e ? *e : pos.begin(t) + 1);
}

// How a dotted-key entry writes its keys ("  orvane.command = …"): the
// indentation and the dotted path before the key, from one of its own lines.
struct DottedPrefix {
  std::string indent;
  std::string keys;
  size_t line_start;
};

// For "  orvane.command = 1" the key is "command", the text before it is "  orvane.", and the
// result is the indent "  " with the keys "orvane.". Entries with headers of their own are passed
// over, as their lines do not show this prefix.
std::optional<DottedPrefix> dotted_prefix(const toml::table& entry, const Positions& pos) {
  for (const auto& [key, node] : entry) {
    if (const auto* sub = node.as_table(); sub && header_table(*sub, pos)) continue;
    if (const auto* arr = node.as_array(); arr && array_of_header_tables(*arr, pos)) continue;
    const auto begin = key.source().begin;
    if (begin.line == 0) continue;
    const size_t line_start = pos.offset({begin.line, 1});
    const size_t key_at = pos.offset(begin);
    if (key_at <= line_start || key_at > pos.text().size()) continue;
    std::string_view lead = pos.text().substr(line_start, key_at - line_start);
    const size_t blanks = std::min(lead.find_first_not_of(" \t"), lead.size());
    if (blanks == lead.size()) continue;  // the key starts its line: not dotted
    return DottedPrefix{std::string(lead.substr(0, blanks)), std::string(lead.substr(blanks)), line_start};
  }
  return std::nullopt;
}

// Replaces `remove` bytes at offset `at` with `insert`; zero means a plain insertion. Offsets
// refer to the text before any edit.
struct Edit {
  size_t at;
  size_t remove;
  std::string insert;
};

std::string apply(std::string_view text, std::vector<Edit> edits) {
  // Working from the back keeps the remaining offsets valid: with edits at 10 and 40, a change in
  // length at 40 does not move the text at 10.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
  std::string out(text);
  for (const auto& e : edits) out.replace(e.at, e.remove, e.insert);
  return out;
}

// Members for an empty inline table go right after its "{"; the blanks it had stay.
Edit into_empty_inline(const toml::table& t, const Positions& pos, const std::string& members) {
  size_t at = pos.begin(t) + 1;
  bool blank_follows = at < pos.text().size() && pos.text()[at] == ' ';
  // Both "{}" and "{ }" end up as "{ a = 1 }": the closing blank is added only when the table has
  // none.
  return {at, 0, " " + members + (blank_follows ? "" : " ")};
}

std::string bare_or_quoted_key(std::string_view key) {
  // Other keys need quotes. Written bare, "a.b" would be read as two nested keys, and an empty key
  // would not parse.
  bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? std::string(key) : toml_string(key);
}

std::string args_text(const std::vector<std::string>& args) {
  if (args.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + toml_string(args[i]);
  return out + "]";
}

std::string parse_message(const toml::parse_error& e) {
  std::string desc(base::unicode::trim(std::string_view(e.description())));
  return fmt::format("invalid TOML: {} (line {}, column {})", desc, e.source().begin.line, e.source().begin.column);
}

}  // namespace

// Produces a quoted basic string, so backslashes in a Windows path are doubled and read back as
// single ones.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  // As unsigned values, the bytes of UTF-8 characters are 0x80 or more and pass through unchanged.
  // A signed char would make them negative and send them into the control character branch.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Compares only the two keys this tool manages, so other settings in the entry make no difference.
// A missing "args" equals an empty list. It serves both as the test for nothing to do and as the
// final check of the result.
bool same(const toml::table& entry, std::string_view command, const std::vector<std::string>& args) {
  const auto* cmd = entry.get_as<std::string>("command");
  if (!cmd || cmd->get() != command) return false;
  const toml::node* a = entry.get("args");
  if (!a) return args.empty();
  const auto* arr = a->as_array();
  if (!arr) return false;
  std::vector<std::string> strings;
  for (const auto& el : *arr)
    if (const auto* s = el.as_string()) strings.push_back(s->get());
  return strings == args;
}

MergeResult merge(std::optional<std::string_view> existing, std::string_view server_name, std::string_view command,
                  const std::vector<std::string>& args) {
  std::string_view text = existing.value_or(std::string_view());
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return MergeResult::failed(parse_message(e));
  }
  const Positions pos(text);
  // The first line decides for the lines to be inserted; a text without a newline gets "\n".
  const std::string eol = [&] {
    size_t nl = text.find('\n');
    return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? std::string("\r\n") : std::string("\n");
  }();
  const std::string key = bare_or_quoted_key(server_name);
  const std::string cmd_text = toml_string(command);
  const std::string args_value = args_text(args);
  const std::string table_block =
      "[mcp_servers." + key + "]" + eol + "command = " + cmd_text + eol + "args = " + args_value + eol;
  const std::string inline_entry = "{ command = " + cmd_text + ", args = " + args_value + " }";

  std::vector<Edit> edits;
  const toml::node* servers_node = doc.get("mcp_servers");
  if (!servers_node) {
    std::string lead;
    // Separates the new table from what is there by a blank line. A text that ends in a newline
    // gets one more, one that does not gets two, and an empty text gets none.
    if (!text.empty()) lead = (text.back() == '\n' ? "" : eol) + eol;
    edits.push_back({text.size(), 0, lead + table_block});
  } else {
    const toml::table* servers = servers_node->as_table();
    if (!servers) return MergeResult::failed("mcp_servers is not a table");
    const toml::node* entry_node = servers->get(server_name);
    if (entry_node) {
      const toml::table* entry = entry_node->as_table();
      if (!entry) return MergeResult::failed(fmt::format("mcp_servers.{} is not a table", server_name));
      if (same(*entry, command, args)) return MergeResult::no_change();
      std::vector<std::pair<std::string, std::string>> missing;
      for (auto [k, v] : {std::pair<const char*, std::string>{"command", cmd_text}, {"args", args_value}}) {
        if (const toml::node* old = entry->get(k)) {
          // Replaces just the value's own bytes, so the key, the spacing and a comment after it
          // stay.
          edits.push_back({pos.begin(*old), pos.end(*old) - pos.begin(*old), v});
        } else {
          missing.emplace_back(k, v);
        }
      }
      // Keys the entry lacks are added in the style in which it is already written, and together
      // in a single edit, so their order is fixed.
      if (!missing.empty()) {
        if (entry->is_inline()) {
          std::string members;
          for (const auto& [k, v] : missing) members += (members.empty() ? "" : ", ") + k + " = " + v;
          if (auto e = content_end(*entry, pos)) {
            // Goes straight after the last value and before any blank and the closing brace, which
            // turns "{ a = 1 }" into "{ a = 1, b = 2 }".
            edits.push_back({*e, 0, ", " + members});
          } else {
            edits.push_back(into_empty_inline(*entry, pos, members));
          }
        } else if (header_table(*entry, pos)) {
          std::string lines;
          for (const auto& [k, v] : missing) lines += k + " = " + v + eol;
          size_t at = body_end(*entry, pos);
          // At the end of a text with no final newline, the new lines would otherwise continue the
          // last one.
          if (at == text.size() && !text.empty() && text.back() != '\n') lines = eol + lines;
          edits.push_back({at, 0, lines});
        } else if (auto prefix = dotted_prefix(*entry, pos)) {
          std::string lines;
          // Repeats the prefix of an existing line: next to "  orvane.command = ..." a missing
          // list is written as "  orvane.args = []".
          for (const auto& [k, v] : missing) lines += prefix->indent + prefix->keys + k + " = " + v + eol;
          size_t at = pos.after_line(content_end(*entry, pos).value_or(prefix->line_start + 1));
          if (at == text.size() && !text.empty() && text.back() != '\n') lines = eol + lines;
          edits.push_back({at, 0, lines});
        } else {
          // Without a line to copy the prefix from, there is no style to follow, so the file is
          // left alone.
          return MergeResult::failed(
              fmt::format("mcp_servers.{} is written with dotted keys, which this tool does not edit", server_name));
        }
      }
    } else if (servers->is_inline()) {
      // TOML does not allow an inline table to be extended by a header elsewhere, so the entry has
      // to go inside the braces.
      std::string member = key + " = " + inline_entry;
      if (auto e = content_end(*servers, pos)) {
        edits.push_back({*e, 0, ", " + member});
      } else {
        edits.push_back(into_empty_inline(*servers, pos, member));
      }
    } else {
      std::vector<const toml::table*> headers;
      header_tables(*servers, pos, headers);
      // The end of the file is used when no table here has a header. Otherwise the new table
      // follows the last one that does, which keeps the servers together.
      size_t at = text.size();
      if (!headers.empty()) {
        // An implicit parent shares its first child's header position; the child, found later, wins.
        const toml::table* last = headers.front();
        for (const auto* h : headers)
          if (pos.begin(*h) >= pos.begin(*last)) last = h;
        at = body_end(*last, pos);
      }
      std::string lead = (at == text.size() && !text.empty() && text.back() != '\n' ? eol : std::string()) + eol;
      edits.push_back({at, 0, lead + table_block});
    }
  }

  std::string out = apply(text, std::move(edits));
  if (out.empty() || out.back() != '\n') out += eol;
  // The splice must read back as the entry we meant, or nothing is written.
  try {
    // Catches a splice that no longer parses or that landed in the wrong table. The parser's
    // exception and the one thrown below reach the same handler, and the caller gets a failure in
    // place of the text.
    toml::table check = toml::parse(out);
    const toml::table* entry = check["mcp_servers"][server_name].as_table();
    if (!entry || !same(*entry, command, args)) throw std::runtime_error("entry not found");
  } catch (const std::exception&) {
    return MergeResult::failed("the orvane entry could not be placed in this file safely; add it by hand");
  }
  return MergeResult::text(std::move(out));
}

}  // namespace bridge::setup::tomlmerge
