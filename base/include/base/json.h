#pragma once
// JSON: nlohmann values plus a strict reader for files and wire records.
// The strict parser refuses duplicate keys and reports every problem with
// " at line {} column {}".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base::json {

// Records, replies, events and files: objects keep their keys in the order
// they were written (a record's declared order, a file's own order).
using Json = nlohmann::ordered_json;
// Only where keys must come out in byte order: build with it, or pass a
// finished value through sorted().
using SortedJson = nlohmann::json;

struct Pos {
  size_t line = 1;
  size_t column = 0;
};

// A parsed document with the source position of every value, keyed by its
// JSON pointer ("" for the root, "/a/0" ...).
struct Doc {
  Json value;
  std::map<std::string, std::pair<Pos, Pos>> spans;  // start, end (end = last character)
};

inline constexpr size_t kMaxDepth = 128;

// Deepest nesting of arrays and objects in JSON-like text, counted outside
// strings, without parsing: a guard before a recursive reader.
size_t nesting(std::string_view text);

struct ParseOptions {
  size_t max_depth = kMaxDepth;
  // Keeps every member of a repeated key, in text order, for readers that
  // refuse only the keys they know.
  bool keep_duplicate_keys = false;
};

// Strict RFC 8259 parse: one value, no trailing characters, no duplicate keys
// (unless kept), valid UTF-8, nesting at most max_depth.
Result<Doc> parse_strict(std::string_view text, ParseOptions options = {});
// Same rules, without the position table.
Result<Json> parse(std::string_view text, ParseOptions options = {});

// Compact text; never throws (invalid UTF-8 is replaced).
std::string dump(const Json& value);

// The same value with the keys of every object in byte order.
Json sorted(const Json& value);

// The serde-like description of a value's kind used in mismatch messages:
// "string \"x\"", "integer `-1`", "floating point `2.5`", "boolean `true`",
// "null", "map", "sequence".
std::string describe(const Json& value);

// Typed decoding without positions. Messages: "invalid type: {found}, expected {what}"
// or "invalid value: {found}, expected {what}".
template <class T>
Result<T> decode(const Json& value);

template <> Result<std::string> decode<std::string>(const Json&);
template <> Result<bool> decode<bool>(const Json&);
template <> Result<uint64_t> decode<uint64_t>(const Json&);
template <> Result<uint32_t> decode<uint32_t>(const Json&);
template <> Result<int64_t> decode<int64_t>(const Json&);
template <> Result<int32_t> decode<int32_t>(const Json&);
template <> Result<double> decode<double>(const Json&);
template <> Result<Json> decode<Json>(const Json&);
template <> Result<std::vector<std::string>> decode<std::vector<std::string>>(const Json&);

std::string pointer_child(const std::string& parent, std::string_view key);
std::string pointer_index(const std::string& parent, size_t index);

// Field access over one object of a Doc, with positions in every message.
class Reader {
 public:
  explicit Reader(const Doc& doc) : doc_(&doc), value_(&doc.value), pointer_() {}

  const Json& value() const { return *value_; }
  const std::string& pointer() const { return pointer_; }
  // " at line {} column {}" for the end of this value.
  std::string at() const;

  // Fails unless this value is an object ("invalid type: ..., expected {what}").
  Result<void> expect_object(std::string_view what = "a map") const;
  bool has(std::string_view key) const;
  Result<Reader> field(std::string_view key) const;          // required member
  std::optional<Reader> field_opt(std::string_view key) const;  // missing or null -> none
  Result<Reader> index(size_t i) const;
  size_t size() const { return value_->size(); }

  template <class T>
  Result<T> get(std::string_view key) const;  // required
  template <class T>
  Result<std::optional<T>> get_opt(std::string_view key) const;  // missing or null -> none
  template <class T>
  Result<T> as() const;

 private:
  Reader(const Doc* d, const Json* v, std::string p) : doc_(d), value_(v), pointer_(std::move(p)) {}
  const Doc* doc_;
  const Json* value_;
  std::string pointer_;
};

std::string at_text(Pos pos);

}  // namespace base::json
