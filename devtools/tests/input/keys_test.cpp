#include "devtools/input/keys.h"

#include <gtest/gtest.h>

namespace {

using namespace devtools::input;

KeyStroke ch(std::string c, bool shift = false, bool control = false) {
  KeyStroke k;
  k.text = k.key_text = std::move(c);
  k.shift = shift;
  k.control = control;
  return k;
}
KeyStroke named(uint16_t code, std::string text, bool shift = false) {
  KeyStroke k = ch(std::move(text), shift);
  k.key_code = code;
  return k;
}

TEST(GdkKey, MapsStrokes) {
  KeyStroke ctrl_a = ch("a", false, true);
  ctrl_a.text = "\x01";
  KeyStroke chunk = ch("hello");
  struct Case {
    const char* what;
    KeyStroke stroke;
    GdkKey want;
  };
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
