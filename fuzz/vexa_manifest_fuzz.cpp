// Service manifests: any JSON document gives a catalogue entry, and every
// entry made from a manifest survives the cache file's round trip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "agent_runtime/manifest.h"
#include "agent_runtime/registry_file.h"
#include "base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = base::json::parse(text);
  if (!json) return 0;
  auto source = size % 2 ? agent_runtime::ServiceSource::Brisa : agent_runtime::ServiceSource::External;
  auto entry = agent_runtime::parse_manifest("svc", "https://svc.test", *json, source);
  agent_runtime::PersistedRegistry file;
  file.services.emplace_back(entry.id, std::make_shared<const agent_runtime::VexaServiceEntry>(entry));
  auto written = agent_runtime::write_registry(file);
  if (!written || !agent_runtime::read_registry(*written)) {
    std::fprintf(stderr, "vexa_manifest_fuzz: an entry from a manifest does not persist\n");
    std::abort();
  }
  entry.carries_demonstration_data();
  return 0;
}
