#pragma once
// The command list as JSON for the interface: each command's name, mode and
// keyed arguments (key, kind, optional, record) in decoding order. Values the
// application supplies are left out; the interface never sends them.
#include <string>

#include "base/json.h"
#include "ipc/commands.h"

namespace commandgen {

// "text", "flag", "u64", "u32", "i64", "f64", "json", "texts", "record" or "records".
std::string kind_of(const ipc::ArgSpec& arg);

// [{"name":…,"mode":"sync"|"async","args":[{"key":…,"kind":…,"optional":…[,"record":…]}]}]
base::json::Json command_list_json(const std::vector<ipc::CommandSpec>& list);

}  // namespace commandgen
