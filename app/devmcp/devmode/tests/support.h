/*
 * Lets an ordinary test thread wait for coroutine work and look at what was emitted meanwhile.
 * Events keeps each event as "target event" with its payload, under a mutex because the sink may
 * run on another thread.
 */
#pragma once
// Runs a coroutine on the runtime and waits; records the events sent to "main".
#include <asio.hpp>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/runtime.h"
#include "ipc/events.h"

namespace orvane_test {

template <class T>
T run(asio::awaitable<T> aw) {
  // get() rethrows what the coroutine threw; do not call this from a runtime thread.
  return asio::co_spawn(base::Runtime::instance().executor(), std::move(aw), asio::use_future).get();
}

class Events {
 public:
  Events() {
    ipc::set_event_sink([this](std::string_view target, std::string_view event, const base::json::Json& payload) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(std::string(target) + " " + std::string(event), payload);
    });
  }
  // The sink captures this, so it must be replaced before seen_ is destroyed.
  ~Events() { ipc::set_event_sink({}); }
  std::vector<std::pair<std::string, base::json::Json>> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const auto& [e, _] : seen())
      if (e == name) ++n;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, base::json::Json>> seen_;
};

}  // namespace orvane_test
