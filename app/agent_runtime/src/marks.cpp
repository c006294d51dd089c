/*
 * Handles the small JSON exchange by which the gateway is asked for a service's mark. mark_request
 * builds the question, read_mark_answer turns the reply into two optional texts or an error, and
 * absolute_mark_url makes the address in the reply absolute or drops it.
 */
#include "agent_runtime/marks.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace agent_runtime {

namespace {
// Null gives an empty optional, so callers see it just like an absent member; another non-string
// type is an error that names the field.
base::Result<std::optional<std::string>> optional_text(const Json& v, std::string_view name) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string())
    return base::fail(fmt::format("invalid type: {}, expected a string for `{}`", base::json::describe(v), name));
  return std::optional<std::string>(v.get<std::string>());
}
}  // namespace

base::Result<MarkResolveResponse> read_mark_answer(std::string_view body) {
  // The strict parser refuses a member given twice.
  auto parsed = base::json::parse(body);
  if (!parsed) return base::fail(parsed.error());
  const Json& v = *parsed;
  MarkResolveResponse out;
  // An array is read by position, mark_url first and refused second.
  if (v.is_array()) {
    if (v.size() != 2) return base::fail(fmt::format("invalid length {}, expected 2 elements", v.size()));
    out.mark_url = TRY(optional_text(v[0], "mark_url"));
    out.refused = TRY(optional_text(v[1], "refused"));
    return out;
  }
  if (!v.is_object())
    return base::fail(fmt::format("invalid type: {}, expected struct MarkResolveResponse", base::json::describe(v)));
  if (auto it = v.find("mark_url"); it != v.end()) out.mark_url = TRY(optional_text(*it, "mark_url"));
  if (auto it = v.find("refused"); it != v.end()) out.refused = TRY(optional_text(*it, "refused"));
  return out;
}

Json mark_request(const VexaServiceEntry& entry, const DeclaredMark& mark) {
  Json body = Json::object();
  body["base_url"] = entry.base_url;
  body["hints_version"] = mark.hints_version;
  body["mark_path"] = mark.path;
  body["service_id"] = entry.id;
  return body;
}

// Joins a path to the gateway with one slash: base `G//` and `/m/a` give `G/m/a`. A `//host` form
// would name another host, so it yields nothing, as does empty text.
std::optional<std::string> absolute_mark_url(std::string_view gateway_base, std::string_view candidate) {
  auto url = base::unicode::trim(candidate);
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  if (url.starts_with("/") && !url.starts_with("//")) {
    while (gateway_base.ends_with('/')) gateway_base.remove_suffix(1);
    return fmt::format("{}{}", gateway_base, url);
  }
  return std::nullopt;
}

}  // namespace agent_runtime
