/*
 * Feeds small JSON manifests to parse_manifest and checks the service entry that comes out, block
 * by block: names, keywords, endpoints, auth, publisher, mark, search and languages. The tests go
 * through the read helper, which parses the text and passes a fixed origin and an external source.
 * The recurring rule is that a field of the wrong shape falls back to a default or is dropped
 * while the rest of the entry survives. Where a refusal is logged, a LogCapture checks the wording
 * or the number of lines.
 */
#include "agent_runtime/manifest.h"

#include <gtest/gtest.h>

#include "support.h"

namespace agent_runtime {
namespace {

using base::log::Level;

// The manifest must be valid JSON, because the check on the parse is non-fatal and the result is
// dereferenced right after it. The id matters to the result: it stands in for a missing name and
// is the first keyword.
VexaServiceEntry read(const std::string& manifest, const std::string& id = "svc") {
  auto json = base::json::parse(manifest);
  EXPECT_TRUE(json) << manifest;
  return parse_manifest(id, "https://svc.test", *json, ServiceSource::External);
}

TEST(Manifest, CategoryOnly) {
  auto e = read(R"({"category": "news"})", "daily");
  EXPECT_EQ(e.name, "daily");
  EXPECT_EQ(e.category, "news");
  EXPECT_TRUE(e.endpoints.empty());
  // The other hint keys are present as null even when the manifest has no ai_hints, so the whole
  // object is compared.
  EXPECT_EQ(e.hints,
            (Json{{"category", "news"}, {"rendering", nullptr}, {"key_concepts", nullptr}, {"description", nullptr}}));
  EXPECT_EQ(e.keywords, (std::vector<std::string>{"daily", "news"}));
  EXPECT_EQ(e.base_url, "https://svc.test");
  EXPECT_FALSE(e.search || e.mark || e.publisher || e.auth_kind || e.quality);
}

// A value of the wrong type counts as missing, an empty string does not. So name 42 gives way to
// service_name "Alt", while name "" is kept and "Alt" is ignored. In the same way category 5
// becomes "generic" but "" stays "".
TEST(Manifest, NamesAndCategories) {
  struct Case {
    const char* manifest;
    const char* name;
    const char* category;
  } cases[] = {
      {R"({"name": 42, "service_name": "Alt"})", "Alt", "generic"},
      {R"({"name": "", "service_name": "Alt", "category": ""})", "", ""},
      {R"({"category": 5})", "svc", "generic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    auto e = read(c.manifest);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.category, c.category);
  }
}

// Keywords come in the order id, name, category, search tags, lower-cased beyond ASCII and without
// repeats. For "weather", the name adds only "now" because "weather" is already there, and
// "weather_forecast" splits at the underscore to add "forecast". Short pieces such as "Go", "a",
// "b" and the tag "x" yield nothing, yet the id "tv" is kept. The order is part of the check,
// since whole vectors are compared.
TEST(Manifest, Keywords) {
  struct Case {
    const char* id;
    const char* manifest;
    std::vector<std::string> keywords;
  } cases[] = {
      {"weather", R"({"name": "Weather Now", "category": "weather_forecast"})", {"weather", "now", "forecast"}},
      {"tv", R"({"name": "TV  Go guide", "category": "tv"})", {"tv", "guide"}},
      {"Mix",
       R"({"name": "ÉCOLE mix", "category": "a-b-lärm",
                  "search": {"endpoint": "/s", "domain_tags": ["Schule", "x", "école"]}})",
       {"mix", "école", "lärm", "schule"}},
      {"mausam", "{\"name\": \"मौसम सेवा\"}", {"mausam", "मौसम", "सेवा", "generic"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(read(c.manifest, c.id).keywords, c.keywords);
  }
}

// Six endpoints go in and four come out: "v1/items" and the empty object are refused without
// harming their neighbours. Search support comes from the path "/v1/search" or from a parameter
// named "q", both matched by case, so "Q" and "/v1/Search" do not count. A missing method becomes
// GET, but "post" and "" are kept as written. The string "yes" is not a boolean and leaves
// auth_required false.
TEST(Manifest, Endpoints) {
  testing::LogCapture logs;
  auto e = read(R"({"endpoints": [
      {"path": "/v1/search"},
      {"path": "v1/items"},
      {"path": "/v1/list", "params": [{"name": "q"}], "method": "post", "description": "d", "auth_required": true},
      {"path": "/v1/other", "params": [{"name": "Q"}], "method": "", "auth_required": "yes"},
      {},
      {"path": "/v1/Search", "params": "q"}
  ]})");
  // Fatal, because the loop below indexes four elements.
  ASSERT_EQ(e.endpoints.size(), 4u);
  struct Want {
    const char* path;
    const char* method;
    const char* description;
    bool search, auth;
  } want[] = {{"/v1/search", "GET", "", true, false},
              {"/v1/list", "post", "d", true, true},
              {"/v1/other", "", "", false, false},
              {"/v1/Search", "GET", "", false, false}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e.endpoints[i].path.text(), want[i].path);
    EXPECT_EQ(e.endpoints[i].method, want[i].method);
    EXPECT_EQ(e.endpoints[i].description, want[i].description);
    EXPECT_EQ(e.endpoints[i].supports_search, want[i].search);
    EXPECT_EQ(e.endpoints[i].auth_required, want[i].auth);
  }
  // Warnings follow the order of the manifest. The endpoint without a path is reported as an empty
  // one.
  auto warnings = logs.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "[discovery] svc declared an endpoint we refuse: endpoint \"v1/items\" is not an absolute path on the "
            "service: does not start with '/', so it can name another host");
  EXPECT_EQ(warnings[1],
            "[discovery] svc declared an endpoint we refuse: endpoint \"\" is not an absolute path on "
            "the service: empty");
}

