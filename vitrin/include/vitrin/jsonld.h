#pragma once
// JSON-LD blocks of a page: flattened nodes, type families, the main entity
// and the small readers of texts, URLs and names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "vitrin/html.h"

namespace vitrin::jsonld {

using Json = base::json::SortedJson;  // the page record keeps its keys in byte order

struct LdNode {
  std::vector<std::string> types;  // prefixes removed, empty ones dropped
  Json props = Json::object();     // every member but "@graph"
};

struct JsonLd {
  std::vector<LdNode> nodes;
  uint64_t unparseable = 0;
};

enum class Family { Article, Product, Media, Post };

// Deeper blocks are not parsed (they count as unparseable).
inline constexpr size_t kMaxJsonDepth = 128;

JsonLd read(const html::Dom& dom);
// Appends the nodes of one value in document order; `depth` counts followed
// main entities. Iterative, so any nesting is safe.
void flatten(Json value, std::vector<LdNode>& out, unsigned depth);
std::optional<Family> family(const std::vector<std::string>& types);
std::optional<std::pair<const LdNode*, Family>> main_entity(const JsonLd& ld, std::string_view page_url);
std::string normalise_url(std::string_view url);

// Member look-up by exact name; nullptr when absent or `obj` is no object.
const Json* member(const Json& obj, std::string_view key);

std::optional<std::string> text(const Json* v);
std::optional<std::string> name_of(const Json* v);
std::optional<std::string> url_of(const Json* v);
std::vector<std::string> urls_of(const Json* v);
// The texts of an array's elements (strings, and objects' "name").
std::vector<std::string> strings(const Json* v);

}  // namespace vitrin::jsonld
