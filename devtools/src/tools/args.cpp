/*
 * Turns loosely typed JSON arguments into checked values, or into error messages that say what was
 * expected. member() does the lookups, and the public functions then test type, range and length.
 * Elements are named by a short ref or by a locator object; target() picks between the two and
 * sends a locator through sanitize_locator(), which builds a fresh object from the keys it knows.
 * Lengths are counted in decoded UTF-8 characters where text may be in any language.
 */
#include "devtools/tools/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/quote.h"
#include "base/utf8.h"

namespace devtools::tools {
namespace {

// Null covers both a missing key and an object argument that isn't a JSON object. The pointer
// leads into object, so it must not outlive it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string quoted_start(std::string_view text) {
  return base::debug_quoted(first_chars(text, 20));
}

// A JSON integer within [0, max], else none.
std::optional<uint64_t> small_unsigned(const Json& v, uint64_t max) {
  // Tested first because is_number_integer() is true for unsigned values too, and one beyond the
  // int64_t range would be misread by the signed branch.
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    return n <= max ? std::optional(n) : std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    return n >= 0 && static_cast<uint64_t>(n) <= max ? std::optional(static_cast<uint64_t>(n)) : std::nullopt;
  }
  return std::nullopt;
}

bool ascii_letters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += base::utf8::decode(text, i).len) ++n;
  return n;
}

// Advances by whole decoded characters, so the cut never falls inside one. A text shorter than n
// comes back complete.
std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) i += base::utf8::decode(text, i).len;
  return std::string(text.substr(0, i));
}

base::Result<InputMode> input_mode(const Json& args) {
  const Json* v = member(args, "input");
  // A missing or non-string value means Auto, while a string outside the three known words is an
  // error.
  if (!v || !v->is_string()) return InputMode::Auto;
  const auto& s = v->get_ref<const std::string&>();
  if (s == "auto") return InputMode::Auto;
  if (s == "native") return InputMode::Native;
  if (s == "synthetic") return InputMode::Synthetic;
  return base::fail(fmt::format("input must be auto, native or synthetic, not {}", quoted_start(s)));
}

base::Result<std::string> valid_ref(std::string_view text) {
  // An "e" and one to seven digits: "e12" passes, "e" and "e12345678" don't.
  bool ok = text.size() >= 2 && text.size() <= 8 && text[0] == 'e' &&
            std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!ok) return base::fail(fmt::format("not a ref: {} (refs look like e12)", quoted_start(text)));
  return std::string(text);
}

base::Result<Json> sanitize_locator(const Json& value) {
  if (!value.is_object()) return base::fail("locator must be an object {role, name, text, nth, exact}");
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  // With sorted keys, the error reported first doesn't depend on the order the caller wrote them
  // in.
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const std::string& key : keys) {
    const Json& v = value.at(key);
    if (key == "exact") {
      if (!v.is_boolean()) return base::fail("locator.exact must be a boolean");
      out[key] = v;
    } else if (key == "name" || key == "text") {
      if (!v.is_string()) return base::fail(fmt::format("locator.{} must be a string", key));
      if (char_count(v.get_ref<const std::string&>()) > 500)
        return base::fail(fmt::format("locator.{} is longer than 500 characters", key));
      out[key] = v;
    } else if (key == "nth") {
      auto n = small_unsigned(v, 10'000);
      if (!n) return base::fail("locator.nth must be an integer from 0");
      out[key] = *n;
    } else if (key == "role") {
      if (!v.is_string()) return base::fail("locator.role must be a string");
      std::string role = v.get<std::string>();
      if (role.empty() || role.size() > 40 || !ascii_letters(role))
        return base::fail("locator.role must be an ARIA role name such as button, link, textbox");
      for (char& c : role)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out[key] = role;
    } else {
      return base::fail(fmt::format("unknown locator key {}: use role, name, text, nth, exact", quoted_start(key)));
    }
  }
  // nth and exact only narrow a search, so {nth: 2} alone is refused.
  if (!out.contains("role") && !out.contains("name") && !out.contains("text"))
    return base::fail("a locator needs at least one of role, name, text");
  return out;
}

base::Result<Json> top_level_locator(const Json& args) {
  Json loc = Json::object();
  // Copies just the locator keys, since args may carry others, such as timeoutMs, that
  // sanitize_locator() would reject as unknown.
  for (const char* key : {"role", "name", "text", "nth", "exact"})
    if (const Json* v = member(args, key)) loc[key] = *v;
  return sanitize_locator(loc);
}

// A string ref wins over a locator, and a ref of another type is ignored. The result has one key,
// "ref" or "locator"; with neither given it is an error or, if not required, an empty object.
base::Result<Json> target(const Json& args, bool required) {
  // Each value is worked out before its record is built: an early return out
  // of a braced initialiser leaks what the initialiser had built so far.
  if (const Json* ref = member(args, "ref"); ref && ref->is_string()) {
    auto valid = TRY(valid_ref(ref->get_ref<const std::string&>()));
    return Json{{"ref", std::move(valid)}};
  }
  if (const Json* loc = member(args, "locator")) {
    auto clean = TRY(sanitize_locator(*loc));
    return Json{{"locator", std::move(clean)}};
  }
  if (required) return base::fail("pass ref (from snapshot or find) or locator {role, name}");
  return Json::object();
}

// Gives 0 for a missing, negative or non-integer value, so callers can't tell these from an
// explicit 0. Larger values are capped: 45000 becomes 30000.
uint64_t verify_timeout(const Json& args) {
  const Json* v = member(args, "timeoutMs");
  if (!v) return 0;
  if (v->is_number_unsigned()) return std::min<uint64_t>(v->get<uint64_t>(), 30'000);
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return std::min<uint64_t>(v->get<uint64_t>(), 30'000);
  return 0;
}

bool url_matches(std::string_view url, std::string_view pattern) {
  if (pattern.find('*') == std::string_view::npos) return url.find(pattern) != std::string_view::npos;
  std::vector<std::string_view> pieces;
  for (size_t from = 0;;) {
    size_t at = pattern.find('*', from);
    pieces.push_back(pattern.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  std::string_view first = pieces.front(), last = pieces.back();
  // The length test stops the two ends from sharing characters: "ab*ba" must not match "aba",
  // though it starts with "ab" and ends with "ba".
  if (url.size() < first.size() + last.size() || !url.starts_with(first) || !url.ends_with(last)) return false;
  std::string_view middle = url.substr(first.size(), url.size() - first.size() - last.size());
  size_t pos = 0;
  // Taking the leftmost hit for each inner piece leaves the most room for those after it, so no
  // backtracking is needed. Empty pieces from "**" match at pos and change nothing.
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    size_t at = middle.find(pieces[i], pos);
    if (at == std::string_view::npos) return false;
    pos = at + pieces[i].size();
  }
  return true;
}

// A missing key, a value of another type and an empty string all give the same empty result.
std::string str_of(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

base::Result<void> within_chars(std::string_view text, size_t max, std::string_view what) {
  if (char_count(text) > max) return base::fail(fmt::format("{} longer than {} characters", what, max));
  return {};
}

// Checks the array and its size but not the steps inside it. The returned pointer leads into args,
// which must outlive it.
base::Result<const Json*> batch_steps(const Json& args) {
  const Json* steps = member(args, "steps");
  if (!steps || !steps->is_array()) return base::fail("`steps` must be an array of {tool, args}");
  if (steps->empty() || steps->size() > kMaxBatchSteps)
    return base::fail(fmt::format("a batch has 1 to {} steps", kMaxBatchSteps));
  return steps;
}

}  // namespace devtools::tools
