/*
 * Writes common fields into tool results and reads values back out of JSON replies. The helpers
 * here test a field's type before using it and fall back to 0 or false, so a malformed reply gives
 * a dull answer instead of an exception.
 */
#include "devtools/tools/results.h"

#include <fmt/format.h>

#include "devtools/tools/args.h"

namespace devtools::tools {
namespace {

uint64_t count_of(const Json& reply, const char* key) {
  if (!reply.is_object()) return 0;
  auto it = reply.find(key);
  if (it == reply.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  // A non-negative value may be held as signed when it was built from a signed C++ integer, so
  // both kinds count. For example 7 gives 7, while -3, 2.5 and "7" give 0.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<uint64_t>();
  return 0;
}

bool is_false(const Json& result, const char* key) {
  if (!result.is_object()) return false;
  auto it = result.find(key);
  return it != result.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace

void put_native(Json& result, const std::optional<input::NativeReport>& report, std::optional<std::string_view> note) {
  result["input"] = report ? "native" : "synthetic";
  if (report && !report->on_screen) result["onScreen"] = false;
  if (note) result["inputNote"] = std::string(*note);
}

void put_landed(Json& result, const nav::Landing& landing) {
  result["navigated"] = landing.navigated;
  // Without a navigation the remaining keys stay absent, so a reader has to look at navigated
  // first.
  if (!landing.navigated) return;
  result["url"] = landing.url;
  result["newDocument"] = landing.new_document;
  result["settled"] = landing.settled;
  if (landing.new_document) result["note"] = std::string(kStaleRefsNote);
}

nav::Before before_of(const Json& reply) {
  return {str_of(reply, "url"), str_of(reply, "doc")};
}

// Takes an explicit boolean false to count as failure. A result that lacks these keys, or holds
// null there, has not failed.
bool step_failed(const Json& result) {
  return is_false(result, "ok") || is_false(result, "pass") || is_false(result, "met");
}

std::string snapshot_meta(const Json& reply, bool compact, bool interactive) {
  bool truncated = false;
  if (reply.is_object()) {
    auto it = reply.find("truncated");
    truncated = it != reply.end() && it->is_boolean() && it->get<bool>();
  }
  // interactive wins when both flags are set.
  const char* mode = interactive ? "interactive" : compact ? "compact" : "full";
  std::string out = fmt::format(
      "refs: {} shown ({} new) · truncated: {} · cross-origin iframes (opaque): {} · mode: {}", count_of(reply, "refs"),
      count_of(reply, "newRefs"), truncated, count_of(reply, "opaqueIframes"), mode);
  // truncated can be true only when reply is an object, so the lookup needs no second type check.
  if (truncated) {
    auto it = reply.find("cutInside");
    if (it != reply.end() && it->is_string()) {
      auto ref = valid_ref(it->get_ref<const std::string&>());
      out += " · cut inside " + (ref ? *ref : std::string());
    }
  }
  return out;
}

}  // namespace devtools::tools
