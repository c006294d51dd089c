#pragma once
// The devtools_show tool's arguments: which drawer view to open, a request to
// select in it, or closing the drawer. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "devtools/server/records.h"

namespace devtools::ui {

// A captured request's sequence number, or its id as the drawer lists it.
using RequestRef = std::variant<uint64_t, std::string>;

struct ShowArgs {
  std::optional<DevtoolsView> view;
  bool close = false;
  std::optional<RequestRef> request;
  bool operator==(const ShowArgs&) const = default;
};

// Refusals name the accepted values, e.g. "requestId only goes with view:
// network" or "view must be issues, network, console or performance, not {}".
base::Result<ShowArgs> show_args(const base::json::SortedJson& args);

}  // namespace devtools::ui
