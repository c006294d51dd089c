#include "plugins/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "base/runtime.h"
#include "fake_plugin/process.h"

namespace {

using namespace std::chrono_literals;
using plugins::PluginError;
using plugins::client::PluginClient;
using plugins::client::Token;
using Kind = PluginError::Kind;

// Awaits `aw` on the runtime.
template <class T>
T run(asio::awaitable<T> aw) {
  auto done = std::make_shared<std::promise<T>>();
  auto f = done->get_future();
  asio::co_spawn(
      base::Runtime::instance().executor(),
      [done, aw = std::move(aw)]() mutable -> asio::awaitable<void> { done->set_value(co_await std::move(aw)); },
      asio::detached);
  EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
  return f.get();
}

const Token kToken = *Token::parse("fake-token-0123456789");

PluginClient client_for(uint16_t port) {
  static auto http = *plugins::client::http_client();
  return PluginClient("fake", http, port);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PluginClientChecks, TokensCodesPairingIdsAndCleaning) {
  for (auto [text, ok] : {std::pair{std::string(15, 'a'), false},
                          {std::string(16, 'a'), true},
                          {std::string(512, 'a'), true},
                          {std::string(513, 'a'), false},
                          {"abcdefghijklmnop:q", false},
                          {"abcdefghijklmno q", false},
                          {"=abcdefgh+ij/kl.m-n_o~p=", true}}) {
    EXPECT_EQ(Token::parse(text).has_value(), ok) << text;
  }
  for (auto [code, ok] : {std::pair<std::string, bool>{"123456", true},
                          {"12345", false},
                          {"1234567", false},
                          {"12345a", false},
                          {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96", false}}) {
    EXPECT_EQ(plugins::client::valid_code(code), ok) << code;
  }
  for (auto [id, ok] : {std::pair{std::string(128, 'p'), true},
                        {std::string(129, 'p'), false},
                        {"a.b", false},
                        {"", false},
                        {"pair_1-A", true}}) {
    EXPECT_EQ(plugins::client::valid_pairing_id(id), ok) << id;
  }
  for (auto [in, out] : {std::pair<std::string, std::string>{"  first\n second\x07  ", "first second"},
                         {"first\nsecond", "firstsecond"},
                         {std::string(400, 'x'), std::string(300, 'x')},
                         {" \t\n\x01 ", ""},
                         {"\xc2\x85h\xc2\x9fi\xe3\x80\x80", "hi"}}) {
    EXPECT_EQ(plugins::client::clean_message(in), out) << in;
  }
}

TEST(PluginClientChecks, ServerEndUidFromProcNetTcp) {
  // Rows: the listener, our client socket (port 40000 -> 8080), the server end
  // (8080 -> 40000) of uid 1000, and a non-loopback socket on the same ports.
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
      "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
      "   2: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 3 1\n";
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:1F90 0000000000000000FFFF00000100007F:9C40 01 00000000:00000000 "
      "00:00000000 00000000   33        0 4 1\n";
  const std::string elsewhere =
      "header\n   0: 0A00000A:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  7 0 5 1\n";
  struct Case {
    const std::string* table;
    uint16_t server, client;
    std::optional<uid_t> uid;
  };
  for (const auto& c : {Case{&v4, 8080, 40000, 1000}, Case{&v4, 8080, 40001, std::nullopt}, Case{&v4, 40000, 8080, 0},
                        Case{&v6, 8080, 40000, 33}, Case{&elsewhere, 8080, 40000, std::nullopt}}) {
    EXPECT_EQ(plugins::client::server_end_uid(*c.table, c.server, c.client), c.uid) << c.server << " " << c.client;
  }
}

TEST(PluginClientChecks, AddressesStayOnTheLoopbackPort) {
  struct Case {
    uint16_t port;
    std::string path;
    std::string want;  // the address or the contract text
  };
  const std::vector<Case> cases = {
      {80, "/vexa/v1/state", "http://127.0.0.1/vexa/v1/state"},
      {43117, "/vexa/v1/state", "http://127.0.0.1:43117/vexa/v1/state"},
      {43117, "/vexa/v1/state?x=1",
       "endpoint \"/vexa/v1/state?x=1\" is not an absolute path on the service: contains a query or a fragment"},
      {43117, "//evil.test/x",
       "endpoint \"//evil.test/x\" is not an absolute path on the service: starts with '//', which is an origin, not "
       "a path"},
  };
  for (const auto& c : cases) {
    auto r = client_for(c.port).url(c.path);
    if (r) {
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_EQ(r.error().kind(), Kind::contract);
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

class PluginClientWire : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("plugin-client-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    chmod(dir_.c_str(), 0777);  // a plugin of another user logs here too
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PluginClientWire, ErrorRepliesAndJsonAnswers) {
  plugins::testing::FakePlugin plugin;
  ASSERT_GT(plugin.port(), 0);
  auto client = client_for(plugin.port());
  struct Case {
    std::string path;
    std::optional<Kind> kind;  // none: success
    std::string text;          // the error message or the JSON answer
    std::string code = {};
    uint16_t status = 0;
    std::optional<uint64_t> retry = {};
  };
  const std::vector<Case> cases = {
      {"/vexa/v1/reply/401/token_invalid", Kind::token_invalid,
       "fake no longer accepts Orvane's token; reconnect it in Settings → Plugins", "token_invalid"},
      {"/vexa/v1/reply/401/none", Kind::token_invalid,
       "fake no longer accepts Orvane's token; reconnect it in Settings → Plugins", "token_invalid"},
      {"/vexa/v1/reply/401/not_json", Kind::token_invalid,
       "fake no longer accepts Orvane's token; reconnect it in Settings → Plugins", "token_invalid"},
      {"/vexa/v1/reply/401/other_code", Kind::plugin, "log in again", "expired_session", 401},
      {"/vexa/v1/reply/404/none", Kind::plugin, "http_404", "http_404", 404},
      {"/vexa/v1/reply/429/rate_limited", Kind::plugin, "rate_limited", "rate_limited", 429, 1500},
      {"/vexa/v1/reply/500/big", Kind::plugin, "http_500", "http_500", 500},  // 20,000 bytes count as empty
      {"/vexa/v1/reply/400/negative", Kind::plugin, "http_400", "http_400", 400},
      {"/vexa/v1/reply/302/none", Kind::plugin, "http_302", "http_302", 302},  // not followed
      {"/vexa/v1/reply/200/blank", {}, "null"},
      {"/vexa/v1/reply/200/word", Kind::contract, "fake: response is not JSON", "contract"},
      {"/vexa/v1/reply/200/deep127", {}, std::string(127, '[') + "1" + std::string(127, ']')},
      {"/vexa/v1/reply/200/deep200", Kind::contract, "fake: response is not JSON", "contract"},
      {"/vexa/v1/reply/200/over4m", Kind::contract, "fake: response larger than 4194304 bytes", "contract"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = run(client.request("GET", c.path, {}, std::nullopt, kToken));
    if (!c.kind) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(base::json::dump(*r), c.text);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), *c.kind);
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(r.error().http_status(), c.status);
    EXPECT_EQ(r.error().retry_after_ms(), c.retry);
  }
  auto exact = run(client.request("GET", "/vexa/v1/reply/200/exact4m", {}, std::nullopt, kToken));
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  EXPECT_EQ(exact->get<std::string>().size(), 4194302u);
}

TEST_F(PluginClientWire, RequestsCarryExactlyTheirHeadersAndSortedBodies) {
  plugins::testing::FakePlugin plugin;
  auto client = client_for(plugin.port());
  // A proxy in the environment is never used.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  auto post = run(client.request("POST", "/vexa/v1/echo", {{"q", "a b&c"}}, std::nullopt, kToken));
  auto body = run(client.request("POST", "/vexa/v1/echo", {},
                                 base::json::Json{{"zeta", 1}, {"alpha", {{"y", 2}, {"b", 3}}}}, kToken));
  auto get = run(client.request("GET", "/vexa/v1/echo", {{"x", "1"}, {"y", "é"}}, base::json::Json{{"a", 1}}, kToken));
  unsetenv("http_proxy");
  ASSERT_TRUE(post && body && get);
  EXPECT_EQ(base::json::dump((*post)["body"]), "{}");
  EXPECT_EQ((*post)["query"], "q=a b&c");
  EXPECT_EQ(base::json::dump((*body)["body"]), R"({"alpha":{"b":3,"y":2},"zeta":1})");
  EXPECT_EQ((*get)["method"], "GET");
  EXPECT_EQ((*get)["body"], nullptr);
  EXPECT_EQ((*get)["query"], "x=1&y=é");
  auto headers = [](const base::json::Json& echo) {
    std::vector<std::string> names;
    for (const auto& [k, v] : echo["headers"].items()) names.push_back(k);
    std::sort(names.begin(), names.end());
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(headers(*post), (Names{"Accept", "Authorization", "Content-Length", "Content-Type", "Host", "User-Agent"}));
  EXPECT_EQ(headers(*get), (Names{"Accept", "Authorization", "Host", "User-Agent"}));
  EXPECT_EQ((*get)["headers"]["User-Agent"], "Orvane/0.2.1 orvane-plugin/1");
  EXPECT_EQ((*get)["headers"]["Accept"], "*/*");
  EXPECT_EQ((*get)["headers"]["Authorization"], "Bearer fake-token-0123456789");
}

TEST_F(PluginClientWire, PairingAndUnpairing) {
  auto log = dir_ / "requests.log";
  plugins::testing::FakePlugin plugin({"--log", log.string()});
  auto client = client_for(plugin.port());
  auto begun = run(client.pair_begin({"music:read"}, "0.2.1"));
  ASSERT_TRUE(begun.has_value()) << begun.error().message();
  EXPECT_EQ(begun->pairing_id, "pair-1");
  EXPECT_EQ(begun->expires_in, 600u);
  struct Case {
    std::string pairing_id, code;
    std::optional<Kind> kind;
    std::string text;
  };
  for (const auto& c : {Case{"pair-1", "12345", Kind::pairing, "the code is six digits"},
                        Case{"pair.1", "123456", Kind::pairing, "invalid pairing id"},
                        Case{"pair-1", "654321", Kind::plugin, "http_401"},  // never token_invalid while pairing
                        Case{"pair-1", "123456", {}, ""}}) {
    SCOPED_TRACE(c.code);
    auto r = run(client.pair_complete(c.pairing_id, c.code));
    if (c.kind) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), *c.kind);
      EXPECT_EQ(r.error().message(), c.text);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->token, kToken);
      EXPECT_EQ(r->scopes, std::vector<std::string>{"music:read"});
      EXPECT_EQ(r->plugin_instance_id, std::optional<std::string>("i-1"));
    }
  }
  EXPECT_TRUE(run(client.unpair(kToken)).has_value());
  auto wrong = run(client.unpair(*Token::parse("another-token-0123456789")));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), Kind::token_invalid);
  // One block per request: its line, then its headers.
  std::vector<std::string> blocks;
  std::string requests = read_file(log);
  for (size_t p = 0, q; p < requests.size(); p = q + 2) {
    q = requests.find("\n\n", p);
    if (q == std::string::npos) q = requests.size();
    blocks.push_back(requests.substr(p, q - p));
  }
  std::vector<std::string> lines;
  for (const auto& b : blocks) {
    std::string line = b.substr(0, b.find('\n'));
    bool bearer = b.find("\nAuthorization: Bearer ") != std::string::npos;
    lines.push_back(line + (bearer ? " +token" : ""));
  }
  // The refused codes were never sent; pairing carries no token, unpairing does.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"POST /vexa/v1/pair", "POST /vexa/v1/pair/pair-1", "POST /vexa/v1/pair/pair-1",
                                      "DELETE /vexa/v1/pair +token", "DELETE /vexa/v1/pair +token"}));
}

