// Brand marks asked of a loopback gateway.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "agent_runtime/mind.h"
#include "base/crypto.h"
#include "base/runtime.h"
#include "stand_in.h"
#include "support.h"

namespace agent_runtime {
namespace {

using namespace std::chrono_literals;

// Starts the coroutine on the shared runtime and blocks the test thread until it ends. An
// exception inside the task comes out of get(). The 60 second limit turns a hang into a test
// failure, but does not cancel the task.
template <class T>
T run(asio::awaitable<T> task) {
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(task), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the task did not end");
  return done.get();
}

// Builds an entry whose mark path follows from its id, such as "/brand/svc.svg". The version is a
// parameter because it decides whether the gateway is asked again.
EntryPtr marked(const std::string& id, const std::string& version) {
  auto e = testing::entry(id);
  e.mark = DeclaredMark{"/brand/" + id + ".svg", version};
  return std::make_shared<const VexaServiceEntry>(std::move(e));
}

class MarkGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extra slash must be trimmed: the expected URLs join the bare origin to "/m/a.png" with a
    // single one.
    setenv("ORVANE_GATEWAY_URL", (gateway_.origin() + "/").c_str(), 1);
    setenv("GATEWAY_API_KEY", "test-key", 1);
    MindOptions options;
    options.device_id = [] { return std::string("device-1"); };
    mind_ = std::make_unique<OrvaneMind>(std::move(options));
  }
  void TearDown() override {
    unsetenv("ORVANE_GATEWAY_URL");
    unsetenv("GATEWAY_API_KEY");
  }
  void answer(int status, const std::string& body) { gateway_.serve("/v1/mark/resolve", {status, body}); }
  // Declared before mind_, so it is destroyed after it and outlives the object that sends it
  // requests.
  testing::StandIn gateway_;
  std::unique_ptr<OrvaneMind> mind_;
};

// Every case but the first two ends without a mark, and the log line tells the reasons apart. A
// refusal wins even when a valid URL comes with it. A 204 fails on its empty body, not on its
// status. The body of some 70000 bytes is reported as an unreachable gateway, not as an unreadable
// answer.
TEST_F(MarkGateway, Answers) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> url;
    const char* log;
  } cases[] = {
      {200, R"({"mark_url": "https://cdn.test/a.svg"})", "https://cdn.test/a.svg", nullptr},
      {200, R"({"mark_url": "  /m/a.png "})", gateway_.origin() + "/m/a.png", nullptr},
      {200, R"({"mark_url": "//cdn.test/a.svg"})", std::nullopt, "resolve answered neither a URL nor a refusal"},
      {200, R"({"mark_url": "m/a.png"})", std::nullopt, "resolve answered neither a URL nor a refusal"},
      {200, R"({})", std::nullopt, "resolve answered neither a URL nor a refusal"},
      {200, R"({"mark_url": "HTTPS://cdn.test/a"})", std::nullopt, "resolve answered neither a URL nor a refusal"},
      {200, R"({"mark_url": "https://cdn.test/a", "refused": "not yours"})", std::nullopt,
       "— gateway refused the mark: not yours"},
      {500, "{}", std::nullopt, "— gateway answered 500 Internal Server Error"},
      {204, "", std::nullopt, "— unreadable resolve body: "},
      {200, "not json", std::nullopt, "— unreadable resolve body: "},
      {200, R"({"mark_url": ")" + std::string(70000, 'a') + "\"}", std::nullopt, "gateway unreachable, no mark: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    answer(c.status, c.body);
    testing::LogCapture logs;
    // A fresh hints version each time, so each case asks the gateway.
    auto url = run(mind_->mark_url(marked("svc", std::to_string(n++))));
    EXPECT_EQ(url, c.url);
    if (c.log) {
      EXPECT_EQ(logs.count_containing(c.log), 1u);
    }
  }
}

// The body is compared as exact text, with its keys in alphabetical order. It names the service,
// its origin, the mark path and the hints version.
TEST_F(MarkGateway, RequestCarriesDeviceSignatureAndDeclaration) {
  answer(200, R"({"mark_url": "/m.svg"})");
  run(mind_->mark_url(marked("svc", "3")));
  ASSERT_EQ(gateway_.bodies().size(), 1u);
  EXPECT_EQ(gateway_.bodies()[0], base::json::dump(Json{{"base_url", "https://svc.test"},
                                                        {"hints_version", "3"},
                                                        {"mark_path", "/brand/svc.svg"},
                                                        {"service_id", "svc"}}));
  auto h = gateway_.headers().at(0);
  EXPECT_EQ(h.find("X-Orvane-Device-Id")->second, "device-1");
  // The stand-in checks the signature with its own HMAC.
  auto sig = h.find("X-Gateway-Sig")->second;
  // The header holds the signed text, a dot, and the hex HMAC of that text. The split is at the
  // first dot, and the HMAC is computed again from the part before it with the key from SetUp.
  auto dot = sig.find('.');
  ASSERT_NE(dot, std::string::npos);
  EXPECT_EQ(sig.substr(dot + 1), base::crypto::to_hex(base::crypto::hmac_sha256("test-key", sig.substr(0, dot))));
  EXPECT_EQ(h.find("Content-Type")->second, "application/json");

  // Without a key the request still goes out, just without a signature. The new version "4" is
  // needed to make a second request at all, and the result shows that the key is not fixed when
  // the mind is built.
  unsetenv("GATEWAY_API_KEY");
  run(mind_->mark_url(marked("svc", "4")));
  EXPECT_EQ(gateway_.headers().at(1).count("X-Gateway-Sig"), 0u);
}

// Answers are remembered by hints version, failures included. A gateway that recovers is therefore
// asked again only once the entry carries a new version, as "4" does here.
TEST_F(MarkGateway, OneRequestPerHintsVersion) {
  answer(500, "{}");
  auto svc = marked("svc", "3");
  EXPECT_FALSE(run(mind_->mark_url(svc)));
  EXPECT_FALSE(run(mind_->mark_url(svc)));  // the failure is remembered
  EXPECT_EQ(gateway_.requests().size(), 1u);
  answer(200, R"({"mark_url": "/m.svg"})");
  EXPECT_EQ(run(mind_->mark_url(marked("svc", "4"))), gateway_.origin() + "/m.svg");
  EXPECT_EQ(gateway_.requests().size(), 2u);
  // An entry that declares no mark gives no URL and leaves the request count where it was.
  EXPECT_FALSE(run(mind_->mark_url(std::make_shared<const VexaServiceEntry>(testing::entry("plain")))));
  EXPECT_EQ(gateway_.requests().size(), 2u);

  // Services without a mark are left out of the result map, so three entries give two results.
  auto all = run(mind_->resolve_marks(
      {marked("a", "1"), marked("b", "1"), std::make_shared<const VexaServiceEntry>(testing::entry("c"))}));
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("a"), gateway_.origin() + "/m.svg");
}

// The answer is valid but comes after 3.5 seconds, past the limit the mind sets itself, and is
// logged as an unreachable gateway. The 60 seconds in run leave ample room, so the limit under
// test is the one that ends the wait.
TEST_F(MarkGateway, SilentGatewayGivesNoMarkWithinItsLimit) {
  gateway_.delay(3500ms);
  answer(200, R"({"mark_url": "/m.svg"})");
  testing::LogCapture logs;
  EXPECT_FALSE(run(mind_->mark_url(marked("svc", "1"))));
  EXPECT_EQ(logs.count_containing("[mark] svc — gateway unreachable, no mark: "), 1u);
}

}  // namespace
}  // namespace agent_runtime
