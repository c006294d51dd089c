#pragma once
// Readers of the page drain and the resource drain. Every field is page data:
// type-tested, capped, clamped or defaulted; a bad field costs at most its entry.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "devtools/capture/records.h"

namespace devtools::capture {

inline constexpr size_t kMaxDrainBytes = 16 * 1024 * 1024;

// A drain text of at most kMaxDrainBytes; lone surrogate escapes read as
// U+FFFD, members no reader looks at and list elements past the limits are
// skipped without being built.
std::variant<PageDrain, CaptureError> parse_page_drain(std::string_view text, int64_t now);
// The agent library's drainResources value; never fails.
ResourceDrain parse_resource_drain(const Json& value, int64_t now);
// One element of net or pend; nothing when the entry is dropped.
std::optional<NetworkEntry> parse_net(const Json& value, int64_t now);
// The page frame of an entry's "at" text.
std::optional<errors::SourceLoc> caller_of(const Json& entry);

}  // namespace devtools::capture
