#pragma once
// Puts one server entry into a JSON configuration, keeping every other
// member in its own source text.
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "devtools/clientcfg/json.h"
#include "setup/context.h"

namespace bridge::setup::jsonmerge {

using OJson = devtools::clientcfg::OJson;
using Member = devtools::clientcfg::Member;

// Strict JSON: no comments, no trailing commas, nothing after the value.
// "invalid JSON at line {}, column {}: {}{}" (with a hint about comments).
tl::expected<OJson, std::string> parse_value(std::string_view text);

// The members of an object's source text, in file order, each value as its
// exact source text. A name given twice keeps its first place and its last value.
tl::expected<std::vector<Member>, std::string> members(std::string_view object_text);

// JSON value equality; object members compared without regard to order.
bool equal(const OJson& a, const OJson& b);

MergeResult merge(std::optional<std::string_view> existing, std::string_view servers_key, std::string_view server_name,
                  const OJson& entry);

}  // namespace bridge::setup::jsonmerge
