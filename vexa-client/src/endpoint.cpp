/*
 * Joins a service's base URL with an endpoint path while keeping the request on that service's
 * origin. EndpointPath::parse refuses text that a URL parser could read as something other than a
 * plain absolute path, and resolve accepts just such a parsed path. After joining, resolve
 * compares the result with the base once more, so the outcome does not rest on the text checks
 * alone. Refusals travel as EndpointError values, which become text in message().
 */
#include "vexa_client/endpoint.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/unicode.h"

namespace vexa_client::endpoint {
namespace {

constexpr size_t kMaxPath = 2048;

// Decodes UTF-8 code points; false on an ill-formed sequence.
template <class F>
bool each_code_point(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    auto b0 = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone and continuation bytes are not examined, so
    // callers must validate the UTF-8 first. For C3 A9 the length is 2, the mask 0x1F leaves 3,
    // and 3 << 6 | 0x29 gives U+00E9.
    size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (i + len > s.size()) return false;
    char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    f(c);
    i += len;
  }
  return true;
}

// Covers the C0 range, DEL and the C1 range. C1 characters take two bytes in UTF-8, which is why
// the test needs code points rather than bytes.
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

// The factories fill just the fields their kind uses in message() and leave the others empty.
EndpointError EndpointError::bad_path(std::string_view path, std::string_view reason) {
  return {Kind::BadPath, std::string(path), std::string(reason), {}, {}};
}
EndpointError EndpointError::bad_base(std::string_view base, std::string_view reason) {
  return {Kind::BadBase, std::string(base), std::string(reason), {}, {}};
}
EndpointError EndpointError::off_origin(std::string_view endpoint, std::string resolved, std::string origin) {
  return {Kind::OffOrigin, std::string(endpoint), {}, std::move(resolved), std::move(origin)};
}

std::string EndpointError::message() const {
  switch (kind) {
    case Kind::BadPath:
      return fmt::format("endpoint {} is not an absolute path on the service: {}", base::debug_quoted(subject), reason);
    case Kind::BadBase:
      return fmt::format("service base URL {} is unusable: {}", base::debug_quoted(subject), reason);
    case Kind::OffOrigin:
      return fmt::format("endpoint {} resolved to {} \xE2\x80\x94 off the service origin {}",
                         base::debug_quoted(subject), resolved, origin);
  }
  return {};
}

// URL parsers treat %2e like a dot when they collapse segments, so both spellings count as one
// unit. ".", "%2E" and ".%2e" match; "..." has three units and does not, nor does an empty
// segment.
bool is_dot_segment(std::string_view seg) {
  size_t units = 0;
  while (!seg.empty()) {
    if (seg[0] == '.') {
      seg.remove_prefix(1);
    } else if (seg.size() >= 3 && seg[0] == '%' && seg[1] == '2' && (seg[2] == 'e' || seg[2] == 'E')) {
      seg.remove_prefix(3);
    } else {
      return false;
    }
    if (++units > 2) return false;
  }
  return units >= 1;
}

tl::expected<EndpointPath, EndpointError> EndpointPath::parse(std::string_view text) {
  auto refuse = [&](std::string_view reason) { return tl::unexpected(EndpointError::bad_path(text, reason)); };
  if (text.empty()) return refuse("empty");
  // The size is counted in bytes of the UTF-8 text.
  if (text.size() > kMaxPath) return refuse("longer than 2048 characters");
  if (text[0] != '/') return refuse("does not start with '/', so it can name another host");
  if (text.size() >= 2 && text[1] == '/') return refuse("starts with '//', which is an origin, not a path");
  if (text.find('\\') != std::string_view::npos)
    return refuse("contains '\\', which the URL parser reads as a separator");
  if (text.find_first_of("?#") != std::string_view::npos) return refuse("contains a query or a fragment");
  if (text.find('@') != std::string_view::npos)
    return refuse("contains '@', which can become userinfo and retarget the host");
  // Must come before each_code_point, which relies on well-formed input.
  if (!base::unicode::is_valid_utf8(text)) return refuse("is not valid UTF-8");
  bool blank = false;
  each_code_point(text, [&](char32_t c) { blank = blank || base::unicode::is_white_space(c) || is_control(c); });
  if (blank) return refuse("contains whitespace or a control character");
  size_t start = 1;
  // The bound includes text.size() so that the empty segment after a trailing slash is visited and
  // the loop still ends. For "/a/.." the segments are "a" and "..", and the second is refused.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (is_dot_segment(text.substr(start, end - start))) return refuse("contains a '.' or '..' segment");
    start = end + 1;
  }
  return EndpointPath(std::string(text));
}

// The base must be an http or https URL with a host and without credentials; its own path is kept
// as a prefix.
tl::expected<base::url::Url, EndpointError> resolve(std::string_view base_text, const EndpointPath& path) {
  auto parsed = base::url::Url::parse(base_text);
  if (!parsed) return tl::unexpected(EndpointError::bad_base(base_text, "not a URL"));
  const auto& base = *parsed;
  if (base.scheme() != "http" && base.scheme() != "https")
    return tl::unexpected(EndpointError::bad_base(base_text, "scheme is not http or https"));
  if (base.has_credentials())
    return tl::unexpected(EndpointError::bad_base(base_text, "carries userinfo, so its host is not what it reads as"));
  if (!base.has_host() || base.host().empty()) return tl::unexpected(EndpointError::bad_base(base_text, "has no host"));

  auto joined = base;
  joined.clear_query();
  joined.clear_fragment();
  // Trailing slashes go because the endpoint path brings its own: "/api/" and "/v1" join to
  // "/api/v1", and a bare "/" base gives "/v1".
  std::string prefix = base.path();
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  joined.set_pathname(prefix + path.text());

  // Ports are compared with defaults filled in, so an explicit and an implied default port count
  // as the same.
  bool same = joined.scheme() == base.scheme() && joined.has_host() && joined.host() == base.host() &&
              joined.port_or_default() == base.port_or_default() && !joined.has_credentials();
  if (!same) return tl::unexpected(EndpointError::off_origin(path.text(), joined.href(), base.origin().serialize()));
  return joined;
}

tl::expected<base::url::Url, EndpointError> resolve_raw(std::string_view base, std::string_view path) {
  auto p = TRY(EndpointPath::parse(path));
  return resolve(base, p);
}

// Decoding goes through EndpointPath::parse, so a path from JSON meets the same rules as one from
// code.
base::Result<EndpointPath> endpoint_path_from_json(const base::json::Json& value) {
  auto text = TRY(base::json::decode<std::string>(value));
  auto p = EndpointPath::parse(text);
  if (!p) return base::fail(p.error().message());
  return *p;
}

base::json::Json to_json(const EndpointPath& path) {
  return path.text();
}

}  // namespace vexa_client::endpoint
