/*
 * Checks the steps of service discovery that need no server: when a failed round may be repeated,
 * which addresses are asked, which id a service gets and which answers count as a manifest. Times
 * are passed in as values, so nothing waits. Addresses come from environment variables, which a
 * scoped guard sets and puts back. Where an input is turned down, the captured log shows whether
 * the reason was reported.
 */
#include "agent_runtime/discovery.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support.h"

namespace agent_runtime {
namespace {

using namespace std::chrono_literals;

TEST(Discovery, BackOffBetweenFailedRounds) {
  auto t0 = Clock::time_point{} + 1000s;
  DiscoveryState state;
  EXPECT_TRUE(state.may_retry(t0));
  // No wait after 0 or 1 attempts, 5 s after 2, 15 s after 3, and 60 s after 4, which is still the
  // wait after 9. The bound is inclusive: with 2 attempts 4999 ms is too early and 5000 ms is
  // enough. -1ms marks the cases that have no moment too early.
  struct Case {
    uint64_t attempts;
    std::chrono::milliseconds too_early, soon_enough;
  } cases[] = {{0, -1ms, 0ms},    {1, -1ms, 0ms},    {2, 4999ms, 5000ms},
               {3, 14999ms, 15s}, {4, 59999ms, 60s}, {9, 59999ms, 60s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    state.attempts = c.attempts;
    state.last_attempt = t0;
    if (c.too_early >= 0ms) {
      EXPECT_FALSE(state.may_retry(t0 + c.too_early));
    }
    EXPECT_TRUE(state.may_retry(t0 + c.soon_enough));
  }
}

// Holds a variable at a value, or unset when given null, until the end of the scope.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~Env() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a literal does.
  const char* name_;
  // Empty means the variable was not set, which the destructor keeps apart from a variable set to
  // "".
  std::optional<std::string> old_;
};

TEST(Discovery, Targets) {
  {
    // Blanks around the address and its trailing slashes must go before a name is joined on, or
    // the URLs would hold double slashes.
    Env base("VEXA_BASE_URL", " http://127.0.0.1:9000// ");
    auto targets = reference_targets();
    ASSERT_EQ(targets.size(), 14u);
    EXPECT_EQ(targets[0].base_url, "http://127.0.0.1:9000/" + targets[0].name);
    EXPECT_EQ(probe_url(targets[0].base_url + "//"), targets[0].base_url + "/.well-known/vexa.json");
    for (const auto& t : targets) {
      EXPECT_GE(t.name.size(), 4u);
      EXPECT_LE(t.name.size(), 7u);
    }
  }
  {
    // A blank override counts as none.
    Env base("VEXA_BASE_URL", "   ");
    EXPECT_TRUE(service_base_url("daily").starts_with("https://"));
  }
  {
    Env landing("ORVANE_LANDING_URL", " https://Landing.test// ");
    EXPECT_EQ(bootstrap_targets(), std::vector<std::string>{"https://Landing.test"});
  }
}

TEST(Discovery, SlugsAndExternalIds) {
  // Even a doubled scheme is removed. Dots, the colon and inner slashes turn into hyphens, and
  // trailing slashes leave none behind.
  EXPECT_EQ(domain_slug(" https://https://News.Test:8443/x// "), "news-test-8443-x");
  EXPECT_EQ(domain_slug("http://a.b"), "a-b");
  // A declared id is trimmed and lowercased before it is judged. If it cannot be used, the slug
  // replaces it, and this is logged only when there was a text to refuse: a missing, numeric or
  // blank id is passed over silently. "daily" is well formed but already belongs to a reference
  // service.
  struct Case {
    const char* manifest;
    const char* id;
    size_t ignored_logs;
  } cases[] = {
      {R"({"service_id": " News_Wire "})", "news_wire", 0},
      {R"({"service_id": "daily"})", "slug", 1},
      {R"({"service_id": "-x"})", "slug", 1},
      {R"({"service_id": "a.b"})", "slug", 1},
      {R"({"service_id": "é"})", "slug", 1},
      {R"({})", "slug", 0},
      {R"({"service_id": 3})", "slug", 0},
      {R"({"service_id": "   "})", "slug", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    testing::LogCapture logs;
    EXPECT_EQ(resolve_external_service_id(*base::json::parse(c.manifest), "slug"), c.id);
    EXPECT_EQ(logs.count_containing("ignoring declared service_id"), c.ignored_logs);
  }
  std::string long_id(65, 'a');
  EXPECT_EQ(resolve_external_service_id(Json{{"service_id", long_id}}, "slug"), "slug");
  // 64 characters is the longest id accepted: dropping one from the 65 makes it pass.
  EXPECT_EQ(resolve_external_service_id(Json{{"service_id", long_id.substr(1)}}, "slug"), long_id.substr(1));
}

TEST(Discovery, WhatCountsAsAManifest) {
  // Status 200 and a JSON object with a category or endpoints key are enough; the value is not
  // looked at, so null and 3 pass. An array around such an object fails. Text that is not JSON
  // fails without a debug line.
  struct Case {
    long status;
    const char* body;
    bool manifest;
    const char* log;
  } cases[] = {
      {200, R"({"endpoints": 3})", true, "[discovery] ✓ https://s.test — valid VEXA manifest"},
      {200, R"({"category": null})", true, "[discovery] ✓ https://s.test — valid VEXA manifest"},
      {200, R"({"name": "x"})", false, "[discovery] https://s.test → invalid manifest (no category/endpoints)"},
      {200, R"([{"category": 1}])", false, "[discovery] https://s.test → invalid manifest (no category/endpoints)"},
      {404, R"({"category": "x"})", false, "[discovery] https://s.test/.well-known/vexa.json → 404 Not Found"},
      {200, "<html>", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    testing::LogCapture logs;
    EXPECT_EQ(manifest_in_answer("https://s.test/", c.status, c.body).has_value(), c.manifest);
    auto lines = logs.messages(base::log::Level::Debug);
    if (c.log)
      EXPECT_EQ(lines, std::vector<std::string>{c.log});
    else
      EXPECT_TRUE(lines.empty());
  }
}

}  // namespace
}  // namespace agent_runtime
