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

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::instance() {
  // Never destroyed: threads may still hold work when the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

void Runtime::shutdown() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  pool_.stop();
  pool_.join();
}

void set_main_thread() { g_main_thread = std::this_thread::get_id(); }
bool is_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

bool post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

}  // namespace base
