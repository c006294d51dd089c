#include "ipc/events.h"

#include <mutex>
#include <string>

namespace ipc {
namespace {
std::mutex g_mu;
EventSink g_sink;
}  // namespace

void set_event_sink(EventSink sink) {
  std::lock_guard lock(g_mu);
  g_sink = std::move(sink);
}

void emit_to(std::string_view target, std::string_view event, const base::json::Json& payload) {
  EventSink sink;
  {
    std::lock_guard lock(g_mu);
    sink = g_sink;
  }
  if (sink) sink(target, event, payload);
}

base::Result<void> try_emit_to(std::string_view target, std::string_view event, const base::json::Json& payload) {
  EventSink sink;
  {
    std::lock_guard lock(g_mu);
    sink = g_sink;
  }
  if (!sink) return base::fail(std::string("no window receives events in this process"));
  sink(target, event, payload);
  return {};
}

}  // namespace ipc
