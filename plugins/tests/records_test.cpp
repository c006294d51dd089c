/*
 * Checks what is shown about a plugin: its name, type, scopes, endpoints and messages, gathered
 * from a manifest, a live entry and a pairing record, of which some may be absent. Tests that need
 * a manifest alter a JSON fixture and pass it through parsed, then call canonical_action,
 * endpoint_list, accent or summarize. Several results are compared as dumped JSON, which fixes the
 * field names, their order and the use of null.
 */
#include "plugins/records.h"

#include <gtest/gtest.h>

#include <limits>

#include "manifest_fixtures.h"

namespace plugins::records {
namespace {

using fixtures::endpoint;
using fixtures::Json;

// Returns a shared pointer to const, the form that an entry's manifest takes. The streamed
// m.error() is evaluated only when the expectation fails.
std::shared_ptr<const manifest::PluginManifest> parsed(const Json& d) {
  auto m = manifest::read_manifest(base::json::dump(d));
  EXPECT_TRUE(m) << m.error();
  return std::make_shared<const manifest::PluginManifest>(*m);
}

// Takes actions and endpoints separately, so that a test can list an action without an endpoint or
// list one twice.
Json generic_with(std::vector<std::string> actions, std::vector<Json> endpoints) {
  Json d = fixtures::smallest("g", "generic");
  d["actions"] = actions;
  d["endpoints"] = endpoints;
  return d;
}

TEST(CanonicalActionTest, PathsToNames) {
  Json deprecated = endpoint("/vexa/v1/old", "GET", "old");
  deprecated["deprecated"] = true;
  auto m = parsed(
      generic_with({"playback.state", "a", "b", "x", "other", "x", "old"},
                   {endpoint("/vexa/v1/playback", "GET", "playback.state"), endpoint("/vexa/v1/shared", "GET", "a"),
                    endpoint("/vexa/v1/shared", "POST", "b"), endpoint("/vexa/v1/x", "GET", "x"),
                    endpoint("/vexa/v1/other", "GET", "other"), deprecated}));
  // A path becomes an action name only on an exact match with a single action that is not
  // deprecated. /vexa/v1/shared serves both a and b, so it stays as it is, and so does a path with
  // a trailing slash. Listing x twice does not make its path ambiguous.
  const std::pair<std::string, std::string> cases[] = {
      {"/vexa/v1/playback", "playback.state"}, {"/vexa/v1/playback/", "/vexa/v1/playback/"},
      {"/vexa/v1/shared", "/vexa/v1/shared"},  {"/vexa/v1/x", "x"},
      {"/vexa/v1/old", "/vexa/v1/old"},        {"playback.state", "playback.state"},
      {"nothing.here", "nothing.here"},        {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(canonical_action(m.get(), text), want) << text;
  EXPECT_EQ(canonical_action(nullptr, "/vexa/v1/x"), "/vexa/v1/x");
}

TEST(EndpointListTest, GrantsAndDeprecation) {
  Json deprecated = endpoint("/vexa/v1/old", "GET", "old", "x:read");
  deprecated["deprecated"] = true;
  // The method is given in lower case to show that it is written out as POST.
  Json post = endpoint("/vexa/v1/w", "post", "w", "x:write");
  post["description"] = "Write";
  post["body_params"] = {{"z", 1}, {"a", 2}};
  auto m = parsed(generic_with(
      {"free", "r", "w", "old", "missing", "free"},
      {endpoint("/vexa/v1/free", "GET", "free"), endpoint("/vexa/v1/r", "GET", "r", "x:read"), post, deprecated}));
  auto unpaired = endpoint_list(*m, nullptr);
  // The list follows the manifest's actions: missing has no endpoint and old is deprecated, so
  // both drop out, while the repeated free appears twice. Six names leave four.
  ASSERT_EQ(unpaired.size(), 4u);
  // Without a pairing nothing is granted, not even free, which needs no scope.
  for (const auto& e : unpaired) EXPECT_FALSE(e.granted) << e.action;
  paired::PairedRecord rec;
  rec.scopes = {"x:read"};
  auto list = endpoint_list(*m, &rec);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& e : list) got.emplace_back(e.action, e.granted);
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, bool>>{{"free", true}, {"r", true}, {"w", false}, {"free", true}}));
  EXPECT_EQ(base::json::dump(to_json(list[2])),
            R"({"action":"w","path":"/vexa/v1/w","method":"POST","scope":"x:write","scopes":["x:write"],)"
            R"("granted":false,"confirm":true,"deprecated":false,"description":"Write","bodyParams":{"a":2,"z":1}})");
  EXPECT_EQ(base::json::dump(to_json(list[0])),
            R"({"action":"free","path":"/vexa/v1/free","method":"GET","scope":null,"scopes":[],)"
            R"("granted":true,"confirm":false,"deprecated":false,"description":null,"bodyParams":null})");
}

TEST(AccentTest, OnlySixHexDigits) {
  // Each refused value breaks one rule: too short, a letter beyond f, no leading #, or not a
  // string. "a1b2c3d" has the right length of seven, so a length check alone would let it through.
  // Letter case is kept.
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {"#A1b2C3", "#A1b2C3"},    {"#a1b2c", std::nullopt}, {"#a1b2cg", std::nullopt},
      {"a1b2c3d", std::nullopt}, {123456, std::nullopt},
  };
  for (const auto& [value, want] : cases) {
    Json d = fixtures::smallest();
    d["ai_hints"] = {{"rendering", {{"accent", value}}}};
    EXPECT_EQ(accent(*parsed(d)), want) << value.dump();
  }
  EXPECT_EQ(accent(*parsed(fixtures::smallest())), std::nullopt);
}

