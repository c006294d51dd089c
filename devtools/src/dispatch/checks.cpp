// The page checks and batches of steps on one tab.
#include <fmt/format.h>

#include <array>

#include "devtools/server/args.h"
#include "devtools/tools/args.h"
#include "devtools/tools/results.h"
#include "dispatch/arms.h"
#include "dispatch/common.h"

namespace devtools::dispatch {
namespace {

// The allow list for steps: batch() refuses any other name before policy is asked. "batch" is
// absent, so a batch cannot nest another. The array size is written out, so it must grow with the
// list; a size larger than the list would leave empty names at the end, and an empty tool name
// would then match.
constexpr std::array<std::string_view, 18> kBatchTools = {
    "click",          "type",         "select",    "press_key",     "scroll",
    "wait_for",       "navigate",     "back",      "forward",       "reload",
    "hard_reload",    "find",         "snapshot",  "snapshot_diff", "verify_text_visible",
    "verify_element", "verify_value", "verify_url"};

std::string check_label(const std::string& tab) {
  return fmt::format("a check of tab {}", tab);
}

// Shared tail of the three verify arms. The page gets the timeout as timeoutMs and does the
// waiting, while the call itself is allowed 3000 ms more, so the page's own verdict can still
// arrive. With a timeout of 5000 the call waits up to 8000. The timeout comes from the call's
// arguments, so callers do not set it in args.
asio::awaitable<base::Result<Out>> check(Call& c, std::string_view op, SortedJson args) {
  uint64_t timeout = tools::verify_timeout(c.json());
  args["timeoutMs"] = timeout;
  auto awaited52 = c.page(op, args, std::chrono::milliseconds(timeout + 3000));
  auto answer = co_await std::move(awaited52);
  if (!answer) co_return base::fail(answer.error());
  co_return Out::page_json(check_label(c.tab()), std::move(*answer));
}

std::string batch_list() {
  std::string out;
  // The separator goes before each name but the first, giving "click, type, select" with no
  // trailing comma.
  for (std::string_view name : kBatchTools) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

}  // namespace

asio::awaitable<base::Result<Out>> verify_text_visible(Call& c) {
  auto text = server::require(c.args, "text");
  if (!text) co_return base::fail(text.error());
  // Over-long text is refused here, before any page call is made.
  if (auto fits = tools::within_chars(*text, 2000, "text"); !fits) co_return base::fail(fits.error());
  SortedJson args{{"text", *text}, {"exact", server::arg_bool(c.args, "exact")}};
  auto awaited53 = check(c, "verifyText", std::move(args));
  co_return co_await std::move(awaited53);
}

asio::awaitable<base::Result<Out>> verify_element(Call& c) {
  SortedJson args;
  // A ref wins: when one is given, locator fields are not read at all. Without it a locator must
  // be found, or the check fails before reaching the page.
  if (auto ref = server::arg_str(c.args, "ref")) {
    auto checked = tools::valid_ref(*ref);
    if (!checked) co_return base::fail(checked.error());
    args = SortedJson{{"ref", *checked}};
  } else {
    auto locator = tools::top_level_locator(c.json());
    if (!locator) co_return base::fail(locator.error());
    args = std::move(*locator);
  }
  if (auto state = server::arg_str(c.args, "state")) args["state"] = *state;
  auto awaited54 = check(c, "verifyElement", std::move(args));
  co_return co_await std::move(awaited54);
}

asio::awaitable<base::Result<Out>> verify_value(Call& c) {
  auto target = tools::target(c.json(), true);
  if (!target) co_return base::fail(target.error());
  auto value = server::require(c.args, "value");
  if (!value) co_return base::fail(value.error());
  SortedJson args = std::move(*target);
  args["value"] = *value;
  // Matching is exact unless the argument is the JSON boolean false. An absent member, null or the
  // string "false" all give true.
  args["exact"] = !bool_is(c.json(), "exact", false);
  auto awaited55 = check(c, "verifyValue", std::move(args));
  co_return co_await std::move(awaited55);
}

// Runs the steps in order in the call's own tab and stops at the first that fails. A failed step
// does not fail the call: the answer is still a result, with ok false and the outcome of each step
// tried.
asio::awaitable<base::Result<Out>> batch(Call& c) {
  auto steps = tools::batch_steps(c.json());
  if (!steps) co_return base::fail(steps.error());
  const SortedJson list = **steps;
  SortedJson results = SortedJson::array();
  std::optional<size_t> stopped;
  for (size_t i = 0; i < list.size() && !stopped; ++i) {
    const SortedJson& step = list[i];
    std::string tool = tools::str_of(step, "tool");
    // Missing or non-object args become an empty object. This is a copy, since the next line
    // changes it.
    SortedJson args =
        step.is_object() && step.contains("args") && step["args"].is_object() ? step["args"] : SortedJson::object();
    // Overwrites any tabId in the step, so the arguments name the same tab that is authorized and
    // run below.
    args["tabId"] = c.tab();
    std::optional<std::string> error;
    // Set when the step ran but its result carries an error. It reaches the audit record only;
    // `error` is for steps that were refused or whose run failed.
    std::optional<std::string> audit_error;
    SortedJson result;
    if (std::find(kBatchTools.begin(), kBatchTools.end(), tool) == kBatchTools.end()) {
      error = fmt::format("{} cannot run in a batch: use one of {}", tools::first_chars(tool, 40), batch_list());
    } else {
      std::optional<policy::TabFacts> facts;
      // Taken anew for each step, because an earlier step may have navigated the tab.
      if (c.call.tab) facts = c.call.tab->facts();
      auto admitted = policy::authorize(c.call.settings, tool, std::string_view(c.tab()), facts);
      if (auto* denied = std::get_if<policy::Denied>(&admitted)) {
        error = denied->display();
      } else {
        server::ToolCall inner{std::get<const policy::ToolSpec*>(admitted),
                               c.tab(),
                               c.call.tab,
                               c.call.tabs,
                               c.call.settings,
                               args,
                               nullptr};
        auto awaited56 = c.dispatcher.run(c.handler, std::move(inner));
        auto ran = co_await std::move(awaited56);
        if (!ran) {
          error = ran.error();
        } else {
          // Must be read before into_step(), which moves the result away.
          if (const std::string* e = ran->error()) audit_error = *e;
          result = std::move(*ran).into_step();
        }
      }
    }
    std::optional<std::string> audited = error ? error : audit_error;
    const std::string audit_tool = fmt::format("batch:{}", tools::first_chars(tool, 40));
    // Recorded before the outcome is acted on, so refused and failed steps leave a record too,
    // under names such as "batch:click".
    auto audit = c.handler.record_via(audit_tool, c.tab(), audited, std::nullopt);
    co_await std::move(audit);
    if (error) {
      results.push_back(SortedJson{{"step", i}, {"tool", tool}, {"ok", false}, {"error", *error}});
      stopped = i;
      continue;
    }
    const bool ok = !tools::step_failed(result);
    results.push_back(SortedJson{{"step", i}, {"tool", tool}, {"ok", ok}, {"result", std::move(result)}});
    if (!ok) stopped = i;
  }
  // The stopping step has an entry in results but does not count as completed. If index 2 of 5
  // steps fails, results holds 3 entries, completed is 2, stoppedAt is 2 and steps stays 5.
  size_t completed = results.size() - (stopped ? 1 : 0);
  SortedJson out{{"ok", !stopped},
                 {"completed", completed},
                 {"steps", list.size()},
                 {"stoppedAt", stopped ? SortedJson(*stopped) : SortedJson(nullptr)},
                 {"results", std::move(results)}};
  co_return Out::page_json(fmt::format("the results of a batch of {} steps in tab {}", list.size(), c.tab()),
                           std::move(out));
}

}  // namespace devtools::dispatch
