#include "devtools/input/keys.h"

#include <optional>

#include "base/utf8.h"

namespace devtools::input {
namespace {

// GDK keysyms of the named keys, by key code.
uint32_t named_keyval(uint16_t code, bool shift) {
  switch (code) {
    case 0x24:
      return 0xFF0D;  // Return
    case 0x30:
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
      return 0;
  }
}

// The only code point of a UTF-8 text of exactly one character.
std::optional<char32_t> single_char(const std::string& s) {
  if (s.empty()) return std::nullopt;
  auto st = base::utf8::decode(s, 0);
  if (!st.valid || st.len != s.size()) return std::nullopt;
  return st.c;
}

size_t char_count(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += base::utf8::decode(s, i).len) ++n;
  return n;
}

}  // namespace

GdkKey gdk_key(const KeyStroke& k) {
  const std::string& s = k.key_text.empty() ? k.text : k.key_text;
  NativeKey out{0, k.shift, k.control, k.alt, k.meta};
  if (k.key_code == 0 && char_count(s) >= 2) return k.text;
  if (auto c = single_char(s); c && *c >= 0x20 && !(*c >= 0x7F && *c <= 0x9F) && !(*c >= 0xF700 && *c <= 0xF8FF)) {
    char32_t ch = *c;
    if (k.shift && ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
    out.keyval = ch <= 0xFF ? static_cast<uint32_t>(ch) : 0x01000000u + static_cast<uint32_t>(ch);
    return out;
  }
  out.keyval = named_keyval(k.key_code, k.shift);
  if (out.keyval == 0) return k.text;
  return out;
}

}  // namespace devtools::input