// The type is trimmed and lower-cased before it is looked up, so " OAuth2 " becomes "oauth2". An
// unknown string, including the empty one, gives no kind and one debug line. A type that is not a
// string, or an auth block that is not an object, gives no kind without that line.
TEST(Manifest, AuthKinds) {
  struct Case {
    const char* manifest;
    std::optional<std::string> kind;
    size_t debug_lines;
  } cases[] = {
      {R"({"auth": {"type": " OAuth2 "}})", "oauth2", 0},
      {R"({"auth": {"type": "none"}})", "none", 0},
      {R"({"auth": {"type": "NATIONAL_EID"}})", "national_eid", 0},
      {R"({"auth": {"type": "basic"}})", std::nullopt, 1},
      {R"({"auth": {"type": ""}})", std::nullopt, 1},
      {R"({"auth": {"type": 3}})", std::nullopt, 0},
      {R"({"auth": "oauth2"})", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    // One capture for each case, so that debug_lines counts the lines of that case alone.
    testing::LogCapture logs;
    EXPECT_EQ(read(c.manifest).auth_kind, c.kind);
    EXPECT_EQ(logs.count_containing("which this client does not know"), c.debug_lines);
  }
  testing::LogCapture logs;
  read(R"({"auth": {"type": "basic"}})");
  EXPECT_EQ(logs.messages(Level::Debug).at(0),
            "[registry] a manifest declared auth.type 'basic', which this client does not know — treating the "
            "service as having declared nothing");
}

// A blank string, an empty object and null count as no publisher, but an empty array is kept as it
// is. Blanks only decide whether the string is empty: " Acme " keeps its spaces.
TEST(Manifest, Publisher) {
  struct Case {
    const char* manifest;
    std::optional<Json> publisher;
  } cases[] = {
      {R"({"provider": "   "})", std::nullopt},      {R"({"provider": {}})", std::nullopt},
      {R"({"provider": null})", std::nullopt},       {R"({"provider": []})", Json::array()},
      {R"({"provider": " Acme "})", Json(" Acme ")}, {R"({"provider": {"name": "Acme"}})", Json{{"name", "Acme"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(read(c.manifest).publisher, c.publisher);
  }
}

// Puts a mark path into a manifest that may already hold version fields. Indexing creates the
// missing levels and leaves existing siblings alone, so an ai_hints.hints_version given in
// versions survives. The versions text must be a valid JSON object.
std::string with_mark(const std::string& path, const std::string& versions) {
  Json m = *base::json::parse(versions);
  m["ai_hints"]["rendering"]["theme"]["brand"]["mark"]["path"] = path;
  return m.dump();
}

// The cases sit on both sides of the path limits: 5 and 513 characters give no mark, 6 and 512 do.
// The version is read from versioning first, then from ai_hints, and is "0" when neither has it. A
// versioning value of the wrong type, such as 3, ends the lookup at "0" and does not fall through
// to the "9" in ai_hints.
TEST(Manifest, Marks) {
  // The letter takes two bytes in UTF-8, so a cut at 64 characters leaves 128 bytes. A cut counted
  // in bytes would keep only 32 letters and fail the case.
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "é";
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += "é";
  struct Case {
    std::string manifest;
    std::optional<std::string> path, version;
  } cases[] = {
      {with_mark(std::string(5, 'a'), "{}"), std::nullopt, std::nullopt},
      {with_mark(std::string(6, 'a'), "{}"), std::string(6, 'a'), "0"},
      {with_mark(std::string(512, 'a'), R"({"versioning": {"hints_version": "7"}})"), std::string(512, 'a'), "7"},
      {with_mark(std::string(513, 'a'), "{}"), std::nullopt, std::nullopt},
      {with_mark("/m/a.svg", R"({"versioning": {"hints_version": ")" + seventy + "\"}}"), "/m/a.svg", sixty_four},
      {with_mark("/m/a.svg", R"({"versioning": {"hints_version": 3}, "ai_hints": {"hints_version": "9"}})"), "/m/a.svg",
       "0"},
      {with_mark("/m/a.svg", R"({"ai_hints": {"hints_version": "9"}})"), "/m/a.svg", "9"},
      {R"({"ai_hints": {"rendering": {"theme": {"brand": {"mark": "x"}}}}})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Shortened because some manifests carry a path of over 500 characters.
    SCOPED_TRACE(c.manifest.substr(0, 80));
    auto mark = read(c.manifest).mark;
    ASSERT_EQ(mark.has_value(), c.path.has_value());
    if (!mark) continue;
    EXPECT_EQ(mark->path, *c.path);
    EXPECT_EQ(mark->hints_version, *c.version);
  }
}

// Covers the defaults, then the present-but-empty values, then the refusals. A missing param
// becomes "q", while an empty one stays empty. The weight 2 is stored as given, not clamped to 1.
TEST(Manifest, Search) {
  auto only = read(R"({"search": {"endpoint": "/s"}})").search;
  ASSERT_TRUE(only);
  EXPECT_EQ(only->param, "q");
  EXPECT_TRUE(only->domain_tags.empty());
  EXPECT_EQ(only->relevance_weight, 0.5);
  EXPECT_FALSE(only->response_schema || only->preview_fields);

  auto full = read(R"({"search": {"endpoint": "/s", "param": "", "relevance_weight": 2,
      "response_schema": {"result_keys": [], "result_types": ["a"]}, "preview_fields": {"title": "t"}}})")
                  .search;
  ASSERT_TRUE(full);
  EXPECT_EQ(full->param, "");
  EXPECT_EQ(full->relevance_weight, 2.0);
  // An empty result_keys drops the whole schema, even though result_types has an entry.
  EXPECT_FALSE(full->response_schema);
  ASSERT_TRUE(full->preview_fields);
  EXPECT_EQ(full->preview_fields->snippet, "");
  EXPECT_FALSE(full->preview_fields->image);
  EXPECT_TRUE(full->preview_fields->meta.empty());

  auto schema = read(R"({"search": {"endpoint": "/s", "response_schema": {"result_keys": [1, "items"]},
      "preview_fields": {"snippet": "s"}}})")
                    .search;
  // The number 1 is skipped and the remaining string is enough to keep the schema.
  EXPECT_EQ(schema->response_schema->result_keys, std::vector<std::string>{"items"});
  // Preview fields need a title. With a snippet alone the block is dropped, whereas a title alone
  // was accepted above with an empty snippet.
  EXPECT_FALSE(schema->preview_fields);

  testing::LogCapture logs;
  EXPECT_FALSE(read(R"({"search": {"endpoint": "/a?b"}})").search);
  EXPECT_FALSE(read(R"({"search": {"endpoint": 1}})").search);
  // Two blocks were dropped but one warning is expected: the path with a query is refused aloud,
  // the endpoint that is not a string is passed over.
  EXPECT_EQ(logs.count_containing("[discovery] svc declared a search endpoint we refuse: "), 1u);
}

