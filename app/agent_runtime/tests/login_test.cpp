// The service account login against a loopback login service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "agent_runtime/discovery.h"
#include "agent_runtime/manifest.h"
#include "agent_runtime/mind.h"
#include "base/runtime.h"
#include "stand_in.h"
#include "support.h"

namespace agent_runtime {
namespace {

using namespace std::chrono_literals;

// Blocks the calling thread, so it belongs in the test body: called from a coroutine, it would
// hold a runtime thread that the task may need.
template <class T>
T run(asio::awaitable<T> task) {
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(task), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the task did not end");
  return done.get();
}

// Each test gets its own server and mind, with the login address and the account email taken from
// the environment. The destructor clears both variables, also for a test that has changed the
// address.
class Login : public ::testing::Test {
 protected:
  Login() {
    setenv("VEXA_BASE_URL", services_.origin().c_str(), 1);
    setenv("VEXA_USER_EMAIL", "me@example.test", 1);
    mind_ = std::make_unique<OrvaneMind>(MindOptions{});
  }
  ~Login() override {
    unsetenv("VEXA_BASE_URL");
    unsetenv("VEXA_USER_EMAIL");
  }
  // Puts a service with a single endpoint straight into the registry, without a discovery round.
  void hold(const std::string& id, ServiceSource source, const char* endpoint) {
    auto e = parse_manifest(id, services_.origin() + "/" + id,
                            Json{{"endpoints", Json::array({Json{{"path", endpoint}}})}}, source);
    // Takes its inputs as parameters because these are kept in the coroutine's frame, while
    // captures would live only as long as the lambda object.
    auto task = [](OrvaneMind* m, VexaServiceEntry e) -> asio::awaitable<int> {
      // The lock is held until the coroutine ends, so the insert below happens under it.
      auto w = co_await m->registry->lock.write();
      // Copied first: the next line moves e, and reading e.id in that same call could find it
      // already emptied.
      auto id = e.id;
      m->registry->value.insert(id, std::move(e));
      co_return 0;
    };
    run(task(mind_.get(), std::move(e)));
  }
  size_t count(const std::string& target) const {
    auto all = services_.targets();
    return std::count(all.begin(), all.end(), target);
  }
  // Declared before mind_ and so destroyed after it: the server outlives the client that calls it.
  testing::StandIn services_;
  std::unique_ptr<OrvaneMind> mind_;
};

TEST_F(Login, LifetimesDecideWhenToLogInAgain) {
  // Only a whole, non-negative number is taken as the lifetime; a missing, negative, fractional or
  // quoted one becomes 3600 s. A token with 30 s left is already renewed on the second turn, while
  // one with 3600 s is kept.
  struct Case {
    std::string expires;  // JSON text, or "" for none
    uint64_t lifetime;
    size_t logins_after_second_turn;
  } cases[] = {{"", 3600, 1},     {"30", 30, 2},       {"-5", 3600, 1},
               {"12.5", 3600, 1}, {"\"60\"", 3600, 1}, {"18446744073709551615", UINT64_MAX, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires);
    // A new mind holds no token and the cleared server no requests, so the counts below belong to
    // one case.
    mind_ = std::make_unique<OrvaneMind>(MindOptions{});
    services_.clear();
    services_.serve("/daily/vexa/v1/auth/register", {200, R"({"passkey": "pk"})"});
    services_.serve(
        "/daily/vexa/v1/auth/login",
        {200, c.expires.empty() ? R"({"token": "t"})" : R"({"token": "t", "expires_in": )" + c.expires + "}"});
    // Read before the login, so before + lifetime is a lower bound that holds even if the clock
    // moves on during the call.
    auto before = unix_now();
    run(mind_->ensure_auth());
    EXPECT_EQ(mind_->auth->value.token, "t");
    if (c.lifetime == UINT64_MAX) {
      EXPECT_EQ(mind_->auth->value.expires_at, UINT64_MAX);  // saturates
    } else {
      EXPECT_GE(mind_->auth->value.expires_at, before + c.lifetime);
    }
    run(mind_->ensure_auth());
    // The passkey is kept between turns, so a renewed token costs a login but no second
    // registration.
    EXPECT_EQ(count("/daily/vexa/v1/auth/register"), 1u);
    EXPECT_EQ(count("/daily/vexa/v1/auth/login"), c.logins_after_second_turn);
  }
  // The server was cleared for each case, so these are the first two requests of the last one:
  // registration sends the email alone, and login adds the passkey it got back.
  EXPECT_EQ(services_.bodies().at(0), R"({"email":"me@example.test"})");
  EXPECT_EQ(services_.bodies().at(1), R"({"email":"me@example.test","passkey":"pk"})");
}

TEST_F(Login, LoginServiceIsTheFirstReferenceServiceWithAnAuthEndpoint) {
  // Each of the first two entries lacks one condition: ext has an auth endpoint but is external,
  // and the next is a reference service without one. That leaves the third, whose path lies below
  // /v1/auth.
  hold("ext", ServiceSource::External, "/v1/auth");
  hold(std::string(reference_names()[2]), ServiceSource::Brisa, "/v1/items");
  hold(std::string(reference_names()[3]), ServiceSource::Brisa, "/v1/auth/me");
  services_.serve("/" + std::string(reference_names()[3]) + "/vexa/v1/auth/register", {200, R"({"passkey": "p"})"});
  run(mind_->ensure_auth());
  auto targets = services_.targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0], "/" + std::string(reference_names()[3]) + "/vexa/v1/auth/register");
  EXPECT_EQ(targets[1], "/" + std::string(reference_names()[3]) + "/vexa/v1/auth/login");
}

