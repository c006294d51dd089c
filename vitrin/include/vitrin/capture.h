#pragma once
// One page to derive: its URL, its HTML and when it was captured.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "vitrin/url.h"

namespace vitrin {

// HTML above this many bytes is refused before it is parsed.
inline constexpr size_t kMaxHtmlBytes = 5 * 1024 * 1024;

class CaptureError {
 public:
  struct NotWeb {
    std::string url;  // as given
  };
  struct TooLarge {};
  explicit CaptureError(NotWeb e) : v_(std::move(e)) {}
  explicit CaptureError(TooLarge e) : v_(e) {}
  // "not an absolute http(s) URL: {}" / "Page too large to refract: over 5 MB"
  std::string text() const;
  bool too_large() const { return std::holds_alternative<TooLarge>(v_); }

 private:
  std::variant<NotWeb, TooLarge> v_;
};

struct Capture {
  url::Url url;
  std::string html;
  int64_t ts = 0;

  // The one entry for every caller: the size cap, then an absolute http(s) URL with a host.
  static base::Result<Capture, CaptureError> make(std::string_view url, std::string_view html, int64_t ts);
  static base::Result<Capture, CaptureError> make(std::string_view url, std::string&& html, int64_t ts);
};

}  // namespace vitrin
