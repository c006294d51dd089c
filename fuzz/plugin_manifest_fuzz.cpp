// The plugin manifest reader with its checks, conformance and the summary:
// any body gives a manifest or one message, never a crash; a manifest that
// reads passes its checks against its own id and type or fails with a
// message that names the plugin.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "plugins/conformance.h"
#include "plugins/manifest.h"
#include "plugins/records.h"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "plugin_manifest_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plugins;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto read = manifest::read_manifest(body);
  auto parsed = manifest::PluginManifest::parse(body, "fuzz", "music");
  if (!read) {
    if (read.error().find(" at line ") == std::string::npos) fault("reader message without a position");
    if (parsed) fault("parse passed a body the reader refused");
    return 0;
  }
  const auto& m = *read;
  auto checked = m.validate(m.service_id, m.plugin.type);
  if (!checked && checked.error().message().empty()) fault("empty check message");
  auto gaps = conformance::conformance(m);
  auto type = conformance::effective_type(m, gaps);
  for (const auto& g : gaps)
    if ((g.kind == conformance::GapKind::missing_required || g.kind == conformance::GapKind::missing_required_verb) &&
        type != PluginType::generic)
      fault("a required gap kept the declared type");
  for (const auto& name : m.actions) {
    auto r = m.resolve(name);
    if (r && (r->action != name || r->scopes.size() > 2)) fault("resolution is inconsistent");
    if (r && records::canonical_action(&m, r->path).empty()) fault("empty canonical action");
  }
  records::EntryView entry;
  entry.manifest = std::make_shared<const manifest::PluginManifest>(m);
  entry.gaps = gaps;
  entry.effective_type = type;
  auto summary = records::summarize(m.service_id, &entry, nullptr);
  (void)base::json::dump(records::to_json(summary));
  m.control_verbs();
  return 0;
}
