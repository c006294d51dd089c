/*
 * Turns a named call from a web page into a reply, synchronously or on a spawned coroutine.
 * CommandTable maps names to bodies; dispatch looks the name up, runs the optional precheck, then
 * hands the body an Args that reads the call's JSON by key. Each typed getter goes through
 * Args::raw, which settles missing, null and wrongly shaped payloads before decode sees a value.
 * Args points at the Call instead of owning it, so the Call has to outlive each Args made from it.
 * Failures travel as Result errors, and an exception thrown by a body becomes an error reply.
 */
#include "framework/invoke.h"

#include <fmt/format.h>

#include <exception>
#include <memory>

#include "base/log.h"
#include "base/runtime.h"

namespace framework {

using base::json::decode;

std::string Args::invalid(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

// Answers a pointer into the call's own JSON, valid while that Call lives and its args stay
// unchanged. A successful null pointer means the key is absent, which can happen just when
// `optional` is true.
base::Result<const Json*> Args::raw(std::string_view key, bool optional) const {
  const Call& c = *call_;
  // Tested before the JSON, so a bytes call gets this text even when its args are null, and
  // optional keys are refused as well.
  if (c.bytes_payload)
    return base::fail(invalid(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  if (!c.args.is_object()) {
    // Null args stand for an empty object: optional keys are absent and required ones missing.
    // Other non-objects, such as [1], fail even for optional keys.
    if (c.args.is_null() && optional) return nullptr;
    if (c.args.is_null())
      return base::fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
    return base::fail(invalid(key, fmt::format("command {} expected an object of arguments, got {}", command_,
                                               base::json::describe(c.args))));
  }
  auto it = c.args.find(key);
  // A key holding null counts as missing, so {"n": null} and {} give the same result.
  if (it == c.args.end() || it->is_null()) {
    if (optional) return nullptr;
    return base::fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  return &*it;
}

// Makes a required and an optional getter for one type. The optional one tells an absent key
// (empty optional) from a value of the wrong type, which is still an error.
#define FRAMEWORK_ARG(NAME, OPTNAME, T)                                      \
  base::Result<T> Args::NAME(std::string_view key) const {                   \
    const Json* v = TRY(raw(key, false));                                    \
    auto r = decode<T>(*v);                                                  \
    if (!r) return base::fail(invalid(key, r.error()));                      \
    return r;                                                                \
  }                                                                          \
  base::Result<std::optional<T>> Args::OPTNAME(std::string_view key) const { \
    const Json* v = TRY(raw(key, true));                                     \
    if (!v) return std::optional<T>{};                                       \
    auto r = decode<T>(*v);                                                  \
    if (!r) return base::fail(invalid(key, r.error()));                      \
    return std::optional<T>(std::move(*r));                                  \
  }
FRAMEWORK_ARG(text, opt_text, std::string)
FRAMEWORK_ARG(flag, opt_flag, bool)
FRAMEWORK_ARG(u64, opt_u64, uint64_t)
FRAMEWORK_ARG(u32, opt_u32, uint32_t)
FRAMEWORK_ARG(i64, opt_i64, int64_t)
FRAMEWORK_ARG(text_list, opt_text_list, std::vector<std::string>)
FRAMEWORK_ARG(json, opt_json, Json)
#undef FRAMEWORK_ARG

base::Result<double> Args::f64(std::string_view key) const {
  const Json* v = TRY(raw(key, false));
  auto r = decode<double>(*v);
  if (!r) return base::fail(invalid(key, r.error()));
  return r;
}

// Leaving the async body empty is what marks the entry as synchronous for dispatch. Binding a name
// again replaces its entry.
void CommandTable::bind(std::string_view name, SyncBody body, Precheck precheck) {
  entries_[name] = Entry{name, std::move(body), {}, std::move(precheck)};
}

void CommandTable::bind_async(std::string_view name, AsyncBody body, Precheck precheck) {
  entries_[name] = Entry{name, {}, std::move(body), std::move(precheck)};
}

bool CommandTable::is_bound(std::string_view name) const {
  return entries_.count(name) != 0;
}

// False means the name is unbound and `reply` was not called, so the caller must answer itself.
// True means the reply was sent or handed to a coroutine.
bool CommandTable::dispatch(Call call, std::function<void(Reply)> reply) const {
  auto it = entries_.find(call.name);
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  base::log::debug("orvane_desktop::ipc", "command", {{"name", call.name}, {"webview", call.caller.webview}});
  base::Result<void> pre = e.precheck ? e.precheck(call) : base::Result<void>{};
  if (e.sync) {
    if (!pre) {
      reply(base::fail(pre.error()));
      return true;
    }
    // The reply is sent after the try block, so an exception from `reply` itself is not mistaken
    // for a failed body and answered twice.
    Reply r = [&]() -> Reply {
      try {
        return e.sync(Args(call, e.name));
      } catch (const std::exception& ex) {
        return base::fail(fmt::format("command {} failed: {}", call.name, ex.what()));
      }
    }();
    reply(std::move(r));
    return true;
  }
  // The call moves to the heap because the coroutine may outlast dispatch while its Args still
  // points at the call. The precheck has to run before this move empties `call`.
  auto owned = std::make_shared<Call>(std::move(call));
  base::spawn([owned, name = e.name, body = e.async, reply = std::move(reply),
               pre = std::move(pre)]() -> asio::awaitable<void> {
    if (!pre) {
      reply(base::fail(pre.error()));
      co_return;
    }
    // Filled by either the body or the handler, then sent once outside the try block.
    std::optional<Reply> r;
    try {
      Args args(*owned, name);
      Reply result = co_await body(args);
      r.emplace(std::move(result));
    } catch (const std::exception& ex) {
      r.emplace(base::fail(fmt::format("command {} failed: {}", owned->name, ex.what())));
    }
    reply(std::move(*r));
  });
  return true;
}

}  // namespace framework
