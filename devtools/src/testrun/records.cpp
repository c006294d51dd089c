/*
 * Converts test-run records between C++ structs and JSON, and renders the JSON as indented text.
 * Reading goes from read_report_text through from_json to the take overloads, chosen by field
 * type; those for records pass a key table to walk, which calls back into take for each known
 * member. The first failure stops the read and carries a message and a JSON pointer to its place.
 * Writing goes from to_json, helped by put and list, to pretty_text. A key table, the case numbers
 * beside it and the matching to_json must change together, as must the enum texts and their
 * enumerators.
 */
#include "devtools/testrun/records.h"
#include "base/utf8.h"

#include <fmt/format.h>

#include <iterator>

#include <array>
#include <cfloat>
#include <cmath>

namespace devtools::testrun {
namespace {

// Where a reader is, kept on the stack and turned into a JSON pointer only on failure.
struct Path {
  // Null marks the root, whose pointer is the empty string.
  const Path* parent = nullptr;
  // A view into the member name of the value being read, so a Path must not outlive that value or
  // its parent Path.
  std::string_view key;
  size_t index = 0;
  // Tells an array position from a key, since 0 and an empty key are both real places.
  bool is_index = false;

  std::string str() const {
    if (!parent) return "";
    // Recursion reaches the root first, so the parts come out in order: a parent chain of name, 2
    // and steps gives /steps/2/name.
    std::string head = parent->str();
    return is_index ? base::json::pointer_index(head, index) : base::json::pointer_child(head, key);
  }
};

// The pointer is rendered here, so a read that succeeds builds no path strings.
tl::unexpected<ReadError> fail_at(const Path& p, std::string message) {
  return tl::unexpected(ReadError{std::move(message), p.str()});
}

tl::unexpected<ReadError> wrong_type(const Json& v, const Path& p, std::string_view expected) {
  return fail_at(p, fmt::format("invalid type: {}, expected {}", base::json::describe(v), expected));
}

// With a missing key, required fails and the other two leave the field at its default. With null,
// only optional skips the member; the others hand it to the field's reader, whose answer depends
// on the type. required is also the zero value, so a table sized larger than its entries gains a
// nameless required key, and reads fail for want of it.
enum class Need : uint8_t { required, optional, defaulted };
struct Key {
  std::string_view name;
  Need need;
};

// Walks one object's members in text order, handing each known one to `on`
// with its position in `keys`; then the first required key not seen fails.
template <size_t N, class F>
ReadResult<void> walk(const Json& v, const Path& p, std::string_view what, const std::array<Key, N>& keys, F&& on) {
  if (!v.is_object()) return wrong_type(v, p, what);
  // Marks by table position, for both the duplicate test and the final search for missing keys.
  std::array<bool, N> seen{};
  for (const auto& [name, member] : v.get_ref<const Json::object_t&>()) {
    size_t i = 0;
    while (i < N && keys[i].name != name) ++i;
    // Unknown members are passed over, repeats of them included, so extra keys do not fail a read.
    if (i == N) continue;
    Path child{&p, name};
    if (seen[i]) return fail_at(child, fmt::format("duplicate field `{}`", name));
    // Set before the null test, so an optional key given once as null and once with a value is
    // still a duplicate.
    seen[i] = true;
    if (member.is_null() && keys[i].need == Need::optional) continue;
    TRY(on(i, member, child));
  }
  // Runs after the members, so a bad value is reported ahead of a missing key; of several missing
  // keys, the first in the table is named, at the object's own path.
  for (size_t i = 0; i < N; ++i)
    if (!seen[i] && keys[i].need == Need::required) return fail_at(p, fmt::format("missing field `{}`", keys[i].name));
  return {};
}

ReadResult<void> take(const Json& v, const Path& p, std::string& out) {
  if (!v.is_string()) return wrong_type(v, p, "a string");
  out = v.get_ref<const std::string&>();
  return {};
}

ReadResult<void> take(const Json& v, const Path& p, bool& out) {
  if (!v.is_boolean()) return wrong_type(v, p, "a boolean");
  out = v.get<bool>();
  return {};
}

template <class T>
ReadResult<void> take_integer(const Json& v, const Path& p, T& out) {
  auto got = base::json::decode<T>(v);
  // The failure text comes from decode; only the place is added here.
  if (!got) return fail_at(p, got.error());
  out = *got;
  return {};
}
// One overload per integer type, so the field's declared type picks the conversion; a field of
// another width needs its own.
ReadResult<void> take(const Json& v, const Path& p, uint64_t& out) {
  return take_integer(v, p, out);
}
ReadResult<void> take(const Json& v, const Path& p, uint32_t& out) {
  return take_integer(v, p, out);
}
ReadResult<void> take(const Json& v, const Path& p, int64_t& out) {
  return take_integer(v, p, out);
}

ReadResult<void> take(const Json& v, const Path& p, double& out) {
  // Whole numbers pass too, since is_number covers integers: 3 is read as 3.0.
  if (!v.is_number()) return wrong_type(v, p, "f64");
  out = v.get<double>();
  return {};
}

// Accepts whatever is there, null included, so even a required field of this type cannot fail on
// its value.
ReadResult<void> take(const Json& v, const Path&, Json& out) {
  out = v;
  return {};
}

// An enumeration read from exactly one of its texts.
template <class E, size_t N>
ReadResult<void> take_variant(const Json& v, const Path& p, const std::array<std::string_view, N>& texts, E& out) {
  // Built up front because both failures below quote the full list of choices.
  std::string expected;
  for (size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i == 0 ? "one of " : ", ", texts[i]);
  if (!v.is_string()) return wrong_type(v, p, expected);
  const auto& text = v.get_ref<const std::string&>();
  for (size_t i = 0; i < N; ++i)
    if (text == texts[i]) {
      // The text's position is the enumerator's value: "failed" at index 2 becomes the Status
      // whose value is 2. The match is exact, so "Failed" is refused.
      out = static_cast<E>(i);
      return {};
    }
  return fail_at(p, fmt::format("unknown variant `{}`, expected {}", text, expected));
}

// Used for reading and writing alike; the order must follow the enumerators' values, or stored
// texts would map to the wrong ones.
constexpr std::array<std::string_view, 3> kStatusTexts{"running", "passed", "failed"};
constexpr std::array<std::string_view, 4> kModeTexts{"off", "steps", "actions", "video"};

ReadResult<void> take(const Json& v, const Path& p, Status& out) {
  return take_variant(v, p, kStatusTexts, out);
}
// Reads into the nested Value, because take_variant casts an index to its output type. The words
// "never" and "always", which RecordMode::parse accepts, are unknown variants here.
ReadResult<void> take(const Json& v, const Path& p, RecordMode& out) {
  RecordMode::Value value{};
  TRY(take_variant(v, p, kModeTexts, value));
  out = value;
  return {};
}

template <class T>
ReadResult<void> take(const Json& v, const Path& p, std::optional<T>& out) {
  // Filled in place, so a failed read leaves a half-read value behind; from_json drops the whole
  // record in that case. A null under an optional key does not get this far, as walk skips it.
  out.emplace();
  // The inner take is resolved when the template is instantiated; Path's own namespace brings in
  // the record readers declared further down.
  return take(v, p, *out);
}

template <class T>
ReadResult<void> take(const Json& v, const Path& p, std::vector<T>& out) {
  if (!v.is_array()) return wrong_type(v, p, "a sequence");
  // Replaces any defaults the field started with instead of adding to them.
  out.clear();
  out.reserve(v.size());
  size_t i = 0;
  for (const auto& element : v) {
    // Each element gets its own Path, so an error deep in a list names the position, counted from
    // 0.
    Path child{&p, {}, i++, true};
    TRY(take(element, child, out.emplace_back()));
  }
  return {};
}

// The record readers, one table of keys each in declaration order.
ReadResult<void> take(const Json& v, const Path& p, Summary& out) {
  // The case numbers below are positions in this table and default stands for the last entry, so
  // inserting or reordering a key means renumbering the cases. The larger readers that follow
  // share this scheme.
  static constexpr std::array<Key, 6> keys{{{"steps", Need::required},
                                            {"passed", Need::required},
                                            {"failed", Need::required},
                                            {"assertions", Need::required},
                                            {"assertionsFailed", Need::required},
                                            {"screenshots", Need::required}}};
  return walk(v, p, "struct Summary", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.steps);
      case 1:
        return take(m, at, out.passed);
      case 2:
        return take(m, at, out.failed);
      case 3:
        return take(m, at, out.assertions);
      case 4:
        return take(m, at, out.assertions_failed);
      default:
        return take(m, at, out.screenshots);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, Assertion& out) {
  // expected, actual and message may be absent or null, and both read as unset; kind, description,
  // pass and ts must be present.
  static constexpr std::array<Key, 7> keys{{{"kind", Need::required},
                                            {"description", Need::required},
                                            {"pass", Need::required},
                                            {"expected", Need::optional},
                                            {"actual", Need::optional},
                                            {"message", Need::optional},
                                            {"ts", Need::required}}};
  return walk(v, p, "struct Assertion", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.kind);
      case 1:
        return take(m, at, out.description);
      case 2:
        return take(m, at, out.pass);
      case 3:
        return take(m, at, out.expected);
      case 4:
        return take(m, at, out.actual);
      case 5:
        return take(m, at, out.message);
      default:
        return take(m, at, out.ts);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, Point& out) {
  // The first four keys must be present; the last four are independent of each other, so a point
  // may carry some and not the rest.
  static constexpr std::array<Key, 8> keys{{{"x", Need::required},
                                            {"y", Need::required},
                                            {"vw", Need::required},
                                            {"vh", Need::required},
                                            {"bw", Need::optional},
                                            {"bh", Need::optional},
                                            {"bx", Need::optional},
                                            {"by", Need::optional}}};
  return walk(v, p, "struct Point", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.x);
      case 1:
        return take(m, at, out.y);
      case 2:
        return take(m, at, out.vw);
      case 3:
        return take(m, at, out.vh);
      case 4:
        return take(m, at, out.bw);
      case 5:
        return take(m, at, out.bh);
      case 6:
        return take(m, at, out.bx);
      default:
        return take(m, at, out.by);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, Action& out) {
  // ts and navigated may be missing, which leaves the fields at their defaults, though to_json
  // writes both every time.
  static constexpr std::array<Key, 11> keys{{{"tool", Need::required},
                                             {"target", Need::optional},
                                             {"detail", Need::optional},
                                             {"ok", Need::required},
                                             {"error", Need::optional},
                                             {"ms", Need::required},
                                             {"ts", Need::defaulted},
                                             {"caption", Need::optional},
                                             {"point", Need::optional},
                                             {"shot", Need::optional},
                                             {"navigated", Need::defaulted}}};
  return walk(v, p, "struct Action", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.tool);
      case 1:
        return take(m, at, out.target);
      case 2:
        return take(m, at, out.detail);
      case 3:
        return take(m, at, out.ok);
      case 4:
        return take(m, at, out.error);
      case 5:
        return take(m, at, out.ms);
      case 6:
        return take(m, at, out.ts);
      case 7:
        return take(m, at, out.caption);
      case 8:
        return take(m, at, out.point);
      case 9:
        return take(m, at, out.shot);
      default:
        return take(m, at, out.navigated);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, Shot& out) {
  // The key "auto" is a C++ keyword, so its field is called automatic.
  static constexpr std::array<Key, 5> keys{{{"file", Need::required},
                                            {"name", Need::required},
                                            {"auto", Need::required},
                                            {"bytes", Need::required},
                                            {"ts", Need::required}}};
  return walk(v, p, "struct Shot", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.file);
      case 1:
        return take(m, at, out.name);
      case 2:
        return take(m, at, out.automatic);
      case 3:
        return take(m, at, out.bytes);
      default:
        return take(m, at, out.ts);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, NetEvidence& out) {
  // truncated alone may be left out; lines and failing must be there even when they are empty
  // arrays.
  static constexpr std::array<Key, 5> keys{{{"total", Need::required},
                                            {"failed", Need::required},
                                            {"lines", Need::required},
                                            {"failing", Need::required},
                                            {"truncated", Need::defaulted}}};
  return walk(v, p, "struct NetEvidence", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.total);
      case 1:
        return take(m, at, out.failed);
      case 2:
        return take(m, at, out.lines);
      case 3:
        return take(m, at, out.failing);
      default:
        return take(m, at, out.truncated);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, ConsoleLine& out) {
  static constexpr std::array<Key, 4> keys{
      {{"level", Need::required}, {"kind", Need::optional}, {"text", Need::required}, {"source", Need::optional}}};
  return walk(v, p, "struct ConsoleLine", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.level);
      case 1:
        return take(m, at, out.kind);
      case 2:
        return take(m, at, out.text);
      default:
        return take(m, at, out.source);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, ErrorLine& out) {
  // to_json leaves out at and action when they are unset, so both may be missing here.
  static constexpr std::array<Key, 6> keys{{{"id", Need::required},
                                            {"kind", Need::required},
                                            {"count", Need::required},
                                            {"message", Need::required},
                                            {"at", Need::optional},
                                            {"action", Need::optional}}};
  return walk(v, p, "struct ErrorLine", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.id);
      case 1:
        return take(m, at, out.kind);
      case 2:
        return take(m, at, out.count);
      case 3:
        return take(m, at, out.message);
      case 4:
        return take(m, at, out.at);
      default:
        return take(m, at, out.action);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, Evidence& out) {
  // No key is required, so an empty object is a valid Evidence. The optional entries also accept
  // null; for the defaulted ones null goes to the field's reader, and a list refuses it.
  static constexpr std::array<Key, 9> keys{{{"url", Need::optional},
                                            {"title", Need::optional},
                                            {"screenshots", Need::defaulted},
                                            {"network", Need::optional},
                                            {"console", Need::defaulted},
                                            {"errors", Need::defaulted},
                                            {"errorDetails", Need::defaulted},
                                            {"debug", Need::optional},
                                            {"notes", Need::defaulted}}};
  return walk(v, p, "struct Evidence", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.url);
      case 1:
        return take(m, at, out.title);
      case 2:
        return take(m, at, out.screenshots);
      case 3:
        return take(m, at, out.network);
      case 4:
        return take(m, at, out.console);
      case 5:
        return take(m, at, out.errors);
      case 6:
        return take(m, at, out.error_details);
      case 7:
        return take(m, at, out.debug);
      default:
        return take(m, at, out.notes);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, Step& out) {
  // evidence is defaulted, not optional: a step may omit it, but null fails as an invalid type,
  // since the field is a plain Evidence.
  static constexpr std::array<Key, 11> keys{{{"index", Need::required},
                                             {"name", Need::required},
                                             {"status", Need::required},
                                             {"startedAt", Need::required},
                                             {"endedAt", Need::required},
                                             {"durationMs", Need::required},
                                             {"error", Need::optional},
                                             {"failedAssertion", Need::optional},
                                             {"assertions", Need::defaulted},
                                             {"actions", Need::defaulted},
                                             {"evidence", Need::defaulted}}};
  return walk(v, p, "struct Step", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.index);
      case 1:
        return take(m, at, out.name);
      case 2:
        return take(m, at, out.status);
      case 3:
        return take(m, at, out.started_at);
      case 4:
        return take(m, at, out.ended_at);
      case 5:
        return take(m, at, out.duration_ms);
      case 6:
        return take(m, at, out.error);
      case 7:
        return take(m, at, out.failed_assertion);
      case 8:
        return take(m, at, out.assertions);
      case 9:
        return take(m, at, out.actions);
      default:
        return take(m, at, out.evidence);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, Frame& out) {
  static constexpr std::array<Key, 2> keys{{{"file", Need::required}, {"ts", Need::required}}};
  return walk(v, p, "struct Frame", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    // walk passes only positions in keys, so anything but 0 is the second key.
    return i == 0 ? take(m, at, out.file) : take(m, at, out.ts);
  });
}

ReadResult<void> take(const Json& v, const Path& p, Video& out) {
  // file and mp4 are independent; a Video with neither still reads.
  static constexpr std::array<Key, 8> keys{{{"file", Need::optional},
                                            {"mp4", Need::optional},
                                            {"frames", Need::required},
                                            {"fps", Need::required},
                                            {"durationMs", Need::required},
                                            {"bytes", Need::required},
                                            {"truncated", Need::defaulted},
                                            {"notes", Need::defaulted}}};
  return walk(v, p, "struct Video", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    switch (i) {
      case 0:
        return take(m, at, out.file);
      case 1:
        return take(m, at, out.mp4);
      case 2:
        return take(m, at, out.frames);
      case 3:
        return take(m, at, out.fps);
      case 4:
        return take(m, at, out.duration_ms);
      case 5:
        return take(m, at, out.bytes);
      case 6:
        return take(m, at, out.truncated);
      default:
        return take(m, at, out.notes);
    }
  });
}

