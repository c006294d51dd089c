/*
 * Ties command bodies to the listed command specs and checks a call's arguments against them. Both
 * bind functions look the spec up, then give the router the body together with a closure over
 * precheck, which walks the spec's arguments and stops at the first failure. Record checks sit
 * behind a shared pointer.
 */
#include "ipc/table.h"

#include <fmt/format.h>

#include <stdexcept>

namespace ipc {
namespace {

using base::json::decode;

// Tries the decode and drops the value; an empty result means the value fits.
std::string type_mismatch(ArgType t, const Json& v) {
  auto check = [&](auto r) { return r ? std::string() : r.error(); };
  switch (t) {
    case ArgType::Text:
      return check(decode<std::string>(v));
    case ArgType::Flag:
      return check(decode<bool>(v));
    case ArgType::U64:
      return check(decode<uint64_t>(v));
    case ArgType::U32:
      return check(decode<uint32_t>(v));
    case ArgType::I64:
      return check(decode<int64_t>(v));
    case ArgType::F64:
      return check(decode<double>(v));
    case ArgType::TextList:
      return check(decode<std::vector<std::string>>(v));
    // Types without a plain decode pass here; precheck handles Record before it gets this far.
    default:
      return {};
  }
}

}  // namespace

// A wrong name or mode throws at binding time, so a mistake shows up at registration instead of
// during a call.
const CommandSpec& CommandTable::listed(std::string_view name, Mode mode) const {
  const CommandSpec* spec = find_command(name);
  if (!spec || spec->mode != mode)
    throw std::logic_error(fmt::format("{} is not a listed {} command", name, mode == Mode::Sync ? "sync" : "async"));
  return *spec;
}

void CommandTable::bind(std::string_view name, SyncBody body) {
  const CommandSpec& spec = listed(name, Mode::Sync);
  // The closure copies the pointer, not the map, so a record check set after binding still
  // applies. It keeps a reference to the spec, which must outlive the router's entry.
  router_.bind(spec.name, std::move(body),
               [checks = record_checks_, &spec](const Call& c) { return precheck(c, spec, *checks); });
}

void CommandTable::bind_async(std::string_view name, AsyncBody body) {
  const CommandSpec& spec = listed(name, Mode::Async);
  router_.bind_async(spec.name, std::move(body),
                     [checks = record_checks_, &spec](const Call& c) { return precheck(c, spec, *checks); });
}

// Setting a check for the same record again replaces the earlier one.
void CommandTable::set_record_check(std::string_view record,
                                    std::function<std::optional<std::string>(const Json&)> check) {
  (*record_checks_)[std::string(record)] = std::move(check);
}

base::Result<void> CommandTable::precheck(const Call& call, const CommandSpec& spec, const RecordChecks& checks) {
  Args args(call, spec.name);
  for (const ArgSpec& a : spec.args) {
    if (is_supplied(a.type)) continue;
    const bool optional = a.optional;
    auto supplied = [&]() -> base::Result<const Json*> {
      // Reuse the accessor's texts for missing keys, bytes payloads and non-objects.
      if (optional) {
        if (!TRY(args.opt_json(a.key))) return nullptr;
      } else {
        TRY(args.json(a.key));
      }
      // The accessor has already proved the key present, so at() finds it; the pointer leads into
      // call.args and avoids a copy.
      return &call.args.at(std::string(a.key));
    };
    const Json* v = TRY(supplied());
    // An absent or null optional argument needs no type check.
    if (!v) continue;
    if (a.type == ArgType::Record) {
      auto it = checks.find(std::string(a.record));
      // A record with no registered check passes unexamined, even where a list is expected.
      if (it == checks.end()) continue;
      if (a.list) {
        if (!v->is_array())
          return base::fail(
              args.invalid(a.key, fmt::format("invalid type: {}, expected a sequence", base::json::describe(*v))));
        for (const auto& item : *v)
          if (auto m = it->second(item)) return base::fail(args.invalid(a.key, *m));
      } else if (auto m = it->second(*v)) {
        return base::fail(args.invalid(a.key, *m));
      }
      continue;
    }
    if (auto m = type_mismatch(a.type, *v); !m.empty()) return base::fail(args.invalid(a.key, m));
  }
  return {};
}

}  // namespace ipc