// Reads a stream to its end.
asio::awaitable<plugins::PResult<std::string>> read_all(PluginClient client, std::string path, Token token) {
  auto opened = co_await client.events(path, token);
  auto stream = CO_TRY(std::move(opened));
  std::string text;
  for (;;) {
    auto piece = co_await stream->next(5s);
    auto got = CO_TRY(std::move(piece));
    if (!got) co_return text;
    text += *got;
  }
}

TEST_F(PluginClientWire, EventStreamInOrderAndItsFailures) {
  plugins::testing::FakePlugin plugin;
  auto client = client_for(plugin.port());
  auto text = run(read_all(client, "/vexa/v1/events", kToken));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text,
            "event: ready\ndata: {}\n\nevent: playback_state\ndata: {\"title\":\"Song\"}\n\nevent: queue\ndata: "
            "{\"items\":[]}\n\n"
            "event: bye\ndata: {}\n\n");
  auto refused = run(read_all(client, "/vexa/v1/events", *Token::parse("another-token-0123456789")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::token_invalid);
  auto missing = run(read_all(client, "/vexa/v1/reply/404/none", kToken));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "http_404");
}

// A stream silent after its head times out per piece; dropping it closes the connection.
TEST_F(PluginClientWire, ASilentStreamTimesOutPerPiece) {
  plugins::testing::FakePlugin plugin;
  auto client = client_for(plugin.port());
  auto r = run([](PluginClient c) -> asio::awaitable<plugins::PResult<std::string>> {
    auto opened = co_await c.events("/vexa/v1/silent", kToken);
    auto stream = CO_TRY(std::move(opened));
    auto first = co_await stream->next(5s);
    auto got = CO_TRY(std::move(first));
    auto second = co_await stream->next(300ms);
    if (second) co_return tl::unexpected(plugins::PluginError::contract("the silent stream spoke"));
    co_return *got + "|" + second.error().message();
  }(client));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, "event: ready\ndata: {}\n\n|could not reach fake: timed out");
}

