#pragma once
// Puts one server table into a TOML configuration (Codex's config.toml).
// toml++ reads and locates; the edit is a splice into the original text, so
// every byte outside the entry stays as it was.
#include <toml++/toml.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/context.h"

namespace bridge::setup::tomlmerge {

// The entry has "command" equal to `command` and string "args" equal to `args`
// (no "args" counts as empty; other keys are not looked at).
bool same(const toml::table& entry, std::string_view command, const std::vector<std::string>& args);

MergeResult merge(std::optional<std::string_view> existing, std::string_view server_name, std::string_view command,
                  const std::vector<std::string>& args);

// A TOML basic string.
std::string toml_string(std::string_view text);

}  // namespace bridge::setup::tomlmerge
