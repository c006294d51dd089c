// The console cutter: lines from a script (any bytes) are stored well-formed,
// at most the line cap plus the marker, within the line and character
// totals, and every line is either stored or counted as dropped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devtools/sandbox/wire.h"

namespace sb = devtools::sandbox;

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "sandbox_console_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  sb::LogLimits limits{1u + data[0] % 8, 1u + data[1] % 40, 1u + data[2] % 200};
  sb::LogStore store(limits);
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  uint64_t lines = 0;
  while (!rest.empty()) {
    size_t cut = rest.find('\n');
    std::string_view line = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (lines % 2 == 0)
      store.add("log", line);
    else
      store.add_line(line);
    ++lines;
  }
  if (store.lines().size() + store.dropped() != lines) fault("a line was neither stored nor dropped");
  if (store.lines().size() > limits.max_lines) fault("more lines than the cap");
  uint64_t total = 0;
  for (const auto& l : store.lines()) {
    if (sb::well_formed(l) != l) fault("a stored line is not well-formed");
    uint64_t n = sb::char_count(l);
    if (n > limits.max_line_chars + 1) fault("a line over its cap");
    total += n;
  }
  if (total != store.chars() || total > limits.max_chars) fault("the character total is wrong");
  return 0;
}