// The block is taken whole or not at all, and a failure leaves an empty list. It may be an object
// or an array in the order default, content, negotiation. Tags are normalised, "es_419" to
// "es-419" and "pt-br" to "pt-BR". The default must be among the content languages, so "fr" with
// ["en"] gives nothing, and negotiation must be present and match by case.
TEST(Manifest, Languages) {
  std::string many = "[";
  // Builds 33 entries, with a comma before each one but the first. A list this long is turned down
  // as a whole, not shortened.
  for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + "\"en\"";
  many += "]";
  struct Case {
    std::string languages;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"default": "en", "content": ["en", "es_419"], "negotiation": "accept_language", "x": 1})", {"en", "es-419"}},
      {R"(["es", ["es", "pt-br"], "accept_language"])", {"es", "pt-BR"}},
      {R"({"default": "en", "content": )" + many + R"(, "negotiation": "accept_language"})", {}},
      {R"({"default": "fr", "content": ["en"], "negotiation": "accept_language"})", {}},
      {R"({"default": "en", "content": ["en"], "negotiation": "Accept_Language"})", {}},
      {R"({"default": "en", "content": ["en"]})", {}},
      {R"(["en", ["en"]])", {}},
      {R"({"default": "en", "content": ["not a tag!"], "negotiation": "accept_language"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languages);
    EXPECT_EQ(read("{\"languages\": " + c.languages + "}").languages, c.want);
  }
}

