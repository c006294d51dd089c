#pragma once
// orvane's IPC command table: binds the bodies of listed commands into the
// framework's table, each behind a precheck that decodes its arguments in the
// order of the command list.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/invoke.h"
#include "ipc/commands.h"

namespace ipc {

using framework::Args;
using framework::AsyncBody;
using framework::Call;
using framework::Caller;
using framework::Json;
using framework::Reply;
using framework::SyncBody;

class CommandTable {
 public:
  // Binds the body of a listed command; the mode must match the list.
  void bind(std::string_view name, SyncBody body);
  void bind_async(std::string_view name, AsyncBody body);
  bool is_bound(std::string_view name) const { return router_.is_bound(name); }

  // Checks the argument object against the list (types, in order) before a
  // body runs; the first failing argument is the reply.
  base::Result<void> precheck(const Call& call, const CommandSpec& spec) const {
    return precheck(call, spec, *record_checks_);
  }

  // Routes one call (see framework::CommandTable::dispatch).
  bool dispatch(Call call, std::function<void(Reply)> reply) const {
    return router_.dispatch(std::move(call), std::move(reply));
  }

  // Validators for named records, used by precheck: record name -> mismatch text or none.
  void set_record_check(std::string_view record, std::function<std::optional<std::string>(const Json&)> check);

 private:
  using RecordChecks = std::unordered_map<std::string, std::function<std::optional<std::string>(const Json&)>>;
  static base::Result<void> precheck(const Call& call, const CommandSpec& spec, const RecordChecks& checks);
  const CommandSpec& listed(std::string_view name, Mode mode) const;

  framework::CommandTable router_;
  // Shared with the bound prechecks, which so outlive a move of the table.
  std::shared_ptr<RecordChecks> record_checks_ = std::make_shared<RecordChecks>();
};

}  // namespace ipc
