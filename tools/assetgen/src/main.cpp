// orvane_assetgen DIST_DIR OUTPUT_CPP: writes the embedded asset table of a
// built interface folder as C++ source.
#include <cstdio>

#include "assetgen.h"
#include "base/fs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvane_assetgen DIST_DIR OUTPUT_CPP\n");
    return 2;
  }
  auto files = assetgen::collect(argv[1]);
  if (!files) {
    std::fprintf(stderr, "orvane_assetgen: %s\n", files.error().c_str());
    return 1;
  }
  auto source = assetgen::generate(*files);
  if (!source) {
    std::fprintf(stderr, "orvane_assetgen: %s\n", source.error().c_str());
    return 1;
  }
  auto written = base::fs::write_atomic(argv[2], *source, {.private_file = false, .flush = false});
  if (!written) {
    std::fprintf(stderr, "orvane_assetgen: cannot write %s: %s\n", argv[2], written.error().c_str());
    return 1;
  }
  return 0;
}
