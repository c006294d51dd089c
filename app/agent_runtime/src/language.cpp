/*
 * Chooses between English and Spanish replies from a language tag and checks short identifiers. A
 * raw tag passes the length and character checks before its primary part is read. Whatever is not
 * recognised leads to English, so choosing a language cannot fail.
 */
#include "agent_runtime/language.h"

#include <fmt/format.h>

#include "agent_runtime/entry.h"
#include "base/log.h"
#include "base/unicode.h"

namespace agent_runtime {

namespace {
constexpr size_t kMaxIdent = 128;
constexpr size_t kMaxTag = 16;

bool ident_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '_';
}
}  // namespace

std::string_view code(ReplyLanguage language) {
  return language == ReplyLanguage::Spanish ? "es" : "en";
}

// Looks only at the part before the first hyphen or underscore, ignoring case: "es-MX" and "ES_mx"
// give Spanish, while "est" gives English because it has three letters.
ReplyLanguage language_from_code(std::string_view text) {
  if (text.size() > kMaxTag) return ReplyLanguage::English;
  auto primary = base::unicode::trim(text.substr(0, text.find_first_of("-_")));
  if (primary.size() != 2) return ReplyLanguage::English;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return lower(primary[0]) == 'e' && lower(primary[1]) == 's' ? ReplyLanguage::Spanish : ReplyLanguage::English;
}

// Requires 1 to 128 bytes of ASCII letters, digits and the five marks in ident_char. The name
// serves only to label the error.
base::Result<void> validate_ident(std::string_view name, std::string_view value) {
  if (value.empty()) return base::fail(fmt::format("{} must not be empty", name));
  if (value.size() > kMaxIdent) return base::fail(fmt::format("{} exceeds maximum length ({})", name, kMaxIdent));
  for (unsigned char c : value)
    if (!ident_char(c)) return base::fail(fmt::format("{} contains invalid characters", name));
  return {};
}

// An absent tag is normal and not logged. The limit of 16 bytes is tighter than the one in
// validate_ident and therefore has its own test.
ReplyLanguage resolve_language(const std::optional<std::string>& tag) {
  if (!tag) return ReplyLanguage::English;
  if (tag->empty() || tag->size() > kMaxTag || !validate_ident("language", *tag)) {
    base::log::debug(kMindTarget, "[agent] ignoring unusable language tag, defaulting to English");
    return ReplyLanguage::English;
  }
  return language_from_code(*tag);
}

}  // namespace agent_runtime
