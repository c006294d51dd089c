#include "agent_runtime/mind.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "agent_runtime/registry_store.h"
#include "base/fs.h"
#include "base/runtime.h"
#include "stand_in.h"
#include "support.h"

namespace agent_runtime {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using base::log::Level;

// Blocks the test thread until the coroutine on the shared runtime has ended, so each call below
// sees the finished effects of the one before.
template <class T>
T run(asio::awaitable<T> task) {
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(task), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the task did not end");
  return done.get();
}

// A test clock the discovery back-off reads.
struct FakeClock {
  // Shared, so the function handed to the mind keeps the counter alive and sees later advances.
  // Atomic, because the test thread moves it while runtime threads may read it.
  std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(1000000);
  std::function<Clock::time_point()> fn() const {
    return [ms = ms] { return Clock::time_point{} + std::chrono::milliseconds(ms->load()); };
  }
  void advance(std::chrono::milliseconds d) { *ms += d.count(); }
};

// Text in extra is pasted in before the closing brace, so it must begin with a comma. There is no
// service_id by default, which leaves the id to be derived from the target or the host.
std::string manifest(const std::string& name, const std::string& extra = "") {
  return R"({"name": ")" + name + R"(", "category": "news", "endpoints": [{"path": "/v1/search"}])" + extra + "}";
}

class Mind : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. The directory is cleared at the
    // start too, in case an earlier run with the same name ended before TearDown.
    dir_ = stdfs::temp_directory_path() / ("orvane-mind-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir_);
    setenv("VEXA_BASE_URL", (stand_in_.origin() + "/").c_str(), 1);
    // The doubled slash must be trimmed: a later test expects the probe at
    // "/landing/.well-known/vexa.json".
    setenv("ORVANE_LANDING_URL", (stand_in_.origin() + "/landing//").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VEXA_BASE_URL");
    unsetenv("ORVANE_LANDING_URL");
    stdfs::remove_all(dir_);
  }
  std::unique_ptr<OrvaneMind> make_mind() {
    MindOptions options;
    options.registry_path = dir_ / "orvane" / "vexa_registry.json";
    options.clock = clock_.fn();
    // Test names reach the stand-in; other names resolve to a private address.
    options.guard.resolve = [](const std::string& host,
                               auto) -> base::Result<std::vector<vexa_client::browse::IpAddress>> {
      auto ip = host.ends_with(".test") ? "127.0.0.1" : "10.0.0.5";
      return std::vector{*vexa_client::browse::IpAddress::parse(ip)};
    };
    options.guard.allow = [](const vexa_client::browse::IpAddress& a) {
      return a.text() == "127.0.0.1" || vexa_client::browse::is_public_ip(a);
    };
    return std::make_unique<OrvaneMind>(std::move(options));
  }
  std::string domain(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(stand_in_.port());
  }
  stdfs::path file() const { return dir_ / "orvane" / "vexa_registry.json"; }
  size_t probes() const { return stand_in_.requests().size(); }

  testing::StandIn stand_in_;
  FakeClock clock_;
  stdfs::path dir_;
};

// A round that reaches nothing still probes all 15 targets, but it leaves no file behind, so an
// empty catalogue is not saved.
TEST_F(Mind, EmptyCatalogueWhenNothingAnswers) {
  auto mind = make_mind();
  testing::LogCapture logs;
  auto catalog = run(mind->connector_catalog());
  EXPECT_EQ(base::json::dump(to_json(catalog)), R"({"services":[],"discoveredAt":null,"reached":false})");
  EXPECT_EQ(probes(), 15u);
  EXPECT_EQ(logs.messages(Level::Warn),
            std::vector<std::string>{"[mind] discovery round 1 reached no VEXA service — 0 cached service(s) to "
                                     "route with, retrying on a later turn"});
  EXPECT_FALSE(stdfs::exists(file()));
}

TEST_F(Mind, OneRoundProbesAllTargetsAtOnceAndThenNeverAgain) {
  // Holds each answer back long enough for the probes to overlap. A peak of 15 in flight is
  // reached only if none of them waits for another to finish.
  stand_in_.delay(300ms);
  stand_in_.serve("/daily/.well-known/vexa.json", {200, manifest("Daily")});
  // The declared id is trimmed and lower-cased, so " Landing_Site " is listed as "landing_site".
  stand_in_.serve("/landing/.well-known/vexa.json", {200, manifest("Landing", R"(, "service_id": " Landing_Site ")")});
  auto mind = make_mind();
  run(mind->ensure_discovered());
  EXPECT_EQ(stand_in_.max_in_flight(), 15);
  auto seen = stand_in_.requests();
  EXPECT_EQ(seen.size(), 15u);
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      "127.0.0.1:" + std::to_string(stand_in_.port()) + "/landing/.well-known/vexa.json"),
            seen.end());
  auto catalog = run(mind->connector_catalog());
  EXPECT_EQ(stand_in_.requests().size(), 15u);  // no second round
  EXPECT_TRUE(catalog.reached);
  ASSERT_EQ(catalog.services.size(), 2u);
  EXPECT_EQ(catalog.services[0].id, "daily");
  EXPECT_EQ(catalog.services[0].source, ServiceSource::Brisa);
  EXPECT_EQ(catalog.services[1].id, "landing_site");
  EXPECT_TRUE(catalog.discovered_at);
  auto saved = read_cache(file());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->services.size(), 2u);
}

