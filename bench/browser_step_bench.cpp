// The browser agent's own time per tool step: the loop, the request body,
// the grant checks, the audit line and the tool reply, around a model that
// answers at once and a tool run that returns a 16,000-character page at
// once, with 20 tabs open. A plain timing program; build it in a Release build.
#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <vector>

#include "agent_runtime/browser/agent.h"
#include "base/runtime.h"
#include "server/fake_host.h"

using namespace agent_runtime::browser;
namespace ip = devtools::inprocess;
namespace srv = devtools::server;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

// A turn asks the model kSteps + 1 times: twenty requests bring back a tool call and the last one
// brings the final answer. The divisor in main depends on this.
constexpr size_t kSteps = 20;

// Asks for one snapshot per step, then answers.
class InstantModel final : public ChatModel {
 public:
  asio::awaitable<base::Result<Json, TurnError>> complete(Json body,
                                                          std::shared_ptr<const llm_client::StopToken>) override {
    // The step number comes from the assistant messages already in the request, so the model keeps
    // no state and one instance serves all rounds. With 3 such messages the call gets the id "s3";
    // with 20 no tool call is added and "done" ends the turn.
    size_t steps = 0;
    for (const auto& m : body["messages"]) steps += m["role"] == "assistant";
    Json message = {{"role", "assistant"}, {"content", "done"}};
    if (steps < kSteps)
      message["tool_calls"] = Json::array(
          {Json::object({{"id", fmt::format("s{}", steps)},
                         {"type", "function"},
                         {"function", {{"name", "snapshot"}, {"arguments", R"({"tabId":"t7","maxChars":16000})"}}}})});
    co_return Json{{"choices", Json::array({Json::object({{"message", message}})})}};
  }
};

// The text is taken by value, so the coroutine frame owns it and may move it out.
asio::awaitable<base::Result<srv::Out>> page(std::string text) {
  co_return srv::Out::page_text("a snapshot of tab t7", std::move(text));
}

}  // namespace

int main() {
  auto host = std::make_shared<orvane_test::FakeHost>();
  std::vector<srv::TabInfo> tabs;
  for (int i = 0; i < 20; ++i)
    tabs.push_back(srv::TabInfo{fmt::format("t{}", i),
                                fmt::format("Tab {}", i),
                                fmt::format("https://s{}.test/", i),
                                devtools::policy::TabKind::Browser,
                                false,
                                i == 7,
                                {}});
  host->set_tabs(tabs);
  host->set_page("t7", {"https://s7.test/", false});
  std::string text;
  while (text.size() < 16000) text += "- link \"Item\" [ref=e" + std::to_string(text.size()) + "]\n";
  // The loop stops after a whole line and can overshoot; the cut gives exactly the 16,000
  // characters the model asks for.
  text.resize(16000);
  auto access =
      std::make_shared<ip::InProcess>(host, host, nullptr, [text](srv::Handler&, srv::ToolCall) { return page(text); });
  ip::Caller caller{"bench"};
  {
    // The entry and its lock live only in this block, so neither is held once the turns start.
    auto e = access->entry(caller);
    auto lock = e->lock();
    e->grant.tabs.insert("t7");
    e->grant.allowed.insert("https://s7.test");
  }
  auto model = std::make_shared<InstantModel>();
  auto tools = std::make_shared<const ChatTools>(ChatTools{caller, access});
  std::vector<double> per_step;
  // The first 10 rounds are warm-up, which leaves 50 samples.
  for (int round = 0; round < 60; ++round) {
    auto start = std::chrono::steady_clock::now();
    auto turn = run_turn(
        "m/x", system_prompt("t7", {"https://s7.test"}), {}, "look", [](StepUpdate) {}, model, tools,
        std::make_shared<llm_client::StopToken>(), TurnLimits{});
    auto r = asio::co_spawn(base::Runtime::instance().executor(), std::move(turn), asio::use_future).get();
    // A turn that stopped early would look fast, because the time is divided by a fixed 21; a
    // wrong count therefore ends the program.
    if (!r || r->tool_calls != kSteps) {
      fmt::print("the turn failed: {}\n", r ? "wrong count" : r.error().display());
      return 1;
    }
    if (round >= 10) per_step.push_back(Ms(std::chrono::steady_clock::now() - start).count() / (kSteps + 1));
  }
  // The percentiles are read by index from the sorted list: with 50 samples the median is element
  // 25 and p95 is element 47.
  std::sort(per_step.begin(), per_step.end());
  fmt::print("browser step overhead (20 tabs, 16,000-character snapshots): median {:.3f} ms, p95 {:.3f} ms\n",
             per_step[per_step.size() / 2], per_step[per_step.size() * 95 / 100]);
}
