/*
 * Checks video embedding from both ends: a page URL is resolved to a provider and id, and a
 * checked reference is turned into a player URL. The provider table supplies names, id patterns
 * and frame origins, and VideoRef::make stands between the two, refusing parts that do not fit the
 * provider. The expected URLs are compared as whole strings, so the order of query parameters and
 * their escaping are part of what is tested.
 */
#include "vitrin/video.h"

#include <gtest/gtest.h>

namespace {

using namespace vitrin::video;
using base::json::Json;
using vitrin::url::Url;

// Rows are addressed by position in this test and the next one, so reordering or inserting a
// provider means updating the indices as well as the slug list.
TEST(Providers, TableInOrderWithTheirFields) {
  Json t = provider_table();
  // Stops the test on a wrong size, since the checks below index up to row 7.
  ASSERT_EQ(t.size(), 8u);
  std::vector<std::string> slugs;
  for (const auto& p : t) slugs.push_back(p["slug"]);
  EXPECT_EQ(slugs, (std::vector<std::string>{"youtube", "vimeo", "dailymotion", "twitch", "twitch_vod", "soundcloud",
                                             "odysee", "peertube"}));
  EXPECT_EQ(t[0], Json::parse(R"({"slug":"youtube","name":"YouTube","aspect_ratio":1.7777777777777777,
      "live_capable":true,"audio_only":false,"allow":"autoplay; encrypted-media; fullscreen; picture-in-picture",
      "time_api":"youtube-iframe-api","frame_origin":"https://www.youtube-nocookie.com","id_parts":["video_id"],
      "id_patterns":["^[A-Za-z0-9_-]{11}$"],"borrowed_player_id":false})"));
  EXPECT_EQ(t[5]["fixed_height_px"], 400);
  // SoundCloud's player has a fixed height in place of an aspect ratio, and the unused key is left
  // out, not written as null.
  EXPECT_FALSE(t[5].contains("aspect_ratio"));
  EXPECT_TRUE(t[5]["audio_only"]);
  // PeerTube runs on many hosts, so the row has no single origin; the reference builds it from its
  // instance_host part.
  EXPECT_FALSE(t[7].contains("frame_origin"));
  EXPECT_EQ(t[7]["id_parts"], Json::parse(R"(["instance_host","uuid"])"));
  EXPECT_TRUE(t[2]["borrowed_player_id"]);
  // From row 2 on no provider has a time_api, and the key must be missing altogether.
  for (size_t i = 2; i < 8; ++i) EXPECT_FALSE(t[i].contains("time_api")) << i;
  EXPECT_EQ(t[1]["time_api"], "vimeo-player-js");
}

// Compares the dumped text, not parsed values, so key order and the digits of the aspect ratio
// count as well. The two rows cover both sizing forms: aspect_ratio for YouTube and
// fixed_height_px for SoundCloud.
TEST(Providers, RowsWriteTheirKeysInTheDeclaredOrder) {
  struct Row {
    size_t index;
    const char* text;
  };
  const Row rows[] = {
      {0, R"({"slug":"youtube","name":"YouTube","aspect_ratio":1.7777777777777777,"live_capable":true,)"
          R"("audio_only":false,"allow":"autoplay; encrypted-media; fullscreen; picture-in-picture",)"
          R"("time_api":"youtube-iframe-api","frame_origin":"https://www.youtube-nocookie.com",)"
          R"("id_parts":["video_id"],"id_patterns":["^[A-Za-z0-9_-]{11}$"],"borrowed_player_id":false})"},
      {5, R"({"slug":"soundcloud","name":"SoundCloud","fixed_height_px":400,"live_capable":false,)"
          R"("audio_only":true,"allow":"autoplay; encrypted-media; picture-in-picture",)"
          R"("frame_origin":"https://w.soundcloud.com","id_parts":["owner","slug"],)"
          R"("id_patterns":["^[a-z0-9_-]{1,60}$","^[a-z0-9_-]{1,60}$"],"borrowed_player_id":false})"},
  };
  Json t = provider_table();
  for (const auto& r : rows) EXPECT_EQ(base::json::dump(t[r.index]), r.text) << r.index;
}

// Slugs are matched with case, and an unknown one gives a null pointer, which callers must check
// before use. The ASSERT guards the dereference that follows it.
TEST(Providers, LookUpIsExact) {
  EXPECT_EQ(provider("YouTube"), nullptr);
  ASSERT_NE(provider("youtube"), nullptr);
  EXPECT_EQ(provider("youtube")->name, "YouTube");
  EXPECT_EQ(provider("archive"), nullptr);
}

struct RefCase {
  const char* slug;
  // Given in the order of the provider's id_parts; a wrong number of parts is refused, as the
  // YouTube case with two shows.
  std::vector<std::string> parts;
  bool ok;
};
class Checks : public testing::TestWithParam<RefCase> {};
TEST_P(Checks, AcceptOnlyValidIds) {
  EXPECT_EQ(VideoRef::make(GetParam().slug, GetParam().parts).has_value(), GetParam().ok) << GetParam().slug;
}
// The upper-case digits are accepted and come back unchanged in the PeerTube player URLs below.
const std::string kUuid = "123E4567-E89B-12D3-A456-426614174000";
// Some rules go beyond the patterns in the table: the owners a and you both match SoundCloud's
// pattern of 1 to 60 characters, yet are refused. The owner tracks is special as well, since its
// second part must be a number, so 123 passes and 12a does not. A PeerTube host needs a dot and no
// label ending in a hyphen. Its id may be a UUID or a shorter form, where replacing the v with 0
// is enough for refusal.
INSTANTIATE_TEST_SUITE_P(
    Video, Checks,
    testing::Values(RefCase{"youtube", {"abcdefghijk"}, true}, RefCase{"youtube", {"abcdefghij"}, false},
                    RefCase{"youtube", {"abcdefghijkl"}, false}, RefCase{"youtube", {"abcdefghij."}, false},
                    RefCase{"youtube", {"abcdefghijk", "x"}, false}, RefCase{"vimeo", {"0"}, true},
                    RefCase{"vimeo", {"1234567890123"}, false}, RefCase{"dailymotion", {"x8abC"}, false},
                    RefCase{"dailymotion", {"x8abc"}, true}, RefCase{"twitch", {"ab"}, false},
                    RefCase{"twitch_vod", {"123"}, true}, RefCase{"soundcloud", {"tracks", "123"}, true},
                    RefCase{"soundcloud", {"tracks", "12a"}, false}, RefCase{"soundcloud", {"a", "song"}, false},
                    RefCase{"soundcloud", {"you", "song"}, false}, RefCase{"soundcloud", {"Artist", "song"}, false},
                    RefCase{"soundcloud", {"artist", "song"}, true}, RefCase{"odysee", {"@chan,1", "aBc1"}, true},
                    RefCase{"odysee", {"name", "xyz"}, false}, RefCase{"peertube", {"tube.example.org", kUuid}, true},
                    RefCase{"peertube", {"localhost", kUuid}, false}, RefCase{"peertube", {"bad-.org", kUuid}, false},
                    RefCase{"peertube", {"tube.org", "abcdefghijkmnpqrstuvw"}, true},
                    RefCase{"peertube", {"tube.org", "abcdefghijkmnpqrstu0w"}, false},
                    RefCase{"nosuch", {"x"}, false}));

// The id joins the parts with a slash. The results of make are dereferenced unchecked, so these
// parts must stay valid for their providers.
TEST(Video, IdAndFrameOrigin) {
  EXPECT_EQ(VideoRef::make("soundcloud", {"artist", "song"})->id(), "artist/song");
  EXPECT_EQ(VideoRef::make("peertube", {"tube.example.org", kUuid})->frame_origin(), "https://tube.example.org");
  EXPECT_EQ(VideoRef::make("twitch_vod", {"1"})->frame_origin(), "https://player.twitch.tv");
}

struct PlayerCase {
  const char* name;
  const char* slug;
  std::vector<std::string> parts;
  // Filled by position in the table: start second, page origin, parent host, autoplay and one more
  // flag. Fields left off the end keep their defaults, so a new option placed before the existing
  // ones would shift the values of these cases.
  PlayerOptions options;
  const char* url;
};
class Player : public testing::TestWithParam<PlayerCase> {};
TEST_P(Player, BuildsThePlayerUrl) {
  auto ref = VideoRef::make(GetParam().slug, GetParam().parts);
  // Needed before the dereference: a case with bad parts fails here and does not read an empty
  // optional.
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->player_url(GetParam().options), GetParam().url);
}
// The default options. The URLs built from it show what a provider always needs, such as
// Dailymotion's video parameter, with no start or autoplay added.
const PlayerOptions kOff{};
// Each provider writes the start time in its own way. 3725 seconds become 1h2m5s for Twitch, with
// zero units kept, so 59 gives 0h0m59s. Vimeo puts it in the fragment after the query, PeerTube
// adds an s, Odysee uses a bare number and SoundCloud ignores it. A start of 0 counts as set and
// writes start=0, unlike an absent one. The Twitch video id is stored without its v, which is
// added here.
INSTANTIATE_TEST_SUITE_P(
    Video, Player,
    testing::Values(
        PlayerCase{
            "youtube_off", "youtube", {"dQw4w9WgXcQ"}, kOff, "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"},
        PlayerCase{"youtube_all",
                   "youtube",
                   {"dQw4w9WgXcQ"},
                   {90, "http://127.0.0.1:8123", std::nullopt, true, true},
                   "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&modestbranding=1&playsinline=1"
                   "&enablejsapi=1&origin=http%3A%2F%2F127.0.0.1%3A8123&start=90"},
        PlayerCase{"youtube_start_zero",
                   "youtube",
                   {"dQw4w9WgXcQ"},
                   {0},
                   "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?start=0"},
        PlayerCase{"vimeo_off", "vimeo", {"76979871"}, kOff, "https://player.vimeo.com/video/76979871"},
        PlayerCase{"vimeo_autoplay_start",
                   "vimeo",
                   {"42"},
                   {42, std::nullopt, std::nullopt, true},
                   "https://player.vimeo.com/video/42?autoplay=1#t=42s"},
        PlayerCase{"vimeo_start", "vimeo", {"42"}, {42}, "https://player.vimeo.com/video/42#t=42s"},
        PlayerCase{"dailymotion_off",
                   "dailymotion",
                   {"x8abc"},
                   kOff,
                   "https://geo.dailymotion.com/player/x8lr5.html?video=x8abc"},
        PlayerCase{"dailymotion_all",
                   "dailymotion",
                   {"x8abc"},
                   {7, std::nullopt, std::nullopt, true},
                   "https://geo.dailymotion.com/player/x8lr5.html?video=x8abc&autoplay=true&startTime=7"},
        PlayerCase{"twitch_off", "twitch", {"some_channel"}, kOff, "https://player.twitch.tv/?channel=some_channel"},
        PlayerCase{"twitch_live_start",
                   "twitch",
                   {"chan"},
                   {59, std::nullopt, "localhost"},
                   "https://player.twitch.tv/?channel=chan&parent=localhost&time=0h0m59s"},
        PlayerCase{"twitch_vod_off", "twitch_vod", {"123"}, kOff, "https://player.twitch.tv/?video=v123"},
        PlayerCase{"twitch_vod_all",
                   "twitch_vod",
                   {"123"},
                   {3725, std::nullopt, "127.0.0.1", true},
                   "https://player.twitch.tv/?video=v123&parent=127.0.0.1&autoplay=true&time=1h2m5s"},
        PlayerCase{"soundcloud_off",
                   "soundcloud",
                   {"artist", "song"},
                   kOff,
                   "https://w.soundcloud.com/player/?url=https%3A%2F%2Fsoundcloud.com%2Fartist%2Fsong&visual=true"},
        PlayerCase{"soundcloud_start_ignored",
                   "soundcloud",
                   {"tracks", "99"},
                   {30, "http://o", "p", true, true},
                   "https://w.soundcloud.com/player/"
                   "?url=https%3A%2F%2Fapi.soundcloud.com%2Ftracks%2F99&visual=true&auto_play=true"},
        PlayerCase{"odysee_off", "odysee", {"@chan,1", "abc"}, kOff, "https://odysee.com/$/embed/%40chan%2C1/abc"},
        PlayerCase{"odysee_all",
                   "odysee",
                   {"name", "abc"},
                   {5, std::nullopt, std::nullopt, true},
                   "https://odysee.com/$/embed/name/abc?autoplay=1&t=5"},
        PlayerCase{"peertube_off",
                   "peertube",
                   {"tube.example.org", kUuid},
                   kOff,
                   "https://tube.example.org/videos/embed/123E4567-E89B-12D3-A456-426614174000"},
        PlayerCase{"peertube_all",
                   "peertube",
                   {"tube.example.org", kUuid},
                   {12, std::nullopt, std::nullopt, true},
                   "https://tube.example.org/videos/embed/123E4567-E89B-12D3-A456-426614174000?autoplay=1&start=12s"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only letters, digits and the four marks - . _ ~ pass through. Everything else is escaped byte by
// byte in upper-case hex, so a two-byte é gives two escapes, and a space gives %20, not a plus
// sign.
TEST(Video, Encode) {
  EXPECT_EQ(encode("a-._~Z9/: \xC3\xA9"), "a-._~Z9%2F%3A%20%C3%A9");
}

struct ResolveCase {
  const char* url;
  // Absent when the page is not recognised, so refusals sit in the same table as matches.
  std::optional<std::string> slug_and_id;  // "slug id"
};
class Resolve : public testing::TestWithParam<ResolveCase> {};
TEST_P(Resolve, RecognisesVideoPages) {
  auto u = Url::parse(GetParam().url);
  // A URL that does not parse is a mistake in the table, not a refusal by resolve, so it stops the
  // case here.
  ASSERT_TRUE(u) << GetParam().url;
  auto v = resolve(*u);
  std::optional<std::string> got;
  if (v) got = std::string(v->provider().slug) + " " + v->id();
  EXPECT_EQ(got, GetParam().slug_and_id) << GetParam().url;
}
const std::string kPeer = "videos/watch/" + kUuid;
// Hosts ignore case but paths do not: /directory is reserved on Twitch while /Directory is taken
// as a channel. One www or m prefix is accepted, not both together. PeerTube is recognised by its
// path on other hosts, dropping www and the port, though archive.org and localhost are refused.
// For Odysee the channel is left out and the colon separates name from claim id. The SoundCloud
// widget resolves the URL inside it, which may belong to another provider, as the YouTube case
// shows.
INSTANTIATE_TEST_SUITE_P(
    Video, Resolve,
    testing::Values(ResolveCase{"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=10", "youtube dQw4w9WgXcQ"},
                    ResolveCase{"http://m.YouTube.com/watch?list=x&v=dQw4w9WgXcQ", "youtube dQw4w9WgXcQ"},
                    ResolveCase{"https://www.m.youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt},
                    ResolveCase{"https://youtube.com/watch", std::nullopt},
                    ResolveCase{"https://youtube.com/@handle", std::nullopt},
                    ResolveCase{"https://music.youtube.com/shorts/dQw4w9WgXcQ", "youtube dQw4w9WgXcQ"},
                    ResolveCase{"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "youtube dQw4w9WgXcQ"},
                    ResolveCase{"https://youtube.com/watch?v=dQw4w9+gXcQ", std::nullopt},
                    ResolveCase{"https://youtu.be/dQw4w9WgXcQ/", "youtube dQw4w9WgXcQ"},
                    ResolveCase{"https://vimeo.com/channels/staffpicks/76979871", "vimeo 76979871"},
                    ResolveCase{"https://vimeo.com/someuser", std::nullopt},
                    ResolveCase{"https://player.vimeo.com/video/42", "vimeo 42"},
                    ResolveCase{"https://www.dailymotion.com/video/x8abc", "dailymotion x8abc"},
                    ResolveCase{"https://www.dailymotion.com/video/x8abc_some-title", std::nullopt},
                    ResolveCase{"https://dai.ly/x8abc", "dailymotion x8abc"},
                    ResolveCase{"https://geo.dailymotion.com/player/x.html?video=x8abc", "dailymotion x8abc"},
                    ResolveCase{"https://www.twitch.tv/somename", "twitch somename"},
                    ResolveCase{"https://www.twitch.tv/somename/v/123", "twitch_vod 123"},
                    ResolveCase{"https://www.twitch.tv/videos/123", "twitch_vod 123"},
                    ResolveCase{"https://www.twitch.tv/somename/clip/Funny", "twitch somename"},
                    ResolveCase{"https://www.twitch.tv/directory", std::nullopt},
                    ResolveCase{"https://www.twitch.tv/Directory", "twitch Directory"},
                    ResolveCase{"https://player.twitch.tv/?video=vv123", "twitch_vod 123"},
                    ResolveCase{"https://player.twitch.tv/?channel=chan", "twitch chan"},
                    ResolveCase{"https://player.twitch.tv/", std::nullopt},
                    ResolveCase{"https://soundcloud.com/artist/song", "soundcloud artist/song"},
                    ResolveCase{"https://soundcloud.com/discover/sets", std::nullopt},
                    ResolveCase{"https://soundcloud.com/artist", std::nullopt},
                    ResolveCase{"https://api.soundcloud.com/tracks/123", "soundcloud tracks/123"},
                    ResolveCase{"https://w.soundcloud.com/player/?url=https%3A%2F%2Fsoundcloud.com%2Fartist%2Fsong",
                                "soundcloud artist/song"},
                    ResolveCase{
                        "https://w.soundcloud.com/player/?url=https%3A%2F%2Fyoutube.com%2Fwatch%3Fv%3DdQw4w9WgXcQ",
                        "youtube dQw4w9WgXcQ"},
                    ResolveCase{"https://w.soundcloud.com/player/?url=relative", std::nullopt},
                    ResolveCase{"https://odysee.com/@chan:1/claim-name:abc123", "odysee claim-name/abc123"},
                    ResolveCase{"https://odysee.com/$/embed/claim-name/abc123", "odysee claim-name/abc123"},
                    ResolveCase{"https://odysee.com/@chan", std::nullopt},
                    ResolveCase{"https://archive.org/videos/watch/123e4567-e89b-12d3-a456-426614174000", std::nullopt},
                    ResolveCase{"https://www.tube.example.org:8443/videos/watch/123e4567-e89b-12d3-a456-426614174000",
                                "peertube tube.example.org/123e4567-e89b-12d3-a456-426614174000"},
                    ResolveCase{"https://tube.example.org/videos/embed/123e4567-e89b-12d3-a456-426614174000",
                                "peertube tube.example.org/123e4567-e89b-12d3-a456-426614174000"},
                    ResolveCase{"https://tube.example.org/w/abcdefghijkmnpqrstuvw",
                                "peertube tube.example.org/abcdefghijkmnpqrstuvw"},
                    ResolveCase{"https://tube.example.org/videos/123e4567-e89b-12d3-a456-426614174000", std::nullopt},
                    ResolveCase{"https://localhost/w/abcdefghijkmnpqrstuvw", std::nullopt},
                    ResolveCase{"ftp://youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt}));

// A single widget layer around a track resolves in the table above, but ten must give no result,
// so the unwrapping has to stop early. The test does not fix the exact limit.
TEST(Video, WidgetUnwrappingIsBounded) {
  std::string inner = "https://soundcloud.com/artist/song";
  // Each round escapes the percent signs of the previous one again, so every layer has to be
  // decoded separately to reach the track.
  for (int i = 0; i < 10; ++i) inner = "https://w.soundcloud.com/player/?url=" + encode(inner);
  auto u = Url::parse(inner);
  ASSERT_TRUE(u);
  EXPECT_FALSE(resolve(*u).has_value());
}

}  // namespace