// The second round may follow the first at once; after that the waits are 5, 15 and 60 seconds,
// and 60 again. Each wait is tested from both sides: 4999 ms brings no probe, and 1 ms more,
// making 5000, brings the next 15. Only rounds that really run lengthen the wait.
TEST_F(Mind, BackOffAfterRoundsThatReachNothing) {
  auto mind = make_mind();
  struct Step {
    std::chrono::milliseconds wait;
    bool probes;
  } steps[] = {{0ms, true}, {0ms, true},      {4999ms, false}, {1ms, true}, {14999ms, false},
               {1ms, true}, {59999ms, false}, {1ms, true},     {60s, true}};
  size_t before = 0;
  for (const auto& s : steps) {
    clock_.advance(s.wait);
    run(mind->ensure_discovered());
    EXPECT_EQ(probes() - before, s.probes ? 15u : 0u) << s.wait.count();
    before = probes();
  }
  // A success ends the rounds for good.
  stand_in_.serve("/daily/.well-known/vexa.json", {200, manifest("Daily")});
  // Passes the current 60 second wait, so this round runs and finds the service. The hour added
  // afterwards is longer than any wait, so the lack of new probes comes from the success and not
  // from the back-off.
  clock_.advance(60s);
  run(mind->ensure_discovered());
  before = probes();
  clock_.advance(3600s);
  run(mind->ensure_discovered());
  EXPECT_EQ(probes(), before);
}

// The file is 604801 seconds old, one second more than seven days. At that age the reference entry
// "daily" is dropped, while the external entry "kept" is restored. Registering a domain must load
// the file before saving, or "kept" would be lost when the file is rewritten.
TEST_F(Mind, CacheRestoresOnceAndRegistrationKeepsFileOnlyEntries) {
  PersistedRegistry file_only{
      {{"kept", std::make_shared<const VexaServiceEntry>(testing::entry("kept"))},
       {"daily", std::make_shared<const VexaServiceEntry>(testing::entry("daily", "Daily", ServiceSource::Brisa))}},
      unix_now() - 604801};
  write_cache(file(), file_only.services, *file_only.cached_at);
  stand_in_.serve_host("news.test", {200, manifest("News")});
  auto mind = make_mind();
  testing::LogCapture logs;
  auto registered = run(mind->discover_domain(domain("news.test")));
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_TRUE(*registered);
  // The age is read on the wall clock, which may tick once between writing the file and reading it.
  const std::string restored = "[mind] registry cache: 0 reference + 1 external restored, 1 reference dropped as stale";
  EXPECT_EQ(logs.count_containing(restored + " (age Some(604801)s)") +
                logs.count_containing(restored + " (age Some(604802)s)"),
            1u);
  auto saved = read_cache(file());
  ASSERT_TRUE(saved);
  std::vector<std::string> ids;
  for (const auto& [id, e] : saved->services) ids.push_back(id);
  // Sorted because the test does not depend on the order in the file. The new id comes from host
  // and port, with the dot turned into a hyphen.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"kept", "news-test-" + std::to_string(stand_in_.port())}));
  // The round's load finds the file already read.
  run(mind->ensure_discovered());
  EXPECT_EQ(logs.count_containing("[mind] registry cache:"), 1u);
}

