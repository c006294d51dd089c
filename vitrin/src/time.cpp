#include "vitrin/time.h"

#include <date/date.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "base/unicode.h"
#include "vitrin/text.h"

namespace vitrin::time {
namespace {

// Fractions of a second are dropped before parsing, so whole seconds cover
// every year the patterns can name.
std::string without_fraction(std::string s) {
  if (s.size() > 20 && s[19] == '.' && s[20] >= '0' && s[20] <= '9') {
    size_t end = 20;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    s.erase(19, end - 19);
  }
  return s;
}

// Parses the whole text with one pattern; the offset (%Ez) is applied by date::parse.
std::optional<int64_t> parse_with(const std::string& text, const char* pattern) {
  std::istringstream in(without_fraction(text));
  date::sys_seconds tp;
  in >> date::parse(pattern, tp);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return tp.time_since_epoch().count();
}

bool digits_at(const std::string& s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// RFC 3339: full date, "T" (or "t" or a space), time with optional fraction, "Z" or ±hh:mm.
std::optional<int64_t> rfc3339(std::string s) {
  if (s.size() < 20 || !digits_at(s, 0, 4) || s[4] != '-' || !digits_at(s, 5, 2) || s[7] != '-' ||
      !digits_at(s, 8, 2) || !digits_at(s, 11, 2) || s[13] != ':' || !digits_at(s, 14, 2) || s[16] != ':' ||
      !digits_at(s, 17, 2))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  s[10] = 'T';
  if (s.back() == 'Z' || s.back() == 'z') {
    s.pop_back();
    s += "+00:00";
  }
  size_t n = s.size();
  if (n < 25 || (s[n - 6] != '+' && s[n - 6] != '-') || s[n - 3] != ':') return std::nullopt;
  return parse_with(s, "%Y-%m-%dT%H:%M:%S%Ez");
}

}  // namespace

std::optional<int64_t> unix_seconds(std::string_view text) {
  std::string t(base::unicode::trim(text));
  if (t.empty()) return std::nullopt;
  if (auto v = rfc3339(t)) return v;
  for (const char* pattern : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d"})
    if (auto v = parse_with(t, pattern)) return v;
  return std::nullopt;
}

std::optional<uint64_t> duration_seconds(std::string_view text) {
  std::string_view t = base::unicode::trim(text);
  if (t.empty() || t.front() != 'P') return std::nullopt;
  t.remove_prefix(1);
  size_t tpos = t.find('T');
  std::string_view date_part = t.substr(0, tpos);
  std::optional<std::string_view> time_part;
  if (tpos != std::string_view::npos) time_part = t.substr(tpos + 1);

  uint64_t total = 0;
  bool seen = false;
  auto read = [&](std::string_view part, bool is_time) -> bool {
    std::string num;
    for (char c : part) {
      if ((c >= '0' && c <= '9') || c == '.') {
        num += c;
        continue;
      }
      uint64_t unit = 0;
      if (!is_time && c == 'D') unit = 86'400;
      if (!is_time && c == 'W') unit = 604'800;
      if (is_time && c == 'H') unit = 3'600;
      if (is_time && c == 'M') unit = 60;
      if (is_time && c == 'S') unit = 1;
      if (unit == 0) return false;
      auto value = text::parse_float(num);
      if (!value) return false;
      uint64_t secs = text::saturate_u64(*value * static_cast<double>(unit));
      if (secs > std::numeric_limits<uint64_t>::max() - total) return false;
      total += secs;
      seen = true;
      num.clear();
    }
    return num.empty();
  };
  if (!read(date_part, false)) return std::nullopt;
  if (time_part && !read(*time_part, true)) return std::nullopt;
  if (!seen) return std::nullopt;
  return total;
}

}  // namespace vitrin::time
