/*
 * Binds the plugin commands to the command table and turns broker results into replies. A call has
 * its arguments read, its calling window and plugin id checked, and the published broker fetched;
 * only then does the command's own body run. Commands that name a plugin mostly get these steps
 * from with_plugin, while plugins_list and plugin_action spell them out. Broker failures leave as
 * error objects, through answer when there is a value to convert and through done when there is
 * none.
 */
#include "commands/plugins.h"

#include <asio/awaitable.hpp>

#include "base/runtime.h"
#include "plugins/registry.h"
#include "plugins/startup.h"

namespace {

using ipc::Args;
using ipc::Json;
using ipc::Reply;
using plugins::PluginError;
using plugins::broker::PluginBroker;

constexpr const char* kMainWebview = "main";

Reply refuse(std::string_view code, std::string_view message) {
  return base::fail(plugins::error_object(code, message));
}
Reply err(const PluginError& e) {
  return base::fail(e.to_object());
}

// The frame every plugin command shares: the main window only, then a valid
// plugin id, then a broker.
std::optional<Reply> frame(const Args& a, const std::string* id) {
  // The window is checked before the id, so a call from another webview gets "forbidden" whether
  // or not its id is valid.
  if (a.caller().webview != kMainWebview)
    return refuse("forbidden", "plugin commands are only available to Orvane's main window");
  // A null id means the command names no plugin, as with plugins_list, and skips this check.
  if (id && !plugins::valid_plugin_id(*id)) return refuse("unknown_plugin", "invalid plugin id");
  return std::nullopt;
}
// Runs on each call, not at registration, so the commands can be bound before a broker is
// published; until then they answer with a "storage" error.
base::Result<PluginBroker> broker() {
  auto b = plugins::published_broker();
  if (!b) return base::fail(plugins::error_object("storage", "local plugins are not available"));
  return *b;
}

// to_json runs only on success, so converters need no error case of their own. PResult<void> has
// no value to pass on and goes through done instead.
template <class T, class F>
Reply answer(const plugins::PResult<T>& r, F to_json) {
  if (!r) return err(r.error());
  return to_json(*r);
}
Reply done(const plugins::PResult<void>& r) {
  if (!r) return err(r.error());
  return Json(nullptr);
}

// A body of the commands that name a plugin: the frame, then `body(broker, id)`.
template <class Body>
ipc::AsyncBody with_plugin(Body body) {
  // The id is read first because frame needs it, so a missing pluginId is reported ahead of a
  // wrong window. Bodies take their arguments by value, which keeps them in the coroutine frame
  // across suspensions; a reference parameter could dangle there.
  return [body](Args a) -> asio::awaitable<Reply> {
    auto id = CO_TRY(a.text("pluginId"));
    // frame only borrows the id, so this has to come before the id is moved into the body.
    if (auto refused = frame(a, &id)) co_return *refused;
    auto b = CO_TRY(broker());
    auto job = body(std::move(a), b, std::move(id));
    co_return co_await std::move(job);
  };
}

}  // namespace

namespace commands {

void register_plugins(ipc::CommandTable& table) {
  using plugins::records::to_json;
  table.bind_async("plugins_list", [](Args a) -> asio::awaitable<Reply> {
    if (auto refused = frame(a, nullptr)) co_return *refused;
    auto b = CO_TRY(broker());
    Json out = Json::array();
    for (const auto& s : b.list()) out.push_back(to_json(s));
    co_return out;
  });
  table.bind_async("plugin_state", with_plugin([](Args, PluginBroker b, std::string id) -> asio::awaitable<Reply> {
                     // A plugin without a state answers null, which is a success and not an error.
                     co_return answer(b.state(id), [](const std::optional<Json>& s) { return s ? *s : Json(nullptr); });
                   }));
  table.bind_async("plugin_audit", with_plugin([](Args a, PluginBroker b, std::string id) -> asio::awaitable<Reply> {
                     auto limit = CO_TRY(a.opt_u32("limit"));
                     // The callable owns copies of the broker, the id and the limit, since it is
                     // run through base::blocking. Without a limit it asks for 50 lines.
                     auto read = [b, id, n = limit.value_or(50)]() -> base::Result<Json> {
                       try {
                         Json out = Json::array();
                         for (const auto& l : b.audit_lines(id, n)) out.push_back(plugins::audit::to_json(l));
                         return out;
                       } catch (const std::exception& e) {
                         // Exceptions from reading or converting the lines become a "storage"
                         // error here, so the caller gets an ordinary refusal.
                         return base::fail(plugins::error_object("storage", e.what()));
                       }
                     };
                     auto lines = co_await base::blocking(std::move(read));
                     co_return lines;
                   }));
  table.bind_async("plugin_set_option",
                   with_plugin([](Args a, PluginBroker b, std::string id) -> asio::awaitable<Reply> {
                     auto key = CO_TRY(a.text("key"));
                     auto value = CO_TRY(a.json("value"));
                     // id, key and value stay alive in this coroutine's frame until the job has
                     // finished, even if the job only refers to them.
                     auto job = b.set_option(id, key, value);
                     auto r = co_await std::move(job);
                     co_return done(r);
                   }));
  table.bind_async("plugin_launch", with_plugin([](Args, PluginBroker b, std::string id) -> asio::awaitable<Reply> {
                     auto job = b.launch(id);
                     auto r = co_await std::move(job);
                     co_return done(r);
                   }));
  table.bind_async("plugin_pair_begin",
                   with_plugin([](Args a, PluginBroker b, std::string id) -> asio::awaitable<Reply> {
                     // The scopes may be left out when pairing begins, but plugin_pair_complete
                     // requires the list.
                     auto scopes = CO_TRY(a.opt_text_list("scopes"));
                     auto job = b.pair_begin(id, scopes);
                     auto r = co_await std::move(job);
                     co_return answer(r, [](const auto& s) { return to_json(s); });
                   }));
  table.bind_async("plugin_pair_complete",
                   with_plugin([](Args a, PluginBroker b, std::string id) -> asio::awaitable<Reply> {
                     auto pairing = CO_TRY(a.text("pairingId"));
                     auto code = CO_TRY(a.text("code"));
                     auto scopes = CO_TRY(a.text_list("scopes"));
                     auto job = b.pair_complete(id, pairing, code, scopes);
                     auto r = co_await std::move(job);
                     co_return answer(r, [](const auto& s) { return to_json(s); });
                   }));
  table.bind_async("plugin_revoke", with_plugin([](Args, PluginBroker b, std::string id) -> asio::awaitable<Reply> {
                     auto job = b.revoke(id);
                     auto r = co_await std::move(job);
                     co_return done(r);
                   }));
  // All three arguments are read before the frame check, so a malformed one is reported first,
  // even to a wrong window.
  table.bind_async("plugin_action", [](Args a) -> asio::awaitable<Reply> {
    auto id = CO_TRY(a.text("pluginId"));
    auto action = CO_TRY(a.text("action"));
    auto params = CO_TRY(a.opt_json("params"));
    if (auto refused = frame(a, &id)) co_return *refused;
    // The name must be 1 to 128 bytes long: 128 passes, 129 is refused before the broker is
    // fetched.
    if (action.empty() || action.size() > 128) co_return refuse("unknown_action", "invalid action name");
    auto b = CO_TRY(broker());
    // Omitted params reach the broker as JSON null.
    auto job = b.action(id, action, params.value_or(Json(nullptr)));
    auto r = co_await std::move(job);
    co_return answer(r, [](const Json& j) { return j; });
  });
}

}  // namespace commands
