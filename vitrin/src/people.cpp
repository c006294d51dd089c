// Offers, stock states and people in JSON-LD.
#include "vitrin/declared.h"
#include "vitrin/text.h"

namespace vitrin::declared {

using jsonld::member;

std::optional<Money> money_of(const Json& offer) {
  const Json* spec = member(offer, "priceSpecification");
  // A list of specifications is treated as if there were none.
  if (spec && !spec->is_object()) spec = nullptr;
  std::optional<double> value;
  // lowPrice is read only when the offer has no price key at all. A price that can't be read goes
  // on to the specification instead.
  if (const Json* p = member(offer, "price"))
    value = text::number(*p);
  else if (const Json* low = member(offer, "lowPrice"))
    value = text::number(*low);
  if (!value) {
    if (!spec) return std::nullopt;
    const Json* p = member(*spec, "price");
    if (p) value = text::number(*p);
    if (!value) return std::nullopt;
  }
  // Looked up apart from the value, so a price from the offer may be paired with the
  // specification's currency. Without a currency there is no Money.
  auto currency = jsonld::text(member(offer, "priceCurrency"));
  if (!currency && spec) currency = jsonld::text(member(*spec, "priceCurrency"));
  if (!currency) return std::nullopt;
  for (char& c : *currency)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return Money{*value, std::move(*currency)};
}

std::optional<bool> availability(const Json* value) {
  auto t = jsonld::text(value);
  if (!t) return std::nullopt;
  std::string_view part = *t;
  // Keeps what follows the last slash, so a full schema.org address and a bare `InStock` read
  // alike. The comparison is case-sensitive, and an unlisted state gives nullopt, not false.
  if (size_t slash = part.rfind('/'); slash != std::string_view::npos) part.remove_prefix(slash + 1);
  for (std::string_view yes :
       {"InStock", "PreSale", "PreOrder", "BackOrder", "OnlineOnly", "InStoreOnly", "LimitedAvailability"})
    if (part == yes) return true;
  for (std::string_view no : {"SoldOut", "OutOfStock", "Discontinued"})
    if (part == no) return false;
  return std::nullopt;
}

// A string is taken as the name, and an array gives its first usable author. An object needs a
// readable name, even if it has an address.
std::optional<Author> author_of(const Json* value, bool with_handle) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    auto name = text::clean(value->get_ref<const std::string&>());
    if (!name) return std::nullopt;
    return Author{text::name_id(*name), *name, std::nullopt, std::nullopt};
  }
  if (value->is_array()) {
    for (const Json& e : *value)
      if (auto a = author_of(&e, with_handle)) return a;
    return std::nullopt;
  }
  if (!value->is_object()) return std::nullopt;
  auto name = jsonld::text(member(*value, "name"));
  if (!name) return std::nullopt;
  Author a;
  // The id is the author's own address if there is one, from url before @id; otherwise it is
  // derived from the name, as for a plain string.
  auto id = jsonld::url_of(member(*value, "url"));
  if (!id) id = jsonld::url_of(member(*value, "@id"));
  a.id = id ? *id : text::name_id(*name);
  a.display_name = *name;
  if (with_handle) {
    a.handle = jsonld::text(member(*value, "alternateName"));
    if (!a.handle) a.handle = jsonld::text(member(*value, "identifier"));
  }
  a.avatar_url = jsonld::url_of(member(*value, "image"));
  return a;
}

}  // namespace vitrin::declared
