// The declared payload of the main JSON-LD entity, and the helpers every
// builder shares.
#include "vitrin/declared.h"

#include <fmt/format.h>

#include <cmath>
#include <unordered_set>

#include "vitrin/text.h"
#include "vitrin/time.h"

namespace vitrin::declared {
namespace {

using jsonld::member;

const Json* prop(const jsonld::LdNode& n, std::string_view key) {
  return member(n.props, key);
}

// A string is split at commas, and pieces for which text::clean gives nothing are left out. An
// array goes through jsonld::strings; a missing value or one of another type gives an empty list.
std::vector<std::string> keyword_list(const Json* v) {
  std::vector<std::string> out;
  if (!v) return out;
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    size_t i = 0;
    while (true) {
      size_t j = s.find(',', i);
      if (auto piece = text::clean(std::string_view(s).substr(i, j == std::string::npos ? std::string::npos : j - i)))
        out.push_back(std::move(*piece));
      if (j == std::string::npos) break;
      i = j + 1;
    }
  } else if (v->is_array()) {
    out = jsonld::strings(v);
  }
  return out;
}

// The first text among `texts` that reads as a date.
std::optional<int64_t> first_date(std::initializer_list<const std::optional<std::string>*> texts) {
  // A text that is present but does not read as a date does not end the search, so the order of
  // the arguments is their priority.
  for (const auto* t : texts)
    if (*t)
      if (auto ts = time::unix_seconds(**t)) return ts;
  return std::nullopt;
}

// The fallback counts only when the first value is absent; a present value wins whatever it holds.
template <class T>
std::optional<T> first_of(std::optional<T> a, const std::optional<T>& b) {
  return a ? a : b;
}

// The first object of a value: itself, or the first object element of an array.
const Json* first_object(const Json* v) {
  if (!v) return nullptr;
  if (v->is_object()) return v;
  if (v->is_array())
    for (const Json& e : *v)
      if (e.is_object()) return &e;
  return nullptr;
}

// Each type is tested alone, so the signal names the first one that by itself belongs to the
// chosen family, not merely the first type of the node.
Signal source_signal(const jsonld::LdNode& node, jsonld::Family family) {
  for (const std::string& t : node.types)
    if (jsonld::family({t}) == family) return Signal::tagged("json-ld", t);
  return Signal::tagged("json-ld", "unknown");
}

// Builds the article from the node first and fills gaps from OpenGraph and the page shape. The
// caller has already settled the title, so this cannot fail.
Candidate article(const jsonld::LdNode& n, std::string title, const Ctx& ctx, Signal source) {
  Article a;
  a.title = title;
  if (auto body = jsonld::text(prop(n, "articleBody")))
    a.body_md = paragraphs(*body);
  else if (ctx.shape.paragraphs != 0)
    a.body_md = ctx.shape.body;
  auto date = jsonld::text(prop(n, "datePublished"));
  a.published_ts = first_date({&date, &ctx.og.published, &ctx.shape.published});
  a.tags = keyword_list(prop(n, "keywords"));
  a.tags.insert(a.tags.end(), ctx.og.tags.begin(), ctx.og.tags.end());
  // Runs after the lists are joined: the node's keywords come first, so they keep their spelling
  // and take the limited places before the OpenGraph tags.
  a.tags = dedup(std::move(a.tags));
  a.summary = first_of(jsonld::text(prop(n, "description")), ctx.og.description);
  if (a.body_md) a.read_time_s = text::read_time_s(*a.body_md);
  a.author = author_of(prop(n, "author"), false);
  if (auto modified = jsonld::text(prop(n, "dateModified"))) a.updated_ts = time::unix_seconds(*modified);
  a.section = first_of(jsonld::text(prop(n, "articleSection")), ctx.og.section);
  a.image_url = first_of(jsonld::url_of(prop(n, "image")), ctx.og.image);
  if (!a.image_url) a.image_url = jsonld::url_of(prop(n, "thumbnailUrl"));
  a.source = ctx.publisher(prop(n, "publisher"));
  auto ts = a.published_ts;
  return Candidate{ts, std::move(a), std::move(title), std::move(source), ctx.lang(prop(n, "inLanguage"))};
}

// The title is the one required field, from the node or OpenGraph; without it there is no
// candidate. Other fields may stay unset.
std::optional<Candidate> media(const jsonld::LdNode& n, const Ctx& ctx, Signal source) {
  MediaItem m;
  auto title = first_of(jsonld::text(prop(n, "name")), ctx.og.title);
  if (!title) return std::nullopt;
  m.title = *title;
  auto date = jsonld::text(prop(n, "uploadDate"));
  // datePublished is read only when uploadDate gives no text. An uploadDate that is text but not a
  // date leaves the release time unset.
  if (!date) date = jsonld::text(prop(n, "datePublished"));
  if (date) m.release_ts = time::unix_seconds(*date);
  m.description = first_of(jsonld::text(prop(n, "description")), ctx.og.description);
  m.creator = author_of(prop(n, "author"), false);
  if (auto d = jsonld::text(prop(n, "duration"))) m.duration_s = time::duration_seconds(*d);
  // Covers both a missing duration and one that could not be read.
  if (!m.duration_s) m.duration_s = ctx.og.duration_s;
  m.thumbnail_url = first_of(jsonld::url_of(prop(n, "thumbnailUrl")), ctx.og.image);
  m.embed_url = first_of(jsonld::url_of(prop(n, "embedUrl")), ctx.og.video);
  if (const Json* rating = prop(n, "aggregateRating"); rating && rating->is_object())
    if (const Json* v = member(*rating, "ratingValue")) m.rating = text::number(*v);
  auto ts = m.release_ts;
  return Candidate{ts, std::move(m), std::move(*title), std::move(source), ctx.lang(prop(n, "inLanguage"))};
}

// The body comes from text, articleBody or headline, in that order. The choice is made before
// cleaning: if the chosen text turns out empty, there is no candidate and the later properties are
// not tried.
std::optional<Candidate> post(const jsonld::LdNode& n, const Ctx& ctx, Signal source) {
  auto raw = jsonld::text(prop(n, "text"));
  if (!raw) raw = jsonld::text(prop(n, "articleBody"));
  if (!raw) raw = jsonld::text(prop(n, "headline"));
  if (!raw) return std::nullopt;
  Post p;
  // A single '<' is enough to have the text parsed as HTML; otherwise its line breaks mark the
  // paragraphs.
  p.body = raw->find('<') != std::string::npos ? fragment_text(*raw) : paragraphs(*raw);
  if (p.body.empty()) return std::nullopt;
  std::optional<int64_t> ts;
  if (auto date = jsonld::text(prop(n, "datePublished"))) ts = time::unix_seconds(*date);

  // Interaction counters: the last matching statistic of each kind decides.
  std::vector<const Json*> stats;
  if (const Json* s = prop(n, "interactionStatistic")) {
    if (s->is_object()) stats.push_back(s);
    if (s->is_array())
      for (const Json& e : *s)
        if (e.is_object()) stats.push_back(&e);
  }
  // Matching the ending accepts a bare type name as well as one behind a vocabulary prefix. Case
  // matters: "DislikeAction" ends in "likeAction", so it does not count as "LikeAction".
  auto ends_with = [](const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  for (const Json* st : stats) {
    std::string kind;
    if (const Json* k = member(*st, "interactionType")) {
      if (k->is_string()) kind = k->get<std::string>();
      if (k->is_object()) kind = jsonld::text(member(*k, "@type")).value_or("");
    }
    // Starts empty for each entry, so a later entry without a readable count clears what an
    // earlier one of the same kind set.
    std::optional<uint64_t> value;
    if (const Json* c = member(*st, "userInteractionCount")) value = text::count(*c);
    if (ends_with(kind, "LikeAction"))
      p.likes = value;
    else if (ends_with(kind, "ShareAction"))
      p.reposts = value;
    else if (ends_with(kind, "CommentAction") || ends_with(kind, "ReplyAction"))
      p.replies_count = value;
  }
  p.author = author_of(prop(n, "author"), true);
  // Only fills a gap; a reply count from the statistics stays.
  if (!p.replies_count)
    if (const Json* c = prop(n, "commentCount")) p.replies_count = text::count(*c);
  p.tags = dedup(keyword_list(prop(n, "keywords")));
  p.image_url = first_of(jsonld::url_of(prop(n, "image")), ctx.og.image);
  // The body also serves as the candidate's title, so it is copied before p is moved away.
  std::string title = p.body;
  return Candidate{ts, std::move(p), std::move(title), std::move(source), ctx.lang(prop(n, "inLanguage"))};
}

}  // namespace

// Tries the declared language, then the document's own, then the OpenGraph locale. A declared text
// that text::lang_tag rejects falls through to the next source instead of ending the search.
std::optional<std::string> Ctx::lang(const Json* in_language) const {
  if (auto t = jsonld::text(in_language))
    if (auto l = text::lang_tag(*t)) return l;
  if (auto l = dom.lang()) return l;
  return og.locale;
}

// The domain is the last resort for the name, so there is always one to dereference, even when no
// value is passed.
Publisher Ctx::publisher(const Json* value) const {
  auto name = jsonld::name_of(value);
  if (!name) name = og.site_name;
  if (!name) name = domain;
  return Publisher{domain, *name, domain};
}

// Drops repeats without regard to case, keeps the first spelling and the order, and stops at 20
// texts. {"News", "news", "Tech"} gives {"News", "Tech"}.
std::vector<std::string> dedup(std::vector<std::string> texts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto& t : texts) {
    if (out.size() >= 20) break;
    if (seen.insert(text::lower(t)).second) out.push_back(std::move(t));
  }
  return out;
}

