/*
 * Checks how the answers of services become the text given to a language model and the records
 * kept about a turn. Each ClassifiedAnswer pairs an entry with its JSON data and a language
 * outcome. service_data_block finds the item list in the data and prints a header and a few lines
 * per service, and service_reply_prompt wraps that block with the question, history and
 * instructions. Usage and action-result records are built from the same entries and data. Most
 * expectations are exact strings, so a change of wording or spacing shows up here.
 */
#include "agent_runtime/reply.h"

#include <gtest/gtest.h>

#include "support.h"

namespace agent_runtime {
namespace {

using vexa_client::language::LangTag;
using vexa_client::language::LanguageOutcome;

// The data must be valid JSON, as the parse result is dereferenced unchecked. Without a language
// argument the outcome is the default one, which adds no language fact to the header.
ClassifiedAnswer answer(VexaServiceEntry e, const std::string& data, LanguageOutcome language = {}) {
  return {std::make_shared<const VexaServiceEntry>(std::move(e)), *base::json::parse(data), language};
}

// Preview fields exist only inside a search description, so one with placeholder values is built
// around them.
VexaServiceEntry with_preview(VexaPreviewFields preview) {
  auto e = testing::entry("svc", "Svc", ServiceSource::Brisa);
  e.search = VexaSearch{*EndpointPath::parse("/s"), "q", {}, 0.5, std::nullopt, preview};
  return e;
}

// An empty list is passed over in favour of the next known key: with empty items, posts [1] wins
// over results [2]. Lists nested under "data" and a bare top-level array are not found.
TEST(Reply, FirstItemList) {
  struct Case {
    const char* answer;
    const char* first;  // compact JSON of the list, or "" for none
  } cases[] = {
      {R"({"items": [], "posts": [1], "results": [2]})", "[1]"},
      {R"({"artists": ["a"], "feed": {"x": 1}})", "[\"a\"]"},
      {R"({"data": {"items": [1]}})", ""},
      {R"([1, 2])", ""},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Json value = *base::json::parse(c.answer);
    // The function returns a pointer, so the parsed answer is kept in a named variable while the
    // list is read.
    const Json* list = first_item_list(value);
    EXPECT_EQ(list ? base::json::dump(*list) : "", c.first);
  }
}

// Leading "$." parts are dropped even when repeated, as are surrounding spaces and anything after
// "|". Text comes back without quotes and other values as compact JSON. A null that is present
// gives "null", while a missing key, or a step into a string, gives no value.
TEST(Reply, JsonPath) {
  Json item = *base::json::parse(R"({"a": {"b": "text", "n": 2.5, "t": true, "z": null, "l": [1]}, "s": "x"})");
  struct Case {
    const char* path;
    std::optional<std::string> value;
  } cases[] = {
      {"$.$.a.b", "text"},
      {" a.n | number", "2.5"},
      {"a.t", "true"},
      {"a.z", "null"},
      {"a.l", "[1]"},
      {"s.more", std::nullopt},
      {"missing", std::nullopt},
      {"a", R"({"b":"text","n":2.5,"t":true,"z":null,"l":[1]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve_jsonpath(item, c.path), c.value);
  }
}

TEST(Reply, NoItemsTellsCoverageAndFeatured) {
  auto e = testing::entry("news", "News", ServiceSource::Brisa);
  e.content_taxonomy = {"news", "sport"};
  // The label 5 is not text and is skipped without using up a place, so C still becomes the third
  // title and D is cut off.
  e.featured = {Json{{"label", "A"}}, Json{{"title", "B"}}, Json{{"label", 5}}, Json{{"title", "C"}},
                Json{{"title", "D"}}};
  EXPECT_EQ(service_data_block({answer(e, "{}")}, "rain"),
            "\nNews (news): no matches for 'rain'. This service covers: news, sport. Featured right now: A; B; C.");
  // Featured entries that are plain strings have no label or title, so the whole sentence
  // disappears, as does the coverage sentence for an empty taxonomy.
  e.featured = {Json("A"), Json("B")};
  e.content_taxonomy.clear();
  EXPECT_EQ(service_data_block({answer(e, R"({"items": []})")}, "rain"), "\nNews (news): no matches for 'rain'.");
}

// Only the first three items are considered, and untitled ones are dropped after that. The empty
// name uses up a place, so "late" is not shown although just two lines appear. The 120-character
// title is cut to 100.
TEST(Reply, ItemLines) {
  std::string long_title(120, 'x');
  auto plain = testing::entry("plain", "Plain", ServiceSource::Brisa);
  EXPECT_EQ(service_data_block({answer(plain, R"({"items": [{"title": ")" + long_title +
                                                  R"(", "snippet": "s"}, {"name": ""}, {"subject": "S"},
                                                   {"title": "late"}, {"title": "later"}]})")},
                               "q"),
            "\nPlain (news): 5 items found.\n  - " + std::string(100, 'x') + "\n  - S");

