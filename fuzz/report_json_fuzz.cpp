// The report.json reader: never crash, and whatever it accepts writes back as
// text that reads to the same record and prints the same bytes again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "devtools/testrun/records.h"

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "report_json_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto report = devtools::testrun::read_report_text(bytes);
  if (!report) {
    if (report.error().empty()) fault("a refusal without a text");
    return 0;
  }
  std::string text = devtools::testrun::report_text(*report);
  auto again = devtools::testrun::read_report_text(text);
  if (!again) fault("a written report does not read back");
  if (!(*again == *report)) fault("a written report reads back as another record");
  if (devtools::testrun::report_text(*again) != text) fault("a second write differs from the first");
  return 0;
}
