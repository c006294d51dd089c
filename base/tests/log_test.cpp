/*
 * Exercises the logger in stages: directive text becomes a Filter that decides by level and
 * target, format_line turns a Record into a single line, and records reach an observer or the
 * installed sink. The filter and format tests keep no shared state. The observer and the sink
 * belong to the whole process, so the observer test removes its callback before ending, and just
 * one test installs a sink.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using base::log::Filter;
using base::log::Level;

struct FilterCase {
  std::string directives;
  Level level;
  std::string target;
  bool enabled;
};

std::ostream& operator<<(std::ostream& os, const FilterCase& c) {
  return os << '"' << c.directives << "\" " << base::log::level_name(c.level) << ' ' << c.target;
}

class LogFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(LogFilter, MatchesTargetsOnModuleBoundaries) {
  const auto& c = GetParam();
  auto f = Filter::parse(c.directives);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->enabled(c.level, c.target), c.enabled);
}

// A target matches a directive when it is equal to it or continues with "::", so a::b covers
// a::b::c but not a::bc. Among several matches the longest decides, even if it is stricter:
// a::b=off silences a::b::c despite a=trace. Without a bare level, unmatched targets fall back to
// error, which is why x=info lets an error from y through but not a warning.
INSTANTIATE_TEST_SUITE_P(
    Directives, LogFilter,
    testing::Values(
        // The default filter.
        FilterCase{base::log::kDefaultFilter, Level::Info, "orvane_desktop", true},
        FilterCase{base::log::kDefaultFilter, Level::Info, "orvane_desktop::ipc", true},
        FilterCase{base::log::kDefaultFilter, Level::Debug, "orvane_desktop::ipc", false},
        FilterCase{base::log::kDefaultFilter, Level::Info, "vexa_client", true},
        FilterCase{base::log::kDefaultFilter, Level::Info, "llm_client::request", true},
        FilterCase{base::log::kDefaultFilter, Level::Info, "identity_broker", false},
        FilterCase{base::log::kDefaultFilter, Level::Warn, "identity_broker", true},
        FilterCase{base::log::kDefaultFilter, Level::Error, "glib", true},
        // Prefixes count only on "::" boundaries.
        FilterCase{base::log::kDefaultFilter, Level::Info, "orvane_desktopx", false},
        FilterCase{base::log::kDefaultFilter, Level::Info, "orvane_desktop:ipc", false},
        FilterCase{base::log::kDefaultFilter, Level::Info, "orvane", false},
        FilterCase{"a::b=debug", Level::Debug, "a", false}, FilterCase{"a::b=debug", Level::Debug, "a::bc", false},
        FilterCase{"a::b=debug", Level::Debug, "a::b::c", true},
        // The longest matching directive wins, whatever the order.
        FilterCase{"a::b=off,a=trace", Level::Error, "a::b::c", false},
        FilterCase{"a=trace,a::b=off", Level::Error, "a::b", false},
        FilterCase{"a=trace,a::b=off", Level::Trace, "a::c", true},
        FilterCase{"a::b=trace,a=error", Level::Debug, "a::b", true},
        // A bare level sets the default for every other target.
        FilterCase{"debug", Level::Debug, "anything", true}, FilterCase{"debug", Level::Trace, "anything", false},
        FilterCase{"off", Level::Error, "anything", false}, FilterCase{"x=info", Level::Error, "y", true},
        FilterCase{"x=info", Level::Warn, "y", false},
        // Spaces, letter case and "warning" are accepted.
        FilterCase{" Warn , x = DEBUG ", Level::Debug, "x", true}, FilterCase{"warning", Level::Warn, "z", true},
        FilterCase{"warning", Level::Info, "z", false}, FilterCase{"info,,", Level::Info, "z", true},
        // Off as a message level is never written.
        FilterCase{"trace", Level::Off, "z", false}));

TEST(LogFilter, InvalidDirectivesGiveNoFilter) {
  // One bad item spoils the whole text, so "info,bogus" gives no filter instead of just info.
  // Empty items are skipped, but at least one real directive must remain, hence "," alone is
  // refused.
  for (const char* text : {"", " ", ",", "loud", "x=loud", "=info", "a b=info", "x=info=debug", "info,bogus",
                           "x.y=info", "x=info,", "x="}) {
    if (std::string_view(text) == "x=info,") {
      EXPECT_TRUE(Filter::parse(text).has_value()) << text;  // an empty item is skipped
      continue;
    }
    EXPECT_FALSE(Filter::parse(text).has_value()) << '"' << text << '"';
  }
}

TEST(LogFilter, DefaultsAreTheDefaultDirectives) {
  EXPECT_STREQ(base::log::kDefaultFilter, "warn,orvane_desktop=info,vexa_client=info,llm_client=info");
  auto f = Filter::defaults();
  EXPECT_TRUE(f.enabled(Level::Info, "orvane_desktop"));
  EXPECT_FALSE(f.enabled(Level::Info, "vitrin"));
  // max_level is the most verbose level of any directive, not the default one: warn with info for
  // some targets gives Info, and error with a=trace gives Trace.
  EXPECT_EQ(f.max_level(), Level::Info);
  EXPECT_EQ(Filter::parse("error,a=trace")->max_level(), Level::Trace);
}

// The fields cover the quoting cases in turn: a plain value that stays bare, then a space, a
// double quote, an empty value and a line break, which need quotes.
base::log::Record sample(Level level = Level::Warn) {
  return {level,
          "orvane_desktop::start",
          "orvane starting",
          {{"version", "0.2.1"}, {"path", "/tmp/a b"}, {"quote", "say \"hi\""}, {"empty", ""}, {"multi", "a\nb"}}};
}

TEST(LogFormat, PlainLineHasNoColourCodes) {
  for (Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    auto line = base::log::format_line(sample(level), false);
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(base::log::level_name(level))), std::string::npos) << line;
  }
}

TEST(LogFormat, QuotesValuesThatNeedIt) {
  auto line = base::log::format_line(sample(), false);
  EXPECT_NE(line.find(" WARN orvane_desktop::start: orvane starting version=0.2.1 path=\"/tmp/a b\" "
                      "quote=\"say \\\"hi\\\"\" empty=\"\" multi=\"a\\nb\"\n"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);  // one record, one line
  // UTC timestamp first: "YYYY-MM-DDTHH:MM:SS…Z ".
  ASSERT_GT(line.size(), 21u);
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], 'T');
  EXPECT_EQ(line[13], ':');
  // The first "Z " must sit right before the first space, so the timestamp holds no space and ends
  // in Z. The number of fractional digits is left open.
  EXPECT_EQ(line.find("Z "), line.find(' ') - 1);
}

TEST(LogFormat, OutsideTextCannotForgeLines) {
  // Both the message and a field value carry control characters. Unescaped, the line break would
  // start a second line that reads like a record with its own timestamp and level.
  base::log::Record r{Level::Warn, "t", "fetched\n2026-01-01T00:00:00Z ERROR fake: x\r\x1b[31m", {{"v", "a\rb\x1b"}}};
  auto line = base::log::format_line(r, false);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_NE(line.find("fetched\\n2026"), std::string::npos) << line;
  EXPECT_NE(line.find("v=\"a\\rb\\e\""), std::string::npos) << line;
}

TEST(LogFormat, ColourLineCarriesTheSameText) {
  auto coloured = base::log::format_line(sample(), true);
  EXPECT_NE(coloured.find('\x1b'), std::string::npos);
  // Removing the escape sequences gives the plain line (timestamps aside).
  std::string stripped;
  for (size_t i = 0; i < coloured.size(); ++i) {
    // Skips from the escape character to the closing m of a colour sequence. The loop's own ++i
    // then steps over the m.
    if (coloured[i] == '\x1b') {
      while (i < coloured.size() && coloured[i] != 'm') ++i;
      continue;
    }
    stripped += coloured[i];
  }
  auto plain = base::log::format_line(sample(), false);
  // The two lines are formatted at different moments, so comparison starts at the first space,
  // after the timestamp.
  EXPECT_EQ(stripped.substr(stripped.find(' ')), plain.substr(plain.find(' ')));
}

TEST(LogObserver, SeesRecordsWithTheirFields) {
  std::vector<base::log::Record> seen;
  // The callback holds a reference to the local vector, so it must be removed before the test
  // returns. The second message shows that removal takes effect, since the count stays at 1.
  base::log::set_observer([&](const base::log::Record& r) { seen.push_back(r); });
  base::log::info("orvane_desktop::test", "hello", {{"k", "v"}});
  base::log::set_observer({});
  base::log::info("orvane_desktop::test", "after");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].level, Level::Info);
  EXPECT_EQ(seen[0].target, "orvane_desktop::test");
  EXPECT_EQ(seen[0].message, "hello");
  EXPECT_EQ(seen[0].fields, (base::log::Fields{{"k", "v"}}));
}

// Installs the process-wide sink, so it is the only test here that does.
TEST(LogSink, FileIsPrivateFilteredAndNeverColoured) {
  auto dir = std::filesystem::temp_directory_path() / ("orvane-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The file is prepared with old content and mode 0644, so the checks below show that installing
  // the sink discards the content and narrows the permissions.
  auto file = dir / "orvane.log";
  { std::ofstream(file) << "previous run\n"; }
  ::chmod(file.c_str(), 0644);

  base::log::SinkOptions options;
  options.filter = *Filter::parse("warn,orvane_desktop=info");
  options.colour = true;
  options.file = file;
  std::optional<std::filesystem::path> active;
  // Capture starts before the sink is installed and the records are written, so that its console
  // output ends up in the captured text.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(base::log::install(options, &active));
  EXPECT_FALSE(base::log::install(options));  // one sink per process
  base::log::info("orvane_desktop", "orvane starting", {{"version", "0.2.1"}});
  base::log::info("vitrin", "filtered out");
  base::log::warn("vitrin", "kept");
  // Must come before the console text and the file are read, or records still held back by the
  // sink could be missed.
  base::log::flush();
  std::string console = testing::internal::GetCapturedStdout();
  ASSERT_EQ(active, std::optional<std::filesystem::path>(file));

  std::stringstream text;
  // The temporary stream lives until the end of this statement, long enough for its whole buffer
  // to be copied.
  text << std::ifstream(file).rdbuf();
  std::string logged = text.str();
  EXPECT_EQ(logged.find("previous run"), std::string::npos);
  EXPECT_NE(logged.find("orvane starting version=0.2.1"), std::string::npos) << logged;
  EXPECT_NE(logged.find("vitrin: kept"), std::string::npos);
  EXPECT_EQ(logged.find("filtered out"), std::string::npos);
  EXPECT_EQ(logged.find('\x1b'), std::string::npos);
  EXPECT_NE(console.find('\x1b'), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(dir);
}

}  // namespace
