// The text rules, plans, prompts and records of a chat turn, without network.
#include <gtest/gtest.h>

#include "agent_runtime/agent_error.h"
#include "agent_runtime/input/normalizer.h"
#include "agent_runtime/manifest.h"
#include "agent_runtime/mind.h"
#include "agent_runtime/persona.h"
#include "agent_runtime/small_talk.h"
#include "agent_runtime/web.h"
#include "support.h"

namespace agent_runtime {
namespace {

// Shortness alone is not enough: "jazz" is one word and still no small talk. The shipping line
// holds "hi" inside "this" and "shipping" but has six words, so it falls outside the limit, while
// the ten-word Orvane question passes because it is about the product.
TEST(SmallTalk, PhrasesBelowSixWordsAndTheProductQuestion) {
  struct Case {
    const char* text;
    bool small_talk;
  } cases[] = {{"hi", true},
               {"thanks!", true},
               {"Show me this week's shipping news", false},
               {"show me this", true},  // "hi" inside "this"
               {"  HOLA  ", true},
               {"What is Orvane", true},
               {"tell me please in detail how orvane handles my bookmarks", true},
               {"weather in madrid tomorrow morning please", false},
               {"jazz", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_conversational(c.text), c.small_talk) << c.text;
}

// Words that remain keep their order and case, and a text with nothing left becomes "latest", as
// "show me the news" does. In "x é y" only "é" survives, which fits a length counted in bytes: it
// takes two in UTF-8, "x" one.
TEST(KeywordQuery, StopWordsAndPunctuationGo) {
  struct Case {
    const char* text;
    const char* query;
  } cases[] = {{"Show me videos of MacBook Pro!", "MacBook Pro"},
               {"show me the news", "latest"},
               {"I'm looking for jazz", "looking jazz"},
               {"¿qué pasa", "qué pasa"},
               {"x é y", "é"},
               {"Tell me about NASA", "NASA"},
               {"(macbook, don't)", "macbook"},
               {"", "latest"},
               {"!!! ... ?", "latest"},
               {"a shoe for me", "latest"}};
  for (const auto& c : cases) EXPECT_EQ(extract_query(c.text), c.query) << c.text;
  // Pins the size of the list, so adding or removing a stop word means changing this number too.
  EXPECT_EQ(stop_words().size(), 160u);
}

// Separates a reply without a plan from a plan with defaults. Prose without an object gives no
// plan, but "[1, 2]" is valid JSON and gives an empty one. A missing or non-string query becomes
// "latest", while an explicit "" stays empty. Service ids that are not strings are dropped and
// repeated ids are kept, so ["a", "a", 3, "b"] reads as a, a, b. Only a JSON true marks a
// conversation; the string "true" does not.
TEST(Plan, TheObjectInAReply) {
  struct Case {
    const char* name;
    std::string reply;
    bool parses;
    bool conversation;
    std::vector<std::string> services;
    std::string query;
  } cases[] = {
      {"plain",
       R"({"conversation": false, "services": ["a", "a", 3, "b"], "query": "rain"})",
       true,
       false,
       {"a", "a", "b"},
       "rain"},
      {"fenced", "```json\n{\"services\": [\"a\"], \"query\": \"x\"}\n```", true, false, {"a"}, "x"},
      {"prose", "Sure! Here it is: {\"services\": [\"a\"]} hope that helps", true, false, {"a"}, "latest"},
      {"reversed braces", "} nothing {", false, false, {}, ""},
      {"no braces", "I cannot help with that", false, false, {}, ""},
      {"string true", R"({"conversation": "true", "services": ["a"]})", true, false, {"a"}, "latest"},
      {"conversation", R"({"conversation": true, "services": ["a"], "query": ""})", true, true, {"a"}, ""},
      {"services as a string", R"({"services": "a", "query": 5})", true, false, {}, "latest"},
      {"not an object", "[1, 2]", true, false, {}, "latest"},
      {"empty", "", false, false, {}, ""},
  };
  for (const auto& c : cases) {
    auto plan = parse_plan(c.reply);
    ASSERT_EQ(plan.has_value(), c.parses) << c.name;
    // Both sides agreed that there is no plan, so there are no fields to compare and dereferencing
    // would be invalid.
    if (!plan) continue;
    EXPECT_EQ(plan->is_conversation, c.conversation) << c.name;
    EXPECT_EQ(plan->services, c.services) << c.name;
    EXPECT_EQ(plan->query, c.query) << c.name;
  }
}

TEST(RoutingCatalogue, OneLinePerRoutableEntry) {
  // Fills every part a catalogue line can show, so the exact comparison below covers the order and
  // the brackets of all of them.
  auto manifest = *base::json::parse(R"({"name": "Daily News", "category": "news",
      "search": {"endpoint": "/v1/search", "param": "q", "domain_tags": ["world", "sport"]},
      "content_taxonomy": ["politics"], "intents": {"read": {}}, "content_stats": {"total_items": 40, "update_frequency": "hourly"},
      "ai_hints": {"description": "Headlines. More."}, "quality": {"data_fidelity": "live"}, "endpoints": []})");
  ServiceRegistry registry;
  registry.insert("daily", parse_manifest("daily", "https://daily.test", manifest, ServiceSource::External));
  auto demo = testing::entry("demo", "Demo", ServiceSource::Brisa);
  // A negative total must not reach the prompt: the line below shows it as items:0, and the absent
  // frequency as "unknown".
  demo.content_stats = Json::parse(R"({"total_items": -1})");
  registry.insert("demo", demo);
  // Equality with a single line also proves that the Brisa entry is left out when the second
  // argument is false.
  EXPECT_EQ(routing_catalogue(registry, false),
            "- id:daily name:Daily News category:news tags:[world, sport] topics:[politics] intents:[read] items:40 "
            "updated:hourly — Headlines. More.");
  auto all = routing_catalogue(registry, true);
  // Empty topics and intents vanish from the line, whereas empty tags stay as "[]".
  EXPECT_NE(all.find("- id:demo name:Demo category:news tags:[] items:0 updated:unknown — "), std::string::npos);
  EXPECT_NE(all.find('\n'), std::string::npos);
}

// The quotes and the line break inside the message are not escaped, so the prompt holds exactly
// what the user typed. With an empty history its heading disappears as well, and the message
// follows the services directly.
TEST(RoutingPrompt, MessageGoesInUnchanged) {
  auto prompt = routing_prompt("- id:a", "- earlier", "say \"hi\"\nnow");
  EXPECT_TRUE(
      prompt.starts_with("Available VEXA services:\n- id:a\n\nConversation history:\n- earlier\n\n"
                         "User message: \"say \"hi\"\nnow\"\n\n"));
  EXPECT_TRUE(prompt.ends_with(ROUTING_RULES));
  EXPECT_TRUE(routing_prompt("- id:a", "", "m").starts_with("Available VEXA services:\n- id:a\n\nUser message: \"m\""));
}

// Phrases follow the order of the fields, and within a field visibility, position, then style;
// layout and theme come last. So hiding, moving and restyling "email" gives three phrases joined
// by commas and one closing "in signup_form". A null value counts as absent and unknown keys are
// ignored; if no phrase results, the general "made a design change on" sentence is used.
TEST(DesignInput, OneSentenceAboutTheUser) {
  struct Case {
    const char* delta;
    const char* text;
  } cases[] = {
      {R"({"field_changes": [{"field": "email", "visible": true}, {"field": "name", "position": "2"}]})",
       "the user showed field 'email', moved field 'name' to position 2 in signup_form"},
      {R"({"field_changes": [{"field": "email", "visible": false, "position": "1", "style": "bold"}]})",
       "the user hid field 'email', moved field 'email' to position 1, restyled field 'email' with bold in "
       "signup_form"},
      {R"({"field_changes": [], "layout_change": "grid", "theme_change": {"primary": "#000"}})",
       "the user changed layout to 'grid', updated theme in signup_form"},
      {R"({"field_changes": [], "theme_change": null})", "the user made a design change on signup_form"},
      {R"({"field_changes": [{"field": "a", "visible": null}], "extra": 1})",
       "the user made a design change on signup_form"},
  };
  for (const auto& c : cases) {
    auto delta = read_delta(Json::parse(c.delta));
    ASSERT_TRUE(delta) << delta.error();
    auto input = InputNormalizer::normalize_design("signup_form", *delta);
    EXPECT_EQ(input.text, c.text);
    EXPECT_EQ(input.kind, InputKind::Design);
    ASSERT_TRUE(input.layer);
    EXPECT_EQ(input.layer->component_type, "signup_form");
  }
  // Typed text keeps its outer spaces at this stage and carries no layer; only design input has
  // one.
  auto typed = InputNormalizer::normalize_text("  as typed ");
  EXPECT_EQ(typed.text, "  as typed ");
  EXPECT_EQ(typed.kind, InputKind::Text);
  EXPECT_FALSE(typed.layer);
  EXPECT_GT(typed.timestamp, 0u);
}

// The messages are compared whole, so a change in their wording breaks this test. Nothing is
// converted: position "2" is accepted in the test above, but the integer 2 is refused here, as is
// "yes" for a boolean.
TEST(DesignInput, ReaderRefusesMalformedChanges) {
  struct Case {
    const char* delta;
    const char* error;
  } cases[] = {
      {R"({})", "missing field `field_changes`"},
      {R"({"field_changes": [{"visible": true}]})", "missing field `field`"},
      {R"({"field_changes": [{"field": "a", "position": 2}]})",
       "invalid type: integer `2`, expected a string for `position`"},
      {R"({"field_changes": [{"field": "a", "visible": "yes"}]})",
       "invalid type: string \"yes\", expected a boolean for `visible`"},
      {R"({"field_changes": {}})", "invalid type: map, expected a sequence for `field_changes`"},
      {R"({"field_changes": [], "layout_change": 1})",
       "invalid type: integer `1`, expected a string for `layout_change`"},
  };
  for (const auto& c : cases) {
    auto delta = read_delta(Json::parse(c.delta));
    ASSERT_FALSE(delta) << c.delta;
    EXPECT_EQ(delta.error(), c.error);
  }
}

TEST(AgentErrorRecord, KeysInOrderAndBothLanguages) {
  auto english = AgentError::of(AgentErrorKind::NoServiceCanAnswer, ReplyLanguage::English);
  // The first 56 characters end just inside the "message" key, which fixes the order of kind,
  // severity and message without depending on the message text.
  EXPECT_EQ(base::json::dump(to_json(english)).substr(0, 56),
            R"({"kind":"no_service_can_answer","severity":"notice","mes)");
  EXPECT_TRUE(
      AgentError::of(AgentErrorKind::NothingFound, ReplyLanguage::Spanish).message.starts_with("Sí lo he buscado"));
  for (auto kind :
       {AgentErrorKind::ServicesUnreachable, AgentErrorKind::WebSearchUnavailable, AgentErrorKind::NoServiceCanAnswer,
        AgentErrorKind::NoConnectedAccount, AgentErrorKind::NothingFound, AgentErrorKind::ResultsNotShown}) {
    auto e = AgentError::of(kind, ReplyLanguage::English);
    auto s = AgentError::of(kind, ReplyLanguage::Spanish);
    EXPECT_NE(e.message, s.message) << name(kind);
    // Comparing two booleans checks both directions: ResultsNotShown must be an error, and the
    // other kinds in the list must not be.
    EXPECT_EQ(e.severity == AgentErrorSeverity::Error, kind == AgentErrorKind::ResultsNotShown);
  }
}

// The scheme is judged after trimming and without regard to case, so the padded "HTTPS" item is
// kept. An address starting with "//" has no scheme of its own and is dropped. An item must be an
// object with a string url; a bare string is refused even if it is a good address.
TEST(WebItems, OnlyAbsoluteHttpUrlsReachThePanel) {
  struct Case {
    const char* item;
    bool kept;
  } cases[] = {{R"({"url": "https://a.test/x"})", true},
               {R"({"url": "http://a.test"})", true},
               {R"({"url": "  HTTPS://a.test/ "})", true},
               {R"({"url": "javascript:alert`1`"})", false},
               {R"({"url": " javascript:alert`1`"})", false},
               {R"({"url": "data:text/html,<script>x</script>"})", false},
               {R"({"url": "/relative/page"})", false},
               {R"({"url": "//a.test/x"})", false},
               {R"({"url": "file:///etc/passwd"})", false},
               {R"({"url": "   "})", false},
               {R"({"url": 5})", false},
               {R"({"title": "no url"})", false},
               {R"("https://a.test")", false}};
  for (const auto& c : cases) EXPECT_EQ(keep_web_item(Json::parse(c.item)), c.kept) << c.item;
}

// A block counts as a web search by its serviceId "web" or by its type, so the first two count and
// "news" does not. Their queries " rain " and "rain" are trimmed and merged into one. Of four
// items in those two blocks, the javascript one and the 7 are dropped, which leaves two.
TEST(WebAnswerReading, BlocksQueriesItemsAndUsage) {
  auto answer = Json::parse(R"({"content": "  Sunny  ", "tier": " op ", "model": "", "usage": {"prompt_tokens": 4},
      "data": [{"serviceId": "web", "data": {"query": " rain ", "items": [{"url": "https://a.test"}, {"url": "javascript:x"}, 7]}},
               {"serviceId": "other", "data": {"type": "vexa:web_search", "query": "rain", "items": [{"url": "https://b.test"}]}},
               {"serviceId": "news", "data": {"items": [{"url": "https://c.test"}]}}]})");
  auto read = read_web_answer(answer, "is it raining");
  EXPECT_EQ(read.content, "Sunny");
  EXPECT_TRUE(read.searched);
  EXPECT_EQ(read.queries, std::vector<std::string>{"rain"});
  ASSERT_EQ(read.items.size(), 2u);
  // Missing counts become 0 and the total is worked out as 4 + 0 = 4. The tier is trimmed, and an
  // empty model stays empty.
  EXPECT_EQ(
      base::json::dump(*read.usage),
      R"({"prompt_tokens":4,"completion_tokens":0,"total_tokens":4,"cost_usd":0.0,"tier":"op","model":"","provider":"orvane-gateway"})");

  // A web block without data still means that a search took place; the user's whole text then
  // stands in for the query, and the usage stays unset.
  auto bare = read_web_answer(Json::parse(R"({"data": [{"serviceId": "web"}]})"), "the whole text");
  EXPECT_TRUE(bare.searched);
  EXPECT_EQ(bare.queries, std::vector<std::string>{"the whole text"});
  EXPECT_EQ(bare.reply(ReplyLanguage::English),
            "I searched the web but couldn't synthesize a response. Check the results panel!");
  EXPECT_FALSE(bare.usage);
  auto none = read_web_answer(Json::parse("[1]"), "x");
  EXPECT_EQ(none.reply(ReplyLanguage::Spanish), "Orvane's service replied without any text. Please try again.");
}

// Only the first line counts, and quotes and backticks are peeled off even when nested, as in
// "`both`". A reply that is empty after this, or longer than 120 characters, gives no query;
// exactly 120 is still accepted.
TEST(PlannedQuery, FirstLineUnquoted) {
  struct Case {
    std::string reply;
    std::optional<std::string> query;
  } cases[] = {{"\"rain in lisbon\"\nThis query finds...", "rain in lisbon"},
               {"  `jazz`  ", "jazz"},
               {"\"`both`\"", "both"},
               {"line\r\nnext", "line"},
               {"", std::nullopt},
               {"\"\"", std::nullopt},
               {std::string(121, 'q'), std::nullopt},
               {std::string(120, 'q'), std::string(120, 'q')}};
  for (const auto& c : cases) EXPECT_EQ(read_planned_query(c.reply), c.query) << c.reply;
}

// Each item shows one optional part missing. The first has all of them, trimmed. The second
// prefers its label to its title and, with a blank snippet, gets no second line. The third has
// neither label nor title and an empty domain, so it becomes "(untitled)" without a dash.
TEST(WebPrompts, SynthesisPromptOnThreeItems) {
  std::vector<Json> items = {
      Json::parse(
          R"({"url": "https://a.test", "title": " Only title ", "source_domain": " a.test ", "snippet": " First snippet "})"),
      Json::parse(R"({"url": "https://b.test", "label": "The label", "title": "Not this", "snippet": "  "})"),
      Json::parse(R"({"url": "https://c.test", "source_domain": ""})")};
  auto prompt = web_synthesis_prompt("weather?", "- earlier", items, ReplyLanguage::Spanish);
  EXPECT_EQ(prompt, std::string("The user asked: 'weather?'\n\nConversation context (previous messages):\n- earlier\n\n"
                                "These web results are the only pages you have: you have not opened any of them, you "
                                "have their titles, domains and snippets.\n"
                                "1. Only title — a.test\n   First snippet\n"
                                "2. The label\n"
                                "3. (untitled)\n"
                                "\n\n") +
                        std::string(WEB_REPLY_RULES) + "\n" + std::string(language_block(ReplyLanguage::Spanish)));
  // With no history the prompt opens with the message itself, whose first 18 characters include
  // both quotes.
  EXPECT_EQ(web_query_prompt("it", "").substr(0, 18), "User message: \"it\"");
  EXPECT_TRUE(web_query_prompt("it", "- a").starts_with("Previous messages:\n- a\n\nUser message: \"it\"\n\n"));
}

// The language rules go first as a message of their own, answered by a fixed "Understood.", so the
// user's text is the third message. It is cut to 16000 characters, one fewer than were passed in.
TEST(WebRequests, BodiesAndUsage) {
  auto body = web_search_request(std::string(16001, 'w'), ReplyLanguage::English);
  EXPECT_EQ(body["mode"], "web");
  ASSERT_EQ(body["messages"].size(), 3u);
  EXPECT_EQ(body["messages"][0]["content"], std::string(language_block(ReplyLanguage::English)));
  EXPECT_EQ(body["messages"][1], (Json{{"role", "assistant"}, {"content", "Understood."}}));
  EXPECT_EQ(body["messages"][2]["content"].get<std::string>().size(), 16000u);
  // The count passed in, 2, replaces the 9 that the answer reported, while the model name is taken
  // over.
  auto usage = web_usage(Json{{"model", "m"}, {"result_count", 9}}, 12, {"q"}, 2);
  EXPECT_EQ(base::json::dump(usage),
            R"({"model":"m","result_count":2,"search_mode":"web","response_time_ms":12,"search_queries":["q"]})");
}

}  // namespace
}  // namespace agent_runtime
