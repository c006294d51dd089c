// The resource URI parsers: what they accept is exactly what the builders make.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devtools/server/resources.h"
#include "devtools/testrun/runs.h"

// Gives one URI to both parsers and rebuilds it from what each accepts, so a second spelling of
// the same resource aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view uri(reinterpret_cast<const char*>(data), size);
  auto tab = devtools::server::tab_of_errors_resource(uri);
  if (tab &&
      (tab->empty() || tab->find('/') != std::string::npos || devtools::server::errors_resource_uri(*tab) != uri))
    std::abort();
  // The run id must also pass valid_run_id, besides rebuilding the same URI.
  auto run = devtools::server::test_run_of_resource(uri);
  if (run && (!devtools::testrun::valid_run_id(*run) || devtools::server::test_run_resource_uri(*run) != uri))
    std::abort();
  // No URI may belong to both kinds.
  if (tab && run) std::abort();
  return 0;
}
