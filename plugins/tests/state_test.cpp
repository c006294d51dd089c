/*
 * Runs the task that follows one plugin's state against a fake plugin process, with the host, the
 * token vault and the clock replaced. FakeHost writes the calls that matter into a Log as short
 * lines, and the tests compare the whole list, so a missing, extra or reordered call fails. The
 * clock moves only when the task sleeps, which makes backoff delays exact and instant. The task
 * holds the host weakly, and dropping the host after a set number of sleeps is how an endless task
 * is brought to its end.
 */
#include "plugins/state.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "base/runtime.h"
#include "fake_plugin/process.h"
#include "manifest_fixtures.h"

namespace {

using namespace std::chrono_literals;
using base::json::Json;
using plugins::PluginStatus;
using plugins::client::Token;
namespace state = plugins::state;

// What the task did, in order.
struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<long long> sleeps_ms;
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
};

class FakeVault : public plugins::vault::TokenVault {
 public:
  // `failures` reads fail before `token` is answered.
  FakeVault(int failures, std::optional<Token> token) : failures_(failures), token_(std::move(token)) {}
  plugins::PResult<std::optional<Token>> get(std::string_view) const override {
    // Counts down one failure for each read: with 2 the first two reads fail and the third returns
    // the token. An empty token is a successful read that found nothing.
    if (failures_-- > 0) return tl::unexpected(plugins::PluginError::storage("keyring error: locked"));
    return token_;
  }
  plugins::PResult<void> set(std::string_view, const Token&) const override { return {}; }
  plugins::PResult<void> remove(std::string_view) const override { return {}; }

 private:
  // Mutable because get is const in the interface but has to count its calls.
  mutable int failures_;
  std::optional<Token> token_;
};

// Records status, state, queue, unauthorized and left calls; the numbers passed along with them
// are dropped from the log.
class FakeHost : public state::Host {
 public:
  FakeHost(std::shared_ptr<Log> log, std::shared_ptr<FakeVault> vault)
      : log_(std::move(log)), vault_(std::move(vault)), http_(*plugins::client::http_client()) {}
  state::Settings settings() const override { return {}; }
  plugins::client::PluginClient client(const std::string& id, uint16_t port) const override {
    return plugins::client::PluginClient(id, http_, port);
  }
  void record_request(const std::string&) override {}
  // Grants every request, so rate limiting never delays or skips one here.
  bool take_rate_below(const std::string&, size_t) override { return true; }
  bool set_status(const std::string&, PluginStatus status, uint64_t, std::optional<std::string> message) override {
    // The message is added after a colon only when there is one, so "status connected" also
    // asserts that none was given.
    log_->add("status " + std::string(plugins::to_string(status)) + (message ? ": " + *message : ""));
    return true;
  }
  void set_state(const std::string&, std::optional<Json> s, uint64_t) override {
    log_->add("state " + (s ? base::json::dump(*s) : "null"));
  }
  void emit_queue(const std::string&, Json queue, uint64_t) override { log_->add("queue " + base::json::dump(queue)); }
  bool unauthorized(const std::string&) override {
    log_->add("unauthorized");
    return true;
  }
  void left(const std::string&, uint64_t) override { log_->add("left"); }
  std::shared_ptr<plugins::covers::CoverCache> cover_cache() const override { return cache_; }
  std::shared_ptr<const plugins::vault::TokenVault> vault() const override { return vault_; }

 private:
  std::shared_ptr<Log> log_;
  std::shared_ptr<FakeVault> vault_;
  std::shared_ptr<const plugins::client::HttpClient> http_;
  std::shared_ptr<plugins::covers::CoverCache> cache_ = std::make_shared<plugins::covers::CoverCache>();
};

// Parsed once and dereferenced unchecked, so the text has to satisfy Token::parse.
const Token kToken = *Token::parse("fake-token-0123456789");

std::shared_ptr<const plugins::manifest::PluginManifest> manifest_of(const Json& doc, const std::string& id,
                                                                     const std::string& type) {
  // Goes through JSON text so that the fixture passes the real parser, which is also given the id
  // and type.
  auto m = plugins::manifest::PluginManifest::parse(base::json::dump(doc), id, type);
  EXPECT_TRUE(m.has_value()) << m.error().message();
  return std::make_shared<const plugins::manifest::PluginManifest>(std::move(*m));
}

