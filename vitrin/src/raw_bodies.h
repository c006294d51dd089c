#pragma once
// Removes the bodies of <script> and <style> elements before parsing: the
// parser reads them a character at a time and no reader looks at them
// (JSON-LD scripts are kept). The tokenizer states are followed exactly; at
// anything not followed (a <select>, <frameset> or <plaintext>, an escaped
// script, foreign content that changes the rules, an unclosed body) the rest
// of the page is kept as it is.
#include <cstddef>
#include <deque>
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
// private-use character the parser keeps as it is) and the run's index. The mark goes where the run's first character
// other than whitespace was; from there to the end of the run the parser
// treats every character alike, so the tree is the same and the text node
// holds the mark in place of the run (restored by `restore_texts`).
inline constexpr std::string_view kTextMark = "\xF4\x8F\xBF\xBD";

struct TextRuns {
  std::vector<std::string_view> runs;  // as the parser gives them: in the scanned text, or in `normalised`
  std::deque<std::string> normalised;  // runs with CRs, as line feeds
};

struct WithoutBodies {
  std::string html;
  std::vector<Removed> removed;  // by `at`
  TextRuns texts;
};

// None when nothing was removed or replaced. The runs point into `html`. `texts`: whether runs of text are replaced.
std::optional<WithoutBodies> remove_raw_bodies(std::string_view html, bool texts = true);

// Puts runs back into text nodes, one node at a time: every run goes back
// exactly once, into a text node.
class TextRestorer {
 public:
  TextRestorer(const TextRuns& texts, Arena& arena) : texts_(texts), arena_(arena), used_(texts.runs.size()) {}
  // False when a mark in this text node is malformed or was seen before.
  bool restore(GumboInternalNode* text);
  // Whether every run went back.
  bool complete() const { return restored_ == texts_.runs.size(); }

 private:
  const TextRuns& texts_;
  Arena& arena_;
  std::vector<bool> used_;
  size_t restored_ = 0;
  std::string buffer_;
};

// Puts the runs back into the whole tree; false when a mark is not where it
// belongs.
bool restore_texts(GumboInternalNode* root, const TextRuns& texts, Arena& arena);

// The text the parser gives a <script> (or <style>) element with this body.
std::string raw_body_text(const Removed& r);

}  // namespace vitrin::html
