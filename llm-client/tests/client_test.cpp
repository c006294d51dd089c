/*
 * Runs LlmClient against a local ChatServer, with keys held in a MemoryBackend. The tests cover
 * what is sent, how failures become LlmError kinds and texts, when connections are reused, and how
 * a StopToken ends a call. Most go through complete(), which builds a client aimed at the server
 * and blocks for the result; those that need one client across several calls keep their own.
 * Requests recorded by the server then show whether a key or body left the client.
 */
#include "llm_client/client.h"

#include <gtest/gtest.h>

#include "async_support.h"
#include "chat_server.h"
#include "identity_broker/memory_backend.h"

namespace llm_client {
namespace {

using identity_broker::keystore::MemoryBackend;
using identity_broker::keystore::SecretStore;
using testing_support::ChatServer;
using testing_support::run_async;

constexpr const char* kByok = "dev.orvane.desktop.byok";

class Client : public testing::Test {
 protected:
  // Overwrites the base URL of every provider, so a test that needs another address must construct
  // LlmClient itself.
  LlmClient client(ClientOptions options = {}) {
    for (Provider p : kProviders) options.base_urls[p] = server_.base_url();
    return LlmClient(store_, std::move(options));
  }
  // Makes a new client per call, so no connection is carried over from one complete() to the next.
  // The client stays in this frame until run_async returns, as the coroutine may still use it.
  base::Result<Json, LlmError> complete(Provider p, const Json& body, ClientOptions options = {}) {
    auto c = client(std::move(options));
    return run_async(c.complete(p, body));
  }

  ChatServer server_;
  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
  std::shared_ptr<SecretStore> store_ = std::make_shared<SecretStore>(backend_);
  Json body_ = Json{{"model", "m"}, {"messages", Json::array()}, {"stream", false}};
};

// "pong" comes from the server's default answer, which applies while nothing is scripted and
// respond() has not been called.
TEST_F(Client, LocalProviderWithoutKeySendsNoAuthorization) {
  auto r = complete(Provider::Ollama, body_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)["choices"][0]["message"]["content"], "pong");
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].authorization, std::nullopt);
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(Json::parse(seen[0].body), body_);  // sent unchanged
}

// A provider that needs no key still gets one sent if it is stored, as the second call shows for
// ollama.
TEST_F(Client, StoredKeyIsSentAsBearerToAnyProvider) {
  backend_->put(kByok, "groq", "gsk_abc123");
  backend_->put(kByok, "ollama", "local-key");
  ASSERT_TRUE(complete(Provider::Groq, body_));
  ASSERT_TRUE(complete(Provider::Ollama, body_));
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Bearer gsk_abc123");
  EXPECT_EQ(seen[1].authorization, "Bearer local-key");
}