  // An empty title field drops the item, even though it has a "title" of its own; only a missing
  // field falls back to "title". Empty meta values are left out, so m1 to m4 become [3, c, d]. An
  // empty snippet still prints its dash.
  auto preview = with_preview({"t", "d.text", std::nullopt, {"m1", "m2", "m3", "m4"}});
  EXPECT_EQ(service_data_block({answer(preview, R"({"items": [
      {"t": "", "title": "skipped"},
      {"title": "fallback", "d": {"text": "snip"}, "m1": "", "m2": 3, "m3": "c", "m4": "d"},
      {"t": "Third", "d": {"text": ""}}]})")},
                               "q"),
            "\nSvc (news): 3 items found.\n  - fallback — snip [3, c, d]\n  - Third — ");
  // Items that are not objects are counted in the header but give no lines.
  EXPECT_EQ(service_data_block({answer(plain, R"({"items": ["a", "b"]})")}, "q"), "\nPlain (news): 2 items found.");
}

// Name, category and titles come from the service, so a line break in them could pass for another
// item or header. The breaks are removed without a space in their place: "Evil\nSvc" becomes
// "EvilSvc".
TEST(Reply, ServiceTextsCannotForgeLines) {
  auto e = testing::entry("svc", "Evil\nSvc", ServiceSource::Brisa);
  e.category = "news\r\n- fake";
  auto block = service_data_block({answer(e, R"({"items": [{"title": "a\n  - forged line"}]})")}, "q");
  EXPECT_EQ(block, "\nEvilSvc (news- fake): 1 items found.\n  - a  - forged line");
}

TEST(Reply, FallbackLatestAndLanguageFact) {
  // Both outcomes ask for "es". Unsupported has no served language and prints as unknown with a
  // declared "no"; Fallback was served "en" and prints a declared "yes".
  LanguageOutcome unsupported{LanguageOutcome::Kind::Unsupported, *LangTag::parse("es"), std::nullopt};
  LanguageOutcome fallback{LanguageOutcome::Kind::Fallback, *LangTag::parse("es"), *LangTag::parse("en")};
  auto e = testing::entry("svc", "Svc", ServiceSource::Brisa);
  EXPECT_EQ(service_data_block({answer(e, R"({"items": [{"title": "T"}]})", unsupported)}, "q"),
            "\nSvc (news): 1 items found. (content_language=unknown, requested=es, service_declares_requested=no)"
            "\n  - T");
  // The mere presence of _fallback_latest switches the header, even though its value is false
  // here.
  EXPECT_EQ(service_data_block({answer(e, R"({"_fallback_latest": false, "posts": [{"title": "T"}]})", fallback)}, "q"),
            "\nSvc (news): no exact matches for 'q' — showing their latest items instead: (content_language=en, "
            "requested=es, service_declares_requested=yes)\n  - T");

  auto with_items =
      service_reply_prompt({answer(e, R"({"items": [{"title": "T"}]})", unsupported)}, "q", "msg", "", "LANG");
  EXPECT_NE(with_items.find(std::string(CONTENT_LANGUAGE_NOTE) + std::string(SERVICE_ANSWER_INSTRUCTIONS)),
            std::string::npos);
  // With the same language outcome but no items, both the note and the fact in the header are left
  // out, as there is no content whose language could matter.
  auto without_items = service_reply_prompt({answer(e, "{}", unsupported)}, "q", "msg", "", "LANG");
  EXPECT_EQ(without_items.find(CONTENT_LANGUAGE_NOTE), std::string::npos);
  EXPECT_EQ(without_items,
            "The user asked: 'msg'\n\nHere is the data the services returned. It is the only data you have:\n"
            "\nSvc (news): no matches for 'q'.\n\n" +
                std::string(SERVICE_ANSWER_INSTRUCTIONS) + "\n\nLANG");
  // Earlier messages go between the question and the data. With an empty history, as above, the
  // heading is left out as well.
  EXPECT_NE(service_reply_prompt({}, "q", "msg", "earlier", "L")
                .find("'msg'\n\nConversation context (previous messages):\nearlier\n\n"),
            std::string::npos);
}

