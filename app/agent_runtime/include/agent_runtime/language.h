#pragma once
// The reply language of a turn and the argument checks of the agent
// commands.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace agent_runtime {

enum class ReplyLanguage { English, Spanish };

// "en" or "es".
std::string_view code(ReplyLanguage language);
// Spanish for a primary part "es" (any case; "-" or "_" ends it), else English.
ReplyLanguage language_from_code(std::string_view text);

// Not empty, at most 128 bytes, only A-Z a-z 0-9 - . / : _ ; the texts name `name`.
base::Result<void> validate_ident(std::string_view name, std::string_view value);
// English for no tag or an unusable one; never fails.
ReplyLanguage resolve_language(const std::optional<std::string>& tag);

// The English or the Spanish text.
inline std::string_view pick(ReplyLanguage language, std::string_view english, std::string_view spanish) {
  return language == ReplyLanguage::Spanish ? spanish : english;
}

}  // namespace agent_runtime
