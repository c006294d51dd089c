/*
 * Reads fields out of loosely shaped JSON, giving a fallback where a key is missing, a type is
 * wrong or a value is out of range. The readers look keys up through member and then apply their
 * own limits. Header pairs also pass name and value redaction before the list is returned.
 */
#include "devtools/capture/fields.h"

#include <glib.h>

#include <cmath>

#include "base/unicode.h"
#include "devtools/capture/text.h"
#include "devtools/redact.h"

namespace devtools::capture {

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

double num(const Json& value, std::string_view key) {
  const Json* v = member(value, key);
  if (!v || !v->is_number()) return 0;
  double d = v->get<double>();
  return std::isfinite(d) ? d : 0;
}

std::optional<std::string> string(const Json& value, std::string_view key, size_t max, bool keep_newlines) {
  const Json* v = member(value, key);
  if (!v || !v->is_string()) return std::nullopt;
  return clean_text(v->get_ref<const std::string&>(), max, keep_newlines);
}

// Surrounding space is trimmed and letters are lowered, so " X-Id " gives "x-id"; a space or colon
// inside the name refuses it.
std::optional<std::string> header_name(std::string_view raw) {
  std::string_view t = base::unicode::trim(raw);
  if (t.empty() || t.size() > 128) return std::nullopt;
  std::string name;
  name.reserve(t.size());
  for (char c : t) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E || c == ':') return std::nullopt;
    name += g_ascii_tolower(c);
  }
  return name;
}

errors::HeaderList headers(const Json& value, std::string_view key) {
  errors::HeaderList out;
  const Json* list = member(value, key);
  if (!list || !list->is_array()) return out;
  for (const Json& pair : *list) {
    // Counts kept pairs, so skipped ones do not use up the limit.
    if (out.size() >= 64) break;
    if (!pair.is_array() || pair.empty() || !pair[0].is_string()) continue;
    auto name = header_name(pair[0].get_ref<const std::string&>());
    if (!name) continue;
    // Tested before the pair's size, so a sensitive name is listed with the marker even when no
    // value follows it.
    if (is_sensitive_header(*name)) {
      out.emplace_back(std::move(*name), std::string(redact::kRedacted));
      continue;
    }
    if (pair.size() < 2) continue;
    std::string v = pair[1].is_string() ? clean_text(pair[1].get_ref<const std::string&>(), 1024, false) : "";
    out.emplace_back(std::move(*name), redact::redact_secret_values(v));
  }
  return out;
}

int64_t page_time(const Json& value, std::string_view key, int64_t now) {
  const Json* v = member(value, key);
  if (!v || !v->is_number()) return now;
  double d = v->get<double>();
  if (!std::isfinite(d)) return now;
  // Both bounds are exclusive: with now at 3000000000, 408000000.5 passes and is cut to 408000000,
  // while 3000060000 gives now.
  if (!(d > static_cast<double>(now) - 2592000000.0 && d < static_cast<double>(now) + 60000.0)) return now;
  return static_cast<int64_t>(std::trunc(d));
}

// "post" gives "POST"; "M-SEARCH" gives "GET" because of its hyphen.
std::string method_of(const Json& value, std::string_view key) {
  auto m = string(value, key, 16);
  if (!m || m->empty()) return "GET";
  for (char& c : *m) {
    if (!g_ascii_isalpha(c)) return "GET";
    c = g_ascii_toupper(c);
  }
  return *m;
}

}  // namespace devtools::capture
