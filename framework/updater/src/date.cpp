/*
 * Converts between RFC 3339 text and DateTime by fixed character positions. The parser reads the
 * 19-character date and time, then an optional fraction, then the zone, and each step leaves an
 * index where the next begins. The fields keep the local time as written with the offset beside
 * it; nothing is converted to UTC.
 */
#include "updater/date.h"

#include <fmt/format.h>

#include <cstdlib>

namespace updater {
namespace {

// Reads exactly n decimal digits at a position. The bounds check lets callers pass positions past
// the end; on failure out may hold a partial value.
bool digits(std::string_view s, size_t at, size_t n, unsigned& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<DateTime> parse_rfc3339(std::string_view s) {
  DateTime dt;
  unsigned year = 0;
  // 20 is the 19-character date and time plus at least one zone character. The length test stands
  // before the indexing, which relies on it.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  dt.year = year;
  if (!digits(s, 5, 2, dt.month) || !digits(s, 8, 2, dt.day) || !digits(s, 11, 2, dt.hour) ||
      !digits(s, 14, 2, dt.minute) || !digits(s, 17, 2, dt.second))
    return std::nullopt;
  // The month range is tested before days_in, which uses it as a table index.
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in(dt.year, dt.month) || dt.hour > 23 ||
      dt.minute > 59 || dt.second > 59)
    return std::nullopt;
  size_t i = 19;
  if (s[i] == '.') {
    size_t start = ++i;
    uint64_t frac = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are consumed but dropped, so finer fractions are truncated, not
      // rounded.
      if (i - start < 9) frac = frac * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    // Scales short fractions to nanoseconds: ".5" gives 5, then eight more zeros make 500000000.
    for (size_t k = i - start; k < 9; ++k) frac *= 10;
    dt.nanosecond = static_cast<uint32_t>(frac);
  }
  if (i >= s.size()) return std::nullopt;
  if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) return dt;
  if (s[i] != '+' && s[i] != '-') return std::nullopt;
  unsigned oh = 0, om = 0;
  // The exact length refuses trailing text and makes the index i + 3 valid. "+01:30" gives 3600 +
  // 1800 = 5400 seconds.
  if (s.size() != i + 6 || s[i + 3] != ':' || !digits(s, i + 1, 2, oh) || !digits(s, i + 4, 2, om) || oh > 23 ||
      om > 59)
    return std::nullopt;
  dt.offset_seconds = static_cast<int32_t>(oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
  return dt;
}

std::optional<std::string> format_rfc3339(const DateTime& dt) {
  if (dt.year < 0 || dt.year > 9999 || dt.nanosecond > 999'999'999) return std::nullopt;
  int32_t off = std::abs(dt.offset_seconds);
  if (off % 60 != 0 || off / 3600 > 23) return std::nullopt;
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
  if (dt.nanosecond != 0) {
    std::string frac = fmt::format("{:09}", dt.nanosecond);
    // 500000000 becomes "5". The value is not zero here, so a digit is left.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  if (dt.offset_seconds == 0)
    out += "Z";
  else
    out += fmt::format("{}{:02}:{:02}", dt.offset_seconds < 0 ? '-' : '+', off / 3600, (off % 3600) / 60);
  return out;
}

}  // namespace updater
