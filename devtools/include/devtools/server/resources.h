#pragma once
// The URIs of the two resource families: a tab's Error Inbox and a recorded test run.
#include <optional>
#include <string>
#include <string_view>

namespace devtools::server {

inline constexpr std::string_view kErrorsPrefix = "orvane://tabs/";
inline constexpr std::string_view kErrorsSuffix = "/errors";
inline constexpr std::string_view kTestRunPrefix = "orvane://test-runs/";

// "orvane://tabs/{}/errors".
std::string errors_resource_uri(std::string_view tab);
// "orvane://test-runs/{}".
std::string test_run_resource_uri(std::string_view run);
// The tab id between the prefix and the suffix: at least one character, no "/".
std::optional<std::string> tab_of_errors_resource(std::string_view uri);
// The rest after the prefix when it is a valid run id.
std::optional<std::string> test_run_of_resource(std::string_view uri);

}  // namespace devtools::server
