// libFuzzer target: the Chromium-family "Bookmarks" JSON reader and the
// "Local State" profile names.
#include <cstdint>
#include <string_view>

#include "base/unicode.h"
#include "bookmarks/chromium.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!base::unicode::is_valid_utf8(text)) return 0;  // the reader refuses such files before parsing
  (void)bookmarks::chromium::parse(text);
  (void)bookmarks::chromium::profile_names(text);
  return 0;
}