TEST_F(Login, AnswersThatGiveNoTokenLeaveTheStateAlone) {
  testing::LogCapture logs;
  // An empty passkey counts as none, so the login must not be tried with it.
  services_.serve("/daily/vexa/v1/auth/register", {200, R"({"passkey": ""})"});
  run(mind_->ensure_auth());
  EXPECT_EQ(count("/daily/vexa/v1/auth/login"), 0u);
  auto lines = logs.messages(base::log::Level::Debug);
  auto registered = std::find(lines.begin(), lines.end(), "[auth] registered — got session secret");
  ASSERT_NE(registered, lines.end());
  // Searching on from the first line found checks the order of the two messages as well as their
  // presence.
  EXPECT_NE(std::find(registered, lines.end(), "[auth] failed to get session secret"), lines.end());

  services_.serve("/daily/vexa/v1/auth/register", {500, R"({"passkey": "pk"})"});
  // 64 KiB is 65536 bytes, which the 70000 characters of the token exceed by themselves.
  services_.serve("/daily/vexa/v1/auth/login", {200, "{\"token\": \"" + std::string(70000, 't') + "\"}"});
  // The first turn left no passkey behind, so this one registers again.
  run(mind_->ensure_auth());
  EXPECT_EQ(mind_->auth->value.passkey, "pk");  // the status does not count, only the body
  EXPECT_EQ(mind_->auth->value.token, "");      // an answer over 64 KiB is none
}

TEST_F(Login, SecretsNeverTravelInClearToAnotherMachine) {
  // Replaces the loopback address set by the fixture with plain http to another host.
  setenv("VEXA_BASE_URL", "http://login.example.test", 1);
  testing::LogCapture logs;
  run(mind_->ensure_auth());
  EXPECT_TRUE(services_.targets().empty());
  // An idle server alone would prove little, since the address points elsewhere; the log line
  // shows that the address itself was refused, and just once.
  EXPECT_EQ(logs.count_containing("is neither https nor loopback"), 1u);
  EXPECT_TRUE(mind_->auth->value.passkey.empty());
}

}  // namespace
}  // namespace agent_runtime