ReadResult<void> take(const Json& v, const Path& p, Report& out) {
  // endedAt and evidence are optional in a report, unlike in Step, where the first is required and
  // the second rejects null. stopped and performance are defaulted because to_json leaves them out
  // when false or empty.
  static constexpr std::array<Key, 25> keys{{{"version", Need::required},
                                             {"id", Need::required},
                                             {"name", Need::required},
                                             {"status", Need::required},
                                             {"startedAt", Need::required},
                                             {"endedAt", Need::optional},
                                             {"durationMs", Need::required},
                                             {"tabId", Need::optional},
                                             {"continueOnFailure", Need::required},
                                             {"record", Need::required},
                                             {"totals", Need::required},
                                             {"summary", Need::defaulted},
                                             {"error", Need::optional},
                                             {"failedAssertion", Need::optional},
                                             {"assertions", Need::defaulted},
                                             {"steps", Need::required},
                                             {"evidence", Need::optional},
                                             {"video", Need::optional},
                                             {"scriptRunId", Need::required},
                                             {"client", Need::optional},
                                             {"testId", Need::optional},
                                             {"ticket", Need::optional},
                                             {"env", Need::optional},
                                             {"stopped", Need::defaulted},
                                             {"performance", Need::defaulted}}};
  return walk(v, p, "struct Report", keys, [&](size_t i, const Json& m, const Path& at) -> ReadResult<void> {
    // Records nest here: totals, steps, evidence and video go to the readers of other records, and
    // the Path passed down grows a link at each level.
    switch (i) {
      case 0:
        return take(m, at, out.version);
      case 1:
        return take(m, at, out.id);
      case 2:
        return take(m, at, out.name);
      case 3:
        return take(m, at, out.status);
      case 4:
        return take(m, at, out.started_at);
      case 5:
        return take(m, at, out.ended_at);
      case 6:
        return take(m, at, out.duration_ms);
      case 7:
        return take(m, at, out.tab_id);
      case 8:
        return take(m, at, out.continue_on_failure);
      case 9:
        return take(m, at, out.record);
      case 10:
        return take(m, at, out.totals);
      case 11:
        return take(m, at, out.summary);
      case 12:
        return take(m, at, out.error);
      case 13:
        return take(m, at, out.failed_assertion);
      case 14:
        return take(m, at, out.assertions);
      case 15:
        return take(m, at, out.steps);
      case 16:
        return take(m, at, out.evidence);
      case 17:
        return take(m, at, out.video);
      case 18:
        return take(m, at, out.script_run_id);
      case 19:
        return take(m, at, out.client);
      case 20:
        return take(m, at, out.test_id);
      case 21:
        return take(m, at, out.ticket);
      case 22:
        return take(m, at, out.env);
      case 23:
        return take(m, at, out.stopped);
      default:
        return take(m, at, out.performance);
    }
  });
}

