/*
 * Checks how a plugin manifest is measured against the contract of its plugin type. Fixture
 * documents are dumped to text and read back by the manifest reader, conformance() turns the
 * result into an ordered list of gaps, and effective_type() takes the manifest with those gaps and
 * answers the type the plugin is treated as. The expected lists pin the wording and order of the
 * findings as well as the outcome, so rewording a message or reordering the checks fails here.
 */
#include "plugins/conformance.h"

#include <gtest/gtest.h>

#include "manifest_fixtures.h"

namespace plugins::conformance {
namespace {

using fixtures::endpoint;
using fixtures::Json;
using manifest::PluginManifest;

// Goes through text instead of handing the JSON over, so each fixture must also satisfy
// read_manifest. The reader's error is only evaluated when the expectation fails.
PluginManifest parsed(const Json& d) {
  auto m = manifest::read_manifest(base::json::dump(d));
  EXPECT_TRUE(m) << m.error();
  return *m;
}

// Flattens each gap to "kind: message" so that a failing comparison prints readable text. The
// action and required fields are dropped here; GapObject looks at those through their JSON form.
std::vector<std::string> messages(const std::vector<Gap>& gaps) {
  std::vector<std::string> out;
  for (const auto& g : gaps) out.push_back(std::string(to_string(g.kind)) + ": " + g.message);
  return out;
}

TEST(ContractsTest, Shapes) {
  struct Case {
    PluginType type;
    size_t required, optional;
    std::string_view open_scope;
  };
  // The optional counts include open, so music's 10 are nine other actions plus open.
  const Case cases[] = {{PluginType::music, 2, 10, "player:read"},
                        {PluginType::video, 2, 3, "player:read"},
                        {PluginType::tasks, 1, 5, "tasks:read"},
                        {PluginType::notes, 2, 4, "notes:read"},
                        {PluginType::messaging, 2, 4, "inbox:read"}};
  for (const auto& c : cases) {
    const auto& k = contracts::contract_for(c.type);
    EXPECT_EQ(k.plugin_type, c.type);
    EXPECT_EQ(k.required_actions.size(), c.required);
    EXPECT_EQ(k.optional_actions.size(), c.optional);
    // Takes the last entry, so open has to stay at the end of each typed contract's optional list;
    // an action added after it fails here.
    const auto& open = k.optional_actions.back();
    EXPECT_EQ(open.name, "open");
    EXPECT_EQ(open.path, "/vexa/v1/open");
    EXPECT_EQ(open.scope, c.open_scope);
    EXPECT_EQ(open.method, contracts::Method::GET);
  }
  // The generic type has a contract too, with empty lists and strings, so a manifest has nothing
  // to fall short of. The "generic type" row in Findings relies on this.
  const auto& g = contracts::contract_for(PluginType::generic);
  EXPECT_TRUE(g.required_actions.empty() && g.optional_actions.empty() && g.default_scopes.empty());
  EXPECT_TRUE(g.required_verbs.empty() && g.optional_verbs.empty());
  EXPECT_TRUE(g.category.empty() && g.state_event.empty() && g.state_schema.empty() && g.state_scope.empty());
  EXPECT_EQ(contracts::contract_for(PluginType::video).state_schema, "vexa:playback_state");
  EXPECT_NE(contracts::contract_for(PluginType::tasks).state_event,
            contracts::contract_for(PluginType::notes).state_event);
}

// The music fixture must stay free of gaps: Findings changes it one detail at a time and lists
// only the gaps that detail causes.
TEST(ConformanceTest, FullMusicPluginHasNoGaps) {
  auto m = parsed(fixtures::music());
  auto gaps = conformance(m);
  EXPECT_TRUE(gaps.empty()) << testing::PrintToString(messages(gaps));
  EXPECT_EQ(effective_type(m, gaps), PluginType::music);
}

TEST(ConformanceTest, Findings) {
  struct Case {
    std::string name;
    Json doc;
    std::vector<std::string> gaps;
    PluginType effective;
  };
  // Builds a new document on each call, so a change made for one row can't leak into the next.
  auto music_with = [](auto change) {
    Json d = fixtures::music();
    change(d);
    return d;
  };
  // Declares all six actions but a single endpoint. That endpoint names no action and still
  // satisfies notes.list; the required notes.get becomes missing_required, while the optional ones
  // become action_without_endpoint.
  Json notes = fixtures::smallest("notes", "notes");
  notes["actions"] = {"notes.list", "notes.get", "notes.search", "notes.create", "notes.append", "open"};
  notes["endpoints"] = {endpoint("/vexa/v1/notes", "GET")};
  notes["category"] = "vexa:notes";
  // The repeated tasks.create is reported twice, as duplicates are not merged, and the upper-case
  // "SSE" does not count as a stream.
  Json tasks = fixtures::smallest();
  tasks["actions"] = {"tasks.list", "tasks.create", "tasks.create"};
  tasks["endpoints"] = {endpoint("/vexa/v1/tasks", "GET", "tasks.list")};
  tasks["realtime"] = {{{"transport", "SSE"}, {"endpoint", "/vexa/v1/events"}}};
  // A missing required action or verb, or an unknown type, turns the effective type generic;
  // optional and stream gaps alone leave it as declared. An action parameter that lacks toggle is
  // a required gap, but with no body_params at all only the four optional verbs are reported and
  // the type stays music.
  const Case cases[] = {
      {"toggle missing",
       music_with([](Json& d) { d["endpoints"][1]["body_params"]["action"] = "play|pause|next|previous"; }),
       {"missing_required_verb: playback.control does not declare the required verb toggle",
        "missing_optional_verb: does not declare seek", "missing_optional_verb: does not declare volume",
        "missing_optional_verb: does not declare shuffle", "missing_optional_verb: does not declare repeat"},
       PluginType::generic},
      {"no action parameter",
       music_with([](Json& d) { d["endpoints"][1].erase("body_params"); }),
       {"missing_optional_verb: does not declare seek", "missing_optional_verb: does not declare volume",
        "missing_optional_verb: does not declare shuffle", "missing_optional_verb: does not declare repeat"},
       PluginType::music},
      {"first sse stream counts",
       music_with([](Json& d) {
         // The second stream declares playback_state, yet the gap is still expected, because only
         // the first SSE stream is consulted.
         d["realtime"] = {{{"transport", "sse"}, {"endpoint", "/vexa/v1/a"}, {"event_types", {"queue"}}},
                          {{"transport", "sse"}, {"endpoint", "/vexa/v1/b"}, {"event_types", {"playback_state"}}}};
       }),
       {"missing_state_event: the stream does not declare playback_state"},
       PluginType::music},
      {"capital type",
       music_with([](Json& d) { d["plugin"]["type"] = "Music"; }),
       {"unknown_type: type \"Music\" is not known to this version of Orvane; treated as generic"},
       PluginType::generic},
      {"generic type", music_with([](Json& d) { d["plugin"]["type"] = "generic"; }), {}, PluginType::generic},
      {"notes",
       notes,
       {"missing_required: required action notes.get is not implemented at GET /vexa/v1/notes/:id",
        "action_without_endpoint: action notes.search has no endpoint Orvane can call",
        "action_without_endpoint: action notes.create has no endpoint Orvane can call",
        "action_without_endpoint: action notes.append has no endpoint Orvane can call",
        "action_without_endpoint: action open has no endpoint Orvane can call",
        "no_stream: declares no SSE stream; state is polled",
        "category_mismatch: category vexa:notes is not vexa:productivity"},
       PluginType::generic},
      {"tasks",
       tasks,
       {"missing_optional: does not declare projects.list", "missing_optional: does not declare tasks.update",
        "missing_optional: does not declare tasks.complete", "missing_optional: does not declare open",
        "action_without_endpoint: action tasks.create has no endpoint Orvane can call",
        "action_without_endpoint: action tasks.create has no endpoint Orvane can call",
        "no_stream: declares no SSE stream; state is polled"},
       PluginType::tasks},
      {"empty actions",
       fixtures::smallest("m", "messaging"),
       {"missing_required: required action inbox.list is not declared GET /vexa/v1/inbox",
        "missing_required: required action conversation.get is not declared GET /vexa/v1/conversations/:id",
        "missing_optional: does not declare message.send", "missing_optional: does not declare message.search",
        "missing_optional: does not declare presence.get", "missing_optional: does not declare open",
        "no_stream: declares no SSE stream; state is polled",
        "category_mismatch: category vexa:productivity is not vexa:messaging"},
       PluginType::generic},
  };
  for (const auto& c : cases) {
    auto m = parsed(c.doc);
    auto gaps = conformance(m);
    // Compares whole lists, so an extra, missing or reordered gap fails the row.
    EXPECT_EQ(messages(gaps), c.gaps) << c.name;
    EXPECT_EQ(effective_type(m, gaps), c.effective) << c.name;
  }
}

TEST(ConformanceTest, GapObject) {
  // A gap without an action leaves the key out instead of writing null. Comparing dumped text also
  // fixes the order of the keys.
  EXPECT_EQ(base::json::dump(to_json(Gap{GapKind::no_stream, std::nullopt, false, "x"})),
            R"({"kind":"no_stream","required":false,"message":"x"})");
  EXPECT_EQ(base::json::dump(to_json(Gap{GapKind::missing_required, "a", true, "y"})),
            R"({"kind":"missing_required","action":"a","required":true,"message":"y"})");
}

}  // namespace
}  // namespace plugins::conformance
