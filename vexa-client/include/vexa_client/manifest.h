#pragma once
// The language and hints blocks of a service manifest.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "vexa_client/language.h"

namespace vexa_client::manifest {

// The manifest's "languages" block.
struct Languages {
  language::LangTag default_;
  std::vector<language::LangTag> content;
  std::string negotiation;
  // "accept_language", 1 to 32 content tags, and the default among them.
  bool is_well_formed() const;
};
base::Result<Languages> languages_from_json(const base::json::Json& value);

// A plugin manifest's "ai_hints" block.
struct AiHints {
  std::optional<std::string> locale;
  std::optional<std::string> rate_limit;
  std::map<std::string, base::json::Json> extra;
};
base::Result<AiHints> ai_hints_from_json(const base::json::Json& value);
// An object's members in document order, repeats included (a reader that
// keeps them): `locale` and `rate_limit` at most once each, any other key
// keeps its last value.
using Members = std::vector<std::pair<std::string, base::json::Json>>;
base::Result<AiHints> ai_hints_from_members(const Members& members);

}  // namespace vexa_client::manifest
