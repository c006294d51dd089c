/*
 * Turns an error event into a text key and then a short hex id, so repeats that differ only in
 * numbers, ids or query strings land in one group. Request kinds are keyed by their normalised
 * URL, while the remaining kinds use the folded first line of the message plus the source place.
 * Messages go through one pass that swaps identifiers and numbers for "#"; URL paths are folded
 * segment by segment. The functions keep no state, so equal events give equal ids wherever they
 * are computed. A one-line text summary of a finished group is built here too.
 */
#include "devtools/errors/fingerprint.h"

#include <glib.h>

#include "../redact_kv.h"
#include "base/crypto.h"
#include "base/url.h"
#include "base/utf8.h"
#include "devtools/errors/store.h"
#include "devtools/transport.h"

namespace devtools::errors {
namespace {

inline bool space_char(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return redact::detail::space_char(c);
}

inline bool word_char(char32_t c) {
  // Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z'; the neighbours '@' and '[' become '`' and '{',
  // which lie just outside the range.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
  return redact::detail::word_char(c);
}

struct Ch {
  char32_t c;
  size_t len;
};
// Needs i < t.size(), since the byte is read unchecked. `len` is in bytes and is what the walking
// loops add to reach the next character.
inline Ch at(std::string_view t, size_t i) {
  unsigned char b = static_cast<unsigned char>(t[i]);
  if (b < 0x80) return {b, 1};
  auto st = base::utf8::decode(t, i);
  return {st.c, st.len};
}

bool word_at(std::string_view t, size_t i) {
  return i < t.size() && word_char(at(t, i).c);
}
bool is_hex(char c) {
  return g_ascii_isxdigit(c);
}

size_t hex_run(std::string_view t, size_t i) {
  size_t j = i;
  while (j < t.size() && is_hex(t[j])) ++j;
  return j - i;
}

// A full match is 36 bytes: 32 hex digits and four dashes. The run may be longer than its group
// here: the dash test of the next group then fails, and after the last group the whole-word test
// in shape_at does.
size_t try_uuid(std::string_view t, size_t i) {
  size_t j = i;
  for (size_t group : {8, 4, 4, 4, 12}) {
    if (j != i) {
      if (j >= t.size() || t[j] != '-') return 0;
      ++j;
    }
    if (hex_run(t, j) < group) return 0;
    j += group;
  }
  return j - i;
}

size_t try_hex_prefixed(std::string_view t, size_t i) {
  // At least one digit must follow the prefix, so "0x" alone gives 0 while "0x1F" gives 4.
  if (t.size() - i < 3 || t[i] != '0' || (t[i + 1] != 'x' && t[i + 1] != 'X')) return 0;
  size_t n = hex_run(t, i + 2);
  return n ? n + 2 : 0;
}

bool is_digit(char32_t c) {
  return c < 0x80 ? (c >= '0' && c <= '9') : g_unichar_type(static_cast<gunichar>(c)) == G_UNICODE_DECIMAL_NUMBER;
}

// `n` counts decoded characters, not bytes, so the cut falls between characters.
std::string first_chars(std::string_view t, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < t.size() && count < n; ++count) i += at(t, i).len;
  return std::string(t.substr(0, i));
}

std::string_view before_query(std::string_view url) {
  // With neither mark present find_first_of gives npos, and substr then returns the whole URL.
  return url.substr(0, url.find_first_of("?#"));
}

bool blank_line(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    Ch ch = at(line, i);
    if (!space_char(ch.c)) return false;
    i += ch.len;
  }
  return true;
}

bool ascii_letter(char c) {
  return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
}

size_t try_long_hex(std::string_view t, size_t i) {
  size_t n = hex_run(t, i);
  if (n < 8) return 0;
  for (size_t k = i; k < i + n; ++k)
    if (g_ascii_isdigit(t[k])) return n;
  return 0;  // a hex run of letters a-f only is a word, not a number
}

