#pragma once
// The script worker's wire: length-prefixed frames over a pipe, and the text
// rules both ends apply to what crosses it (well-formed UTF-8, cuts on whole
// characters, the console line store). No dependency beyond the standard
// library: the worker program links it too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devtools::sandbox {

// A frame is a 4-byte little-endian length and that many bytes of payload.
inline constexpr size_t kMaxFrame = 16u << 20;

// The frame for a payload; a payload over kMaxFrame is the caller's bug.
std::string frame(std::string_view payload);

// Collects bytes from a pipe and hands out whole payloads in order. A length
// over kMaxFrame poisons the reader: every later next() fails with the same
// text ("a frame of {} bytes is over the 16 MiB limit").
class FrameReader {
 public:
  void feed(std::string_view bytes);
  // The next whole payload, nothing while one is incomplete, or the failure.
  struct Next {
    std::optional<std::string> payload;
    std::optional<std::string> error;
  };
  Next next();
  // Bytes held that do not yet make a whole frame.
  size_t pending() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  size_t pos_ = 0;
  std::optional<std::string> error_;
};

// The text with every invalid UTF-8 sequence, and every encoded surrogate
// (lone ones included), replaced by U+FFFD.
std::string well_formed(std::string_view text);
// JSON text with every \u escape of a lone surrogate replaced by \ufffd, so
// that a strict reader takes it.
std::string paired_escapes(std::string_view json);
// Characters (code points) of well-formed UTF-8.
size_t char_count(std::string_view text);
// The first max characters of well-formed UTF-8, never splitting one.
std::string_view first_chars(std::string_view text, size_t max);

// The console lines of one run and what was dropped; every line is judged on
// its own against the limits.
struct LogLimits {
  uint64_t max_lines = 100;
  uint64_t max_line_chars = 500;
  uint64_t max_chars = 8000;
};
class LogStore {
 public:
  explicit LogStore(LogLimits limits) : limits_(limits) {}
  // "{level}: {text}" cut to max_line_chars with "…" when cut; stored or counted as dropped.
  // Answers whether it was stored.
  bool add(std::string_view level, std::string_view text);
  // A line already formed and cut by the other end: the same judgement after
  // the same cut (a line longer than it may be is cut again).
  bool add_line(std::string_view line);
  void add_dropped(uint64_t n) { dropped_ += n; }

  const std::vector<std::string>& lines() const { return lines_; }
  uint64_t dropped() const { return dropped_; }
  uint64_t chars() const { return chars_; }

 private:
  bool store(std::string line);
  LogLimits limits_;
  std::vector<std::string> lines_;
  uint64_t chars_ = 0;
  uint64_t dropped_ = 0;
};

// A line as the store keeps it: well-formed, at most max characters, then "…" when cut.
std::string cut_line(std::string_view line, size_t max);

}  // namespace devtools::sandbox
