#pragma once
// Payload builders: from the main JSON-LD entity, from OpenGraph, from the
// page structure, and the plain web page every page falls back to.
#include <optional>
#include <string>
#include <vector>

#include "vitrin/capture.h"
#include "vitrin/html.h"
#include "vitrin/jsonld.h"
#include "vitrin/opengraph.h"
#include "vitrin/structure.h"
#include "vitrin/types.h"

namespace vitrin::declared {

using Json = base::json::SortedJson;  // the page record keeps its keys in byte order

// The reading context lent to every builder for one derivation.
struct Ctx {
  std::string domain;  // page host without leading "www.", lower case
  const html::Dom& dom;
  const opengraph::OpenGraph& og;
  const structure::Shape& shape;
  const jsonld::JsonLd& jsonld;
  const Capture& capture;

  // A node's "inLanguage", else the document language, else og:locale.
  std::optional<std::string> lang(const Json* in_language = nullptr) const;
  // A node's "publisher" name, else og:site_name, else the domain.
  Publisher publisher(const Json* value = nullptr) const;
};

std::optional<Candidate> from_jsonld(const jsonld::LdNode& node, jsonld::Family family, const Ctx& ctx);
std::optional<Candidate> product_from_ld(const jsonld::LdNode& node, const Ctx& ctx);
std::optional<Candidate> from_opengraph(const Ctx& ctx);
std::optional<Candidate> from_structure(const Ctx& ctx);
Candidate floor(const Ctx& ctx, Signal source);

// Offers, stock states and people.
std::optional<Money> money_of(const Json& offer);
std::optional<bool> availability(const Json* value);
std::optional<Author> author_of(const Json* value, bool with_handle);

// First occurrence per lower-cased text, at most 20.
std::vector<std::string> dedup(std::vector<std::string> texts);
// Non-empty lines joined by a blank line.
std::string paragraphs(std::string_view text);
// The paragraphs of an HTML fragment, else all of its text.
std::string fragment_text(std::string_view html);
// "{title} — {amount} {currency}" with the amount in its short form.
std::string priced_title(const std::string& title, const std::optional<Money>& price);

}  // namespace vitrin::declared
