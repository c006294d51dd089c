/*
 * Feeds text to SseParser in chosen pieces and compares the events that come out. The parser keeps
 * unfinished lines and events between pushes, so where a stream is cut must not change the result.
 * Each push returns the events it completed or an error, and feed joins them over a whole stream.
 */
#include "plugins/sse.h"

#include <gtest/gtest.h>

namespace plugins::sse {
namespace {

using Events = std::vector<SseEvent>;

// Every piece pushed in turn; the events of all pushes together.
base::Result<Events, SseError> feed(const std::vector<std::string>& pieces, size_t limit = kStreamLimit) {
  // Each call starts a new parser, and the first error ends it: events from earlier pushes are
  // then not returned.
  SseParser p(limit);
  Events all;
  for (const auto& piece : pieces) {
    auto r = p.push(piece);
    if (!r) return base::unexpected(r.error());
    all.insert(all.end(), r->begin(), r->end());
  }
  return all;
}

TEST(SseParserTest, Streams) {
  struct Case {
    std::vector<std::string> pieces;
    Events events;
  };
  // Only one space after the colon is dropped, field names are case-sensitive, and an event name
  // without data is forgotten at the blank line. A byte order mark is skipped at the very start,
  // even when split; later it becomes part of the field name, so that line is ignored. Its literal
  // is broken before "data" because a hex escape would swallow the 'd' and 'a'.
  const Case cases[] = {
      {{"data: a\n\n"}, {{"message", "a"}}},
      {{"event: ready\ndata: {}\n\n"}, {{"ready", "{}"}}},
      {{"data: a\ndata: b\n\n"}, {{"message", "a\nb"}}},
      {{"data:\n\n"}, {{"message", ""}}},
      {{"event: x\n\ndata: y\n\n"}, {{"message", "y"}}},
      {{"event:\ndata: y\n\n"}, {{"message", "y"}}},
      {{"data:  x\n\n"}, {{"message", " x"}}},
      {{"data\n\n"}, {{"message", ""}}},
      {{"Data: x\nid: 1\nretry: 5\n\n"}, {}},
      {{"data: a\r", "\n\r\n"}, {{"message", "a"}}},
      {{"data: a\r\r"}, {{"message", "a"}}},
      {{"\xEF\xBB",
        "\xBF"
        "data: a\n\n"},
       {{"message", "a"}}},
      {{"data: a\n\n\xEF\xBB\xBF"
        "data: b\n\n"},
       {{"message", "a"}}},
      {{"data: a\n\nevent: e\ndata: b\n\n"}, {{"message", "a"}, {"e", "b"}}},
      {{"data: a\n", "", "\n"}, {{"message", "a"}}},
      {{"data: a"}, {}},
      {{": comment\ndata: é\n\n"}, {{"message", "é"}}},
      {{"d", "ata: x", "y\r", "\r"}, {{"message", "xy"}}},
  };
  for (const auto& c : cases) {
    auto r = feed(c.pieces);
    ASSERT_TRUE(r) << testing::PrintToString(c.pieces);
    ASSERT_EQ(r->size(), c.events.size()) << testing::PrintToString(c.pieces);
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ((*r)[i].event, c.events[i].event);
      EXPECT_EQ((*r)[i].data, c.events[i].data);
    }
  }
}

// The cuts fall inside a field name and inside a value; nothing is returned until the blank line
// arrives.
TEST(SseParserTest, HalfAnEventWaitsForTheRest) {
  SseParser p;
  EXPECT_TRUE(p.push("event: state\nda")->empty());
  EXPECT_TRUE(p.push("ta: {\"a\":")->empty());
  auto r = p.push("1}\n\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0], (SseEvent{"state", "{\"a\":1}"}));
}

TEST(SseParserTest, NotUtf8DropsThePush) {
  SseParser p;
  // The first event is complete before the bad byte, yet the push returns only the error. Comment
  // lines are checked for UTF-8 too.
  auto r = p.push("data: a\n\n: \xFF\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SseError::Kind::Utf8);
}

TEST(SseParserTest, Limit) {
  const std::string mib(kStreamLimit, 'x');
  struct Case {
    std::vector<std::string> pieces;
    bool ok;
  };
  // A finished line is measured without "data: ", so a value of exactly the limit passes. An
  // unfinished line counts whole: 6 bytes of prefix plus limit - 6 just fits, and one more byte
  // fails. In the last case the newline joining the two values takes the data one byte over.
  const Case cases[] = {
      {{"data: " + mib + "\n\n"}, true},
      {{"data: " + mib + "x\n\n"}, false},
      // An unfinished line fails before its end arrives.
      {{"data: " + mib.substr(6), "x"}, false},
      {{"data: " + mib.substr(6)}, true},
      // Two data lines together beyond the limit.
      {{"data: " + mib + "\n", "data: \n"}, false},
  };
  for (const auto& c : cases) {
    auto r = feed(c.pieces);
    EXPECT_EQ(r.has_value(), c.ok) << c.pieces[0].size();
    if (!r) {
      EXPECT_EQ(r.error().kind, SseError::Kind::TooLarge);
      EXPECT_EQ(r.error().limit, kStreamLimit);
    }
  }
}

// A megabyte event cut into small pieces, as a slow plugin would send it.
TEST(SseParserTest, LargeEventInSmallPieces) {
  std::string stream = "event: state\ndata: " + std::string(1000000, 'q') + "\n\n";
  SseParser p;
  Events all;
  // The stream has 1000021 bytes and so goes in as 977 pieces, the last of 597 bytes; substr
  // shortens it by itself.
  for (size_t i = 0; i < stream.size(); i += 1024) {
    auto r = p.push(std::string_view(stream).substr(i, 1024));
    ASSERT_TRUE(r);
    all.insert(all.end(), r->begin(), r->end());
  }
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].data.size(), 1000000u);
}

}  // namespace
}  // namespace plugins::sse
