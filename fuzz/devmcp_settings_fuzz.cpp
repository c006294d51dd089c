// The developer settings reader: any text is refused with a message or read
// as a record that writes back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devtools/policy/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = devtools::policy::settings_from_text(text);
  if (!read) {
    if (read.error().empty()) std::abort();
    return 0;
  }
  for (const auto& written : {devtools::policy::settings_compact(*read), devtools::policy::settings_pretty(*read)}) {
    auto again = devtools::policy::settings_from_text(written);
    if (!again || !(*again == *read)) std::abort();
  }
  return 0;
}
