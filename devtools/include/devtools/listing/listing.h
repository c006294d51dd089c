#pragma once
// What agents read of a tab's requests and console lines: the argument
// readers of the listing tools and the renderers of one entry.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "devtools/hub/hub.h"

namespace devtools::listing {

using base::json::Json;
using capture::ConsoleEntry;
using capture::NetworkEntry;

struct NetFields {
  enum class Kind { Compact, Full, Extra } kind = Kind::Compact;
  std::vector<std::string> names;  // Extra
};

struct NetworkArgs {
  hub::NetworkQuery query;
  NetFields fields;
  bool include_bodies = false;
};

inline constexpr std::string_view kExtraFields[] = {"requestHeaders", "responseHeaders", "timing", "requestBody",
                                                    "responseBody",   "bodyNote",        "ts"};

// The argument object (null counts as empty) into a query, or the error for the agent.
base::Result<NetworkArgs> network_query(const Json& args);
base::Result<hub::ConsoleQuery> console_query(const Json& args);

std::string net_line(const NetworkEntry& e, const std::optional<std::string>& origin);
Json net_object(const NetworkEntry& e, const NetFields& fields);
std::string console_line(const ConsoleEntry& e);
Json console_object(const ConsoleEntry& e, bool verbose);
std::string short_url(std::string_view url, const std::optional<std::string>& origin);
std::string initiator(const NetworkEntry& e);
std::string human_bytes(double x);
std::optional<std::string> origin_of(std::string_view url);

// The texts of the three tools, given the hub's answer.
struct Listing {
  std::string label, text, footer;
  Json data;
};
Listing network_listing(const std::string& tab, const NetworkArgs& args, std::vector<NetworkEntry> entries,
                        uint64_t next, const std::optional<std::string>& origin);
Listing console_listing(const std::string& tab, const hub::ConsoleQuery& q, const std::vector<ConsoleEntry>& entries,
                        uint64_t next);
Listing stats_listing(const std::string& tab, const hub::NetworkStats& stats);

}  // namespace devtools::listing
