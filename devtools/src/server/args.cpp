/*
 * Reads typed arguments out of a tool call's JSON. A missing key, a wrong type and arguments that
 * are not an object all end the same way, as "not given", and nothing is converted.
 */
#include "devtools/server/args.h"

#include <fmt/format.h>

namespace devtools::server {

namespace {
// The pointer refers into `args` and is valid only while that object lives unchanged.
const base::json::Json* member(const base::json::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> arg_str(const base::json::Json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<uint64_t> arg_u64(const base::json::Json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  // Covers a non-negative number stored as signed; -1 and 2.0 both yield nullopt.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

base::Result<std::string> require(const base::json::Json& args, std::string_view key) {
  if (auto s = arg_str(args, key)) return *s;
  return base::fail(fmt::format("missing string argument `{}`", key));
}

// The string "true" and the number 1 count as false.
bool arg_bool(const base::json::Json& args, std::string_view key) {
  const auto* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace devtools::server
