#pragma once
// An incremental parser of server-sent events: bytes in, completed events out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace plugins::sse {

struct SseEvent {
  std::string event;  // "message" when the stream named none
  std::string data;
  bool operator==(const SseEvent&) const = default;
};

struct SseError {
  enum class Kind { TooLarge, Utf8 };
  Kind kind;
  size_t limit = 0;  // TooLarge
  bool operator==(const SseError&) const = default;
};

inline constexpr size_t kStreamLimit = 1048576;

class SseParser {
 public:
  explicit SseParser(size_t limit = kStreamLimit) : limit_(limit) {}
  // The events this piece completes, in stream order. After an error the
  // parser is of no further use.
  base::Result<std::vector<SseEvent>, SseError> push(std::string_view piece);

 private:
  // An error when the line is not UTF-8 or the data grows beyond the limit.
  std::optional<SseError> line(std::string_view text, std::vector<SseEvent>& out);

  std::string pending_;
  std::string data_;
  std::optional<std::string> event_;
  size_t limit_;
  bool has_data_ = false;
  bool bom_settled_ = false;
  bool after_cr_ = false;
  size_t scanned_ = 0;  // bytes of pending_ known to hold no line end
};

}  // namespace plugins::sse
