/*
 * Pins down the .env syntax, the way a file is applied to the process environment and the upward
 * search for such a file. The parser is tested on text alone with tables of cases, each giving the
 * pairs and the error expected together. The file tests work in a temporary folder with variable
 * names made for this process, and clean up both afterwards, since environment variables outlive a
 * single test.
 */
#include "base/dotenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

using base::dotenv::Pairs;
namespace stdfs = std::filesystem;

// Pairs and error are independent: a text with a bad line still yields the pairs before it.
struct ParseCase {
  std::string name;
  std::string text;
  Pairs pairs;
  // nullopt means that the whole text was read.
  std::optional<std::string> error;
};

// Lets GoogleTest print the short case name instead of the fields.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
  return os << c.name;
}

class DotenvParse : public testing::TestWithParam<ParseCase> {};

TEST_P(DotenvParse, ReadsPairsUpToTheFirstMalformedLine) {
  const auto& c = GetParam();
  auto r = base::dotenv::parse(c.text);
  EXPECT_EQ(r.pairs, c.pairs);
  EXPECT_EQ(r.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DotenvParse,
    testing::Values(
        ParseCase{"empty", "", {}, std::nullopt},
        ParseCase{"plain", "A=1\nB_2=two words\n", {{"A", "1"}, {"B_2", "two words"}}, std::nullopt},
        ParseCase{"no_final_newline", "A=1", {{"A", "1"}}, std::nullopt},
        ParseCase{"crlf", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}, std::nullopt},
        ParseCase{"export", "export A=1\n  export   B = 2\n", {{"A", "1"}, {"B", "2"}}, std::nullopt},
        ParseCase{"key_named_export", "export=1\n", {{"export", "1"}}, std::nullopt},
        ParseCase{"comments_and_blanks",
                  "# head\n\n   \n\t# indented\nA=1 # note\nB=x#y\n",
                  {{"A", "1"}, {"B", "x#y"}},
                  std::nullopt},
        ParseCase{"empty_values", "A=\nB=\"\"\nC=''\n", {{"A", ""}, {"B", ""}, {"C", ""}}, std::nullopt},
        ParseCase{"double_quotes",
                  R"(A="a b # not a comment" # comment
B="line\nnext\t\"q\"\\")",
                  {{"A", "a b # not a comment"}, {"B", "line\nnext\t\"q\"\\"}},
                  std::nullopt},
        ParseCase{"single_quotes_are_literal", R"(A='x\ny "z"')", {{"A", R"(x\ny "z")"}}, std::nullopt},
        ParseCase{"multi_line_quote",
                  "A=\"one\ntwo\"\nB=3\nbad\n",
                  {{"A", "one\ntwo"}, {"B", "3"}},
                  "line 4: expected KEY=VALUE"},
        ParseCase{"value_keeps_equals", "URL=https://x.test/?a=b\n", {{"URL", "https://x.test/?a=b"}}, std::nullopt},
        ParseCase{"dotted_key", "a.b=1\n", {{"a.b", "1"}}, std::nullopt}));

// Reading stops at the first bad line, so the valid pair after it is not returned. An unterminated
// quote is reported at the line where it opens, here 2, and not at the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DotenvParse,
    testing::Values(ParseCase{"no_equals", "A=1\nJUST_A_WORD\nB=2\n", {{"A", "1"}}, "line 2: expected KEY=VALUE"},
                    ParseCase{"digit_first", "A=1\n1A=2\n", {{"A", "1"}}, "line 2: expected KEY=VALUE"},
                    ParseCase{"space_in_key", "A B=1\n", {}, "line 1: expected KEY=VALUE"},
                    ParseCase{"no_key", "=1\n", {}, "line 1: expected KEY=VALUE"},
                    ParseCase{"unterminated", "A=1\nB=\"open\nC=3\n", {{"A", "1"}}, "line 2: unterminated quote"},
                    ParseCase{"text_after_quote",
                              "A=1\nB=\"x\" y\nC=3\n",
                              {{"A", "1"}},
                              "line 2: unexpected text after the closing quote"},
                    ParseCase{"after_comments", "# c\n\nA=1\n-x\n", {{"A", "1"}}, "line 4: expected KEY=VALUE"}));

class DotenvFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/orvane-env-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // The environment belongs to the whole process; variables left set would be seen by later
    // tests.
    for (const auto& k : set_) ::unsetenv(k.c_str());
    stdfs::remove_all(root_);
  }
  void write(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // write() returns.
    std::ofstream(p) << text;
  }
  // Unique names so the test never meets a variable of the environment.
  std::string var(const std::string& name) {
    auto k = "ORVANE_TEST_" + std::to_string(::getpid()) + "_" + name;
    // Recorded even if the test does not set the variable, because load_file() may do so.
    set_.push_back(k);
    return k;
  }
  stdfs::path root_;
  std::vector<std::string> set_;
};

// Three states are covered: set with a value, set but empty, and unset. An empty variable counts
// as set and is not filled.
TEST_F(DotenvFiles, SetVariablesAreNeverReplaced) {
  auto kept = var("KEPT"), empty = var("EMPTY"), fresh = var("FRESH");
  ::setenv(kept.c_str(), "from the shell", 1);
  ::setenv(empty.c_str(), "", 1);
  write(root_ / ".env", kept + "=from the file\n" + empty + "=filled\n" + fresh + "=new\n" + fresh + "=second\n");
  auto r = base::dotenv::load_file(root_ / ".env");
  ASSERT_TRUE(r.has_value()) << r.error();
  // Four lines were read but one variable was set: kept and empty existed before, and the second
  // line for fresh found it already set by the first.
  EXPECT_EQ(*r, 1u);
  EXPECT_STREQ(std::getenv(kept.c_str()), "from the shell");
  EXPECT_STREQ(std::getenv(empty.c_str()), "");
  EXPECT_STREQ(std::getenv(fresh.c_str()), "new");  // the first line of a file wins too
}

// An error does not mean that nothing happened: the pairs before the bad line are already in the
// environment when load_file() returns it.
TEST_F(DotenvFiles, MalformedLineKeepsTheEarlierPairs) {
  auto before = var("BEFORE"), after = var("AFTER");
  write(root_ / ".env", before + "=1\nnot a pair\n" + after + "=2\n");
  auto r = base::dotenv::load_file(root_ / ".env");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "line 2: expected KEY=VALUE");
  EXPECT_STREQ(std::getenv(before.c_str()), "1");
  EXPECT_EQ(std::getenv(after.c_str()), nullptr);
}

TEST_F(DotenvFiles, MissingFileIsAnError) {
  auto r = base::dotenv::load_file(root_ / "none.env");
  ASSERT_FALSE(r.has_value());
  // The message has to name the file that could not be loaded.
  EXPECT_NE(r.error().find("none.env"), std::string::npos);
}

TEST_F(DotenvFiles, FindUpwardsTakesTheNearestFile) {
  // The search climbs beyond the temporary folder, so the process id in the name keeps it from
  // matching an unrelated file higher up.
  const std::string name = "orvane-test-" + std::to_string(::getpid()) + ".env";
  auto deep = root_ / "a" / "b" / "c";
  stdfs::create_directories(deep);
  EXPECT_EQ(base::dotenv::find_upwards(deep, name), std::nullopt);
  write(root_ / "a" / name, "A=1\n");
  EXPECT_EQ(base::dotenv::find_upwards(deep, name), root_ / "a" / name);
  // Both a and b now hold the file; the one in b is met first on the way up from c.
  write(root_ / "a" / "b" / name, "A=2\n");
  EXPECT_EQ(base::dotenv::find_upwards(deep, name), root_ / "a" / "b" / name);
  // A folder of that name does not count; a relative path with folders does.
  stdfs::create_directories(deep / name);
  EXPECT_EQ(base::dotenv::find_upwards(deep, name), root_ / "a" / "b" / name);
  write(root_ / "cfg" / name, "A=3\n");
  // There is no cfg folder inside a, so the whole relative path is tried again one level up, where
  // it exists.
  EXPECT_EQ(base::dotenv::find_upwards(root_ / "a", stdfs::path("cfg") / name), root_ / "cfg" / name);
}

}  // namespace
