/*
 * Parses HTML with gumbo into a tree owned by a Dom and answers look-ups on it by tag, selector or
 * meta key, and for an element's text. A load limits nesting depth, takes script and style bodies
 * out of whole documents, parses the rest into an arena, then walks the tree once to fill the
 * indexes. Removed bodies are found again through a process-wide registry keyed by the address of
 * the source, so raw_text needs only an element. If text taken out with them can't be put back for
 * certain, build parses the page a second time.
 */
#include "vitrin/html.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/log.h"
#include "base/unicode.h"
#include "depth_guard.h"
#include "gumbo_parse.h"
#include "raw_bodies.h"
#include "vitrin/text.h"

namespace vitrin::html {
namespace {

// Every node is visited without recursion: pages may nest deeply.
template <class F>
void walk_preorder(const GumboNode* root, F&& visit) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    visit(n);
    const GumboVector* kids = children_of(n);
    if (!kids) continue;
    // Pushed last to first, so the first child is popped next and nodes come in document order:
    // for children a and b, all of a's subtree is visited before b.
    for (unsigned i = kids->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(kids->data[i - 1]));
  }
}

bool is_element(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

}  // namespace

// load creates this on the heap, so moving a Dom leaves it and `source` where they are. The
// registry's keys and gumbo's pointers into `source` depend on that.
struct Dom::Output {
  Arena arena;
  std::string source;             // the parsed text (gumbo points into it)
  std::vector<Removed> removed;   // script and style bodies left out of `source`
  GumboOutput* output = nullptr;  // lives in the arena
  ~Output();
};

namespace {

// Documents with removed bodies, by the start of their source, so that an
// element's text can be completed from the element alone.
std::mutex registry_mutex;
// Callers hold registry_mutex. The map is ordered because removed_text searches for the nearest
// start at or below an address.
std::map<const char*, const Dom::Output*>& registry() {
  static std::map<const char*, const Dom::Output*> r;
  return r;
}

// The removed body's text for an empty script or style element, if it had one.
std::optional<std::string> removed_text(const GumboNode* n) {
  const GumboElement& el = n->v.element;
  // An element without an original tag was inserted by the parser and has no place in the source,
  // so no body can be matched to it.
  if (el.children.length != 0 || el.tag_namespace != GUMBO_NAMESPACE_HTML ||
      (el.tag != GUMBO_TAG_SCRIPT && el.tag != GUMBO_TAG_STYLE) || !el.original_tag.data)
    return std::nullopt;
  // The tag's text may start early after a dropped token; its end is exact.
  const char* at = el.original_tag.data + el.original_tag.length;
  // Held until the body's text is built. ~Output takes the same lock before its members go, so `o`
  // can't vanish during the look-up.
  std::lock_guard lock(registry_mutex);
  auto& r = registry();
  // The last source starting at or before `at` is the only one that can contain it. With sources
  // at 1000 and 5000 and `at` 1200, upper_bound gives 5000, the step back gives 1000, and the
  // offset is 200.
  auto it = r.upper_bound(at);
  if (it == r.begin()) return std::nullopt;
  --it;
  const Dom::Output& o = *it->second;
  // Documents with nothing removed aren't registered, so the nearest start may belong to another
  // document that ends before `at`. Equality passes, as a tag may close at the very end of the
  // source.
  if (at > o.source.data() + o.source.size()) return std::nullopt;
  size_t offset = static_cast<size_t>(at - o.source.data());
  // The binary search needs `removed` sorted by `at`. Only an exact hit counts; a script that was
  // empty in the page has no entry at its offset.
  auto hit = std::lower_bound(o.removed.begin(), o.removed.end(), offset,
                              [](const Removed& x, size_t off) { return x.at < off; });
  if (hit == o.removed.end() || hit->at != offset) return std::nullopt;
  return raw_body_text(*hit);
}

}  // namespace

Dom::Output::~Output() {
  // load registers a document only when bodies were removed, so the rest skip the lock. The erase
  // must happen here, while `source` still exists to give its key.
  if (removed.empty()) return;
  std::lock_guard lock(registry_mutex);
  registry().erase(source.data());
}

