#pragma once
// The invoke envelope: one call from a page (name, argument object, caller),
// its reply, typed access to its arguments by key with the fixed error texts,
// and the table that binds bodies to names and dispatches calls to them. It
// knows no application command: the application binds its own.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace framework {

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

// Typed access to the arguments of one call of `command`, with the texts
// "invalid args `{}` for command `{}`: {}". A missing or null key is absent.
class Args {
 public:
  Args(const Call& call, std::string_view command) : call_(&call), command_(command) {}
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
  base::Result<Json> json(std::string_view key) const;                     // required, any value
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
  std::string_view command_;
};

using SyncBody = std::function<Reply(const Args&)>;
using AsyncBody = std::function<asio::awaitable<Reply>(Args)>;
// Runs before a body; its failure is the reply and the body does not run.
using Precheck = std::function<base::Result<void>(const Call&)>;

class CommandTable {
 public:
  // `name` must outlive the table (the application's list holds it).
  void bind(std::string_view name, SyncBody body, Precheck precheck = {});
  void bind_async(std::string_view name, AsyncBody body, Precheck precheck = {});
  bool is_bound(std::string_view name) const;

  // Routes one call by exact name. Returns false (not handled, nothing
  // replied) for a name without a body. Sync bodies run before dispatch
  // returns; async bodies run on the runtime and reply when they complete.
  // A body's exception becomes "command {} failed: {}".
  bool dispatch(Call call, std::function<void(Reply)> reply) const;

 private:
  struct Entry {
    std::string_view name;
    SyncBody sync;
    AsyncBody async;
    Precheck precheck;
  };
  std::unordered_map<std::string_view, Entry> entries_;
};

}  // namespace framework
