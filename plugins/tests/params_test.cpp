// The wire form of action parameters: path segments, query pairs, and the
// checks of playback control.
#include "plugins/params.h"

#include <gtest/gtest.h>

#include "manifest_fixtures.h"

namespace plugins::broker {
namespace {

using base::json::Json;

// The text must be a JSON object. doc is a named local because the loop walks items() of it, so it
// has to live until the loop ends.
Params params_of(const std::string& json) {
  Params out;
  Json doc = base::json::parse(json).value();
  for (auto& [k, v] : doc.items()) out.emplace(k, v);
  return out;
}

// Dumps the fixture and runs it through the manifest reader, so the tests work on what
// read_manifest yields and not on a struct filled by hand.
manifest::PluginManifest read(const Json& doc) {
  auto m = manifest::read_manifest(base::json::dump(doc));
  EXPECT_TRUE(m) << (m ? "" : m.error());
  return *m;
}

// Folds a result into one string, so that a table row can check the error code and the message
// together.
std::string outcome(const PResult<void>& r) {
  return r ? "ok" : r.error().code() + ": " + r.error().message();
}

// fill_path changes the parameters it is given: those used in the path are taken out, and left
// holds what must remain for the query or body.
TEST(FillPathTest, Segments) {
  struct Case {
    std::string path, params, want, left;
  };
  // 512 characters is the longest id accepted; the refusals below try 513.
  const std::string long_id(512, 'a');
  // Numbers are written as their text, 42 or 1.5. A path without placeholders keeps its empty
  // segment and leaves id among the parameters, and a colon inside a value stays as plain text.
  const Case cases[] = {
      {"/vexa/v1/playlists/:id/items", R"({"id":"pl_7","other":[1]})", "/vexa/v1/playlists/pl_7/items",
       R"({"other":[1]})"},
      {"/vexa/v1/playlists/:id/items", R"({"id":42})", "/vexa/v1/playlists/42/items", "{}"},
      {"/vexa/v1/playlists/:id", R"({"id":1.5})", "/vexa/v1/playlists/1.5", "{}"},
      {"/vexa/v1/x//y", R"({"id":"a"})", "/vexa/v1/x//y", R"({"id":"a"})"},
      {"/vexa/v1/:a/:b", R"({"a":"A-1.~_:","b":"b"})", "/vexa/v1/A-1.~_:/b", "{}"},
      {"/vexa/v1/:id", R"({"id":")" + long_id + R"("})", "/vexa/v1/" + long_id, "{}"},
  };
  for (const auto& c : cases) {
    Params p = params_of(c.params);
    auto got = fill_path(c.path, p);
    ASSERT_TRUE(got) << c.path << " " << c.params << ": " << got.error().message();
    EXPECT_EQ(*got, c.want);
    // Rebuilds an object from what is left, so one dump compares names, values and types at once.
    Json left = Json::object();
    for (auto& [k, v] : p) left[k] = v;
    EXPECT_EQ(base::json::dump(left), c.left) << c.path;
  }
}

TEST(FillPathTest, Refusals) {
  // The message depends on how far the value gets: absent is "required", a wrong type or null is
  // "must be an id", and a string or length that breaks the rules is "not a valid id". The names
  // "." and ".." need a rule of their own, since a dot is allowed within an id, and a slash would
  // add a segment to the path.
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "invalid parameters: id is required"},
      {R"({"id":null})", "invalid parameters: id must be an id"},
      {R"({"id":true})", "invalid parameters: id must be an id"},
      {R"({"id":["a"]})", "invalid parameters: id must be an id"},
      {R"({"id":{}})", "invalid parameters: id must be an id"},
      {R"({"id":""})", "invalid parameters: id is not a valid id"},
      {R"({"id":".."})", "invalid parameters: id is not a valid id"},
      {R"({"id":"."})", "invalid parameters: id is not a valid id"},
      {R"({"id":"a/b"})", "invalid parameters: id is not a valid id"},
      {R"({"id":"caf\u00e9"})", "invalid parameters: id is not a valid id"},
      {R"({"id":")" + std::string(513, 'a') + R"("})", "invalid parameters: id is not a valid id"},
  };
  for (const auto& [json, want] : cases) {
    Params p = params_of(json);
    auto got = fill_path("/vexa/v1/items/:id", p);
    // Stops here on an unexpected success, because the next lines read the error.
    ASSERT_FALSE(got) << json;
    EXPECT_EQ(got.error().code(), "invalid_params");
    EXPECT_EQ(got.error().message(), want) << json;
  }
}

