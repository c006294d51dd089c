// The frame-file parser of the animated PNG: never crash, never read past the
// input, and whatever it keeps is a usable frame of the input's own bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "devtools/apng/apng.h"

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "apng_parse_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parts = devtools::apng::parse(bytes);
  if (!parts) return 0;
  if (parts->ihdr.size() != 13) fault("kept an IHDR that is not 13 bytes");
  if (parts->idat.empty()) fault("kept a file without image data");
  size_t total = parts->ihdr.size() + (parts->plte ? parts->plte->size() : 0);
  for (const auto& block : parts->idat) total += block.size();
  for (const auto& e : parts->extra) {
    if (e.type.size() != 4 || e.type[0] < 'a' || e.type[0] > 'z') fault("kept a chunk that is not ancillary");
    if (e.type == "acTL" || e.type == "fcTL" || e.type == "fdAT") fault("kept an animation chunk");
    total += e.data.size();
  }
  if (total > size) fault("kept more bytes than the input holds");
  return 0;
}
