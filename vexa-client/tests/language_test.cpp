/*
 * Follows a language preference from text to outcome: tags are parsed into a canonical form, a
 * preference expands into an ordered request chain, and the response's declared language is
 * classified against it. The manifest tests cover the service's side, the declared languages that
 * feed both the chain and the classification. The last test puts the resulting header on a
 * request. Small helpers build tags and preferences from literals that must be valid, since they
 * dereference the parse result directly.
 */
#include "vexa_client/language.h"

#include <gtest/gtest.h>

#include "base/http.h"
#include "vexa_client/client.h"
#include "vexa_client/manifest.h"

namespace {

using namespace vexa_client::language;
using vexa_client::manifest::ai_hints_from_json;
using vexa_client::manifest::languages_from_json;
using Json = base::json::Json;

LangTag tag(const char* t) {
  return *LangTag::parse(t);
}
std::vector<LangTag> tags(std::initializer_list<const char*> ts) {
  std::vector<LangTag> out;
  for (auto t : ts) out.push_back(tag(t));
  return out;
}
// Turns tags back into text so that chains can be compared with plain strings.
std::vector<std::string> texts(const std::vector<LangTag>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.text());
  return out;
}
LanguagePreference pref(const char* t) {
  return *LanguagePreference::create(t);
}

// Input is trimmed, including Unicode spaces such as E2 80 83, and underscores become hyphens.
// Case is set by position: language lower, script with a leading capital, region upper, so "
// zh-hant-tw " becomes "zh-Hant-TW".
TEST(LangTag, Parses) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"es", "es"},
               {"es-419", "es-419"},
               {"pt_br", "pt-BR"},
               {" zh-hant-tw ", "zh-Hant-TW"},
               {"SR-latn", "sr-Latn"},
               {"es_419", "es-419"},
               {"ES-419", "es-419"},
               {"es-latn", "es-Latn"},
               {"\xE2\x80\x83"
                "fil\t",
                "fil"}};
  for (const auto& c : cases) {
    auto t = LangTag::parse(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(t->text(), c.out);
  }
}

TEST(LangTag, Refuses) {
  // Order and count matter as well as shape: es-MX-Latn puts the region before the script,
  // zh-Hant-Hans has two scripts, and es-4a9 mixes letters into a three-character region.
  for (const char* in :
       {"e", "english", "es-", "es--MX", "es-MX-419", "es-MX-Latn", "zh-Hant-Hans", "es-4a9", "x-private",
        "zh-Hant-TW-xyzw", "", "   ", "es-Latn-MX-extra1", "abcdefghijklmnopq", "es-\xC3\xA9s", "es-1"}) {
    auto t = LangTag::parse(in);
    ASSERT_FALSE(t.has_value()) << in;
    // The error keeps the text before trimming, which is why the message below shows the spaces
    // around "e".
    EXPECT_EQ(t.error().input, in);
  }
  EXPECT_EQ(LangTag::parse(" e ").error().message(), "not a BCP 47 tag like es, es-419, pt-BR or zh-Hant-TW: \" e \"");
}

// Covering works on whole subtags and in one direction: es covers es-419 but not est, and es-419
// does not cover es. The parent drops the last subtag, and a bare language has none.
TEST(LangTag, CoversAndParent) {
  EXPECT_TRUE(tag("es").covers(tag("es")));
  EXPECT_TRUE(tag("es").covers(tag("es-419")));
  EXPECT_TRUE(tag("es").covers(tag("es-Latn-MX")));
  EXPECT_TRUE(tag("es-MX").covers(tag("es-MX")));
  EXPECT_FALSE(tag("es").covers(tag("est")));
  EXPECT_FALSE(tag("es-419").covers(tag("es")));
  EXPECT_EQ(tag("zh-Hant-TW").parent()->text(), "zh-Hant");
  EXPECT_EQ(tag("zh-Hant").parent()->text(), "zh");
  EXPECT_FALSE(tag("zh").parent().has_value());
  EXPECT_EQ(tag("es-419").debug(), "LangTag(\"es-419\")");
}

