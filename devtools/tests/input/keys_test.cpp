/*
 * Checks how key input is translated: a KeyStroke into a GDK key value or plain text, a typed
 * combination such as Shift+Tab into a KeyStroke, and a text into a list of strokes. The closing
 * test covers which combinations must go out as synthetic events. Most tests walk a table of
 * inputs and expected results, and the streamed label or combination names the row that failed.
 * Strokes for gdk_key are built by hand, so its table does not depend on parse_combo, while the
 * synthetic-event checks take most of their input from parse_combo.
 */
#include "devtools/input/keys.h"

#include <gtest/gtest.h>

namespace {

using namespace devtools::input;

// Gives text and key_text the same string and leaves key_code, alt and meta at the struct's
// defaults. The assignment runs right to left: c is moved into key_text, which is then copied into
// text.
KeyStroke ch(std::string c, bool shift = false, bool control = false) {
  KeyStroke k;
  k.text = k.key_text = std::move(c);
  k.shift = shift;
  k.control = control;
  return k;
}
// Adds a key code to what ch() builds. devtools::input has a function of the same name, so a call
// meant for that one has to be qualified, as in the Insert case near the end.
KeyStroke named(uint16_t code, std::string text, bool shift = false) {
  KeyStroke k = ch(std::move(text), shift);
  k.key_code = code;
  return k;
}

TEST(GdkKey, MapsStrokes) {
  KeyStroke ctrl_a = ch("a", false, true);
  // Control+a carries the control character as text while key_text stays "a". The expected 0x61
  // can therefore come only from key_text.
  ctrl_a.text = "\x01";
  KeyStroke chunk = ch("hello");
  struct Case {
    const char* what;
    KeyStroke stroke;
    GdkKey want;
  };
  // The first rows expect a NativeKey and the last four a std::string, the fallback when no key
  // value applies. U+00E9 maps to its own number, while the euro sign U+20AC gets 0x01000000 added
  // and becomes 0x010020AC. Enter and keypad Enter share the text "\r" but have codes 0x24 and
  // 0x4C, so the code must be looked at before the text.
  for (const Case& c : {
           Case{"a", ch("a"), NativeKey{0x61}},
           Case{"Shift+a", ch("a", true), NativeKey{0x41, true}},
           Case{"Control+a uses the key text", ctrl_a, NativeKey{0x61, false, true}},
           Case{"space", named(0x31, " "), NativeKey{0x20}},
           Case{"e acute", ch("\xc3\xa9"), NativeKey{0xE9}},
           Case{"euro", ch("\xe2\x82\xac"), NativeKey{0x010020AC}},
           Case{"Enter", named(0x24, "\r"), NativeKey{0xFF0D}},
           Case{"Tab", named(0x30, "\t"), NativeKey{0xFF09}},
           Case{"Shift+Tab", named(0x30, "\t", true), NativeKey{0xFE20, true}},
           Case{"Backspace", named(0x33, "\x7f"), NativeKey{0xFF08}},
           Case{"Escape", named(0x35, "\x1b"), NativeKey{0xFF1B}},
           Case{"ArrowDown", named(0x7D, "\xef\x9c\x81"), NativeKey{0xFF54}},
           Case{"F5", named(0x60, "\xef\x9c\x88"), NativeKey{0xFFC2}},
           Case{"F12", named(0x6F, "\xef\x9c\x8f"), NativeKey{0xFFC9}},
           Case{"keypad Enter", named(0x4C, "\r"), NativeKey{0xFF8D}},
           Case{"text run", chunk, std::string("hello")},
           Case{"unknown code", named(0x99, "\x01"), std::string("\x01")},
           Case{"control character without code", ch("\x02"), std::string("\x02")},
           Case{"private-use character", ch("\xef\x9c\x80"), std::string("\xef\x9c\x80")},
       }) {
    EXPECT_EQ(gdk_key(c.stroke), c.want) << c.what;
  }
}

}  // namespace