// Separates three outcomes: an error for a domain that may not be asked, false for one that was
// asked and has no manifest, and true for a registered one. The request counts show that refused
// domains are turned down before anything is sent. The cases share one mind and their order
// matters, as the last relies on the one before it.
TEST_F(Mind, RegistrationChecks) {
  stand_in_.serve_host("news.test", {200, manifest("News")});
  auto mind = make_mind();
  struct Case {
    std::string domain;
    std::optional<bool> answer;
    std::string error;
    size_t requests;
  } cases[] = {
      {"localhost", std::nullopt, "domain must be public", 0},
      {"10.0.0.1", std::nullopt, "domain must be a public DNS name, not an IP literal", 0},
      {"", std::nullopt, "domain must not be empty", 0},
      {"http://private.example:" + std::to_string(stand_in_.port()), std::nullopt,
       "Refusing to fetch private address: private.example (resolves to 10.0.0.5)", 0},
      {domain("empty.test"), false, "", 1},
      {domain("news.test"), true, "", 1},
      {domain("news.test"), true, "", 0},  // already registered: nothing probed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    // Forgets the recorded requests but keeps the served answers, so the count below belongs to
    // this case.
    stand_in_.clear();
    auto r = run(mind->discover_domain(c.domain));
    if (c.answer) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(probes(), c.requests);
  }
}

TEST_F(Mind, PrefixedAndBareDomainProbeTheSameUrl) {
  stand_in_.serve_host("news.test", {200, manifest("News")});
  auto mind = make_mind();
  // Without a scheme the service is https: the plain stand-in cannot answer it, but the probe goes to that URL.
  auto bare = run(mind->discover_domain("news.test:" + std::to_string(stand_in_.port())));
  auto prefixed = run(mind->discover_domain("https://news.test:" + std::to_string(stand_in_.port())));
  ASSERT_TRUE(bare && prefixed);
  EXPECT_EQ(*bare, *prefixed);
}

// Both hosts declare the id "news". The first keeps it, and the second is stored under an id made
// from its host and port. The third call, with a trailing slash, finds that id taken and gets an
// error instead of replacing the entry. The final map shows that neither origin changed hands.
TEST_F(Mind, RegistrationNeverTakesOverAnotherService) {
  stand_in_.serve_host("a.test", {200, manifest("A", R"(, "service_id": "news")")});
  stand_in_.serve_host("b.test", {200, manifest("B", R"(, "service_id": "news")")});
  auto mind = make_mind();
  ASSERT_TRUE(*run(mind->discover_domain(domain("a.test"))));
  ASSERT_TRUE(*run(mind->discover_domain(domain("b.test"))));
  auto slug = "b-test-" + std::to_string(stand_in_.port());
  auto third = run(mind->discover_domain(domain("b.test") + "/"));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "another service is already registered as '" + slug + "'");
  auto list = run(mind->list_services());
  std::map<std::string, std::string> base_of;
  for (const auto& r : list) base_of[r["id"]] = r["base_url"];
  EXPECT_EQ(base_of, (std::map<std::string, std::string>{{"news", domain("a.test")}, {slug, domain("b.test")}}));
}

