#pragma once
// UTF-8 encoding, decoding and validation (well-formed UTF-8 only: no
// overlong forms, surrogates or values above U+10FFFF).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Step {
  char32_t c;  // kReplacement for a byte that does not start a valid sequence
  size_t len;  // bytes consumed (1 for an invalid byte)
  bool valid;
};

// Decodes the code point that starts at byte `i` (i < bytes.size()).
Step decode(std::string_view bytes, size_t i);

// The start of the code point that ends just before byte `i` (i > 0); i - 1
// when the bytes before `i` do not end a valid sequence.
size_t back(std::string_view bytes, size_t i);

// Appends the UTF-8 form of `c` (a code point up to U+10FFFF).
void append(std::string& out, char32_t c);

bool is_valid(std::string_view bytes);

struct Fault {
  size_t index;    // where the bad sequence starts
  size_t length;   // bytes it covers (1 to 3)
  bool truncated;  // the text ends inside a sequence
};

// The first ill-formed sequence, measured as the Encoding Standard's decoder
// does (the maximal subpart of a valid sequence).
std::optional<Fault> first_fault(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string sanitize(std::string_view bytes);

}  // namespace base::utf8
