/*
 * Compiles a small subset of CSS selectors and tests elements against them. `Parser` reads the
 * text once from left to right and stores each selector of the comma-separated list with its
 * rightmost compound first. Matching tries that compound on the element itself and then climbs the
 * parents for the others, so an element that fails the first compound is turned down without a
 * look at its ancestors.
 */
#include <gumbo.h>

#include <cstdio>
#include <cstdlib>

#include "vitrin/html.h"

namespace vitrin::html {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
// Bytes from 0x80 up are accepted, so UTF-8 names are read whole. A backslash is not, so CSS
// escapes do not compile.
bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  // An empty entry is an error, so "a,,b" and "a," do not compile. On failure `out` may hold the
  // entries read so far.
  bool list(std::vector<Selector::Complex>& out) {
    while (true) {
      skip_space();
      Selector::Complex complex;
      if (!complex_selector(complex)) return false;
      out.push_back(std::move(complex));
      skip_space();
      if (at_end()) return true;
      if (t_[i_] != ',') return fail("expected ','");
      ++i_;
    }
  }
  const std::string& error() const { return error_; }

 private:
  bool at_end() const { return i_ >= t_.size(); }
  void skip_space() {
    while (!at_end() && is_space(t_[i_])) ++i_;
  }
  bool fail(std::string why) {
    error_ = why + " at " + std::to_string(i_);
    return false;
  }
  std::string ident() {
    std::string s;
    while (!at_end() && ident_char(t_[i_])) s += t_[i_++];
    return s;
  }

  bool complex_selector(Selector::Complex& out) {
    std::vector<Selector::Compound> left_to_right;
    std::vector<bool> child;  // combinator before compound k (k >= 1)
    while (true) {
      Selector::Compound c;
      if (!compound(c)) return false;
      left_to_right.push_back(std::move(c));
      // Whitespace alone is a combinator too. `before` tells "a b", where the position moved, from
      // "a:b", where it did not and the ':' is an error.
      size_t before = i_;
      skip_space();
      if (at_end() || t_[i_] == ',') break;
      if (t_[i_] == '>') {
        ++i_;
        skip_space();
        child.push_back(true);
      } else if (i_ > before) {
        child.push_back(false);
      } else {
        return fail("unexpected character");
      }
    }
    // For "ul > li a", `child` is {true, false}: `li` is marked as a child of `ul`, `a` is not
    // marked, and the stored order is a, li, ul. The flags are set before the reversal because
    // `child` is in reading order.
    for (size_t k = 1; k < left_to_right.size(); ++k) left_to_right[k].child_of_next = child[k - 1];
    out.assign(left_to_right.rbegin(), left_to_right.rend());
    return true;
  }

  // `tag` stays empty for '*' and for a compound of attributes alone, which then fits any tag.
  bool compound(Selector::Compound& c) {
    bool any = false;
    if (!at_end() && t_[i_] == '*') {
      ++i_;
      any = true;
    } else if (!at_end() && ident_char(t_[i_])) {
      for (char ch : ident()) c.tag += lower(ch);
      any = true;
    }
    while (!at_end() && t_[i_] == '[') {
      ++i_;
      skip_space();
      Selector::Attr a;
      for (char ch : ident()) a.name += lower(ch);
      if (a.name.empty()) return fail("expected an attribute name");
      skip_space();
      if (at_end()) return fail("unterminated attribute selector");
      if (t_[i_] == '~' || t_[i_] == '=') {
        if (t_[i_] == '~') {
          ++i_;
          if (at_end() || t_[i_] != '=') return fail("expected '='");
          a.op = Selector::Attr::Op::Includes;
        } else {
          a.op = Selector::Attr::Op::Equals;
        }
        ++i_;
        skip_space();
        if (at_end()) return fail("expected a value");
        char q = t_[i_];
        if (q == '"' || q == '\'') {
          // The string ends at the next quote of the same kind and knows no escapes, but may hold
          // ']' or the other quote. Unlike a bare value it may be empty.
          size_t end = t_.find(q, i_ + 1);
          if (end == std::string_view::npos) return fail("unterminated string");
          a.value = std::string(t_.substr(i_ + 1, end - i_ - 1));
          i_ = end + 1;
        } else {
          a.value = ident();
          if (a.value.empty()) return fail("expected a value");
        }
        skip_space();
      }
      if (at_end() || t_[i_] != ']') return fail("expected ']'");
      ++i_;
      c.attrs.push_back(std::move(a));
      any = true;
    }
    if (!any) return fail("expected a selector");
    return true;
  }

  std::string_view t_;
  size_t i_ = 0;
  std::string error_;
};

bool includes_word(std::string_view list, std::string_view word) {
  if (word.empty()) return false;
  for (char c : word)
    if (is_space(c)) return false;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_space(list[i])) ++i;
    size_t j = i;
    while (j < list.size() && !is_space(list[j])) ++j;
    if (list.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

bool compound_matches(const Selector::Compound& c, Element e) {
  if (!c.tag.empty() && tag_name(e) != c.tag) return false;
  for (const auto& a : c.attrs) {
    auto v = attr(e, a.name);
    if (!v) return false;
    if (a.op == Selector::Attr::Op::Equals && *v != a.value) return false;
    if (a.op == Selector::Attr::Op::Includes && !includes_word(*v, a.value)) return false;
  }
  return true;
}

Element parent_element(Element e) {
  const GumboNode* p = e->parent;
  return (p && p->type == GUMBO_NODE_ELEMENT) ? p : nullptr;
}

// Compounds from `k` on, right to left, against `e` and its ancestors. The
// recursion is bounded by the selector's length, not the document's depth.
bool matches_from(const Selector::Complex& cx, size_t k, Element e) {
  if (!compound_matches(cx[k], e)) return false;
  if (k + 1 == cx.size()) return true;
  for (Element a = parent_element(e); a; a = parent_element(a)) {
    if (matches_from(cx, k + 1, a)) return true;
    // A child combinator allows the direct parent only. Otherwise the climb goes on after a
    // failure higher up: for "x > y z" with z inside y inside y inside x, the inner y fails and
    // the outer one matches.
    if (cx[k].child_of_next) return false;
  }
  return false;
}

}  // namespace

std::optional<Selector> Selector::compile(std::string_view text, std::string* error) {
  Selector s;
  Parser p(text);
  if (!p.list(s.list_)) {
    if (error) *error = p.error();
    return std::nullopt;
  }
  return s;
}

bool Selector::matches(Element e) const {
  if (!e || e->type != GUMBO_NODE_ELEMENT) return false;
  for (const auto& cx : list_)
    if (matches_from(cx, 0, e)) return true;
  return false;
}

// `front()` is the rightmost compound, the one tested against the element itself. "div a, td a"
// gives "a"; "a, *" gives null. The pointer is into this selector and is valid no longer than it.
const std::string* Selector::sole_tag() const {
  const std::string* tag = nullptr;
  for (const auto& cx : list_) {
    const std::string& t = cx.front().tag;
    if (t.empty() || (tag && *tag != t)) return nullptr;
    tag = &t;
  }
  return tag;
}

// Ends the program when the text does not compile, where `compile` reports the error to its
// caller. The precision in "%.*s" is needed because a view need not be terminated.
Selector sel(std::string_view text) {
  std::string error;
  auto s = Selector::compile(text, &error);
  if (!s) {
    std::fprintf(stderr, "invalid selector \"%.*s\": %s\n", static_cast<int>(text.size()), text.data(), error.c_str());
    std::abort();
  }
  return std::move(*s);
}

}  // namespace vitrin::html
