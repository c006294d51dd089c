#pragma once
// A plugin's bearer token: only parse makes one, so every token held has the
// accepted form.
#include <optional>
#include <string>
#include <string_view>

namespace plugins {

class Token {
 public:
  // 16 to 512 characters of ASCII letters, digits and + - . / = _ ~.
  static std::optional<Token> parse(std::string_view text);
  const std::string& text() const { return text_; }
  bool operator==(const Token&) const = default;

 private:
  explicit Token(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace plugins
