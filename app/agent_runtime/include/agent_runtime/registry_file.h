#pragma once
// The registry cache file "vexa_registry.json": its own strict reader and the
// pretty writer in the record's key order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_runtime/entry.h"
#include "base/result.h"

namespace agent_runtime {

struct PersistedRegistry {
  // In file order; an id given twice is held once, with the later entry.
  std::vector<std::pair<std::string, EntryPtr>> services;
  std::optional<uint64_t> cached_at;
};

// The whole text as one `PersistedRegistry`. Unlisted keys are skipped at
// every record level; a listed key twice in one record, a wrong type, a
// refused endpoint path, a `source` other than "Brisa"/"External" or text
// after the document fails the whole file.
base::Result<PersistedRegistry> read_registry(std::string_view text);

// Two-space pretty form, `services` then `cached_at` (left out when none),
// every record's keys in declared order. Fails only on text that is not UTF-8.
base::Result<std::string> write_registry(const PersistedRegistry& registry);

// One entry as its record (all 21 keys in order).
Json entry_to_json(const VexaServiceEntry& entry);

}  // namespace agent_runtime
