/*
 * Text helpers that work on UTF-8 bytes: whitespace clean-up, character counts, number parsing,
 * name slugs and language tags. Non-ASCII bytes are decoded with `utf8::next`, which moves the
 * index forward, while a byte table lets runs of ASCII pass without decoding. `squash` sets the
 * whitespace rule that `clean` and `squashed_chars` follow, and `parse_float` is the strict
 * grammar beneath `number` and `count`. Input that doesn't parse gives an empty optional, not a
 * default value.
 */
#include "vitrin/text.h"

#include <glib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/unicode.h"
#include "utf8.h"

namespace vitrin::text {
namespace {

// The invalid marker is ruled out before the look-up, so a malformed byte counts as text and not
// as whitespace.
bool is_ws(char32_t c) {
  return c != utf8::kInvalid && base::unicode::is_white_space(c);
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

namespace {

// 0: ASCII other than whitespace, 1: ASCII whitespace, 2: not ASCII.
constexpr std::array<unsigned char, 256> kByteKind = [] {
  std::array<unsigned char, 256> t{};
  for (size_t b = 0x80; b < 256; ++b) t[b] = 2;
  for (unsigned char b : {' ', '\t', '\n', '\v', '\f', '\r'}) t[b] = 1;
  return t;
}();

}  // namespace

// Collapses each whitespace run to one space and drops it at both ends: "  a \n b " gives "a b". A
// space is only noted as pending and gets written when more text arrives, so none can trail;
// noting it only after some output keeps one from leading. Malformed bytes are copied unchanged.
std::string squash(std::string_view text) {
  // Every run of whitespace becomes at most one byte: the result fits in place.
  std::string out(text.size(), '\0');
  char* const start = out.data();
  char* o = start;
  const char* p = text.data();
  const char* const end = p + text.size();
  bool pending_space = false;
  while (p < end) {
    unsigned char kind = kByteKind[static_cast<unsigned char>(*p)];
    if (kind == 1) {
      pending_space = o != start;
      ++p;
      continue;
    }
    if (kind == 0) {  // the whole run of such bytes
      if (pending_space) {
        *o++ = ' ';
        pending_space = false;
      }
      do *o++ = *p++;
      while (p < end && kByteKind[static_cast<unsigned char>(*p)] == 0);
      continue;
    }
    size_t i = static_cast<size_t>(p - text.data());
    const size_t from = i;
    bool ws = is_ws(utf8::next(text, i));
    p = text.data() + i;
    if (ws) {
      pending_space = o != start;
      continue;
    }
    if (pending_space) {
      *o++ = ' ';
      pending_space = false;
    }
    std::memcpy(o, text.data() + from, i - from);
    o += i - from;
  }
  out.resize(static_cast<size_t>(o - start));
  return out;
}

// Must equal `char_count(squash(text))` without building the string. "a  é" counts 1 for "a", 1
// for the pending space and 1 for "é", so 3.
size_t squashed_chars(std::string_view text) {
  size_t n = 0;
  bool pending_space = false, any = false;
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    unsigned char kind = kByteKind[static_cast<unsigned char>(text[i])];
    if (kind == 1) {
      pending_space = any;
      ++i;
      continue;
    }
    const size_t from = i;
    if (kind == 0) {  // the whole run of such bytes
      do ++i;
      while (i < size && kByteKind[static_cast<unsigned char>(text[i])] == 0);
      n += i - from;
    } else {
      char32_t c = utf8::next(text, i);
      if (c == utf8::kInvalid) return char_count(squash(text));  // counted as the squashed bytes decode
      if (is_ws(c)) {
        pending_space = any;
        continue;
      }
      ++n;
    }
    if (pending_space) ++n;
    pending_space = false;
    any = true;
  }
  return n;
}

std::optional<std::string> clean(std::string_view text) {
  std::string s = squash(text);
  if (s.empty()) return std::nullopt;
  return s;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {  // eight ASCII bytes at a time
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // No byte of the word has its top bit set, so these are eight one-byte characters whatever
      // the byte order; memcpy avoids an unaligned read.
      if (!(word & 0x8080808080808080u)) {
        i += 8;
        n += 8;
        continue;
      }
    }
    utf8::next(text, i);
    ++n;
  }
  return n;
}

// `limit` includes the ellipsis: "hello world" with limit 7 keeps 6 characters, "hello ", loses
// the trailing space and becomes "hello…". Text within the limit is returned unchanged.
std::string truncate_chars(std::string_view text, size_t limit) {
  if (char_count(text) <= limit) return std::string(text);
  size_t keep = limit == 0 ? 0 : limit - 1;
  size_t i = 0;
  for (size_t n = 0; n < keep; ++n) utf8::next(text, i);
  std::string_view orig = text.substr(0, i);
  size_t end = orig.size();
  while (end > 0) {
    // Steps back over continuation bytes to the start of the last character and decodes it; if
    // decoding doesn't stop exactly at `end`, the tail is malformed and trimming ends.
    size_t s = end - 1;
    while (s > 0 && (static_cast<unsigned char>(orig[s]) & 0xC0) == 0x80) --s;
    size_t j = s;
    char32_t c = utf8::next(orig, j);
    if (j != end || !is_ws(c)) break;
    end = s;
  }
  return std::string(orig.substr(0, end)) + "\xE2\x80\xA6";
}

std::optional<uint64_t> read_time_s(std::string_view text) {
  uint64_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    bool ws = is_ws(utf8::next(text, i));
    if (!ws && !in_word) ++words;
    in_word = !ws;
  }
  if (words == 0) return std::nullopt;
  // Seconds at 230 words a minute, rounded up: 230 words give 60, and 100 words give 6229 / 230 =
  // 27.
  return (words * 60 + 229) / 230;
}