TEST(QueryOfTest, PairsAndCaps) {
  Json paged = fixtures::smallest();
  // The ceiling for limit is the smaller of 200 and the manifest's max_page_size. A limit of 500
  // becomes 50 here, but 200 with the wide manifest or with none set.
  paged["pagination"] = {{"max_page_size", 50}};
  Json wide = fixtures::smallest();
  wide["pagination"] = {{"max_page_size", 500}};
  struct Case {
    std::string params;
    // Points at one of the local documents above, which must outlive the table.
    const Json* manifest;
    std::string want;  // name=value pairs joined by "&", or the error message
  };
  Json plain = fixtures::smallest();
  // Only a numeric limit is checked and capped; the string "500" passes as it is. Null values are
  // dropped, lists and objects are refused by name, and the space in "x y" is not encoded at this
  // stage. A value may be 2048 characters long, but not 2049.
  const Case cases[] = {
      {R"({"limit":500})", &plain, "limit=200"},
      {R"({"limit":500})", &paged, "limit=50"},
      {R"({"limit":500})", &wide, "limit=200"},
      {R"({"limit":7})", &paged, "limit=7"},
      {R"({"limit":"500"})", &paged, "limit=500"},
      {R"({"limit":0})", &plain, "invalid parameters: limit"},
      {R"({"limit":-1})", &plain, "invalid parameters: limit"},
      {R"({"limit":2.5})", &plain, "invalid parameters: limit"},
      {R"({"b":true,"a":null,"c":1.5,"d":false,"e":-3})", &plain, "b=true&c=1.5&d=false&e=-3"},
      {R"({"q":"x y"})", &plain, "q=x y"},
      {R"({"a":"ok","list":[1]})", &plain, "invalid parameters: list must be a string, number or boolean"},
      {R"({"o":{}})", &plain, "invalid parameters: o must be a string, number or boolean"},
      {R"({"q":")" + std::string(2048, 'q') + R"("})", &plain, "q=" + std::string(2048, 'q')},
      {R"({"q":")" + std::string(2049, 'q') + R"("})", &plain, "invalid parameters: q is too long"},
  };
  // A count built in code rather than parsed is a signed integer.
  auto built = query_of(Params{{"limit", Json(int64_t{500})}}, read(paged));
  ASSERT_TRUE(built);
  // The signed 500 is capped to 50, just as the parsed one in the table is.
  EXPECT_EQ(built->at(0).second, "50");
  // A negative count must also be refused when it does not come from the parser.
  EXPECT_FALSE(query_of(Params{{"limit", Json(int64_t{-2})}}, read(paged)));
  for (const auto& c : cases) {
    auto got = query_of(params_of(c.params), read(*c.manifest));
    std::string text;
    if (got) {
      // Joins the pairs in the order they were returned, so the order is checked too.
      for (const auto& [k, v] : *got) text += (text.empty() ? "" : "&") + k + "=" + v;
    } else {
      text = got.error().message();
    }
    EXPECT_EQ(text, c.want) << c.params;
  }
}

