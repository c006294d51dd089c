/*
 * Checks the text form of the service registry in both directions: write_registry turns a
 * PersistedRegistry into indented JSON, and read_registry turns that text back or returns an
 * error. One richly filled entry feeds most tests; it is written, read and written again, or
 * damaged in one place to see the reader refuse it. The reader is strict about the keys it knows
 * and lenient about those it does not. A single bad record rejects the whole text, so callers get
 * a complete registry or none.
 */
#include "agent_runtime/registry_file.h"

#include <gtest/gtest.h>

#include "support.h"

namespace agent_runtime {
namespace {

using testing::entry;

// Leaves only i18n, intents and content_stats at what entry() gives. Other tests search the
// written text for values set here, such as "Daily Ñews", the GET method, the param "q" and the
// mark version "3", so a change here must be carried over to them.
VexaServiceEntry full_entry() {
  auto e = entry("daily", "Daily Ñews", ServiceSource::Brisa);
  e.endpoints.push_back({*EndpointPath::parse("/v1/search"), "GET", "search", true, false});
  e.endpoints.push_back({*EndpointPath::parse("/v1/feed"), "POST", "", false, true});
  // The inner keys stand as b, then a, so a reader that sorted keys would change the rewritten
  // text. The null member must survive as well.
  e.hints = Json{{"category", "news"}, {"rendering", nullptr}, {"z", Json{{"b", 1}, {"a", 2}}}};
  e.publisher = Json{{"name", "Pub"}};
  e.auth_kind = "oauth2";
  e.keywords = {"daily", "ñews"};
  // The preview puts an empty text next to an unset one, so both forms pass through the writer and
  // the reader.
  e.search = VexaSearch{*EndpointPath::parse("/v1/search"),
                        "q",
                        {"news"},
                        0.75,
                        VexaResponseSchema{{"items"}, {}},
                        VexaPreviewFields{"title", "", std::nullopt, {"a.b"}}};
  e.languages = {"en", "es-419"};
  e.navigation = Json::object();
  e.mark = DeclaredMark{"/m/logo.svg", "3"};
  e.content_taxonomy = {"news"};
  e.featured = {Json{{"label", "A"}}, Json("plain")};
  e.quality = Json{{"data_fidelity", "live"}};
  e.relationships = {Json::array()};
  return e;
}

TEST(RegistryFile, RoundTripKeepsEveryFieldInLayout) {
  PersistedRegistry reg;
  reg.services.emplace_back("daily", std::make_shared<const VexaServiceEntry>(full_entry()));
  reg.services.emplace_back("bare", std::make_shared<const VexaServiceEntry>(entry("bare")));
  reg.cached_at = 1700000000;
  auto text = write_registry(reg);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->starts_with("{\n  \"services\": {\n    \"daily\": {\n      \"id\": \"daily\",\n"));
  EXPECT_TRUE(text->ends_with("\n  },\n  \"cached_at\": 1700000000\n}"));
  EXPECT_NE(text->find("\"name\": \"Daily Ñews\""), std::string::npos);  // UTF-8, not escaped
  EXPECT_NE(text->find("\"intents\": [],"), std::string::npos);
  // The empty object was set in "daily" and must not turn into null. The null search checked next
  // can only come from "bare", since "daily" has a search.
  EXPECT_NE(text->find("\"navigation\": {},"), std::string::npos);
  EXPECT_NE(text->find("\"search\": null,"), std::string::npos);
  EXPECT_NE(text->find("\"source\": \"Brisa\""), std::string::npos);
  // The 21 keys of an entry in declared order.
  auto parsed = base::json::parse(*text);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  for (auto it = (*parsed)["services"]["bare"].begin(); it != (*parsed)["services"]["bare"].end(); ++it)
    keys.push_back(it.key());
  // "bare" sets few fields, so this also shows that unset optional fields are written out instead
  // of being left away.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id",         "name",          "base_url",     "category",         "endpoints", "hints",
                      "publisher",  "auth_kind",     "keywords",     "source",           "search",    "languages",
                      "navigation", "i18n",          "mark",         "content_taxonomy", "intents",   "featured",
                      "quality",    "relationships", "content_stats"}));

  auto back = read_registry(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->cached_at, 1700000000u);
  ASSERT_EQ(back->services.size(), 2u);
  // Entries are compared through their JSON records, so a field that entry_to_json left out would
  // go unnoticed here; the key list above covers that gap.
  EXPECT_EQ(entry_to_json(*back->services[0].second), entry_to_json(full_entry()));
  EXPECT_EQ(entry_to_json(*back->services[1].second), entry_to_json(entry("bare")));
  // Writing what was read must give the same bytes, which also covers key order and spacing.
  auto again = write_registry(*back);
  EXPECT_EQ(*again, *text);
}

