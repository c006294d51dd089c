// Key combinations: never crash, and a parsed combination maps to a key event
// or a text without failing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "devtools/input/keys.h"

namespace in = devtools::input;

// Parses the bytes as a combination, then checks that the stroke's fields agree with each other
// and with the input. A refusal only needs a message. The key mappings at the end run for their
// lack of crashes, not for their results.
[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "parse_combo_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto combo = in::parse_combo(text);
  if (!combo) {
    if (combo.error().empty()) fault("an empty refusal");
    return 0;
  }
  const in::KeyStroke& k = combo->stroke;
  if (combo->key.empty() || k.key_text.empty() || k.text.empty()) fault("a combination without a key");
  // The key must appear in the input byte for byte, so a parser that changed its case would fault
  // here.
  if (text.find(combo->key) == std::string_view::npos) fault("the key is not part of the combination");
  char first = k.key_text[0];
  bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  // The letters map to 1 through 26, so Control with C must give the single byte 3.
  if (k.control && letter && (k.text.size() != 1 || k.text[0] < 1 || k.text[0] > 26))
    fault("Control and a letter must give its control character");
  if (!k.control && k.text != k.key_text) fault("text differs from key_text without Control");
  (void)in::gdk_key(k);
  (void)in::synthetic_only(*combo);
  return 0;
}
