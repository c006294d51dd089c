/*
 * Turns the JSON manifest of a service into the entry the registry stores. Small readers fetch one
 * member each and answer a missing or wrongly typed one with null or a default, so a flawed part
 * costs only itself and the rest of the entry is still built. The larger parts, such as endpoints,
 * search, languages and hints, have a builder each, and one function calls them in turn. Keywords
 * are derived from the entry, not from the manifest, so they have to come after the fields they
 * are made of.
 */
#include "agent_runtime/manifest.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "vexa_client/manifest.h"

namespace agent_runtime {

namespace {

constexpr const char* kDiscoveryTarget = "orvane_desktop::agent_runtime::discovery";
constexpr const char* kRegistryTarget = "orvane_desktop::agent_runtime::registry";
constexpr size_t kMinKeyword = 3;

// Returns a pointer into v, valid only while v lives and is unchanged. Null means that v is not an
// object or lacks the key; a member whose value is JSON null still gives a real pointer.
const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(std::string(key));
  return it == v.end() ? nullptr : &*it;
}

const Json* string_member(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m && m->is_string() ? m : nullptr;
}

// An empty string that is present is kept; the fallback covers only a missing or non-string
// member.
std::string text_or(const Json& v, std::string_view key, std::string fallback) {
  const Json* m = string_member(v, key);
  return m ? m->get<std::string>() : std::move(fallback);
}

// Takes a null pointer so that it can be fed directly from member. Items that are not strings are
// skipped: ["a", 1, "b"] gives "a" and "b".
std::vector<std::string> string_items(const Json* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const auto& item : *array)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::optional<Json> object_member(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m && m->is_object() ? std::optional<Json>(*m) : std::nullopt;
}

// Null, a blank string and an empty object count as no publisher. Other values are copied whole,
// in whatever form the manifest uses.
std::optional<Json> publisher_of(const Json& manifest) {
  const Json* p = member(manifest, "provider");
  if (!p || p->is_null()) return std::nullopt;
  if (p->is_string() && base::unicode::trim(p->get_ref<const std::string&>()).empty()) return std::nullopt;
  if (p->is_object() && p->empty()) return std::nullopt;
  return *p;
}

bool lists_q_param(const Json& endpoint) {
  const Json* params = member(endpoint, "params");
  if (!params || !params->is_array()) return false;
  return std::any_of(params->begin(), params->end(), [](const Json& p) {
    const Json* name = string_member(p, "name");
    return name && name->get_ref<const std::string&>() == "q";
  });
}

// A refused path drops that endpoint alone, with a warning. An item without a path is passed to
// the parser as an empty one.
std::vector<VexaEndpoint> endpoints_of(const std::string& id, const Json& manifest) {
  std::vector<VexaEndpoint> out;
  const Json* list = member(manifest, "endpoints");
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list) {
    auto path = EndpointPath::parse(text_or(item, "path", ""));
    if (!path) {
      base::log::warn(kDiscoveryTarget,
                      fmt::format("[discovery] {} declared an endpoint we refuse: {}", id, path.error().message()));
      continue;
    }
    const Json* auth = member(item, "auth_required");
    // An endpoint counts as a search if its path contains "search" anywhere or it takes a
    // parameter named exactly "q".
    bool search = path->text().find("search") != std::string::npos || lists_q_param(item);
    // auth_required counts only as the boolean true; the string "true" or the number 1 gives
    // false.
    out.push_back(VexaEndpoint{*path, text_or(item, "method", "GET"), text_or(item, "description", ""), search,
                               auth && auth->is_boolean() && auth->get<bool>()});
  }
  return out;
}

// Without a usable endpoint there is no search block at all. The other members are optional: the
// parameter defaults to "q" and the weight to 0.5.
std::optional<VexaSearch> search_of(const std::string& id, const Json& manifest) {
  const Json* s = member(manifest, "search");
  const Json* endpoint = s ? string_member(*s, "endpoint") : nullptr;
  if (!endpoint) return std::nullopt;
  auto path = EndpointPath::parse(endpoint->get_ref<const std::string&>());
  if (!path) {
    base::log::warn(kDiscoveryTarget,
                    fmt::format("[discovery] {} declared a search endpoint we refuse: {}", id, path.error().message()));
    return std::nullopt;
  }
  VexaSearch out{*path, text_or(*s, "param", "q"), string_items(member(*s, "domain_tags")), 0.5, {}, {}};
  if (const Json* w = member(*s, "relevance_weight"); w && w->is_number()) out.relevance_weight = w->get<double>();
  if (const Json* schema = member(*s, "response_schema")) {
    auto keys = string_items(member(*schema, "result_keys"));
    // A schema without a single string among its result keys is left out, so an existing schema
    // has at least one key.
    if (!keys.empty()) out.response_schema = VexaResponseSchema{keys, string_items(member(*schema, "result_types"))};
  }
  if (const Json* preview = member(*s, "preview_fields")) {
    // The preview depends on its title; the other preview fields have empty defaults.
    if (const Json* title = string_member(*preview, "title")) {
      const Json* image = string_member(*preview, "image");
      out.preview_fields =
          VexaPreviewFields{title->get<std::string>(), text_or(*preview, "snippet", ""),
                            image ? std::optional<std::string>(image->get<std::string>()) : std::nullopt,
                            string_items(member(*preview, "meta"))};
    }
  }
  return out;
}

