// Navigation: moving a tab and waiting for it, and checking its URL.
#include <fmt/format.h>

#include <algorithm>

#include "devtools/server/args.h"
#include "devtools/tools/args.h"
#include "devtools/tools/results.h"
#include "devtools/urls/agent_url.h"
#include "dispatch/arms.h"
#include "dispatch/common.h"

namespace devtools::dispatch {
namespace {

constexpr std::string_view kNoNavigation =
    "no navigation was seen within the wait: there may be nowhere to go (back/forward), or the page refused";

std::string landed_label(const std::string& tab) {
  return fmt::format("where tab {} landed", tab);
}

// The tab before an action, from the page, else from the host's list.
asio::awaitable<nav::Before> before_action(Call& c) {
  auto awaited10 = c.page("info", kNoArgs, 1500ms);
  auto info = co_await std::move(awaited10);
  if (info) co_return tools::before_of(*info);
  co_return nav::Before{c.call.tab ? c.call.tab->url : std::string(), {}};
}

// Shared path of navigate, back, forward and the two reloads. The state is read before the host
// acts; read afterwards, it could already describe the new document, and settle would have no
// change to detect.
asio::awaitable<base::Result<Out>> go(Call& c, server::NavAction action) {
  auto awaited11 = before_action(c);
  nav::Before before = co_await std::move(awaited11);
  // Stored before the action is sent, and before the state is moved into settle, so a later
  // wait_for with navigation set can compare against the same starting point.
  c.dispatcher.remember(c.tab(), before);
  auto awaited12 = c.host().navigate(c.tab(), std::move(action));
  auto done = co_await std::move(awaited12);
  if (!done) co_return base::fail(done.error());
  uint64_t timeout = server::arg_u64(c.args, "timeoutMs").value_or(10'000);
  auto awaited13 = settle(c, std::move(before), nav::navigation_params(timeout));
  nav::Landing landing = co_await std::move(awaited13);
  SortedJson result = SortedJson::object();
  tools::put_landed(result, landing);
  result["waitedMs"] = landing.elapsed_ms;
  // Seeing no navigation is still a successful answer with a note, not an error, since the action
  // itself was accepted by the host.
  if (!landing.navigated) result["note"] = kNoNavigation;
  co_return Out::page_json(landed_label(c.tab()), std::move(result));
}

}  // namespace

asio::awaitable<base::Result<Out>> navigate(Call& c) {
  if (c.call.tab && c.call.tab->kind == policy::TabKind::Streaming)
    co_return base::fail("navigate is not available on streaming tabs: their URL is owned by Orvane");
  auto text = server::require(c.args, "url");
  if (!text) co_return base::fail(text.error());
  // The host is given the href of the parsed URL further down, not the caller's raw text, so what
  // agent_url accepted is what gets loaded.
  auto url = urls::agent_url(*text);
  if (!url) co_return base::fail(url.error());
  auto awaited14 = go(c, server::NavAction::navigate(url->href()));
  co_return co_await std::move(awaited14);
}
// Not a coroutine itself: the awaitable of go is handed straight to the caller, which must keep c
// alive until it finishes. forward, reload and hard_reload work the same way.
asio::awaitable<base::Result<Out>> back(Call& c) {
  return go(c, server::NavAction::back());
}
asio::awaitable<base::Result<Out>> forward(Call& c) {
  return go(c, server::NavAction::forward());
}
asio::awaitable<base::Result<Out>> reload(Call& c) {
  return go(c, server::NavAction::reload());
}
asio::awaitable<base::Result<Out>> hard_reload(Call& c) {
  return go(c, server::NavAction::hard_reload());
}

namespace {
// WebKit's answer to a script call whose document went away before it ended.
constexpr std::string_view kDocumentGone = "is no longer reachable";
}  // namespace

// Has three modes, tried in a fixed order: navigation, then networkIdle, then text or ref. If
// several are given the first one wins and the rest are ignored. In each mode, running out of time
// is meant to be told through "met" rather than as an error.
asio::awaitable<base::Result<Out>> wait_for(Call& c) {
  // Defaults to 5000 and is held between 50 and 30000: a request for 10 waits 50 ms, one for 60000
  // waits 30 s.
  uint64_t timeout = std::clamp<uint64_t>(server::arg_u64(c.args, "timeoutMs").value_or(5000), 50, 30'000);
  auto text = server::arg_str(c.args, "text");
  auto ref = server::arg_str(c.args, "ref");
  if (server::arg_bool(c.args, "navigation")) {
    // Starting from the state saved before the last action lets a navigation that finished before
    // this call still count as met. Without a saved state the page as it is now becomes the
    // starting point, so only a later change counts.
    auto before = c.dispatcher.last_action(c.tab());
    if (!before) {
      auto awaited15 = c.page("info", kNoArgs, 1500ms);
      auto info = co_await std::move(awaited15);
      before = info ? tools::before_of(*info) : nav::Before{};
    }
    auto awaited16 = settle(c, std::move(*before), nav::wait_params(timeout));
    nav::Landing landing = co_await std::move(awaited16);
    SortedJson result{{"met", landing.navigated}};
    tools::put_landed(result, landing);
    result["waitedMs"] = landing.elapsed_ms;
    co_return Out::page_json(landed_label(c.tab()), std::move(result));
  }
  if (server::arg_bool(c.args, "networkIdle")) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      // Passing true makes observe drain the capture log and read the hub; otherwise the network
      // would look idle at once.
      auto observing = observe(c, start, true);
      nav::Obs obs = co_await std::move(observing);
      const bool loading = obs.loading.value_or(false);
      // A missing ready state does not block the answer and an unknown loading flag counts as not
      // loading, so a page that cannot answer is judged by the log alone. No requests in flight is
      // not enough: with 300 ms of quiet the loop goes round again until 500 is reached.
      if ((!obs.ready_state || *obs.ready_state == "complete") && !loading && obs.inflight == 0 && obs.quiet_ms >= 500)
        co_return Out::json(SortedJson{{"met", true}, {"waitedMs", obs.elapsed_ms}});
      // Tested after the idle check, so a page found idle in the last observation is still
      // reported as met, even if that observation ended past the timeout.
      if (obs.elapsed_ms >= timeout)
        co_return Out::json(SortedJson{{"met", false},
                                       {"waitedMs", obs.elapsed_ms},
                                       {"inflight", obs.inflight},
                                       {"loading", loading},
                                       {"readyState", obs.ready_state ? SortedJson(*obs.ready_state) : SortedJson()}});
      auto pause = sleep_for(150ms);
      co_await std::move(pause);
    }
  }
  if (!text && !ref) co_return base::fail("wait_for needs text, ref, networkIdle or navigation");
  // The ref is validated here so that a malformed one fails at once instead of using up the wait
  // in the page.
  if (ref) {
    auto checked = tools::valid_ref(*ref);
    if (!checked) co_return base::fail(checked.error());
  }
  SortedJson args{{"text", text ? SortedJson(*text) : SortedJson(nullptr)},
                  {"ref", ref ? SortedJson(*ref) : SortedJson(nullptr)},
                  {"gone", server::arg_bool(c.args, "gone")},
                  {"timeoutMs", timeout}};
  // A document replaced while the page waits (a load still committing) ends
  // that call; the wait goes on in the new document for the time left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  // Only a starting value: the loop body runs at least once and overwrites it.
  base::Result<SortedJson> answer = base::fail("wait_for did not start");
  for (;;) {
    // The call is allowed 3 s more than the page's own wait, so the page can report its timeout
    // before the call is given up. A wait of 5000 ms gets 8000 ms here.
    auto awaited17 = c.page("waitFor", args, std::chrono::milliseconds(args["timeoutMs"].get<uint64_t>() + 3000));
    answer = co_await std::move(awaited17);
    // Only the error for a vanished document leads to another round; an answer or a different
    // error ends the loop.
    if (answer || answer.error().find(kDocumentGone) == std::string::npos) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than 50 ms left is below the shortest wait accepted above, so the error stands.
    // Otherwise the next round gets the remainder: if the document goes away 1200 ms into a 5000
    // ms wait, timeoutMs becomes 3800.
    if (left.count() < 50) break;
    args["timeoutMs"] = static_cast<uint64_t>(left.count());
  }
  if (!answer) co_return base::fail(answer.error());
  // Gives null for a key the page left out, or if the answer is no object, so the reply keeps the
  // same two keys.
  auto pick = [&](const char* key) {
    return answer->is_object() && answer->contains(key) ? (*answer)[key] : SortedJson(nullptr);
  };
  co_return Out::json(SortedJson{{"met", pick("met")}, {"waitedMs", pick("waitedMs")}});
}

// Polls the tab's URL until it matches or time runs out. A URL that never matches gives pass false
// with the last URL as evidence; errors are kept for bad arguments.
asio::awaitable<base::Result<Out>> verify_url(Call& c) {
  auto pattern = server::require(c.args, "pattern");
  if (!pattern) co_return base::fail(pattern.error());
  size_t length = tools::char_count(*pattern);
  if (length < 1 || length > 2000) co_return base::fail("pattern must be 1 to 2000 characters");
  const auto timeout = std::chrono::milliseconds(tools::verify_timeout(c.json()));
  const auto start = std::chrono::steady_clock::now();
  std::string url;
  bool pass = false;
  for (;;) {
    auto awaited18 = c.host().page_state(c.tab());
    auto state = co_await std::move(awaited18);
    // The URL comes from the best source available in each round: the live page state, then a
    // fresh tab list, then the tab as it was when the call began, then an empty string.
    if (state) {
      url = state->url;
    } else {
      auto awaited19 = c.host().list_tabs();
      auto tabs = co_await std::move(awaited19);
      const server::TabInfo* listed = server::find_tab(tabs, c.tab());
      url = listed ? listed->url : c.call.tab ? c.call.tab->url : std::string();
    }
    pass = tools::url_matches(url, *pattern);
    // The match is tested before the clock, so at least one comparison is made even if the timeout
    // is zero or the first lookup was slow.
    if (pass || std::chrono::steady_clock::now() - start >= timeout) break;
    auto awaited20 = sleep_for(100ms);
    co_await std::move(awaited20);
  }
  std::string suffix;
  // The wording follows the kind of pattern: one with a '*' is said to match, plain text is said
  // to be contained in the URL. A failed check gets no suffix.
  if (pass)
    suffix = pattern->find('*') != std::string::npos ? ", which matches the pattern" : ", which contains the text";
  co_return Out::page_json(
      fmt::format("a check of tab {}", c.tab()),
      SortedJson{{"pass", pass}, {"evidence", server::capped(fmt::format("the tab is at {}{}", url, suffix))}});
}

}  // namespace devtools::dispatch