// Writing helpers: the optional ones leave the key out.
template <class T>
void put(Json& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = to_json(*v);
}
// A non-template wins over the generic form, which would look for a to_json of std::string.
void put(Json& o, const char* key, const std::optional<std::string>& v) {
  if (v) o[key] = *v;
}
// Declared ahead of its body, which needs number; like the string form it takes precedence over
// the template.
void put(Json& o, const char* key, const std::optional<double>& v);
template <class T>
Json list(const std::vector<T>& items) {
  // Starts as an array, because a default Json is null and an empty list would then be written as
  // null, which the vector reader refuses.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}
Json list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}
Json list(const std::vector<Json>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// JSON holds no infinity or NaN: the nearest finite value keeps the file readable.
Json number(double v) {
  // Written unchanged, NaN or infinity would be dumped as null, which the reader of doubles
  // refuses. NaN has no nearest value, so 0 stands in.
  if (std::isnan(v)) return 0.0;
  if (std::isinf(v)) return v > 0 ? DBL_MAX : -DBL_MAX;
  return v;
}
void put(Json& o, const char* key, const std::optional<double>& v) {
  if (v) o[key] = number(*v);
}

}  // namespace

// Indexes the table directly, so the value must be one of the enumerators; the result views static
// storage and does not expire.
std::string_view status_text(Status status) {
  return kStatusTexts[static_cast<size_t>(status)];
}

