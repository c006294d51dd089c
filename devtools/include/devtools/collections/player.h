#pragma once
// Collections run through a server handler: each test prepared and executed
// as a replay of the saved-test path, the tool that runs one while the agent
// waits, and the Tests panel's start in the background.
#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "base/result.h"
#include "devtools/collections/run.h"
#include "devtools/server/handler.h"
#include "devtools/server/out.h"

namespace devtools::collections {

// The saved-test path of the handler's server and host.
std::shared_ptr<TestPath> handler_path(std::shared_ptr<server::Handler> handler);

// Plans on the blocking pool.
asio::awaitable<base::Result<Plan>> plan_async(CollectionRequest request);

// The Tests panel's start: planned and checked, then run on the runtime
// (1800 s per test, started by "Orvane"); the collection run id at once.
asio::awaitable<base::Result<std::string>> play_collection(std::shared_ptr<server::Handler> handler,
                                                           CollectionRequest request);

// The collection_run tool's body (its arguments read in their order).
asio::awaitable<base::Result<server::Out>> collection_run_tool(server::Handler& handler, const base::json::Json& args);

}  // namespace devtools::collections
