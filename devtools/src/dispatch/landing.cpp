// Landing detection: observations of a tab fed to the landing watch, and the
// check that native input reached the page.
#include <algorithm>

#include "devtools/capture/refresh.h"
#include "devtools/hub/hub.h"
#include "devtools/tools/args.h"
#include "dispatch/arms.h"
#include "dispatch/common.h"

namespace devtools::dispatch {
namespace {

// A value that is not an object, a missing key and a value of another type all come back as
// nullopt. observe relies on this to leave a field unset, so that its fallback for the URL can
// act.
std::optional<std::string> string_at(const SortedJson& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The sign is tested before the cast, since a negative count turned into uint64_t would look like
// an enormous elapsed time and end a wait at once.
uint64_t elapsed_since(std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

// Joins two sources that can fail independently: the page's "info" answer gives url, doc and
// readyState, the host's page state gives loading and a second URL. Fields whose source did not
// answer stay unset.
asio::awaitable<nav::Obs> observe(Call& c, std::chrono::steady_clock::time_point start, bool refresh) {
  nav::Obs obs;
  auto awaited1 = c.host().page_state(c.tab());
  auto state = co_await std::move(awaited1);
  auto awaited2 = c.page("info", kNoArgs, 1500ms);
  auto info = co_await std::move(awaited2);
  // The drain has to come before idle_state is read below, so that the in-flight count and quiet
  // time take in recent traffic.
  if (refresh) {
    auto draining = server::refresh_capture(c.host(), c.tab());
    co_await std::move(draining);
  }
  if (info) {
    obs.url = string_at(*info, "url");
    obs.doc = string_at(*info, "doc");
    obs.ready_state = string_at(*info, "readyState");
  }
  if (state) {
    obs.loading = state->loading;
    if (!obs.url) obs.url = state->url;
  }
  // Without a capture log of the tab: nothing in flight, quiet for ever.
  obs.inflight = nav::kNoLogIdle.inflight;
  obs.quiet_ms = nav::kNoLogIdle.quiet_ms;
  if (refresh)
    if (auto hub = c.host().hub()) std::tie(obs.inflight, obs.quiet_ms) = hub->idle_state(c.tab(), server::now_ms());
  // Measured last, so the time spent in the awaits above counts towards the caller's wait.
  obs.elapsed_ms = elapsed_since(start);
  co_return obs;
}

// Feeds observations to the watch until it reports a landing. The loop has no limit of its own:
// the watch must end it, judging by elapsed_ms and the params.
asio::awaitable<nav::Landing> settle(Call& c, nav::Before before, nav::Params params) {
  nav::NavWatch watch(std::move(before), params);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto awaited3 = observe(c, start);
    nav::Obs obs = co_await std::move(awaited3);
    if (auto landing = watch.observe(obs)) co_return *landing;
    // Every 80 ms, and once more as the start window closes, so a still page
    // is answered when the window ends rather than up to 80 ms later.
    auto pause = 80ms;
    // The comparison also keeps the subtraction from going below zero. With a start window of 200
    // ms and 150 ms elapsed, the pause is 50 ms instead of 80.
    if (obs.elapsed_ms < params.start_window_ms)
      pause = std::min(pause, std::chrono::milliseconds(params.start_window_ms - obs.elapsed_ms));
    auto awaited4 = sleep_for(pause);
    co_await std::move(awaited4);
  }
}

// Makes up to 8 attempts with 40 ms between them, so 280 ms of pauses plus the calls themselves.
// One sign is enough: another document, a probe no longer armed, the flag named by key, or a tab
// that is loading. False means that none of them was seen.
asio::awaitable<bool> confirm(Call& c, const nav::Before& before, std::string_view key) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (attempt > 0) {
      auto pause = sleep_for(40ms);
      co_await std::move(pause);
    }
    // A probe that does not answer says nothing either way: the page state decides.
    auto awaited6 = c.page("probe", kNoArgs, 1500ms);
    auto probe = co_await std::move(awaited6);
    if (probe) {
      if (tools::str_of(*probe, "doc") != before.doc) co_return true;
      auto armed = probe->find("armed");
      // Only an explicit boolean false counts; a missing or oddly typed "armed" proves nothing and
      // the other signs are tried.
      if (armed != probe->end() && armed->is_boolean() && !armed->get<bool>()) co_return true;
      auto seen = probe->find(key);
      if (seen != probe->end() && seen->is_boolean() && seen->get<bool>()) co_return true;
    }
    auto awaited7 = c.host().page_state(c.tab());
    auto state = co_await std::move(awaited7);
    if (state && state->loading) co_return true;
  }
  co_return false;
}

// A set report means the input was confirmed. An empty report with a note tells the caller to fall
// back to synthetic input and why. With native_only there is no fallback, so both a failed send
// and an unconfirmed one become errors.
asio::awaitable<base::Result<NativeTry>> try_native(Call& c, input::NativeInput in, const nav::Before& before,
                                                    std::string_view probe_key, bool native_only, Unseen unseen) {
  auto awaited8 = c.host().native_input(c.tab(), std::move(in));
  auto sent = co_await std::move(awaited8);
  if (!sent) {
    if (native_only) co_return base::fail(sent.error());
    co_return NativeTry{std::nullopt, sent.error()};
  }
  auto confirming = confirm(c, before, probe_key);
  if (co_await std::move(confirming)) co_return NativeTry{*sent, std::nullopt};
  if (native_only) co_return base::fail(std::string(unseen.error));
  co_return NativeTry{std::nullopt, std::string(unseen.note)};
}

}  // namespace devtools::dispatch
