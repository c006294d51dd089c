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

// Reads one argument with the optional or the required accessor.
template <class Opt, class Req>
void read_one(const ipc::Args& args, const ipc::ArgSpec& a, const ipc::CommandSpec& spec, Opt opt, Req req) {
  if (a.optional) {
    must_read((args.*opt)(a.key), a, spec);
  } else {
    must_read((args.*req)(a.key), a, spec);
  }
}

// Reads every argument of `spec` the way a command body would.
void read_all(const ipc::Args& args, const ipc::CommandSpec& spec) {
  using A = ipc::Args;
  for (const auto& a : spec.args) {
    switch (a.type) {
      case ArgType::Text:
        read_one(args, a, spec, &A::opt_text, &A::text);
        break;
      case ArgType::Flag:
        read_one(args, a, spec, &A::opt_flag, &A::flag);
        break;
      case ArgType::U64:
        read_one(args, a, spec, &A::opt_u64, &A::u64);
        break;
      case ArgType::U32:
        read_one(args, a, spec, &A::opt_u32, &A::u32);
        break;
      case ArgType::I64:
        read_one(args, a, spec, &A::opt_i64, &A::i64);
        break;
      case ArgType::F64:
        read_one(args, a, spec, &A::opt_json, &A::f64);
        break;  // no optional f64 accessor
      case ArgType::TextList:
        read_one(args, a, spec, &A::opt_text_list, &A::text_list);
        break;
      default:
        if (!ipc::is_supplied(a.type)) read_one(args, a, spec, &A::opt_json, &A::json);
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
    if (&spec == &picked || (flags & 4)) read_all(ipc::Args(call, spec.name), spec);
  }
  return 0;
}
