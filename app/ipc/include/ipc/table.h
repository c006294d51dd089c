#pragma once
// The IPC command table: routes a call by exact name to its body after
// decoding its arguments in the order of the command list.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <asio/awaitable.hpp>

#include "base/json.h"
#include "base/result.h"
#include "ipc/commands.h"

namespace ipc {

using base::json::Json;

// Who made the call, as the framework knows it.
struct Caller {
  std::string webview;  // the calling webview's label
  std::string window;   // the label of the window that hosts it
  std::string url;      // the calling frame's URL
};

struct Call {
  std::string name;
  Json args = Json::object();  // the argument object (may be any JSON value)
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON
  Caller caller;
};

// Success: a JSON value. Failure: the error text (sent as a JSON string).
using Reply = base::Result<Json, std::string>;

// Typed access to the arguments of one call, with the table's error texts:
// "invalid args `{}` for command `{}`: {}".
class Args {
 public:
  Args(const Call& call, const CommandSpec& spec) : call_(&call), spec_(&spec) {}
  const Call& call() const { return *call_; }
  const Caller& caller() const { return call_->caller; }

  base::Result<std::string> text(std::string_view key) const;
  base::Result<std::optional<std::string>> opt_text(std::string_view key) const;
  base::Result<bool> flag(std::string_view key) const;
  base::Result<std::optional<bool>> opt_flag(std::string_view key) const;
  base::Result<uint64_t> u64(std::string_view key) const;
  base::Result<std::optional<uint64_t>> opt_u64(std::string_view key) const;
  base::Result<uint32_t> u32(std::string_view key) const;
  base::Result<std::optional<uint32_t>> opt_u32(std::string_view key) const;
  base::Result<int64_t> i64(std::string_view key) const;
  base::Result<std::optional<int64_t>> opt_i64(std::string_view key) const;
  base::Result<double> f64(std::string_view key) const;
  base::Result<std::vector<std::string>> text_list(std::string_view key) const;
  base::Result<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const;
  base::Result<Json> json(std::string_view key) const;             // required, any value
  base::Result<std::optional<Json>> opt_json(std::string_view key) const;  // missing or null -> none
  // A record read by the owner: `decode` turns the JSON into T or a mismatch text.
  template <class T>
  base::Result<T> record(std::string_view key, const std::function<base::Result<T>(const Json&)>& decode) const {
    auto v = TRY(raw(key, false));
    auto r = decode(*v);
    if (!r) return base::fail(invalid(key, r.error()));
    return r;
  }

  std::string invalid(std::string_view key, std::string_view detail) const;

 private:
  base::Result<const Json*> raw(std::string_view key, bool optional) const;  // nullptr when absent
  const Call* call_;
  const CommandSpec* spec_;
};

using SyncBody = std::function<Reply(const Args&)>;
using AsyncBody = std::function<asio::awaitable<Reply>(Args)>;

class CommandTable {
 public:
  // Binds the body of a listed command; the mode must match the list.
  void bind(std::string_view name, SyncBody body);
  void bind_async(std::string_view name, AsyncBody body);
  bool is_bound(std::string_view name) const;

  // Checks the argument object against the list (types, in order) before a
  // body runs; the first failing argument is the reply.
  base::Result<void> precheck(const Call& call, const CommandSpec& spec) const;

  // Routes one call. Returns false (not handled, nothing replied) for a name
  // that has no bound body. Sync bodies run before dispatch returns; async
  // bodies run on the runtime and reply when they complete.
  bool dispatch(Call call, std::function<void(Reply)> reply) const;

  // Validators for named records, used by precheck: record name -> mismatch text or none.
  void set_record_check(std::string_view record, std::function<std::optional<std::string>(const Json&)> check);

 private:
  struct Entry {
    const CommandSpec* spec;
    SyncBody sync;
    AsyncBody async;
  };
  std::unordered_map<std::string_view, Entry> entries_;
  std::unordered_map<std::string, std::function<std::optional<std::string>(const Json&)>> record_checks_;
};

}  // namespace ipc
