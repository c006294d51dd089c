// orvane_commandgen OUTPUT_JSON: writes orvane's command list as JSON.
#include <cstdio>

#include "base/fs.h"
#include "commandgen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    // Wrong usage exits with 2 and a failed write with 1, so a calling build step can tell them
    // apart.
    std::fprintf(stderr, "usage: orvane_commandgen OUTPUT_JSON\n");
    return 2;
  }
  // The added newline ends the last line of the file.
  std::string text = commandgen::command_list_json(ipc::command_list()).dump(2) + "\n";
  auto written = base::fs::write_atomic(argv[1], text, {.private_file = false, .flush = false});
  if (!written) {
    std::fprintf(stderr, "orvane_commandgen: cannot write %s: %s\n", argv[1], written.error().c_str());
    return 1;
  }
  return 0;
}
