// Report intake: the host check, the cleaners and the clamps.
#include "streaming/intake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

using base::json::Json;
using streaming::MediaState;

// A made-up service, so these tests do not depend on the real table. It lists google.com next to
// accounts.google.com to show that a sign-in host is excluded even when its parent is one of the
// service's own.
const config::StreamingApp kService{
    "service",
    "Service",
    "https://www.service.test/",
    {"service.test", "google.com", "accounts.google.com", "appleid.apple.com", "facebook.com"}};

struct TitleCase {
  const char* raw;
  const char* title;
};

class Titles : public testing::TestWithParam<TitleCase> {};

TEST_P(Titles, CountPrefixAndServiceSuffix) {
  EXPECT_EQ(streaming::report_title(GetParam().raw, kService.name), GetParam().title) << GetParam().raw;
}

// A count such as "(12)" or "(99+)" is removed only with text after it, so "(3)" alone stays and
// "(live)" is no count. The service name is removed in any letter case, but only after a separator
// with a space on both sides, so "Film -Service" stays whole. Trimming " | Service" or taking
// "(2)" off leaves the separator at the very start, without its space, so the name stays there
// too. An empty title becomes the service name.
INSTANTIATE_TEST_SUITE_P(
    Intake, Titles,
    testing::Values(TitleCase{"(12) Episode 3 - Service", "Episode 3"}, TitleCase{"(99+) Song", "Song"},
                    TitleCase{"(3) Song", "Song"}, TitleCase{"(live) Episode 3", "(live) Episode 3"},
                    TitleCase{"() Song", "() Song"}, TitleCase{"(3)", "(3)"}, TitleCase{" | Service", "| Service"},
                    TitleCase{"", "Service"}, TitleCase{"   ", "Service"}, TitleCase{"Film | SERVICE", "Film"},
                    TitleCase{"Film \u2014 Service", "Film"}, TitleCase{"Film \u00b7 service", "Film"},
                    TitleCase{"Film -Service", "Film -Service"}, TitleCase{"(2)  - Service", "- Service"}));

TEST(Intake, CleanText) {
  EXPECT_EQ(streaming::clean_text(std::string(300, 'a')), std::string(200, 'a'));
  // The direction mark is dropped, the run of tabs becomes one space and the newline at the end is
  // trimmed.
  EXPECT_EQ(streaming::clean_text(" \u202Eab\t\t\tc\n"), "ab c");
  // Unicode spaces fold like plain ones and the line separator becomes a space, while control
  // characters vanish without leaving one. The literal is split because "d" is a hex digit and
  // would otherwise be read as part of the \x7f escape.
  EXPECT_EQ(streaming::clean_text("a\u00a0\u3000b\u2028c\x01\x7f"
                                  "d"),
            "a b cd");
  EXPECT_EQ(streaming::clean_text("\u2066x\u2069 \u200e"), "x");
  // The 200 characters count code points, spaces included.
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "\u00e9 ";
  // The input has 500 code points. The first 200 are 100 letters and 100 spaces, and the last
  // space is trimmed, which leaves 100 letters of two bytes and 99 spaces, or 299 bytes.
  EXPECT_EQ(streaming::clean_text(wide).size(), 100u * 2 + 99u);
}

// An empty out means that the address must be refused; otherwise it holds the normalised form.
struct ArtCase {
  const char* in;
  std::optional<std::string> out;
};

class Artwork : public testing::TestWithParam<ArtCase> {};

TEST_P(Artwork, OnlyPublicHttps) {
  EXPECT_EQ(streaming::clean_artwork(GetParam().in), GetParam().out) << GetParam().in;
}

// Plain http, user names, IP addresses, localhost and names below it, .local names and hosts
// without a dot are refused. The last row shows the normalising: outer spaces go, the host becomes
// lower case, the default port is dropped and the inner space turns into %20.
INSTANTIATE_TEST_SUITE_P(
    Intake, Artwork,
    testing::Values(ArtCase{"http://img.example.com/a.jpg", std::nullopt},
                    ArtCase{"https://user@img.example.com/a.jpg", std::nullopt},
                    ArtCase{"https://10.0.0.1/a.jpg", std::nullopt}, ArtCase{"https://[::1]/a.jpg", std::nullopt},
                    ArtCase{"https://localhost/a.jpg", std::nullopt},
                    ArtCase{"https://cdn.localhost/a.jpg", std::nullopt},
                    ArtCase{"https://printer.local/a.jpg", std::nullopt},
                    ArtCase{"https://intranet/a.jpg", std::nullopt}, ArtCase{"", std::nullopt},
                    ArtCase{"  https://IMG.Example.com:443/a b.jpg ", "https://img.example.com/a%20b.jpg"}));

TEST(Intake, ArtworkLength) {
  // This prefix is 24 bytes, so padding it to 2048 passes and to 2049 fails. The last input has
  // 1976 spaces and is 2001 bytes as written, but each space becomes three bytes, which makes
  // 5953. The limit must therefore be applied to the normalised form too.
  std::string base = "https://img.example.com/";
  EXPECT_TRUE(streaming::clean_artwork(base + std::string(2048 - base.size(), 'a')));
  EXPECT_FALSE(streaming::clean_artwork(base + std::string(2049 - base.size(), 'a')));
  // Within 2048 bytes as written, longer once normalised.
  EXPECT_FALSE(streaming::clean_artwork(base + std::string(2000 - base.size(), ' ') + "x"));
}