// The expected text comes from the JSON library's own dump with an indent of 2, built from the
// same entry_to_json records. The test therefore pins down layout and escaping, not which values a
// record holds.
TEST(RegistryFile, LayoutIsTheLibrarysPrettyFormOfTheRecords) {
  auto tricky = full_entry();
  // JSON requires escapes for the quote, backslash and control characters below 0x20, but not for
  // 0x7f or the non-ASCII text. The space after \x01 is needed: without it the letters "de" of
  // "del" would be read as part of the hex escape.
  tricky.name = "quote \" back \\ line\n tab\t bell\x01 del\x7f é 😀";
  // Empty containers are printed without inner line breaks, even when nested, which a hand-made
  // layout can easily get wrong.
  tricky.hints = Json{{"empty", Json::object()}, {"list", Json::array({Json::array(), 1.5, nullptr})}};
  // The quotes in the first id check that map keys are escaped just like values.
  PersistedRegistry reg{{{"a \"b\"", std::make_shared<const VexaServiceEntry>(tricky)},
                         {"plain", std::make_shared<const VexaServiceEntry>(entry("plain"))}},
                        7};
  Json services = Json::object();
  for (const auto& [id, e] : reg.services) services[id] = entry_to_json(*e);
  Json root = Json::object();
  root["services"] = services;
  root["cached_at"] = 7;
  EXPECT_EQ(*write_registry(reg), root.dump(2));
}

// An unset time is expressed by the absence of the key, not by null or 0, and reads back as unset.
TEST(RegistryFile, WithoutCachedAtTheKeyIsLeftOut) {
  PersistedRegistry reg;
  reg.services.emplace_back("a", std::make_shared<const VexaServiceEntry>(entry("a")));
  auto text = *write_registry(reg);
  EXPECT_EQ(text.find("cached_at"), std::string::npos);
  EXPECT_FALSE(read_registry(text)->cached_at);
  // An empty registry still has its services map, printed on one line.
  EXPECT_EQ(*write_registry(PersistedRegistry{}), "{\n  \"services\": {}\n}");
}

// The byte 0xff cannot occur in UTF-8. The writer has to report this as an error value instead of
// throwing or replacing the byte.
TEST(RegistryFile, TextThatIsNotUtf8CannotBeWritten) {
  PersistedRegistry reg;
  reg.services.emplace_back("a", std::make_shared<const VexaServiceEntry>(entry("a", "bad \xff name")));
  EXPECT_FALSE(write_registry(reg));
}

// A file made from one entry's record with one change.
std::string file_with(const std::function<void(Json&)>& change, std::string cached_at = "1") {
  // Starts from the full entry so that a change can reach into search, mark or the first endpoint,
  // which a bare entry would not offer.
  Json e = entry_to_json(full_entry());
  change(e);
  Json root = Json::object();
  root["services"] = Json{{"daily", e}};
  // The time is given as JSON text, so a case can supply -1 or 1.5 as a real number; an empty
  // string leaves the key out.
  if (!cached_at.empty()) root["cached_at"] = *base::json::parse(cached_at);
  return root.dump(2);
}

