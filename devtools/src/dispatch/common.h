#pragma once
// Small awaitables the arms share.
#include <asio.hpp>
#include <chrono>

#include "base/json.h"

namespace devtools::dispatch {

using base::json::SortedJson;

// The argument object of page operations that take none.
inline const SortedJson kNoArgs = SortedJson::object();

// The member, or null when absent or `v` is no object.
inline SortedJson member_or_null(const SortedJson& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? SortedJson(nullptr) : *it;
}
// The member is the JSON boolean `want`.
inline bool bool_is(const SortedJson& v, const char* key, bool want) {
  SortedJson m = member_or_null(v, key);
  return m.is_boolean() && m.get<bool>() == want;
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  auto waited = timer.async_wait(asio::use_awaitable);
  co_await std::move(waited);
}

}  // namespace devtools::dispatch