// Each block has its own accepted shape. Intents given as an object yield their keys in sorted
// order, i18n as an array and relationships as an object are dropped, and featured keeps mixed
// elements while content_taxonomy skips the number.
TEST(Manifest, StoredBlocks) {
  auto e = read(R"({"intents": {"search": 1, "browse": 2}, "quality": null, "content_stats": {"n": 1},
      "navigation": {}, "i18n": [1], "featured": [1, "a"], "relationships": {"x": 1},
      "content_taxonomy": ["news", 3, "sport"],
      "ai_hints": {"persona": "p", "rendering": {"r": 1}, "key_concepts": ["k"]}})");
  EXPECT_EQ(e.intents, (std::vector<std::string>{"browse", "search"}));
  // A null quality is stored as a JSON null, which differs from the unset optional of a manifest
  // without that key.
  ASSERT_TRUE(e.quality);
  EXPECT_TRUE(e.quality->is_null());
  EXPECT_EQ(e.content_stats, (Json{{"n", 1}}));
  EXPECT_EQ(e.navigation, Json::object());
  EXPECT_FALSE(e.i18n);
  EXPECT_EQ(e.featured.size(), 2u);
  EXPECT_TRUE(e.relationships.empty());
  EXPECT_EQ(e.content_taxonomy, (std::vector<std::string>{"news", "sport"}));
  EXPECT_EQ(e.hints["description"], "p");
  EXPECT_EQ(e.hints["rendering"], (Json{{"r", 1}}));
  // persona fills in for a missing description only. A description that is present as null wins
  // and stays null.
  EXPECT_EQ(read(R"({"ai_hints": {"persona": "p", "description": null}})").hints["description"], nullptr);
}

// Valid JSON of any of these shapes must still give a usable entry with the id as its name, even
// when the top level is not an object.
TEST(Manifest, AnyShapeGivesAnEntry) {
  for (const char* m : {"null", "[]", "\"text\"", "3", R"({"endpoints": {"path": "/"}, "search": []})"}) {
    SCOPED_TRACE(m);
    auto e = read(m);
    EXPECT_EQ(e.name, "svc");
    EXPECT_EQ(e.category, "generic");
  }
}

}  // namespace
}  // namespace agent_runtime
