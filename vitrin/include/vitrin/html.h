#pragma once
// One parsed HTML document (HTML5 parsing with its error recovery) and the
// small CSS selector subset the deriver asks of it: type selectors, "*",
// attribute presence, "=" and "~=" tests, descendant and child combinators,
// selector lists.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace vitrin::html {

struct TextRuns;
using Element = const GumboInternalNode*;

class Selector {
 public:
  struct Attr {
    enum class Op { Exists, Equals, Includes } op = Op::Exists;
    std::string name;
    std::string value;
  };
  struct Compound {
    std::string tag;  // empty: any element
    std::vector<Attr> attrs;
    bool child_of_next = false;  // '>' towards the compound on the left
  };
  // Compounds right to left.
  using Complex = std::vector<Compound>;

  static std::optional<Selector> compile(std::string_view text, std::string* error);
  bool matches(Element e) const;
  // The one type every branch requires, when there is one (for index look-ups).
  const std::string* sole_tag() const;

 private:
  std::vector<Complex> list_;
};

// A fixed selector text; a text that does not compile stops the program
// with "invalid selector {}: {}".
Selector sel(std::string_view text);

// Lower-case element name ("" for a non-element).
std::string tag_name(Element e);
std::optional<std::string_view> attr(Element e, std::string_view name);
// Every text piece inside, joined; `text_of` squashes it.
std::string raw_text(Element e);
std::string text_of(Element e);
// Element children in order.
std::vector<Element> children(Element e);

class Dom {
 public:
  static Dom parse(std::string_view html);
  // The HTML parsed as a fragment of a body element.
  static Dom parse_fragment(std::string_view html);
  Dom(Dom&&) noexcept;
  Dom& operator=(Dom&&) noexcept;
  ~Dom();

  std::vector<Element> select(const Selector& s) const;
  std::vector<Element> select(std::string_view selector) const { return select(sel(selector)); }
  std::optional<Element> first(const Selector& s) const;
  // Matches among the descendants of `scope`, in document order.
  static std::vector<Element> select_in(Element scope, const Selector& s);
  static std::optional<Element> first_in(Element scope, const Selector& s);

  std::optional<std::string> meta(std::string_view key) const;
  std::vector<std::string> metas(std::string_view key) const;
  std::optional<std::string> title() const;
  std::optional<std::string> canonical() const;
  std::optional<std::string> lang() const;
  Element root() const;

  struct Output;

 private:
  Dom() = default;
  static Dom build(std::string_view html, bool fragment);
  // False when the marked runs of text could not be put back (`texts`).
  bool load(std::string_view html, bool fragment, bool texts);
  // False when the runs of text could not be put back.
  bool index(const TextRuns* runs);
  std::unique_ptr<Output> out_;
  std::vector<Element> elements_;  // document order
  std::unordered_map<std::string, std::vector<std::string>> meta_index_;
  // Elements by name: names the parser knows by their number, others by text.
  const std::vector<Element>* tagged(const std::string& name) const;
  std::vector<std::vector<Element>> by_tag_;
  std::unordered_map<std::string, std::vector<Element>> by_other_tag_;
};

}  // namespace vitrin::html