std::string tag_name(Element e) {
  if (!e || !is_element(e)) return {};
  if (e->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e->v.element.tag);
  GumboStringPiece piece = e->v.element.original_tag;
  // Cuts the piece down to the bare name, so `<My-Tag a=1>` leaves `My-Tag`, which the loop below
  // turns into `my-tag`.
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// The view points into the tree and lasts only as long as the Dom. Names are compared
// case-sensitively and the first match wins; an attribute with an empty value gives an empty view,
// not nullopt.
std::optional<std::string_view> attr(Element e, std::string_view name) {
  if (!e || !is_element(e)) return std::nullopt;
  const GumboVector& attrs = e->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    // Comparing one byte first saves a strlen on most names. An empty name has no first byte to
    // read, hence the guard.
    if (!name.empty() && a->name[0] != name[0]) continue;
    if (std::strlen(a->name) == name.size() && name == a->name) return std::string_view(a->value);
  }
  return std::nullopt;
}

std::string raw_text(Element e) {
  std::string out;
  if (!e) return out;
  if (is_element(e) && e->v.element.children.length == 1) {  // most often a single text
    auto* only = static_cast<const GumboNode*>(e->v.element.children.data[0]);
    if (only->type == GUMBO_NODE_TEXT || only->type == GUMBO_NODE_CDATA || only->type == GUMBO_NODE_WHITESPACE)
      return only->v.text.text;
  }
  // The walk starts at `e` itself, so a script whose body was removed has no child for the short
  // cut above and gets its text here.
  walk_preorder(e, [&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA || n->type == GUMBO_NODE_WHITESPACE)
      out += n->v.text.text;
    else if (n->type == GUMBO_NODE_ELEMENT)
      if (auto body = removed_text(n)) out += *body;
  });
  return out;
}

std::string text_of(Element e) {
  return text::squash(raw_text(e));
}

std::vector<Element> children(Element e) {
  std::vector<Element> out;
  if (!e || !is_element(e)) return out;
  const GumboVector& kids = e->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) {
    auto* k = static_cast<const GumboNode*>(kids.data[i]);
    if (is_element(k)) out.push_back(k);
  }
  return out;
}

// These are defined here because destroying the held Output needs its full type.
Dom::Dom(Dom&&) noexcept = default;
Dom& Dom::operator=(Dom&&) noexcept = default;
Dom::~Dom() = default;

Dom Dom::parse(std::string_view html) {
  return build(html, false);
}
Dom Dom::parse_fragment(std::string_view html) {
  return build(html, true);
}

