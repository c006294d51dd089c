// A turn's service queries against loopback services.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <mutex>

#include "agent_runtime/manifest.h"
#include "agent_runtime/mind.h"
#include "base/runtime.h"
#include "stand_in.h"
#include "support.h"

namespace agent_runtime {
namespace {

using namespace std::chrono_literals;

// Runs the coroutine on the shared runtime's executor while the test thread blocks on a future. An
// exception thrown inside the task comes out of done.get() in the test body, and a task that hangs
// fails the test after 60 seconds.
template <class T>
T run(asio::awaitable<T> task) {
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(task), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the task did not end");
  return done.get();
}

// One loopback server plays all the services of a test, each under its own path prefix. services_
// is declared first, so its origin and port exist when the constructor body points the gateway
// variable at it.
class Queries : public ::testing::Test {
 protected:
  Queries() {
    MindOptions options;
    options.emit_main = [this](std::string_view event, const Json& payload) {
      // Events can arrive on a runtime thread while the test thread reads them, so both sides take
      // mutex_.
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
      return true;
    };
    options.device_id = [] { return std::string("d"); };
    // Every host name resolves to the loopback address, which lets a made-up host such as ext.test
    // reach the local server.
    options.guard.resolve = [](const std::string&, auto) {
      return base::Result<std::vector<vexa_client::browse::IpAddress>>(
          std::vector{*vexa_client::browse::IpAddress::parse("127.0.0.1")});
    };
    options.guard.allow = [](const vexa_client::browse::IpAddress&) { return true; };
    mind_ = std::make_unique<OrvaneMind>(std::move(options));
    mind_->auth->value.token = "tok";
    setenv("ORVANE_GATEWAY_URL", services_.origin().c_str(), 1);
  }
  // The variable belongs to the whole process, so it is removed again before later tests run.
  ~Queries() override { unsetenv("ORVANE_GATEWAY_URL"); }

