/*
 * Decides how credentials appear in output: it masks a secret throughout a JSON value, tells
 * whether a credential field may be shown in clear, and words the error for an undeclared name.
 */
#include "devtools/testexec/credentials.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "devtools/testrun/mask.h"

namespace devtools::testexec {

using base::json::Json;

void mask_value(Json& value, std::string_view secret) {
  // An empty secret would be found at every position, and the loop below would not end.
  if (secret.empty()) return;
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    // The search resumes after the inserted mask, so a secret that occurs within the mask text is
    // not replaced again and again.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + testrun::kMask.size()))
      text.replace(at, secret.size(), testrun::kMask);
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) mask_value(item, secret);
  }
}

// The first member is true when the text is the mask. Only a field of kind Text with a value is
// returned in clear; every other outcome falls back to the mask.
std::pair<bool, std::string> credential_shown(const project::ProjectConfig* config, const Json& args) {
  std::pair<bool, std::string> masked{true, std::string(testrun::kMask)};
  if (!config || !args.is_object()) return masked;
  std::string name =
      args.contains("credential") && args["credential"].is_string() ? args["credential"].get<std::string>() : "";
  std::string field =
      args.contains("field") && args["field"].is_string() ? args["field"].get<std::string>() : "password";
  auto it = config->credentials.find(name);
  if (it == config->credentials.end()) return masked;
  auto ref = it->second.field(field);
  if (!ref || ref->kind != project::FieldRef::Kind::Text || !ref->text) return masked;
  return {false, *ref->text};
}

std::string undeclared_credential(const project::ProjectConfig& config, std::string_view name) {
  std::string declared;
  for (const auto& [n, c] : config.credentials) declared += (declared.empty() ? "" : ", ") + n;
  return fmt::format("no credential {} in .orvane/config.json (declared: {})", base::debug_quoted(name),
                     declared.empty() ? std::string("none") : declared);
}

}  // namespace devtools::testexec