// Gives the stored word, not the one parsed: a mode parsed from "always" comes back as "steps".
std::string_view RecordMode::text() const {
  return kModeTexts[static_cast<size_t>(value)];
}

// Two extra words are accepted besides the stored texts: "never" for off and "always" for steps.
// Case matters, and anything else gives an empty result.
std::optional<RecordMode> RecordMode::parse(std::string_view text) {
  if (text == "never") return RecordMode::off;
  if (text == "always") return RecordMode::steps;
  for (size_t i = 0; i < kModeTexts.size(); ++i)
    if (text == kModeTexts[i]) return RecordMode(static_cast<Value>(i));
  return std::nullopt;
}

// Each key is written, as the reader requires all six.
Json to_json(const Summary& s) {
  Json o = Json::object();
  o["steps"] = s.steps;
  o["passed"] = s.passed;
  o["failed"] = s.failed;
  o["assertions"] = s.assertions;
  o["assertionsFailed"] = s.assertions_failed;
  o["screenshots"] = s.screenshots;
  return o;
}

Json to_json(const Assertion& a) {
  Json o = Json::object();
  o["kind"] = a.kind;
  o["description"] = a.description;
  o["pass"] = a.pass;
  // Unset optionals leave no key, which walk takes the same as null.
  put(o, "expected", a.expected);
  put(o, "actual", a.actual);
  put(o, "message", a.message);
  o["ts"] = a.ts;
  return o;
}

