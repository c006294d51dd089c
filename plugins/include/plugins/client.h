#pragma once
// The loopback client of the plugins: one shared HTTP client, a handle per
// plugin that builds its addresses, sends under the request deadline, reads
// replies under byte caps and turns every failed exchange into a
// PluginError; the records and checks of the plugin wire.
//
// Every request leaves only on a connection whose server end belongs to this
// user (checked in /proc/net/tcp and tcp6 before any byte is sent): a port a
// plugin gave up may since be served by another user's program.
#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "plugins/error.h"

namespace plugins::client {

inline constexpr std::string_view kUserAgent = "Orvane/0.2.1 orvane-plugin/1";
inline constexpr size_t kErrorBodyCap = 16384;
inline constexpr size_t kJsonReplyCap = 4194304;
inline constexpr size_t kManifestCap = 262144;
inline constexpr size_t kPairReplyCap = 16384;
inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kRequestDeadline{10000};
inline constexpr std::chrono::milliseconds kStreamHeadDeadline{10000};

// A bearer token of the accepted form: 16 to 512 characters, each an ASCII
// letter or digit or one of + - . / = _ ~.
class Token {
 public:
  static std::optional<Token> parse(std::string_view text);
  const std::string& text() const { return text_; }
  bool operator==(const Token&) const = default;