// Each line with content becomes a paragraph, set apart by a blank line; lines without content
// vanish. If no line is left, the result is the squashed whole text.
std::string paragraphs(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (true) {
    size_t j = text.find('\n', i);
    if (auto line = text::clean(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i))) {
      if (!out.empty()) out += "\n\n";
      out += *line;
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out.empty() ? text::squash(text) : out;
}

// When some p element has text, only the p elements count and text outside them is left out.
// Without such an element the whole fragment's text is taken.
std::string fragment_text(std::string_view html) {
  static const html::Selector kP = html::sel("p");
  html::Dom dom = html::Dom::parse_fragment(html);
  std::string out;
  for (html::Element p : dom.select(kP)) {
    std::string t = html::text_of(p);
    if (t.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += t;
  }
  return out.empty() ? html::text_of(dom.root()) : out;
}

std::string priced_title(const std::string& title, const std::optional<Money>& price) {
  if (!price) return title;
  double v = price->value;
  std::string amount = v == std::trunc(v) ? fmt::format("{:.0f}", v) : fmt::format("{:.2f}", v);
  return fmt::format("{} \u2014 {} {}", title, amount, price->currency);
}

// Turns the chosen node into a candidate by family. None means that the required title or text was
// not found, so callers must expect it even for a recognised family.
std::optional<Candidate> from_jsonld(const jsonld::LdNode& node, jsonld::Family family, const Ctx& ctx) {
  Signal source = source_signal(node, family);
  switch (family) {
    case jsonld::Family::Article: {
      auto title = jsonld::text(prop(node, "headline"));
      if (!title) title = jsonld::text(prop(node, "name"));
      if (!title) title = ctx.og.title;
      if (!title) title = ctx.shape.title;
      if (!title) title = ctx.dom.title();
      if (!title) return std::nullopt;
      return article(node, std::move(*title), ctx, std::move(source));
    }
    case jsonld::Family::Product:
      // source is not passed on, as product_from_ld makes the same signal from the node itself.
      return product_from_ld(node, ctx);
    case jsonld::Family::Media:
      return media(node, ctx, std::move(source));
    case jsonld::Family::Post:
      return post(node, ctx, std::move(source));
  }
  return std::nullopt;
}

// The name must come from the node; unlike media, there is no OpenGraph fallback for it.
std::optional<Candidate> product_from_ld(const jsonld::LdNode& n, const Ctx& ctx) {
  auto title = jsonld::text(prop(n, "name"));
  if (!title) return std::nullopt;
  Product p;
  p.title = *title;
  const Json* offer = first_object(prop(n, "offers"));

  if (const Json* hv = prop(n, "hasVariant")) {
    std::vector<const Json*> objects;
    if (hv->is_object()) objects.push_back(hv);
    if (hv->is_array())
      for (const Json& e : *hv)
        if (e.is_object()) objects.push_back(&e);
    // Cut before the conversion, so the objects past the fiftieth cost no work and cannot affect
    // the price or stock derived below.
    if (objects.size() > 50) objects.resize(50);
    for (const Json* v : objects) {
      Variant var;
      var.name = jsonld::text(member(*v, "name"));
      var.sku = jsonld::text(member(*v, "sku"));
      if (const Json* vo = first_object(member(*v, "offers"))) {
        var.price = money_of(*vo);
        var.in_stock = availability(member(*vo, "availability"));
      }
      p.variants.push_back(std::move(var));
    }
  }

  if (offer) p.price = money_of(*offer);
  // The product's own offer goes first, then the first variant in page order that has a price,
  // then OpenGraph.
  for (const auto& v : p.variants)
    if (!p.price && v.price) p.price = v.price;
  if (!p.price) p.price = ctx.og.price;

  if (offer) p.in_stock = availability(member(*offer, "availability"));
  // Without a state of its own, the product is in stock if some variant is. Variants with states
  // {unset, false} give false, {false, true} give true, and {unset, unset} leave it unset.
  if (!p.in_stock) {
    bool any_state = false, any_true = false;
    for (const auto& v : p.variants) {
      any_state = any_state || v.in_stock.has_value();
      any_true = any_true || v.in_stock.value_or(false);
    }
    if (any_state) p.in_stock = any_true;
  }

  const Json* rating = prop(n, "aggregateRating");
  // A product without a rating object borrows the first one found among the page's JSON-LD nodes.
  if (!rating || !rating->is_object()) {
    rating = nullptr;
    for (const auto& other : ctx.jsonld.nodes)
      if (const Json* r = member(other.props, "aggregateRating"); r && r->is_object()) {
        rating = r;
        break;
      }
  }

  p.images = jsonld::urls_of(prop(n, "image"));
  if (p.images.size() > 10) p.images.resize(10);
  if (p.images.empty() && ctx.og.image) p.images.push_back(*ctx.og.image);

  p.tags = keyword_list(prop(n, "keywords"));
  // Added last, so the limit in dedup drops the category when 20 different keywords come before
  // it.
  if (auto cat = jsonld::text(prop(n, "category"))) p.tags.push_back(std::move(*cat));
  p.tags = dedup(std::move(p.tags));
  p.description = first_of(jsonld::text(prop(n, "description")), ctx.og.description);

  if (offer)
    if (const Json* seller = member(*offer, "seller"))
      if (auto name = jsonld::name_of(seller)) {
        // The seller's URL is the id where there is one; otherwise the id is derived from the
        // name.
        auto id = jsonld::url_of(seller);
        p.seller = Seller{id ? *id : text::name_id(*name), *name};
      }

  if (rating) {
    if (const Json* v = member(*rating, "ratingValue")) p.rating = text::number(*v);
    // A reviewCount that is present decides even if it cannot be read; ratingCount is looked at
    // only when reviewCount is missing.
    if (const Json* rc = member(*rating, "reviewCount"))
      p.review_count = text::count(*rc);
    else if (const Json* rc2 = member(*rating, "ratingCount"))
      p.review_count = text::count(*rc2);
  }

  // Needs the title and price, so it must be built before p is moved.
  std::string label = priced_title(p.title, p.price);
  return Candidate{std::nullopt, std::move(p), std::move(label), source_signal(n, jsonld::Family::Product),
                   ctx.lang(prop(n, "inLanguage"))};
}

}  // namespace vitrin::declared
