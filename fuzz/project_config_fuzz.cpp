// The project configuration reader: never crash, a refusal always has a text,
// and what it accepts is a JSON value the project-file reader accepts too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "devtools/project/config.h"

[[noreturn]] static void fault(const char* what) {
  std::fprintf(stderr, "project_config_fuzz: %s\n", what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = devtools::project::parse_config(text);
  if (!config) {
    if (config.error().empty()) fault("a refusal without a text");
    return 0;
  }
  if (!devtools::project::parse_project_json(text)) fault("a configuration that is not a project file");
  for (const auto& [name, env] : config->envs) {
    (void)env.origin();
    if (!config->env(name)) fault("a listed environment cannot be looked up");
  }
  for (const auto& [id, collection] : config->collections)
    if (!config->collection(id)) fault("a listed collection cannot be looked up");
  return 0;
}
