#pragma once
// The one list of the application's IPC commands: name, arguments in
// decoding order, mode and owner. The command table, the permission
// manifest and the window grants are all generated from it.
#include <span>
#include <string_view>
#include <vector>

namespace ipc {

enum class ArgType {
  Text, Flag, U64, U32, I64, F64, Json, TextList,
  Record,  // a record or enumeration of the owning subsystem (`record` names it)
  // Supplied by the application, never read from the argument object:
  App, Webview, MainWebview, AgentState, PipState,
};

struct ArgSpec {
  std::string_view key;  // camelCase JSON key; empty for supplied values
  ArgType type;
  bool optional = false;
  std::string_view record = {};  // for Record and list-of-record arguments
  bool list = false;             // a list of `record`
};

enum class Mode { Sync, Async };

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Mode mode;
  std::string_view owner;  // the subsystem that owns the body
};

// All 123 commands in declaration order.
const std::vector<CommandSpec>& command_list();
const CommandSpec* find_command(std::string_view name);

bool is_supplied(ArgType t);

}  // namespace ipc
