// Routing's plain selections and the Demo Mode rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "agent_runtime/mind.h"
#include "base/runtime.h"
#include "support.h"

namespace agent_runtime {
namespace {

using namespace std::chrono_literals;

// Blocks the test thread until the coroutine has finished on the shared runtime. Exceptions from
// the task are rethrown here by get().
template <class T>
T run(asio::awaitable<T> task) {
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(task), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the task did not end");
  return done.get();
}

// Selections are compared as sorted copies, so these tests make no promise about the order in
// which services are returned.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// An entry counts as searchable once it has a search description; its values do not matter here.
VexaServiceEntry service(const std::string& id, std::vector<std::string> keywords, ServiceSource source,
                         bool searchable) {
  auto e = testing::entry(id, id, source);
  e.keywords = std::move(keywords);
  if (searchable) e.search = VexaSearch{*EndpointPath::parse("/s"), "q", {}, 0.5, std::nullopt, std::nullopt};
  return e;
}

// Outside Demo Mode a Brisa service needs quality data marked "live" to be routable, while an
// external one does not. With it on, "demo" can be chosen too.
TEST(Selection, DemoModeDecidesWhatIsRoutable) {
  MindOptions options;
  options.device_id = [] { return std::string("d"); };
  OrvaneMind mind(std::move(options));
  // Runs before the registry is filled: with nothing registered, salvage returns an empty list
  // instead of failing.
  auto empty_salvage = run(mind.salvage_services("weather", false));
  EXPECT_TRUE(empty_salvage.empty());
  auto fill = [](OrvaneMind* m) -> asio::awaitable<int> {
    auto w = co_await m->registry->lock.write();
    m->registry->value.insert("demo", service("demo", {"weather"}, ServiceSource::Brisa, true));
    auto live = service("live", {"news"}, ServiceSource::Brisa, true);
    live.quality = Json{{"data_fidelity", "live"}};
    m->registry->value.insert("live", std::move(live));
    m->registry->value.insert("ext", service("ext", {"sport"}, ServiceSource::External, false));
    co_return 0;
  };
  run(fill(&mind));
  // Salvage gives the keyword matches if there are any, otherwise the searchable services that are
  // routable. "weather today" matches only "demo", so outside Demo Mode it falls back to "live".
  // "ext" has no search description: its keyword can select it, but the fallback for "nothing
  // here" leaves it out.
  struct Case {
    const char* message;
    bool demo;
    std::vector<std::string> keyword, salvage;
  } cases[] = {
      {"weather today", false, {}, {"live"}},
      {"weather today", true, {"demo"}, {"demo"}},
      {"sport and news", false, {"ext", "live"}, {"ext", "live"}},
      {"nothing here", true, {}, {"demo", "live"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message) + (c.demo ? " (demo)" : ""));
    EXPECT_EQ(sorted(run(mind.keyword_services(c.message, c.demo))), c.keyword);
    EXPECT_EQ(sorted(run(mind.salvage_services(c.message, c.demo))), c.salvage);
  }
  // "demo" is left out because it is not marked live, and "ext" because it cannot be searched.
  EXPECT_EQ(sorted(run(mind.searchable_services(false))), std::vector<std::string>{"live"});
}

}  // namespace
}  // namespace agent_runtime
