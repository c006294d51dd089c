#pragma once
// Blocking HTTP client over libcurl: total timeout, our own redirect loop
// with a policy callback, body size cap, per-chunk callback, transparent
// content decoding. Call it from the blocking pool, never from the runtime;
// base/async_http.h awaits the same requests on the runtime.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sees the redirect target and the URLs visited so far (the first request
// included); a returned text refuses the redirect with that reason.
using RedirectPolicy =
    std::function<std::optional<std::string>(const std::string& target, const std::vector<std::string>& visited)>;

// Pins one hop's connection to checked addresses: libcurl resolves `host`
// at `port` only to `addresses`, opens no socket to any other address, and
// uses no proxy for that hop.
struct Pin {
  std::string host;  // as in the URL; brackets for IPv6
  uint16_t port = 0;
  std::vector<std::string> addresses;  // numeric IPv4 or IPv6 text
};
// Called before every hop (0 = the first request) with its URL: a pin, none
// to connect as usual, or a reason that refuses the hop.
using HopGuard = std::function<Result<std::optional<Pin>>(const std::string& url, size_t hop)>;

// Connections kept open between requests (libcurl's shared connection cache
// and name cache): requests that name the same pool reuse a live connection
// to the same host. Thread-safe; requests on different threads may share it.
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  void* handle() const { return share_; }  // the CURLSH

 private:
  void* share_;
  void* locks_;
};

// The connection a request is about to leave on.
struct Connection {
  std::string local_ip;
  uint16_t local_port = 0;
  std::string remote_ip;
  uint16_t remote_port = 0;
};
// Called on every hop once its connection is ready (new or reused) and
// before any byte of the request is sent; a returned text refuses the
// request: nothing is sent and the fetch fails with ErrorKind::Refused and
// that text. Runs on the thread that drives the transfer: keep it short.
using BeforeSend = std::function<std::optional<std::string>(const Connection&)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};  // whole exchange, redirects and hop guards included
  std::chrono::milliseconds connect_timeout{10000};
  size_t max_body = 16u << 20;
  size_t max_redirects = 10;  // 0: redirects are returned as responses
  RedirectPolicy redirect_policy;
  bool decode_content = true;  // advertise and decode gzip, deflate, br
  // Called for every decoded chunk; return false to stop (the request fails).
  std::function<bool(std::string_view chunk, std::optional<uint64_t> total)> on_chunk;
  bool keep_body = true;  // false with on_chunk: the body is not accumulated
  HopGuard hop_guard;
  bool skip_error_body = false;  // a final status outside 200..299 is answered without reading its body
  bool no_proxy = false;         // connect directly even when http_proxy, https_proxy or all_proxy is set
  BeforeSend before_send;
  std::shared_ptr<ConnectionPool> pool;  // none: a connection of its own, closed after the request
};

struct Response {
  long status = 0;
  Headers headers;
  std::string body;
  std::string url;  // the final URL
  std::optional<std::string> header(std::string_view name) const;
};

// Refused: before_send refused the connection. Aborted: on_chunk stopped the
// download, or the awaiting coroutine was cancelled.
enum class ErrorKind { Timeout, Connect, Redirect, TooLarge, Aborted, InvalidUrl, Refused, Other };

struct Error {
  ErrorKind kind;
  std::string message;
  bool headers_received = false;  // the failing hop's final headers had all arrived
};

Result<Response, Error> fetch(const Request& request);

// Resolves `reference` against `base` (RFC 3986, as curl's URL API does).
std::optional<std::string> resolve(const std::string& base, const std::string& reference);

}  // namespace base::http
