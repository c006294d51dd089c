#pragma once
// One capture refresh of a tab: its page drain and, in full mode, its
// resource drain, read, numbered and stored in the host's capture hub.
#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "devtools/errors/store.h"
#include "devtools/server/host.h"

namespace devtools::server {

// Fills in source-mapped positions of the groups a cycle changed; runs after
// the tab's cycle lock is released.
using SourceResolver =
    std::function<asio::awaitable<void>(server::Host&, const std::string& tab, std::vector<errors::ErrorGroup>&)>;

// Resolves the first three changed groups whose script is on the page's own
// local development server through its source map, in the inbox and the list.
asio::awaitable<void> resolve_sources(Host& host, const std::string& tab, std::vector<errors::ErrorGroup>& groups);

// `resolve` none: resolve_sources. Never fails: failures are logged or dropped. Cycles of one tab are
// serialised from the page drain to the last store.
asio::awaitable<void> refresh_capture(Host& host, std::string tab, SourceResolver resolve = {});

}  // namespace devtools::server