// Takes the block either as an object or as an array of exactly three items in the order default,
// content, negotiation. Only the content tags are returned, and a malformed block gives an empty
// list.
std::vector<std::string> languages_of(const Json& manifest) {
  const Json* block = member(manifest, "languages");
  if (!block) return {};
  // Declared outside the branch because block may point to it until the conversion below; inside,
  // that pointer would dangle.
  Json object;
  if (block->is_array()) {
    if (block->size() != 3) return {};
    object = Json::object();
    object["default"] = (*block)[0];
    object["content"] = (*block)[1];
    object["negotiation"] = (*block)[2];
    block = &object;
  }
  auto languages = vexa_client::manifest::languages_from_json(*block);
  if (!languages || !languages->is_well_formed()) return {};
  std::vector<std::string> out;
  for (const auto& tag : languages->content) out.push_back(tag.text());
  return out;
}

// The result has the same five keys for every manifest, with JSON null for what is missing, so
// readers need not test for the keys.
Json hints_of(const Json& manifest, const std::string& category) {
  const Json* ai = member(manifest, "ai_hints");
  auto copy = [&](std::string_view key) -> Json {
    const Json* v = ai ? member(*ai, key) : nullptr;
    return v ? *v : Json(nullptr);
  };
  Json hints = Json::object();
  hints["category"] = category;
  hints["rendering"] = copy("rendering");
  hints["key_concepts"] = copy("key_concepts");
  // The presence of description decides, even if its value is null; persona is used only when the
  // key is absent.
  hints["description"] = ai && member(*ai, "description") ? copy("description") : copy("persona");
  return hints;
}

// The order is meaningful, because the registry keeps the lowest matching position: first the id,
// then words of the name, pieces of the category and search tags. The id goes in whatever its
// length, while the others need 3 bytes and must be new. Id "kino", name "Kino X" and category
// "movies" give "kino" and "movies".
std::vector<std::string> keywords_of(const VexaServiceEntry& e) {
  std::vector<std::string> keywords{lower(e.id)};
  auto offer = [&](std::string_view candidate) {
    auto folded = lower(candidate);
    if (folded.size() < kMinKeyword) return;
    if (std::find(keywords.begin(), keywords.end(), folded) == keywords.end()) keywords.push_back(std::move(folded));
  };
  // Words of the name, split at Unicode white space.
  std::string_view name = e.name;
  size_t start = 0;
  for (size_t i = 0; i <= name.size();) {
    // One step past the end acts as a space, so the last word is handed over by the same branch as
    // the others.
    auto step = i < name.size() ? base::utf8::decode(name, i) : base::utf8::Step{U' ', 1, true};
    if (step.valid && base::unicode::is_white_space(step.c)) {
      // Fails between two neighbouring spaces, where there is no word to offer.
      if (i > start) offer(name.substr(start, i - start));
      start = i + step.len;
    }
    i += step.len;
  }
  for (const auto& piece : category_to_keywords(e.category)) offer(piece);
  if (e.search)
    for (const auto& tag : e.search->domain_tags) offer(tag);
  return keywords;
}

}  // namespace

// Splits at everything that is not a letter or digit and keeps pieces of at least 3 bytes, in
// lower case: "Food_and-tv" gives "food" and "and". Repeats are kept here and removed by
// keywords_of.
std::vector<std::string> category_to_keywords(std::string_view category) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= category.size();) {
    // These defaults describe the position past the end as a one-byte separator, which closes the
    // last piece.
    bool separator = true;
    size_t len = 1;
    if (i < category.size()) {
      auto step = base::utf8::decode(category, i);
      separator = !(step.valid && base::unicode::is_alphanumeric(step.c));
      len = step.len;
    }
    if (separator) {
      if (i - start >= kMinKeyword) out.push_back(lower(category.substr(start, i - start)));
      start = i + len;
    }
    i += len;
  }
  return out;
}