// Returns false when the text runs taken out could not be put back; the Dom must then be thrown
// away. `texts` tells remove_raw_bodies whether it may take text out as well.
bool Dom::load(std::string_view html, bool fragment, bool texts) {
  out_ = std::make_unique<Output>();
  Output& o = *out_;
  auto limited = limit_depth(html);
  std::string_view text = limited ? std::string_view(*limited) : html;
  std::optional<WithoutBodies> lean;
  if (!fragment) lean = remove_raw_bodies(text, texts);
  if (lean) {
    o.source = std::move(lean->html);
    o.removed = std::move(lean->removed);
  } else {
    o.source = limited ? std::move(*limited) : std::string(html);
  }
  // `source` must not change from here on: its buffer address is the registry key, and gumbo's
  // pieces point into it.
  if (!o.removed.empty()) {
    std::lock_guard lock(registry_mutex);
    registry()[o.source.data()] = &o;
  }
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  if (fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  o.output = parse_in(o.arena, options, o.source);
  // Points into the local `lean`, so it is good only until index returns.
  const TextRuns* runs = lean && !lean->texts.runs.empty() ? &lean->texts : nullptr;
  // Any doubt about the runs: the page is parsed again with its text in place.
  if (runs && !o.output) return false;
  if (!o.output) {
    // What the parser built before it stopped stays in the arena until the
    // document goes; the page reads as an empty document.
    base::log::warn("vitrin", "the HTML parser stopped on an internal check; the page is read as empty",
                    {{"bytes", std::to_string(o.source.size())}});
    o.output = parse_in(o.arena, options, {});
  }
  return index(runs);
}

Dom Dom::build(std::string_view html, bool fragment) {
  Dom d;
  if (!d.load(html, fragment, true)) {
    // The failed try may have filled elements_ and the tag indexes with nodes from its own arena,
    // so the second one starts from a new Dom.
    d = Dom();
    d.load(html, fragment, false);
  }
  return d;
}

bool Dom::index(const TextRuns* runs) {
  std::optional<TextRestorer> restorer;
  if (runs) restorer.emplace(*runs, out_->arena);
  bool restored = true;
  by_tag_.assign(GUMBO_TAG_LAST, {});
  walk_preorder(out_->output->document, [&](const GumboNode* n) {
    if (!is_element(n)) {
      // After the first failure the && skips all further restores, since the whole tree is going
      // to be dropped.
      if (restorer && n->type == GUMBO_NODE_TEXT) restored = restored && restorer->restore(const_cast<GumboNode*>(n));
      return;
    }
    elements_.push_back(n);
    GumboTag tag = n->v.element.tag;
    // tagged() turns a name into an enum value before it looks, so an unknown element must be
    // filed by the same choice: under by_tag_ if its lower-case name has a value, else under that
    // name.
    if (tag == GUMBO_TAG_UNKNOWN) {
      std::string name = tag_name(n);
      tag = gumbo_tag_enum(name.c_str());
      if (tag == GUMBO_TAG_UNKNOWN) {
        by_other_tag_[std::move(name)].push_back(n);
        return;
      }
    }
    by_tag_[tag].push_back(n);
  });
  if (restorer && !(restored && restorer->complete())) return false;
  // The meta index: contents under their property, then their name.
  for (Element m : by_tag_[GUMBO_TAG_META]) {
    auto content = attr(m, "content");
    if (!content) continue;
    std::string squashed = text::squash(*content);
    if (squashed.empty()) continue;
    // A meta with both attributes is listed under both keys. Keys are trimmed but keep their case,
    // so a look-up must spell them as the page does.
    for (const char* key : {"property", "name"}) {
      if (auto k = attr(m, key)) meta_index_[std::string(base::unicode::trim(*k))].push_back(squashed);
    }
  }
  return true;
}

Element Dom::root() const {
  return out_->output->root;
}

// Null means no list exists for the name; a known tag that the page doesn't use gives an empty
// list instead. Other names must be passed in lower case, as index stores them.
const std::vector<Element>* Dom::tagged(const std::string& name) const {
  GumboTag tag = gumbo_tag_enum(name.c_str());
  if (tag != GUMBO_TAG_UNKNOWN) return static_cast<size_t>(tag) < by_tag_.size() ? &by_tag_[tag] : nullptr;
  auto it = by_other_tag_.find(name);
  return it == by_other_tag_.end() ? nullptr : &it->second;
}

std::vector<Element> Dom::select(const Selector& s) const {
  std::vector<Element> out;
  const std::vector<Element>* pool = &elements_;
  // A selector tied to one tag is tested only against that tag's elements, not the whole page.
  // Both pools are in document order, so the result is too.
  if (const std::string* tag = s.sole_tag()) {
    pool = tagged(*tag);
    if (!pool) return out;
  }
  for (Element e : *pool)
    if (s.matches(e)) out.push_back(e);
  return out;
}

std::optional<Element> Dom::first(const Selector& s) const {
  const std::vector<Element>* pool = &elements_;
  if (const std::string* tag = s.sole_tag()) {
    pool = tagged(*tag);
    if (!pool) return std::nullopt;
  }
  for (Element e : *pool)
    if (s.matches(e)) return e;
  return std::nullopt;
}

std::vector<Element> Dom::select_in(Element scope, const Selector& s) {
  std::vector<Element> out;
  walk_preorder(scope, [&](const GumboNode* n) {
    // The scope never matches itself, only what lies below it. `matches` is also asked about text
    // and comment nodes here.
    if (n != scope && s.matches(n)) out.push_back(n);
  });
  return out;
}

std::optional<Element> Dom::first_in(Element scope, const Selector& s) {
  auto all = select_in(scope, s);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::optional<std::string> Dom::meta(std::string_view key) const {
  auto it = meta_index_.find(std::string(key));
  if (it == meta_index_.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::vector<std::string> Dom::metas(std::string_view key) const {
  auto it = meta_index_.find(std::string(key));
  if (it == meta_index_.end()) return {};
  return it->second;
}

std::optional<std::string> Dom::title() const {
  static const Selector kTitle = sel("head > title, title");
  auto t = first(kTitle);
  if (!t) return std::nullopt;
  return text::clean(raw_text(*t));
}

std::optional<std::string> Dom::canonical() const {
  static const Selector kCanonical = sel("link[rel=\"canonical\"]");
  auto link = first(kCanonical);
  if (!link) return std::nullopt;
  auto href = attr(*link, "href");
  if (!href) return std::nullopt;
  std::string h = text::squash(*href);
  // Accepts absolute web addresses only; a relative href, or a scheme in capitals, gives nullopt.
  if (h.rfind("https://", 0) != 0 && h.rfind("http://", 0) != 0) return std::nullopt;
  return h;
}

std::optional<std::string> Dom::lang() const {
  static const Selector kHtml = sel("html");
  auto h = first(kHtml);
  if (!h) return std::nullopt;
  auto l = attr(*h, "lang");
  if (!l) return std::nullopt;
  return text::lang_tag(*l);
}

}  // namespace vitrin::html