 private:
  explicit Token(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// 1 to 128 characters, each an ASCII letter, digit, "_" or "-".
bool valid_pairing_id(std::string_view id);
// Exactly six ASCII digits.
bool valid_code(std::string_view code);
// Drops control characters (U+0000-U+001F, U+007F-U+009F), keeps the first 300
// characters, trims White_Space at both ends.
std::string clean_message(std::string_view text);

// A plugin's error body. Every key may be absent; `error` then is empty.
struct ErrorWire {
  std::string error;
  std::optional<std::string> message;
  std::optional<std::string> needed;
  std::optional<uint32_t> attempts_left;
  std::optional<uint64_t> retry_after_ms;
};
// None when the body is not one JSON object of that shape.
std::optional<ErrorWire> read_error_wire(std::string_view body);

struct PairBegin {
  std::string pairing_id;
  uint64_t expires_in = 0;
};

struct PairGranted {
  Token token;
  std::vector<std::string> scopes;
  std::optional<std::string> plugin_instance_id;
};

// A 2xx reply with its body.
struct Reply {
  uint16_t status = 0;
  base::http::Headers headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

struct Image {
  std::string media_type;  // lower case, one of the accepted image types
  std::string bytes;
};

// The uid that owns the server end of the loopback connection from
// `client_port` to `server_port`, read from the text of /proc/net/tcp or
// tcp6; none when the table holds no such socket.
std::optional<uid_t> server_end_uid(std::string_view proc_net_tcp, uint16_t server_port, uint16_t client_port);

// The settings every plugin request carries and the connections they share:
// no proxy (even with http_proxy set), no redirects, the User-Agent, the 2 s
// connect timeout, no content decoding, and the check that the server end
// belongs to `uid` ("port {} is served by another user" otherwise).
class HttpClient {
 public:
  static PResult<std::shared_ptr<HttpClient>> create(uid_t uid);
  base::http::Request prepare(std::string method, std::string url) const;

 private:
  HttpClient(std::shared_ptr<base::http::ConnectionPool> pool, uid_t uid) : pool_(std::move(pool)), uid_(uid) {}
  std::shared_ptr<base::http::ConnectionPool> pool_;
  uid_t uid_;
};

// The shared client, for this process's effective user; storage "http client: {}".
PResult<std::shared_ptr<HttpClient>> http_client();

using Query = std::vector<std::pair<std::string, std::string>>;

// An open event stream. Its body is taken as it arrives; pieces not yet taken
// are held up to 4 MiB (more ends the stream). Dropping it closes the
// connection.
class EventStream {
 public:
  struct Shared;
  EventStream(std::string id, std::shared_ptr<Shared> shared) : id_(std::move(id)), shared_(std::move(shared)) {}
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  // Everything that arrived since the last call, waiting up to `idle` for
  // something: the bytes; none at the end of the stream; unreachable "timed
  // out" when nothing came in time; the transport failure.
  asio::awaitable<PResult<std::optional<std::string>>> next(std::chrono::milliseconds idle);

 private:
  std::string id_;
  std::shared_ptr<Shared> shared_;
};
inline constexpr size_t kStreamBacklog = 4u << 20;

// One plugin as the client sees it. Coroutines take their arguments by value;
// the client itself must outlive each awaited operation.
class PluginClient {
 public:
  PluginClient(std::string id, std::shared_ptr<const HttpClient> http, uint16_t port)
      : id_(std::move(id)), http_(std::move(http)), port_(port) {}
  const std::string& id() const { return id_; }
  uint16_t port() const { return port_; }

  // "http://127.0.0.1:{port}{path}"; a path resolve_raw refuses is a
  // `contract` error with its text, an address off 127.0.0.1 or the port
  // "{path} does not stay on loopback".
  PResult<std::string> url(std::string_view path) const;
  // A request to `path` with the shared settings, bearing `token` when given.
  PResult<base::http::Request> prepare(std::string method, std::string_view path,
                                       const std::optional<Token>& token) const;

  // Sends under the 10 s deadline (body included) and reads the reply under
  // `cap`: a 2xx reply, or a declared or actual body over the cap ("{}:
  // response larger than {} bytes"), a transport failure (unreachable) or the
  // error another status stands for. `token_rule`: a 401 naming no code or
  // "token_invalid" is token_invalid.
  asio::awaitable<PResult<Reply>> send(base::http::Request request, size_t cap, bool token_rule = true) const;
  // The error a reply with a status outside 2xx stands for; `body` is its
  // body read under the error-body cap (empty when that failed).
  PluginError error(uint16_t status, std::string_view body, bool token_rule = true) const;
  PluginError unreachable(const base::http::Error& failure) const;

  // An authenticated JSON call: POST sends `body` (or {}) as compact JSON with
  // sorted keys; `query` is form-encoded onto the address; the reply (4 MiB
  // cap) is JSON under base/json's rules and depth cap, null when blank, else
  // "{}: response is not JSON".
  asio::awaitable<PResult<base::json::Json>> request(std::string method, std::string path, Query query,
                                                     std::optional<base::json::Json> body, Token token) const;
  // GET /.well-known/vexa.json, 256 KiB cap, the bytes.
  asio::awaitable<PResult<std::string>> manifest() const;
  asio::awaitable<PResult<PairBegin>> pair_begin(std::vector<std::string> scopes, std::string version) const;
  asio::awaitable<PResult<PairGranted>> pair_complete(std::string pairing_id, std::string code) const;
  // DELETE /vexa/v1/pair with the token; any 2xx is success, its body unread.
  asio::awaitable<PResult<void>> unpair(Token token) const;
  // Opens the event stream at `path`: Accept "text/event-stream",
  // Cache-Control "no-cache", the token. Its status line and headers must
  // come within 10 s (else unreachable "timed out"); a status outside 2xx is
  // the error its body stands for. No deadline afterwards.
  asio::awaitable<PResult<std::shared_ptr<EventStream>>> events(std::string path, Token token) const;
  // GET an image: an accepted image type ("{}: cover is not an image"
  // otherwise, the body not read) and at most `cap` bytes; `deadline` below
  // the request deadline shortens it.
  asio::awaitable<PResult<Image>> image(Token token, std::string path, size_t cap,
                                        std::chrono::milliseconds deadline = kRequestDeadline) const;

 private:
  std::string id_;
  std::shared_ptr<const HttpClient> http_;
  uint16_t port_;
};

// The accepted image media types, lower case.
bool is_image_type(std::string_view lowered);
// The media type of a Content-Type value (before ";", trimmed, lower case)
// when it is visible ASCII and an accepted image type.
std::optional<std::string> image_type_of(std::string_view content_type);

}  // namespace plugins::client
