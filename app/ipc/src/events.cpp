/*
 * Hands events to one process-wide sink. Emitting copies the sink under the mutex and runs the
 * copy unlocked, while a shared count of running calls lets set_event_sink wait for them.
 */
#include "ipc/events.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace ipc {
namespace {
std::mutex g_mu;
std::condition_variable g_idle;
EventSink g_sink;
int g_calls = 0;  // sink calls under way

// Calls the sink outside the lock, counted; false when there is none.
bool call_sink(std::string_view target, std::string_view event, const base::json::Json& payload) {
  EventSink sink;
  {
    std::lock_guard lock(g_mu);
    if (!g_sink) return false;
    sink = g_sink;
    ++g_calls;
  }
  // Counts down in a destructor, so a sink that throws still wakes a waiting set_event_sink.
  struct Done {
    ~Done() {
      std::lock_guard lock(g_mu);
      if (--g_calls == 0) g_idle.notify_all();
    }
  } done;
  sink(target, event, payload);
  return true;
}
}  // namespace

void set_event_sink(EventSink sink) {
  std::unique_lock lock(g_mu);
  g_sink = std::move(sink);
  // Waiting releases the lock so running calls can count down; called from inside a sink, this
  // would wait for itself.
  g_idle.wait(lock, [] { return g_calls == 0; });
}

void emit_to(std::string_view target, std::string_view event, const base::json::Json& payload) {
  call_sink(target, event, payload);
}

base::Result<void> try_emit_to(std::string_view target, std::string_view event, const base::json::Json& payload) {
  if (!call_sink(target, event, payload)) return base::fail(std::string("no window receives events in this process"));
  return {};
}

}  // namespace ipc