// Runs one task to its end on virtual time: every sleep is recorded and
// returns at once; after `sleeps` of them the broker goes away.
std::shared_ptr<Log> run_task(std::shared_ptr<FakeVault> vault, std::vector<std::string> scopes,
                              std::shared_ptr<const plugins::manifest::PluginManifest> manifest, uint16_t port,
                              size_t sleeps) {
  auto log = std::make_shared<Log>();
  // The outer pointer is shared with the sleep function and the inner one is the only strong
  // reference to the host. Resetting the inner one therefore destroys the host, and the task's
  // weak pointer finds nothing.
  auto owner = std::make_shared<std::shared_ptr<FakeHost>>(std::make_shared<FakeHost>(log, vault));
  auto t = std::make_shared<std::chrono::steady_clock::time_point>();
  // Both functions share one time point: a sleep adds its length to it and returns without
  // waiting. The sleep that brings the count up to `sleeps` also drops the host, so with 3 the
  // task sees three sleeps and then no host.
  state::Clock clock{[t] { return *t; },
                     [t, log, owner, sleeps](std::chrono::milliseconds d) -> asio::awaitable<void> {
                       *t += d;
                       std::lock_guard lock(log->mu);
                       log->sleeps_ms.push_back(d.count());
                       if (log->sleeps_ms.size() >= sleeps) owner->reset();
                       co_return;
                     }};
  std::weak_ptr<state::Host> host = *owner;
  // Shared with the completion handler, which runs on another thread and may still need the
  // promise if the wait below times out.
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  asio::co_spawn(base::Runtime::instance().executor(),
                 state::connection(host, "fake", std::move(scopes), std::move(manifest), 7, port, clock),
                 [done](std::exception_ptr) { done->set_value(); });
  // This limit is real time and only catches a task that hangs.
  EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
  // A task that ended by itself may not have reached the last sleep, so the host can still be
  // there.
  owner->reset();
  return log;
}

uint16_t closed_port() {
  // The port is read before the fake plugin is destroyed on return, so the number comes from a
  // port that was just in use.
  plugins::testing::FakePlugin gone;
  return gone.port();
}

TEST(StateConnection, FailuresBackOffAndTurnUnreachableAfterThirtySeconds) {
  auto tasks = manifest_of(plugins::fixtures::smallest(), "tasks", "tasks");
  auto log = run_task(std::make_shared<FakeVault>(0, kToken), {"tasks:read"}, tasks, closed_port(), 7);
  // The delay doubles from 1 s, and after 16 s the next would be 32 s but is held at 30 s.
  EXPECT_EQ(log->sleeps_ms, (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  // Failures at 0, 1, 3, 7, 15, 31 and 61 s: the first 30 s after the run began is the sixth.
  EXPECT_EQ(log->lines, (std::vector<std::string>{"status unreachable", "status unreachable"}));
  EXPECT_EQ(state::next_backoff(std::nullopt, {}), 1000ms);
}

// Unlike a failed connection, a failed vault read is reported as unreachable at once, without the
// 30 s of patience. After two failures the third read gives the token, and the task goes on to
// fetch the state.
TEST(StateConnection, ALockedKeychainIsAskedAgainWithTheBackoff) {
  plugins::testing::FakePlugin plugin;
  auto tasks = manifest_of(plugins::fixtures::smallest(), "tasks", "tasks");
  auto log = run_task(std::make_shared<FakeVault>(2, kToken), {"tasks:read"}, tasks, plugin.port(), 3);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"status unreachable: the keychain is unavailable",
                                                  "status unreachable: the keychain is unavailable",
                                                  R"(state {"title":"Song","position_ms":1000})", "status connected"}));
  EXPECT_EQ(log->sleeps_ms, (std::vector<long long>{1000, 2000, 2000}));  // two retries, then the poll interval
}

