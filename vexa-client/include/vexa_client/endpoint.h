#pragma once
// Endpoint paths declared by a service, and joining them onto the service's
// base URL without leaving its origin.
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "base/json.h"
#include "base/url.h"

namespace vexa_client::endpoint {

struct EndpointError {
  enum class Kind { BadPath, BadBase, OffOrigin };
  Kind kind;
  std::string subject;   // the path, the base URL, or the endpoint path
  std::string reason;    // BadPath, BadBase
  std::string resolved;  // OffOrigin: the joined URL
  std::string origin;    // OffOrigin: the base URL's origin

  static EndpointError bad_path(std::string_view path, std::string_view reason);
  static EndpointError bad_base(std::string_view base, std::string_view reason);
  static EndpointError off_origin(std::string_view endpoint, std::string resolved, std::string origin);
  std::string message() const;
  friend bool operator==(const EndpointError&, const EndpointError&) = default;
};

// A path that can only name a resource on the service's own origin.
class EndpointPath {
 public:
  static tl::expected<EndpointPath, EndpointError> parse(std::string_view text);
  const std::string& text() const { return text_; }
  friend bool operator==(const EndpointPath&, const EndpointPath&) = default;

 private:
  explicit EndpointPath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// "." or ".." written with "." and "%2e" (either case) units, nothing else.
bool is_dot_segment(std::string_view segment);

// The request URL of `path` on the service at `base`.
tl::expected<base::url::Url, EndpointError> resolve(std::string_view base, const EndpointPath& path);
// `EndpointPath::parse` then `resolve`; a bad path is reported before the base is looked at.
tl::expected<base::url::Url, EndpointError> resolve_raw(std::string_view base, std::string_view path);

// JSON form: a string. A refused path fails with the error's message.
base::Result<EndpointPath> endpoint_path_from_json(const base::json::Json& value);
base::json::Json to_json(const EndpointPath& path);

}  // namespace vexa_client::endpoint
