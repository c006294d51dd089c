#pragma once
// The bridge: connect to the developer socket, relay MCP over stdio, or
// answer every request with the reason when the application is unreachable.
#include <asio.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "devtools/transport.h"

namespace bridge {

using devtools::transport::DevPaths;
using devtools::transport::Socket;

inline constexpr std::string_view kEnableHint =
    "Open Orvane \u2192 Settings \u2192 Developer and turn on \"Let AI agents control shared tabs (MCP)\".";
inline constexpr size_t kCopyBuffer = 8192;
// After standard input ends, answers already on their way still reach the agent for this long.
inline constexpr std::chrono::milliseconds kDrainGrace{3000};

class BridgeError {
 public:
  enum class Kind { NotRunning, StaleSocket, Refused, Transport, Closed };

  static BridgeError not_running() { return BridgeError(Kind::NotRunning); }
  static BridgeError stale_socket() { return BridgeError(Kind::StaleSocket); }
  static BridgeError refused(std::string reason) { return BridgeError(Kind::Refused, std::move(reason)); }
  static BridgeError transport(devtools::transport::TransportError e) {
    BridgeError b(Kind::Transport);
    b.transport_ = std::move(e);
    return b;
  }
  static BridgeError closed() { return BridgeError(Kind::Closed); }

  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  explicit BridgeError(Kind k, std::string reason = {}) : kind_(k), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
  std::optional<devtools::transport::TransportError> transport_;
};

template <class T>
using Result = tl::expected<T, BridgeError>;

// The --dir folder when given, else the default location.
std::optional<DevPaths> locate(const std::optional<std::string>& dir);

// Token, connection, folder and peer checks, handshake.
asio::awaitable<Result<Socket>> connect(const DevPaths& paths);

// Copies both ways until one side ends: success when the agent's side ended
// (standard input closed; the server's remaining answers are relayed for
// kDrainGrace after the half-close), Closed when the application's side did.
asio::awaitable<Result<void>> run(Socket& stream, asio::posix::stream_descriptor& in,
                                  asio::posix::stream_descriptor& out, std::chrono::milliseconds grace = kDrainGrace);

// One -32000 error answer line for the request `line`, or none when the
// line is not a request (not JSON, no "id", not an object).
std::optional<std::string> unavailable_answer(std::string_view line, std::string_view failure);

// Answers every request on standard input until it ends or I/O fails.
asio::awaitable<void> serve_unavailable(asio::posix::stream_descriptor& in, asio::posix::stream_descriptor& out,
                                        std::string failure);

}  // namespace bridge
