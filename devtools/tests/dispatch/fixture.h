/*
 * Runs a tool by name in process and hands back its result, with a fake host behind it. A call
 * turns the name into a spec, fills a ToolCall with the host's current tabs and settings, and
 * drives the handler on the fixture's io_context until it finishes. Page operations that a tool
 * asks for are recorded by the host and answered by a ScriptedPage, which a test installs before
 * its call. The small helpers unwrap one output type each or list the recorded operations.
 */
#pragma once
// The dispatcher over the fake host: one server state, handlers per session,
// and calls run to completion on a private io_context.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../server/fake_host.h"
#include "../test_util.h"
#include "devtools/dispatch/dispatcher.h"
#include "devtools/policy/tools.h"

namespace orvane_test {

namespace dsp = devtools::dispatch;
using devtools::server::Out;
using SortedJson = base::json::SortedJson;

// host is declared first because shared is built from it. The dispatcher lives as long as the
// fixture, so what one call leaves there can be read after it.
struct DispatchFixture {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<srv::Shared> shared = srv::Shared::detached(host, nullptr);
  std::shared_ptr<dsp::Dispatcher> dispatcher = dsp::Dispatcher::make();
  asio::io_context io;

  DispatchFixture() {
    devtools::policy::Settings s;
    s.enabled = true;
    s.groups.evaluate = true;
    host->set_settings(s);
    srv::TabInfo tab;
    tab.id = "t1";
    tab.url = "https://shop.test/";
    tab.shared = true;
    host->set_tabs({tab});
  }

  std::shared_ptr<srv::Handler> handler(std::optional<uint64_t> session = std::nullopt) {
    return session ? srv::Handler::for_session(shared, *session, dispatcher->runner())
                   : srv::Handler::without_session(shared, dispatcher->runner());
  }

  base::Result<Out> call_spec(srv::Handler& h, const devtools::policy::ToolSpec* spec, SortedJson args,
                              std::string tab = "t1") {
    srv::ToolCall call;
    call.spec = spec;
    call.tab_id = tab;
    // Tabs and settings are read afresh for each call, so a test can change them through the host
    // between two calls. An id that matches no tab leaves call.tab as it was constructed.
    call.tabs = run(io, host->list_tabs());
    if (const srv::TabInfo* t = srv::find_tab(call.tabs, tab)) call.tab = *t;
    call.settings = host->settings();
    call.args = std::move(args);
    return run(io, h.run(std::move(call)));
  }
  base::Result<Out> call(srv::Handler& h, std::string_view tool, SortedJson args = SortedJson::object(),
                         std::string tab = "t1") {
    return call_spec(h, devtools::policy::spec(tool), std::move(args), std::move(tab));
  }
  base::Result<Out> call(std::string_view tool, SortedJson args = SortedJson::object(), std::string tab = "t1") {
    // The handler lasts for this one call; state that outlives it sits in the host, shared and the
    // dispatcher.
    auto h = handler();
    return call(*h, tool, std::move(args), std::move(tab));
  }

  // Page operations asked of the fake host so far, as "op args".
  std::vector<std::string> page_calls() const {
    std::vector<std::string> out;
    for (const auto& c : host->isolated_calls()) out.push_back(c.op + " " + c.args_json);
    return out;
  }
};

// The text, footer and label of a PageText output.
inline const devtools::server::out::PageText& page_text(const Out& out) {
  return std::get<devtools::server::out::PageText>(out.v);
}
inline const SortedJson& json_of(const Out& out) {
  return std::get<devtools::server::out::Json>(out.v).value;
}

}  // namespace orvane_test

namespace orvane_test {

// Page operations answered by op name: a value, or a failure text.
struct ScriptedPage {
  using Reply = std::function<base::Result<SortedJson>(const SortedJson& args)>;
  std::map<std::string, Reply> ops;
  // The lambda keeps `this`, so the ScriptedPage has to stay alive and in place while calls are
  // made. ops is searched at call time, so an answer set after install still counts and replaces
  // an earlier one.
  void install(FakeHost& host) {
    host.set_answer(
        [this](const std::string&, const std::string& op, const std::string& args_json) -> base::Result<std::string> {
          auto it = ops.find(op);
          // A failing operation is a normal reply with ok false and the error text, not a failed
          // Result.
          if (it == ops.end()) return SortedJson{{"ok", false}, {"error", "unknown op " + op}}.dump();
          auto value = it->second(SortedJson::parse(args_json));
          if (!value) return SortedJson{{"ok", false}, {"error", value.error()}}.dump();
          return SortedJson{{"ok", true}, {"value", *value}}.dump();
        });
  }
  void answer(const std::string& op, SortedJson value) {
    ops[op] = [value](const SortedJson&) { return base::Result<SortedJson>(value); };
  }
  void refuse(const std::string& op, std::string error) {
    ops[op] = [error](const SortedJson&) { return base::Result<SortedJson>(base::fail(error)); };
  }
};

inline std::vector<std::string> ops_of(const DispatchFixture& f) {
  std::vector<std::string> out;
  for (const auto& c : f.host->isolated_calls()) out.push_back(c.op);
  return out;
}

// Returns a reference into `out`, so the Out has to stay alive while it is used.
inline const SortedJson& page_json(const Out& out) {
  return std::get<devtools::server::out::PageJson>(out.v).data;
}

}  // namespace orvane_test
