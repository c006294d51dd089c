/*
 * Checks how clean_text drops control and invisible characters, repairs invalid bytes and cuts
 * long text. The table pins single rules, and the second test moves one character through a long
 * run to compare every position against a simple reference cut.
 */
#include <gtest/gtest.h>

#include "devtools/capture/text.h"

using devtools::capture::clean_text;

namespace {

struct Case {
  const char* name;
  std::string in;
  // Counts kept characters, not bytes, and the ellipsis comes on top: "abc" with a limit of 2
  // becomes three characters.
  size_t max;
  // Lets line feeds and tabs through; a carriage return is dropped either way.
  bool keep;
  std::string want;
};

TEST(CleanText, Table) {
  const Case cases[] = {
      {"cut adds ellipsis", "abc", 2, false, "ab\u2026"},
      {"exact fit", "ab", 2, false, "ab"},
      {"dropped char after the limit adds nothing", "ab\u200B", 2, false, "ab"},
      {"crlf kept as lf", "a\r\nb", 10, true, "a\nb"},
      {"crlf dropped", "a\r\nb", 10, false, "ab"},
      {"tab only with keep", "a\tb", 10, false, "ab"},
      {"tab with keep", "a\tb", 10, true, "a\tb"},
      {"empty", "", 0, false, ""},
      {"limit zero", "x", 0, false, "\u2026"},
      {"passes U+2028 U+2060 U+00AD", "\u2028\u2060\u00AD", 10, false, "\u2028\u2060\u00AD"},
      {"drops bidi and isolates", "a\u202Ab\u2066c\uFEFFd", 10, false, "abcd"},
      {"drops C1 and DEL", std::string("a\x7f") + "\u0085b", 10, false, "ab"},
      {"cuts by character not byte", "\u00e9\u00e9\u00e9", 2, false, "\u00e9\u00e9\u2026"},
      {"invalid byte becomes U+FFFD", "a\xff", 10, false, "a\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.in, c.max, c.keep), c.want) << c.name;
}

// Long ASCII runs are measured by the word: a dropped or multi-byte
// character at any position of a longer text still counts.
TEST(CleanText, OneCharacterAnywhereInALongText) {
  struct Insert {
    std::string in;
    bool kept;
  };
  // Space and tilde are the outermost printable ASCII characters, right beside the dropped 0x1f
  // and 0x7f.
  const Insert inserts[] = {{"\x01", false}, {"\x1f", false},  {"\x7f", false}, {"\u200B", false},
                            {"\t", false},   {"\u00e9", true}, {" ", true},     {"~", true}};
  // Twenty exceeds the limit of 12, so the insert lands before, at and after the cut.
  const std::string base(20, 'a');
  // Steps over continuation bytes, so a two-byte é counts once and 12 characters may take 13
  // bytes.
  auto first12 = [](const std::string& s) {
    size_t i = 0;
    for (int n = 0; i < s.size() && n < 12; ++n)
      for (++i; i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;) ++i;
    return s.substr(0, i);
  };
  for (const auto& ins : inserts)
    for (size_t pos = 0; pos <= base.size(); ++pos) {
      std::string text = base.substr(0, pos) + ins.in + base.substr(pos);
      std::string want = ins.kept ? text : base;
      EXPECT_EQ(clean_text(text, 100, false), want) << pos << " " << ins.in;
      // Cut after 12 characters, the inserted one counted when kept.
      std::string cut = first12(want) + "\u2026";
      EXPECT_EQ(clean_text(text, 12, false), cut) << pos << " " << ins.in;
    }
}

}  // namespace
