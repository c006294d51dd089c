/*
 * Pins down how a byte stream is split back into frames, how text is repaired and cut by
 * character, and how console lines are kept under limits. The frame tests feed() bytes, then call
 * next() for what is complete. The text helpers run through tables, and each console limit gets a
 * fresh LogStore.
 */
#include "devtools/sandbox/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devtools::sandbox {
namespace {

TEST(Frames, ComeOutWholeWhateverTheChunksAre) {
  std::string bytes = frame("one") + frame("") + frame(std::string(70000, 'x'));
  for (size_t chunk : {size_t(1), size_t(3), size_t(4096), bytes.size()}) {
    FrameReader r;
    std::vector<std::string> got;
    for (size_t i = 0; i < bytes.size(); i += chunk) {
      r.feed(std::string_view(bytes).substr(i, chunk));
      // Drain after each feed, since one chunk may complete several frames or none. The loop tests
      // that a payload is present, not what it holds.
      for (auto n = r.next(); n.payload; n = r.next()) got.push_back(*n.payload);
    }
    ASSERT_EQ(got.size(), 3u) << chunk;
    EXPECT_EQ(got[0], "one");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2].size(), 70000u);
    EXPECT_EQ(r.pending(), 0u);
  }
}

TEST(Frames, AnOversizedLengthPoisonsTheReader) {
  FrameReader r;
  std::string head = frame("ok");
  // The explicit 4 keeps the NUL bytes, which would otherwise end the string after one byte. Read
  // big-endian, the four give 0x01000001, or 16777217.
  std::string big("\x01\x00\x00\x01", 4);  // 16 MiB + 1
  r.feed(head + big + frame("after"));
  EXPECT_EQ(*r.next().payload, "ok");
  auto bad = r.next();
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(*bad.error, "a frame of 16777217 bytes is over the 16 MiB limit");
  r.feed(frame("later"));
  EXPECT_TRUE(r.next().error);
}

TEST(Frames, ExactlyTheLimitIsAllowed) {
  FrameReader r;
  std::string len("\x00\x00\x00\x01", 4);
  r.feed(len);
  auto n = r.next();
  EXPECT_FALSE(n.error);
  EXPECT_FALSE(n.payload);
}

TEST(Text, WellFormedReplacesWhatIsNotUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xED\xA0\xBD", "\xEF\xBF\xBD"},          // a lone high surrogate as CESU-8
      {"a\xED\xB8\x80z", "a\xEF\xBF\xBDz"},      // a lone low one
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // an emoji stays
      {"\xC3", "\xEF\xBF\xBD"},                  // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(well_formed(c.in), c.out) << c.in;
}

// The function works on escape text, not decoded characters. A high half must be followed at once
// by a low half, so a reversed pair gives two replacements.
TEST(Text, LoneSurrogateEscapesBecomeTheReplacement) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"("\ud83d")", R"("\ufffd")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},
      {R"("\\ud83d")", R"("\\ud83d")"},  // an escaped backslash, not an escape
      {R"(["\n","\u0041"])", R"(["\n","\u0041"])"},
      {R"("\ud83d)", R"("\ufffd)"},
  };
  for (const auto& c : cases) EXPECT_EQ(paired_escapes(c.in), c.out) << c.in;
}

TEST(Text, CutsFallOnWholeCharacters) {
  std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(char_count(emoji + "ab"), 3u);
  EXPECT_EQ(first_chars(emoji + emoji + "x", 1), emoji);
  EXPECT_EQ(first_chars("abc", 5), "abc");
  // The limit counts code points and the ellipsis comes on top, so 2 leaves three characters here.
  EXPECT_EQ(cut_line(emoji + emoji + emoji, 2), emoji + emoji + "\xE2\x80\xA6");
  EXPECT_EQ(cut_line("abc", 3), "abc");
}

TEST(Console, LinesAreCutAndJudgedEachOnItsOwn) {
  LogStore s({100, 500, 8000});
  EXPECT_TRUE(s.add("log", std::string(600, 'a')));
  EXPECT_EQ(s.lines()[0], "log: " + std::string(495, 'a') + "\xE2\x80\xA6");
  EXPECT_TRUE(s.add("log", std::string(495, 'b')));  // exactly 500 with the prefix
  EXPECT_EQ(s.lines()[1], "log: " + std::string(495, 'b'));

  LogStore t({100, 500, 8000});
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(t.add_line(std::string(490, 'x')));  // 7,840
  ASSERT_TRUE(t.add_line(std::string(60, 'y')));                                // 7,900
  // 7,900 + 200 would pass 8,000, so this line is dropped, but the store stays open: the next 50
  // still fit and make 7,950.
  EXPECT_FALSE(t.add_line(std::string(200, 'z')));
  EXPECT_TRUE(t.add_line(std::string(50, 'w')));
  EXPECT_EQ(t.dropped(), 1u);
  EXPECT_EQ(t.chars(), 7950u);

  LogStore u({100, 500, 8000});
  for (int i = 0; i < 101; ++i) u.add("log", "n");
  EXPECT_EQ(u.lines().size(), 100u);
  EXPECT_EQ(u.dropped(), 1u);
}

TEST(Console, ALineCutByTheOtherEndIsNotCutTwice) {
  LogStore s({100, 500, 8000});
  // This is 501 characters, the same length a line cut here would have, so it must be stored
  // unchanged.
  std::string cut = std::string(500, 'a') + "\xE2\x80\xA6";
  s.add_line(cut);
  EXPECT_EQ(s.lines()[0], cut);
  s.add_line(std::string(900, 'b'));
  EXPECT_EQ(char_count(s.lines()[1]), 501u);
}

}  // namespace
}  // namespace devtools::sandbox