Json to_json(const Point& p) {
  Json o = Json::object();
  // number keeps NaN and infinity out, so these required keys can be read back.
  o["x"] = number(p.x);
  o["y"] = number(p.y);
  o["vw"] = number(p.vw);
  o["vh"] = number(p.vh);
  put(o, "bw", p.bw);
  put(o, "bh", p.bh);
  put(o, "bx", p.bx);
  put(o, "by", p.by);
  return o;
}

Json to_json(const Action& a) {
  Json o = Json::object();
  o["tool"] = a.tool;
  put(o, "target", a.target);
  put(o, "detail", a.detail);
  o["ok"] = a.ok;
  put(o, "error", a.error);
  o["ms"] = a.ms;
  o["ts"] = a.ts;
  put(o, "caption", a.caption);
  put(o, "point", a.point);
  put(o, "shot", a.shot);
  o["navigated"] = a.navigated;
  return o;
}

Json to_json(const Shot& s) {
  Json o = Json::object();
  o["file"] = s.file;
  o["name"] = s.name;
  o["auto"] = s.automatic;
  o["bytes"] = s.bytes;
  o["ts"] = s.ts;
  return o;
}

Json to_json(const NetEvidence& n) {
  Json o = Json::object();
  o["total"] = n.total;
  o["failed"] = n.failed;
  o["lines"] = list(n.lines);
  o["failing"] = list(n.failing);
  o["truncated"] = n.truncated;
  return o;
}

