/*
 * Reads two manifest blocks from JSON and reports the first problem as text. Each reader checks
 * for an object first, then decodes its fields. languages_from_json checks shape and tag syntax
 * only; the rules between fields are left to Languages::is_well_formed, which callers must ask
 * separately.
 */
#include "vexa_client/manifest.h"

#include <fmt/format.h>

#include <algorithm>

namespace vexa_client::manifest {
namespace {

using base::json::Json;

base::Result<void> expect_struct(const Json& v, std::string_view name) {
  if (!v.is_object())
    return base::fail(fmt::format("invalid type: {}, expected struct {}", base::json::describe(v), name));
  return {};
}

// The pointer refers into obj, so it is valid only while obj lives unchanged.
base::Result<const Json*> required(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return base::fail(fmt::format("missing field `{}`", key));
  return &*it;
}

}  // namespace

bool Languages::is_well_formed() const {
  return negotiation == "accept_language" && !content.empty() && content.size() <= 32 &&
         std::find(content.begin(), content.end(), default_) != content.end();
}

// Duplicate keys never reach here: the strict JSON parser refuses them.
base::Result<Languages> languages_from_json(const Json& v) {
  TRY(expect_struct(v, "Languages"));
  auto def = TRY(language::lang_tag_from_json(*TRY(required(v, "default"))));
  const Json& content = *TRY(required(v, "content"));
  if (!content.is_array())
    return base::fail(fmt::format("invalid type: {}, expected a sequence", base::json::describe(content)));
  std::vector<language::LangTag> tags;
  // One bad tag fails the whole block.
  for (const auto& t : content) tags.push_back(TRY(language::lang_tag_from_json(t)));
  auto negotiation = TRY(base::json::decode<std::string>(*TRY(required(v, "negotiation"))));
  return Languages{std::move(def), std::move(tags), std::move(negotiation)};
}

base::Result<AiHints> ai_hints_from_json(const Json& v) {
  TRY(expect_struct(v, "AiHints"));
  Members members;
  // An object's items go through the member-list reader, so both entry points share the same
  // rules.
  for (const auto& [k, val] : v.items()) members.emplace_back(k, val);
  return ai_hints_from_members(members);
}

base::Result<AiHints> ai_hints_from_members(const Members& members) {
  AiHints h;
  bool seen_locale = false, seen_rate_limit = false;
  for (const auto& [k, val] : members) {
    bool is_locale = k == "locale";
    if (is_locale || k == "rate_limit") {
      bool& seen = is_locale ? seen_locale : seen_rate_limit;
      // A null counts as seen although it leaves the hint empty, so a null locale followed by a
      // text one is still a duplicate.
      if (seen) return base::fail(fmt::format("duplicate field `{}`", k));
      seen = true;
      std::optional<std::string> text;
      if (!val.is_null()) text = TRY(base::json::decode<std::string>(val));
      (is_locale ? h.locale : h.rate_limit) = std::move(text);
    } else {
      // Unlike the two named hints, a repeated extra key overwrites the earlier value.
      h.extra.insert_or_assign(k, val);
    }
  }
  return h;
}

}  // namespace vexa_client::manifest
