#pragma once
// Fields the page actions write into their results, and what they read back
// from page replies. Pure; none of these fail.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "devtools/input/keys.h"
#include "devtools/nav/watch.h"

namespace devtools::tools {

using Json = base::json::SortedJson;

inline constexpr std::string_view kStaleRefsNote =
    "the tab shows a new document: refs from earlier snapshots are stale";

// "input": "native" with a delivery report, "synthetic" without; "onScreen":
// false when the reported view was off screen; "inputNote" when given.
void put_native(Json& result, const std::optional<input::NativeReport>& report,
                std::optional<std::string_view> note = std::nullopt);

// "navigated"; with a navigation also "url", "newDocument" and "settled"; with
// a new document the stale-refs "note". Keys already present are replaced.
void put_landed(Json& result, const nav::Landing& landing);

// The "url" and "doc" strings of a page reply ("" when missing).
nav::Before before_of(const Json& reply);

// A step's result has "ok", "pass" or "met" equal to false.
bool step_failed(const Json& result);

// "refs: {} shown ({} new) · truncated: {} · cross-origin iframes (opaque): {}
// · mode: {}", and " · cut inside {}" for a cut snapshot (the ref only when it
// is one, so no page text reaches the footer).
std::string snapshot_meta(const Json& reply, bool compact, bool interactive);

}  // namespace devtools::tools
