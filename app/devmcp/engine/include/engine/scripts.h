#pragma once
// The two page scripts compiled into the program (the capture script for the
// page's own world, the agent library for the isolated world) and the native
// routines that prepare them and read their answers.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace engine::scripts {

// The isolated script world of the agent library.
inline constexpr const char* kWorld = "orvane-devmcp";

// Capture settings of one tab.
struct CaptureConfig {
  uint32_t slow_api_ms = 1500;
  bool bodies = false;
  bool full = true;

  // {"bodies","full","slowApiMs"}: the CFG literal of the script.
  std::string cfg_json() const;
  // {"bodies","enabled":true,"full","slowApiMs"} for the page's configure().
  std::string configure_json() const;
};

// The capture script as compiled in, with its two placeholder lines.
std::string_view capture_script();
// The capture script with KEY and CFG filled in.
std::string capture_source(std::string_view key, const CaptureConfig& config);

// The agent library as compiled in.
std::string_view agent_library();
// The library text, a line feed and the call line: the body that runs one
// operation with the string arguments `op` and `args`.
const std::string& agent_call_body();

// The library's answer envelope: the operation's value (null when absent) or
// its error text, cleaned to 500 characters.
base::Result<base::json::Json> parse_op_result(std::string_view text);

}  // namespace engine::scripts
