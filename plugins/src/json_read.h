#pragma once
// Field reads over base::json::Reader shared by the plugin records.
#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "base/json.h"

namespace plugins::json_read {

// A field that falls back to a default when missing; null is a type error.
template <class T>
base::Result<T> get_or(const base::json::Reader& r, std::string_view key, T fallback) {
  if (!r.has(key)) return fallback;
  auto f = TRY(r.field(key));
  return f.template as<T>();
}

inline base::Result<uint16_t> get_u16(const base::json::Reader& r, std::string_view key) {
  auto f = TRY(r.field(key));
  auto v = TRY(f.as<uint64_t>());
  if (v > 0xFFFF) return base::fail(fmt::format("invalid value: integer `{}`, expected u16{}", v, f.at()));
  return static_cast<uint16_t>(v);
}

}  // namespace plugins::json_read
