/*
 * Exposes the notice to the interface as five commands. Each handler reads its arguments first, so
 * a bad one is answered before any work is queued, and then passes a lambda to on_pool, where the
 * files are read and the notes parsed. Failures travel back as the Reply's error.
 */
#include "whats_new/commands.h"

#include <fmt/format.h>

#include <exception>

#include "base/paths.h"
#include "base/runtime.h"
#include "whats_new/changelog.h"
#include "whats_new/whats_new.h"

namespace {

using ipc::Args;
using ipc::Json;
using ipc::Reply;

// Runs `work` (returning Reply) on the blocking pool; a task that throws
// answers "what's new task failed: {}".
template <class F>
asio::awaitable<Reply> on_pool(F work) {
  try {
    // The await must stay inside the try block, since an exception from the work surfaces here
    // when the coroutine resumes.
    co_return co_await base::blocking(std::move(work));
  } catch (const std::exception& ex) {
    co_return base::fail(fmt::format("what's new task failed: {}", ex.what()));
  }
}

Reply done(const base::Result<void>& r) {
  TRY(r);
  return Json();
}

asio::awaitable<Reply> set_enabled(Args args) {
  auto enabled = CO_TRY(args.flag("enabled"));
  auto work = [on = enabled]() -> Reply {
    auto dir = TRY(whats_new::require_dir());
    return done(whats_new::set_enabled_in(dir, on));
  };
  co_return co_await on_pool(std::move(work));
}

asio::awaitable<Reply> get_enabled(Args) {
  auto work = []() -> Reply {
    auto dir = base::paths::app_data_dir();
    // Having no data folder answers with the default here, whereas the two commands that write the
    // state report an error.
    return Json(dir ? whats_new::load(*dir).whats_new_enabled : true);
  };
  co_return co_await on_pool(std::move(work));
}

asio::awaitable<Reply> dismiss(Args) {
  auto work = []() -> Reply {
    auto dir = TRY(whats_new::require_dir());
    return done(whats_new::dismiss_in(dir, whats_new::program_version()));
  };
  co_return co_await on_pool(std::move(work));
}

asio::awaitable<Reply> list(Args args) {
  auto limit = CO_TRY(args.u32("limit"));
  auto work = [limit]() -> Reply {
    auto entries = whats_new::changelog::parse(whats_new::changelog::release_notes());
    // The caller's limit is not final: list caps it at kListLimit.
    return whats_new::to_json(whats_new::list(whats_new::program_version(), entries, limit));
  };
  co_return co_await on_pool(std::move(work));
}

asio::awaitable<Reply> pending(Args) {
  auto work = []() -> Reply {
    auto dir = base::paths::app_data_dir();
    // A default state has no acknowledged version, so pending measures from kUntrackedBaseline.
    auto state = dir ? whats_new::load(*dir) : whats_new::State{};
    auto entries = whats_new::changelog::parse(whats_new::changelog::release_notes());
    auto w = whats_new::pending(state, whats_new::program_version(), entries);
    return w ? whats_new::to_json(*w) : Json();
  };
  co_return co_await on_pool(std::move(work));
}

}  // namespace

namespace whats_new {

void register_commands(ipc::CommandTable& table) {
  // The leading :: is needed, because inside this namespace list and pending would name the
  // library functions of whats_new and not the handlers above.
  table.bind_async("whats_new_set_enabled", ::set_enabled);
  table.bind_async("whats_new_get_enabled", ::get_enabled);
  table.bind_async("whats_new_dismiss", ::dismiss);
  table.bind_async("whats_new_list", ::list);
  table.bind_async("whats_new_pending", ::pending);
}

}  // namespace whats_new
