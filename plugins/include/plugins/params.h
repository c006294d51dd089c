#pragma once
// What an action call's parameters become on the wire: the path with its
// ":name" segments filled, the query pairs of a GET action, and the checks of
// "playback.control" for music and video plugins. Pure functions.
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "plugins/client.h"
#include "plugins/error.h"
#include "plugins/manifest.h"

namespace plugins::broker {

// Parameter name to value, in byte order of the names.
using Params = std::map<std::string, base::json::Json>;

inline constexpr size_t kQueryValueCap = 2048;
inline constexpr uint64_t kPageCap = 200;
inline constexpr size_t kPathValueCap = 512;

// The path with every ":name" segment replaced by that parameter's value;
// the parameters used are taken out of `params`.
PResult<std::string> fill_path(const std::string& path, Params& params);
// The query pairs of a GET action, in name order; "limit" is capped at the
// page size.
PResult<client::Query> query_of(const Params& params, const manifest::PluginManifest& manifest);
// The parameters of "playback.control" against the type's verbs, the
// manifest's own list and the current item's length.
PResult<void> check_control(const manifest::PluginManifest& manifest, const Params& params,
                            const std::optional<base::json::Json>& state);

}  // namespace plugins::broker