// With no state to follow, or no token to follow it with, the task sets one status and returns.
// The empty sleep list shows that it neither polls nor retries.
TEST(StateConnection, EndsAtOnceWithoutAStateToFollow) {
  struct Case {
    const char* name;
    Json manifest;
    std::string id, type;
    std::vector<std::string> scopes;
    std::optional<Token> stored;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"generic", plugins::fixtures::smallest("thing", "generic"), "thing", "generic", {}, kToken, "status connected"},
      {"music without player:read",
       plugins::fixtures::music(),
       "music",
       "music",
       {"player:control"},
       kToken,
       "status connected"},
      {"no token",
       plugins::fixtures::music(),
       "music",
       "music",
       {"player:read"},
       std::nullopt,
       "status unauthorized: no token in the keychain; reconnect it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log =
        run_task(std::make_shared<FakeVault>(0, c.stored), c.scopes, manifest_of(c.manifest, c.id, c.type), 1, 1);
    EXPECT_EQ(log->lines, std::vector<std::string>{c.line});
    EXPECT_TRUE(log->sleeps_ms.empty());
  }
}

TEST(StateConnection, FollowsTheStreamToBye) {
  plugins::testing::FakePlugin plugin;
  auto music = manifest_of(plugins::fixtures::music(), "music", "music");
  auto log = run_task(std::make_shared<FakeVault>(0, kToken), {"player:read"}, music, plugin.port(), 1);
  // The state is set before the status turns connected. At the end the state is cleared first,
  // then the status becomes absent, and only then is the host told that the plugin left.
  EXPECT_EQ(log->lines, (std::vector<std::string>{R"(state {"title":"Song","position_ms":1000})", "status connected",
                                                  R"(state {"title":"Song"})", R"(queue {"items":[]})", "state null",
                                                  "status absent", "left"}));
  // No sleep means that the task does not try to reconnect after the goodbye.
  EXPECT_TRUE(log->sleeps_ms.empty());
}

TEST(StateConnection, AStreamThatEndsAfterReadyIsReopenedAfterOneSecondEachTime) {
  plugins::testing::FakePlugin plugin;
  Json doc = plugins::fixtures::music();
  // Points the manifest's stream at another endpoint of the fake plugin, which leaves the rest of
  // the manifest as it was.
  doc["realtime"][0]["endpoint"] = "/vexa/v1/ready-then-close";
  auto log = run_task(std::make_shared<FakeVault>(0, kToken), {"player:read"}, manifest_of(doc, "music", "music"),
                      plugin.port(), 3);
  // The delay stays at 1 s instead of growing to 2 s and 4 s, because a connection that got as far
  // as ready starts the backoff afresh.
  EXPECT_EQ(log->sleeps_ms, (std::vector<long long>{1000, 1000, 1000}));
  std::vector<std::string> attempt = {R"(state {"title":"Song","position_ms":1000})", "status connected"};
  std::vector<std::string> want;
  // The third sleep drops the host, so exactly three attempts are logged.
  for (int i = 0; i < 3; ++i) want.insert(want.end(), attempt.begin(), attempt.end());
  EXPECT_EQ(log->lines, want);  // never unreachable
}

TEST(StateConnection, AStateDeeperThanTheJsonCapIsIgnored) {
  plugins::testing::FakePlugin plugin;
  Json doc = plugins::fixtures::music();
  doc["realtime"][0]["endpoint"] = "/vexa/v1/deep-events";
  auto log = run_task(std::make_shared<FakeVault>(0, kToken), {"player:read"}, manifest_of(doc, "music", "music"),
                      plugin.port(), 1);
  // The state that is too deep leaves no line, and the stream goes on: the flat state after it
  // still arrives, and the end is the usual one.
  EXPECT_EQ(log->lines, (std::vector<std::string>{R"(state {"title":"Song","position_ms":1000})", "status connected",
                                                  R"(state {"title":"Flat"})", "state null", "status absent", "left"}));
}

// A refusal is passed to the host's unauthorized call alone; the task itself sets no status and
// clears no state.
TEST(StateConnection, ARefusedTokenEndsTheTask) {
  plugins::testing::FakePlugin plugin;
  auto music = manifest_of(plugins::fixtures::music(), "music", "music");
  auto log = run_task(std::make_shared<FakeVault>(0, *Token::parse("another-token-0123456789")), {"player:read"}, music,
                      plugin.port(), 1);
  EXPECT_EQ(log->lines, std::vector<std::string>{"unauthorized"});
}

}  // namespace
