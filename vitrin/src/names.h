#pragma once
// Fixed sets of lower-case element names for the scans before parsing. A
// look-up first checks the name's length and first byte against the set.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vitrin::html {

template <size_t N>
class NameSet {
 public:
  constexpr explicit NameSet(const std::array<std::string_view, N>& names) : names_(names) {
    for (std::string_view n : names) {
      if (n.size() < 64) lengths_ |= uint64_t{1} << n.size();
      firsts_[static_cast<unsigned char>(n.front()) >> 6] |= uint64_t{1}
                                                             << (static_cast<unsigned char>(n.front()) & 63);
    }
  }
  constexpr bool contains(std::string_view name) const {
    if (name.empty() || name.size() >= 64 || !(lengths_ >> name.size() & 1)) return false;
    unsigned char f = static_cast<unsigned char>(name.front());
    if (!(firsts_[f >> 6] >> (f & 63) & 1)) return false;
    for (std::string_view n : names_)
      if (n == name) return true;
    return false;
  }

 private:
  std::array<std::string_view, N> names_;
  uint64_t lengths_ = 0;
  std::array<uint64_t, 4> firsts_{};
};

}  // namespace vitrin::html
