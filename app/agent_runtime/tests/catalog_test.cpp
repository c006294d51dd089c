/*
 * Checks how service entries become connector rows and JSON, and how a registry finds the services
 * a message speaks of. An entry from the entry() helper is turned into a row by as_connector(),
 * rows are ordered by sort_rows(), and to_json() writes the catalogue; list_service_record() goes
 * straight from entry to JSON. For matching, entries are inserted with their keywords and
 * match_services() compares those with the words of the message. The tests build their own entries
 * and registries and share no state, so they can run in any order.
 */
#include "agent_runtime/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

namespace agent_runtime {
namespace {

using testing::entry;

TEST(Catalog, EmptyCatalogue) {
  // A catalogue without a discovery time writes null, not 0, and an empty list stays an array.
  EXPECT_EQ(base::json::dump(to_json(ConnectorCatalog{})), R"({"services":[],"discoveredAt":null,"reached":false})");
}

TEST(Catalog, RowsSortByLowerCaseNameThenId) {
  // "Alpha" and "alpha" are equal in lower case, so the id decides and a1 comes before a2. "alph"
  // precedes both as their prefix. "Ángel" lands after "beta" because its first UTF-8 byte is
  // above the ASCII letters; the order is not that of a dictionary.
  std::vector<ConnectorService> rows = {as_connector(entry("b", "beta")), as_connector(entry("a2", "Alpha")),
                                        as_connector(entry("a1", "alpha")), as_connector(entry("z", "Ángel")),
                                        as_connector(entry("p", "alph"))};
  sort_rows(rows);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p", "a1", "a2", "b", "z"}));
}

TEST(Catalog, RowJsonKeepsKeyOrderAndNulls) {
  auto e = entry("daily", "Daily", ServiceSource::Brisa);
  // The values after the path are method, description, search support and whether the endpoint
  // needs sign-in. The path is dereferenced unchecked, so it has to be a literal that parses.
  e.endpoints.push_back({*EndpointPath::parse("/s"), "GET", "find", true, false});
  e.endpoints.push_back({*EndpointPath::parse("/me"), "GET", "", false, true});
  e.auth_kind = "oauth2";
  ConnectorCatalog catalog{{as_connector(e), as_connector(entry("ext"))}, 42, true};
  auto out = to_json(catalog);
  // The dump is compared as text, so key order counts, and an absent publisher must appear as null
  // instead of being left out. The source is written in lower case here.
  EXPECT_EQ(base::json::dump(out["services"][0]),
            R"({"id":"daily","name":"Daily","baseUrl":"https://daily.test","category":"news","publisher":null,)"
            R"("source":"brisa","needsAuth":true,"authKind":"oauth2","demoOnly":true,"endpoints":[)"
            R"({"path":"/s","method":"GET","description":"find","supportsSearch":true,"authRequired":false},)"
            R"({"path":"/me","method":"GET","description":"","supportsSearch":false,"authRequired":true}]})");
  EXPECT_EQ(out["services"][1]["needsAuth"], false);
  // A service without endpoints gives an empty array, not null.
  EXPECT_EQ(out["services"][1]["endpoints"], Json::array());
  EXPECT_EQ(out["services"][1]["source"], "external");
  EXPECT_EQ(out["discoveredAt"], 42);
  EXPECT_EQ(out["reached"], true);
}

TEST(Catalog, ListRecord) {
  auto e = entry("daily", "Daily", ServiceSource::Brisa);
  e.endpoints.push_back({*EndpointPath::parse("/s"), "GET", "", true, false});
  // This record differs from the row JSON: its keys are in alphabetical order, endpoints is a
  // count instead of a list, and the source is written "Brisa" with a capital.
  EXPECT_EQ(base::json::dump(list_service_record(e)),
            R"({"base_url":"https://daily.test","category":"news","demo_only":true,"endpoints":1,"id":"daily",)"
            R"("keywords":["daily"],"name":"Daily","source":"Brisa"})");
}

TEST(Catalog, DemonstrationData) {
  // A known fidelity decides by itself after trimming and ignoring case: " Synthetic " marks even
  // an external service, "LIVE" clears a Brisa one. Otherwise the source decides: Brisa counts as
  // demonstration data, external does not. An unknown string, the empty one included, is logged
  // once; a number, or a quality value that is not an object, is passed over without that line.
  struct Case {
    std::optional<Json> quality;
    ServiceSource source;
    bool demo;
    size_t unknown_logs;
  } cases[] = {
      {Json{{"data_fidelity", " Synthetic "}}, ServiceSource::External, true, 0},
      {Json{{"data_fidelity", "LIVE"}}, ServiceSource::Brisa, false, 0},
      {Json{{"data_fidelity", "simulated"}}, ServiceSource::Brisa, true, 1},
      {Json{{"data_fidelity", "simulated"}}, ServiceSource::External, false, 1},
      {Json{{"data_fidelity", ""}}, ServiceSource::External, false, 1},
      {Json{{"data_fidelity", 3}}, ServiceSource::Brisa, true, 0},
      {Json{{"data_fidelity", 3}}, ServiceSource::External, false, 0},
      {Json::array({"live"}), ServiceSource::Brisa, true, 0},
      {std::nullopt, ServiceSource::Brisa, true, 0},
      {std::nullopt, ServiceSource::External, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality ? c.quality->dump() : "none");
    // A new capture for each row keeps the count to that row's own lines.
    testing::LogCapture logs;
    auto e = entry("svc", "Svc", c.source);
    e.quality = c.quality;
    EXPECT_EQ(as_connector(e).demo_only, c.demo);
    EXPECT_EQ(logs.count_containing("which this client does not know"), c.unknown_logs);
  }
  testing::LogCapture logs;
  auto e = entry("svc");
  // The leading space shows that the log quotes the value as it was declared, not the trimmed form
  // used for comparing.
  e.quality = Json{{"data_fidelity", " simulated"}};
  // Called for its log line only; the result does not matter here.
  e.carries_demonstration_data();
  EXPECT_EQ(logs.messages(base::log::Level::Debug).at(0),
            "[registry] svc declared quality.data_fidelity ' simulated', which this client does not know — treating "
            "the service as having declared nothing");
}

// The ids are sorted so that the tests do not depend on the order in which matches are returned.
std::vector<std::string> matched_ids(const ServiceRegistry& registry, std::string_view message) {
  std::vector<std::string> ids;
  for (const auto* e : registry.match_services(message)) ids.push_back(e->id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Replaces the keywords the entry() helper fills in, so that a match can come only from the ones
// given here.
VexaServiceEntry with_keywords(std::string id, std::vector<std::string> keywords) {
  auto e = entry(id);
  e.keywords = std::move(keywords);
  return e;
}

TEST(Matching, KeywordsMatchEqualOrPrefixWords) {
  ServiceRegistry registry;
  registry.insert("weather", with_keywords("weather", {"weather"}));
  registry.insert("fc", with_keywords("fc", {"forecast"}));
  registry.insert("weath", with_keywords("weath", {"weath"}));
  registry.insert("weathers", with_keywords("weathers", {"weathers"}));
  registry.insert("a", with_keywords("a", {"a"}));
  registry.insert("tv", with_keywords("tv", {"tv"}));
  registry.insert("none", with_keywords("none", {}));
  registry.insert("mausam", with_keywords("mausam", {"mausam", "मौसम", "सेवा"}));
  // A message word matches when it equals a keyword or begins with it: "weather" finds "weath" and
  // "weather" but not the longer "weathers". Short keywords are stricter: "tv" matches the word
  // itself but not "tvshows", and "a" matches nothing, not even a lone "a".
  struct Case {
    const char* message;
    std::vector<std::string> ids;
  } cases[] = {
      {"What's the WEATHER like?", {"weath", "weather"}},
      {"forecasts for tomorrow", {"fc"}},
      {"any apples around", {}},  // a one-byte keyword never captures words
      {"a b c ! ?", {}},
      {"tv tonight", {"tv"}},
      {"tvshows", {}},
      {"आज का मौसम कैसा है?", {"mausam"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(matched_ids(registry, c.message), c.ids);
  }
}

TEST(Matching, EachServiceOnceWithItsFirstMatchingKeyword) {
  ServiceRegistry registry;
  registry.insert("daily", with_keywords("daily", {"news", "sport"}));
  testing::LogCapture logs;
  // "sport" comes first in the message, yet the logged keyword is "news": the order of the
  // service's own keyword list decides, and the second hit adds neither a result nor a log line.
  EXPECT_EQ(matched_ids(registry, "sport and news today"), std::vector<std::string>{"daily"});
  EXPECT_EQ(logs.messages(base::log::Level::Debug),
            std::vector<std::string>{"[registry] keyword 'news' → daily (https://daily.test)"});
}

TEST(Matching, ReplacedAndErasedEntriesLeaveTheIndex) {
  ServiceRegistry registry;
  registry.insert("x", with_keywords("x", {"news"}));
  // Inserting under an id already in use replaces the entry, and the old keyword "news" must stop
  // matching. "sports" then finds it through the new keyword "sport".
  registry.insert("x", with_keywords("x", {"sport"}));
  EXPECT_TRUE(matched_ids(registry, "news").empty());
  EXPECT_EQ(matched_ids(registry, "sports"), std::vector<std::string>{"x"});
  EXPECT_TRUE(registry.erase("x"));
  EXPECT_TRUE(matched_ids(registry, "sports").empty());
  EXPECT_TRUE(registry.empty());
}

TEST(Matching, MessageWords) {
  // The "s" split off "What's" is dropped, while "ß" and "é" stay: each is one letter but two
  // bytes, so the minimum length is measured in bytes. The hyphen separates words just as spaces
  // do.
  EXPECT_EQ(message_words("What's the WEATHER-like? ß é"),
            (std::vector<std::string>{"what", "the", "weather", "like", "ß", "é"}));
}

}  // namespace
}  // namespace agent_runtime
