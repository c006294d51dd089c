/*
 * Checks how release notes in Markdown become structured entries. A table of inline snippets
 * drives strip_inline, and a table of small documents drives parse, whose releases are compared by
 * version, date, section titles and items. The last two tests run parse over release_notes(), the
 * text built into the program: once with both kinds of line ending, and once to pin the number of
 * releases, the newest version and the absence of leftover markup.
 */
#include "whats_new/changelog.h"

#include <gtest/gtest.h>

#include "updater/semver.h"

namespace whats_new::changelog {
namespace {

// One snippet and the exact text strip_inline must return for it. Where both are equal, the case
// guards text that only looks like markup.
struct InlineCase {
  const char* in;
  const char* out;
};

class StripInline : public ::testing::TestWithParam<InlineCase> {};

TEST_P(StripInline, ReducesMarkdownToPlainText) {
  EXPECT_EQ(strip_inline(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Items, StripInline,
    ::testing::Values(InlineCase{"see [the docs](https://x.dev/a)", "see the docs"},  // inline link
                      InlineCase{"![logo](img.png) shown", "logo shown"},             // image
                      InlineCase{"a [reference][1] link", "a reference link"},        // reference link
                      InlineCase{"[bracketed] text", "[bracketed] text"},             // no target
                      InlineCase{"[empty]", "[empty]"},                               // nothing after
                      InlineCase{"[a](", "[a]("},                                     // nothing after the opener
                      InlineCase{"[a](unclosed", "[a](unclosed"},                     // no closer
                      InlineCase{"[[nested] label](u)", "[nested] label"},            // depth counted
                      InlineCase{"[**bold** label](u)", "bold label"},                // label reduced
                      InlineCase{"**strong** and *em*", "strong and em"},             // asterisks
                      InlineCase{"__under__ and ~~struck~~", "under and struck"},     // doubled markers
                      InlineCase{"snake_case ~approx", "snake_case ~approx"},         // single markers stay
                      InlineCase{"\\*not em\\* \\_x \\a", "*not em* _x \\a"},         // escapes
                      InlineCase{"trailing \\", "trailing \\"},                       // lone backslash
                      InlineCase{"<https://orvane.dev>", "https://orvane.dev"},       // autolink
                      InlineCase{"<mailto:dev@orvane.dev>", "dev@orvane.dev"},        // mailto autolink
                      InlineCase{"<b>bold</b> <http:/>", "<b>bold</b> <http:/>"},     // tags and short text stay
                      InlineCase{"`a*b*<c>` and *d*", "`a*b*<c>` and d"},             // code span kept
                      InlineCase{"``a ` b`` *c*", "``a ` b`` c"},                     // longer fence
                      InlineCase{"`open *x*", "`open x"},                             // unmatched backtick
                      InlineCase{"[`code` label](u)", "[`code` label](u)"},           // code splits the link
                      InlineCase{"[a](https://x.dev/(b)) end", "a) end"},             // target ends at first )
                      InlineCase{"caf\u00e9 \u2014 *ok*", "caf\u00e9 \u2014 ok"},     // non-ASCII untouched
                      InlineCase{"  **  **  ", ""}));

// Reduces entries to their version strings in order, so one comparison checks the count, the order
// and the versions together.
std::vector<std::string> versions(const std::vector<ReleaseEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.version);
  return out;
}

// A whole notes document and what parse must make of it. Only the first entry is checked in depth.
struct ParseCase {
  const char* name;
  std::string notes;
  // All releases that must survive, in document order. A release that parse drops is simply not
  // listed here.
  std::vector<std::string> versions;
  // The first entry's date, section titles and items.
  std::optional<std::string> date;
  // Pairs of title and items, both in document order.
  std::vector<std::pair<std::string, std::vector<std::string>>> sections;
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, Releases) {
  const auto& c = GetParam();
  auto es = parse(c.notes);
  // Must be an ASSERT: the checks below read es[0], which is the release described by the case
  // only if this list matches.
  ASSERT_EQ(versions(es), c.versions) << c.name;
  if (es.empty()) return;
  EXPECT_EQ(es[0].date, c.date) << c.name;
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  // Copied into plain pairs so that a single == covers titles, items and their order.
  for (const auto& s : es[0].sections) got.emplace_back(s.title, s.items);
  EXPECT_EQ(got, c.sections) << c.name;
}

using Sections = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Items without a "###" heading above them land in a section titled "Changed". A heading opens a
// release only with a full three-part version in brackets, at most with a small "v" in front;
// items under a rejected heading belong to no release. Sections without items go, and so does a
// release left with none, as 2.0.0 does in "empty sections dropped". In "continuations and
// nesting" the indented lines "more" and "still" join "a" across a blank line, "  - b" becomes an
// item of its own, and "+ d" and "1. e" start none.
INSTANTIATE_TEST_SUITE_P(
    Notes, Parse,
    ::testing::Values(
        ParseCase{"no date", "## [1.0.0]\n### Added\n- a\n", {"1.0.0"}, std::nullopt, Sections{{"Added", {"a"}}}},
        ParseCase{
            "em dash", "## [1.0.0] \u2014 2025-01-31\n- a\n", {"1.0.0"}, "2025-01-31", Sections{{"Changed", {"a"}}}},
        ParseCase{"en dash and hyphens",
                  "## [1.0.0] -\u2013- 2025-01-31\n- a\n",
                  {"1.0.0"},
                  "2025-01-31",
                  Sections{{"Changed", {"a"}}}},
        ParseCase{"other text is the date",
                  "## [1.0.0] soon (maybe)\n- a\n",
                  {"1.0.0"},
                  "soon (maybe)",
                  Sections{{"Changed", {"a"}}}},
        ParseCase{
            "leading v", "## [v1.2.3] - 2025-01-31\n- a\n", {"1.2.3"}, "2025-01-31", Sections{{"Changed", {"a"}}}},
        ParseCase{"skipped headings",
                  "## [V1.0.0]\n- a\n## [1.0]\n- b\n## 1.0.0\n- c\n## [Unreleased]\n### Added\n- d\n## [0.9.0]\n- e\n",
                  {"0.9.0"},
                  std::nullopt,
                  Sections{{"Changed", {"e"}}}},
        ParseCase{"lines before the first release",
                  "# Title\n- stray\n### Added\n- stray\n## [1.0.0]\n- a\n",
                  {"1.0.0"},
                  std::nullopt,
                  Sections{{"Changed", {"a"}}}},
        ParseCase{"empty sections dropped",
                  "## [2.0.0]\n### Added\n### Fixed\n\n## [1.0.0]\n### Added\n- a\n### Fixed\n",
                  {"1.0.0"},
                  std::nullopt,
                  Sections{{"Added", {"a"}}}},
        ParseCase{"link references",
                  "## [1.0.0]\n- a\n  [1.0.0]: https://x\n[a]: https://y\n",
                  {"1.0.0"},
                  std::nullopt,
                  Sections{{"Changed", {"a"}}}},
        ParseCase{"continuations and nesting",
                  "## [1.0.0]\n### Added\n- a\n  more\n\n\tstill\n  - b\n* c\n+ d\n1. e\n",
                  {"1.0.0"},
                  std::nullopt,
                  Sections{{"Added", {"a more still", "b", "c"}}}},
        ParseCase{"paragraphs and level 4 ignored",
                  "## [1.0.0]\nSome text.\n#### Deep\n- a\n",
                  {"1.0.0"},
                  std::nullopt,
                  Sections{{"Changed", {"a"}}}},
        ParseCase{"items before a heading",
                  "## [1.0.0]\n- a\n### Fixed\n- b\n",
                  {"1.0.0"},
                  std::nullopt,
                  Sections{{"Changed", {"a"}}, {"Fixed", {"b"}}}},
        ParseCase{
            "empty item dropped", "## [1.0.0]\n- **\n- a\n", {"1.0.0"}, std::nullopt, Sections{{"Changed", {"a"}}}},
        ParseCase{"continuation of nothing",
                  "## [1.0.0]\n### Added\n  orphan\n- a\n",
                  {"1.0.0"},
                  std::nullopt,
                  Sections{{"Added", {"a"}}}},
        ParseCase{"document order kept",
                  "## [1.0.0]\n- a\n## [2.0.0]\n- b\n",
                  {"1.0.0", "2.0.0"},
                  std::nullopt,
                  Sections{{"Changed", {"a"}}}},
        ParseCase{"CRLF",
                  "## [1.0.0] - 2025-01-31\r\n### Added\r\n- *a*\r\n  b\r\n",
                  {"1.0.0"},
                  "2025-01-31",
                  Sections{{"Added", {"a b"}}}}));

// Line endings must not leak into versions, dates, titles or items, so the same notes are parsed
// twice and compared.
TEST(Changelog, CrlfParsesLikeLf) {
  std::string lf(release_notes());
  std::string crlf;
  // Each LF grows into CR LF and every other character is copied as it is, so the two texts differ
  // in their line ends alone.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = parse(lf), b = parse(crlf);
  // Equal version lists also mean equal lengths, which keeps b[i] within bounds in the loop below.
  ASSERT_EQ(versions(a), versions(b));
  // The JSON form covers the date and sections as well, not just the version compared above.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(to_json(a[i]), to_json(b[i]));
}

TEST(Changelog, CompiledNotesHaveEveryReleaseUpToTheProgramVersion) {
  auto es = parse(release_notes());
  // Pinned to the notes as they stand: adding a release means changing this count and the version
  // below.
  ASSERT_EQ(es.size(), 13u);
  EXPECT_EQ(es.front().version, "0.2.1");
  // The notes run from newest to oldest, so back() is the earliest release.
  EXPECT_FALSE(updater::Version::parse(es.back().version)->pre.empty());  // the first was a pre-release
  for (const auto& e : es) {
    EXPECT_TRUE(e.date) << e.version;
    for (const auto& s : e.sections) {
      EXPECT_FALSE(s.items.empty());
      // strip_inline removes doubled asterisks outside code spans, so one found here means markup
      // reached the text shown to the user.
      for (const auto& item : s.items) EXPECT_EQ(item.find("**"), std::string::npos) << item;
    }
  }
}

}  // namespace
}  // namespace whats_new::changelog
