#pragma once
// The developer-mode socket shared by orvane-desktop (server half) and
// orvane-mcp (client half): folder location, token file, peer checks and the
// one-line JSON handshake.
#include <sys/types.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace devtools::transport {

namespace fs = std::filesystem;
using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

inline constexpr uint32_t kProtocol = 1;
inline constexpr size_t kHandshakeCap = 512;
inline constexpr std::chrono::milliseconds kHandshakeTimeout{5000};
inline constexpr size_t kMaxSocketPathBytes = 103;
inline constexpr std::string_view kBadToken =
    "bad token: Developer mode was re-enabled or the client was disconnected; restart the MCP server in your agent";

struct DevPaths {
  fs::path dir;
  fs::path socket;  // dir / "mcp.sock"
  fs::path token;   // dir / "token"

  static DevPaths in(const fs::path& dir);
  // ORVANE_DEV_DIR when set and not empty, else <XDG data>/orvane/dev; none
  // without a data folder. Computes only.
  static std::optional<DevPaths> default_location();
};

class TransportError {
 public:
  enum class Kind { Io, PathTooLong, Setup, Auth, Unsupported };

  static TransportError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static TransportError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static TransportError path_too_long(const fs::path& path);
  static TransportError setup(std::string message) { return {Kind::Setup, std::move(message)}; }
  static TransportError auth(std::string reason) { return {Kind::Auth, std::move(reason)}; }
  static TransportError unsupported() { return {Kind::Unsupported, {}}; }

  Kind kind() const { return kind_; }
  // The I/O text, the path, the setup message or the refusal reason.
  const std::string& detail() const { return detail_; }
  std::string display() const;

 private:
  TransportError(Kind k, std::string d, size_t len = 0) : kind_(k), detail_(std::move(d)), length_(len) {}
  Kind kind_;
  std::string detail_;
  size_t length_;
};

template <class T>
using Result = tl::expected<T, TransportError>;

struct Hello {
  uint32_t orvane_dev_mcp = kProtocol;
  std::string token;
};
struct HelloReply {
  bool ok = false;
  std::optional<std::string> error;
};

// Compact JSON followed by "\n".
std::string hello_line(const Hello& hello);
std::string reply_line(const HelloReply& reply);
// The Hello of one line (without its newline): an object with both keys
// (other keys ignored, duplicates refused) or the two-element array form.
// Surrounding white space is allowed. Version out of u32 range: none.
std::optional<Hello> parse_hello(std::string_view line);
// An object with a boolean "ok" and an optional string (or null) "error".
std::optional<HelloReply> parse_hello_reply(std::string_view line);

// Two lowercase hexadecimal digits per byte.
std::string hex(std::string_view bytes);
// 32 random bytes as 64 hexadecimal digits.
Result<std::string> new_token();
uint32_t our_uid();
// Constant-time; false for different lengths or empty input.
bool tokens_match(std::string_view a, std::string_view b);

// One step of reading a capped line: appends what `available` holds up to a
// newline to `line`. Returns the bytes consumed (newline included) and
// whether the line is complete; fails with "handshake line too long" once the
// line exceeds `cap`.
struct LineStep {
  size_t consumed = 0;
  bool complete = false;
};
Result<LineStep> line_step(std::string& line, std::string_view available, size_t cap);

// A buffered reader (8192 bytes) over a connection.
class LineReader {
 public:
  explicit LineReader(Socket& socket) : socket_(&socket) {}
  // "closed before the handshake", "handshake line too long",
  // "handshake is not UTF-8" or the system error's text (all Io).
  asio::awaitable<Result<std::string>> read_line_capped(size_t cap);
  // Bytes read past the line: the first bytes of the MCP session.
  std::string take_buffered() { return std::move(buffer_); }

 private:
  Socket* socket_;
  std::string buffer_;
};

// ---- server half ----

// The current socket token, shared by the connection tasks.
class SocketToken {
 public:
  explicit SocketToken(std::string token = {}) : token_(std::move(token)) {}
  std::string get() const {
    std::shared_lock lock(mutex_);
    return token_;
  }
  void set(std::string token) {
    std::unique_lock lock(mutex_);
    token_ = std::move(token);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::string token_;
};

// Creates the folder 0700 (its parents with default modes), refuses a
// symlink or a folder of another user, and checks the socket path length.
Result<void> prepare_dir(const DevPaths& paths);
// Writes ".token.tmp" exclusively with 0600, syncs it, renames it onto "token".
Result<void> write_token(const DevPaths& paths, std::string_view token);
// Replaces a stale socket or file (never a directory or symlink), listens, 0600.
Result<Acceptor> bind(const asio::any_io_executor& executor, const DevPaths& paths);

struct Accepted {
  std::optional<Socket> stream;        // a peer of our own user
  std::optional<std::string> refusal;  // "peer uid Some(1000)" / "peer uid None"
  std::error_code error;               // the listener failed
};
asio::awaitable<Accepted> accept(Acceptor& listener);

// Called after a valid Hello with the right token, before the reply: a
// refusal reason keeps the bridge out with {"ok":false}. Reserve the session
// slot here so the answer and the admission agree.
using Admit = std::function<std::optional<std::string>()>;
inline constexpr std::string_view kTooManySessions =
    "too many MCP sessions: Orvane serves at most 4 agents at once; close another agent's MCP connection and retry";

struct Admitted {
  Socket stream;
  std::string pending;  // bytes after the Hello line
};
// Reads the Hello within `timeout`, checks it against the token current at
// that moment (a rotation during the handshake refuses it), asks `admit`,
// then always writes one reply line. A refusal is Auth with the reason.
asio::awaitable<Result<Admitted>> accept_handshake(Socket stream, const SocketToken& token, Admit admit = {},
                                                   std::chrono::milliseconds timeout = kHandshakeTimeout);

// Removes the socket and then the token file, each only when it is the very
// file (device and inode) that bind or write_token of this process created,
// so an exiting instance never deletes the files of another one. Missing
// files and failures are ignored. Safe to call any number of times.
void cleanup(const DevPaths& paths);
// Whether `path` is, right now, a file this process created through bind or write_token.
bool created_here(const fs::path& path);

// ---- client half ----

// The token file's text, trimmed; Io on any failure (including non-UTF-8).
Result<std::string> read_token(const DevPaths& paths);
// The folder must be a real directory of our user with no group or other access.
Result<void> check_private_dir(const fs::path& dir);
// The listening peer must run as our user (SO_PEERCRED).
Result<void> check_peer(Socket& stream, const fs::path& socket_path);
// Writes the Hello, reads the reply byte by byte (nothing past its newline)
// within `timeout` of the write.
asio::awaitable<Result<void>> client_handshake(Socket& stream, std::string_view token,
                                               std::chrono::milliseconds timeout = kHandshakeTimeout);

// Reads the peer's user id; none when the credentials cannot be read.
std::optional<uid_t> peer_uid(int fd);

}  // namespace devtools::transport