Json to_json(const ConsoleLine& c) {
  Json o = Json::object();
  o["level"] = c.level;
  put(o, "kind", c.kind);
  o["text"] = c.text;
  put(o, "source", c.source);
  return o;
}

Json to_json(const ErrorLine& e) {
  Json o = Json::object();
  o["id"] = e.id;
  o["kind"] = e.kind;
  o["count"] = e.count;
  o["message"] = e.message;
  put(o, "at", e.at);
  put(o, "action", e.action);
  return o;
}

Json to_json(const Evidence& e) {
  Json o = Json::object();
  put(o, "url", e.url);
  put(o, "title", e.title);
  o["screenshots"] = list(e.screenshots);
  put(o, "network", e.network);
  o["console"] = list(e.console);
  o["errors"] = list(e.errors);
  // Written only when there are entries; the reader marks the key defaulted, so its absence leaves
  // the field at its default.
  if (!e.error_details.empty()) o["errorDetails"] = list(e.error_details);
  if (e.debug) o["debug"] = *e.debug;
  o["notes"] = list(e.notes);
  return o;
}

Json to_json(const Step& s) {
  Json o = Json::object();
  o["index"] = s.index;
  o["name"] = s.name;
  o["status"] = status_text(s.status);
  o["startedAt"] = s.started_at;
  o["endedAt"] = s.ended_at;
  o["durationMs"] = s.duration_ms;
  put(o, "error", s.error);
  put(o, "failedAssertion", s.failed_assertion);
  o["assertions"] = list(s.assertions);
  o["actions"] = list(s.actions);
  // Written even when the evidence is empty, as an object whose lists are empty arrays.
  o["evidence"] = to_json(s.evidence);
  return o;
}

