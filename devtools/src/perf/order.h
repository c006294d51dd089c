#pragma once
// Small helpers shared by the perf sources.
#include <bit>
#include <cstdint>

namespace devtools::perf::detail {

// A key whose integer order is the IEEE total order of the doubles.
inline int64_t total_order(double d) {
  auto bits = std::bit_cast<int64_t>(d);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace devtools::perf::detail