struct HostCase {
  const char* url;
  bool accepted;
};

class Hosts : public testing::TestWithParam<HostCase> {};

TEST_P(Hosts, OwnHostsOnly) {
  EXPECT_EQ(streaming::on_own_host(kService, GetParam().url), GetParam().accepted) << GetParam().url;
}

// Only https on the service's own hosts is accepted, and matching respects the dot, so
// "notservice.test" fails. mail.google.com passes through google.com, but accounts.google.com and
// names below it do not, since sign-in hosts are taken out first. Text that is not a URL is
// refused like any other page.
INSTANTIATE_TEST_SUITE_P(
    Intake, Hosts,
    testing::Values(HostCase{"https://www.service.test/watch", true}, HostCase{"https://WWW.SERVICE.TEST./watch", true},
                    HostCase{"http://www.service.test/watch", false}, HostCase{"https://notservice.test/", false},
                    HostCase{"https://accounts.google.com/", false}, HostCase{"https://x.accounts.google.com/", false},
                    HostCase{"https://mail.google.com/", true}, HostCase{"https://facebook.com/", false},
                    HostCase{"https://m.facebook.com/", false}, HostCase{"not a url", false},
                    HostCase{"about:blank", false}));

MediaState read(const Json& j) {
  auto s = streaming::read_media_state(j, kService);
  // A function that returns a value can't use ASSERT, so a failed read is recorded here and the
  // default state is returned for the caller's checks to run on.
  EXPECT_TRUE(s) << j.dump();
  return s.value_or(MediaState{});
}

TEST(Intake, TimesAreClamped) {
  struct Case {
    Json in;
    std::optional<double> position, duration;
  };
  // Both times are capped at 604800 and a negative position becomes 0. A position past the end is
  // pulled back to the duration, so 700 of 600 gives 600. A live stream loses its duration, but
  // only after it has limited the position. A duration of 0 counts as missing, or it would pull
  // 700 down to 0. Text such as "12" is not converted.
  const Case cases[] = {
      {{{"has", true}, {"duration", 1e9}}, std::nullopt, 604800},
      {{{"has", true}, {"position", -5}}, 0, std::nullopt},
      {{{"has", true}, {"position", 700}, {"duration", 600}}, 600, 600},
      {{{"has", true}, {"position", 700}, {"duration", 600}, {"live", true}}, 600, std::nullopt},
      {{{"has", true}, {"position", 42}, {"live", true}}, 42, std::nullopt},
      {{{"has", true}, {"position", 700}, {"duration", 0}}, 700, std::nullopt},
      {{{"has", true}, {"position", "12"}, {"duration", nullptr}}, std::nullopt, std::nullopt},
      {{{"has", true}, {"position", 1e12}}, 604800, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = read(c.in);
    EXPECT_EQ(s.position, c.position) << c.in.dump();
    EXPECT_EQ(s.duration, c.duration) << c.in.dump();
  }
}

TEST(Intake, FieldsOfTheWrongTypeCountAsMissing) {
  auto s = read({{"has", true},
                 {"title", 5},
                 {"artist", false},
                 {"artwork", 1},
                 {"playing", "true"},
                 {"muted", 1},
                 {"hasVideo", nullptr}});
  // Nothing is coerced: the text "true" is not playing and the number 1 is not muted. The missing
  // title falls back to the service name and the artist to an empty string. The values are given
  // by position, so this line depends on the field order of MediaState.
  EXPECT_EQ(s, (MediaState{std::nullopt, std::nullopt, "Service", "", std::nullopt, false, false, false, false}));
  auto full = read({{"has", true},
                    {"title", "(1) Show - Service"},
                    {"artist", " A\tB "},
                    {"artwork", "https://img.example.com/x.png"},
                    {"playing", true},
                    {"muted", false},
                    {"hasVideo", true}});
  EXPECT_EQ(full.title, "Show");
  EXPECT_EQ(full.artist, "A B");
  EXPECT_EQ(full.artwork, "https://img.example.com/x.png");
  EXPECT_TRUE(full.playing && full.has_video && !full.muted);
}

TEST(Intake, OnlyABooleanTrueHasMedia) {
  // The last two inputs are not objects, so the reader must check the type before it looks up a
  // key.
  for (const Json& j :
       {Json{{"has", "true"}}, Json{{"has", 1}}, Json{{"has", false}}, Json::object(), Json::array(), Json(nullptr)})
    EXPECT_FALSE(streaming::read_media_state(j, kService)) << j.dump();
}

TEST(Intake, Under) {
  EXPECT_TRUE(streaming::under("a.b.example.com", "example.com"));
  EXPECT_TRUE(streaming::under("example.com", "example.com"));
  // The suffix matches as text, but no dot stands before it, so this is a different domain.
  EXPECT_FALSE(streaming::under("badexample.com", "example.com"));
  // The host is shorter than the parent, a case where taking one length from the other would wrap
  // around.
  EXPECT_FALSE(streaming::under("com", "example.com"));
}

}  // namespace
