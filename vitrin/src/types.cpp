/*
 * Serialises the content types to JSON and wraps each payload in a common envelope.
 * `Derived::make` fills the envelope fields; `Derived::to_json` gets the payload's own object from
 * `payload_json`, which picks the `to_json` overload for the type the variant holds, and then adds
 * the envelope keys to that same object. Optional fields that are unset and empty lists get no
 * key, whereas a non-finite price or rating becomes null.
 */
#include "vitrin/types.h"

#include <cmath>

#include "vitrin/text.h"

namespace vitrin {
namespace {

// An unset value leaves the key out altogether, so a reader can tell it from the null that
// `float_json` writes.
template <class T>
void put(Json& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}

void put_list(Json& o, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) o[key] = v;
}

// JSON has no form for NaN or an infinity: such a float is written as null.
Json float_json(double d) {
  return std::isfinite(d) ? Json(d) : Json(nullptr);
}

Json to_json(const Author& a) {
  Json o = {{"id", a.id}, {"display_name", a.display_name}};
  put(o, "handle", a.handle);
  put(o, "avatar_url", a.avatar_url);
  return o;
}

Json to_json(const Publisher& p) {
  Json o = {{"id", p.id}, {"name", p.name}};
  put(o, "domain", p.domain);
  return o;
}

Json to_json(const Money& m) {
  return {{"value", float_json(m.value)}, {"currency", m.currency}};
}

Json to_json(const Variant& v) {
  // The fields are all optional; starting from an object makes a variant with none of them come
  // out as {} and not as null.
  Json o = Json::object();
  put(o, "name", v.name);
  put(o, "sku", v.sku);
  if (v.price) o["price"] = to_json(*v.price);
  put(o, "in_stock", v.in_stock);
  return o;
}

Json to_json(const Article& a) {
  Json o = {{"title", a.title}};
  put(o, "summary", a.summary);
  put(o, "body_md", a.body_md);
  if (a.author) o["author"] = to_json(*a.author);
  put(o, "published_ts", a.published_ts);
  put(o, "updated_ts", a.updated_ts);
  put(o, "section", a.section);
  put_list(o, "tags", a.tags);
  put(o, "read_time_s", a.read_time_s);
  put(o, "image_url", a.image_url);
  if (a.source) o["source"] = to_json(*a.source);
  return o;
}

Json to_json(const Product& p) {
  Json o = {{"title", p.title}};
  put(o, "description", p.description);
  if (p.price) o["price"] = to_json(*p.price);
  if (p.seller) o["seller"] = {{"id", p.seller->id}, {"name", p.seller->name}};
  put_list(o, "images", p.images);
  // Goes through `float_json` and not `put`, so an unset rating has no key while a NaN one is
  // null.
  if (p.rating) o["rating"] = float_json(*p.rating);
  put(o, "review_count", p.review_count);
  put(o, "in_stock", p.in_stock);
  if (!p.variants.empty()) {
    Json vs = Json::array();
    for (const auto& v : p.variants) vs.push_back(to_json(v));
    o["variants"] = std::move(vs);
  }
  put_list(o, "tags", p.tags);
  return o;
}

Json to_json(const MediaItem& m) {
  Json o = {{"title", m.title}};
  put(o, "description", m.description);
  if (m.creator) o["creator"] = to_json(*m.creator);
  put(o, "duration_s", m.duration_s);
  put(o, "thumbnail_url", m.thumbnail_url);
  put(o, "release_ts", m.release_ts);
  put(o, "embed_url", m.embed_url);
  if (m.rating) o["rating"] = float_json(*m.rating);
  o["type"] = "video";
  return o;
}

Json to_json(const Post& p) {
  Json o = {{"body", p.body}};
  if (p.author) o["author"] = to_json(*p.author);
  put(o, "likes", p.likes);
  put(o, "reposts", p.reposts);
  put(o, "replies_count", p.replies_count);
  put_list(o, "tags", p.tags);
  put(o, "image_url", p.image_url);
  return o;
}

Json to_json(const WebPage& w) {
  Json o = {{"url", w.url}};
  put(o, "title", w.title);
  put(o, "description", w.description);
  put(o, "site_name", w.site_name);
  put(o, "domain", w.domain);
  put(o, "image_url", w.image_url);
  return o;
}

}  // namespace

std::string_view type_text(const Payload& p) {
  // Indexed by the variant's alternative number, so the entries must stay in the order of the
  // alternatives in `Payload`; a new alternative needs an entry here and its own `to_json`
  // overload.
  static constexpr std::string_view kTypes[] = {"vexa:article", "vexa:product", "vexa:media_item", "vexa:post",
                                                "vexa:web_page"};
  return kTypes[p.index()];
}

Json payload_json(const Payload& p) {
  return std::visit([](const auto& v) { return to_json(v); }, p);
}

Derived Derived::make(std::string canonical, int64_t ts, std::string_view title, std::optional<std::string> lang,
                      Payload payload, Mark mark) {
  Derived d(std::move(payload), std::move(mark));
  // Copied before the move on the next line: the canonical address serves as both id and link, and
  // `canonical` can't be relied on once moved from.
  d.id_ = canonical;
  d.canonical_ = std::move(canonical);
  // Squashed first, so the 120 characters are counted after whitespace has been collapsed.
  d.label_ = text::truncate_chars(text::squash(title), 120);
  d.lang_ = std::move(lang);
  d.ts_ = ts;
  return d;
}

Json Derived::to_json() const {
  Json o = payload_json(payload_);
  // Envelope keys are set after the payload's, so one with the same name would replace the
  // payload's value; new payload fields must avoid these names.
  o["vexa_type"] = type_text(payload_);
  o["vexa_version"] = "1.0";
  o["id"] = id_;
  o["ts"] = ts_;
  o["label"] = label_;
  o["ext"] = Json::object();
  if (lang_) o["lang"] = *lang_;
  // The explicit array keeps a single link as a list holding one object.
  o["links"] = Json::array({{{"rel", "canonical"}, {"href", canonical_}}});
  o["derived"] = mark_.to_json();
  return o;
}

}  // namespace vitrin
