// The performance record reader: never crash, and a record read back from
// what the writers made of it is the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "devtools/perf/record.h"

namespace pf = devtools::perf;

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "perf_record_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = pf::read_record_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  auto again = pf::read_record_text(pf::to_compact(*record));
  if (!again) fault("the compact text of a record does not read back");
  // NaN never comes out of JSON, so equality must hold.
  if (!(*again == *record)) fault("a record changed on its way through the compact text");
  auto value = pf::read_record(pf::to_value(*record));
  if (!value || !(*value == *record)) fault("a record changed on its way through the in-memory value");
  return 0;
}
