/*
 * Holds the framing used on the worker pipes and the text repair and limits applied to what
 * crosses them. Outgoing payloads get a four-byte length in front; the reader collects arbitrary
 * chunks through feed and yields whole payloads from next, which callers repeat until it returns
 * nothing. The text helpers build on each other: lines are first made well-formed UTF-8, then cut
 * by character count, then kept or dropped by the log store.
 */
#include "devtools/sandbox/wire.h"

#include <string>

namespace devtools::sandbox {

std::string frame(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  uint32_t n = static_cast<uint32_t>(payload.size());
  // Lowest byte first, whatever the machine's byte order: 300 bytes is 0x012C and goes out as 2C
  // 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  out.append(payload);
  return out;
}

void FrameReader::feed(std::string_view bytes) {
  if (error_) return;
  // Consumed bytes are dropped cheaply when nothing is left over. Otherwise they are erased only
  // past 1 MiB, so the remaining tail is not moved on every feed.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > (1u << 20)) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

FrameReader::Next FrameReader::next() {
  // An error is permanent: once a length was wrong, the start of the next frame is unknown, so
  // feed ignores further input as well.
  if (error_) return {std::nullopt, error_};
  if (pending() < 4) return {};
  uint32_t n = 0;
  // The cast to unsigned char stops bytes from 0x80 up from being sign-extended and spoiling the
  // higher bits.
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(buf_[pos_ + i])) << (8 * i);
  // Checked before waiting for the payload, so a huge announced length fails at once instead of
  // buffering towards it.
  if (n > kMaxFrame) {
    error_ = "a frame of " + std::to_string(n) + " bytes is over the 16 MiB limit";
    buf_.clear();
    pos_ = 0;
    return {std::nullopt, error_};
  }
  // An incomplete frame is left in place, length included, and is read again from its start after
  // the next feed.
  if (pending() - 4 < n) return {};
  std::string payload = buf_.substr(pos_ + 4, n);
  pos_ += 4 + n;
  return {std::move(payload), std::nullopt};
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i], or 0.
size_t sequence_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  // C0 and C1 are left out because they could only encode values below 0x80, which must take one
  // byte.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses encodings longer than needed and values beyond Unicode: E0 80 80 gives 0, and F4 90 80
  // 80 gives 0x110000.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

}  // namespace

// Text that is already well-formed comes back unchanged. For E2 82 41 the lead and 82 become one
// replacement character, and 41 stays as "A".
std::string well_formed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t n = sequence_at(text, i);
    if (n == 0) {
      out.append(kReplacement);
      // A valid lead byte takes its continuation bytes with it (an encoded
      // surrogate is one replacement); any other byte is replaced alone.
      unsigned char lead = static_cast<unsigned char>(text[i]);
      size_t len = lead >= 0xC2 && lead <= 0xDF   ? 2
                   : lead >= 0xE0 && lead <= 0xEF ? 3
                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                  : 1;
      ++i;
      for (size_t k = 1; k < len && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; ++k) ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

namespace {

// Returns -1 for a non-hex digit or fewer than four characters, which no surrogate range test can
// match.
int hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string paired_escapes(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  size_t i = 0;
  while (i < json.size()) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out.push_back(json[i++]);
      continue;
    }
    if (json[i + 1] != 'u') {
      // Both characters are taken together so that an escaped backslash followed by "u" is not
      // mistaken for the start of a Unicode escape.
      out.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    int c = hex4(json, i + 2);
    // A pair needs 12 characters, two escapes of six.
    if (c >= 0xD800 && c <= 0xDBFF && i + 12 <= json.size() && json[i + 6] == '\\' && json[i + 7] == 'u') {
      int d = hex4(json, i + 8);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        out.append(json.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      out.append("\\ufffd");
      i += 6;
      continue;
    }
    out.append(json.substr(i, 2));
    i += 2;
  }
  return out;
}

// Counts bytes that are not continuation bytes, which equals the number of code points in
// well-formed text.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view first_chars(std::string_view text, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls on the first byte of a character, so none is split: "aéb" with max 2 keeps
      // three bytes. The view points into the caller's text and must not outlive it.
      if (chars == max) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// The ellipsis comes on top of the limit, so a cut line has max + 1 characters: "abcdefg" with max
// 5 becomes "abcde…". A line of exactly max characters is untouched.
std::string cut_line(std::string_view line, size_t max) {
  std::string clean = well_formed(line);
  std::string_view kept = first_chars(clean, max);
  if (kept.size() == clean.size()) return clean;
  std::string out(kept);
  out.append("\xE2\x80\xA6");
  return out;
}

bool LogStore::add(std::string_view level, std::string_view text) {
  std::string line;
  line.reserve(level.size() + 2 + text.size());
  line.append(level).append(": ").append(text);
  return store(cut_line(line, limits_.max_line_chars));
}

bool LogStore::add_line(std::string_view line) {
  return store(cut_line(line, limits_.max_line_chars));
}

// Both limits must hold, and a refused line does not close the store. With room for 10 characters,
// lines of 8, 5 and 2 leave the first and third kept and one counted as dropped.
bool LogStore::store(std::string line) {
  uint64_t n = char_count(line);
  if (lines_.size() < limits_.max_lines && chars_ + n <= limits_.max_chars) {
    chars_ += n;
    lines_.push_back(std::move(line));
    return true;
  }
  ++dropped_;
  return false;
}

}  // namespace devtools::sandbox
