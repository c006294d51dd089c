#pragma once
// What a script sees besides plain JavaScript, from the native side: the
// function map of `orvane`, the help texts, run ids and the result cap.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "devtools/policy/settings.h"
#include "devtools/sandbox/sandbox.h"

namespace devtools::script {

inline constexpr size_t kResultCap = 20000;
inline constexpr uint64_t kDefaultTimeoutMs = 30000;
inline constexpr uint64_t kMaxTimeoutMs = 120000;

// snake_case to camelCase: underscores dropped, an ASCII letter after one upper-cased.
std::string camel(std::string_view name);
// Every tool but run_script by its camelCase name, then the aliases network,
// console, verifyText and fill: 47 pairs.
const sandbox::Functions& api_functions();
// 8 lowercase hexadecimal characters from the system's random source (zeros when it fails).
std::string run_id();

// The value, or the first 20,000 characters of its compact JSON as a string and true.
std::pair<base::json::Json, bool> capped_result(base::json::Json value);

// The help text of a topic (none or blank: the overview) under the settings a run started with.
std::string help(std::optional<std::string> topic, const policy::Settings& settings);

}  // namespace devtools::script
