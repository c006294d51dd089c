/*
 * Runs background work on a small set of I/O threads and a separate pool, and hands closures to
 * GLib's main context. The guard keeps the I/O threads alive while idle, until shutdown releases
 * it.
 */
#include "base/runtime.h"

#include <glib.h>

#include <atomic>

namespace base {
namespace {
std::atomic<std::thread::id> g_main_thread{};

unsigned worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n < 2 ? 2 : n > 4 ? 4 : n;
}
}  // namespace

Runtime::Runtime() : pool_(8) {
  guard_.emplace(io_.get_executor());
  for (unsigned i = 0; i < worker_count(); ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  shutdown();
}

Runtime& Runtime::instance() {
  // Never destroyed: threads may still hold work when the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

// Stopping abandons handlers that have not started. Must not be called from one of the I/O
// threads, since a thread can't join itself.
void Runtime::shutdown() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  pool_.stop();
  pool_.join();
}

void set_main_thread() {
  g_main_thread = std::this_thread::get_id();
}
bool is_main_thread() {
  return g_main_thread.load() == std::this_thread::get_id();
}

std::string main_timeout_text(std::chrono::milliseconds timeout) {
  long long ms = timeout.count();
  long long s = ms / 1000;
  // A timeout below one second would print as 0, so 400 ms reads as 1 s.
  if (s == 0 && ms > 0) s = 1;
  return fmt::format("the page did not answer within {} s", s);
}

bool post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // Always queued: g_main_context_invoke would run the closure on the calling
  // thread whenever no loop holds the main context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The destroy callback owns the box, so the closure is freed even if the source goes away before
  // it runs.
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

}  // namespace base
