/*
 * Feeds manifest text through three stages: reading it into a PluginManifest, checking it against
 * the registry's id and type, and resolving action names to requests. The reader tests call
 * read_manifest and see plain text errors with a position; the check tests call
 * PluginManifest::parse, which reads first and reports a PluginError. The resolution tests go
 * through the reader alone, so their documents need not pass the checks. Most cases start from a
 * fixture and change one thing, which ties a failure to that change.
 */
#include "plugins/manifest.h"

#include <gtest/gtest.h>

#include "manifest_fixtures.h"

namespace plugins::manifest {
namespace {

using fixtures::endpoint;
using fixtures::smallest;

// For example, nested(2, "1") gives [[1]], and without an inner text the innermost array is empty.
std::string nested(size_t levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// The document with `member` spliced in as the first member of the top-level object.
std::string with_member(const std::string& member, Json doc = smallest()) {
  // Works on the text because a Json object cannot hold the same key twice. The first character,
  // the opening brace, is dropped and written again before the new member. A member the document
  // already has therefore comes second, and that is the one reported as a duplicate.
  std::string text = base::json::dump(doc);
  return "{" + member + "," + text.substr(1);
}

// Members that are absent read as empty lists or unset optionals, not as errors.
TEST(ManifestReaderTest, SmallestDocumentTakesDefaults) {
  auto m = read_manifest(base::json::dump(smallest()));
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->schema_types.empty());
  EXPECT_TRUE(m->realtime.empty());
  EXPECT_FALSE(m->ai_hints.locale);
  EXPECT_TRUE(m->ai_hints.extra.empty());
  EXPECT_FALSE(m->pagination);
  EXPECT_FALSE(m->search);
  EXPECT_FALSE(m->versioning);
  EXPECT_FALSE(m->security_tier);
  EXPECT_FALSE(m->auth.pair_endpoint);
  EXPECT_TRUE(m->auth.scopes.empty());
  EXPECT_FALSE(m->plugin.instance_id);
  EXPECT_EQ(m->base_url.text(), "/");
}

TEST(ManifestReaderTest, DocumentsThatRead) {
  // The keys are added as z before a and y before b, to compare with the order in which they are
  // written out below.
  const std::string body_params_desc = base::json::dump([] {
    Json d = smallest();
    Json e = endpoint("/vexa/v1/tasks", "GET");
    e["body_params"] = Json::object();
    e["body_params"]["z"] = 1;
    e["body_params"]["a"] = {{"y", 1}, {"b", 2}};
    d["endpoints"] = {e};
    return d;
  }());
  // The checks after the loop pick cases 0 and 8 by position, so a case inserted before either of
  // them shifts those numbers.
  const std::string cases[] = {
      // Escaped key, case-different unlisted key, repeated unlisted key.
      with_member(R"("security\u005ftier":"x")"),
      with_member(R"("Service_ID":1,"extra":1,"extra":[1,{"a":2}])"),
      // 127 levels of built value (the top-level object is the first), any depth when unlisted.
      with_member(R"("search":)" + nested(126)),
      with_member(R"("unlisted":)" + nested(5000, "1")),
      with_member(R"("pagination":{})"),
      with_member(R"("pagination":null)"),
      with_member(R"("pagination":{"default_page_size":4294967295})"),
      with_member(R"("versioning":{"last_updated":-1})"),
      with_member(R"("ai_hints":{"rendering":{"accent":"#000000"},"rendering":{"accent":"#ffffff"}})"),
      // The array form of a block.
      with_member(R"("versioning":["1",5])"),
      body_params_desc,
      "  \n" + base::json::dump(smallest()) + "\r\n\t",
  };
  // The second read is only for the failure text; gtest evaluates it when the expectation fails.
  for (const auto& c : cases) EXPECT_TRUE(read_manifest(c)) << c.substr(0, 120) << " " << read_manifest(c).error();
  auto m = read_manifest(cases[8]);
  ASSERT_TRUE(m);
  // For a key that is kept without being a declared field, a repeat is allowed and the last value
  // wins. A repeated locale in the same block is an error.
  EXPECT_EQ(m->ai_hints.extra.at("rendering").at("accent"), "#ffffff");
  auto b = read_manifest(body_params_desc);
  ASSERT_TRUE(b);
  // Keys come out sorted at both levels.
  EXPECT_EQ(base::json::dump(*b->endpoints[0].body_params), R"({"a":{"b":2,"y":1},"z":1})");
  EXPECT_EQ(read_manifest(cases[0])->security_tier, "x");
}

TEST(ManifestReaderTest, DocumentsThatFail) {
  struct Case {
    std::string body;
    std::string message;  // the start of the error, before the position
  };
  std::string path_2049 = "/vexa/v1/" + std::string(2040, 'a');
  // Several cases sit one step past a value that reads above: 127 arrays inside the top-level
  // object make 128 levels where 127 are allowed, and 4294967296 is one more than a u32 holds.
  // Null is refused for lists and for ai_hints, though pagination takes it as unset.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"\xEF\xBB\xBF" + base::json::dump(smallest()), "expected value"},
      {with_member(R"("auth":{"type":"orvane_plugin_token"})"), "duplicate field `auth`"},
      {with_member(R"("security_tier":null,"security_tier":"x")"), "duplicate field `security_tier`"},
      {[] {
         // Changes only the case of one letter. The new key counts as unlisted and is ignored, so
         // the real one is missing.
         Json d = smallest();
         d.erase("service_id");
         d["Service_id"] = "tasks";
         return base::json::dump(d);
       }(),
       "missing field `service_id`"},
      {with_member(R"("realtime":null)"), "invalid type: null, expected a sequence"},
      {with_member(R"("schema_types":null)"), "invalid type: null, expected a sequence"},
      {with_member(R"("ai_hints":null)"), "invalid type: null, expected struct AiHints"},
      {with_member(R"("ai_hints":[])"), "invalid type: sequence, expected struct AiHints"},
      {with_member(R"("ai_hints":{"locale":"de","locale":null})"), "duplicate field `locale`"},
      {with_member(R"("search":)" + nested(127)), "recursion limit exceeded"},
      {with_member(R"("pagination":{"default_page_size":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {with_member(R"("pagination":{"default_page_size":-1})"), "invalid value: integer `-1`, expected u32"},
      {with_member(R"("pagination":{"default_page_size":20.0})"), "invalid type: floating point `20.0`, expected u32"},
      {with_member(R"("pagination":{"default_page_size":"20"})"), "invalid type: string \"20\", expected u32"},
      {with_member(R"("versioning":{"last_updated":1.5})"), "invalid type: floating point `1.5`, expected i64"},
      {with_member(R"("versioning":["1",5,6])"), "invalid length 3, expected fewer elements in array"},
      {with_member(R"("auth":[])",
                   [] {
                     // The document's own auth is removed first; otherwise the spliced one would
                     // make a duplicate.
                     Json d = smallest();
                     d.erase("auth");
                     return d;
                   }()),
       "invalid length 0, expected struct AuthBlock with 3 elements"},
      {base::json::dump(smallest()) + " {}", "trailing characters"},
      {base::json::dump(smallest()) + "x", "trailing characters"},
      {"[]", "invalid length 0, expected struct PluginManifest with 16 elements"},
      {"5", "invalid type: integer `5`, expected struct PluginManifest"},
      {with_member(R"("unlisted":[1,])"), "expected value"},
      {with_member(R"("unlisted":{"a" 1})"), "expected `:`"},
      {with_member(R"("unlisted":"\x")"), "invalid escape or unicode in string"},
      {with_member("\"unlisted\":\"\xC3\""), "invalid unicode in string"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(c.body);
    ASSERT_FALSE(m) << c.body.substr(0, 120);
    // Including " at line " in the prefix pins the whole message, not just its beginning, while
    // leaving the position itself open.
    EXPECT_TRUE(m.error().starts_with(c.message + " at line ")) << m.error() << "\n  wanted " << c.message;
  }
}

TEST(ManifestReaderTest, EndpointPaths) {
  // Puts the path into an otherwise valid document, so the path decides the result.
  auto with_path = [](const std::string& path) {
    Json d = smallest();
    d["endpoints"] = {endpoint(path, "GET")};
    return base::json::dump(d);
  };
  // The prefix /vexa/v1/ is 9 characters, so 2039 more make 2048, the longest accepted, and 2040
  // make one too many. A percent-encoded dot counts as a dot in either case, but a..b passes
  // because the segment is not made of dots alone. An empty reason means the path reads.
  const std::pair<std::string, std::string> cases[] = {
      {"/vexa/v1/" + std::string(2039, 'a'), ""},
      {"/vexa/v1/" + std::string(2040, 'a'), "longer than 2048 characters"},
      {"/vexa/v1/./x", "contains a '.' or '..' segment"},
      {"/vexa/v1/%2E%2e/x", "contains a '.' or '..' segment"},
      {"/vexa/v1/.%2E", "contains a '.' or '..' segment"},
      {"/vexa/v1/a..b", ""},
      {"http://127.0.0.1:1/vexa/v1/", "does not start with '/', so it can name another host"},
  };
  for (const auto& [path, reason] : cases) {
    auto m = read_manifest(with_path(path));
    if (reason.empty()) {
      EXPECT_TRUE(m) << path;
    } else {
      ASSERT_FALSE(m) << path;
      // The reason is looked for inside the error, since the text before it quotes the path.
      EXPECT_NE(m.error().find(": " + reason + " at line "), std::string::npos) << m.error();
      EXPECT_TRUE(m.error().starts_with("endpoint \"")) << m.error();
    }
  }
  Json d = smallest();
  // The base URL is held to the same path rule, and its error also calls it an endpoint.
  d["base_url"] = "https://example.org/";
  auto m = read_manifest(base::json::dump(d));
  ASSERT_FALSE(m);
  EXPECT_TRUE(
      m.error().starts_with("endpoint \"https://example.org/\" is not an absolute path on the service: does not "
                            "start with '/', so it can name another host at line "))
      << m.error();
}

TEST(ManifestReaderTest, BodyAtTheSizeCapIsRead) {
  std::string body = base::json::dump(smallest());
  // JSON allows white space after the document, so spaces bring it to the cap without changing its
  // meaning.
  body += std::string(kMaxManifestBytes - body.size(), ' ');
  // Pins the cap at 256 KiB, so changing the constant fails here.
  ASSERT_EQ(body.size(), 262144u);
  EXPECT_TRUE(read_manifest(body));
}

TEST(ManifestReaderTest, DeprecatedDefaultsAndRefusesNull) {
  Json d = smallest();
  d["endpoints"] = {endpoint("/vexa/v1/tasks", "GET")};
  auto m = read_manifest(base::json::dump(d));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->endpoints[0].deprecated);
  // Leaving the member out means false, but an explicit null is not taken as absent.
  d["endpoints"][0]["deprecated"] = nullptr;
  auto bad = read_manifest(base::json::dump(d));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid type: null, expected a boolean")) << bad.error();
}

// --- checks ------------------------------------------------------------------

TEST(ManifestChecksTest, FirstFailingCheckIsReported) {
  struct Case {
    std::function<void(Json&)> change;
    std::string message;  // after "tasks: manifest "
  };
  // Makes n different valid names, s0, s1 and so on, so a refusal of 65 comes from their number;
  // 64 pass in the test below.
  auto scopes = [](size_t n) {
    Json a = Json::array();
    for (size_t i = 0; i < n; ++i) a.push_back("s" + std::to_string(i));
    return a;
  };
  // Each change breaks a fresh copy of the smallest document. Service names show two rules: three
  // spaces fail, so a blank name counts as missing, and 127 letters between two spaces fail at 129
  // characters, so the length is taken before trimming. A type of 33 characters is reported as
  // missing.
  const Case cases[] = {
      {[](Json& d) { d["service_id"] = "Tasks"; }, "service_id \"Tasks\" does not match the registry id"},
      {[](Json& d) { d["plugin"]["protocol"] = "orvane-plugin/"; },
       "plugin.protocol \"orvane-plugin/\" is not orvane-plugin/<n>"},
      {[](Json& d) { d["plugin"]["protocol"] = "orvane-plugin/+"; },
       "plugin.protocol \"orvane-plugin/+\" is not orvane-plugin/<n>"},
      {[](Json& d) { d["plugin"]["protocol"] = "orvane-plugin/-1"; },
       "plugin.protocol \"orvane-plugin/-1\" is not orvane-plugin/<n>"},
      {[](Json& d) { d["plugin"]["protocol"] = "orvane-plugin/1.0"; },
       "plugin.protocol \"orvane-plugin/1.0\" is not orvane-plugin/<n>"},
      {[](Json& d) { d["plugin"]["protocol"] = "orvane-plugin/4294967296"; },
       "plugin.protocol \"orvane-plugin/4294967296\" is not orvane-plugin/<n>"},
      {[](Json& d) { d["plugin"]["type"] = std::string(33, 't'); }, "plugin.type is missing"},
      {[](Json& d) { d["plugin"]["type"] = "notes"; }, "plugin.type \"notes\" differs from the registry's \"tasks\""},
      {[](Json& d) { d["service_name"] = "   "; }, "service_name is missing or too long"},
      {[](Json& d) { d["service_name"] = " " + std::string(127, 'a') + " "; }, "service_name is missing or too long"},
      {[](Json& d) { d["auth"]["type"] = "bearer"; }, "auth.type \"bearer\" is not orvane_plugin_token"},
      {[](Json& d) { d["auth"]["pair_endpoint"] = "/vexa/v1/pair/"; }, "auth.pair_endpoint must be /vexa/v1/pair"},
      {[&](Json& d) { d["auth"]["scopes"] = scopes(65); }, "auth.scopes holds an invalid scope"},
      {[](Json& d) { d["auth"]["scopes"] = {"Tasks:read"}; }, "auth.scopes holds an invalid scope"},
      {[](Json& d) { d["actions"] = Json::array({std::string(129, 'a')}); }, "actions[] holds an invalid action name"},
      {[](Json& d) {
         d["actions"] = Json::array();
         // One more than the 256 that pass below. The name is valid, so the number alone is at
         // fault, although the message speaks of an invalid name.
         for (int i = 0; i < 257; ++i) d["actions"].push_back("a");
       },
       "actions[] holds an invalid action name"},
      {[](Json& d) {
         d["endpoints"] = Json::array();
         for (int i = 0; i < 257; ++i) d["endpoints"].push_back(endpoint("/vexa/v1/x", "GET"));
       },
       "declares too many endpoints"},
      {[](Json& d) { d["endpoints"] = {endpoint("/vexa/v1", "GET")}; }, "endpoint /vexa/v1 is not under /vexa/v1/"},
      {[](Json& d) { d["endpoints"] = {endpoint("/vexa/v1/x", "GET", "", "Bad")}; },
       "endpoint /vexa/v1/x has an invalid scope"},
      {[](Json& d) { d["endpoints"] = {endpoint("/vexa/v1/x", "GET", "a b")}; },
       "endpoint /vexa/v1/x names an invalid action"},
      {[](Json& d) {
         d["realtime"] = {{{"transport", "sse"}, {"endpoint", "/events"}}};
       },
       "realtime endpoint /events is not under /vexa/v1/"},
      // Several faults: the first in check order.
      {[](Json& d) {
         // Three faults at once: the type mismatch is reported, so it is checked before the
         // service name and the auth type. Reordering the checks changes which message users see.
         d["service_name"] = "";
         d["auth"]["type"] = "x";
         d["plugin"]["type"] = "notes";
       },
       "plugin.type \"notes\" differs from the registry's \"tasks\""},
  };
  for (const auto& c : cases) {
    Json d = smallest();
    c.change(d);
    auto m = PluginManifest::parse(base::json::dump(d), "tasks", "tasks");
    ASSERT_FALSE(m) << c.message;
    // A failed check is a contract error, and its message starts with the plugin's id.
    EXPECT_EQ(m.error().kind(), PluginError::Kind::contract);
    EXPECT_EQ(m.error().message(), "tasks: manifest " + c.message);
  }
}

TEST(ManifestChecksTest, WhatPasses) {
  // These sit on the accepted side of the limits. The protocol number may have a plus sign or
  // leading zeros, so +1 and 001 both read as 1, while a plus sign alone is refused above.
  const std::function<void(Json&)> cases[] = {
      [](Json& d) { d["plugin"]["protocol"] = "orvane-plugin/+1"; },
      [](Json& d) { d["plugin"]["protocol"] = "orvane-plugin/001"; },
      [](Json& d) {
        d["auth"]["scopes"] = Json::array();
        for (int i = 0; i < 64; ++i) d["auth"]["scopes"].push_back("s" + std::to_string(i));
      },
      [](Json& d) {
        d["actions"] = Json::array();
        // The same name 256 times is accepted, so repeats are not an error. The name also shows
        // that capitals, dots, underscores and hyphens are allowed in an action, whereas a scope
        // with a capital is refused.
        for (int i = 0; i < 256; ++i) d["actions"].push_back("a.b_c-D");
      },
      [](Json& d) { d["endpoints"] = {endpoint("/vexa/v1/", "DELETE")}; },
      [](Json& d) { d["auth"]["pair_endpoint"] = "/vexa/v1/pair"; },
      [](Json& d) { d["service_name"] = std::string(128, 'n'); },
  };
  for (const auto& change : cases) {
    Json d = smallest();
    change(d);
    auto m = PluginManifest::parse(base::json::dump(d), "tasks", "tasks");
    EXPECT_TRUE(m) << m.error().message();
  }
}

TEST(ManifestChecksTest, ProtocolAndParseErrors) {
  Json d = smallest();
  // Well formed but not supported, so it gets its own error kind and not the contract error that a
  // malformed protocol gets.
  d["plugin"]["protocol"] = "orvane-plugin/2";
  auto m = PluginManifest::parse(base::json::dump(d), "tasks", "tasks");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), PluginError::Kind::unsupported_protocol);
  EXPECT_EQ(m.error().message(), "tasks speaks orvane-plugin/2, which this version of Orvane does not support");
  auto broken = PluginManifest::parse("{", "tasks", "tasks");
  ASSERT_FALSE(broken);
  // The reader's own error follows this prefix.
  EXPECT_TRUE(broken.error().message().starts_with("tasks: manifest does not parse: ")) << broken.error().message();
}

// --- resolution ----------------------------------------------------------------

PluginManifest parsed(const Json& d) {
  // Uses the reader alone, so the documents below skip the contract checks.
  auto m = read_manifest(base::json::dump(d));
  EXPECT_TRUE(m) << m.error();
  return *m;
}

TEST(ManifestResolveTest, ExplicitDefaultAndNothing) {
  Json d = fixtures::music();
  // Only the third entry fits playback.state: the first has the right path but the wrong method,
  // and the second has neither, although both name the action. Methods are written in mixed case
  // to show that their case does not matter.
  d["endpoints"] = {endpoint("/vexa/v1/playback", "PUT", "playback.state"),
                    endpoint("/vexa/v1/other", "POST", "playback.state"),
                    endpoint("/vexa/v1/playback", "GET"),
                    endpoint("/vexa/v1/playlists", "Post", "playlist.create"),
                    endpoint("/vexa/v1/queue", "POST", "queue.add"),
                    endpoint("/vexa/v1/playback/control", "post", "playback.control", "player:control"),
                    endpoint("/vexa/v1/unlisted", "GET", "unlisted.action")};
  auto m = parsed(d);
  auto state = m.resolve("playback.state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->path, "/vexa/v1/playback");
  EXPECT_EQ(state->method, Method::GET);
  // The matching entry names no scope, so this one comes from the action's defaults.
  EXPECT_EQ(state->scopes, std::vector<std::string>{"player:read"});
  auto create = m.resolve("playlist.create");
  ASSERT_TRUE(create);
  EXPECT_EQ(create->method, Method::POST);
  EXPECT_TRUE(create->write);
  // A POST is not by itself a write for a music plugin: queue.add and playback.control are not
  // writes, while playlist.create is.
  EXPECT_FALSE(m.resolve("queue.add")->write);
  EXPECT_FALSE(m.resolve("playback.control")->write);
  EXPECT_EQ(m.resolve("playback.control")->scopes, std::vector<std::string>{"player:control"});
  // Has an endpoint but is not among the document's actions, so it does not resolve.
  EXPECT_FALSE(m.resolve("unlisted.action"));
  // The reverse case: the action is listed, but the queue path is offered only with POST.
  EXPECT_FALSE(m.resolve("queue.list"));
}

TEST(ManifestResolveTest, GenericWrites) {
  Json d = smallest("g", "generic");
  d["actions"] = {"x.post", "x.get", "x.read"};
  // For a generic plugin the method and the scope decide. x.post is a write because of its POST,
  // x.get because its scope ends in write even though it is a GET, and x.read is neither.
  d["endpoints"] = {endpoint("/vexa/v1/x", "POST", "x.post"), endpoint("/vexa/v1/x", "GET", "x.get", "notes:write"),
                    endpoint("/vexa/v1/y", "GET", "x.read", "notes:read")};
  auto m = parsed(d);
  EXPECT_TRUE(m.resolve("x.post")->write);
  EXPECT_TRUE(m.resolve("x.get")->write);
  EXPECT_EQ(m.resolve("x.get")->scopes, std::vector<std::string>{"notes:write"});
  EXPECT_FALSE(m.resolve("x.read")->write);
}

TEST(ManifestResolveTest, ControlVerbs) {
  const std::pair<Json, std::optional<std::vector<std::string>>> cases[] = {
      {" play | |pause ??", std::vector<std::string>{"play", "pause"}},
      {"play|pa?use|next?", std::vector<std::string>{"play", "pa?use", "next"}},
      {"play|play", std::vector<std::string>{"play", "play"}},
      {5, std::nullopt},
      {"", std::vector<std::string>{}},
  };
  for (const auto& [param, verbs] : cases) {
    Json d = fixtures::music();
    // Entry 1 of the music fixture is the playback control endpoint.
    d["endpoints"][1]["body_params"]["action"] = param;
    EXPECT_EQ(parsed(d).control_verbs(), verbs) << param.dump();
  }
  Json d = fixtures::music();
  // Without body parameters the result is unset, not an empty list, so callers can tell undeclared
  // verbs from none.
  d["endpoints"][1].erase("body_params");
  EXPECT_FALSE(parsed(d).control_verbs());
}

}  // namespace
}  // namespace plugins::manifest