TEST(CheckControlTest, VerbsAndValues) {
  Json music = fixtures::music();
  Json video = fixtures::smallest("video", "video");
  Json listed = fixtures::music();
  // Narrows the offered verbs to play, pause and seek. The question mark is not part of the verb,
  // as a seek on this manifest is accepted.
  listed["endpoints"][1]["body_params"] = {{"action", "play|pause|seek?"}};
  // The item lasts 10 seconds, which sets the furthest position a seek may ask for when this state
  // is passed.
  Json state = {{"vexa_type", "vexa:PlaybackState"},
                {"id", "s"},
                {"ts", 1},
                {"label", "Now"},
                {"playing", true},
                {"item", {{"id", "t1"}, {"type", "track"}, {"title", "Song"}, {"duration_s", 10}}}};
  struct Case {
    const Json* manifest;
    std::string params;
    // Without a state the end of the item is not known, so 10.5 and even 1e300 are accepted as
    // positions.
    bool with_state;
    std::string want;
  };
  // A verb that the plugin's type does not have, such as shuffle for video, is invalid_params; one
  // that the type has but the manifest does not list is unknown_action. Ranges include both ends:
  // position 0 and 10, volume 0 and 1. Negative zero counts as zero, and strings are not
  // converted, so "3", "1" and "true" are refused.
  const Case cases[] = {
      {&music, R"({})", false, "invalid_params: invalid parameters: action is required"},
      {&music, R"({"action":3})", false, "invalid_params: invalid parameters: action is required"},
      {&music, R"({"action":"dance"})", false, "invalid_params: invalid parameters: unknown playback action"},
      {&video, R"({"action":"shuffle","on":true})", false,
       "invalid_params: invalid parameters: unknown playback action"},
      {&video, R"({"action":"pause"})", false, "ok"},
      {&listed, R"({"action":"next"})", false, "unknown_action: music does not offer playback.control next"},
      {&listed, R"({"action":"seek","position_s":3})", false, "ok"},
      {&music, R"({"action":"seek","position_s":0})", true, "ok"},
      {&music, R"({"action":"seek","position_s":-0.0})", true, "ok"},
      {&music, R"({"action":"seek","position_s":10})", true, "ok"},
      {&music, R"({"action":"seek","position_s":10.5})", true,
       "invalid_params: invalid parameters: position_s is past the end of the item"},
      {&music, R"({"action":"seek","position_s":10.5})", false, "ok"},
      {&music, R"({"action":"seek","position_s":1e300})", false, "ok"},
      {&music, R"({"action":"seek","position_s":-1})", false,
       "invalid_params: invalid parameters: position_s must be a non-negative number"},
      {&music, R"({"action":"seek","position_s":"3"})", false,
       "invalid_params: invalid parameters: position_s must be a non-negative number"},
      {&music, R"({"action":"seek"})", false,
       "invalid_params: invalid parameters: position_s must be a non-negative number"},
      {&music, R"({"action":"volume","value":0})", false, "ok"},
      {&music, R"({"action":"volume","value":1})", false, "ok"},
      {&music, R"({"action":"volume","value":0.5})", false, "ok"},
      {&music, R"({"action":"volume","value":-0.1})", false,
       "invalid_params: invalid parameters: volume value must be between 0 and 1"},
      {&music, R"({"action":"volume","value":1.01})", false,
       "invalid_params: invalid parameters: volume value must be between 0 and 1"},
      {&music, R"({"action":"volume","value":"1"})", false,
       "invalid_params: invalid parameters: volume value must be between 0 and 1"},
      {&music, R"({"action":"repeat","mode":"all"})", false, "ok"},
      {&music, R"({"action":"repeat","mode":"ALL"})", false,
       "invalid_params: invalid parameters: repeat mode must be off, all or one"},
      {&music, R"({"action":"shuffle","on":false})", false, "ok"},
      {&music, R"({"action":"shuffle","on":"true"})", false,
       "invalid_params: invalid parameters: shuffle needs on: true or false"},
  };
  for (const auto& c : cases) {
    // The state is wrapped in an optional so that both arms of the conditional have a common type.
    auto got =
        check_control(read(*c.manifest), params_of(c.params), c.with_state ? std::optional(state) : std::nullopt);
    EXPECT_EQ(outcome(got), c.want) << c.params;
  }
}

}  // namespace
}  // namespace plugins::broker