namespace {

using namespace devtools::input;

// A std::string, so that the table of refusals can append it to a literal with +.
const std::string kHint(kKeyHint);

// The expected stroke, flattened in the order the rows list it: both texts, the code, four
// modifier flags, then the key name. key keeps the spelling of the input, so "ENTER" and "Down"
// are expected unchanged.
struct Want {
  std::string text, key_text;
  uint16_t code;
  bool shift, control, alt, meta;
  std::string key;
};

TEST(ParseCombo, AcceptsCombinations) {
  struct Case {
    const char* combo;
    Want want;
  };
  // Control turns letters into control characters: "z" is 0x7A, and its low five bits give 0x1A.
  // "1" and "[" keep their own text. A capital or shifted symbol sets shift by itself, so
  // "control+A" has shift although nobody named it. Code 0x00 belongs to "a" but also appears for
  // U+00E9, which has no code, so 0x00 alone does not identify a key. "F012" is read as the number
  // 12.
  for (const Case& c : {
           Case{"+", {"+", "+", 0x18, true, false, false, false, "+"}},
           Case{"Shift++", {"+", "+", 0x18, true, false, false, false, "+"}},
           Case{"  Control+a \t", {"\x01", "a", 0x00, false, true, false, false, "a"}},
           Case{"control+A", {"\x01", "A", 0x00, true, true, false, false, "A"}},
           Case{"Ctrl+z", {"\x1a", "z", 0x06, false, true, false, false, "z"}},
           Case{"Control+1", {"1", "1", 0x12, false, true, false, false, "1"}},
           Case{"Shift+Control+a", {"\x01", "a", 0x00, true, true, false, false, "a"}},
           Case{"SHIFT+shift+a", {"a", "a", 0x00, true, false, false, false, "a"}},
           Case{"Opt+Cmd+ArrowDown", {"\xef\x9c\x81", "\xef\x9c\x81", 0x7D, false, false, true, true, "ArrowDown"}},
           Case{"option+command+Down", {"\xef\x9c\x81", "\xef\x9c\x81", 0x7D, false, false, true, true, "Down"}},
           Case{"Alt+meta+x", {"x", "x", 0x07, false, false, true, true, "x"}},
           Case{"ENTER", {"\r", "\r", 0x24, false, false, false, false, "ENTER"}},
           Case{"return", {"\r", "\r", 0x24, false, false, false, false, "return"}},
           Case{"Shift+Tab", {"\t", "\t", 0x30, true, false, false, false, "Tab"}},
           Case{"Esc", {"\x1b", "\x1b", 0x35, false, false, false, false, "Esc"}},
           Case{"Backspace", {"\x7f", "\x7f", 0x33, false, false, false, false, "Backspace"}},
           Case{"Delete", {"\xef\x9c\xa8", "\xef\x9c\xa8", 0x75, false, false, false, false, "Delete"}},
           Case{"Spacebar", {" ", " ", 0x31, false, false, false, false, "Spacebar"}},
           Case{"Up", {"\xef\x9c\x80", "\xef\x9c\x80", 0x7E, false, false, false, false, "Up"}},
           Case{"PageDown", {"\xef\x9c\xad", "\xef\x9c\xad", 0x79, false, false, false, false, "PageDown"}},
           Case{"F5", {"\xef\x9c\x88", "\xef\x9c\x88", 0x60, false, false, false, false, "F5"}},
           Case{"f12", {"\xef\x9c\x8f", "\xef\x9c\x8f", 0x6F, false, false, false, false, "f12"}},
           Case{"F012", {"\xef\x9c\x8f", "\xef\x9c\x8f", 0x6F, false, false, false, false, "F012"}},
           Case{"F1", {"\xef\x9c\x84", "\xef\x9c\x84", 0x7A, false, false, false, false, "F1"}},
           Case{"\xc3\xa9", {"\xc3\xa9", "\xc3\xa9", 0x00, false, false, false, false, "\xc3\xa9"}},
           Case{"?", {"?", "?", 0x2C, true, false, false, false, "?"}},
           Case{"Control+[", {"[", "[", 0x21, false, true, false, false, "["}},
       }) {
    auto got = parse_combo(c.combo);
    // ASSERT ends the test here on a refusal, because got-> below needs a value. The streamed
    // got.error() is evaluated only when the assertion fails, which is when an error exists.
    ASSERT_TRUE(got) << c.combo << ": " << got.error();
    const KeyStroke& k = got->stroke;
    EXPECT_EQ(k.text, c.want.text) << c.combo;
    EXPECT_EQ(k.key_text, c.want.key_text) << c.combo;
    EXPECT_EQ(k.key_code, c.want.code) << c.combo;
    EXPECT_EQ(k.shift, c.want.shift) << c.combo;
    EXPECT_EQ(k.control, c.want.control) << c.combo;
    EXPECT_EQ(k.alt, c.want.alt) << c.combo;
    EXPECT_EQ(k.meta, c.want.meta) << c.combo;
    EXPECT_EQ(got->key, c.want.key) << c.combo;
  }
}

// The order of the checks is part of the contract. "Shift+Nope+Alt+Meta+a" has both four modifiers
// and an unknown one, and the count is reported first. That message also comes without the hint.
TEST(ParseCombo, RefusesWithTheMessageOfTheFirstFault) {
  struct Case {
    const char* combo;
    std::string error;
  };
  // A final "+" is the key only when it stands alone or follows a separator. "++" is thus the key
  // "+" behind an empty modifier, while "Shift+" is quoted whole as an unsupported key. Only the
  // outer blanks are trimmed, including U+3000, so "Shift + a" fails on "Shift " with its space.
  // The long F number checks that overflow is refused like F13, and quotes inside a key are
  // escaped in the message.
  for (const Case& c : {
           Case{"", "empty key: " + kHint},
           Case{" \t\u3000", "empty key: " + kHint},
           Case{"++", "unknown modifier \"\": " + kHint},
           Case{"Shift+", "unsupported key \"Shift+\": " + kHint},
           Case{"a+b", "unknown modifier \"a\": " + kHint},
           Case{"Foo+Bar", "unknown modifier \"Foo\": " + kHint},
           Case{"Shift + a", "unknown modifier \"Shift \": " + kHint},
           Case{"Shift++a", "unknown modifier \"\": " + kHint},
           Case{"Shift+Control+Alt+Meta+a", "too many modifiers in \"Shift+Control+Alt+Meta+a\""},
           Case{"Shift+Nope+Alt+Meta+a", "too many modifiers in \"Shift+Nope+Alt+Meta+a\""},
           Case{"F0", "unsupported key \"F0\": " + kHint},
           Case{"F13", "unsupported key \"F13\": " + kHint},
           Case{"Fx", "unsupported key \"Fx\": " + kHint},
           Case{"F99999999999999999999999", "unsupported key \"F99999999999999999999999\": " + kHint},
           Case{"PgUp", "unsupported key \"PgUp\": " + kHint},
           Case{"Shift+Del", "unsupported key \"Del\": " + kHint},
           Case{"Ins", "unsupported key \"Ins\": " + kHint},
           Case{"Control+ab\"c", "unsupported key \"ab\\\"c\": " + kHint},
       }) {
    auto got = parse_combo(c.combo);
    ASSERT_FALSE(got) << c.combo;
    EXPECT_EQ(got.error(), c.error) << c.combo;
  }
}

// Flattens strokes for comparison. The bar after each stroke makes the boundaries visible: "a|b|"
// is two strokes, "ab|" would be one run. Enter is recognised by its code and spelled out, since
// its text is a bare "\r".
std::string joined(const std::vector<KeyStroke>& strokes) {
  std::string out;
  for (const KeyStroke& k : strokes) out += (k.key_code == 0x24 ? std::string("<Enter>") : k.text) + "|";
  return out;
}

TEST(TextStrokes, TypesCharactersAndLineBreaks) {
  struct Case {
    const char* what;
    std::string text;
    bool multiline;
    std::string want;
  };
  // CR LF counts as one line break, but LF CR and CR CR count as two. In a single-line field
  // breaks are dropped rather than refused, so a text of nothing but breaks gives an empty list
  // and still succeeds.
  for (const Case& c : {
           Case{"empty", "", true, ""},
           Case{"CR LF into a multi-line field", "a\r\nb", true, "a|<Enter>|b|"},
           Case{"CR LF into a single-line field", "a\r\nb", false, "a|b|"},
           Case{"LF CR gives two", "a\n\rb", true, "a|<Enter>|<Enter>|b|"},
           Case{"CR CR gives two", "\r\r", true, "<Enter>|<Enter>|"},
           Case{"only line breaks, single line", "\n\r\n", false, ""},
           Case{"non-ASCII", "\xc3\xa9\xe2\x82\xac", false, "\xc3\xa9|\xe2\x82\xac|"},
       }) {
    auto got = text_strokes(c.text, c.multiline);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(joined(*got), c.want) << c.what;
  }
  auto upper = text_strokes("A!", false);
  ASSERT_TRUE(upper);
  // "A" uses the code of "a" plus shift, and "!" uses 0x12, the code of "1", plus shift.
  EXPECT_EQ((*upper)[0].key_code, 0x00);
  EXPECT_TRUE((*upper)[0].shift);
  EXPECT_EQ((*upper)[1].key_code, 0x12);
  EXPECT_TRUE((*upper)[1].shift);
}

TEST(TextStrokes, RefusesControlCharacters) {
  struct Case {
    std::string text;
    const char* code;
  };
  // Covers U+0000 to U+001F, U+007F and the range U+0080 to U+009F, which takes two bytes in
  // UTF-8. The explicit length 3 keeps the NUL, where a plain literal would end at "x". With two
  // offenders the first one is named, as four upper-case hex digits.
  for (const Case& c : {
           Case{"a\tb", "0009"},
           Case{std::string("x\0y", 3), "0000"},
           Case{"\x1b", "001B"},
           Case{"ok\x7f", "007F"},
           Case{"\xc2\x80", "0080"},
           Case{"\xc2\x9f then \t", "009F"},
       }) {
    auto got = text_strokes(c.text, true);
    ASSERT_FALSE(got) << c.code;
    EXPECT_EQ(got.error(), std::string("the text contains the control character U+") + c.code +
                               ", which a native key stroke would not insert as text");
  }
  EXPECT_TRUE(text_strokes("\xc2\xa0", false));  // U+00A0 is printable
}

TEST(TextStrokes, LongTextsGoInRuns) {
  // Up to 500 characters are typed one stroke each. One more switches the whole text to runs of
  // 64: 501 = 7 * 64 + 53, hence eight strokes.
  auto five_hundred = text_strokes(std::string(500, 'x'), false);
  ASSERT_TRUE(five_hundred);
  EXPECT_EQ(five_hundred->size(), 500u);

  auto long_text = text_strokes(std::string(501, 'x'), false);
  ASSERT_TRUE(long_text);
  ASSERT_EQ(long_text->size(), 8u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ((*long_text)[i].text, std::string(64, 'x'));
  EXPECT_EQ(long_text->back().text, std::string(53, 'x'));
  EXPECT_EQ(long_text->back().key_code, 0);

  // Runs count characters, not bytes; a line break ends the run early.
  std::string text = std::string(70, 'a') + "\n" + std::string(440, 'b') + "\xc3\xa9";
  auto multi = text_strokes(text, true);
  ASSERT_TRUE(multi);
  std::vector<std::string> got;
  for (const KeyStroke& k : *multi) got.push_back(k.key_code == 0x24 ? "<Enter>" : k.text);
  // The 70 a's split into 64 and 6 because the break closes the run. After it come 441 characters:
  // six runs of 64 make 384, and the remaining 57 are 56 b's and the accented letter.
  std::vector<std::string> want = {std::string(64, 'a'), std::string(6, 'a'), "<Enter>"};
  for (int i = 0; i < 6; ++i) want.push_back(std::string(64, 'b'));
  want.push_back(std::string(56, 'b') + "\xc3\xa9");
  EXPECT_EQ(got, want);
}

TEST(KeyStrokes, EnterAndBackspace) {
  EXPECT_EQ(enter().key_code, 0x24);
  EXPECT_EQ(enter().text, "\r");
  EXPECT_EQ(backspace().key_code, 0x33);
  EXPECT_EQ(backspace().key_text, "\x7f");
  EXPECT_EQ(gdk_key(backspace()), GdkKey(NativeKey{0xFF08}));
  // stroke_code has no entry for a capital, although text_strokes gives "A" a code and shift, so
  // letter case is handled outside stroke_code.
  EXPECT_FALSE(stroke_code('A'));
  EXPECT_FALSE(stroke_code(0x7F));
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(stroke_code('~'), (std::pair<uint16_t, bool>{0x32, true}));
}

TEST(SyntheticOnly, MetaAndPasteKeysNeverGoNative) {
  struct Case {
    const char* combo;
    bool synthetic_only;
    bool cmd;
  };
  // Meta makes a combination synthetic whatever the key. Control does so with v in either case,
  // even with Shift or Alt added, but not with c. The cmd column tells which message is expected
  // and is read only for rows that are synthetic.
  for (const Case& c : {
           Case{"Meta+a", true, true},
           Case{"Cmd+Shift+v", true, true},
           Case{"Control+V", true, false},
           Case{"Control+v", true, false},
           Case{"Control+Shift+V", true, false},
           Case{"Ctrl+Alt+v", true, false},
           Case{"Control+c", false, false},
           Case{"Shift+v", false, false},
           Case{"v", false, false},
           Case{"Enter", false, false},
       }) {
    auto combo = parse_combo(c.combo);
    ASSERT_TRUE(combo) << c.combo;
    EXPECT_EQ(synthetic_only(*combo), c.synthetic_only) << c.combo;
    if (!c.synthetic_only) continue;
    EXPECT_EQ(synthetic_only_error(*combo).starts_with("Cmd combinations"), c.cmd) << c.combo;
    EXPECT_EQ(synthetic_only_note(*combo).starts_with("Cmd combinations"), c.cmd) << c.combo;
  }
  // Insert has no name of its own, but a combination that names it is a paste key too.
  Combo shift_insert{devtools::input::named(0, U'I'), "Insert"};
  shift_insert.stroke.shift = true;
  EXPECT_TRUE(synthetic_only(shift_insert));
  shift_insert.stroke.shift = false;
  EXPECT_FALSE(synthetic_only(shift_insert));
  auto meta = parse_combo("Meta+a");
  // The note and the error are separate texts that merely start alike, so both are compared in
  // full.
  EXPECT_EQ(synthetic_only_note(*meta),
            "Cmd combinations are sent as synthetic events, so they cannot paste the user's clipboard or reach "
            "Orvane's own shortcuts");
  EXPECT_EQ(synthetic_only_error(*meta), "Cmd combinations are never sent as native input");
}

}  // namespace
