/*
 * Converts key combinations and plain text into KeyStroke values, and those into GDK key events or
 * text to insert. parse_combo() and text_strokes() are the two ways in; both build on
 * char_stroke() and named(), and gdk_key() makes the final form. Keys without a printable
 * character carry a control character or a code from U+F700 up as their text, which is why several
 * tests exclude those ranges. The remaining functions decide whether a combination edits text and
 * whether it may be sent only as a synthetic event.
 */
#include "devtools/input/keys.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "base/quote.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace devtools::input {
namespace {

// GDK keysyms of the named keys, by key code.
uint32_t named_keyval(uint16_t code, bool shift) {
  switch (code) {
    case 0x24:
      return 0xFF0D;  // Return
    case 0x30:
      // Shift+Tab has a keysym of its own, so shift changes the value here and not just the
      // modifier flag.
      return shift ? 0xFE20 : 0xFF09;  // ISO_Left_Tab, Tab
    case 0x35:
      return 0xFF1B;  // Escape
    case 0x33:
      return 0xFF08;  // BackSpace
    case 0x75:
      return 0xFFFF;  // Delete
    case 0x4C:
      return 0xFF8D;  // KP_Enter
    case 0x7E:
      return 0xFF52;  // Up
    case 0x7D:
      return 0xFF54;  // Down
    case 0x7B:
      return 0xFF51;  // Left
    case 0x7C:
      return 0xFF53;  // Right
    case 0x73:
      return 0xFF50;  // Home
    case 0x77:
      return 0xFF57;  // End
    case 0x74:
      return 0xFF55;  // Page_Up
    case 0x79:
      return 0xFF56;  // Page_Down
    case 0x7A:
      return 0xFFBE;  // F1 ...
    case 0x78:
      return 0xFFBF;
    case 0x63:
      return 0xFFC0;
    case 0x76:
      return 0xFFC1;
    case 0x60:
      return 0xFFC2;
    case 0x61:
      return 0xFFC3;
    case 0x62:
      return 0xFFC4;
    case 0x64:
      return 0xFFC5;
    case 0x65:
      return 0xFFC6;
    case 0x6D:
      return 0xFFC7;
    case 0x67:
      return 0xFFC8;
    case 0x6F:
      return 0xFFC9;  // ... F12
    default:
      // Zero means no keysym; gdk_key() then falls back to the stroke's text.
      return 0;
  }
}

// The only code point of a UTF-8 text of exactly one character.
std::optional<char32_t> single_char(const std::string& s) {
  if (s.empty()) return std::nullopt;
  auto st = base::utf8::decode(s, 0);
  // The first character must be valid and span the whole string, so "ab" gives nothing while a
  // single multi-byte character passes.
  if (!st.valid || st.len != s.size()) return std::nullopt;
  return st.c;
}

size_t char_count(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += base::utf8::decode(s, i).len) ++n;
  return n;
}

// Touches ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through lower()
// unchanged.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::vector<char32_t> chars_of(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto st = base::utf8::decode(s, i);
    out.push_back(st.c);
    i += st.len;
  }
  return out;
}

std::string utf8_of(char32_t c) {
  std::string out;
  base::utf8::append(out, c);
  return out;
}

// Key codes of a to z.
constexpr std::array<uint16_t, 26> kLetterCodes = {0x00, 0x0B, 0x08, 0x02, 0x0E, 0x03, 0x05, 0x04, 0x22,
                                                   0x26, 0x28, 0x25, 0x2E, 0x2D, 0x1F, 0x23, 0x0C, 0x0F,
                                                   0x01, 0x11, 0x20, 0x09, 0x0D, 0x07, 0x10, 0x06};

// One key with the characters it gives without and with Shift.
struct PunctKey {
  char plain, shifted;  // shifted 0: none
  uint16_t code;
};
constexpr std::array<PunctKey, 22> kPunctKeys = {{
    {' ', 0, 0x31},    {'`', '~', 0x32}, {'1', '!', 0x12}, {'2', '@', 0x13}, {'3', '#', 0x14},  {'4', '$', 0x15},
    {'5', '%', 0x17},  {'6', '^', 0x16}, {'7', '&', 0x1A}, {'8', '*', 0x1C}, {'9', '(', 0x19},  {'0', ')', 0x1D},
    {'-', '_', 0x1B},  {'=', '+', 0x18}, {'[', '{', 0x21}, {']', '}', 0x1E}, {'\\', '|', 0x2A}, {';', ':', 0x29},
    {'\'', '"', 0x27}, {',', '<', 0x2B}, {'.', '>', 0x2F}, {'/', '?', 0x2C},
}};

