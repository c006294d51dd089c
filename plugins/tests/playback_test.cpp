/*
 * Checks how a playback state is read from JSON by from_value. An object is read by field name and
 * an array by position, and fields that are left out take their defaults. A value of the wrong
 * type makes the whole read fail instead of giving a partly filled state.
 */
#include "plugins/playback.h"

#include <gtest/gtest.h>

namespace plugins::playback {
namespace {

using base::json::Json;

TEST(PlaybackStateTest, EmptyObjectIsAllDefaults) {
  auto s = PlaybackState::from_value(Json::object());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->vexa_type, "");
  EXPECT_EQ(s->ts, 0);
  EXPECT_FALSE(s->playing);
  EXPECT_FALSE(s->capabilities.seek || s->capabilities.volume || s->capabilities.previous);
  EXPECT_FALSE(s->item || s->item_id || s->position_s || s->volume);
  EXPECT_TRUE(PlaybackState::from_value(Json::array()));
}

TEST(PlaybackStateTest, WhatReadsAndWhatDoesNot) {
  // Leaving a field out is not the same as null: item, volume and position_s take null, but ts,
  // playing and capabilities do not. ts must be a whole number that fits a signed 64-bit integer,
  // so 9223372036854775807 reads and one more fails. Unknown names are skipped and case matters,
  // or "Playing":5 would fail as a wrong type.
  const std::pair<const char*, bool> cases[] = {
      {R"({"capabilities":null})", false},
      {R"({"playing":null})", false},
      {R"({"ts":null})", false},
      {R"({"item":null,"volume":null,"position_s":null})", true},
      {R"({"ts":1.5})", false},
      {R"({"ts":"15"})", false},
      {R"({"ts":9223372036854775807})", true},
      {R"({"ts":9223372036854775808})", false},
      {R"({"ts":-3})", true},
      {R"({"item":{"creator":"Someone"}})", false},
      {R"({"item":{"creator":{"name":"A"},"duration_s":200.5}})", true},
      {R"({"item":{"creator":{"name":null}}})", false},
      {R"({"shuffle":"ignored","Playing":5})", true},
      {R"(["a","b"])", true},
      {R"(["t","i",0,"l",null,null,false,null,[],null,"extra"])", false},
      {R"("state")", false},
      {R"(null)", false},
      {R"({"capabilities":{"seek":1}})", false},
      {R"({"capabilities":[true,false,true]})", true},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(PlaybackState::from_value(Json::parse(text)).has_value(), ok) << text;
}

TEST(PlaybackStateTest, Values) {
  auto s = PlaybackState::from_value(Json::parse(
      R"({"vexa_type":"vexa:playback_state","position_s":12,"playing":true,"item":{"id":"t1","title":"Song",
          "creator":{"name":"Band"},"duration_s":180},"capabilities":{"seek":true},"ts":7})"));
  ASSERT_TRUE(s);
  // The JSON holds the integer 12, which is accepted for a floating-point field.
  EXPECT_EQ(s->position_s, 12.0);
  EXPECT_EQ(s->ts, 7);
  ASSERT_TRUE(s->item);
  EXPECT_EQ(s->item->creator->name, "Band");
  EXPECT_EQ(s->item->duration_s, 180.0);
  EXPECT_TRUE(s->capabilities.seek);
  // The two elements fill vexa_type and id, in that order; the rest keep their defaults.
  auto a = PlaybackState::from_value(Json::parse(R"(["vexa:playback_state","s1"])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->vexa_type, "vexa:playback_state");
  EXPECT_EQ(a->id, "s1");
  EXPECT_EQ(a->label, "");
}

}  // namespace
}  // namespace plugins::playback