// The length of the identifier shape that the word starting at `i` is, or 0:
// a UUID, a 0x-prefixed hex number, or a run of eight or more hex digits with
// at least one decimal digit, each standing as a whole word.
size_t shape_at(std::string_view t, size_t i) {
  // The UUID must be tried before the long hex run: its first group is eight hex digits followed
  // by a dash, so it could pass as a whole word by itself and leave the other groups behind.
  for (auto shape : {try_uuid, try_hex_prefixed, try_long_hex})
    if (size_t len = shape(t, i); len && !word_at(t, i + len)) return len;
  return 0;
}

// Returns `j` itself when no digit stands there, which is how fold_words tells that a dot has no
// fraction after it.
size_t digits_from(std::string_view t, size_t j) {
  while (j < t.size()) {
    Ch ch = at(t, j);
    if (!is_digit(ch.c)) break;
    j += ch.len;
  }
  return j;
}

// One walk over the text: every identifier shape and every number (with a
// fraction when one follows) becomes "#", runs of white space become one blank
// and white space at either end goes. A fraction that is itself a shape's
// word stays a word of its own.
std::string fold_words(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool word_before = false;  // whether the character before `i` is a word character
  bool blank = false;        // white space seen since the last character written
  bool copying = false;      // characters from `run` on are copied as they stand
  size_t run = 0;
  // Ordinary text is not copied character by character: `run` marks where a stretch began and
  // flush appends it in one go.
  auto flush = [&](size_t upto) {
    if (copying) out.append(t.data() + run, upto - run);
    copying = false;
  };
  // A blank is written only once another piece follows, and only if there is output already. That
  // trims both ends and joins runs of white space.
  auto begin_piece = [&] {
    if (blank && !out.empty()) out += ' ';
    blank = false;
  };
  size_t i = 0;
  while (i < t.size()) {
    Ch ch = at(t, i);
    const bool word = word_char(ch.c);
    // Each shape begins with an ASCII hex digit, so the costlier tests run just there, and only at
    // the start of a word.
    if (word && !word_before && ch.c < 0x80 && is_hex(static_cast<char>(ch.c)))
      if (size_t len = shape_at(t, i)) {
        flush(i);
        begin_piece();
        out += '#';
        i += len;
        word_before = true;
        continue;
      }
    if (is_digit(ch.c)) {
      size_t j = digits_from(t, i);
      if (j < t.size() && t[j] == '.') {
        size_t k = digits_from(t, j + 1);
        if (k > j + 1 && !(is_hex(t[j + 1]) && shape_at(t, j + 1))) j = k;
      }
      flush(i);
      begin_piece();
      out += '#';
      i = j;
      // Letters right after a number belong to the same word, so no shape may start at them.
      word_before = true;
      continue;
    }
    if (space_char(ch.c)) {
      flush(i);
      blank = true;
    } else if (!copying) {
      begin_piece();
      run = i;
      copying = true;
    }
    word_before = word;
    i += ch.len;
    // The rest of a word's ASCII letters can start no shape and hold no digit.
    if (word)
      while (i < t.size() && ascii_letter(t[i])) ++i;
  }
  flush(t.size());
  return out;
}

std::string_view cut_chars(std::string_view t, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < t.size() && count < n; ++count) i += at(t, i).len;
  return t.substr(0, i);
}
}  // namespace