// Names are stored in lower case because parse_combo() lowers its input before the lookup. Several
// names may share a key, such as "esc" and "escape".
struct NamedKey {
  std::string_view name;
  char32_t c;
  uint16_t code;
};
constexpr std::array<NamedKey, 21> kNamedKeys = {{
    {"enter", 0x0D, 0x24},      {"return", 0x0D, 0x24},      {"tab", 0x09, 0x30},      {"escape", 0x1B, 0x35},
    {"esc", 0x1B, 0x35},        {"backspace", 0x7F, 0x33},   {"delete", 0xF728, 0x75}, {"space", 0x20, 0x31},
    {"spacebar", 0x20, 0x31},   {"arrowup", 0xF700, 0x7E},   {"up", 0xF700, 0x7E},     {"arrowdown", 0xF701, 0x7D},
    {"down", 0xF701, 0x7D},     {"arrowleft", 0xF702, 0x7B}, {"left", 0xF702, 0x7B},   {"arrowright", 0xF703, 0x7C},
    {"right", 0xF703, 0x7C},    {"home", 0xF729, 0x73},      {"end", 0xF72B, 0x77},    {"pageup", 0xF72C, 0x74},
    {"pagedown", 0xF72D, 0x79},
}};
// F1 to F12, in order.
constexpr std::array<uint16_t, 12> kFunctionCodes = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61,
                                                     0x62, 0x64, 0x65, 0x6D, 0x67, 0x6F};

// A named key by its lower-cased name; "f" and 1 to 12 (leading zeros allowed).
std::optional<KeyStroke> named_key(const std::string& name) {
  for (const NamedKey& k : kNamedKeys)
    if (k.name == name) return named(k.code, k.c);
  if (name.size() < 2 || name[0] != 'f') return std::nullopt;
  std::string_view digits = std::string_view(name).substr(1);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Strips leading zeros: "f05" leaves "5", which gives code 0x60 and character 0xF708. A name
  // with only zeros, such as "f00", is no key.
  size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return std::nullopt;
  digits.remove_prefix(first);
  // Checked before std::stoi, which would throw on a number too long for an int.
  if (digits.size() > 2) return std::nullopt;
  int n = std::stoi(std::string(digits));
  if (n < 1 || n > 12) return std::nullopt;
  return named(kFunctionCodes[static_cast<size_t>(n - 1)], 0xF704 + static_cast<char32_t>(n - 1));
}

struct Modifiers {
  bool shift = false, control = false, alt = false, meta = false;
};

// Expects a lower-case piece and does not trim it, so "Ctrl + a" fails on "ctrl " with its
// trailing space. Repeating a modifier just sets the same flag again.
bool add_modifier(Modifiers& m, const std::string& piece) {
  if (piece == "shift")
    m.shift = true;
  else if (piece == "ctrl" || piece == "control")
    m.control = true;
  else if (piece == "alt" || piece == "opt" || piece == "option")
    m.alt = true;
  else if (piece == "meta" || piece == "cmd" || piece == "command")
    m.meta = true;
  else
    return false;
  return true;
}

bool is_paste(const Combo& c) {
  const KeyStroke& k = c.stroke;
  // Looks at key_text because parse_combo() replaces text for Control with a letter: for Control+V
  // text is 0x16 while key_text is still "v". Shift is not tested, so Control+Shift+V counts as
  // well.
  if (k.control && lower(k.key_text) == "v") return true;
  return k.shift && lower(c.key) == "insert";
}

constexpr size_t kStrokeLimit = 500;  // more characters than this are typed in runs
constexpr size_t kRunLength = 64;

}  // namespace

// Gives the key code and whether Shift is needed: '%' yields 0x17 and true. Capital letters find
// nothing here; char_stroke() handles them first.
std::optional<std::pair<uint16_t, bool>> stroke_code(char32_t c) {
  if (c >= 'a' && c <= 'z') return std::pair{kLetterCodes[c - 'a'], false};
  for (const PunctKey& k : kPunctKeys) {
    if (c == static_cast<unsigned char>(k.plain)) return std::pair{k.code, false};
    // The test for zero keeps U+0000 from matching the space key, which has no shifted character.
    if (k.shifted && c == static_cast<unsigned char>(k.shifted)) return std::pair{k.code, true};
  }
  return std::nullopt;
}