TEST(SummaryTest, KnownOnlyFromItsPairing) {
  paired::PairedRecord rec;
  rec.id = "box";
  rec.plugin_type = "Music";
  rec.scopes = {"player:read"};
  rec.paired_at = 1700000000;
  rec.exe = "/opt/box";
  // With no live entry the id serves as the name and the status is absent. The type falls back to
  // generic while declaredType keeps the recorded "Music", and paired_at goes from seconds to
  // milliseconds.
  auto s = summarize("box", nullptr, &rec);
  EXPECT_EQ(base::json::dump(to_json(s)),
            R"({"id":"box","name":"box","type":"generic","declaredType":"Music","version":"","status":"absent",)"
            R"("paired":true,"scopes":["player:read"],"offeredScopes":[],"defaultScopes":[],"actions":[],)"
            R"("endpoints":[],"gaps":[],"pairedAt":1700000000000,"canLaunch":true,"options":{}})");
  // Dividing by 999 gives a value that just overflows when multiplied by 1000. The result must
  // stop at the limit instead of wrapping, and likewise at the lower limit below.
  rec.paired_at = std::numeric_limits<int64_t>::max() / 999;
  EXPECT_EQ(summarize("box", nullptr, &rec).paired_at, std::numeric_limits<int64_t>::max());
  rec.paired_at = -std::numeric_limits<int64_t>::max() / 999;
  EXPECT_EQ(summarize("box", nullptr, &rec).paired_at, std::numeric_limits<int64_t>::min());
}

TEST(SummaryTest, LiveEntryWithAManifest) {
  Json d = fixtures::music();
  // Offering only play and pause leaves toggle, next and previous unmet, which turns the type
  // shown into generic while the declared type stays music.
  d["endpoints"][1]["body_params"]["action"] = "play|pause";
  d["auth"]["scopes"] = {"library:write", "player:read", "other:scope"};
  d["ai_hints"] = {{"rendering", {{"accent", "#112233"}}}};
  EntryView entry;
  entry.manifest = parsed(d);
  // Filled by position, so the order of the values matters. The name differs from the manifest's,
  // to show below which of the two is used.
  entry.registry = registry::RegistryEntry{1, "music", "Reg name", "music", "2.1", 42, 7311, 0, {}, {}};
  // The gaps come from the manifest and the effective type from both, so the manifest has to be
  // set first.
  entry.gaps = conformance::conformance(*entry.manifest);
  entry.effective_type = conformance::effective_type(*entry.manifest, entry.gaps);
  entry.status = PluginStatus::connected;
  auto s = summarize("music", &entry, nullptr);
  EXPECT_EQ(s.name, "Music Box");
  EXPECT_EQ(s.type, PluginType::generic);
  EXPECT_EQ(s.declared_type, "music");
  EXPECT_EQ(s.version, "2.1");
  EXPECT_EQ(s.default_scopes, std::vector<std::string>{"player:read"});
  EXPECT_EQ(s.message, "does not implement toggle, next, previous; shown as a generic plugin");
  EXPECT_EQ(s.accent, "#112233");
  EXPECT_FALSE(s.paired_at);
  EXPECT_EQ(s.actions.size(), 12u);
  Json j = to_json(s);
  EXPECT_TRUE(j["pairedAt"].is_null());
  EXPECT_EQ(j["status"], "connected");
  // A message set on the entry takes the place of the one made from the gaps.
  entry.message = "could not reach music: timed out";
  EXPECT_EQ(summarize("music", &entry, nullptr).message, "could not reach music: timed out");
  // Without a manifest the name comes from the registry. The gaps are still set on the entry, yet
  // no message is made from them.
  entry.manifest = nullptr;
  entry.message.reset();
  auto bare = summarize("music", &entry, nullptr);
  EXPECT_EQ(bare.name, "Reg name");
  // An unset message or accent is left out of the JSON, unlike pairedAt, which is written as null.
  EXPECT_FALSE(to_json(bare).contains("message"));
  EXPECT_FALSE(to_json(bare).contains("accent"));
}

TEST(PairingStartedTest, ExpiryIsCapped) {
  // 3600 is cut to 600, while the 90 below is under the cap and stays.
  EXPECT_EQ(base::json::dump(to_json(PairingStarted{"p1", 3600})), R"({"pairingId":"p1","expiresIn":600})");
  EXPECT_EQ(base::json::dump(to_json(PairingStarted{"p1", 90})), R"({"pairingId":"p1","expiresIn":90})");
}

}  // namespace
}  // namespace plugins::records