TEST_F(Client, MissingKeyFailsBeforeAnyRequest) {
  auto r = complete(Provider::Groq, body_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no API key stored for provider 'groq' \u2014 set it via BYOK settings");
  EXPECT_TRUE(server_.seen().empty());
}

// Covers a CR LF pair, a space, a trailing tab and a non-ASCII letter. Line breaks in an
// Authorization value could start a new header, so such keys are refused before a request is made.
TEST_F(Client, KeyThatCouldInjectHeadersIsNotSent) {
  for (std::string key : {"gsk\r\nX-Injected: 1", "gsk abc", "gsk\t", "cl\u00e9"}) {
    backend_->put(kByok, "openai", key);
    auto r = complete(Provider::OpenAi, body_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LlmError::Kind::UnsendableKey);
  }
  EXPECT_TRUE(server_.seen().empty());
}

// Two prefixes stack up: the store adds "keyring error: " to the backend's text, and display()
// puts "keychain error: " in front of that.
TEST_F(Client, KeychainFailureIsWrapped) {
  backend_->fail(MemoryBackend::Op::Read, "groq", "Couldn't access platform secure storage: locked");
  auto r = complete(Provider::Groq, body_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "keychain error: keyring error: Couldn't access platform secure storage: locked");
  EXPECT_TRUE(server_.seen().empty());
}

// body holds raw bytes in whatever encoding content_type or a byte order mark declares; expected
// is the full display() text in UTF-8.
struct StatusCase {
  const char* name;
  int status;
  std::string body;
  std::string content_type;
  std::string expected;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

// Client already derives from testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class ClientStatus : public Client, public testing::WithParamInterface<StatusCase> {};

TEST_P(ClientStatus, ErrorBodyIsDecodedIntoTheText) {
  server_.respond(GetParam().status, GetParam().body, GetParam().content_type);
  auto r = complete(Provider::Ollama, body_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LlmError::Kind::Status);
  EXPECT_EQ(r.error().code, GetParam().status);
  EXPECT_EQ(r.error().display(), GetParam().expected);
}

// A byte order mark wins over the charset, which wins over the UTF-8 default. In "BomBeatsCharset"
// the bytes FF FE mark UTF-16 little endian, so 6F 00 6B 00 reads as "ok"; the explicit length 6
// is needed because the literal contains NUL bytes. In "Latin1" the single byte E9 becomes U+00E9.
// An invalid UTF-8 byte turns into U+FFFD, while an unknown charset gives up on the whole body.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientStatus,
    testing::Values(StatusCase{"EmptyBody", 401, "", "application/json", "provider returned HTTP 401: "},
                    StatusCase{"JsonBody", 429, R"({"error":"slow down"})", "application/json",
                               R"(provider returned HTTP 429: {"error":"slow down"})"},
                    StatusCase{"Latin1", 500, "\xe9t\xe9", "text/plain; charset=ISO-8859-1",
                               "provider returned HTTP 500: \u00e9t\u00e9"},
                    StatusCase{"QuotedCharset", 500, "\xe9", "text/plain; charset=\"latin1\"",
                               "provider returned HTTP 500: \u00e9"},
                    StatusCase{"BomBeatsCharset", 502, std::string("\xff\xfeo\0k\0", 6), "text/plain; charset=latin1",
                               "provider returned HTTP 502: ok"},
                    StatusCase{"Utf8Bom", 502, "\xef\xbb\xbfok", "text/plain", "provider returned HTTP 502: ok"},
                    StatusCase{"BadUtf8IsReplaced", 503, "bad \xff", "text/plain",
                               "provider returned HTTP 503: bad \ufffd"},
                    StatusCase{"UnknownCharset", 400, "x", "text/plain; charset=no-such-set",
                               "provider returned HTTP 400: <unreadable body>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The server sends 1048576 bytes; with the limit at 1000, the error keeps the first 1000 and adds
// an ellipsis to mark the cut.
TEST_F(Client, LargeErrorBodyIsCut) {
  server_.respond(500, std::string(1 << 20, 'e'), "text/plain");
  ClientOptions options;
  options.max_error_text = 1000;
  auto r = complete(Provider::Ollama, body_, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().body, std::string(1000, 'e') + "\u2026");
}

// The status is 200, so the failure comes from decoding, and it is reported as Http rather than
// Json.
TEST_F(Client, AnswerThatIsNotJsonIsAnHttpError) {
  server_.respond(200, "<html>hi</html>", "text/html");
  auto r = complete(Provider::Ollama, body_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LlmError::Kind::Http);
  // rfind with position 0 tests for a prefix; the parser's own detail after it is left open.
  EXPECT_EQ(r.error().display().rfind("HTTP error: error decoding response body: ", 0), 0u) << r.error().display();
}

// The server holds the request until it is destroyed, so the client's timeout has to end the call.
// 300 ms is shown as "0.3 s".
TEST_F(Client, StalledProviderTimesOut) {
  server_.stall();
  ClientOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto r = complete(Provider::Ollama, body_, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "HTTP error: provider did not answer within 0.3 s");
}

TEST_F(Client, RefusedConnectionIsAnHttpError) {
  std::string dead;
  {
    // Leaving this block destroys the server and closes its port, so dead names an address that
    // was valid a moment ago but no longer has this listener.
    ChatServer gone;
    dead = gone.base_url();
  }
  ClientOptions options;
  options.base_urls[Provider::Ollama] = dead;
  LlmClient c(store_, options);
  auto r = run_async(c.complete(Provider::Ollama, body_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LlmError::Kind::Http);
}

// A 307 asks the client to repeat the same POST at the new address. The second server would record
// it, so its empty list proves that neither the body nor the key was passed on.
TEST_F(Client, RedirectIsAnsweredNotFollowed) {
  ChatServer elsewhere;
  server_.redirect_to(elsewhere.base_url() + "/chat/completions");
  backend_->put(kByok, "groq", "gsk_abc123");
  auto r = complete(Provider::Groq, body_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 307);
  EXPECT_TRUE(elsewhere.seen().empty());  // the key went nowhere else
}

TEST_F(Client, ConcurrentCallsShareOneClient) {
  auto c = client();
  // Sized once and never grown, because deliver() keeps a pointer to its promise until the call
  // ends.
  std::vector<std::promise<base::Result<Json, LlmError>>> results(8);
  for (auto& p : results) base::spawn(testing_support::deliver(c.complete(Provider::Ollama, body_), &p));
  // Waiting starts after all eight calls are spawned, so they can overlap.
  for (auto& p : results) EXPECT_TRUE(p.get_future().get());
  EXPECT_EQ(server_.seen().size(), 8u);
}

// Calls to one provider reuse its connection; another provider has its own.
// A provider's kept connection does not make it follow redirects.
TEST_F(Client, CallsToAProviderReuseItsConnection) {
  auto c = client();
  // The second call starts after the first has ended, so a kept connection is free to be used
  // again.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run_async(c.complete(Provider::Ollama, body_)));
  EXPECT_EQ(server_.seen().size(), 2u);
  EXPECT_EQ(server_.connections(), 1u);
  backend_->put(kByok, "groq", "gsk_abc123");
  ASSERT_TRUE(run_async(c.complete(Provider::Groq, body_)));
  // Groq has the same address as Ollama here, yet opens a second connection: reuse goes by
  // provider, not by host.
  EXPECT_EQ(server_.connections(), 2u);

  ChatServer elsewhere;
  server_.redirect_to(elsewhere.base_url() + "/chat/completions");
  auto r = run_async(c.complete(Provider::Groq, body_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 307);
  EXPECT_TRUE(elsewhere.seen().empty());
  // Still 2, so the redirected call used Groq's kept connection.
  EXPECT_EQ(server_.connections(), 2u);
}

// A stop ends a call on a stalled provider with Stopped, and the provider
// sees the connection close; a stop before the call sends nothing.
TEST_F(Client, StopClosesTheConnectionOfAStalledCall) {
  // This reply sends its headers and then no body, so the stop arrives while the client is waiting
  // for the rest of an answer.
  server_.script("/v1/chat/completions", ChatServer::Reply{.stall = true});
  auto stop = std::make_shared<StopToken>();
  auto c = client();
  std::promise<base::Result<Json, LlmError>> result;
  base::spawn(testing_support::deliver(c.complete(Provider::Ollama, body_, stop), &result));
  // Without this wait, stop() could come before the request was sent, and the test would not cover
  // a call in progress.
  ASSERT_TRUE(server_.wait_requests(1));
  stop->stop();
  auto r = result.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LlmError::Kind::Stopped);
  // The server notices the closed connection by polling, slightly after the client returns, so the
  // test waits for it.
  EXPECT_TRUE(server_.wait_hang_up());

  // A token stays stopped once used, so this call ends at once and the request count remains 1.
  auto again = run_async(c.complete(Provider::Ollama, body_, stop));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, LlmError::Kind::Stopped);
  EXPECT_EQ(server_.seen().size(), 1u);
}

// The 44-byte body arrives as six pieces of 7 bytes and one of 2, each after a 5 ms pause, so the
// client must gather it while also watching the token.
TEST_F(Client, UnstoppedTokenLetsTheAnswerThrough) {
  server_.script("/v1/chat/completions", ChatServer::Reply{.body = R"({"choices":[{"message":{"content":"slow"}}]})",
                                                           .drip = 7,
                                                           .gap = std::chrono::milliseconds(5)});
  auto c = client();
  auto r = run_async(c.complete(Provider::Ollama, body_, std::make_shared<StopToken>()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)["choices"][0]["message"]["content"], "slow");
}

// No base URLs are overridden here, so the built-in table supplies them; endpoint() is asked for
// the text and nothing is sent.
TEST(ClientEndpoint, DefaultsToTheTable) {
  LlmClient c(std::make_shared<SecretStore>(std::make_shared<MemoryBackend>()));
  EXPECT_EQ(c.endpoint(Provider::Groq), "https://api.groq.com/openai/v1/chat/completions");
  EXPECT_EQ(c.endpoint(Provider::Ollama), "http://127.0.0.1:11434/v1/chat/completions");
}

}  // namespace
}  // namespace llm_client
