// The saved-test file reader: never crash, a refusal always has a text, and
// a file it accepts writes back as one that reads to the same header and
// then writes the same bytes again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devtools/saved/saved.h"

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "saved_test_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = devtools::saved::parse_file(text);
  if (!parsed) {
    if (parsed.error().empty()) fault("a refusal without a text");
    return 0;
  }
  const std::string written = devtools::saved::render(parsed->first, parsed->second);
  auto again = devtools::saved::parse_file(written);
  if (!again) fault("a written test does not read back");
  if (!(again->first == parsed->first)) fault("a written header reads back as another one");
  if (devtools::saved::render(again->first, again->second) != written) fault("a second write differs from the first");
  (void)devtools::saved::credential_refs(parsed->second);
  return 0;
}