Json to_json(const Frame& f) {
  Json o = Json::object();
  o["file"] = f.file;
  o["ts"] = f.ts;
  return o;
}

Json to_json(const Video& v) {
  Json o = Json::object();
  put(o, "file", v.file);
  put(o, "mp4", v.mp4);
  o["frames"] = list(v.frames);
  o["fps"] = v.fps;
  o["durationMs"] = v.duration_ms;
  o["bytes"] = v.bytes;
  o["truncated"] = v.truncated;
  o["notes"] = list(v.notes);
  return o;
}

Json to_json(const Report& r) {
  Json o = Json::object();
  o["version"] = r.version;
  o["id"] = r.id;
  o["name"] = r.name;
  o["status"] = status_text(r.status);
  o["startedAt"] = r.started_at;
  // A report without an end has no endedAt key, and the reader's table allows for that.
  if (r.ended_at) o["endedAt"] = *r.ended_at;
  o["durationMs"] = r.duration_ms;
  put(o, "tabId", r.tab_id);
  o["continueOnFailure"] = r.continue_on_failure;
  o["record"] = r.record.text();
  // totals is a nested record with its own to_json; summary is a separate value, assigned as it
  // is.
  o["totals"] = to_json(r.totals);
  o["summary"] = r.summary;
  put(o, "error", r.error);
  put(o, "failedAssertion", r.failed_assertion);
  o["assertions"] = list(r.assertions);
  o["steps"] = list(r.steps);
  put(o, "evidence", r.evidence);
  put(o, "video", r.video);
  o["scriptRunId"] = r.script_run_id;
  put(o, "client", r.client);
  put(o, "testId", r.test_id);
  put(o, "ticket", r.ticket);
  put(o, "env", r.env);
  // Only true is written, so a report that was not stopped has no such key and reads back with the
  // default.
  if (r.stopped) o["stopped"] = true;
  if (!r.performance.empty()) o["performance"] = list(r.performance);
  return o;
}

template <class T>
ReadResult<T> from_json(const Json& value) {
  // Defaulted keys that are absent keep what this default construction gives them.
  T out;
  Path root;
  // TRY returns the error at once, so a caller gets a whole record or none.
  TRY(take(value, root, out));
  return out;
}