  // Builds an entry whose base URL ends in its id: "news" with endpoint /v1/search is requested as
  // /news/v1/search. The manifest text must be valid JSON, because the parse result is
  // dereferenced unchecked.
  EntryPtr service(const std::string& id, const std::string& manifest, ServiceSource source,
                   const std::string& host = "127.0.0.1") {
    auto base = "http://" + host + ":" + std::to_string(services_.port()) + "/" + id;
    return std::make_shared<const VexaServiceEntry>(parse_manifest(id, base, *base::json::parse(manifest), source));
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  testing::StandIn services_;
  std::unique_ptr<OrvaneMind> mind_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// An auth path and a path with a placeholder stand ahead of /v1/latest. The tests expect the feed
// request to pass over them, and the repeated /v1/latest to be fetched once.
const char* kNews = R"({"category": "news", "search": {"endpoint": "/v1/search", "param": "q"},
    "endpoints": [{"path": "/v1/search"}, {"path": "/v1/auth/me"}, {"path": "/v1/items/:id"},
                  {"path": "/v1/latest", "method": "get"}, {"path": "/v1/stream"}, {"path": "/v1/latest"}]})";

// An empty search result leads to a second request, to the feed. The exact word "latest" goes
// straight to the feed, while "Latest" is searched like other text.
TEST_F(Queries, SearchThenFeedFallback) {
  auto news = service("news", kNews, ServiceSource::Brisa);
  struct Case {
    const char* what;
    std::string query;
    std::string search_answer;
    std::vector<std::string> targets;
    bool fallback;
  } cases[] = {
      {"search answers", "rain today", R"({"items": [{"title": "A"}]})", {"/news/v1/search?q=rain+today"}, false},
      {"empty search, feed",
       "rain",
       R"({"items": [], "note": 1})",
       {"/news/v1/search?q=rain", "/news/v1/latest"},
       true},
      {"latest skips search", "latest", R"({"items": [{"title": "A"}]})", {"/news/v1/latest"}, false},
      {"Latest is searched", "Latest", R"({"items": [{"title": "A"}]})", {"/news/v1/search?q=Latest"}, false},
  };
  // The status is 404 on purpose: the posts in the body must still be used, both as a fallback and
  // when the feed is asked directly.
  services_.serve("/news/v1/latest", {404, R"({"posts": [{"title": "F"}]})"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services_.serve("/news/v1/search", {200, c.search_answer});
    // Forgets the requests of the previous case, so the targets compared below belong to this
    // query alone.
    services_.clear();
    auto answer = run(mind_->query_service(news, c.query, "tok", std::nullopt));
    EXPECT_EQ(services_.targets(), c.targets);
    // The marker appears only where the feed replaced an empty search. A direct "latest" query
    // reads the same feed without it.
    EXPECT_EQ(answer.data.contains("_fallback_latest"), c.fallback);
    EXPECT_TRUE(first_item_list(answer.data));
    for (const auto& h : services_.headers()) EXPECT_EQ(h.find("Authorization")->second, "Bearer tok");
  }
}

// The token is passed in just as for a Brisa service, yet no request to an External one may carry
// it. A search answer that is not JSON is handled like an empty one, so the feed is asked next.
TEST_F(Queries, ExternalServicesGetNoTokenAndBadAnswersFallThrough) {
  auto ext = service("ext", kNews, ServiceSource::External, "ext.test");
  services_.serve("/ext/v1/search", {200, "not json"});
  services_.serve("/ext/v1/latest", {200, R"({"items": [{"title": "A"}]})"});
  auto answer = run(mind_->query_service(ext, "rain", "tok", std::nullopt));
  EXPECT_EQ(answer.data["_fallback_latest"], true);
  for (const auto& h : services_.headers()) EXPECT_EQ(h.count("Authorization"), 0u);

  // The body holds 9 << 20 = 9437184 filler characters. It is well-formed JSON with an item, so
  // the empty object expected below comes from its size and not from a parse failure.
  services_.serve("/ext/v1/latest", {200, "{\"items\": [\"" + std::string(9u << 20, 'x') + "\"]}"});
  auto oversized = run(mind_->query_service(ext, "latest", "tok", std::nullopt));
  EXPECT_EQ(oversized.data, Json::object());
}

TEST_F(Queries, TurnEmitsSearchingThenOneResultPerServiceWithItems) {
  services_.serve("/a/v1/latest", {200, R"({"items": [{"title": "A"}], "error": "quota"})", "es"});
  services_.serve("/b/v1/latest", {200, R"({"items": []})"});
  services_.serve("/c/v1/latest", {200, R"({"lang": "en", "items": [{"title": "C"}], "error": null})"});
  const char* feed_only = R"({"category": "news", "endpoints": [{"path": "/v1/latest"}],
      "languages": {"default": "en", "content": ["en"], "negotiation": "accept_language"}})";
  auto answers = run(mind_->query_matched_services(
      {service("a", feed_only, ServiceSource::Brisa), service("b", feed_only, ServiceSource::Brisa),
       service("c", feed_only, ServiceSource::Brisa)},
      "latest", "es"));
  // Service b found nothing and emits no result event, but it still has its place among the
  // answers. That gives three answers and also three events: one for searching, then one each for
  // a and c.
  ASSERT_EQ(answers.size(), 3u);
  auto seen = events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, "agent:searching");
  EXPECT_EQ(seen[0].second, (Json{{"services", Json::array({"a", "b", "c"})}, {"query", "latest"}}));
  EXPECT_EQ(seen[1].first, "agent:action_result");
  ASSERT_EQ(seen[1].second["results"].size(), 1u);
  const auto& a = seen[1].second["results"][0];
  EXPECT_EQ(a["service"], "a");
  // A non-null "error" makes the result unsuccessful even though items came with it; the null
  // error of c counts as success.
  EXPECT_EQ(a["success"], false);
  EXPECT_EQ(a["content_languages"], Json::array({"en"}));
  EXPECT_EQ(seen[2].second["results"][0]["service"], "c");
  EXPECT_EQ(seen[2].second["results"][0]["success"], true);
  // "lang" stands in for a missing Content-Language.
  EXPECT_EQ(answers[2].language.served->text(), "en");
  EXPECT_EQ(answers[0].language.served->text(), "es");
  // The requested language leads the header although the manifests declare only "en".
  for (const auto& h : services_.headers()) {
    ASSERT_EQ(h.count("Accept-Language"), 1u);
    EXPECT_TRUE(h.find("Accept-Language")->second.starts_with("es"));
  }
}

TEST_F(Queries, ResolveServicesKeepsOrderAndRepeats) {
  {
    // The mind is passed as a parameter because a coroutine copies its parameters into its frame,
    // whereas captures would stay in the lambda object. The write lock w is held across both
    // inserts and released when the coroutine ends.
    auto write = run([](OrvaneMind* m) -> asio::awaitable<int> {
      auto w = co_await m->registry->lock.write();
      m->registry->value.insert("a", testing::entry("a"));
      m->registry->value.insert("b", testing::entry("b"));
      co_return 0;
    }(mind_.get()));
    (void)write;
  }
  // The unregistered "x" is dropped without an error, and the second "b" is kept rather than
  // merged with the first.
  auto got = run(mind_->resolve_services({"b", "x", "a", "b"}));
  std::vector<std::string> ids;
  for (const auto& e : got) ids.push_back(e->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "b"}));
}

}  // namespace
}  // namespace agent_runtime
