/*
 * Collects the JSON-LD scripts of a page into a flat list of nodes and picks the one that
 * describes the page. read cleans and parses each script, and flatten splits the result into nodes
 * with their types; main_entity then chooses by address or family. The value readers take a
 * pointer that may be null, so the result of member can be passed to them directly.
 */
#include "vitrin/jsonld.h"

#include <algorithm>

#include "base/json.h"
#include "base/unicode.h"
#include "vitrin/text.h"

namespace vitrin::jsonld {
namespace {

std::string_view strip_wrappers(std::string_view t) {
  // `p` must not be empty: an empty prefix always matches and removes nothing, so the loop would
  // not end.
  auto lead = [&](std::string_view p) {
    while (t.substr(0, p.size()) == p) t.remove_prefix(p.size());
  };
  auto trail = [&](std::string_view p) {
    while (t.size() >= p.size() && t.substr(t.size() - p.size()) == p) t.remove_suffix(p.size());
  };
  // The HTML comment is taken off first because the CDATA markers can sit inside it. The result is
  // a view into the caller's text.
  lead("<!--");
  trail("-->");
  lead("//<![CDATA[");
  trail("//]]>");
  return base::unicode::trim(t);
}

std::vector<std::string> types_of(const Json& obj) {
  std::vector<std::string> out;
  auto add = [&](const std::string& raw) {
    std::string_view t = base::unicode::trim(raw);
    // Leaves the bare type name, so `schema:Product` becomes `Product`, the form family compares
    // with.
    for (std::string_view prefix : {"https://schema.org/", "http://schema.org/", "schema:"})
      while (t.substr(0, prefix.size()) == prefix) t.remove_prefix(prefix.size());
    if (!t.empty()) out.emplace_back(t);
  };
  const Json* type = member(obj, "@type");
  if (!type) return out;
  if (type->is_string()) add(type->get_ref<const std::string&>());
  if (type->is_array())
    for (const Json& e : *type)
      if (e.is_string()) add(e.get_ref<const std::string&>());
  return out;
}

bool in_list(const std::string& t, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), t) != names.end();
}

}  // namespace

// Null for a missing key and for anything that isn't an object. The pointer goes into `obj` and is
// lost when that value changes or dies.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

JsonLd read(const html::Dom& dom) {
  static const html::Selector kScripts = html::sel("script[type=\"application/ld+json\"]");
  JsonLd ld;
  for (html::Element script : dom.select(kScripts)) {
    std::string raw = html::raw_text(script);
    std::string_view body = strip_wrappers(base::unicode::trim(raw));
    if (body.empty()) continue;
    // Depth is measured on the text, so a body nested too deeply is counted as unparseable without
    // reaching the parser.
    if (base::json::nesting(body) > kMaxJsonDepth) {
      ++ld.unparseable;
      continue;
    }
    Json value;
    try {
      // With exceptions off, a syntax error comes back as a discarded value. Whatever is still
      // thrown is turned into the same value, so one check below covers both.
      value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    } catch (...) {
      value = Json(Json::value_t::discarded);
    }
    if (value.is_discarded()) {
      ++ld.unparseable;
      continue;
    }
    flatten(std::move(value), ld.nodes, 0);
  }
  return ld;
}

// Appends the objects of `value` to `out` in document order, using a stack instead of recursion.
// `depth` counts steps through mainEntity only; arrays and @graph keep the depth of their holder.
void flatten(Json value, std::vector<LdNode>& out, unsigned depth) {
  std::vector<std::pair<Json, unsigned>> stack;
  stack.emplace_back(std::move(value), depth);
  while (!stack.empty()) {
    // Moved out before the pop, because the pushes below may reallocate the stack.
    auto [v, d] = std::move(stack.back());
    stack.pop_back();
    if (v.is_array()) {
      // Pushed back to front, so the first item is popped first.
      for (auto it = v.rbegin(); it != v.rend(); ++it) stack.emplace_back(std::move(*it), d);
      continue;
    }
    if (!v.is_object()) continue;
    std::optional<Json> graph;
    // The graph is cut out of its holder so that its nodes aren't kept twice. An object with
    // @context and a graph of a and b gives three nodes: the holder with its @context, then a,
    // then b.
    if (auto it = v.find("@graph"); it != v.end()) {
      graph = std::move(*it);
      v.erase(it);
    }
    std::optional<Json> main;
    // Followed from depths 0 and 1 only, so a chain of main entities started at 0 ends with the
    // one at depth 2. It is copied, as the holder's props keep it as well.
    if (d <= 1)
      if (const Json* m = member(v, "mainEntity"); m && m->is_object()) main = *m;
    if (!v.empty()) {
      LdNode node;
      // The types must be read before `v` is moved into the node.
      node.types = types_of(v);
      node.props = std::move(v);
      out.push_back(std::move(node));
    }
    // Popped in reverse: the graph's nodes come before the main entity's.
    if (main) stack.emplace_back(std::move(*main), d + 1);
    if (graph) stack.emplace_back(std::move(*graph), d);
  }
}

