/*
 * Parses language tags, turns a preference into a request header and judges which language came
 * back. LangTag::parse brings text into one canonical spelling, so plain equality works on tags
 * everywhere else. request_chain is shared by both directions: header_value formats it for the
 * request, and classify measures the answer against it. classify therefore needs the same declared
 * tags that were used for the request, or it judges against a different chain.
 */
#include "vexa_client/language.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "base/unicode.h"

namespace vexa_client::language {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
bool all(std::string_view s, bool (*f)(char)) {
  return std::all_of(s.begin(), s.end(), f);
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string LanguageError::message() const {
  return "not a BCP 47 tag like es, es-419, pt-BR or zh-Hant-TW: " + base::debug_quoted(input);
}

tl::expected<LangTag, LanguageError> LangTag::parse(std::string_view input) {
  auto refuse = [&] { return tl::unexpected(LanguageError{std::string(input)}); };
  auto text = base::unicode::trim(input);
  // The longest form accepted below has 12 characters (3 letters, 4 letters, 3 digits and two
  // separators), so the limit just stops long input early.
  if (text.empty() || text.size() > 16) return refuse();
  std::vector<std::string_view> subtags;
  size_t start = 0;
  // The loop runs one step past the end to store the last subtag. A doubled or trailing separator
  // yields an empty subtag, which the first test or the final else refuses.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      subtags.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  auto first = subtags[0];
  if ((first.size() != 2 && first.size() != 3) || !all(first, is_alpha)) return refuse();
  std::string out;
  for (char c : first) out += lower(c);
  bool script = false, region = false;
  for (size_t i = 1; i < subtags.size(); ++i) {
    auto s = subtags[i];
    if (s.size() == 4 && all(s, is_alpha)) {
      // A script may appear once and only before the region, so "zh-TW-Hant" is refused while
      // "ZH_hant_tw" becomes "zh-Hant-TW".
      if (script || region) return refuse();
      script = true;
      out += '-';
      out += upper(s[0]);
      for (char c : s.substr(1)) out += lower(c);
    } else if ((s.size() == 2 && all(s, is_alpha)) || (s.size() == 3 && all(s, is_digit))) {
      if (region) return refuse();
      region = true;
      out += '-';
      // Digits pass through upper() unchanged, so one loop serves both "MX" and "419".
      for (char c : s) out += upper(c);
    } else {
      return refuse();
    }
  }
  return LangTag(std::move(out));
}

bool LangTag::covers(const LangTag& other) const {
  const auto& a = text_;
  const auto& b = other.text_;
  if (a.size() == b.size()) return iequals(a, b);
  // The separator must follow the prefix directly: "es" covers "es-419" but not "est". The
  // relation is one-way, so "es-419" does not cover "es".
  return b.size() > a.size() && b[a.size()] == '-' && iequals(std::string_view(b).substr(0, a.size()), a);
}

// Drops the last subtag: zh-Hant-TW gives zh-Hant, then zh, then nothing. Cutting a canonical tag
// leaves a canonical one, so no reparse is needed.
std::optional<LangTag> LangTag::parent() const {
  auto p = text_.rfind('-');
  if (p == std::string::npos) return std::nullopt;
  return LangTag(text_.substr(0, p));
}

std::string LangTag::debug() const {
  return "LangTag(" + base::debug_quoted(text_) + ")";
}

tl::expected<LanguagePreference, LanguageError> LanguagePreference::create(std::string_view tag) {
  auto t = TRY(LangTag::parse(tag));
  return LanguagePreference({t});
}

// For each wanted tag the order is the tag, the declared tags it covers, then its parents. Wanting
// "es" with "es-MX" and "en" declared gives es, es-MX; wanting "es-419" with nothing declared
// gives es-419, es.
std::vector<LangTag> LanguagePreference::request_chain(const std::vector<LangTag>& declared) const {
  std::vector<LangTag> chain;
  auto add = [&](const LangTag& t) {
    // Duplicates take no slot, and whatever comes after the fourth tag is dropped, so many
    // declared variants can crowd out the parents.
    if (chain.size() <= 3 && std::find(chain.begin(), chain.end(), t) == chain.end()) chain.push_back(t);
  };
  for (const auto& tag : tags_) {
    add(tag);
    for (const auto& d : declared)
      if (tag.covers(d) && !(d == tag)) add(d);
    for (auto p = tag.parent(); p; p = p->parent()) add(*p);
  }
  return chain;
}

std::string LanguagePreference::header_value(const std::vector<LangTag>& declared) const {
  return format_accept_language(request_chain(declared));
}

std::string format_accept_language(const std::vector<LangTag>& tags) {
  std::string out;
  for (size_t i = 0; i < tags.size() && i < 4; ++i) {
    if (i == 0)
      out = tags[0].text();
    else
      out += fmt::format(", {};q=0.{}", tags[i].text(), 10 - i);
  }
  return out;
}

std::optional<LangTag> parse_content_language(std::string_view header) {
  // Only the text before the first comma and semicolon counts; LangTag::parse trims the spaces
  // around it.
  auto first = header.substr(0, header.find(','));
  first = first.substr(0, first.find(';'));
  auto t = LangTag::parse(first);
  if (!t) return std::nullopt;
  return *t;
}

// The order of the tests decides the result. A served language covered by the chain wins even if
// the declared list lacks it; after that, a declared list with no match means Unsupported,
// whatever was served.
LanguageOutcome classify(const std::optional<LanguagePreference>& preference,
                         const std::optional<std::string>& content_language,
                         const std::optional<std::vector<LangTag>>& declared) {
  using Kind = LanguageOutcome::Kind;
  if (!preference) return {};
  const LangTag& requested = preference->tags().front();
  std::optional<LangTag> served;
  if (content_language) served = parse_content_language(*content_language);
  auto chain = preference->request_chain(declared.value_or(std::vector<LangTag>{}));
  auto chain_covers = [&](const LangTag& t) {
    return std::any_of(chain.begin(), chain.end(), [&](const LangTag& c) { return c.covers(t); });
  };
  // The chain holds parents too, so a request for es-419 answered in es-MX counts as requested,
  // because "es" covers it.
  if (served && chain_covers(*served)) return {Kind::AsRequested, std::nullopt, served};
  // An absent list skips this test, but an empty one matches nothing and gives Unsupported.
  if (declared && std::none_of(declared->begin(), declared->end(), chain_covers))
    return {Kind::Unsupported, requested, served};
  if (served) return {Kind::Fallback, requested, served};
  return {Kind::Unknown, requested, std::nullopt};
}

// The dereferences rely on the fields classify sets for each kind, so an outcome built by hand
// must fill the same ones.
std::string LanguageOutcome::debug() const {
  auto tag = [](const std::optional<LangTag>& t) { return t ? "Some(" + t->debug() + ")" : std::string("None"); };
  switch (kind) {
    case Kind::NotNegotiated:
      return "NotNegotiated";
    case Kind::AsRequested:
      return fmt::format("AsRequested {{ served: {} }}", served->debug());
    case Kind::Fallback:
      return fmt::format("Fallback {{ requested: {}, served: {} }}", requested->debug(), served->debug());
    case Kind::Unsupported:
      return fmt::format("Unsupported {{ requested: {}, served: {} }}", requested->debug(), tag(served));
    case Kind::Unknown:
      return fmt::format("Unknown {{ requested: {} }}", requested->debug());
  }
  return {};
}

base::json::Json to_json(const LangTag& tag) {
  return tag.text();
}

base::json::Json to_json(const LanguageOutcome& o) {
  using Kind = LanguageOutcome::Kind;
  base::json::Json j = base::json::Json::object();
  switch (o.kind) {
    case Kind::NotNegotiated:
      j["state"] = "not_negotiated";
      break;
    case Kind::AsRequested:
      j["state"] = "as_requested";
      j["served"] = o.served->text();
      break;
    case Kind::Fallback:
      j["state"] = "fallback";
      j["requested"] = o.requested->text();
      j["served"] = o.served->text();
      break;
    case Kind::Unsupported:
      j["state"] = "unsupported";
      j["requested"] = o.requested->text();
      // Unsupported may lack a served tag; the key is still written, as null.
      j["served"] = o.served ? base::json::Json(o.served->text()) : base::json::Json(nullptr);
      break;
    case Kind::Unknown:
      j["state"] = "unknown";
      j["requested"] = o.requested->text();
      break;
  }
  return j;
}

base::Result<LangTag> lang_tag_from_json(const base::json::Json& value) {
  auto text = TRY(base::json::decode<std::string>(value));
  auto t = LangTag::parse(text);
  if (!t) return base::fail(t.error().message());
  return *t;
}

}  // namespace vexa_client::language
