// The run-history line reader: never crash, and an entry it accepts writes
// back as a line that reads to the same entry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "devtools/history/history.h"

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "history_line_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto entry = devtools::history::HistoryEntry::parse(line);
  if (!entry) return 0;
  auto again = devtools::history::HistoryEntry::parse(base::json::dump(entry->to_json()));
  if (!again) fault("a written entry does not read back");
  if (!(*again == *entry)) fault("a written entry reads back as another one");
  (void)devtools::history::line(*entry);
  return 0;
}
