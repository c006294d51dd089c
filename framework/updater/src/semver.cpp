/*
 * Parses versions by cutting the text from the right, build metadata first, then pre-release, then
 * the three numbers, and orders them field by field. Both identifier lists go through the same
 * parser and the same comparison; they differ in whether leading zeros are allowed. Equality is
 * derived from the full ordering, so the two cannot disagree.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace updater {
namespace {

// Empty text is not a number, which also refuses missing parts such as "1..3".
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports overflow, so a part above 18446744073709551615 is refused instead of
  // wrapping.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers; `numeric_strict` refuses leading zeros in numeric ones.
std::optional<std::vector<std::string>> parse_idents(std::string_view s, bool numeric_strict) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty identifier fails the parse. This covers "a..b" and a trailing dot, where start
    // equals the size and the last piece is empty.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    if (numeric_strict && is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers are lower than alphanumeric ones and compare by value
// (by length first, so any size works); equal values with different leading
// zeros (build metadata only) order by length.
std::strong_ordering compare_ident(const std::string& a, const std::string& b) {
  // Numeric order puts "9" before "10", where text order would do the reverse.
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    auto strip = [](std::string_view s) {
      size_t i = s.find_first_not_of('0');
      return i == std::string_view::npos ? std::string_view("0") : s.substr(i);
    };
    auto sa = strip(a), sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    // The lengths are equal here, so comparing as text gives the numeric order.
    if (auto c = sa.compare(sb); c != 0) return c <=> 0;
    return a.size() <=> b.size();
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The first difference decides. When one list is a prefix of the other, the shorter is lower:
// "alpha" comes before "alpha.1".
std::strong_ordering compare_idents(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_ident(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  std::string_view core = text;
  // The plus must be found before the dash, since build metadata may contain dashes: "1.0.0+a-b"
  // has no pre-release part.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    auto build = parse_idents(core.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    core = core.substr(0, plus);
  }
  // The first dash starts the pre-release; later ones belong to its identifiers, as in
  // "1.0.0-x-y".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = parse_idents(core.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    core = core.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? core.find('.') : core.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto n = parse_number(core.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::optional<Version> Version::parse_loose(std::string_view text) {
  // One "v" is removed, so "v1.2.3" parses but "vv1.2.3" and "V1.2.3" do not.
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse(text);
}

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&](char sep, const std::vector<std::string>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) {
      s += i == 0 ? sep : '.';
      s += ids[i];
    }
  };
  join('-', pre);
  join('+', build);
  return s;
}

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release is lower than the release itself.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Either both lists are empty, which compares equal, or both hold identifiers: 1.0.0-rc.2 is
  // below 1.0.0-rc.10.
  return compare_idents(a.pre, b.pre);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = precedence(a, b); c != 0) return c;
  // A version without build metadata has an empty list and so sorts below the same version with
  // some.
  return compare_idents(a.build, b.build);
}

bool operator==(const Version& a, const Version& b) {
  return (a <=> b) == 0;
}

}  // namespace updater