// The chain starts with the preference and its parents, then adds declared tags that the
// preference itself covers, in declared order, without repeats and up to four entries. For es with
// four declared variants, es-AR is the fifth and is cut. With zh-Hant-TW, the declared zh-Hant-HK
// is left out although the parent zh covers it.
TEST(LanguagePreference, RequestChain) {
  struct Case {
    const char* preference;
    std::vector<LangTag> declared;
    std::vector<std::string> chain;
  } cases[] = {
      {"zh-Hant-TW", {}, {"zh-Hant-TW", "zh-Hant", "zh"}},
      {"es", tags({"es-419", "es-MX", "es-ES", "es-AR"}), {"es", "es-419", "es-MX", "es-ES"}},
      {"es-419", tags({"es", "es-419"}), {"es-419", "es"}},
      {"zh-Hant-TW", tags({"zh-Hant", "zh-Hant-HK", "zh"}), {"zh-Hant-TW", "zh-Hant", "zh"}},
      {"en", tags({"fr"}), {"en"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preference);
    EXPECT_EQ(texts(pref(c.preference).request_chain(c.declared)), c.chain);
  }
}

TEST(LanguagePreference, HeaderValue) {
  EXPECT_EQ(pref("zh-Hant-TW").header_value({}), "zh-Hant-TW, zh-Hant;q=0.9, zh;q=0.8");
  EXPECT_EQ(format_accept_language({}), "");
  EXPECT_EQ(format_accept_language(tags({"es"})), "es");
  // The first tag has no q, and the following ones step down by 0.1 to 0.7; the fifth and sixth
  // tags are dropped, matching the chain's limit of four.
  EXPECT_EQ(format_accept_language(tags({"aa", "bb", "cc", "dd", "ee", "ff"})), "aa, bb;q=0.9, cc;q=0.8, dd;q=0.7");
  EXPECT_FALSE(LanguagePreference::create("nope-nope").has_value());
}

TEST(LanguageOutcome, Classify) {
  using K = LanguageOutcome::Kind;
  struct Case {
    std::optional<const char*> preference;
    // Empty and absent differ: an empty list says the service offers no languages, so es is
    // unsupported, while no list at all leaves the outcome unknown when the response names no
    // usable language.
    std::optional<std::vector<LangTag>> declared;
    std::optional<std::string> content_language;
    // Without a preference the state is not_negotiated, whatever was served. A served tag that the
    // preference covers is as_requested, even with nothing declared. Otherwise the declared list
    // decides: for a served en, declaring es makes it a fallback, while declaring just en makes es
    // unsupported.
    Json json;
  } cases[] = {
      {std::nullopt, tags({"es"}), "es", {{"state", "not_negotiated"}}},
      {"es", tags({"es-419", "en"}), "es-419", {{"state", "as_requested"}, {"served", "es-419"}}},
      {"es", std::nullopt, "es-MX; q=1", {{"state", "as_requested"}, {"served", "es-MX"}}},
      {"es", tags({"en"}), "en", {{"state", "unsupported"}, {"requested", "es"}, {"served", "en"}}},
      {"es", tags({"en"}), std::nullopt, {{"state", "unsupported"}, {"requested", "es"}, {"served", nullptr}}},
      {"es", tags({"es", "en"}), "en", {{"state", "fallback"}, {"requested", "es"}, {"served", "en"}}},
      {"es", std::nullopt, "no tag at all", {{"state", "unknown"}, {"requested", "es"}}},
      {"es", tags({"es"}), std::nullopt, {{"state", "unknown"}, {"requested", "es"}}},
      {"es",
       std::vector<LangTag>{},
       std::nullopt,
       {{"state", "unsupported"}, {"requested", "es"}, {"served", nullptr}}},
      {"es", std::nullopt, "es-419, en", {{"state", "as_requested"}, {"served", "es-419"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json.dump());
    // Stays empty for the row without a preference, which must reach the classifier as absent.
    std::optional<LanguagePreference> p;
    if (c.preference) p = pref(*c.preference);
    EXPECT_EQ(to_json(classify(p, c.content_language, c.declared)), c.json);
  }
  EXPECT_EQ(classify(pref("es"), "en", tags({"en"})).debug(),
            "Unsupported { requested: LangTag(\"es\"), served: Some(LangTag(\"en\")) }");
  EXPECT_EQ(classify(pref("es"), std::nullopt, std::nullopt).kind, K::Unknown);
}

// Text after the first comma or semicolon is ignored, and the tag is normalised as usual. An empty
// value or a wildcard gives no tag, which classification treats like a missing header.
TEST(LanguageOutcome, ContentLanguageUsesFirstOnly) {
  EXPECT_EQ(parse_content_language("es-419, en")->text(), "es-419");
  EXPECT_EQ(parse_content_language(" pt-br ;q=1")->text(), "pt-BR");
  EXPECT_FALSE(parse_content_language("").has_value());
  EXPECT_FALSE(parse_content_language("*").has_value());
}

// Reading and validating are separate steps: a manifest can be read without error and still not be
// well formed. Unknown keys such as "extra" affect neither.
TEST(ManifestLanguages, ReadAndWellFormed) {
  auto read = [](const char* text) { return languages_from_json(Json::parse(text)); };
  auto ok = read(R"({"default":"es","content":["es","en"],"negotiation":"accept_language","extra":1})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(ok->is_well_formed());
  std::string many = R"({"default":"aa","content":[)";
  // Builds 33 tags, aa to az and then aa to ag again. The default aa is in the list and the
  // negotiation value is right, so the rejection must come from the list's length or its repeats.
  for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + "\"a" + static_cast<char>('a' + i % 26) + "\"";
  many += R"(],"negotiation":"accept_language"})";
  // The first three rows each break one rule: a negotiation value spelled with a hyphen, an empty
  // content list, and a default that is not among the content languages.
  for (const char* text : {R"({"default":"es","content":["es"],"negotiation":"accept-language"})",
                           R"({"default":"es","content":[],"negotiation":"accept_language"})",
                           R"({"default":"fr","content":["es","en"],"negotiation":"accept_language"})", many.c_str()}) {
    auto l = read(text);
    ASSERT_TRUE(l.has_value()) << l.error();
    EXPECT_FALSE(l->is_well_formed()) << text;
  }
  EXPECT_EQ(read(R"({"content":["es"],"negotiation":"accept_language"})").error(), "missing field `default`");
  // One bad tag fails the whole read, with the tag parser's own message.
  EXPECT_EQ(read(R"({"default":"es","content":["es","e"],"negotiation":"x"})").error(),
            "not a BCP 47 tag like es, es-419, pt-BR or zh-Hant-TW: \"e\"");
  EXPECT_EQ(read("[1]").error(), "invalid type: sequence, expected struct Languages");
}

TEST(ManifestAiHints, KeepsExtraKeys) {
  auto h = ai_hints_from_json(Json::parse(R"({"locale":"es","rate_limit":null,"rendering":{"mode":"cards"}})"));
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->locale, "es");
  // A null rate_limit reads as absent and is not moved to the extra keys, so the count below is
  // one.
  EXPECT_FALSE(h->rate_limit.has_value());
  ASSERT_EQ(h->extra.size(), 1u);
  EXPECT_EQ(h->extra.at("rendering"), Json::parse(R"({"mode":"cards"})"));
  EXPECT_FALSE(ai_hints_from_json(Json::parse(R"({"locale":5})")).has_value());
  EXPECT_EQ(ai_hints_from_json(Json("x")).error(), "invalid type: string \"x\", expected struct AiHints");
}

TEST(ManifestAiHints, RepeatedKeysAsWritten) {
  using vexa_client::manifest::ai_hints_from_members;
  using vexa_client::manifest::Members;
  // The members are a list of pairs, so repeated keys reach the reader in written order. For an
  // unknown key the last value wins.
  auto h = ai_hints_from_members(Members{{"rendering", Json::parse(R"({"accent":"#000000"})")},
                                         {"locale", "de"},
                                         {"rendering", Json::parse(R"({"accent":"#ffffff"})")}});
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->extra.at("rendering").at("accent"), "#ffffff");
  EXPECT_EQ(h->locale, "de");
  // A repeated known key is an error even if the first value was null, and the next case shows
  // that equal values do not excuse it.
  EXPECT_EQ(ai_hints_from_members(Members{{"locale", nullptr}, {"locale", "de"}}).error(), "duplicate field `locale`");
  EXPECT_EQ(ai_hints_from_members(Members{{"rate_limit", "1/s"}, {"rate_limit", "1/s"}}).error(),
            "duplicate field `rate_limit`");
}

// With no preference the headers stay as they were, including an existing language header. With
// one, the old header is removed whatever its case and the new value goes at the end, so the
// request does not carry two.
TEST(Client, WithAcceptLanguage) {
  base::http::Request r;
  r.headers = {{"accept-language", "old"}, {"X", "1"}};
  auto same = vexa_client::client::with_accept_language(r, std::nullopt, {});
  EXPECT_EQ(same.headers, r.headers);
  auto set = vexa_client::client::with_accept_language(r, pref("es"), tags({"es-419"}));
  EXPECT_EQ(set.headers, (base::http::Headers{{"X", "1"}, {"Accept-Language", "es, es-419;q=0.9"}}));
}

}  // namespace
