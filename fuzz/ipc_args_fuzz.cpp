// IPC argument decoding: a call with any JSON arguments (or none, or a bytes
// payload) is checked against every listed command. Nothing may crash, every
// refusal has the table's form, and what the check lets through the typed
// accessors read without error.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "ipc/commands.h"
#include "ipc/table.h"

namespace {

using ipc::ArgType;
using ipc::Json;

[[noreturn]] void fault(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "ipc_args_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A table whose record checks accept objects and strings (records and
// enumerations), so the record paths of the check run too.
const ipc::CommandTable& table() {
  static const ipc::CommandTable t = [] {
    ipc::CommandTable out;
    std::set<std::string_view> records;
    for (const auto& spec : ipc::command_list())
      for (const auto& a : spec.args)
        if (a.type == ArgType::Record) records.insert(a.record);
    for (auto name : records)
      out.set_record_check(name, [](const Json& v) -> std::optional<std::string> {
        if (v.is_object() || v.is_string()) return std::nullopt;
        return fmt::format("invalid type: {}, expected a record", base::json::describe(v));
      });
    return out;
  }();
  return t;
}

template <class R>
void must_read(const R& r, const ipc::ArgSpec& a, const ipc::CommandSpec& spec) {
  if (!r) fault("precheck passed but the accessor refused", fmt::format("{} {}: {}", spec.name, a.key, r.error()));
}

// Reads every argument of `spec` the way a command body would.
void read_all(const ipc::Args& args, const ipc::CommandSpec& spec) {
  for (const auto& a : spec.args) {
    if (ipc::is_supplied(a.type)) continue;
    auto k = a.key;
    switch (a.type) {
      case ArgType::Text:
        a.optional ? must_read(args.opt_text(k), a, spec) : must_read(args.text(k), a, spec);
        break;
      case ArgType::Flag:
        a.optional ? must_read(args.opt_flag(k), a, spec) : must_read(args.flag(k), a, spec);
        break;
      case ArgType::U64:
        a.optional ? must_read(args.opt_u64(k), a, spec) : must_read(args.u64(k), a, spec);
        break;
      case ArgType::U32:
        a.optional ? must_read(args.opt_u32(k), a, spec) : must_read(args.u32(k), a, spec);
        break;
      case ArgType::I64:
        a.optional ? must_read(args.opt_i64(k), a, spec) : must_read(args.i64(k), a, spec);
        break;
      case ArgType::F64:
        if (a.optional) {
          must_read(args.opt_json(k), a, spec);
        } else {
          must_read(args.f64(k), a, spec);
        }
        break;
      case ArgType::TextList:
        a.optional ? must_read(args.opt_text_list(k), a, spec) : must_read(args.text_list(k), a, spec);
        break;
      default:
        a.optional ? must_read(args.opt_json(k), a, spec) : must_read(args.json(k), a, spec);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto& list = ipc::command_list();
  const ipc::CommandSpec& picked = list[data[0] % list.size()];
  const uint8_t flags = data[1];
  std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  ipc::Call call;
  call.name = std::string(picked.name);
  call.bytes_payload = (flags & 1) != 0;
  call.caller = {"main", "main", "orvane://localhost/"};
  if (auto parsed = base::json::parse(text)) {
    call.args = std::move(*parsed);
  } else {
    // Not JSON: the raw text as a string argument (it may be invalid UTF-8), or no arguments.
    call.args = (flags & 2) ? Json() : Json(std::string(text));
  }

  for (const auto& spec : list) {
    auto r = table().precheck(call, spec);
    if (!r) {
      const auto& e = r.error();
      if (e.rfind("invalid args `", 0) != 0 ||
          e.find(fmt::format("` for command `{}`: ", spec.name)) == std::string::npos)
        fault("refusal without the table's form", e);
      continue;
    }
    if (&spec == &picked || (flags & 4)) read_all(ipc::Args(call, spec), spec);
  }
  return 0;
}
