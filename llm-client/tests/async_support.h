#pragma once
// Runs an awaitable on the async runtime and waits for its value.
#include <asio.hpp>
#include <future>

#include "base/runtime.h"

namespace llm_client::testing_support {

template <class T>
asio::awaitable<void> deliver(asio::awaitable<T> aw, std::promise<T>* out) {
  out->set_value(co_await std::move(aw));
}

template <class T>
T run_async(asio::awaitable<T> aw) {
  std::promise<T> result;
  auto future = result.get_future();
  base::spawn(deliver(std::move(aw), &result));
  return future.get();
}

}  // namespace llm_client::testing_support
