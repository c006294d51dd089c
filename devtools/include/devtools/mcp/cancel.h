#pragma once
// A cancellation token with children: cancelling a token runs its callbacks
// once and cancels every child made from it. Thread-safe; copies share state.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace devtools::mcp {

class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  bool cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
  }

  // Runs every callback (outside the lock) and cancels the children. Later
  // calls do nothing.
  void cancel() const {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->cancelled) return;
      state_->cancelled = true;
      for (auto& [id, fn] : state_->callbacks) run.push_back(std::move(fn));
      state_->callbacks.clear();
    }
    for (auto& fn : run) fn();
  }

  // `fn` runs once when the token is cancelled; at once when it already is.
  // The id takes the callback back with `forget`.
  uint64_t on_cancel(std::function<void()> fn) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->cancelled) {
        uint64_t id = ++state_->next;
        state_->callbacks.emplace_back(id, std::move(fn));
        return id;
      }
    }
    fn();
    return 0;
  }

  void forget(uint64_t id) const {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->callbacks, [id](const auto& entry) { return entry.first == id; });
  }

  // A token cancelled with this one (and on its own). The parent keeps only a
  // weak hold on it.
  CancelToken child() const {
    CancelToken kid;
    std::weak_ptr<State> weak = kid.state_;
    uint64_t id = on_cancel([weak] {
      if (auto s = weak.lock()) CancelToken(std::move(s)).cancel();
    });
    if (id != 0) {
      std::weak_ptr<State> parent = state_;
      kid.on_cancel([parent, id] {
        if (auto p = parent.lock()) CancelToken(std::move(p)).forget(id);
      });
    }
    return kid;
  }

 private:
  struct State {
    std::mutex mutex;
    bool cancelled = false;
    uint64_t next = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  };
  explicit CancelToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace devtools::mcp
