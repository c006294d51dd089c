/*
 * Converts command specifications into the JSON array the interface reads. command_list_json keeps
 * the order of commands and arguments, skips arguments that ipc::is_supplied marks, and takes each
 * remaining one's kind from kind_of.
 */
#include "commandgen.h"

namespace commandgen {

std::string kind_of(const ipc::ArgSpec& arg) {
  switch (arg.type) {
    case ipc::ArgType::Text:
      return "text";
    case ipc::ArgType::Flag:
      return "flag";
    case ipc::ArgType::U64:
      return "u64";
    case ipc::ArgType::U32:
      return "u32";
    case ipc::ArgType::I64:
      return "i64";
    case ipc::ArgType::F64:
      return "f64";
    case ipc::ArgType::Json:
      return "json";
    case ipc::ArgType::TextList:
      return "texts";
    case ipc::ArgType::Record:
      return arg.list ? "records" : "record";
    // Types without a name here give an empty kind, so a new type that the interface sends needs
    // its own case.
    default:
      return {};
  }
}

base::json::Json command_list_json(const std::vector<ipc::CommandSpec>& list) {
  auto out = base::json::Json::array();
  for (const auto& c : list) {
    auto args = base::json::Json::array();
    for (const auto& a : c.args) {
      if (ipc::is_supplied(a.type)) continue;
      base::json::Json arg = {{"key", a.key}, {"kind", kind_of(a)}, {"optional", a.optional}};
      if (a.type == ipc::ArgType::Record) arg["record"] = a.record;
      args.push_back(std::move(arg));
    }
    out.push_back(
        {{"name", c.name}, {"mode", c.mode == ipc::Mode::Sync ? "sync" : "async"}, {"args", std::move(args)}});
  }
  return out;
}

}  // namespace commandgen
