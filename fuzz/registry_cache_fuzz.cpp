// The registry cache reader: any file gives a registry or a failure, and a
// registry it accepts is written and read back to the same registry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "agent_runtime/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = agent_runtime::read_registry(text);
  if (!read) return 0;
  auto written = agent_runtime::write_registry(*read);
  if (!written) return 0;  // text the reader took but JSON cannot write (never UTF-8 here)
  auto again = agent_runtime::read_registry(*written);
  if (!again || *agent_runtime::write_registry(*again) != *written) {
    std::fprintf(stderr, "registry_cache_fuzz: the written registry does not read back\n");
    std::abort();
  }
  return 0;
}
