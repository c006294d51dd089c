#pragma once
// Error values: every fallible operation returns Result<T>; errors are texts
// unless a module defines its own enumeration.
#include <string>
#include <tl/expected.hpp>

namespace base {

template <class T, class E = std::string>
using Result = tl::expected<T, E>;
using tl::unexpected;

inline tl::unexpected<std::string> fail(std::string message) { return tl::unexpected(std::move(message)); }

}  // namespace base

// Early return on error: `auto v = TRY(expr);` (GNU statement expression; g++ and clang).
#define TRY(expr)                                                        \
  ({                                                                     \
    auto&& try_result_ = (expr);                                         \
    if (!try_result_) return ::tl::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                      \
  })

// For Result<void>.
#define TRY_VOID(expr)                                                   \
  do {                                                                   \
    auto&& try_result_ = (expr);                                         \
    if (!try_result_) return ::tl::unexpected(std::move(try_result_).error()); \
  } while (0)