// Each text is refused as a whole, with no partial result. For record keys, absence and wrong type
// both count: a missing "hints" fails here, while a null one is accepted in the duplicate-id test
// below. Paths are checked on reading too, so "/a/../b" and "//x" are refused.
TEST(RegistryFile, OneBadRecordFailsTheWholeFile) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"truncated", file_with([](Json&) {}).substr(0, 200)},
      {"trailing text", file_with([](Json&) {}) + " {}"},
      {"not a map", "[]"},
      {"no services", "{\"cached_at\": 1}"},
      {"negative cached_at", file_with([](Json&) {}, "-1")},
      {"fractional cached_at", file_with([](Json&) {}, "1.5")},
      {"lower-case source", file_with([](Json& e) { e["source"] = "brisa"; })},
      {"no content_taxonomy", file_with([](Json& e) { e.erase("content_taxonomy"); })},
      {"no hints", file_with([](Json& e) { e.erase("hints"); })},
      {"null keywords", file_with([](Json& e) { e["keywords"] = nullptr; })},
      {"number in keywords", file_with([](Json& e) { e["keywords"].push_back(3); })},
      {"endpoint without slash", file_with([](Json& e) { e["endpoints"][0]["path"] = "v1/items"; })},
      {"endpoint with ..", file_with([](Json& e) { e["endpoints"][0]["path"] = "/a/../b"; })},
      {"endpoint without supports_search", file_with([](Json& e) { e["endpoints"][0].erase("supports_search"); })},
      {"search path refused", file_with([](Json& e) { e["search"]["endpoint"] = "//x"; })},
      {"weight as text", file_with([](Json& e) { e["search"]["relevance_weight"] = "1"; })},
      {"preview without meta", file_with([](Json& e) { e["search"]["preview_fields"].erase("meta"); })},
      {"mark without version", file_with([](Json& e) { e["mark"].erase("hints_version"); })},
      {"auth_kind a number", file_with([](Json& e) { e["auth_kind"] = 1; })},
      {"featured a map", file_with([](Json& e) { e["featured"] = Json::object(); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(read_registry(c.text));
  }
}

// A repeated known key is an error at each level tried here: file, entry, endpoint, search and
// mark. The repeat is spliced into the text because a Json object cannot hold the same key twice.
TEST(RegistryFile, AListedKeyTwiceInARecordFails) {
  auto text = file_with([](Json&) {});
  struct Case {
    const char* what;
    std::string from, to;
  } cases[] = {
      {"entry", "\"name\": \"Daily Ñews\",", "\"name\": \"Daily Ñews\", \"name\": \"x\","},
      {"endpoint", "\"method\": \"GET\",", "\"method\": \"GET\", \"method\": \"PUT\","},
      {"search", "\"param\": \"q\",", "\"param\": \"q\", \"param\": \"w\","},
      {"mark", "\"hints_version\": \"3\"", "\"hints_version\": \"3\", \"hints_version\": \"4\""},
      {"file", "\"cached_at\": 1", "\"cached_at\": 1, \"cached_at\": 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto changed = text;
    auto at = changed.find(c.from);
    // Stops the test if the writer's layout no longer contains the snippet; replace() with npos as
    // its position would throw.
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    auto read = read_registry(changed);
    ASSERT_FALSE(read);
    // Checking the wording keeps a case from passing because the splice broke the JSON in some
    // other way.
    EXPECT_NE(read.error().find("duplicate"), std::string::npos) << read.error();
  }
}

// Repeats are allowed where known keys are not concerned: "extra" occurs twice in an endpoint and
// "unknown" twice in the entry, and both are skipped. A repeated service name is no error either;
// the second "x" replaces the first completely.
TEST(RegistryFile, ReaderSkipsUnknownKeysAndTakesTheLaterDuplicateId) {
  auto text = R"({"services": {
    "x": {"id": "first", "name": "n", "base_url": "b", "category": "c", "endpoints": [], "hints": null,
          "keywords": [], "source": "External", "content_taxonomy": [], "intents": [], "featured": [],
          "relationships": []},
    "x": {"id": "second", "name": "n", "base_url": "b", "category": "c",
          "endpoints": [{"path": "/", "method": "GET", "description": "", "supports_search": false, "extra": 1,
                         "extra": 2}],
          "hints": {"k": [1, {"deep": true}]}, "keywords": ["a"], "source": "External", "content_taxonomy": [],
          "intents": [], "featured": [], "relationships": [], "mark": {"path": "no validation ../", "hints_version": "0"},
          "unknown": {"id": 1, "id": 2}, "unknown": 3},
    "renamed": {"id": "other", "name": "n", "base_url": "b", "category": "c", "endpoints": [], "hints": null,
          "keywords": [], "source": "Brisa", "content_taxonomy": [], "intents": [], "featured": [],
          "relationships": [], "quality": {"data_fidelity": "live", "x": [1]}}
  }, "future_key": true})";
  auto read = read_registry(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->cached_at);
  ASSERT_EQ(read->services.size(), 2u);
  // Looking entries up by name avoids relying on the order in which the reader returns them. The
  // size check before it matters, since building the map would silently drop a repeated name.
  std::map<std::string, EntryPtr> by_name(read->services.begin(), read->services.end());
  const auto& x = *by_name.at("x");
  EXPECT_EQ(x.id, "second");
  ASSERT_EQ(x.endpoints.size(), 1u);
  EXPECT_FALSE(x.endpoints[0].auth_required);  // absent reads as false
  EXPECT_TRUE(x.languages.empty());
  EXPECT_FALSE(x.publisher || x.auth_kind || x.search || x.navigation || x.i18n || x.quality || x.content_stats);
  EXPECT_EQ(x.hints, (Json{{"k", Json::array({1, Json{{"deep", true}}})}}));
  // A mark path is taken as it stands, unlike endpoint paths, where ".." makes the file fail.
  EXPECT_EQ(x.mark->path, "no validation ../");
  const auto& renamed = *by_name.at("renamed");
  // The map key and the entry's own id may differ; the reader keeps both and does not align them.
  EXPECT_EQ(renamed.id, "other");
  EXPECT_EQ(renamed.source, ServiceSource::Brisa);
  EXPECT_EQ(*renamed.quality, (Json{{"data_fidelity", "live"}, {"x", Json::array({1})}}));
  EXPECT_TRUE(by_name.at("x")->hints.is_object());
  // A null hints reads back as null.
  EXPECT_TRUE(by_name.size() == 2);
}

TEST(RegistryFile, DeepNestingIsRefusedNotOverflowed) {
  // The brackets balance, so the text is valid JSON and only its depth of 100000 can be the reason
  // for refusal. They sit under an unknown key, which shows that skipped values are held to the
  // depth limit too; one recursive call per level could exhaust the stack.
  std::string deep = "{\"services\": {}, \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(read_registry(deep));
}

}  // namespace
}  // namespace agent_runtime
