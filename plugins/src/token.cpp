#include "plugins/token.h"

#include <algorithm>

namespace plugins {

std::optional<Token> Token::parse(std::string_view text) {
  if (text.size() < 16 || text.size() > 512) return std::nullopt;
  bool ok = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '/' || c == '=' || c == '_' || c == '~';
  });
  if (!ok) return std::nullopt;
  return Token(std::string(text));
}

}  // namespace plugins
