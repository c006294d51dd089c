/*
 * Picks the main content element of an HTML page and writes its text as Markdown, along with a
 * title, publish time and author. `read` runs `walk` over each candidate in counting mode, keeps
 * the one with the most paragraph characters, then walks that one again to write the body. Both
 * passes share one traversal and one skip list, so the numbers that elect an element are the ones
 * reported for it. What the element doesn't supply is then looked up in the whole document.
 */
#include "vitrin/structure.h"

#include <gumbo.h>

#include <algorithm>
#include <array>

#include "vitrin/text.h"

namespace vitrin::structure {
namespace {

using html::Element;

constexpr std::array<std::string_view, 24> kSkipped = {
    "nav",    "svg",    "form",   "menu",   "style",  "aside",    "input",    "table",
    "video",  "audio",  "embed",  "script", "footer", "header",   "button",   "select",
    "iframe", "figure", "dialog", "canvas", "object", "noscript", "template", "textarea"};
constexpr std::array<std::string_view, 6> kSkippedRoles = {"banner",     "search",      "dialog",
                                                           "navigation", "contentinfo", "complementary"};

// True for an element whose whole subtree is left out. `hidden` counts with any value, while
// `aria-hidden` must be exactly "true"; a `role` is compared as one whole string.
bool skipped(Element e, const std::string& name) {
  if (std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end()) return true;
  if (html::attr(e, "hidden")) return true;
  if (auto v = html::attr(e, "aria-hidden"); v && *v == "true") return true;
  if (auto r = html::attr(e, "role");
      r && std::find(kSkippedRoles.begin(), kSkippedRoles.end(), *r) != kSkippedRoles.end())
    return true;
  return false;
}

std::optional<std::string> clean_text(Element e) {
  return text::clean(html::raw_text(e));
}

void rtrim(std::string& s) {
  // Only ASCII whitespace is ever appended by the walk; page text is squashed.
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
}

// Trims only line feeds at the ends, so the indentation of the first code line survives: "\n\n
// a\n" gives "  a".
std::string pre_text(Element e) {
  std::string raw = html::raw_text(e);
  size_t b = 0, end = raw.size();
  while (b < end && raw[b] == '\n') ++b;
  while (end > b && raw[end - 1] == '\n') --end;
  return raw.substr(b, end - b);
}

// The text inside an element: its one text child as it is, or `raw_text` in `buffer`.
std::string_view text_in(Element e, std::string& buffer) {
  // The returned view points into the parse tree or into `buffer`, so it lasts only until `buffer`
  // is written again. A lone text child, read in place, needs no new string.
  const GumboVector& kids = e->v.element.children;
  if (kids.length == 1) {
    auto* only = static_cast<const GumboNode*>(kids.data[0]);
    if (only->type == GUMBO_NODE_TEXT || only->type == GUMBO_NODE_CDATA || only->type == GUMBO_NODE_WHITESPACE)
      return only->v.text.text;
  }
  buffer = html::raw_text(e);
  return buffer;
}

}  // namespace

void walk(Element element, WalkState& st) {
  walk(element, st, true);
}

void walk(Element element, WalkState& st, bool body) {
  // Frames: an element whose children are being walked, the next child, and
  // the body length when a list started (to add its closing line feed).
  struct Frame {
    const GumboVector* kids;
    unsigned next = 0;
    bool list = false;
    size_t body_before = 0;
  };
  if (!element || (element->type != GUMBO_NODE_ELEMENT && element->type != GUMBO_NODE_TEMPLATE)) return;
  std::vector<Frame> stack;
  stack.push_back({&element->v.element.children});
  std::string name, raw;
  while (!stack.empty()) {
    // `f` refers into `stack`, and a push_back can move the frames; the child index is therefore
    // advanced before anything is pushed, and `f` isn't used after that.
    Frame& f = stack.back();
    if (f.next >= f.kids->length) {
      // In counting mode the body stays empty, so this adds nothing; in writing mode a list that
      // wrote nothing gets no blank line either.
      if (f.list && st.body.size() > f.body_before) st.body += '\n';
      stack.pop_back();
      continue;
    }
    Element c = static_cast<Element>(f.kids->data[f.next++]);
    if (c->type != GUMBO_NODE_ELEMENT && c->type != GUMBO_NODE_TEMPLATE) continue;
    if (c->v.element.tag != GUMBO_TAG_UNKNOWN)
      name = gumbo_normalized_tagname(c->v.element.tag);
    else
      name = html::tag_name(c);
    if (skipped(c, name)) continue;
    if (name == "p") {
      // Both branches must yield the same numbers: `squashed_chars` counts what `clean_text` and
      // `char_count` would, without building the cleaned string.
      if (!body) {  // only the counts
        if (size_t n = text::squashed_chars(text_in(c, raw))) {
          st.paragraphs += 1;
          st.chars += n;
        }
      } else if (auto t = clean_text(c)) {
        st.paragraphs += 1;
        st.chars += text::char_count(*t);
        st.body += *t;
        st.body += "\n\n";
      }
    } else if (name == "h1") {
      // The title comes from the h1 look-up.
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '2' && name[1] <= '6') {
      if (!body) continue;
      // The digit in the tag gives the number of marks: an h3 reading "Setup" becomes "### Setup".
      if (auto t = clean_text(c)) st.body += std::string(static_cast<size_t>(name[1] - '0'), '#') + " " + *t + "\n\n";
    } else if (name == "ul" || name == "ol") {
      size_t before = st.body.size();
      stack.push_back({&c->v.element.children, 0, true, before});
    } else if (name == "li") {
      if (!body) continue;
      // The item is flattened to one line and not descended into, so a list nested in it joins
      // that line and its paragraphs are counted in neither mode.
      if (auto t = clean_text(c)) st.body += "- " + *t + "\n";
    } else if (name == "hr") {
      if (body) st.body += "---\n\n";
    } else if (name == "pre") {
      if (!body) continue;
      std::string raw = pre_text(c);
      if (text::clean(raw)) st.body += "```\n" + raw + "\n```\n\n";
    } else if (name == "blockquote") {
      if (!body) continue;
      if (auto t = clean_text(c)) st.body += "> " + *t + "\n\n";
    } else {
      stack.push_back({&c->v.element.children});
    }
  }
}

Shape read(const html::Dom& dom) {
  static const html::Selector kArticle = html::sel("article"), kMain = html::sel("main"), kH1 = html::sel("h1"),
                              kTime = html::sel("time[datetime]"),
                              kDatePublished = html::sel("meta[itemprop=\"datePublished\"]");
  static const std::array<html::Selector, 3> kAuthor = {html::sel("[rel~=\"author\"]"),
                                                        html::sel("[itemprop=\"author\"] [itemprop=\"name\"]"),
                                                        html::sel("[itemprop=\"author\"]")};
  Shape s;
  auto articles = dom.select(kArticle);
  auto mains = dom.select(kMain);
  s.has_article = !articles.empty();
  s.has_main = !mains.empty();
  s.has_h1 = dom.first(kH1).has_value();
  s.has_time = dom.first(kTime).has_value();

  std::optional<Element> elected;
  auto elect = [&](const std::vector<Element>& contenders, const char* kind) {
    // Counted first; only the elected element's body is written.
    std::optional<WalkState> best;
    for (Element e : contenders) {
      WalkState st;
      walk(e, st, false);
      if (st.paragraphs == 0) continue;
      // Strictly greater keeps the earlier element on a tie: with 400, 900 and 900 characters the
      // second wins.
      if (!best || st.chars > best->chars) {
        best = std::move(st);
        elected = e;
      }
    }
    if (!best) return;
    // `walk` adds to the state it is given, so without this reset the second pass would double
    // `paragraphs` and `chars`.
    best.emplace();
    walk(*elected, *best);
    rtrim(best->body);
    s.element = kind;
    s.body = std::move(best->body);
    s.paragraphs = best->paragraphs;
    s.chars = best->chars;
  };
  elect(articles, "article");
  // `main` elements compete only when no article held a paragraph with text.
  if (!elected) elect(mains, "main");

  if (elected) {
    if (auto h = html::Dom::first_in(*elected, kH1)) s.title = clean_text(*h);
    if (auto t = html::Dom::first_in(*elected, kTime))
      if (auto dt = html::attr(*t, "datetime")) s.published = text::clean(*dt);
    // Selectors are tried in order and the first match ends the search, even if its text is blank;
    // the author meta tag is then the fallback.
    for (const auto& selector : kAuthor) {
      if (auto a = html::Dom::first_in(*elected, selector)) {
        s.author = clean_text(*a);
        break;
      }
    }
  }
  if (!s.title)
    if (auto h = dom.first(kH1)) s.title = clean_text(*h);
  if (!s.published)
    if (auto m = dom.first(kDatePublished))
      if (auto c = html::attr(*m, "content")) s.published = text::clean(*c);
  if (!s.author) s.author = dom.meta("author");
  return s;
}

}  // namespace vitrin::structure
