#include "plugins/sse.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace plugins::sse {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Plain ASCII is checked eight bytes at a time; the rest by the full decoder.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  for (uint64_t word; i + 8 <= s.size(); i += 8) {
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < s.size() && !(static_cast<unsigned char>(s[i]) & 0x80)) ++i;
  return i == s.size() || base::utf8::is_valid(s.substr(i));
}

}  // namespace

std::optional<SseError> SseParser::line(std::string_view text, std::vector<SseEvent>& out) {
  if (!valid_utf8(text)) return SseError{SseError::Kind::Utf8};
  if (text.empty()) {
    if (has_data_) out.push_back({event_ && !event_->empty() ? std::move(*event_) : "message", std::move(data_)});
    event_.reset();
    data_.clear();
    has_data_ = false;
    return std::nullopt;
  }
  if (text[0] == ':') return std::nullopt;
  std::string_view name = text, value;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    name = text.substr(0, colon);
    value = text.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  }
  if (name == "data") {
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
    if (data_.size() > limit_) return SseError{SseError::Kind::TooLarge, limit_};
  } else if (name == "event") {
    event_ = std::string(value);
  }
  return std::nullopt;
}

namespace {

// The first line end at or after `pos`: a line feed or a carriage return.
size_t line_end(std::string_view buf, size_t pos) {
  const char* base = buf.data();
  const char* lf = static_cast<const char*>(std::memchr(base + pos, '\n', buf.size() - pos));
  size_t lf_at = lf ? static_cast<size_t>(lf - base) : buf.size();
  const char* cr = static_cast<const char*>(std::memchr(base + pos, '\r', lf_at - pos));
  return cr ? static_cast<size_t>(cr - base) : lf_at;
}

}  // namespace

std::optional<SseError> SseParser::scan(std::string_view buf, size_t& start, std::vector<SseEvent>& out) {
  size_t pos = start;
  if (after_cr_ && pos < buf.size()) {
    after_cr_ = false;
    if (buf[pos] == '\n') start = ++pos;
  }
  // The next carriage return is looked for once, not once per line: streams
  // rarely hold any.
  const char* base = buf.data();
  auto find_cr = [&](size_t from) {
    const char* cr = static_cast<const char*>(std::memchr(base + from, '\r', buf.size() - from));
    return cr ? static_cast<size_t>(cr - base) : buf.size();
  };
  size_t next_cr = pos < buf.size() ? find_cr(pos) : buf.size();
  while (pos < buf.size()) {
    if (next_cr < pos) next_cr = find_cr(pos);
    const char* lf = static_cast<const char*>(std::memchr(base + pos, '\n', next_cr - pos));
    size_t end = lf ? static_cast<size_t>(lf - base) : next_cr;
    if (end == buf.size()) break;
    if (auto e = line(buf.substr(start, end - start), out)) return e;
    pos = end + 1;
    if (buf[end] == '\r') {
      if (pos == buf.size()) {
        after_cr_ = true;
      } else if (buf[pos] == '\n') {
        ++pos;
      }
    }
    start = pos;
  }
  return std::nullopt;
}

base::Result<std::vector<SseEvent>, SseError> SseParser::push(std::string_view piece) {
  std::vector<SseEvent> out;
  if (piece.empty()) return out;
  if (!bom_settled_) {
    pending_.append(piece);
    if (pending_.size() < kBom.size() && kBom.starts_with(pending_)) return out;
    if (pending_.starts_with(kBom)) pending_.erase(0, kBom.size());
    bom_settled_ = true;
    std::string first = std::move(pending_);
    pending_.clear();
    return push_settled(first, out);
  }
  return push_settled(piece, out);
}

base::Result<std::vector<SseEvent>, SseError> SseParser::push_settled(std::string_view piece,
                                                                      std::vector<SseEvent>& out) {
  size_t start = 0;
  if (!pending_.empty()) {
    // The unfinished line holds no line end: it ends at the piece's first one.
    size_t end = piece.empty() ? 0 : line_end(piece, 0);
    pending_.append(piece.substr(0, end));
    if (end == piece.size()) {
      piece = {};
    } else {
      if (auto e = line(pending_, out)) return base::unexpected(*e);
      pending_.clear();
      start = end + 1;
      if (piece[end] == '\r') after_cr_ = true;
    }
  }
  if (pending_.empty() && start <= piece.size()) {
    if (auto e = scan(piece, start, out)) return base::unexpected(*e);
    pending_.assign(piece.substr(start));
  }
  if (pending_.size() + data_.size() > limit_) return base::unexpected(SseError{SseError::Kind::TooLarge, limit_});
  return out;
}

}  // namespace plugins::sse
