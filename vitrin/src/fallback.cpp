// Payloads from OpenGraph, from the page structure, and the plain web page.
#include "vitrin/declared.h"
#include "vitrin/text.h"
#include "vitrin/time.h"

namespace vitrin::declared {
namespace {

std::optional<int64_t> date_of(const std::optional<std::string>& t) {
  return t ? time::unix_seconds(*t) : std::nullopt;
}

// Takes the title from OpenGraph, then the page shape, then the document title, and gives up only
// when all three are missing. The body comes from the page shape and may be absent, in which case
// no reading time is set.
std::optional<Candidate> og_article(const Ctx& ctx, Signal source) {
  const auto& og = ctx.og;
  auto title = og.title;
  if (!title) title = ctx.shape.title;
  if (!title) title = ctx.dom.title();
  if (!title) return std::nullopt;
  Article a;
  a.title = *title;
  a.summary = og.description;
  a.body_md = ctx.shape.body;
  // The byline names the author; a profile URL in article:author is its id.
  std::optional<std::string> name = ctx.shape.author;
  // With both a byline and a URL, the URL is the id and the byline the name. A URL without a
  // byline sets no author, as there is no name to show.
  bool og_is_url = og.author && og.author->find("://") != std::string::npos;
  if (!name && og.author && !og_is_url) name = og.author;
  if (name) a.author = Author{og_is_url ? *og.author : text::name_id(*name), *name, std::nullopt, std::nullopt};
  a.published_ts = date_of(og.published);
  if (!a.published_ts) a.published_ts = date_of(ctx.shape.published);
  a.updated_ts = date_of(og.modified);
  a.section = og.section;
  a.tags = dedup(og.tags);
  if (a.body_md) a.read_time_s = text::read_time_s(*a.body_md);
  a.image_url = og.image;
  a.source = ctx.publisher();
  auto ts = a.published_ts;
  return Candidate{ts, std::move(a), std::move(*title), std::move(source), ctx.lang()};
}

// Unlike og_article, this has no other source for the title: without og.title there is no
// candidate.
std::optional<Candidate> og_media(const Ctx& ctx, Signal source) {
  const auto& og = ctx.og;
  if (!og.title) return std::nullopt;
  MediaItem m;
  m.title = *og.title;
  m.description = og.description;
  m.duration_s = og.duration_s;
  m.thumbnail_url = og.image;
  m.embed_url = og.video;
  return Candidate{std::nullopt, std::move(m), *og.title, std::move(source), ctx.lang()};
}

// Spaces and underscores go and letters are lowered, so "In Stock" and "in_stock" both become
// "instock". A word in neither list gives none, which keeps an unknown state apart from out of
// stock.
std::optional<bool> og_in_stock(const html::Dom& dom) {
  auto v = dom.meta("product:availability");
  if (!v) return std::nullopt;
  std::string t;
  for (char c : *v) {
    if (c == ' ' || c == '_') continue;
    t += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const char* yes : {"instock", "preorder", "available", "backorder"})
    if (t == yes) return true;
  for (const char* no : {"outofstock", "soldout", "discontinued", "oos"})
    if (t == no) return false;
  return std::nullopt;
}

std::optional<Candidate> og_product(const Ctx& ctx, Signal source) {
  const auto& og = ctx.og;
  if (!og.title) return std::nullopt;
  Product p;
  p.title = *og.title;
  p.description = og.description;
  p.price = og.price;
  if (og.image) p.images.push_back(*og.image);
  p.in_stock = og_in_stock(ctx.dom);
  // Must come before the next line, which moves p away.
  std::string label = priced_title(p.title, p.price);
  return Candidate{std::nullopt, std::move(p), std::move(label), std::move(source), ctx.lang()};
}

}  // namespace

std::optional<Candidate> from_opengraph(const Ctx& ctx) {
  const auto& kind = ctx.og.kind;
  Signal source = Signal::tagged("og", kind ? *kind : "unknown");
  if (!kind) return std::nullopt;
  if (*kind == "article") return og_article(ctx, std::move(source));
  // The dot in the prefix matters: "video.movie" counts as a video, "videogame" does not.
  if (*kind == "video" || kind->rfind("video.", 0) == 0) return og_media(ctx, std::move(source));
  if (*kind == "product" || kind->rfind("product.", 0) == 0) return og_product(ctx, std::move(source));
  return std::nullopt;
}

std::optional<Candidate> from_structure(const Ctx& ctx) {
  const auto& s = ctx.shape;
  // Asks for at least three paragraphs and 500 characters, so three paragraphs with 499 characters
  // are refused. The first three tests also guard the dereferences below.
  if (!s.element || !s.title || !s.body || s.paragraphs <= 2 || s.chars < 500) return std::nullopt;
  Article a;
  a.title = *s.title;
  // The page's own description goes before the OpenGraph one here, as it does in floor.
  a.summary = ctx.dom.meta("description");
  if (!a.summary) a.summary = ctx.og.description;
  a.body_md = s.body;
  if (s.author) a.author = Author{text::name_id(*s.author), *s.author, std::nullopt, std::nullopt};
  a.published_ts = date_of(s.published);
  a.read_time_s = text::read_time_s(*s.body);
  a.image_url = ctx.og.image;
  a.source = ctx.publisher();
  auto ts = a.published_ts;
  return Candidate{ts, std::move(a), *s.title, Signal::tagged("html", *s.element), ctx.lang()};
}

// Has no way to refuse, so it gives a candidate even for a page without any metadata.
Candidate floor(const Ctx& ctx, Signal source) {
  WebPage w;
  w.url = ctx.capture.url.href();
  w.title = ctx.og.title;
  if (!w.title) w.title = ctx.dom.title();
  if (!w.title) w.title = ctx.shape.title;
  w.description = ctx.dom.meta("description");
  if (!w.description) w.description = ctx.og.description;
  w.site_name = ctx.og.site_name;
  w.domain = ctx.domain;
  w.image_url = ctx.og.image;
  // Only the candidate's title falls back to the domain; w.title stays unset, so the record still
  // shows that the page had none.
  std::string title = w.title ? *w.title : ctx.domain;
  return Candidate{std::nullopt, std::move(w), std::move(title), std::move(source), ctx.lang()};
}

}  // namespace vitrin::declared
