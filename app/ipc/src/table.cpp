#include "ipc/table.h"

#include <exception>

#include <fmt/format.h>

#include "base/log.h"
#include "base/runtime.h"

namespace ipc {
namespace {

using base::json::decode;

std::string type_mismatch(ArgType t, const Json& v) {
  auto check = [&](auto r) { return r ? std::string() : r.error(); };
  switch (t) {
    case ArgType::Text: return check(decode<std::string>(v));
    case ArgType::Flag: return check(decode<bool>(v));
    case ArgType::U64: return check(decode<uint64_t>(v));
    case ArgType::U32: return check(decode<uint32_t>(v));
    case ArgType::I64: return check(decode<int64_t>(v));
    case ArgType::F64: return check(decode<double>(v));
    case ArgType::TextList: return check(decode<std::vector<std::string>>(v));
    default: return {};
  }
}

}  // namespace

std::string Args::invalid(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, spec_->name, detail);
}

base::Result<const Json*> Args::raw(std::string_view key, bool optional) const {
  const Call& c = *call_;
  if (c.bytes_payload)
    return base::fail(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                               spec_->name, key)));
  if (!c.args.is_object()) {
    if (c.args.is_null() && optional) return nullptr;
    if (c.args.is_null()) return base::fail(invalid(key, fmt::format("command {} missing required key {}", spec_->name, key)));
    return base::fail(invalid(key, fmt::format("command {} expected an object of arguments, got {}", spec_->name,
                                               base::json::describe(c.args))));
  }
  auto it = c.args.find(key);
  if (it == c.args.end() || it->is_null()) {
    if (optional) return nullptr;
    return base::fail(invalid(key, fmt::format("command {} missing required key {}", spec_->name, key)));
  }
  return &*it;
}

#define IPC_ARG(NAME, OPTNAME, T)                                                   \
  base::Result<T> Args::NAME(std::string_view key) const {                          \
    const Json* v = TRY(raw(key, false));                                           \
    auto r = decode<T>(*v);                                                         \
    if (!r) return base::fail(invalid(key, r.error()));                             \
    return r;                                                                       \
  }                                                                                 \
  base::Result<std::optional<T>> Args::OPTNAME(std::string_view key) const {        \
    const Json* v = TRY(raw(key, true));                                            \
    if (!v) return std::optional<T>{};                                              \
    auto r = decode<T>(*v);                                                         \
    if (!r) return base::fail(invalid(key, r.error()));                             \
    return std::optional<T>(std::move(*r));                                         \
  }
IPC_ARG(text, opt_text, std::string)
IPC_ARG(flag, opt_flag, bool)
IPC_ARG(u64, opt_u64, uint64_t)
IPC_ARG(u32, opt_u32, uint32_t)
IPC_ARG(i64, opt_i64, int64_t)
IPC_ARG(text_list, opt_text_list, std::vector<std::string>)
IPC_ARG(json, opt_json, Json)
#undef IPC_ARG

base::Result<double> Args::f64(std::string_view key) const {
  const Json* v = TRY(raw(key, false));
  auto r = decode<double>(*v);
  if (!r) return base::fail(invalid(key, r.error()));
  return r;
}

void CommandTable::bind(std::string_view name, SyncBody body) {
  const CommandSpec* spec = find_command(name);
  if (!spec || spec->mode != Mode::Sync) throw std::logic_error(fmt::format("{} is not a listed sync command", name));
  entries_[spec->name] = Entry{spec, std::move(body), {}};
}

void CommandTable::bind_async(std::string_view name, AsyncBody body) {
  const CommandSpec* spec = find_command(name);
  if (!spec || spec->mode != Mode::Async) throw std::logic_error(fmt::format("{} is not a listed async command", name));
  entries_[spec->name] = Entry{spec, {}, std::move(body)};
}

bool CommandTable::is_bound(std::string_view name) const { return entries_.count(name) != 0; }

void CommandTable::set_record_check(std::string_view record, std::function<std::optional<std::string>(const Json&)> check) {
  record_checks_[std::string(record)] = std::move(check);
}

base::Result<void> CommandTable::precheck(const Call& call, const CommandSpec& spec) const {
  Args args(call, spec);
  for (const ArgSpec& a : spec.args) {
    if (is_supplied(a.type)) continue;
    const bool optional = a.optional;
    base::Result<const Json*> v = [&]() -> base::Result<const Json*> {
      // Reuse the accessor's texts for missing keys, bytes payloads and non-objects.
      if (optional) {
        auto r = args.opt_json(a.key);
        if (!r) return base::fail(r.error());
        if (!*r) return nullptr;
      } else {
        auto r = args.json(a.key);
        if (!r) return base::fail(r.error());
      }
      return &call.args.at(std::string(a.key));
    }();
    if (!v) return base::fail(v.error());
    if (!*v) continue;
    if (a.type == ArgType::Record) {
      auto it = record_checks_.find(std::string(a.record));
      if (it == record_checks_.end()) continue;
      if (a.list) {
        if (!(*v)->is_array())
          return base::fail(args.invalid(a.key, fmt::format("invalid type: {}, expected a sequence", base::json::describe(**v))));
        for (const auto& item : **v)
          if (auto m = it->second(item)) return base::fail(args.invalid(a.key, *m));
      } else if (auto m = it->second(**v)) {
        return base::fail(args.invalid(a.key, *m));
      }
      continue;
    }
    if (auto m = type_mismatch(a.type, **v); !m.empty()) return base::fail(args.invalid(a.key, m));
  }
  return {};
}

bool CommandTable::dispatch(Call call, std::function<void(Reply)> reply) const {
  auto it = entries_.find(call.name);
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  base::log::debug("orvane_desktop::ipc", "command", {{"name", call.name}, {"webview", call.caller.webview}});
  if (e.sync) {
    if (auto pre = precheck(call, *e.spec); !pre) {
      reply(base::fail(pre.error()));
      return true;
    }
    Reply r = [&]() -> Reply {
      try {
        return e.sync(Args(call, *e.spec));
      } catch (const std::exception& ex) {
        return base::fail(fmt::format("command {} failed: {}", call.name, ex.what()));
      }
    }();
    reply(std::move(r));
    return true;
  }
  auto owned = std::make_shared<Call>(std::move(call));
  const CommandSpec* spec = e.spec;
  AsyncBody body = e.async;
  auto pre = precheck(*owned, *spec);
  base::spawn([owned, spec, body = std::move(body), reply = std::move(reply),
               pre = std::move(pre)]() -> asio::awaitable<void> {
    if (!pre) {
      reply(base::fail(pre.error()));
      co_return;
    }
    std::optional<Reply> r;
    try {
      Args args(*owned, *spec);
      Reply result = co_await body(args);
      r.emplace(std::move(result));
    } catch (const std::exception& ex) {
      r.emplace(base::fail(fmt::format("command {} failed: {}", owned->name, ex.what())));
    }
    reply(std::move(*r));
  });
  return true;
}

}  // namespace ipc