// A character with no key in the tables still gets its text, but its key_code and shift keep their
// defaults.
KeyStroke char_stroke(char32_t c) {
  KeyStroke k;
  k.text = k.key_text = utf8_of(c);
  if (c >= 'A' && c <= 'Z') {
    k.key_code = kLetterCodes[c - 'A'];
    k.shift = true;
  } else if (auto code = stroke_code(c)) {
    k.key_code = code->first;
    k.shift = code->second;
  }
  return k;
}

KeyStroke named(uint16_t key_code, char32_t c) {
  KeyStroke k;
  k.text = k.key_text = utf8_of(c);
  k.key_code = key_code;
  return k;
}

KeyStroke enter() {
  return named(0x24, 0x0D);
}
KeyStroke backspace() {
  return named(0x33, 0x7F);
}

base::Result<Combo> parse_combo(std::string_view combo) {
  std::string_view whole = base::unicode::trim(combo);
  if (whole.empty()) return base::fail(fmt::format("empty key: {}", kKeyHint));
  // Present but empty is different from absent: "+a" has an empty modifier part and is rejected as
  // an unknown modifier, while "a" has none and is accepted.
  std::optional<std::string_view> mods;  // absent: no modifier part at all
  std::string_view key = whole;
  if (whole == "+") {
    // The plus sign is both separator and key, so it is settled before the general split. "+"
    // alone is the key, "ctrl++" is Control with the key "+", and "a+" is rejected because nothing
    // follows the separator.
    key = whole;
  } else if (whole.size() >= 2 && whole.substr(whole.size() - 2) == "++") {
    key = whole.substr(whole.size() - 1);
    mods = whole.substr(0, whole.size() - 2);
  } else if (size_t plus = whole.rfind('+'); plus != std::string_view::npos) {
    mods = whole.substr(0, plus);
    key = whole.substr(plus + 1);
    if (key.empty()) return base::fail(fmt::format("unsupported key {}: {}", base::debug_quoted(whole), kKeyHint));
  }
  Modifiers m;
  if (mods) {
    std::vector<std::string_view> pieces;
    for (size_t from = 0;;) {
      size_t at = mods->find('+', from);
      pieces.push_back(mods->substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
      if (at == std::string_view::npos) break;
      from = at + 1;
    }
    // Counts pieces, not distinct modifiers, so a repeated name uses up one of the three places.
    if (pieces.size() > 3) return base::fail(fmt::format("too many modifiers in {}", base::debug_quoted(whole)));
    for (std::string_view piece : pieces)
      if (!add_modifier(m, lower(piece)))
        return base::fail(fmt::format("unknown modifier {}: {}", base::debug_quoted(piece), kKeyHint));
  }
  std::vector<char32_t> key_chars = chars_of(key);
  KeyStroke stroke;
  // One character is taken as it stands with its case kept, so "A" brings its own Shift. Only
  // longer names are lowered and looked up.
  if (key_chars.size() == 1) {
    stroke = char_stroke(key_chars[0]);
  } else if (auto k = named_key(lower(key))) {
    stroke = std::move(*k);
  } else {
    return base::fail(fmt::format("unsupported key {}: {}", base::debug_quoted(key), kKeyHint));
  }
  // Keeps the Shift the character itself needs, so "ctrl+%" ends up with both Control and Shift.
  stroke.shift = stroke.shift || m.shift;
  stroke.control = m.control;
  stroke.alt = m.alt;
  stroke.meta = m.meta;
  // Control with a letter sends the matching control character as text, so Control+C gives 0x03.
  // key_text keeps the letter for is_paste() and gdk_key().
  if (stroke.control && !stroke.key_text.empty()) {
    char first = ascii_lower(stroke.key_text[0]);
    if (first >= 'a' && first <= 'z') stroke.text = std::string(1, static_cast<char>(first - 'a' + 1));
  }
  return Combo{std::move(stroke), std::string(key)};
}

std::string control_char_error(char32_t c) {
  return fmt::format(
      "the text contains the control character U+{:04X}, which a native key stroke would not insert as text",
      static_cast<uint32_t>(c));
}

base::Result<std::vector<KeyStroke>> text_strokes(std::string_view text, bool multiline) {
  std::vector<char32_t> chars = chars_of(text);
  // The whole text is checked before any stroke is built, so an error never comes with partial
  // output. Tab is among the rejected characters; carriage return and line feed pass on to the
  // loop below.
  for (char32_t c : chars)
    if ((c < 0x20 && c != '\r' && c != '\n') || (c >= 0x7F && c <= 0x9F)) return base::fail(control_char_error(c));
  // Text of 500 characters still gets one stroke each. At 501 without line breaks it becomes seven
  // runs of 64 and one of 53, eight strokes in all.
  const bool runs = chars.size() > kStrokeLimit;
  std::vector<KeyStroke> out;
  std::string run;
  size_t run_chars = 0;
  auto flush = [&] {
    if (run.empty()) return;
    KeyStroke k;
    k.text = k.key_text = std::move(run);
    out.push_back(std::move(k));
    // A moved-from string has no guaranteed content, so it is cleared before it is filled again.
    run.clear();
    run_chars = 0;
  };
  bool after_cr = false;
  for (char32_t c : chars) {
    bool was_cr = after_cr;
    after_cr = c == '\r';
    if (c == '\n' || c == '\r') {
      // A carriage return followed by a line feed makes one Enter, not two. Without multiline,
      // line breaks are dropped and the text on either side is joined.
      if (!multiline || (c == '\n' && was_cr)) continue;
      // The pending run must go out before Enter, or the line break would come ahead of the text
      // it follows.
      flush();
      out.push_back(enter());
    } else if (!runs) {
      out.push_back(char_stroke(c));
    } else {
      base::utf8::append(run, c);
      if (++run_chars == kRunLength) flush();
    }
  }
  // Sends the last run, which is usually shorter than kRunLength.
  flush();
  return out;
}

bool edits_text(const Combo& combo) {
  const KeyStroke& k = combo.stroke;
  // These two count as edits whatever modifiers are held, so they are tested before the modifier
  // check.
  if (k.key_code == 0x33 || k.key_code == 0x75) return true;  // Backspace, Delete
  if (k.control || k.alt || k.meta) return false;
  auto c = single_char(k.key_text);
  // Excludes control characters and the U+F700 to U+F8FF codes that stand for arrows and other
  // named keys. Enter and Tab therefore do not count as edits.
  return c && *c >= 0x20 && !(*c >= 0x7F && *c <= 0x9F) && !(*c >= 0xF700 && *c <= 0xF8FF);
}

bool synthetic_only(const Combo& combo) {
  return combo.stroke.meta || is_paste(combo);
}

// Call this only when synthetic_only() is true; a combination that is neither Cmd nor paste would
// also get the paste text. Cmd is tested first, so Cmd with a paste key is explained by Cmd.
std::string_view synthetic_only_error(const Combo& combo) {
  if (combo.stroke.meta) return "Cmd combinations are never sent as native input";
  return "paste keys (Control+V, Control+Shift+V, Shift+Insert) are never sent as native input";
}

std::string_view synthetic_only_note(const Combo& combo) {
  if (combo.stroke.meta)
    return "Cmd combinations are sent as synthetic events, so they cannot paste the user's clipboard or reach "
           "Orvane's own shortcuts";
  return "paste keys (Control+V, Control+Shift+V, Shift+Insert) are sent as synthetic events, so they cannot paste "
         "the user's clipboard";
}

// Returns a key event where a keysym exists and otherwise the text to insert. key_text is
// preferred because text may hold a control character: Control+C becomes the keysym of "c" with
// the control flag set.
GdkKey gdk_key(const KeyStroke& k) {
  const std::string& s = k.key_text.empty() ? k.text : k.key_text;
  NativeKey out{0, k.shift, k.control, k.alt, k.meta};
  // Catches the runs made by text_strokes(). Key code 0 alone would not do as a test, because it
  // is also the code of the letter a.
  if (k.key_code == 0 && char_count(s) >= 2) return k.text;
  if (auto c = single_char(s); c && *c >= 0x20 && !(*c >= 0x7F && *c <= 0x9F) && !(*c >= 0xF700 && *c <= 0xF8FF)) {
    char32_t ch = *c;
    // "shift+a" reaches here with the text "a", so the keysym is raised to 0x41 to agree with the
    // shift flag.
    if (k.shift && ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
    // Up to U+00FF the keysym equals the code point; above that GDK adds 0x01000000, so U+20AC
    // becomes 0x010020AC.
    out.keyval = ch <= 0xFF ? static_cast<uint32_t>(ch) : 0x01000000u + static_cast<uint32_t>(ch);
    return out;
  }
  // Keys left over here have no printable character and are found by key code. The space key has
  // already returned above as character 0x20.
  out.keyval = named_keyval(k.key_code, k.shift);
  if (out.keyval == 0) return k.text;
  return out;
}

}  // namespace devtools::input
