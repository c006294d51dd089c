#pragma once
// One chat-completion request to a provider, with the user's key from the
// secret store (namespace "byok").
#include <asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "llm_client/error.h"
#include "llm_client/provider.h"
#include "llm_client/stop.h"

namespace identity_broker::keystore {
class SecretStore;
}
namespace base::http {
class ConnectionPool;
struct Request;
struct Response;
struct Error;
}  // namespace base::http

namespace llm_client {

using base::json::Json;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{120'000};  // the whole exchange
  size_t max_body = 8u << 20;                  // a larger answer fails
  size_t max_error_text = 16u << 10;           // error bodies are cut to this
  std::map<Provider, std::string> base_urls;   // replaces a provider's endpoint (tests)
};

class LlmClient {
 public:
  explicit LlmClient(std::shared_ptr<const identity_broker::keystore::SecretStore> store, ClientOptions options = {});

  // Posts `body` unchanged to "{base}/chat/completions" and answers the
  // provider's JSON. Calls to one provider reuse its open connections. The
  // key is read on the blocking pool; the client must outlive the call. A
  // stop ends the call with `Stopped` and closes its connection at once.
  asio::awaitable<base::Result<Json, LlmError>> complete(Provider provider, Json body,
                                                         std::shared_ptr<const StopToken> stop = nullptr) const;
  // The same, blocking the calling thread.
  base::Result<Json, LlmError> complete_blocking(Provider provider, const Json& body) const;

  std::string endpoint(Provider provider) const;

 private:
  // Reads the key and builds the request (blocks on the secret store).
  base::Result<base::http::Request, LlmError> prepare(Provider provider, const Json& body) const;
  static void wipe(base::http::Request& request);
  base::Result<Json, LlmError> interpret(base::Result<base::http::Response, base::http::Error> resp) const;
  // Each provider's kept connections, made on its first call. Thread-safe.
  std::shared_ptr<base::http::ConnectionPool> pool(Provider provider) const;
  struct Pools {
    std::mutex mu;
    std::map<Provider, std::shared_ptr<base::http::ConnectionPool>> by_provider;
  };

  std::shared_ptr<const identity_broker::keystore::SecretStore> store_;
  ClientOptions options_;
  std::shared_ptr<Pools> pools_ = std::make_shared<Pools>();
};

// Text of an error body: the charset of the content type (UTF-8 when none),
// a byte-order mark taking precedence; "<unreadable body>" when it cannot
// be decoded.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace llm_client
