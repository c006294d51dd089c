// The script worker's frames as the desktop reads them: whatever the worker
// writes, in any chunks, the reader hands out whole payloads within the cap
// or one failure, and the payload order does not depend on the chunking.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devtools/sandbox/wire.h"

namespace sb = devtools::sandbox;

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "sandbox_frames_fuzz: %s\n", what);
  std::abort();
}

static std::vector<std::string> read_all(std::string_view bytes, size_t chunk, bool* failed) {
  sb::FrameReader r;
  std::vector<std::string> out;
  *failed = false;
  for (size_t i = 0; i < bytes.size() && !*failed; i += chunk) {
    r.feed(bytes.substr(i, chunk));
    for (;;) {
      auto n = r.next();
      if (n.error) {
        *failed = true;
        break;
      }
      if (!n.payload) break;
      if (n.payload->size() > sb::kMaxFrame) fault("a payload over the cap");
      out.push_back(std::move(*n.payload));
    }
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = 1 + data[0] % 17;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool fa = false, fb = false;
  auto a = read_all(bytes, chunk, &fa);
  auto b = read_all(bytes, bytes.size() + 1, &fb);
  if (fa != fb || a != b) fault("the chunking changed what was read");
  // Re-framing what was read gives the same payloads back.
  std::string again;
  for (const auto& p : a) again += sb::frame(p);
  bool fc = false;
  if (read_all(again, 7, &fc) != a || fc) fault("a written frame read back differently");
  return 0;
}