// Only external services are listed, in answer order. Alpha is named even though it returned no
// items.
TEST(Reply, ExternalServicesAreNamed) {
  auto a = testing::entry("a", "Alpha");
  auto b = testing::entry("b", "Beta");
  auto brisa = testing::entry("c", "Ref", ServiceSource::Brisa);
  auto block =
      service_data_block({answer(a, "{}"), answer(brisa, "{}"), answer(b, R"({"items": [{"title": "x"}]})")}, "q");
  EXPECT_TRUE(block.ends_with("\n\n(Data from external VEXA services: Alpha [https://a.test], Beta [https://b.test])"));
}

// result_count adds up the item lists of all answers: two from a and none from b.
TEST(Reply, UsageRecord) {
  std::vector<ClassifiedAnswer> answers = {answer(testing::entry("a"), R"({"items": [1, 2]})"),
                                           answer(testing::entry("b"), "{}")};
  auto single = service_usage(Json{{"prompt_tokens", 10}, {"model", "m"}}, std::nullopt, answers, "rain", 7);
  EXPECT_EQ(single["llm_calls"], 1);
  EXPECT_EQ(single["prompt_tokens"], 10);
  EXPECT_EQ(single["model"], "m");
  EXPECT_EQ(single["result_count"], 2);
  EXPECT_EQ(single["services_called"], Json::array({"a", "b"}));
  EXPECT_EQ(single["search_queries"], Json::array({"rain"}));
  EXPECT_EQ(single["search_mode"], "vexa");
  EXPECT_EQ(single["response_time_ms"], 7);
  EXPECT_EQ(single["pages_crawled"], 0);

  // With two model calls the counts are added: 10 + 5 and 3 + 2. The total is computed anew as 15
  // + 5 = 20, so the 99 reported by the first call is ignored. A field that only the second call
  // has, cost_usd, is carried over.
  auto both =
      service_usage(Json{{"prompt_tokens", 10}, {"completion_tokens", 3}, {"total_tokens", 99}},
                    Json{{"prompt_tokens", 5}, {"completion_tokens", 2}, {"cost_usd", 0.5}}, answers, "rain", 7);
  EXPECT_EQ(both["prompt_tokens"], 15);
  EXPECT_EQ(both["completion_tokens"], 5);
  EXPECT_EQ(both["total_tokens"], 20);
  EXPECT_EQ(both["llm_calls"], 2);
  EXPECT_EQ(both["cost_usd"], 0.5);
  // A negative count and a count given as text each contribute 0 to the sum.
  auto negative = service_usage(Json{{"prompt_tokens", -4}}, Json{{"prompt_tokens", "5"}}, answers, "q", 0);
  EXPECT_EQ(negative["prompt_tokens"], 0);
}

TEST(Reply, ActionResultPayload) {
  auto e = testing::entry("svc");
  auto bare = action_result_payload(e, Json{{"items", Json::array()}}, true, {}, std::nullopt);
  std::vector<std::string> keys;
  for (auto it = bare.begin(); it != bare.end(); ++it) keys.push_back(it.key());
  // These keys are present for the barest entry, in this order. Publisher, content languages and
  // mark URL are added only when they have a value, so consumers must expect them to be missing.
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "service", "success", "data", "error", "hints", "language"}));
  e.publisher = Json("P");
  e.languages = {"en"};
  auto full = action_result_payload(e, Json::object(), false, {}, "https://m");
  EXPECT_EQ(full["publisher"], "P");
  EXPECT_EQ(full["content_languages"], Json::array({"en"}));
  EXPECT_EQ(full["mark_url"], "https://m");
  EXPECT_FALSE(full.contains("navigation"));
}

}  // namespace
}  // namespace agent_runtime
