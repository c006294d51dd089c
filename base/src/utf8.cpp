#include "base/utf8.h"

namespace base::utf8 {

std::optional<Fault> first_fault(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      lo = b0 == 0xE0 ? 0xA0 : 0x80;
      hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      lo = b0 == 0xF0 ? 0x90 : 0x80;
      hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
      return Fault{i, 1, false};
    }
    for (size_t k = 1; k <= need; ++k) {
      if (i + k >= s.size()) return Fault{i, k, true};
      auto b = static_cast<unsigned char>(s[i + k]);
      if (b < lo || b > hi) return Fault{i, k, false};
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return std::nullopt;
}

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (auto f = first_fault(s)) {
    out.append(s.substr(0, f->index));
    out += "\xEF\xBF\xBD";
    s.remove_prefix(f->index + f->length);
  }
  out.append(s);
  return out;
}

}  // namespace base::utf8
