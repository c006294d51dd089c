/*
 * Turns a page's address and HTML into one typed result with a record of where it came from.
 * Capture::make admits the page, then Vitrin::refract parses it once and reads its OpenGraph,
 * structure and JSON-LD data from the same DOM. It notes every kind of signal it looks for before
 * choosing, then tries the sources in a fixed order and stops at the first that settles the
 * matter. Whichever branch wins, finish adds the signals, the time and the canonical address.
 */
#include "vitrin/vitrin.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vitrin/declared.h"
#include "vitrin/jsonld.h"
#include "vitrin/structure.h"
#include "vitrin/video.h"

namespace vitrin {
namespace {

// Schema.org types that describe the site around the content, not the content.
constexpr std::array<std::string_view, 29> kStructural = {"WebSite",
                                                          "WebPage",
                                                          "ItemPage",
                                                          "CollectionPage",
                                                          "SearchResultsPage",
                                                          "BreadcrumbList",
                                                          "ListItem",
                                                          "ItemList",
                                                          "SiteNavigationElement",
                                                          "WPHeader",
                                                          "WPFooter",
                                                          "WPSideBar",
                                                          "WPAdBlock",
                                                          "Organization",
                                                          "NewsMediaOrganization",
                                                          "Corporation",
                                                          "Brand",
                                                          "Person",
                                                          "ImageObject",
                                                          "SearchAction",
                                                          "ReadAction",
                                                          "EntryPoint",
                                                          "Offer",
                                                          "AggregateOffer",
                                                          "AggregateRating",
                                                          "Rating",
                                                          "PostalAddress",
                                                          "ContactPoint",
                                                          "Thing"};

// The match is exact and case-sensitive. refract uses it to tell a node that describes content
// from one that describes the site around it.
bool structural(const std::string& t) {
  return std::find(kStructural.begin(), kStructural.end(), t) != kStructural.end();
}

// Both public overloads end here. The size is tested before the address, so a page that fails on
// both counts is reported as too large; a page of exactly kMaxHtmlBytes is accepted.
base::Result<Capture, CaptureError> make_capture(std::string_view url_text, std::string&& html, int64_t ts) {
  if (html.size() > kMaxHtmlBytes) return tl::unexpected(CaptureError(CaptureError::TooLarge{}));
  auto u = url::Url::parse(url_text);
  if (!u || (u->scheme() != "http" && u->scheme() != "https") || !u->has_host() || u->host().empty())
    return tl::unexpected(CaptureError(CaptureError::NotWeb{std::string(url_text)}));
  // The HTML can be large, so it is moved into the capture and not copied again.
  return Capture{std::move(*u), std::move(html), ts};
}

}  // namespace

// Anything other than NotWeb is reported as an oversized page, so a further error kind would need
// its own branch before the last line.
std::string CaptureError::text() const {
  if (const auto* e = std::get_if<NotWeb>(&v_)) return fmt::format("not an absolute http(s) URL: {}", e->url);
  return fmt::format("Page too large to refract: over {} MB", kMaxHtmlBytes / (1024 * 1024));
}

base::Result<Capture, CaptureError> Capture::make(std::string_view url, std::string_view html, int64_t ts) {
  // Refuse an oversized page before copying it.
  if (html.size() > kMaxHtmlBytes) return tl::unexpected(CaptureError(CaptureError::TooLarge{}));
  // This overload makes the one copy of the HTML that the capture then owns.
  return make_capture(url, std::string(html), ts);
}

// The caller's string is moved from just on success; a refusal returns before the move and leaves
// it as it was.
base::Result<Capture, CaptureError> Capture::make(std::string_view url, std::string&& html, int64_t ts) {
  return make_capture(url, std::move(html), ts);
}

std::string domain_of(const url::Url& u) {
  if (!u.has_host()) return {};
  std::string_view h = u.host();
  while (h.substr(0, 4) == "www.") h.remove_prefix(4);
  // The view points into the address, so lower-casing needs a copy of its own.
  std::string out(h);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The order of preference is the main JSON-LD entity, a JSON-LD content type with no known family,
// OpenGraph, the page structure and finally a plain web page. Moving a step changes the type that
// pages with several sources are given.
Derived Vitrin::refract(const Capture& capture) const {
  const html::Dom dom = html::Dom::parse(capture.html);
  const opengraph::OpenGraph og = opengraph::read(dom);
  const structure::Shape shape = structure::read(dom);
  const jsonld::JsonLd ld = jsonld::read(dom);
  const declared::Ctx ctx{domain_of(capture.url), dom, og, shape, ld, capture};

  // Signals are gathered before a source is chosen, so the result also lists the evidence that was
  // not used.
  SignalList signals;
  for (const auto& node : ld.nodes)
    for (const auto& t : node.types) signals.add(Signal::tagged("json-ld", t));
  // However many blocks fail to parse, one signal is added.
  if (ld.unparseable > 0) signals.add(Signal::tagged("json-ld", "unparseable"));
  if (og.kind) signals.add(Signal::tagged("og", *og.kind));
  if (og.price) signals.add(Signal::tagged("og", "price"));
  if (og.video) signals.add(Signal::tagged("og", "video"));
  if (shape.has_article) signals.add(Signal::tagged("html", "article"));
  if (shape.has_main) signals.add(Signal::tagged("html", "main"));
  if (shape.has_h1) signals.add(Signal::tagged("html", "h1"));
  if (shape.has_time) signals.add(Signal::tagged("html", "time"));
  // From here on the signals record that a value is present, not what it says.
  if (dom.lang()) signals.add(Signal::tagged("html", "lang"));
  if (dom.meta("description")) signals.add(Signal::tagged("meta", "description"));
  if (dom.meta("author")) signals.add(Signal::tagged("meta", "author"));
  if (dom.canonical()) signals.add(Signal::tagged("link", "canonical"));
  if (auto again = url::Url::parse(capture.url.href()))
    if (auto v = video::resolve(*again)) signals.add(Signal::tagged("url", v->provider().slug));

  // Moves the collected signals out, so it may run once per call of refract. Each use below is
  // part of a return statement, which keeps to that.
  auto done = [&](Candidate c, Method m) {
    return finish(by, capture, dom, og, std::move(c), m, std::move(signals).take());
  };
  // A main entity settles the outcome even if it cannot be built. A Product without a name, for
  // example, becomes a plain page that still carries the signal "json-ld:Product", and OpenGraph
  // is not tried.
  if (auto main = jsonld::main_entity(ld, capture.url.href())) {
    const auto& [node, family] = *main;
    if (auto c = declared::from_jsonld(*node, family, ctx)) return done(std::move(*c), Method::Declared);
    // front needs at least one element, so a node without types is named "unknown".
    std::string_view first = node->types.empty() ? std::string_view("unknown") : node->types.front();
    return done(declared::floor(ctx, Signal::tagged("json-ld", first)), Method::Declared);
  }
  // Reached when there is no main entity. A node with a type outside both the structural list and
  // the known families still says what the page is, so it ends as a plain page before OpenGraph
  // can give it another type.
  for (const auto& node : ld.nodes) {
    // any_of is false for a node without types, so front below has an element to read.
    bool content_type = std::any_of(node.types.begin(), node.types.end(), [](const auto& t) { return !structural(t); });
    if (content_type && !jsonld::family(node.types))
      return done(declared::floor(ctx, Signal::tagged("json-ld", node.types.front())), Method::Declared);
  }
  if (auto c = declared::from_opengraph(ctx)) return done(std::move(*c), Method::Declared);
  // Structure comes after the declared sources, and it is the one outcome marked as
  // Method::Structure.
  if (auto c = declared::from_structure(ctx)) return done(std::move(*c), Method::Structure);
  // The floor returns a candidate and not an optional, so refract has a result for every capture.
  return done(declared::floor(ctx, Signal::tagged("html", "title")), Method::Declared);
}

// Takes over the candidate and the signals and moves their contents into the result; the page data
// is just read.
Derived finish(By by, const Capture& capture, const html::Dom& dom, const opengraph::OpenGraph& og, Candidate candidate,
               Method method, std::vector<Signal> signals) {
  Mark mark;
  mark.from = capture.url.href();
  // The source that won goes first, and the loop below leaves out its duplicate. With source B and
  // signals A, B, C the list becomes B, A, C.
  mark.signals.push_back(candidate.source);
  for (auto& s : signals)
    if (!(s == candidate.source)) mark.signals.push_back(std::move(s));
  mark.ts = capture.ts;
  mark.by = by;
  mark.method = method;

  // A media item that names its own player keeps it. Otherwise the page address may identify a
  // known video, and the derived player address is listed as synthesized so that readers can tell
  // it from declared data.
  if (auto* m = std::get_if<MediaItem>(&candidate.payload); m && !m->embed_url) {
    if (auto again = url::Url::parse(capture.url.href()))
      if (auto v = video::resolve(*again)) {
        m->embed_url = v->player_url({});
        mark.synthesized.push_back("$.embed_url");
      }
  }

  int64_t ts = capture.ts;
  // A date from the page wins over the capture time. Articles, media items and posts are expected
  // to have one, so for them the fallback is listed as synthesized; for the other payloads the
  // capture time is used without a note.
  if (candidate.ts) {
    ts = *candidate.ts;
  } else if (std::holds_alternative<Article>(candidate.payload) ||
             std::holds_alternative<MediaItem>(candidate.payload) || std::holds_alternative<Post>(candidate.payload)) {
    mark.synthesized.push_back("$.ts");
  }

  // og.url is considered when the page has no canonical link at all. A canonical link that fails
  // the host test below does not lead back to it.
  std::optional<std::string> proposal = dom.canonical();
  if (!proposal) proposal = og.url;
  std::string canonical;
  if (proposal)
    if (auto p = url::Url::parse(*proposal); p && p->has_host() && p->host() == capture.url.host())
      canonical = *proposal;
  if (canonical.empty()) {
    // Works on a copy, since the capture is const. The fragment goes from the canonical address,
    // while mark.from keeps the full one.
    url::Url u = capture.url;
    u.clear_fragment();
    canonical = u.href();
  }
  return Derived::make(std::move(canonical), ts, candidate.title, std::move(candidate.lang),
                       std::move(candidate.payload), std::move(mark));
}

}  // namespace vitrin
