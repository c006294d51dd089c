// What the client refuses to follow or to read: redirects off the origin,
// oversized manifests, and a stalled service past its feed window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "agent_runtime/manifest.h"
#include "agent_runtime/mind.h"
#include "base/runtime.h"
#include "stand_in.h"
#include "support.h"

namespace agent_runtime {
namespace {

using namespace std::chrono_literals;

// Runs the coroutine on the shared runtime while the test thread waits. An exception from the task
// comes out of get(), and the 60 s bound makes a stuck task fail the test instead of hanging it.
template <class T>
T run(asio::awaitable<T> task) {
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(task), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the task did not end");
  return done.get();
}

MindOptions quiet_options() {
  MindOptions options;
  options.device_id = [] { return std::string("d"); };
  return options;
}

TEST(Limits, RedirectsStayOnTheirOrigin) {
  // The port is part of an origin, so two servers on the same machine count as different origins.
  testing::StandIn here, elsewhere;
  // The other server has good answers ready, so a redirect that was followed would show up as a
  // manifest or a token.
  elsewhere.serve("/.well-known/vexa.json", {200, R"({"category": "news"})"});
  elsewhere.serve("/vexa/v1/auth/login", {200, R"({"token": "t"})"});
  here.serve("/daily/.well-known/vexa.json", {302, "{}", "", elsewhere.origin() + "/.well-known/vexa.json"});
  here.serve("/moved/.well-known/vexa.json", {302, "{}", "", here.origin() + "/daily2/.well-known/vexa.json"});
  here.serve("/daily2/.well-known/vexa.json", {200, R"({"category": "news"})"});
  here.serve("/daily/vexa/v1/auth/register", {200, R"({"passkey": "pk"})"});
  // 307 repeats the request with its method and body, so following it would hand the passkey to
  // the other origin.
  here.serve("/daily/vexa/v1/auth/login", {307, "{}", "", elsewhere.origin() + "/vexa/v1/auth/login"});
  OrvaneMind mind(quiet_options());
  EXPECT_FALSE(run(mind.probe_vexa(here.origin() + "/daily", false)).manifest);
  EXPECT_TRUE(run(mind.probe_vexa(here.origin() + "/moved", false)).manifest);  // same origin: followed

  // The probes above were given their addresses; the login finds its service through this
  // variable.
  setenv("VEXA_BASE_URL", here.origin().c_str(), 1);
  run(mind.ensure_auth());
  unsetenv("VEXA_BASE_URL");
  EXPECT_TRUE(elsewhere.requests().empty());  // neither the manifest nor the passkey left the origin
  // Registration was answered directly, so its passkey is kept; only the redirected login step
  // failed, which leaves the token empty.
  EXPECT_EQ(mind.auth->value.passkey, "pk");
  EXPECT_EQ(mind.auth->value.token, "");
}

TEST(Limits, ManifestsOver2MiBAreNoManifest) {
  testing::StandIn services;
  // The padding alone is 2 MiB, and the JSON around it takes the body over the limit. The category
  // is valid, so size is the only ground for refusing it.
  services.serve("/big/.well-known/vexa.json",
                 {200, R"({"category": "news", "pad": ")" + std::string(2u << 20, 'x') + "\"}"});
  // With 64 characters less, the 31 bytes of JSON around the padding still fit: the body ends 33
  // bytes under 2 MiB.
  services.serve("/fits/.well-known/vexa.json",
                 {200, R"({"category": "news", "pad": ")" + std::string((2u << 20) - 64, 'x') + "\"}"});
  OrvaneMind mind(quiet_options());
  EXPECT_FALSE(run(mind.probe_vexa(services.origin() + "/big", false)).manifest);
  EXPECT_TRUE(run(mind.probe_vexa(services.origin() + "/fits", false)).manifest);
}

TEST(Limits, NoNewFeedCandidateAfterThirtySeconds) {
  testing::StandIn services;
  // Every answer takes 11 s of the test's clock and holds no items.
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  // The clock moves only when a request arrives, so the window passes without any real waiting. It
  // is atomic because the server and the mind may touch it from different threads.
  services.on_request([now] { *now += 11000; });
  services.serve("/slow/v1/a", {200, R"({"items": []})"});
  services.serve("/slow/v1/b", {200, R"({"items": []})"});
  services.serve("/slow/v1/c", {200, R"({"items": []})"});
  // The only path with an item: asking it would change both the request count and the data checked
  // below.
  services.serve("/slow/v1/d", {200, R"({"items": [1]})"});
  auto options = quiet_options();
  options.clock = [now] { return Clock::time_point{} + std::chrono::milliseconds(now->load()); };
  OrvaneMind mind(std::move(options));
  auto entry = std::make_shared<const VexaServiceEntry>(parse_manifest(
      "slow", services.origin() + "/slow",
      *base::json::parse(
          R"({"endpoints": [{"path": "/v1/a"}, {"path": "/v1/b"}, {"path": "/v1/c"}, {"path": "/v1/d"}]})"),
      ServiceSource::Brisa));
  auto answer = run(mind.query_service(entry, "latest", "", std::nullopt));
  EXPECT_EQ(services.requests().size(), 3u);  // 0, 11 and 22 s: the fourth would start at 33 s
  // Answers without items leave an empty object, not null.
  EXPECT_EQ(answer.data, Json::object());
}

TEST(Limits, SecretsTravelOnlyEncryptedOrToThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://svc.example/daily", true},
      {"http://127.0.0.1:4001/daily", true},
      {"http://localhost:4001/daily", true},
      {"http://[::1]:4001/daily", true},
      {"http://svc.example/daily", false},
      {"http://127.0.0.2/daily", false},
      {"http://localhost.example/daily", false},
      {"ftp://svc.example/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(may_carry_secret(c.url), c.allowed);
  }
  // Over loopback the search request carries the token.
  testing::StandIn services;
  services.serve("/ref/v1/search", {200, R"({"items": [{"title": "A"}]})"});
  OrvaneMind mind(quiet_options());
  auto entry = std::make_shared<const VexaServiceEntry>(
      parse_manifest("ref", services.origin() + "/ref", *base::json::parse(R"({"search": {"endpoint": "/v1/search"}})"),
                     ServiceSource::Brisa));
  run(mind.query_service(entry, "rain", "tok", std::nullopt));
  // The manifest was parsed in the test and not fetched, so the search is the only request. The
  // next line needs it to exist.
  ASSERT_EQ(services.headers().size(), 1u);
  EXPECT_EQ(services.headers()[0].find("Authorization")->second, "Bearer tok");
}

}  // namespace
}  // namespace agent_runtime
