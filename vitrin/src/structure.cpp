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

std::string pre_text(Element e) {
  std::string raw = html::raw_text(e);
  size_t b = 0, end = raw.size();
  while (b < end && raw[b] == '\n') ++b;
  while (end > b && raw[end - 1] == '\n') --end;
  return raw.substr(b, end - b);
}

}  // namespace

void walk(Element element, WalkState& st) {
  // Frames: an element whose children are being walked, the next child, and
  // the body length when a list started (to add its closing line feed).
  struct Frame {
    std::vector<Element> kids;
    size_t next = 0;
    bool list = false;
    size_t body_before = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({html::children(element)});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.kids.size()) {
      if (f.list && st.body.size() > f.body_before) st.body += '\n';
      stack.pop_back();
      continue;
    }
    Element c = f.kids[f.next++];
    std::string name = html::tag_name(c);
    if (skipped(c, name)) continue;
    if (name == "p") {
      if (auto t = clean_text(c)) {
        st.paragraphs += 1;
        st.chars += text::char_count(*t);
        st.body += *t;
        st.body += "\n\n";
      }
    } else if (name == "h1") {
      // The title comes from the h1 look-up.
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '2' && name[1] <= '6') {
      if (auto t = clean_text(c)) st.body += std::string(static_cast<size_t>(name[1] - '0'), '#') + " " + *t + "\n\n";
    } else if (name == "ul" || name == "ol") {
      size_t before = st.body.size();
      stack.push_back({html::children(c), 0, true, before});
    } else if (name == "li") {
      if (auto t = clean_text(c)) st.body += "- " + *t + "\n";
    } else if (name == "hr") {
      st.body += "---\n\n";
    } else if (name == "pre") {
      std::string raw = pre_text(c);
      if (text::clean(raw)) st.body += "```\n" + raw + "\n```\n\n";
    } else if (name == "blockquote") {
      if (auto t = clean_text(c)) st.body += "> " + *t + "\n\n";
    } else {
      stack.push_back({html::children(c)});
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
    std::optional<WalkState> best;
    for (Element e : contenders) {
      WalkState st;
      walk(e, st);
      if (st.paragraphs == 0) continue;
      rtrim(st.body);
      if (!best || st.chars > best->chars) {
        best = std::move(st);
        elected = e;
      }
    }
    if (!best) return;
    s.element = kind;
    s.body = std::move(best->body);
    s.paragraphs = best->paragraphs;
    s.chars = best->chars;
  };
  elect(articles, "article");
  if (!elected) elect(mains, "main");

  if (elected) {
    if (auto h = html::Dom::first_in(*elected, kH1)) s.title = clean_text(*h);
    if (auto t = html::Dom::first_in(*elected, kTime))
      if (auto dt = html::attr(*t, "datetime")) s.published = text::clean(*dt);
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
