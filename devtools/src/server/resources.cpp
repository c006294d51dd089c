/*
 * Builds the URIs of a tab's errors and of a test run, and recovers the tab or run id from such a
 * URI, giving nothing when it does not fit.
 */
#include "devtools/server/resources.h"

#include "devtools/testrun/runs.h"

namespace devtools::server {

std::string errors_resource_uri(std::string_view tab) {
  std::string uri(kErrorsPrefix);
  uri += tab;
  uri += kErrorsSuffix;
  return uri;
}

std::string test_run_resource_uri(std::string_view run) {
  return std::string(kTestRunPrefix) + std::string(run);
}

std::optional<std::string> tab_of_errors_resource(std::string_view uri) {
  // The extra 1 demands a non-empty tab id. The check also keeps prefix and suffix from
  // overlapping, so the subtraction below cannot wrap around.
  if (uri.size() < kErrorsPrefix.size() + kErrorsSuffix.size() + 1) return std::nullopt;
  if (!uri.starts_with(kErrorsPrefix) || !uri.ends_with(kErrorsSuffix)) return std::nullopt;
  std::string_view tab = uri.substr(kErrorsPrefix.size(), uri.size() - kErrorsPrefix.size() - kErrorsSuffix.size());
  // A tab id is a single path segment.
  if (tab.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(tab);
}

std::optional<std::string> test_run_of_resource(std::string_view uri) {
  if (!uri.starts_with(kTestRunPrefix)) return std::nullopt;
  std::string_view run = uri.substr(kTestRunPrefix.size());
  if (!testrun::valid_run_id(run)) return std::nullopt;
  return std::string(run);
}

}  // namespace devtools::server
