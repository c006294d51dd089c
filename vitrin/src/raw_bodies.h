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

struct GumboInternalNode;

namespace vitrin::html {

class Arena;

struct Removed {
  size_t at = 0;  // where the body was in the returned text (just past the start tag)
  bool style = false;
  std::string body;
};

// Runs of page text are also replaced by a mark: kTextMark (U+10FFFD, a
// private-use character the parser keeps as it is) and the run's index in
// `width` letters. The mark goes where the run's first character
// other than whitespace was; from there to the end of the run the parser
// treats every character alike, so the tree is the same and the text node
// holds the mark in place of the run (restored by `restore_texts`).
inline constexpr std::string_view kTextMark = "\xF4\x8F\xBF\xBD";

struct TextRuns {
  std::vector<std::string> runs;  // as the parser gives them
  unsigned width = 0;             // letters of an index
};

struct WithoutBodies {
  std::string html;
  std::vector<Removed> removed;  // by `at`
  TextRuns texts;
};

// None when nothing was removed or replaced. `texts`: whether runs of text are replaced.
std::optional<WithoutBodies> remove_raw_bodies(std::string_view html, bool texts = true);

// Puts the runs back into the parsed tree; false when a mark is not where it
// belongs (every run goes back exactly once, into a text node).
bool restore_texts(GumboInternalNode* root, const TextRuns& texts, Arena& arena);

// The text the parser gives a <script> (or <style>) element with this body.
std::string raw_body_text(const Removed& r);

}  // namespace vitrin::html
