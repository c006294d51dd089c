/*
 * Walks HTML text tag by tag and cuts out start tags that would nest deeper than a limit, without
 * building a tree. limit_depth keeps a stack of open element names and passes over comments,
 * declarations and raw text, so a '<' inside them is not taken for a tag. The output is copied in
 * slices between the cuts, and a page that loses no tag gives none, which tells the caller to use
 * its own text.
 */
#include "depth_guard.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vitrin::html {
namespace {

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

template <size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// Elements that never stay open.
constexpr std::array<std::string_view, 18> kVoid = {"area",  "base",  "br",     "col",      "embed",   "hr",
                                                    "img",   "input", "link",   "meta",     "param",   "source",
                                                    "track", "wbr",   "keygen", "basefont", "bgsound", "frame"};
// Elements closed by their next sibling or their parent: not counted.
constexpr std::array<std::string_view, 20> kImplied = {"p",  "li", "dt",    "dd",    "option", "optgroup", "tr",
                                                       "td", "th", "tbody", "thead", "tfoot",  "colgroup", "caption",
                                                       "rb", "rt", "rtc",   "rp",    "html",   "body"};
// Elements whose content is text up to their own end tag.
constexpr std::array<std::string_view, 10> kRawText = {"script", "style",   "textarea", "title",    "xmp",
                                                       "iframe", "noembed", "noframes", "noscript", "plaintext"};

// The needle must be in lower case and start with '<': only the text is lowered, and the search
// jumps from one '<' to the next.
size_t find_ci(std::string_view hay, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    i = hay.find('<', i);
    if (i == std::string_view::npos || i + needle.size() > hay.size()) return std::string_view::npos;
    bool match = true;
    for (size_t k = 0; k < needle.size() && match; ++k) match = lower(hay[i + k]) == needle[k];
    if (match) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> limit_depth(std::string_view html, size_t max_depth) {
  std::optional<std::string> out;
  size_t copied = 0;  // bytes of `html` already in `out`
  std::vector<std::string> open;
  // Number of svg and math elements in `open`. Only while it is above zero does "/>" close an
  // element; elsewhere the start tag counts as open.
  size_t foreign = 0;
  size_t i = 0;
  const size_t n = html.size();
  while (i < n) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    char c = html[lt + 1];
    if (html.compare(lt, 4, "<!--") == 0) {
      size_t end = html.find("-->", lt + 4);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (c == '!' || c == '?') {
      size_t end = html.find('>', lt + 2);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    bool closing = c == '/';
    size_t p = lt + (closing ? 2 : 1);
    // A '<' without a letter after it, as in "a < b", is text; the scan goes on one character
    // later.
    if (p >= n || !is_letter(html[p])) {
      i = lt + 1;
      continue;
    }
    std::string name;
    while (p < n && !is_space(html[p]) && html[p] != '/' && html[p] != '>') name += lower(html[p++]);
    // Attributes, with quoted values that may hold '>'.
    bool self_closing = false;
    while (p < n && html[p] != '>') {
      char a = html[p];
      if (a == '"' || a == '\'') {
        size_t q = html.find(a, p + 1);
        p = q == std::string_view::npos ? n : q + 1;
        continue;
      }
      self_closing = a == '/' && p + 1 < n && html[p + 1] == '>';
      ++p;
    }
    size_t tag_end = p < n ? p + 1 : n;
    i = tag_end;
    if (closing) {
      if (one_of(name, kImplied)) continue;
      auto it = std::find(open.rbegin(), open.rend(), name);
      // An end tag without an open partner changes nothing. Otherwise it also closes what was
      // opened after its partner: with div, span, b open, "</span>" leaves only div.
      if (it == open.rend()) continue;
      size_t keep = static_cast<size_t>(open.rend() - it) - 1;
      for (size_t k = keep; k < open.size(); ++k)
        if (open[k] == "svg" || open[k] == "math") --foreign;
      open.resize(keep);
      continue;
    }
    if (one_of(name, kRawText)) {
      // Nothing ends this element, so the rest of the page is text and holds no tags to count.
      if (name == "plaintext") break;
      size_t end = find_ci(html, "</" + name, tag_end);
      // Stops at the end tag, not past it. The next round reads it and ignores it, since raw-text
      // elements are never pushed.
      i = end == std::string_view::npos ? n : end;
      continue;
    }
    if (one_of(name, kVoid) || one_of(name, kImplied) || name == "head" || (self_closing && foreign > 0)) continue;
    // The cut tag is not pushed, so the stack never exceeds the limit. With a limit of 2,
    // "<b><i><u>x" becomes "<b><i>x".
    if (open.size() >= max_depth) {
      if (!out) out.emplace();
      out->append(html.substr(copied, lt - copied));
      copied = tag_end;
      continue;
    }
    if (name == "svg" || name == "math") ++foreign;
    open.push_back(std::move(name));
  }
  if (!out) return std::nullopt;
  out->append(html.substr(copied));
  return out;
}

}  // namespace vitrin::html
