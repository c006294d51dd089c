#pragma once
// Argument checks shared by the tools: element targets, input modes, check
// timeouts, URL patterns and length limits. Pure; every refusal is one
// sentence the tool returns to the agent as its error. Arguments may be any
// JSON value: a key of something that is not an object counts as absent.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace devtools::tools {

using Json = base::json::SortedJson;

enum class InputMode { Auto, Native, Synthetic };

// "input": absent or not a string is Auto. Refusal: "input must be auto,
// native or synthetic, not {}" (the first 20 characters, quoted).
base::Result<InputMode> input_mode(const Json& args);

// "e" and 1 to 7 ASCII digits, returned unchanged. Refusal: "not a ref: {}
// (refs look like e12)".
base::Result<std::string> valid_ref(std::string_view text);

// A checked copy of a locator {role, name, text, nth, exact}; keys are read
// in byte order and the first bad one gives the refusal.
base::Result<Json> sanitize_locator(const Json& value);

// The locator made of the top-level role, name, text, nth and exact.
base::Result<Json> top_level_locator(const Json& args);

// {"ref": …} for a string ref (a locator beside it is ignored), else
// {"locator": …}, else {} when not required. Refusal without either: "pass
// ref (from snapshot or find) or locator {role, name}".
base::Result<Json> target(const Json& args, bool required);

// "timeoutMs" as a non-negative integer capped at 30000; 0 otherwise.
uint64_t verify_timeout(const Json& args);

// Without "*": the pattern occurs in the URL. With "*": a glob over the whole
// URL, "*" standing for any run of characters. Case-sensitive.
bool url_matches(std::string_view url, std::string_view pattern);

// The key's value when it is a string, else "".
std::string str_of(const Json& object, std::string_view key);

// Characters (Unicode scalar values; a byte that does not decode counts as one).
size_t char_count(std::string_view text);
// The first `n` characters, for quoting a refused value.
std::string first_chars(std::string_view text, size_t n);

// "{what} longer than {max} characters" when the text has more than `max`
// characters, else nothing (the type tool's "text", run_script's "code").
base::Result<void> within_chars(std::string_view text, size_t max, std::string_view what);

// A batch's steps: an array of 1 to 30 elements. Refusals: "`steps` must be an
// array of {tool, args}", "a batch has 1 to 30 steps".
inline constexpr size_t kMaxBatchSteps = 30;
base::Result<const Json*> batch_steps(const Json& args);

}  // namespace devtools::tools
