#pragma once
// A running McpServer over a fake host in a temporary folder, and bridges
// that connect to it over the real socket.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../mcp/line_client.h"
#include "../test_util.h"
#include "devtools/server/handler.h"
#include "devtools/server/server.h"
#include "fake_host.h"

namespace orvane_test {

namespace srv = devtools::server;
using base::json::Json;

// Waits up to 5 s for `cond`.
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

struct ServerFixture {
  TempDir tmp;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  devtools::transport::DevPaths paths = devtools::transport::DevPaths::in(tmp.path / "dev");
  std::shared_ptr<srv::AuditLog> audit = std::make_shared<srv::AuditLog>(tmp.path / "devmcp-audit.log");
  std::unique_ptr<srv::McpServer> server;

  explicit ServerFixture(srv::Runner runner = {}) {
    auto started = srv::McpServer::start(host, paths, audit, std::move(runner));
    if (started) server = std::move(*started);
  }

  std::string token() const { return *devtools::transport::read_token(paths); }

  // A bridge after its handshake: the reply line, and the client when admitted.
  struct Bridge {
    std::string reply;
    std::unique_ptr<LineClient> client;
  };
  Bridge bridge(std::optional<std::string> with_token = std::nullopt) {
    Bridge b;
    int fd = raw_connect(paths.socket);
    if (fd < 0) return b;
    b.client = std::make_unique<LineClient>(fd);
    b.client->write(devtools::transport::hello_line({1, with_token.value_or(token())}));
    b.reply = b.client->line().value_or("");
    return b;
  }

  // Initializes the bridge's client; `capabilities` as the client declares them.
  static Json initialize(LineClient& c, Json capabilities = Json::object(), std::string name = "test-agent") {
    c.send({{"jsonrpc", "2.0"},
            {"id", 0},
            {"method", "initialize"},
            {"params",
             {{"protocolVersion", "2025-06-18"},
              {"capabilities", std::move(capabilities)},
              {"clientInfo", {{"name", name}, {"version", "1.0"}}}}}});
    auto answer = c.message().value_or(Json());
    c.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    return answer;
  }

  size_t sessions() {
    auto lock = server->shared()->sessions().lock();
    return server->shared()->sessions().map.size();
  }
};

inline Json request(Json id, const std::string& method, Json params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}, {"params", std::move(params)}};
}

}  // namespace orvane_test
