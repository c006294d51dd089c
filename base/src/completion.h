#pragma once
// A stored Asio completion handler of any type, resumed later from another
// thread on the handler's own executor.
#include <asio.hpp>
#include <memory>
#include <tuple>

namespace base::detail {

template <class... Args>
class Completion {
 public:
  virtual ~Completion() = default;
  // Queues the handler with `args` on its executor; call once.
  virtual void post(Args... args) = 0;
};

template <class Handler, class... Args>
class CompletionOf final : public Completion<Args...> {
 public:
  explicit CompletionOf(Handler h) : handler_(std::move(h)) {}
  void post(Args... args) override {
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, [h = std::move(handler_), a = std::make_tuple(std::move(args)...)]() mutable {
      std::apply(std::move(h), std::move(a));
    });
  }

 private:
  Handler handler_;
};

template <class... Args, class Handler>
std::unique_ptr<Completion<Args...>> store_completion(Handler&& h) {
  return std::make_unique<CompletionOf<std::decay_t<Handler>, Args...>>(std::forward<Handler>(h));
}

}  // namespace base::detail
