#pragma once
// Removes the bodies of <script> and <style> elements before parsing: the
// parser reads them a character at a time and no reader looks at them
// (JSON-LD scripts are kept). The tokenizer states are followed exactly; at
// anything not followed (a <select>, <frameset> or <plaintext>, an escaped
// script, foreign content that changes the rules, an unclosed body) the rest
// of the page is kept as it is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vitrin::html {

struct Removed {
  size_t at = 0;  // where the body was in the returned text (just past the start tag)
  bool style = false;
  std::string body;
};

struct WithoutBodies {
  std::string html;
  std::vector<Removed> removed;  // by `at`
};

// None when nothing was removed.
std::optional<WithoutBodies> remove_raw_bodies(std::string_view html);

// The text the parser gives a <script> (or <style>) element with this body.
std::string raw_body_text(const Removed& r);

}  // namespace vitrin::html