// The order of the tests decides for a node with several types: `Product` with `Article` is an
// Article. Names must match exactly, without a prefix.
std::optional<Family> family(const std::vector<std::string>& types) {
  if (types.empty()) return std::nullopt;
  auto any = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(types.begin(), types.end(), [&](const std::string& t) { return in_list(t, names); });
  };
  if (any({"Report", "Article", "NewsArticle", "BlogPosting", "TechArticle", "LiveBlogPosting", "ScholarlyArticle",
           "SatiricalArticle", "ReviewNewsArticle", "OpinionNewsArticle", "AnalysisNewsArticle", "ReportageNewsArticle",
           "AskPublicNewsArticle", "BackgroundNewsArticle", "MedicalScholarlyArticle", "AdvertiserContentArticle"}))
    return Family::Article;
  if (any({"Car", "Product", "Vehicle", "ProductGroup", "ProductModel", "SomeProducts", "IndividualProduct"}))
    return Family::Product;
  if (any({"Clip", "VideoObject", "MusicVideoObject"})) return Family::Media;
  if (any({"SocialMediaPosting", "DiscussionForumPosting"})) return Family::Post;
  return std::nullopt;
}

// For comparing only, since the path is lowered too: `/News/#top` becomes `/news`. The fragment
// goes first, or the slash before it would no longer be at the end.
std::string normalise_url(std::string_view url) {
  url = url.substr(0, url.find('#'));
  url = base::unicode::trim(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string out(url);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The pointer returned goes into ld.nodes, so `ld` must outlive it and stay unchanged.
std::optional<std::pair<const LdNode*, Family>> main_entity(const JsonLd& ld, std::string_view page_url) {
  const std::string page = normalise_url(page_url);
  std::vector<std::pair<const LdNode*, Family>> contenders;
  for (const LdNode& n : ld.nodes)
    if (auto f = family(n.types)) contenders.emplace_back(&n, *f);
  if (contenders.empty()) return std::nullopt;
  // A node that names this page wins over any family: a Post with the page's address beats an
  // Article without it.
  for (const auto& c : contenders)
    for (const char* key : {"url", "@id", "mainEntityOfPage"})
      if (auto u = url_of(member(c.first->props, key)); u && normalise_url(*u) == page) return c;
  // Lowest family first, then document order (the list is already in that order).
  return *std::min_element(contenders.begin(), contenders.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; });
}

// Numbers keep their JSON spelling and an array gives its first usable item, so `[true, 5]` reads
// as `5`. Booleans, nulls and objects give nothing.
std::optional<std::string> text(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->dump();
  if (v->is_string()) return text::clean(v->get_ref<const std::string&>());
  if (v->is_array())
    for (const Json& e : *v)
      if (auto t = text(&e)) return t;
  return std::nullopt;
}

std::optional<std::string> name_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return text::clean(v->get_ref<const std::string&>());
  if (v->is_array())
    for (const Json& e : *v)
      if (auto t = name_of(&e)) return t;
  // A number is accepted as an object's name, though a bare number is not a name by itself.
  if (v->is_object()) return text(member(*v, "name"));
  return std::nullopt;
}

std::optional<std::string> url_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) {
    auto s = text::clean(v->get_ref<const std::string&>());
    // Relative addresses and blank node ids such as `_:b0` have no `://` and are refused. In an
    // object this lets the next key be tried, so a relative url falls through to contentUrl.
    if (s && s->find("://") != std::string::npos) return s;
    return std::nullopt;
  }
  if (v->is_array())
    for (const Json& e : *v)
      if (auto u = url_of(&e)) return u;
  if (v->is_object())
    for (const char* key : {"url", "contentUrl", "@id"})
      if (auto u = url_of(member(*v, key))) return u;
  return std::nullopt;
}

std::vector<std::string> urls_of(const Json* v) {
  std::vector<std::string> out;
  if (!v) return out;
  if (v->is_array()) {
    // One address at most for each item; a nested array adds only its first.
    for (const Json& e : *v)
      if (auto u = url_of(&e)) out.push_back(std::move(*u));
  } else if (v->is_string() || v->is_object()) {
    if (auto u = url_of(v)) out.push_back(std::move(*u));
  }
  return out;
}

// Reads arrays only; a single string gives an empty list. Items that are neither strings nor
// objects are passed over.
std::vector<std::string> strings(const Json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v) {
    std::optional<std::string> t;
    if (e.is_string()) t = text::clean(e.get_ref<const std::string&>());
    if (e.is_object()) t = text(member(e, "name"));
    if (t) out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace vitrin::jsonld