// Twelve registrations run at once and write the same file. If a save with an older view of the
// registry could land last, the file would hold fewer than twelve services. The futures are all
// waited for before the file is read.
TEST_F(Mind, ConcurrentSavesEndWithTheWholeCatalogue) {
  std::vector<std::string> hosts;
  for (int i = 0; i < 12; ++i) {
    hosts.push_back("s" + std::to_string(i) + ".test");
    stand_in_.serve_host(hosts.back(), {200, manifest("S" + std::to_string(i))});
  }
  auto mind = make_mind();
  std::vector<std::future<base::Result<bool>>> all;
  for (const auto& h : hosts)
    all.push_back(
        asio::co_spawn(base::Runtime::instance().executor(), mind->discover_domain(domain(h)), asio::use_future));
  for (auto& f : all) ASSERT_TRUE(f.get());
  auto saved = read_cache(file());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->services.size(), hosts.size());
}

// The manifest changes between discovery and refresh, so the new name can only come from the
// second probe. An id that is not in the registry is skipped without a request, which leaves one
// probe for two ids and none for "unknown" alone.
TEST_F(Mind, RefreshReplacesOnlyWhatAnswers) {
  stand_in_.serve("/daily/.well-known/vexa.json", {200, manifest("Daily")});
  auto mind = make_mind();
  run(mind->ensure_discovered());
  stand_in_.serve("/daily/.well-known/vexa.json", {200, manifest("Daily Two")});
  stand_in_.clear();
  run(mind->refresh_manifests({"daily", "unknown"}));
  EXPECT_EQ(probes(), 1u);
  auto catalog = run(mind->connector_catalog());
  ASSERT_EQ(catalog.services.size(), 1u);
  EXPECT_EQ(catalog.services[0].name, "Daily Two");
  // The refresh must reach the file as well as the catalogue in memory.
  EXPECT_EQ(read_cache(file())->services.at(0).second->name, "Daily Two");
  stand_in_.clear();
  run(mind->refresh_manifests({"unknown"}));
  EXPECT_EQ(probes(), 0u);
}

// Blanks and trailing slashes are trimmed first, and only then is the value tested for being
// empty. So "///" falls back to the built-in address just as blanks do.
TEST(MindSettings, GatewayUrl) {
  struct Case {
    const char* value;
    bool builtin;
    const char* want;
  } cases[] = {{"  https://gw.test//  ", false, "https://gw.test"}, {"///", true, ""}, {"   ", true, ""}};
  for (const auto& c : cases) {
    setenv("ORVANE_GATEWAY_URL", c.value, 1);
    auto url = OrvaneMind::gateway_url();
    if (c.builtin)
      EXPECT_TRUE(url.starts_with("https://") && !url.ends_with("/")) << url;
    else
      EXPECT_EQ(url, c.want);
  }
  unsetenv("ORVANE_GATEWAY_URL");
  // Counts characters, not bytes: the two kept here take three bytes, and a cut after two bytes
  // would split the accented letter.
  EXPECT_EQ(OrvaneMind::truncate_chars("aébcd", 2), "aé");
  EXPECT_EQ(OrvaneMind::truncate_chars("ab", 5), "ab");
  EXPECT_EQ(OrvaneMind::truncate_chars("ab", 0), "");
}

// A variable that is set but empty is respected and gives an empty email without a notice. Only an
// unset one brings in the demo account and the info line.
TEST(MindSettings, LoginEmail) {
  setenv("VEXA_USER_EMAIL", "", 1);
  {
    testing::LogCapture logs;
    OrvaneMind mind(MindOptions{});
    EXPECT_EQ(mind.auth->value.email, "");
    EXPECT_EQ(logs.count_containing("VEXA_USER_EMAIL not set"), 0u);
  }
  unsetenv("VEXA_USER_EMAIL");
  testing::LogCapture logs;
  OrvaneMind mind(MindOptions{});
  EXPECT_FALSE(mind.auth->value.email.empty());
  EXPECT_EQ(logs.messages(Level::Info), std::vector<std::string>{"VEXA_USER_EMAIL not set, using Brisa demo account"});
  // Default options leave the registry path unset.
  EXPECT_FALSE(mind.registry_path);
}

}  // namespace
}  // namespace agent_runtime
