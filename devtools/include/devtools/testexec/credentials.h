#pragma once
// Typing a project credential: the masking rules that keep its value out of
// every answer, caption and action detail.
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "devtools/project/config.h"

namespace devtools::testexec {

// Every occurrence of `secret` (not empty) in every text of the value becomes
// the mask; member names, numbers, booleans and null stay.
void mask_value(base::json::Json& value, std::string_view secret);

// What a caption and an action detail may show of a credential call: (false,
// the text) for a plain-text field of a declared credential, else (true, the mask).
std::pair<bool, std::string> credential_shown(const project::ProjectConfig* config, const base::json::Json& args);

// "no credential {} in .orvane/config.json (declared: {})".
std::string undeclared_credential(const project::ProjectConfig& config, std::string_view name);

}  // namespace devtools::testexec