std::optional<double> parse_float(std::string_view s) {
  // Validate the whole syntax first: from_chars stops early and knows hex and words.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && ascii_digit(s[i])) ++i, ++digits;
  }
  // Digits may stand on either side of the point, so ".5" and "5." pass, but "." and an empty
  // string don't.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && ascii_digit(s[i])) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string_view body = s;
  // from_chars takes a leading minus but not a plus, which the syntax check above allowed.
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is refused; an underflow is as good as zero.
    bool negative_exp = body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
    if (!negative_exp) return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Reads a JSON number or a numeric string. The order of the attempts settles what a comma means:
// "12,99" becomes 12.99, while "1,299" has three digits after the comma, so the comma is dropped
// and it gives 1299.
std::optional<double> number(const Json& value) {
  if (value.is_number()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view s = base::unicode::trim(value.get_ref<const std::string&>());
  if (auto d = parse_float(s)) return d;
  // One comma followed by one or two digits is a decimal comma ("12,99").
  size_t comma = s.find(',');
  if (comma != std::string_view::npos && s.find(',', comma + 1) == std::string_view::npos) {
    size_t tail = s.size() - comma - 1;
    if ((tail == 1 || tail == 2) && ascii_digit(s[comma + 1]) && ascii_digit(s.back())) {
      std::string dotted(s);
      dotted[comma] = '.';
      return parse_float(dotted);
    }
  }
  std::string stripped;
  for (char c : s)
    if (c != ',') stripped += c;
  return parse_float(stripped);
}

// Rounds to the nearest whole number, with 2.5 giving 3; NaN and negatives give 0. The bound is
// 2^64 as a double: a cast from there on is undefined, hence the check before it.
uint64_t saturate_u64(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  double r = std::round(value);
  if (r >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

std::optional<uint64_t> count(const Json& value) {
  // Unsigned values go first because `is_number_integer` is true for them too, and those above the
  // int64 range would come out wrong through `get<int64_t>`.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<uint64_t>(v);
  }
  auto d = number(value);
  // Strings and floats pass only when whole and not negative: "1,234" gives 1234, 4.5 gives
  // nothing.
  if (!d || *d < 0 || std::trunc(*d) != *d) return std::nullopt;
  return saturate_u64(*d);
}

// Builds an id from letters and digits, turning each run of other characters into one dash: "Ana
// B. Li" gives "name:ana-b-li". Names without a letter or digit share "name:unknown".
std::string name_id(std::string_view name) {
  std::string slug;
  slug.reserve(name.size());
  bool dashed = false;
  for (size_t i = 0; i < name.size();) {
    char32_t c = utf8::next(name, i);
    // Combining marks belong to the word they follow ("हिंदी" is one word).
    const bool in_word = !slug.empty() && !dashed;
    if (c != utf8::kInvalid && (base::unicode::is_alphanumeric(c) || (in_word && base::unicode::is_mark(c)))) {
      base::unicode::append_lower(slug, c);
      dashed = false;
    } else if (!slug.empty() && !dashed) {
      slug += '-';
      dashed = true;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) return "name:unknown";
  return "name:" + slug;
}

std::string lower(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Needs valid UTF-8, hence the check above, which also refuses NUL bytes, so building `out` from
  // a C string can't cut it short. The caller owns the returned buffer and must free it.
  gchar* l = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(l);
  g_free(l);
  return out;
}

// Normalises a language tag: "EN_us" gives "en-US". The first part must be two or three letters
// and is lowercased; a later part has 1 to 8 letters or digits, and a two-letter one is uppercased
// while others keep their case. A trailing separator leaves an empty part, so "en-" is refused.
std::optional<std::string> lang_tag(std::string_view text) {
  std::string_view t = base::unicode::trim(text);
  if (t.empty()) return std::nullopt;
  std::string out;
  out.reserve(t.size());
  size_t part = 0;
  size_t i = 0;
  while (true) {
    size_t j = i;
    while (j < t.size() && t[j] != '-' && t[j] != '_') ++j;
    std::string_view p = t.substr(i, j - i);
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (part == 0) {
      if (p.size() < 2 || p.size() > 3) return std::nullopt;
      for (char c : p) {
        if (!letter(c)) return std::nullopt;
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      }
    } else {
      if (p.empty() || p.size() > 8) return std::nullopt;
      bool two_letters = p.size() == 2 && letter(p[0]) && letter(p[1]);
      out += '-';
      for (char c : p) {
        if (!letter(c) && !ascii_digit(c)) return std::nullopt;
        out += two_letters && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      }
    }
    ++part;
    if (j >= t.size()) break;
    i = j + 1;
  }
  return out;
}

}  // namespace vitrin::text