// Only the first line that isn't blank counts, cut to 300 characters before folding. "\r\nitem 42
// missing\nmore" gives "item # missing"; a message of blank lines gives an empty string.
std::string normalize_message(std::string_view message) {
  std::string_view line;
  for (size_t start = 0; start <= message.size();) {
    size_t nl = message.find('\n', start);
    std::string_view l = message.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!blank_line(l)) {
      line = l;
      break;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return fold_words(cut_chars(line, 300));
}

// Origin and path segments alone are used, which drops query and fragment: "/users/42/edit?x=1"
// ends in "/users/:id/edit". A URL that doesn't parse is kept as text up to the query, at most 200
// characters.
std::string normalize_path(std::string_view url) {
  auto parsed = base::url::Url::parse(url);
  if (!parsed) return first_chars(before_query(url), 200);
  std::string joined;
  if (!parsed->has_opaque_path()) {
    bool first = true;
    for (const auto& seg : parsed->path_segments()) {
      if (!first) joined += '/';
      first = false;
      joined += hub::fold_segment(seg);
    }
  }
  return parsed->origin().serialize() + "/" + joined;
}

// Without a request the method falls back to "GET" and the path to an empty string; a missing
// status counts as 0. The status is part of an Http key, so 404 and 500 on one path form two
// groups.
std::string fingerprint(const ErrorEvent& e) {
  std::string method = e.request ? e.request->method : "GET";
  std::string path = e.request ? normalize_path(e.request->url) : "";
  switch (e.kind) {
    case ErrorKind::Http:
      return "http|" + method + "|" + path + "|" +
             std::to_string(e.request && e.request->status ? *e.request->status : 0);
    case ErrorKind::Network:
      return "network|" + method + "|" + path + "|network";
    case ErrorKind::Slow:
      return "slow|" + method + "|" + path + "|slow";
    case ErrorKind::Resource:
      return "resource|" + path + "|resource";
    default: {
      std::string loc;
      // The column stays out of the key, so equal messages from one line share a group.
      if (e.source) loc = std::string(before_query(e.source->url)) + ":" + std::to_string(e.source->line);
      return std::string(kind_name(e.kind)) + "|" + normalize_message(e.message) + "|" + loc;
    }
  }
}

std::string group_id_of(std::string_view fp) {
  auto digest = base::crypto::sha256(fp);
  return transport::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

std::string group_id(const ErrorEvent& event) {
  return group_id_of(fingerprint(event));
}

std::string compact_line(const ErrorGroup& g) {
  std::string_view first = g.message;
  if (size_t nl = first.find('\n'); nl != std::string_view::npos) {
    first = first.substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  }
  std::string out =
      g.id + " " + std::string(kind_name(g.kind)) + " \u00d7" + std::to_string(g.count) + " " + first_chars(first, 200);
  if (g.action) {
    // Indexed by the numeric value of the action kind, so the order here must follow that enum.
    constexpr std::string_view shown[] = {"click", "submit", "Enter", "navigate"};
    out += " | after " + std::string(shown[static_cast<int>(g.action->kind)]) + " \"" + g.action->label + "\"";
    if (g.action->role) out += " (" + *g.action->role + ")";
  }
  if (g.source) {
    if (const auto& r = g.source->resolved)
      out += " | at " + r->file + ":" + std::to_string(r->line) + ":" + std::to_string(r->col);
    else
      out += " | at " + std::string(before_query(g.source->url)) + ":" + std::to_string(g.source->line) + ":" +
             std::to_string(g.source->col);
  }
  return out;
}

}  // namespace devtools::errors

namespace devtools::hub {

std::string fold_segment(std::string_view s) {
  // Without this test an empty segment would pass as all digits (0 == 0), and a trailing slash
  // would turn into ":id".
  if (s.empty()) return "";
  size_t digits = 0;
  bool hexish = true;
  for (char c : s) {
    if (g_ascii_isdigit(c)) ++digits;
    if (!(g_ascii_isxdigit(c) || c == '-')) hexish = false;
  }
  // Short segments fold only when made of digits: "42" becomes ":id", "v2" stays. From 16 bytes
  // on, hex and dashes are enough, which covers UUIDs.
  if (s.size() < 16) return digits == s.size() ? ":id" : std::string(s);
  if (hexish) return ":id";
  // A third of the bytes must be digits: of 30, ten are enough and nine are not.
  if (s.size() > 24 && 3 * digits >= s.size()) return ":id";
  return std::string(s);
}

}  // namespace devtools::hub
