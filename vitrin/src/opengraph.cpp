/*
 * Fills an OpenGraph record from the page's meta index. Where several keys can carry a value,
 * first_of takes them in order of preference; the texts for duration, tags, locale and price are
 * then parsed or tidied, and a value that can't be read leaves its field unset.
 */
#include "vitrin/opengraph.h"

#include <limits>

#include "vitrin/text.h"
#include "vitrin/time.h"

namespace vitrin::opengraph {
namespace {

std::optional<std::string> first_of(const html::Dom& dom, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (auto v = dom.meta(k)) return v;
  return std::nullopt;
}

std::optional<uint64_t> duration(const std::string& t) {
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  bool plain = !digits.empty();
  uint64_t value = 0;
  for (char c : digits) {
    // Tests before multiplying that value * 10 plus the digit still fits: 18446744073709551615
    // passes, while the same number ending in 6 stops the loop.
    if (c < '0' || c > '9' || value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(c - '0')) / 10) {
      plain = false;
      break;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (plain) return value;
  // Reached by whatever isn't a plain count of seconds, such as `PT1M30S`, and given the whole
  // text, sign included.
  return time::duration_seconds(t);
}

}  // namespace

std::optional<double> amount(std::string_view t) {
  // The same reading as a JSON-LD price text.
  return text::number(Json(std::string(t)));
}

OpenGraph read(const html::Dom& dom) {
  OpenGraph og;
  if (auto d = first_of(dom, {"og:video:duration", "video:duration"})) og.duration_s = duration(*d);
  for (const std::string& tag : dom.metas("article:tag")) {
    size_t i = 0;
    // `<=` lets the piece after a trailing comma be looked at too: for `a,` the second round
    // starts at 2, the size, where substr is still valid and gives an empty piece.
    while (i <= tag.size()) {
      size_t j = tag.find(',', i);
      if (auto piece = text::clean(std::string_view(tag).substr(i, j == std::string::npos ? std::string::npos : j - i)))
        og.tags.push_back(std::move(*piece));
      if (j == std::string::npos) break;
      i = j + 1;
    }
  }
  if (auto k = dom.meta("og:type")) {
    // meta returned a copy, so lowering it leaves the Dom's index as it was.
    for (char& c : *k)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    og.kind = std::move(k);
  }
  og.title = dom.meta("og:title");
  og.description = dom.meta("og:description");
  // A relative address is left out, not resolved against the page.
  if (auto u = dom.meta("og:url"); u && (u->rfind("http://", 0) == 0 || u->rfind("https://", 0) == 0)) og.url = u;
  og.site_name = dom.meta("og:site_name");
  og.image = first_of(dom, {"og:image", "og:image:secure_url", "og:image:url"});
  if (auto l = dom.meta("og:locale")) og.locale = text::lang_tag(*l);
  og.published = first_of(dom, {"article:published_time", "og:article:published_time"});
  og.modified = first_of(dom, {"article:modified_time", "og:updated_time"});
  if (auto a = first_of(dom, {"article:author", "og:article:author"})) og.author = text::clean(*a);
  og.section = first_of(dom, {"article:section", "og:article:section"});
  og.video = first_of(dom, {"og:video:secure_url", "og:video:url", "og:video"});
  auto value = first_of(dom, {"product:price:amount", "og:price:amount"});
  auto currency = first_of(dom, {"product:price:currency", "og:price:currency"});
  // An amount without a currency is not kept, nor a currency without a readable amount. `eur` is
  // stored as `EUR`.
  if (value && currency) {
    if (auto v = amount(*value)) {
      std::string cur = *currency;
      for (char& c : cur)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      og.price = Money{*v, std::move(cur)};
    }
  }
  return og;
}

}  // namespace vitrin::opengraph
