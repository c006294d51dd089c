#pragma once
// Language tags, the weighted Accept-Language header and the classification
// of an answer by its Content-Language.
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "base/json.h"

namespace vexa_client::language {

struct LanguageError {
  std::string input;  // the text as passed in
  std::string message() const;
  friend bool operator==(const LanguageError&, const LanguageError&) = default;
};

// Canonical language tag: "es", "es-419", "pt-BR", "zh-Hant-TW".
class LangTag {
 public:
  static tl::expected<LangTag, LanguageError> parse(std::string_view text);
  const std::string& text() const { return text_; }
  // This tag equals `other` ignoring ASCII case, or is a "-"-prefix of it.
  bool covers(const LangTag& other) const;
  std::optional<LangTag> parent() const;
  std::string debug() const;  // LangTag("es-419")
  friend bool operator==(const LangTag&, const LangTag&) = default;

 private:
  explicit LangTag(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Ordered, non-empty list of wanted tags, most wanted first.
class LanguagePreference {
 public:
  // A preference of one tag.
  static tl::expected<LanguagePreference, LanguageError> create(std::string_view tag);
  const std::vector<LangTag>& tags() const { return tags_; }
  // At most four tags to ask for, given the service's declared content tags.
  std::vector<LangTag> request_chain(const std::vector<LangTag>& declared) const;
  std::string header_value(const std::vector<LangTag>& declared) const;

 private:
  explicit LanguagePreference(std::vector<LangTag> tags) : tags_(std::move(tags)) {}
  std::vector<LangTag> tags_;
};

// "a, b;q=0.9, c;q=0.8, d;q=0.7"; tags after the fourth are left out.
std::string format_accept_language(const std::vector<LangTag>& tags);
// The first language of a Content-Language header; none when it does not parse.
std::optional<LangTag> parse_content_language(std::string_view header);

struct LanguageOutcome {
  enum class Kind { NotNegotiated, AsRequested, Fallback, Unsupported, Unknown };
  Kind kind = Kind::NotNegotiated;
  std::optional<LangTag> requested;
  std::optional<LangTag> served;
  std::string debug() const;
  friend bool operator==(const LanguageOutcome&, const LanguageOutcome&) = default;
};

LanguageOutcome classify(const std::optional<LanguagePreference>& preference,
                         const std::optional<std::string>& content_language,
                         const std::optional<std::vector<LangTag>>& declared);

base::json::Json to_json(const LangTag& tag);
base::json::Json to_json(const LanguageOutcome& outcome);
base::Result<LangTag> lang_tag_from_json(const base::json::Json& value);

}  // namespace vexa_client::language
