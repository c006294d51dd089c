/*
 * Reads KEY=VALUE text and sets the pairs in the process environment. parse stops at the first bad
 * line but keeps the pairs before it, and load_file sets those before it reports the error.
 * Variables that already exist are left alone. Since the environment belongs to the whole process,
 * load_file should run before other threads use it.
 */
#include "base/dotenv.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/fs.h"

namespace base::dotenv {
namespace {

bool key_char(char c, bool first) {
  // Digits and dots are allowed only after the first character: "a.b1" is a key, while "1a" yields
  // an empty one and so an error.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (!first && (std::isdigit(static_cast<unsigned char>(c)) || c == '.'));
}

}  // namespace

Parsed parse(std::string_view text) {
  Parsed out;
  size_t line_no = 0;
  size_t i = 0;
  while (i < text.size()) {
    ++line_no;
    size_t eol = text.find('\n', i);
    std::string_view line = text.substr(i, eol == std::string_view::npos ? std::string_view::npos : eol - i);
    // Offset where the next round starts. A quoted value that spans lines moves it further down.
    size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t p = 0;
    auto skip = [&] {
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    };
    skip();
    if (p == line.size() || line[p] == '#') {
      i = next;
      continue;
    }
    // The trailing space is part of the match, so "export=1" still defines a key named "export".
    if (line.substr(p, 7) == "export ") {
      p += 7;
      skip();
    }
    size_t ks = p;
    while (p < line.size() && key_char(line[p], p == ks)) ++p;
    std::string key(line.substr(ks, p - ks));
    skip();
    if (key.empty() || p >= line.size() || line[p] != '=') {
      out.error = fmt::format("line {}: expected KEY=VALUE", line_no);
      return out;
    }
    ++p;
    skip();
    std::string value;
    if (p < line.size() && (line[p] == '"' || line[p] == '\'')) {
      char q = line[p++];
      // Remembered so that an unterminated quote is reported where it opened, not at the end of
      // the text.
      const size_t open_line = line_no;
      // A quoted value may span lines.
      std::string_view rest = text.substr(i + p);
      size_t k = 0;
      bool closed = false;
      while (k < rest.size()) {
        char c = rest[k];
        if (c == q) {
          closed = true;
          break;
        }
        // Escapes work only in double quotes. Any character other than n, t or r stands for
        // itself, so \" adds a quote without closing the value.
        if (q == '"' && c == '\\' && k + 1 < rest.size()) {
          char e = rest[++k];
          value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        } else {
          if (c == '\n') ++line_no;
          value += c;
        }
        ++k;
      }
      if (!closed) {
        out.error = fmt::format("line {}: unterminated quote", open_line);
        return out;
      }
      // Just past the closing quote: i is the line's start, p the value's offset in the line, k
      // the quote's offset in the value. For A="b" at the start of the text that is 0 + 3 + 1 + 1
      // = 5.
      size_t after = i + p + k + 1;
      size_t end = text.find('\n', after);
      std::string_view tail = text.substr(after, end == std::string_view::npos ? std::string_view::npos : end - after);
      size_t t = 0;
      while (t < tail.size() && (tail[t] == ' ' || tail[t] == '\t' || tail[t] == '\r')) ++t;
      if (t < tail.size() && tail[t] != '#') {
        out.error = fmt::format("line {}: unexpected text after the closing quote", line_no);
        return out;
      }
      next = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      std::string_view raw = line.substr(p);
      // A "#" inside an unquoted value starts a comment only after a space, so "a#b # c" gives
      // "a#b".
      size_t hash = raw.find(" #");
      if (hash != std::string_view::npos) raw = raw.substr(0, hash);
      while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
      value = std::string(raw);
    }
    out.pairs.emplace_back(std::move(key), std::move(value));
    i = next;
  }
  return out;
}

std::optional<std::filesystem::path> find_upwards(const std::filesystem::path& start, const std::filesystem::path& relative) {
  std::filesystem::path dir = start;
  for (;;) {
    auto candidate = (dir / relative).lexically_normal();
    std::error_code ec;
    // The error code form does not throw, so a folder that cannot be examined counts as having no
    // match and the search moves up.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    // The root is its own parent, which ends the climb. A relative start such as "a/b" ends at
    // "a", which has no parent path.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

Result<size_t> load_file(const std::filesystem::path& file) {
  auto text = TRY(fs::read_file(file, 1u << 20));
  auto parsed = parse(text);
  size_t set = 0;
  for (const auto& [k, v] : parsed.pairs) {
    // This also covers keys repeated in the file: after A=1, a later A=2 is skipped and not
    // counted, so the first one wins.
    if (std::getenv(k.c_str())) continue;
    ::setenv(k.c_str(), v.c_str(), 0);
    ++set;
  }
  if (parsed.error) return fail(*parsed.error);
  return set;
}

}  // namespace base::dotenv
