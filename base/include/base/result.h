#pragma once
// Error values: every fallible operation returns Result<T>; errors are texts
// unless a module defines its own enumeration.
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace base {

template <class T, class E = std::string>
using Result = tl::expected<T, E>;
using tl::unexpected;

inline tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

namespace detail {
// The value of a checked result, or nothing for Result<void>.
template <class R>
decltype(auto) take_value(R&& r) {
  if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>)
    return;
  else
    return std::forward<R>(r).value();
}
}  // namespace detail

}  // namespace base

// The one early-return family. Each is a GNU statement expression (g++ and
// clang) whose value is the result's value (nothing for Result<void>):
//   auto v = TRY(expr);             returns the error unchanged
//   auto v = TRY(expr, map_error);  returns map_error(error)
//   auto v = CO_TRY(result);        the same with co_return, in a coroutine
//   CO_TRY_VOID(result);
// In coroutines name the awaited value first and check it after:
//   auto r = co_await f();  auto v = CO_TRY(r);
// g++ 12 does not reliably evaluate a co_await inside a macro argument.
#define ORVANE_TRY_PICK_(_1, _2, NAME, ...) NAME
#define TRY(...) ORVANE_TRY_PICK_(__VA_ARGS__, ORVANE_TRY_MAP_, ORVANE_TRY_ONE_, unused)(__VA_ARGS__)
#define ORVANE_TRY_ONE_(expr)                                                      \
  ({                                                                               \
    auto&& try_result_ = (expr);                                                   \
    if (!try_result_) return ::tl::unexpected(std::move(try_result_).error());     \
    ::base::detail::take_value(std::move(try_result_));                            \
  })
#define ORVANE_TRY_MAP_(expr, map_error)                                           \
  ({                                                                               \
    auto&& try_result_ = (expr);                                                   \
    if (!try_result_) return ::tl::unexpected((map_error)(std::move(try_result_).error())); \
    ::base::detail::take_value(std::move(try_result_));                            \
  })
#define CO_TRY(result)                                                             \
  ({                                                                               \
    auto&& try_result_ = (result);                                                 \
    if (!try_result_) co_return ::tl::unexpected(std::move(try_result_).error());  \
    ::base::detail::take_value(std::move(try_result_));                            \
  })
#define CO_TRY_VOID(result)                                                        \
  do {                                                                             \
    auto&& try_result_ = (result);                                                 \
    if (!try_result_) co_return ::tl::unexpected(std::move(try_result_).error());  \
  } while (0)