// An unknown type gives nullopt, just like a missing one, whereas a declared "none" is returned as
// a value. Case and outer white space do not matter: " OAuth2 " gives "oauth2".
std::optional<std::string> manifest_auth_kind(const Json& manifest) {
  const Json* auth = member(manifest, "auth");
  const Json* type = auth ? string_member(*auth, "type") : nullptr;
  if (!type) return std::nullopt;
  const auto& declared = type->get_ref<const std::string&>();
  std::string kind(base::unicode::trim(declared));
  for (char& c : kind)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::string_view kKnown[] = {"none", "oauth2", "api_key", "webauthn", "national_eid"};
  if (std::find(std::begin(kKnown), std::end(kKnown), kind) != std::end(kKnown)) return kind;
  base::log::debug(kRegistryTarget, fmt::format("[registry] a manifest declared auth.type '{}', which this client does "
                                                "not know — treating the service as having declared nothing",
                                                truncate_chars(declared, 32)));
  return std::nullopt;
}

// Walks down five nested members and gives up at the first gap. The path found at the end is kept
// as written if it has 6 to 512 bytes.
std::optional<DeclaredMark> manifest_mark(const Json& manifest) {
  const Json* v = &manifest;
  for (auto key : {"ai_hints", "rendering", "theme", "brand", "mark"}) {
    v = member(*v, key);
    if (!v) return std::nullopt;
  }
  const Json* path = string_member(*v, "path");
  if (!path) return std::nullopt;
  const auto& text = path->get_ref<const std::string&>();
  if (text.size() < 6 || text.size() > 512) return std::nullopt;
  const Json* version = nullptr;
  // The version under versioning comes first, and ai_hints is consulted only if that one is
  // absent. A chosen version that is not a string becomes "0" without a look at the other place.
  if (const Json* versioning = member(manifest, "versioning"); versioning && member(*versioning, "hints_version"))
    version = member(*versioning, "hints_version");
  else if (const Json* ai = member(manifest, "ai_hints"))
    version = member(*ai, "hints_version");
  std::string hints_version =
      version && version->is_string() ? truncate_chars(version->get_ref<const std::string&>(), 64) : std::string("0");
  return DeclaredMark{text, std::move(hints_version)};
}

// Gives an entry for whatever JSON it receives: with an empty object, the name falls back to the
// id and the category to "generic".
VexaServiceEntry parse_manifest(const std::string& id, const std::string& base_url, const Json& manifest,
                                ServiceSource source) {
  VexaServiceEntry e;
  e.id = id;
  if (const Json* name = string_member(manifest, "name"))
    e.name = name->get<std::string>();
  else
    e.name = text_or(manifest, "service_name", id);
  e.base_url = base_url;
  e.category = text_or(manifest, "category", "generic");
  e.endpoints = endpoints_of(id, manifest);
  e.hints = hints_of(manifest, e.category);
  e.publisher = publisher_of(manifest);
  e.auth_kind = manifest_auth_kind(manifest);
  e.source = source;
  e.search = search_of(id, manifest);
  // Reads the id, name, category and search of the entry, so it must follow their assignments.
  // Moved further up, it would miss the words of fields not yet set.
  e.keywords = keywords_of(e);
  e.languages = languages_of(manifest);
  e.navigation = object_member(manifest, "navigation");
  e.i18n = object_member(manifest, "i18n");
  e.mark = manifest_mark(manifest);
  e.content_taxonomy = string_items(member(manifest, "content_taxonomy"));
  // Only the names of the intents are kept. Sorting makes their order independent of how the JSON
  // object stores its keys.
  if (const Json* intents = member(manifest, "intents"); intents && intents->is_object()) {
    for (auto it = intents->begin(); it != intents->end(); ++it) e.intents.push_back(it.key());
    std::sort(e.intents.begin(), e.intents.end());
  }
  if (const Json* featured = member(manifest, "featured"); featured && featured->is_array())
    e.featured.assign(featured->begin(), featured->end());
  // Stored whatever its type; declared_fidelity checks for an object when it reads the value.
  if (const Json* quality = member(manifest, "quality")) e.quality = *quality;
  if (const Json* relationships = member(manifest, "relationships"); relationships && relationships->is_array())
    e.relationships.assign(relationships->begin(), relationships->end());
  if (const Json* stats = member(manifest, "content_stats")) e.content_stats = *stats;
  return e;
}

}  // namespace agent_runtime