// Both wait the full 10 s, so they run at once.
TEST_F(PluginClientWire, SilentPluginsTimeOutAndClosedPortsRefuse) {
  plugins::testing::FakePlugin plugin;
  auto client = client_for(plugin.port());
  auto started = std::chrono::steady_clock::now();
  auto call = std::async(std::launch::async,
                         [&] { return run(client.request("GET", "/vexa/v1/hang", {}, std::nullopt, kToken)); });
  auto stream = std::async(std::launch::async, [&] { return run(read_all(client, "/vexa/v1/hang", kToken)); });
  auto called = call.get();
  ASSERT_FALSE(called.has_value());
  EXPECT_EQ(called.error().message(), "could not reach fake: timed out");
  auto streamed = stream.get();
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error().message(), "could not reach fake: timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);
  uint16_t closed = plugin.port();
  {
    plugins::testing::FakePlugin other;
    closed = other.port();
  }
  auto refused = run(client_for(closed).manifest());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "could not reach fake: connection refused");
}

TEST_F(PluginClientWire, APortServedByAnotherUserGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the plugin as another user";
  auto log = dir_ / "other.log";
  plugins::testing::FakePlugin plugin({"--log", log.string()},
                                      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_GT(plugin.port(), 0);
  auto client = client_for(plugin.port());
  auto r = run(client.request("GET", "/vexa/v1/state", {}, std::nullopt, kToken));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Kind::unreachable);
  EXPECT_EQ(r.error().message(),
            "could not reach fake: port " + std::to_string(plugin.port()) + " is served by another user");
  auto manifest = run(client.manifest());
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().kind(), Kind::unreachable);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(read_file(log), "");  // not a byte of either request arrived
  // The same plugin run by this user is reached.
  plugins::testing::FakePlugin own;
  EXPECT_TRUE(run(client_for(own.port()).request("GET", "/vexa/v1/state", {}, std::nullopt, kToken)).has_value());
}

}  // namespace
