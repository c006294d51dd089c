/*
 * Walks a page once, tag by tag as an HTML tokenizer would, and builds a shorter copy in which
 * script and style bodies are cut out and longer runs of text are swapped for numbered marks. The
 * bodies and runs are kept beside the new text. Once that text is parsed, `restore_texts` or a
 * `TextRestorer` uses the numbers in the marks to put the runs back into the tree, and
 * `raw_body_text` parses a cut body by itself. The scanned page must outlive the runs, since those
 * without a CR are views into it.
 */
#include "raw_bodies.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "gumbo_parse.h"
#include "names.h"
#include "utf8.h"

namespace vitrin::html {
namespace {

// After input preprocessing a CR is a line feed.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Text up to "</name" followed by a space, '/' or '>'.
constexpr NameSet<6> kRawText{
    std::array<std::string_view, 6>{"title", "textarea", "xmp", "iframe", "noembed", "noframes"}};
// Tags after which the tokenizer's state depends on more than we follow.
constexpr NameSet<3> kStop{std::array<std::string_view, 3>{"select", "frameset", "plaintext"}};
// Inside svg/math: HTML elements that end the foreign content, and the
// integration points whose content follows HTML rules.
constexpr NameSet<55> kForeignStop{std::array<std::string_view, 55>{"b",          "big",
                                                                    "blockquote", "body",
                                                                    "br",         "center",
                                                                    "code",       "dd",
                                                                    "div",        "dl",
                                                                    "dt",         "em",
                                                                    "embed",      "h1",
                                                                    "h2",         "h3",
                                                                    "h4",         "h5",
                                                                    "h6",         "head",
                                                                    "hr",         "i",
                                                                    "img",        "li",
                                                                    "listing",    "menu",
                                                                    "meta",       "nobr",
                                                                    "ol",         "p",
                                                                    "pre",        "ruby",
                                                                    "s",          "small",
                                                                    "span",       "strong",
                                                                    "strike",     "sub",
                                                                    "sup",        "table",
                                                                    "tt",         "u",
                                                                    "ul",         "var",
                                                                    "font",       "foreignobject",
                                                                    "desc",       "title",
                                                                    "mi",         "mo",
                                                                    "mn",         "ms",
                                                                    "mtext",      "annotation-xml",
                                                                    "plaintext"}};

// `word` must be lower case already, because only the characters of `s` are folded.
bool starts_ci(std::string_view s, size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (lower(s[at + k]) != word[k]) return false;
  return true;
}

// The '<' of the end tag that closes a raw text body, or npos.
size_t end_tag(std::string_view s, size_t from, std::string_view name) {
  // The name must end here: for "title", "</titles>" is passed over and "</TITLE >" is found. A
  // page that ends in "</title" gives npos.
  for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
    size_t after = i + 2 + name.size();
    if (starts_ci(s, i + 2, name) && after < s.size() && (is_space(s[after]) || s[after] == '/' || s[after] == '>'))
      return i;
  }
  return std::string_view::npos;
}

struct Tag {
  std::string name;  // lower case
  bool self_closing = false;
  size_t end = 0;  // just past '>'
};

// The tag starting at `lt` ("<x" or "</x"), tokenized as the parser does; none at
// the end of the input.
std::optional<Tag> read_tag(std::string_view s, size_t lt) {
  const size_t n = s.size();
  // Reads `s[lt + 1]`, so the caller must have checked that a character follows the '<'.
  size_t p = lt + (s[lt + 1] == '/' ? 2 : 1);
  Tag t;
  while (p < n && !is_space(s[p]) && s[p] != '/' && s[p] != '>') t.name += lower(s[p++]);
  // Attributes are followed only to find the '>' that ends the tag: in <a title="x>y"> the first
  // '>' is inside a quoted value and is passed over. Attribute names and values are not kept.
  enum { BeforeName, Name, AfterName, BeforeValue, Double, Single, Unquoted, AfterQuoted, SelfClosing } st = BeforeName;
  for (; p < n; ++p) {
    char c = s[p];
    switch (st) {
      case BeforeName:
        if (is_space(c)) break;
        if (c == '/')
          st = SelfClosing;
        else if (c == '>')
          return t.end = p + 1, t;
        else
          st = Name;
        break;
      case Name:
        if (is_space(c))
          st = AfterName;
        else if (c == '/')
          st = SelfClosing;
        else if (c == '=')
          st = BeforeValue;
        else if (c == '>')
          return t.end = p + 1, t;
        break;
      case AfterName:
        if (is_space(c)) break;
        if (c == '/')
          st = SelfClosing;
        else if (c == '=')
          st = BeforeValue;
        else if (c == '>')
          return t.end = p + 1, t;
        else
          st = Name;
        break;
      case BeforeValue:
        if (is_space(c)) break;
        if (c == '"')
          st = Double;
        else if (c == '\'')
          st = Single;
        else if (c == '>')
          return t.end = p + 1, t;
        else
          st = Unquoted;
        break;
      case Double:
        if (c == '"') st = AfterQuoted;
        break;
      case Single:
        if (c == '\'') st = AfterQuoted;
        break;
      // A '/' here belongs to the value, so <svg class=a/> is not self-closing and opens an
      // element.
      case Unquoted:
        if (is_space(c))
          st = BeforeName;
        else if (c == '>')
          return t.end = p + 1, t;
        break;
      // With no space after the closing quote, as in a="1"b="2", `--p` undoes the loop's `++p` and
      // the same character is read again as the start of a name.
      case AfterQuoted:
        if (is_space(c))
          st = BeforeName;
        else if (c == '/')
          st = SelfClosing;
        else if (c == '>')
          return t.end = p + 1, t;
        else
          st = BeforeName, --p;
        break;
      case SelfClosing:
        if (c == '>') return t.self_closing = true, t.end = p + 1, t;
        st = BeforeName, --p;
        break;
    }
  }
  return std::nullopt;
}

bool is_alnum(char c) {
  return is_letter(c) || (c >= '0' && c <= '9');
}

// Whether the parser could give a text the mark itself: the byte, or a
// numeric character reference to it.
bool yields_mark(std::string_view s) {
  // The two numeric spellings are &#x10FFFD and &#1114109, with or without a semicolon or leading
  // zeros.
  if (s.find(kTextMark) != std::string_view::npos) return true;
  for (size_t i = s.find("&#"); i != std::string_view::npos; i = s.find("&#", i + 2)) {
    size_t k = i + 2;
    bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
    if (hex) ++k;
    uint32_t value = 0;
    bool any = false;
    for (; k < s.size(); ++k) {
      char c = lower(s[k]);
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (hex && c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else
        break;
      any = true;
      // The cap is one past the last code point. It keeps a long row of digits from wrapping round
      // to the mark's value, and a value that has reached it stays there.
      value = std::min<uint32_t>(value * (hex ? 16 : 10) + d, 0x110000);
    }
    if (any && value == 0x10FFFD) return true;
  }
  return false;
}

// ASCII bytes the parser copies into a text as they are (a CR becomes a LF).
constexpr std::array<bool, 128> kPlainAscii = [] {
  std::array<bool, 128> t{};
  for (int b = 0x20; b < 0x7F; ++b) t[static_cast<size_t>(b)] = true;
  t['\t'] = t['\n'] = t['\f'] = t['\r'] = true;
  t['&'] = t['<'] = false;
  return t;
}();

// The length of the character at `k` when the parser copies it into a text
// as it is (a CR becomes a LF); 0 for NUL, '&', invalid UTF-8 and the
// characters it replaces (controls, noncharacters).
size_t plain_length(std::string_view s, size_t k) {
  unsigned char b = static_cast<unsigned char>(s[k]);
  if (b < 0x80) return kPlainAscii[b] ? 1 : 0;
  size_t j = k;
  char32_t cp = utf8::next(s, j);
  // The last test ignores the plane and the lowest bit, so it finds the final two code points of
  // each plane, such as U+1FFFE and U+1FFFF. The mark U+10FFFD is not among them.
  if (cp == utf8::kInvalid || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
    return 0;
  return j - k;
}

// A run's index follows its mark in base 8192, most significant digit
// first: the last digit is one of U+6E00..U+8DFF, the others U+4E00..U+6DFF.
constexpr char32_t kDigit = 0x4E00, kLastDigit = 0x6E00;
constexpr size_t kBase = 0x2000;

// Digits come out least significant first and are written in reverse. Index 5 gives U+6E05 alone;
// index 8192 is 1 * 8192 + 0 and gives U+4E01 U+6E00. As only the last digit is in the upper
// range, a reader knows where the index ends even when similar characters follow.
void append_index(std::string& out, size_t index) {
  char32_t digits[8];
  size_t count = 0;
  digits[count++] = kLastDigit + static_cast<char32_t>(index % kBase);
  for (index /= kBase; index > 0; index /= kBase) digits[count++] = kDigit + static_cast<char32_t>(index % kBase);
  while (count > 0) utf8::append(out, digits[--count]);
}

// Characters of the mark for run `index`.
size_t mark_length(size_t index) {
  size_t n = 2;
  for (index /= kBase; index > 0; index /= kBase) ++n;
  return n;
}

}  // namespace

std::optional<WithoutBodies> remove_raw_bodies(std::string_view s, bool texts) {
  WithoutBodies out;
  // Everything in `s` before `copied` is already in `out.html` or was cut out. Text the walk
  // merely passes is copied later, with the next cut or at the end.
  size_t copied = 0;
  std::vector<std::string> foreign;  // open svg/math elements
  const size_t n = s.size();
  size_t i = 0;
  // Only the body is cut; both tags stay. `at` is taken after the text before the body is
  // appended, so it is an offset into the new text and the entries are in ascending order.
  auto remove = [&](size_t from, size_t to, bool style) {
    out.html.append(s.substr(copied, from - copied));
    out.removed.push_back({out.html.size(), style, std::string(s.substr(from, to - from))});
    copied = to;
  };
  // A mark that came from the page could not be told from ours, so then text is left alone and
  // only bodies are cut.
  if (texts && yields_mark(s)) texts = false;
  // Text of the data state in [from, to): runs of characters the parser
  // copies as they are (no '&', NUL or invalid UTF-8; CR becomes LF).
  auto shrink_text = [&](size_t from, size_t to) {
    if (from < 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) from = 3;  // a byte order mark stays
    size_t k = from;
    while (k < to) {
      // Letters right after a reference are skipped with it, since without a semicolon they may
      // belong to its name. In "&amp;hello world" the next run starts at "world".
      if (s[k] == '&') {  // a character reference ends within these
        ++k;
        while (k < to && (is_alnum(s[k]) || s[k] == '#' || s[k] == ';')) ++k;
        continue;
      }
      if (!plain_length(s, k)) {
        size_t j = k;
        if (utf8::next(s, j) != utf8::kInvalid) {
          k = j;
        } else {  // the parser starts again at the next ASCII byte
          ++k;
          while (k < to && static_cast<unsigned char>(s[k]) >= 0x80) ++k;
        }
        continue;
      }
      while (k < to && is_space(s[k])) ++k;
      // A text of nothing but whitespace leaves `chars` at 0 and gets no mark.
      size_t first = k, chars = 0;
      bool cr = false;
      while (k < to) {
        if (k + 8 <= to) {  // eight printable ASCII bytes other than '&' at a time
          uint64_t x;
          std::memcpy(&x, s.data() + k, 8);
          constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
          uint64_t amp = x ^ (kOnes * '&');
          // Sets the high bit for a byte that is below 0x20, is 0x7F or above, or is '&'. A borrow
          // or carry can spread only out of a byte that is flagged anyway, so the test as a whole
          // is exact. One such byte sends the block to the slower steps below. '<' needs no test,
          // because the range ends before the next '<'.
          if (!((((x - kOnes * 0x20) & ~x) | (x + kOnes) | x | ((amp - kOnes) & ~amp)) & kHigh)) {
            k += 8;
            chars += 8;
            continue;
          }
        }
        unsigned char b = static_cast<unsigned char>(s[k]);
        if (b < 0x80) {
          if (!kPlainAscii[b]) break;
          cr |= b == '\r';
          ++k;
        } else if (size_t len = plain_length(s, k)) {
          k += len;
        } else {
          break;
        }
        ++chars;
      }
      // The parser's work goes with the characters it reads; a run only a
      // little longer than its mark stays.
      size_t index = out.texts.runs.size();
      // For the first 8192 runs this asks for at least four characters. A shorter run stays in the
      // page: `copied` is not moved, so a later append takes it along.
      if (chars < mark_length(index) + 2) continue;
      out.html.append(s.substr(copied, first - copied));
      out.html += kTextMark;
      append_index(out.html, index);
      std::string_view run = s.substr(first, k - first);
      if (cr) {
        // A deque does not move its elements when it grows at the end, so the views in `runs` stay
        // valid. In a growing vector, short strings would move together with their characters.
        std::string& lf = out.texts.normalised.emplace_back();
        // CR LF becomes one line feed, and so does a lone CR: "a\r\nb\rc" gives "a\nb\nc".
        for (size_t r = 0; r < run.size(); ++r) {
          lf += run[r] == '\r' ? '\n' : run[r];
          if (run[r] == '\r' && r + 1 < run.size() && run[r + 1] == '\n') ++r;
        }
        run = lf;
      }
      out.texts.runs.push_back(run);
      copied = k;
    }
  };
  // At the top of the loop `i` is outside any tag, comment or raw body. A `break` gives up on the
  // rest of the page, which is copied unchanged after the loop; what was cut before stays cut.
  while (i < n) {
    size_t lt = s.find('<', i);
    if (texts) shrink_text(i, lt == std::string_view::npos ? n : lt);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    char c = s[lt + 1];
    if (c == '!') {
      if (s.compare(lt, 4, "<!--") == 0) {
        if (lt + 4 < n && (s[lt + 4] == '>' || s.compare(lt + 4, 2, "->") == 0)) break;
        size_t a = s.find("-->", lt + 4), b = s.find("--!>", lt + 4);
        // npos is the largest value, so `min` takes the end that was found, or the earlier of two.
        // In "<!--a--!>b-->" the ends are 9 and 13, and the comment stops at 9.
        size_t end = std::min(a == std::string_view::npos ? a : a + 3, b == std::string_view::npos ? b : b + 4);
        if (end == std::string_view::npos) break;
        i = end;
        continue;
      }
      // In foreign content this opens a section whose text may hold '<' and '>'. Elsewhere it is a
      // bogus comment and ends at the first '>'.
      if (!foreign.empty() && s.compare(lt, 9, "<![CDATA[") == 0) break;
      size_t end = s.find('>', lt + 2);  // doctype or bogus comment
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (c == '?' || (c == '/' && lt + 2 < n && !is_letter(s[lt + 2]))) {
      if (c == '/' && s[lt + 2] == '>') {
        i = lt + 3;
        continue;
      }
      size_t end = s.find('>', lt + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (!is_letter(c) && c != '/') {
      i = lt + 1;
      continue;
    }
    auto tag = read_tag(s, lt);
    if (!tag) break;
    i = tag->end;
    bool closing = c == '/';
    // While an svg or math element is open, script and style tags are treated like other foreign
    // elements: the `continue` below comes before the raw text branches, so their bodies are not
    // cut.
    if (!foreign.empty()) {
      if (closing) {
        auto it = std::find(foreign.rbegin(), foreign.rend(), tag->name);
        if (it == foreign.rend()) break;
        // Drops the matching element and whatever is open inside it. With {svg, g, path} and
        // "</g>", `rend() - it` is 2, so one entry is left. HTML rules apply again once the list
        // is empty.
        foreign.resize(static_cast<size_t>(foreign.rend() - it) - 1);
      } else if (kForeignStop.contains(tag->name)) {
        break;
      } else if (!tag->self_closing) {
        foreign.push_back(tag->name);
      }
      continue;
    }
    if (closing) continue;
    const std::string& name = tag->name;
    if (name == "script" || name == "style") {
      size_t end = end_tag(s, i, name);
      if (end == std::string_view::npos) break;
      std::string_view body = s.substr(i, end - i);
      if (name == "script") {
        // "<!--" starts the escaped states, where "</script" may not end it.
        if (body.find("<!--") != std::string_view::npos) break;
        // A script stays whole if its start tag has "json" in any letter case, or an '&', since a
        // character reference could spell part of that word.
        std::string_view start = s.substr(lt, i - lt);
        bool keep = start.find('&') != std::string_view::npos;
        for (size_t k = 0; !keep && k + 4 <= start.size(); ++k) keep = starts_ci(start, k, "json");
        if (!keep && !body.empty()) remove(i, end, false);
      } else if (!body.empty()) {
        remove(i, end, true);
      }
      // Goes on at the '<' of the end tag, so the body is not scanned for tags or text runs even
      // when it was kept.
      i = end;
    } else if (kRawText.contains(name)) {
      size_t end = end_tag(s, i, name);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (kStop.contains(name)) {
      break;
    } else if ((name == "svg" || name == "math") && !tag->self_closing) {
      foreign.push_back(name);
    }
  }
  if (out.removed.empty() && out.texts.runs.empty()) return std::nullopt;
  out.html.append(s.substr(copied));
  return out;
}

namespace {

// `text` with every mark replaced by its run, into `out`; false when a mark
// is malformed or names a run already used.
bool restore_marks(std::string_view text, const TextRuns& texts, std::vector<bool>& used, std::string& out,
                   size_t& restored) {
  out.clear();
  size_t copied = 0;
  for (size_t at = text.find(kTextMark); at != std::string_view::npos; at = text.find(kTextMark, copied)) {
    size_t p = at + kTextMark.size(), index = 0;
    while (true) {
      if (p >= text.size()) return false;
      char32_t d = utf8::next(text, p);
      if (d >= kDigit && d < kDigit + kBase) {
        index = index * kBase + (d - kDigit);
        // Stops a long row of leading digits before `index` can overflow. The exact bound is
        // checked after the last digit.
        if (index > texts.runs.size()) return false;
      } else if (d >= kLastDigit && d < kLastDigit + kBase) {
        index = index * kBase + (d - kLastDigit);
        break;
      } else {
        return false;
      }
    }
    if (index >= texts.runs.size() || used[index]) return false;
    used[index] = true;
    ++restored;
    out.append(text.substr(copied, at - copied));
    out += texts.runs[index];
    copied = p;
  }
  out.append(text.substr(copied));
  return true;
}

}  // namespace

bool TextRestorer::restore(GumboNode* text) {
  const char* t = text->v.text.text;
  if (!std::strstr(t, kTextMark.data())) return true;
  if (!restore_marks(t, texts_, used_, buffer_, restored_)) return false;
  // `buffer_` is cleared and filled again for the next marked node, so the node gets the arena's
  // copy and not a pointer into the buffer.
  text->v.text.text = arena_.copy(buffer_);
  return true;
}

bool restore_texts(GumboNode* root, const TextRuns& texts, Arena& arena) {
  TextRestorer restorer(texts, arena);
  // An explicit stack keeps deep pages off the call stack. The order of visits does not matter, as
  // each mark names its run.
  std::vector<GumboNode*> stack{root};
  while (!stack.empty()) {
    GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT) {
      if (!restorer.restore(n)) return false;
      continue;
    }
    const GumboVector* kids = children_of(n);
    if (!kids) continue;
    for (unsigned i = 0; i < kids->length; ++i) stack.push_back(static_cast<GumboNode*>(kids->data[i]));
  }
  // Catches marks that ended up outside text nodes, such as in a comment: no node gave them back,
  // so the count falls short.
  return restorer.complete();
}

std::string raw_body_text(const Removed& r) {
  std::string doc = r.style ? "<style>" : "<script>";
  doc += r.body;
  doc += r.style ? "</style>" : "</script>";
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  Arena arena;
  GumboOutput* o = parse_in(arena, options, doc);
  if (!o) return r.body;
  std::string text;
  // html > head > script|style > text pieces
  const GumboNode* head = static_cast<const GumboNode*>(o->root->v.element.children.data[0]);
  if (head->v.element.children.length > 0) {
    const GumboNode* el = static_cast<const GumboNode*>(head->v.element.children.data[0]);
    const GumboVector& kids = el->v.element.children;
    for (unsigned k = 0; k < kids.length; ++k) {
      auto* t = static_cast<const GumboNode*>(kids.data[k]);
      if (t->type == GUMBO_NODE_TEXT || t->type == GUMBO_NODE_WHITESPACE || t->type == GUMBO_NODE_CDATA)
        text += t->v.text.text;
    }
  }
  // `text` owns its characters, so it outlives the arena and the tree parsed into it.
  return text;
}

}  // namespace vitrin::html
