/*
 * Builds the JavaScript that is put into pages and reads back the results of agent calls. The
 * capture script gets its key and settings by replacing two placeholder lines, while the agent
 * library is followed by a line that calls it with op and args. Results arrive as JSON text and
 * become either a value or an error.
 */
#include "engine/scripts.h"

#include "devtools/capture/text.h"

namespace engine::scripts {
namespace embedded {
std::string_view capture_text();
std::string_view agent_text();
}  // namespace embedded

namespace {

constexpr std::string_view kKeyLine = "const KEY = __ORVANE_DEVMCP_KEY__;";
constexpr std::string_view kCfgLine = "const CFG = __ORVANE_DEVMCP_CFG__;";
constexpr std::string_view kMalformed = "the page returned a malformed result";

// Leaves the text as it is when the line is missing and reports nothing, so the constants above
// must match the embedded script character for character.
void replace_first(std::string& text, std::string_view line, const std::string& with) {
  auto at = text.find(line);
  if (at != std::string::npos) text.replace(at, line.size(), with);
}

}  // namespace

std::string CaptureConfig::cfg_json() const {
  base::json::Json j;
  j["bodies"] = bodies;
  j["full"] = full;
  j["slowApiMs"] = slow_api_ms;
  return j.dump();
}

std::string CaptureConfig::configure_json() const {
  base::json::Json j;
  j["bodies"] = bodies;
  j["enabled"] = true;
  j["full"] = full;
  j["slowApiMs"] = slow_api_ms;
  return j.dump();
}

std::string_view capture_script() {
  return embedded::capture_text();
}
std::string_view agent_library() {
  return embedded::agent_text();
}

std::string capture_source(std::string_view key, const CaptureConfig& config) {
  std::string text(capture_script());
  // Dumping the key as JSON gives a quoted string literal with quotes and backslashes escaped, so
  // the key stays one JavaScript string.
  replace_first(text, kKeyLine, "const KEY = " + base::json::dump(std::string(key)) + ";");
  replace_first(text, kCfgLine, "const CFG = " + config.cfg_json() + ";");
  return text;
}

const std::string& agent_call_body() {
  // Joined once on first use and kept, so the returned reference stays valid. The names op and
  // args must match the arguments that PageHost::call_isolated passes.
  static const std::string body =
      std::string(agent_library()) + "\nreturn await globalThis.__orvaneDev.call(op, args);";
  return body;
}

// Expects an object with a boolean ok: {"ok":true} gives a null value, {"ok":false} fails with
// "failed", and {"ok":1} is malformed.
base::Result<base::json::Json> parse_op_result(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed || !parsed->is_object()) return base::fail(std::string(kMalformed));
  auto ok = parsed->find("ok");
  if (ok == parsed->end() || !ok->is_boolean()) return base::fail(std::string(kMalformed));
  if (ok->get<bool>()) {
    auto value = parsed->find("value");
    // Tool results list their keys in byte order.
    return value == parsed->end() ? base::json::Json() : base::json::sorted(*value);
  }
  auto error = parsed->find("error");
  std::string message = error != parsed->end() && error->is_string() ? error->get<std::string>() : "failed";
  return base::fail(devtools::capture::clean_text(message, 500, false));
}

}  // namespace engine::scripts
