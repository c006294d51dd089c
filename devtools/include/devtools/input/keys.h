#pragma once
// Key strokes: key combinations and texts turned into strokes, the native-input
// records that carry them, and the stroke to GDK keyval mapping. Pure values,
// no GTK: the keysym numbers are GDK's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace devtools::input {

struct KeyStroke {
  std::string text;       // what the stroke inserts (a control character for Control+letter)
  std::string key_text;   // the key's own characters
  uint16_t key_code = 0;  // named keys only; 0 for characters and text runs
  bool shift = false, control = false, alt = false, meta = false;
};

struct NativeKey {
  uint32_t keyval = 0;
  bool shift = false, control = false, alt = false, meta = false;
  bool operator==(const NativeKey&) const = default;
};

struct Click {
  double x = 0, y = 0;  // CSS pixels from the viewport's top-left corner
  uint8_t count = 1;    // press/release pairs; 0 moves the pointer only
};
struct Keys {
  std::vector<KeyStroke> strokes;
};
using NativeInput = std::variant<Click, Keys>;

struct NativeReport {
  bool app_active = false;
  bool window_focused = false;
  bool on_screen = false;
  bool operator==(const NativeReport&) const = default;
};

// A key event to send, or the text to insert instead.
using GdkKey = std::variant<NativeKey, std::string>;
GdkKey gdk_key(const KeyStroke& stroke);

// A parsed key combination: the stroke with its modifier flags, and the key
// part as the caller wrote it ("ArrowDown", "a", "+").
struct Combo {
  KeyStroke stroke;
  std::string key;
};

inline constexpr std::string_view kKeyHint =
    "use names like Enter, Tab, Escape, Backspace, ArrowDown, PageUp, F5, a single character, with "
    "Shift+/Control+/Alt+/Meta+ prefixes";

// "Shift+Control+a", "Enter", "F5", "+", "Shift++": at most three modifiers
// (ASCII case-insensitive) and a named key or one character. Failures:
// "empty key: {hint}", "unsupported key {quoted}: {hint}", "too many modifiers
// in {quoted}", "unknown modifier {quoted}: {hint}".
base::Result<Combo> parse_combo(std::string_view combo);

// The strokes that type `text`: one per character up to 500 characters, runs of
// at most 64 characters beyond; CR, LF and CR LF give one Enter in a multi-line
// field and nothing in a single-line one. Any other control character fails
// the whole text with the text of control_char_error().
base::Result<std::vector<KeyStroke>> text_strokes(std::string_view text, bool multiline);

// "the text contains the control character U+0009, which a native key stroke
// would not insert as text" (at least four upper-case hex digits).
std::string control_char_error(char32_t c);

// The key code of a printable ASCII character and whether it needs Shift (US
// layout); none outside U+0020..U+007E and for A to Z.
std::optional<std::pair<uint16_t, bool>> stroke_code(char32_t c);
KeyStroke char_stroke(char32_t c);
KeyStroke named(uint16_t key_code, char32_t c);
KeyStroke enter();
KeyStroke backspace();

// Combinations never sent as native input, because a trusted event could reach
// the user's clipboard or the browser's own shortcuts: anything with Meta, and
// the Linux paste keys Control+V (with or without Shift) and Shift+Insert.
bool synthetic_only(const Combo& combo);
// Whether pressing the combination edits the text of a focused field: a
// printable character without Control, Alt or Meta, Backspace or Delete.
bool edits_text(const Combo& combo);

// The refusal in native mode and the note of the synthetic path for such a
// combination.
std::string_view synthetic_only_error(const Combo& combo);
std::string_view synthetic_only_note(const Combo& combo);

}  // namespace devtools::input
