#pragma once
// Native-input records and the key-stroke to GDK keyval mapping. Plain values,
// no GTK: the keysym numbers are GDK's.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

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

}  // namespace devtools::input
