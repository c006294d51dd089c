#pragma once
// The developer settings record: what agents may do in developer mode, its
// JSON form and defaults. A plain value; every call works on a copy.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace devtools::policy {

enum class Scope : uint8_t { Shared, Browser, BrowserAndStreaming };

// "shared", "browser", "browser_and_streaming".
std::string_view scope_name(Scope scope);

// The tool-group switches, in their written order.
struct Groups {
  bool read = true;
  bool navigate = true;
  bool interact = true;
  bool network = true;
  bool console = true;
  bool screenshot = true;
  bool evaluate = false;
  bool passwordFields = false;
  bool script = false;
  bool tests = true;
  bool operator==(const Groups&) const = default;
};

struct Settings {
  bool enabled = false;
  Scope scope = Scope::Shared;
  Groups groups;
  uint32_t slowApiMs = 1500;
  bool compactTools = false;
  uint32_t testRunsKeep = 50;
  bool operator==(const Settings&) const = default;

  // slowApiMs clamped to 100..120000 (the stored value stays as read).
  uint32_t slow_api_ms() const;
  // testRunsKeep clamped to 1..1000.
  uint32_t test_runs_keep() const;
};

// Reading: a record that fails is refused whole. Unknown keys are skipped;
// missing keys take their defaults. Messages: "invalid type: {found},
// expected struct Settings" (or struct Groups), "duplicate field `{}`",
// "invalid type: {found}, expected a boolean", "invalid value: {found},
// expected u32", "unknown variant `{}`, expected one of `shared`, `browser`,
// `browser_and_streaming`"; text errors end with the position.
base::Result<Settings> settings_from_text(std::string_view text);
// The IPC form: an already parsed value (no positions in the messages).
base::Result<Settings> settings_from_json(const base::json::Json& value);

// Keys in declared order.
base::json::Json to_json(const Groups& groups);
base::json::Json to_json(const Settings& settings);
// Compact (IPC answers) and two-space indented (the file).
std::string settings_compact(const Settings& settings);
std::string settings_pretty(const Settings& settings);

}  // namespace devtools::policy