// The template body lives in this file, so another file can only link against the types listed
// here; a new record needs its own line.
template ReadResult<Summary> from_json<Summary>(const Json&);
template ReadResult<Assertion> from_json<Assertion>(const Json&);
template ReadResult<Point> from_json<Point>(const Json&);
template ReadResult<Action> from_json<Action>(const Json&);
template ReadResult<Shot> from_json<Shot>(const Json&);
template ReadResult<NetEvidence> from_json<NetEvidence>(const Json&);
template ReadResult<ConsoleLine> from_json<ConsoleLine>(const Json&);
template ReadResult<ErrorLine> from_json<ErrorLine>(const Json&);
template ReadResult<Evidence> from_json<Evidence>(const Json&);
template ReadResult<Step> from_json<Step>(const Json&);
template ReadResult<Frame> from_json<Frame>(const Json&);
template ReadResult<Video> from_json<Video>(const Json&);
template ReadResult<Report> from_json<Report>(const Json&);

namespace {

// The bytes a JSON string cannot hold as they are.
constexpr auto kEscaped = [] {
  // Bytes from 0x80 up stay false, so multi-byte characters pass through put_string whole.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// Valid UTF-8 escaped as the library does without ensure_ascii: the short
// escapes, other control characters as \u00xx, everything else as it is.
void put_string(std::string& out, const std::string& text) {
  if (!base::utf8::is_valid(text)) {
    // The replace handler puts U+FFFD in place of bad bytes; the library's default would throw on
    // them.
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  // Start of the stretch not yet copied. Plain stretches go out in one append: for a"b, the quote
  // at 1 flushes a, writes the escape and sets run to 2, and the last append adds b.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!kEscaped[c]) continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  }
  // Copies the tail, which is the whole text when nothing needed an escape.
  out.append(text, run, text.size() - run);
  out += '"';
}

// indent is the depth in spaces of the line on which v starts. The opening bracket goes where the
// caller has stopped; members sit two spaces further in, and the closing bracket returns to
// indent. So an object with key a holding [1] takes five lines, with the 1 behind four spaces.
void put_value(std::string& out, const Json& v, size_t indent) {
  switch (v.type()) {
    case Json::value_t::object: {
      // Without this case an empty object would be written as two braces around an empty line.
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        // The separator comes before each member but the first, so no trailing comma needs
        // removing.
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        put_string(out, it.key());
        out += ": ";
        put_value(out, it.value(), indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        put_value(out, e, indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += ']';
      return;
    }
    case Json::value_t::string:
      put_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", v.get<int64_t>());
      return;
    // Kept apart from the signed case: 18446744073709551615 read as int64_t would come out as -1.
    case Json::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", v.get<uint64_t>());
      return;
    default:  // floats, binary and discarded values: the library's own text
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

// Nothing follows the last bracket; a caller who wants a final newline adds it.
std::string pretty_text(const Json& value) {
  std::string out;
  put_value(out, value, 0);
  return out;
}

std::string report_text(const Report& report) {
  return pretty_text(to_json(report));
}

base::Result<Report> read_report_text(std::string_view bytes) {
  // Duplicates are kept so that only a repeated known key fails, as the readers decide.
  const base::json::ParseOptions options{127, true};
  auto value = base::json::parse(bytes, options);
  // Text that does not parse ends here, with the parser's own message.
  if (!value) return base::fail(value.error());
  auto report = from_json<Report>(*value);
  if (report) return std::move(*report);
  // Positions cost a table of every value: built only to place a failure.
  std::string where;
  // A second parse of the same bytes, which need not succeed for the error to be returned; without
  // a position the message stands alone.
  if (auto doc = base::json::parse_strict(bytes, options)) {
    // For a missing field the pointer names the enclosing object, so that object's position is
    // reported.
    auto span = doc->spans.find(report.error().pointer);
    if (span != doc->spans.end()) where = base::json::at_text(span->second.second);
  }
  return base::fail(report.error().message + where);
}

}  // namespace devtools::testrun
