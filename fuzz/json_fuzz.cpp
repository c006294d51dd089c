// The strict JSON reader: never crashes, agrees with its position-free twin,
// and whatever it accepts survives a dump and a second parse unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

namespace {

using base::json::Json;

[[noreturn]] void fault(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "json_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Exercises the typed decoders; they must only ever return values or errors.
void decode_all(const Json& v) {
  (void)base::json::describe(v);
  (void)base::json::decode<std::string>(v);
  (void)base::json::decode<bool>(v);
  (void)base::json::decode<uint64_t>(v);
  (void)base::json::decode<uint32_t>(v);
  (void)base::json::decode<int64_t>(v);
  (void)base::json::decode<int32_t>(v);
  (void)base::json::decode<double>(v);
  (void)base::json::decode<std::vector<std::string>>(v);
}

}  // namespace

// Both parsers read the same text first, and the later steps rest on their agreement: spans are
// checked against the value, the value is dumped and parsed again, and the typed readers run last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = base::json::parse_strict(text);
  auto plain = base::json::parse(text);
  // Past this check both results hold a value or both hold an error, which is what makes
  // plain.error() and *plain valid to read below.
  if (doc.has_value() != plain.has_value()) fault("parse and parse_strict disagree", text);
  if (!doc) {
    if (doc.error().find(" at line ") == std::string::npos) fault("error without a position", doc.error());
    if (doc.error() != plain.error()) fault("parse and parse_strict report differently", doc.error());
    return 0;
  }
  if (doc->value != *plain) fault("parse and parse_strict give different values", text);

  // Every recorded span names a value of the document, in reading order.
  if (!doc->spans.count("")) fault("no span for the root");
  for (const auto& [pointer, span] : doc->spans) {
    // Building a json_pointer throws on malformed text, such as a pointer without its leading
    // slash. The catch turns that into a fault that prints the pointer.
    try {
      if (!doc->value.contains(Json::json_pointer(pointer))) fault("span for a missing value", pointer);
    } catch (const std::exception& e) {
      fault("span pointer does not parse", pointer);
    }
    auto [start, end] = span;
    if (start.line > end.line || (start.line == end.line && start.column > end.column))
      fault("span ends before it starts", pointer);
  }

  std::string dumped = base::json::dump(doc->value);
  auto again = base::json::parse_strict(dumped);
  if (!again) fault("dump does not parse again", again.error());
  // Values are compared, not texts, so the dump is free to space the document differently from the
  // input.
  if (again->value != doc->value) fault("dump changes the value", dumped);

  decode_all(doc->value);
  if (doc->value.is_object() || doc->value.is_array()) {
    // The reader takes the whole parse result, spans included, not the bare value. The loop below
    // decodes direct children and does not descend further.
    base::json::Reader reader(*doc);
    for (const auto& item : doc->value) decode_all(item);
    if (doc->value.is_object()) {
      // No value is both a string and an unsigned number, so each key also takes the reader
      // through a type mismatch. Results are dropped because a returned error is a valid outcome
      // here.
      for (const auto& [key, value] : doc->value.items()) {
        (void)reader.get<std::string>(key);
        (void)reader.get_opt<uint64_t>(key);
        (void)reader.get<Json>(key);
      }
      (void)reader.get<bool>("\x01missing");
    } else {
      (void)reader.index(0);
      (void)reader.index(doc->value.size());
    }
  }
  return 0;
}
