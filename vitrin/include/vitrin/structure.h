#pragma once
// The page's own markup: the element that holds the article text, its
// markdown-like body, title, date and byline.
#include <cstdint>
#include <optional>
#include <string>

#include "vitrin/html.h"

namespace vitrin::structure {

struct Shape {
  std::optional<std::string> title;
  std::optional<std::string> body;
  uint64_t paragraphs = 0;
  uint64_t chars = 0;
  std::optional<std::string> published;
  std::optional<std::string> author;
  std::optional<std::string> element;  // "article" or "main"
  bool has_article = false;
  bool has_main = false;
  bool has_h1 = false;
  bool has_time = false;
};

struct WalkState {
  std::string body;
  uint64_t paragraphs = 0;
  uint64_t chars = 0;
};

Shape read(const html::Dom& dom);
// Appends the body of the element's children to `state` (without recursion).
void walk(html::Element element, WalkState& state);
// With `body` false only the paragraph and character counts are kept.
void walk(html::Element element, WalkState& state, bool body);

}  // namespace vitrin::structure
