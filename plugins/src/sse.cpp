#include "plugins/sse.h"

#include <cstring>

#include "base/utf8.h"

namespace plugins::sse {

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";
}

std::optional<SseError> SseParser::line(std::string_view text, std::vector<SseEvent>& out) {
  if (!base::utf8::is_valid(text)) return SseError{SseError::Kind::Utf8};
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

base::Result<std::vector<SseEvent>, SseError> SseParser::push(std::string_view piece) {
  std::vector<SseEvent> out;
  if (piece.empty()) return out;
  pending_.append(piece);
  if (!bom_settled_) {
    if (pending_.size() < kBom.size() && kBom.starts_with(pending_)) return out;
    if (pending_.starts_with(kBom)) pending_.erase(0, kBom.size());
    bom_settled_ = true;
    scanned_ = 0;
  }
  const char* base = pending_.data();
  const size_t size = pending_.size();
  size_t start = 0;  // start of the line being read
  size_t pos = scanned_;
  if (after_cr_ && pos < size) {
    after_cr_ = false;
    if (base[pos] == '\n') start = ++pos;
  }
  while (pos < size) {
    // The next line end: a line feed or a carriage return, whichever is first.
    const char* lf = static_cast<const char*>(std::memchr(base + pos, '\n', size - pos));
    size_t lf_at = lf ? static_cast<size_t>(lf - base) : size;
    const char* cr = static_cast<const char*>(std::memchr(base + pos, '\r', lf_at - pos));
    size_t end = cr ? static_cast<size_t>(cr - base) : lf_at;
    if (end == size) break;
    if (auto e = line(std::string_view(base + start, end - start), out)) return base::unexpected(*e);
    pos = end + 1;
    if (base[end] == '\r') {
      if (pos == size) {
        after_cr_ = true;
      } else if (base[pos] == '\n') {
        ++pos;
      }
    }
    start = pos;
  }
  pending_.erase(0, start);
  scanned_ = pending_.size();
  if (pending_.size() + data_.size() > limit_) return base::unexpected(SseError{SseError::Kind::TooLarge, limit_});
  return out;
}

}  // namespace plugins::sse
