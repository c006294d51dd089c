#pragma once
// A small stand-in for orvane-desktop's developer socket: the real server
// half of the handshake, then a few MCP methods (initialize, ping,
// tools/list, tools/call "echo").
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace orvane_test {

enum class ServerMode {
  Ok,      // admits and serves MCP
  Refuse,  // the token file and the server's token differ
  Silent,  // never answers the handshake
  Close,   // admits, then closes at once
  Slow,    // serves MCP, each answer 300 ms late
};

// Prepares the folder, binds, writes the token, calls `ready`, then serves
// until `stop` turns true (checked every 50 ms).
int run_devsock_server(const std::filesystem::path& dir, ServerMode mode, const std::function<void()>& ready,
                       const std::atomic<bool>& stop);

}  // namespace orvane_test
