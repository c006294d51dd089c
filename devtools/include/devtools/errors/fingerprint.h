#pragma once
// What identifies one problem among page error events, and the group id
// every store shows for it.
#include <string>
#include <string_view>

#include "devtools/errors/event.h"

namespace devtools::errors {

struct ErrorGroup;

std::string fingerprint(const ErrorEvent& event);
// The first non-blank line, cut to 300 characters, with UUIDs, hex numbers
// and decimal numbers folded to "#" and white space runs made one space.
std::string normalize_message(std::string_view message);
// Origin plus path, id-like segments folded; no query or fragment.
std::string normalize_path(std::string_view url);
// 16 lowercase hex digits: the first 8 bytes of the fingerprint's SHA-256.
std::string group_id(const ErrorEvent& event);
std::string group_id_of(std::string_view fingerprint);
// One line for an agent's listing of the inbox.
std::string compact_line(const ErrorGroup& group);

}  // namespace devtools::errors

namespace devtools::hub {
// ":id" for a segment that looks like an id, else the segment.
std::string fold_segment(std::string_view segment);
}  // namespace devtools::hub
