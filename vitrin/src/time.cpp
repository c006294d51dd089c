/*
 * Turns date and duration text into whole seconds. `unix_seconds` tries a strict form with a zone
 * first and then looser forms without one, each with a fresh `Cursor` that moves left to right
 * through the string and fills `Fields`; `to_unix` checks the ranges and converts.
 * `duration_seconds` stands apart and sums number-and-unit pairs. Both give an empty optional for
 * text they can't read to its end.
 */
#include "vitrin/time.h"

#include <date/date.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "base/unicode.h"
#include "vitrin/text.h"

namespace vitrin::time {
namespace {

// Fractions of a second are dropped before parsing, so whole seconds cover
// every year the patterns can name.
std::string without_fraction(std::string s) {
  // Index 19 is where the point falls after "2024-05-01 10:20:30"; dates with shorter fields put
  // it elsewhere and stay as they are. What follows the digits is kept, so trailing text still
  // fails the end check.
  if (s.size() > 20 && s[19] == '.' && s[20] >= '0' && s[20] <= '9') {
    size_t end = 20;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    s.erase(19, end - 19);
  }
  return s;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the fixed date forms field by field (date::parse leaves fields it
// failed to read uninitialised and still converts them).
class Cursor {
 public:
  explicit Cursor(const std::string& s) : s_(s) {}
  // `least` to `most` digits.
  std::optional<int> number(size_t least, size_t most) {
    // Digits already consumed aren't given back on failure, so callers abandon the cursor when
    // this returns nothing. They ask for at most 4 digits, which keeps `v` far from overflow.
    size_t start = i_;
    int v = 0;
    while (i_ < s_.size() && i_ - start < most && is_digit(s_[i_])) v = v * 10 + (s_[i_++] - '0');
    if (i_ - start < least) return std::nullopt;
    return v;
  }
  // One or more digits, values not kept.
  bool digits() {
    size_t start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    return i_ > start;
  }
  bool literal(char c) { return i_ < s_.size() && s_[i_] == c ? (++i_, true) : false; }
  bool blanks() {
    size_t start = i_;
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    return i_ > start;
  }
  bool at_end() const { return i_ == s_.size(); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

 private:
  // Held by reference: the string must outlive the cursor.
  const std::string& s_;
  size_t i_ = 0;
};

struct Fields {
  int year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int offset_minutes = 0;
};

std::optional<int64_t> to_unix(const Fields& f) {
  date::year_month_day ymd{date::year{f.year}, date::month{static_cast<unsigned>(f.month)},
                           date::day{static_cast<unsigned>(f.day)}};
  // `ok` refuses dates such as 30 February; a seconds value of 60 is refused as well.
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  int64_t days = date::sys_days(ymd).time_since_epoch().count();
  // The offset is subtracted to reach UTC: 1970-01-02T01:00:00+02:00 gives 86400 + 3600 - 7200 =
  // 82800.
  return days * 86'400 + f.hour * 3'600 + f.minute * 60 + f.second - int64_t{f.offset_minutes} * 60;
}

// [sign]Y{1,4}-M{1,2}-D{1,2}
bool read_date(Cursor& c, Fields& f, size_t year_digits_least) {
  int sign = 1;
  if (c.peek() == '+' || c.peek() == '-') sign = c.literal('-') ? -1 : (c.literal('+'), 1);
  auto y = c.number(year_digits_least, 4);
  if (!y || !c.literal('-')) return false;
  // A minimum of 4 year digits marks the strict form, which also needs two-digit months and days;
  // with 1, "2024-5-1" passes.
  auto m = c.number(year_digits_least == 4 ? 2 : 1, 2);
  if (!m || !c.literal('-')) return false;
  auto d = c.number(year_digits_least == 4 ? 2 : 1, 2);
  if (!d) return false;
  f.year = sign * *y;
  f.month = *m;
  f.day = *d;
  return true;
}

// RFC 3339: full date, "T" (or "t" or a space), time with optional fraction, "Z" or ±hh:mm.
std::optional<int64_t> rfc3339(const std::string& s) {
  // The shortest complete form, "2024-05-01T10:20:30Z", has 20 characters. A sign is refused here
  // because `read_date` would accept it.
  if (s.size() < 20 || s[0] == '+' || s[0] == '-') return std::nullopt;
  Cursor c(s);
  Fields f;
  if (!read_date(c, f, 4)) return std::nullopt;
  if (!c.literal('T') && !c.literal('t') && !c.literal(' ')) return std::nullopt;
  auto h = c.number(2, 2);
  if (!h || !c.literal(':')) return std::nullopt;
  auto mi = c.number(2, 2);
  if (!mi || !c.literal(':')) return std::nullopt;
  auto se = c.number(2, 2);
  if (!se) return std::nullopt;
  if (c.literal('.') && !c.digits()) return std::nullopt;
  f.hour = *h, f.minute = *mi, f.second = *se;
  if (!c.literal('Z') && !c.literal('z')) {
    int sign = c.literal('-') ? -1 : (c.literal('+') ? 1 : 0);
    // With neither "Z" nor a sign, `sign` is 0 and `oh` stays empty, so the string is refused:
    // this form needs a zone.
    auto oh = sign ? c.number(2, 2) : std::nullopt;
    if (!oh || !c.literal(':')) return std::nullopt;
    auto om = c.number(2, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    f.offset_minutes = sign * (*oh * 60 + *om);
  }
  if (!c.at_end()) return std::nullopt;
  return to_unix(f);
}

// Y-M-D, Y-M-DTH:M, Y-M-DTH:M:S, Y-M-D H:M:S (blanks between date and time).
std::optional<int64_t> local_forms(const std::string& s) {
  // No zone is read, so `offset_minutes` stays 0 and the time counts as UTC; a bare date means its
  // midnight.
  Cursor c(s);
  Fields f;
  if (!read_date(c, f, 1)) return std::nullopt;
  if (c.at_end()) return to_unix(f);
  bool t = c.literal('T');
  if (!t && !c.blanks()) return std::nullopt;
  auto h = c.number(1, 2);
  if (!h || !c.literal(':')) return std::nullopt;
  auto mi = c.number(1, 2);
  if (!mi) return std::nullopt;
  f.hour = *h, f.minute = *mi;
  if (c.literal(':')) {
    auto se = c.number(1, 2);
    if (!se) return std::nullopt;
    f.second = *se;
  } else if (!t) {
    // Seconds may be left out only after "T": "2024-5-1T9:05" passes, "2024-5-1 9:05" doesn't.
    return std::nullopt;
  }
  if (!c.at_end()) return std::nullopt;
  return to_unix(f);
}

}  // namespace

std::optional<int64_t> unix_seconds(std::string_view text) {
  std::string t(base::unicode::trim(text));
  if (t.empty()) return std::nullopt;
  if (auto v = rfc3339(t)) return v;
  return local_forms(without_fraction(t));
}

// Sums the parts after "P": "P1DT2H" gives 86400 + 7200 = 93600. "M" is known only after "T", as
// minutes, so a date part with years or months is refused.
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
      // Tested before adding, since the unsigned sum would wrap.
      if (secs > std::numeric_limits<uint64_t>::max() - total) return false;
      total += secs;
      seen = true;
      num.clear();
    }
    // Digits left without a unit, as in "PT5", make the part fail.
    return num.empty();
  };
  if (!read(date_part, false)) return std::nullopt;
  if (time_part && !read(*time_part, true)) return std::nullopt;
  // Catches "P" and "PT", whose empty parts read without error.
  if (!seen) return std::nullopt;
  return total;
}

}  // namespace vitrin::time
