// The bodies of the PiP, playback-ownership and embed-origin commands.
#include <fmt/format.h>

#include "base/log.h"
#include "base/runtime.h"
#include "media/embed.h"
#include "media/pip.h"

namespace media {
namespace {

using framework::Args;
using framework::Reply;
using namespace std::chrono_literals;
// Bounds each main-thread call below. pip_open also rebuilds the timeout text from it to recognise
// that error, so the call and the comparison must use the same value.
constexpr auto kMainLimit = 10s;

// Fails until init has published the shared state, so a command that arrives earlier gets an error
// reply instead of a null pointer to follow.
base::Result<std::shared_ptr<PipState>> state_or_fail() {
  auto s = pip_state();
  if (!s) return base::fail(std::string("the picture-in-picture state is not ready"));
  return s;
}

framework::App* app_or_null() {
  return framework::App::instance();
}

// The surface argument, which must name the calling webview: "pip" cannot act as "main".
base::Result<Surface> caller_surface(const Args& a) {
  auto v = TRY(a.json("surface"));
  auto s = decode_surface(v);
  if (!s) return base::fail(a.invalid("surface", s.error()));
  if (a.caller().webview != label(*s))
    return base::fail(a.invalid("surface", fmt::format("`{}` is not the calling webview", label(*s))));
  return s;
}

// Looks the webview up on the main thread and suspends until the answer comes. A failed or
// timed-out call gives false, just as a missing window does, and decide_claim then grants the
// caller at once.
asio::awaitable<bool> window_exists(std::string label) {
  auto look = [label]() -> base::Result<bool> {
    framework::App* app = app_or_null();
    return app && app->webview(label) != nullptr;
  };
  auto r = co_await base::on_main_call(std::move(look), kMainLimit);
  co_return r&&* r;
}

// Stores the snapshot first and only then shows or builds the window, so that a newly loaded page
// can already fetch it with pip_handoff_take.
asio::awaitable<Reply> pip_open(Args a) {
  auto state = CO_TRY(state_or_fail());
  auto snapshot = CO_TRY(a.opt_json("snapshot"));
  // An empty optional overwrites as well, so a snapshot left over from an earlier open does not
  // reach this one.
  CO_TRY_VOID(state->handoff_replace(std::move(snapshot)));
  double aspect = state->usable_aspect();
  // One closure on the main thread decides and builds, so a second open while
  // the first one builds finds the window and brings it forward.
  auto open = [state, aspect]() -> base::Result<void> {
    framework::App* app = app_or_null();
    if (!app) return base::fail(std::string("no application"));
    // A window that already exists is only brought forward; the aspect read above is used just for
    // a new one.
    if (app->window(kPipLabel)) {
      if (auto r = app->show_window(kPipLabel); !r)
        return base::fail(fmt::format("could not show the PiP window: {}", r.error()));
      (void)app->unminimize_window(kPipLabel);
      (void)app->focus_window(kPipLabel);
      return {};
    }
    return build_pip_window(*app, state, aspect);
  };
  auto r = co_await base::on_main_call(std::move(open), kMainLimit);
  if (!r) {
    // The errors of the main-thread call itself are reworded for the caller, while those returned
    // by the closure pass through unchanged.
    if (r.error() == base::kMainLoopGone)
      co_return base::fail(fmt::format("could not reach the main thread to open the PiP window: {}", r.error()));
    if (r.error() == base::kTabWentAway || r.error() == base::main_timeout_text(kMainLimit))
      co_return base::fail(std::string("the main thread dropped the PiP window request"));
    co_return base::fail(r.error());
  }
  co_return Json(nullptr);
}

// Replies without waiting for the window to go, since close_pip_window only posts the work. With
// no application or no PiP window the reply is still null, so a repeated close succeeds.
asio::awaitable<Reply> pip_close(Args) {
  if (framework::App* app = app_or_null()) close_pip_window(*app);
  co_return Json(nullptr);
}

asio::awaitable<Reply> pip_set_aspect(Args a) {
  auto state = CO_TRY(state_or_fail());
  double ratio = CO_TRY(a.f64("ratio"));
  if (!usable_ratio(ratio)) co_return base::fail(fmt::format("not a usable aspect ratio: {}", shortest(ratio)));
  // Stored before the window is touched: later resizes and the next pip_open read the ratio from
  // the state, so it counts even if no window is open or the correction below fails.
  state->set_aspect(ratio);
  auto correct = [state, ratio]() -> base::Result<void> {
    framework::App* app = app_or_null();
    if (app && app->window(kPipLabel)) correct_aspect(*app, *state, ratio);
    return {};
  };
  (void)co_await base::on_main_call(std::move(correct), kMainLimit);
  co_return Json(nullptr);
}

asio::awaitable<Reply> playback_claim(Args a) {
  auto state = CO_TRY(state_or_fail());
  Surface s = CO_TRY(caller_surface(a));
  // Asked before the claim because this lookup suspends the coroutine, while PipState::claim
  // decides under its mutex and needs the answer ready.
  bool peer_alive = co_await window_exists(std::string(label(other(s))));
  auto claim = CO_TRY(state->claim(s, peer_alive));
  co_return claim.to_json();
}

asio::awaitable<Reply> playback_yielded(Args a) {
  auto state = CO_TRY(state_or_fail());
  Surface s = CO_TRY(caller_surface(a));
  uint64_t g = CO_TRY(a.u64("generation"));
  // A generation that no longer matches the pending claim is ignored rather than refused, so a
  // late answer also gets a null reply.
  CO_TRY_VOID(state->yielded(s, g));
  co_return Json(nullptr);
}

asio::awaitable<Reply> playback_release(Args a) {
  auto state = CO_TRY(state_or_fail());
  Surface s = CO_TRY(caller_surface(a));
  CO_TRY_VOID(state->release(s));
  co_return Json(nullptr);
}

Reply playback_owner(const Args&) {
  auto state = TRY(state_or_fail());
  auto owner = TRY(state->owner());
  return Json(std::string(label(owner)));
}

Reply pip_handoff_put(const Args& a) {
  auto state = TRY(state_or_fail());
  auto v = TRY(a.json("snapshot"));
  TRY(state->handoff_put(std::move(v)));
  return Json(nullptr);
}

Reply pip_handoff_take(const Args&) {
  auto state = TRY(state_or_fail());
  return state->handoff_take();
}

Reply pip_is_open(const Args&) {
  framework::App* app = app_or_null();
  return Json(app && app->window(kPipLabel) != nullptr);
}

asio::awaitable<Reply> video_embed_base(Args) {
  auto base = CO_TRY(embed::video_embed_base());
  // The interface's subframes may show the origin's wrapper pages.
  std::string prefix = base.substr(0, base.find("/embed/") + 7);
  base::post_main([prefix] {
    if (framework::App* app = app_or_null()) app->allow_frame_source(prefix);
  });
  co_return Json(base);
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
  // Returns the decoder's error text for a bad value and nullopt for a good one, so this check and
  // caller_surface accept the same two strings.
  table.set_record_check("Surface", [](const Json& v) -> std::optional<std::string> {
    auto s = decode_surface(v);
    if (!s) return s.error();
    return std::nullopt;
  });
  // Handlers that are coroutines need bind_async; those that return a Reply directly use bind.
  table.bind_async("pip_open", pip_open);
  table.bind_async("pip_close", pip_close);
  table.bind_async("pip_set_aspect", pip_set_aspect);
  table.bind("pip_is_open", pip_is_open);
  table.bind_async("playback_claim", playback_claim);
  table.bind_async("playback_yielded", playback_yielded);
  table.bind_async("playback_release", playback_release);
  table.bind("playback_owner", playback_owner);
  table.bind("pip_handoff_put", pip_handoff_put);
  table.bind("pip_handoff_take", pip_handoff_take);
  table.bind_async("video_embed_base", video_embed_base);
}

}  // namespace media
