/*
 * Turns typed text into a parsed http or https URL, or an error text. The text is trimmed, limited
 * in length and searched for whitespace and control characters, then given a scheme if it names
 * none. Scheme, host and credentials are checked on the parsed result, so the decision rests on
 * what the parser understood and not on spelling.
 */
#include "devtools/urls/agent_url.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "base/utf8.h"

namespace devtools::urls {

namespace {

bool is_control_or_space(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || base::unicode::is_white_space(c);
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only text is folded, so prefix has to be lower case already.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != prefix[i]) return false;
  return true;
}

bool names_scheme(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(sep), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

constexpr std::array<std::string_view, 7> kRefusedSchemes{
    "javascript:", "data:", "file:", "blob:", "about:", "vbscript:", "view-source:"};

}  // namespace

bool bare_local_host(std::string_view text) {
  std::string_view host;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    auto v6 = base::url::parse_ipv6(host);
    // Matches ::1 alone. What follows the bracket is not looked at, so [::1]:3000 counts as local.
    return v6 && *v6 == base::url::Ipv6Address{0, 0, 0, 0, 0, 0, 0, 1};
  }
  host = text.substr(0, std::min(text.size(), text.find_first_of(":/?#")));
  std::string folded(host);
  std::transform(folded.begin(), folded.end(), folded.begin(), lower);
  if (folded == "localhost") return true;
  auto v4 = base::url::parse_ipv4(host);
  return v4 && (*v4 >> 24) == 127;
}

base::Result<base::url::Url> agent_url(std::string_view input) {
  const std::string_view text = base::unicode::trim(input);
  if (text.empty()) return base::fail("empty URL");
  if (text.size() > kMaxAgentUrlBytes)
    return base::fail(fmt::format("URL longer than {} characters", kMaxAgentUrlBytes));
  // Decodes whole characters so that non-ASCII spaces are found too. Trimming has removed those at
  // the ends, so a hit lies inside the text.
  for (size_t i = 0; i < text.size();) {
    auto step = base::utf8::decode(text, i);
    if (step.valid && is_control_or_space(step.c)) return base::fail("URL contains whitespace or control characters");
    i += step.len;
  }

  std::string candidate;
  if (names_scheme(text)) {
    candidate = text;
  } else {
    for (auto scheme : kRefusedSchemes)
      if (starts_with_nocase(text, scheme)) return base::fail("only http and https URLs can be opened");
    candidate = std::string(bare_local_host(text) ? "http://" : "https://") + std::string(text);
  }

  auto parsed = base::url::Url::parse(candidate);
  if (!parsed) return base::fail(fmt::format("not a URL: {}", parsed.error()));
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return base::fail(fmt::format("only http and https URLs can be opened, not {}:", parsed->scheme()));
  if (!parsed->has_host() || parsed->host().empty()) return base::fail("the URL has no host");
  if (parsed->has_credentials()) return base::fail("URLs with embedded credentials are refused");
  return std::move(*parsed);
}

}  // namespace devtools::urls
