/*
 * Turns the interface's developer-mode and DevTools commands into calls on the one DevMcp object.
 * A handler reads its arguments, gets the object from checked(), then works on it or on its
 * capture hub. TRY and CO_TRY leave with the first error, so a bad argument or a wrong caller
 * changes nothing. Handlers that wait for the server slot or the disk are coroutines bound with
 * bind_async; the others answer at once.
 */
#include "devmode/commands.h"

#include <algorithm>

#include "devmode/devmcp.h"
#include "devtools/feed/feed.h"
#include "devtools/perf/record.h"

namespace devmode {
namespace {

using ipc::Args;
using ipc::Json;
using ipc::Reply;

// The caller is tested before state(), so another webview gets kMainOnly even before init(). The
// returned shared_ptr keeps the object alive for the whole handler, also across the co_awaits of
// the asynchronous ones.
base::Result<std::shared_ptr<DevMcp>> checked(const Args& args) {
  if (args.caller().webview != "main") return base::fail(std::string(kMainOnly));
  auto object = state();
  if (!object) return base::fail(std::string(kNotInitialised));
  return object;
}

Reply get_settings(const Args& args) {
  auto object = TRY(checked(args));
  return base::json::sorted(devtools::policy::to_json(object->settings()));
}

Reply set_tab_shared(const Args& args) {
  auto tab = TRY(args.text("tabId"));
  auto shared = TRY(args.flag("shared"));
  auto object = TRY(checked(args));
  TRY(object->set_tab_shared(tab, shared));
  return Json();
}

Reply watch(const Args& args) {
  auto tab = TRY(args.text("tabId"));
  auto on = TRY(args.flag("on"));
  auto object = TRY(checked(args));
  TRY(object->set_watched(tab, on));
  return Json();
}

// The DevTools drawer's Error Inbox: read and cleared from the capture hub.
Reply errors_list(const Args& args) {
  auto tab = TRY(args.text("tabId"));
  auto since = TRY(args.opt_u64("sinceSeq"));
  auto object = TRY(checked(args));
  // An absent sinceSeq counts as 0, the lowest cursor, so a first call needs no number.
  return devtools::errors::to_json(object->capture_hub()->errors().list(tab, since.value_or(0)));
}

Reply errors_summary(const Args& args) {
  auto object = TRY(checked(args));
  Json tabs = Json::array();
  for (const auto& s : object->capture_hub()->errors().summary()) tabs.push_back(devtools::errors::to_json(s));
  return Json{{"tabs", std::move(tabs)}};
}

Reply errors_mark_seen(const Args& args) {
  auto tab = TRY(args.text("tabId"));
  auto object = TRY(checked(args));
  object->capture_hub()->errors().mark_seen(tab);
  return Json();
}

Reply errors_clear(const Args& args) {
  auto tab = TRY(args.text("tabId"));
  auto object = TRY(checked(args));
  object->capture_hub()->errors().clear(tab);
  return Json();
}

// The DevTools drawer's feed: rows above a cursor and the tab's last number.
template <class Row>
Json rows_with_seq(const char* key, const std::pair<std::vector<Row>, uint64_t>& got) {
  Json rows = Json::array();
  for (const auto& r : got.first) rows.push_back(devtools::feed::to_json(r));
  Json out = Json::object();
  out[key] = std::move(rows);
  // Sent even when there are no rows, so the caller can keep its cursor from any answer.
  out["lastSeq"] = got.second;
  return out;
}

Reply network_list(const Args& args) {
  auto tab = TRY(args.text("tabId"));
  auto since = TRY(args.opt_u64("sinceSeq"));
  auto limit = TRY(args.opt_u64("limit"));
  auto object = TRY(checked(args));
  // The optional limit is passed on as it came; what an absent one means is up to the feed, unlike
  // in perf_history(), which fills in its own default.
  return rows_with_seq("requests", object->capture_hub()->feed().network(tab, since.value_or(0), limit));
}

Reply console_list(const Args& args) {
  auto tab = TRY(args.text("tabId"));
  auto since = TRY(args.opt_u64("sinceSeq"));
  auto limit = TRY(args.opt_u64("limit"));
  auto object = TRY(checked(args));
  return rows_with_seq("entries", object->capture_hub()->feed().console(tab, since.value_or(0), limit));
}

Reply perf_list(const Args& args) {
  auto tab = TRY(args.text("tabId"));
  auto since = TRY(args.opt_u64("sinceSeq"));
  auto object = TRY(checked(args));
  // Does not use rows_with_seq(), because that helper converts rows with devtools::feed::to_json
  // and these records need the one in devtools::perf.
  auto [records, last] = object->capture_hub()->feed().perf(tab, since.value_or(0));
  Json list = Json::array();
  for (const auto& r : records) list.push_back(devtools::perf::to_json(r));
  return Json{{"records", std::move(list)}, {"lastSeq", last}};
}

Reply navigations_list(const Args& args) {
  auto tab = TRY(args.text("tabId"));
  auto since = TRY(args.opt_u64("sinceSeq"));
  auto object = TRY(checked(args));
  Json marks = Json::array();
  for (const auto& m : object->capture_hub()->feed().navigations(tab, since.value_or(0)))
    marks.push_back(devtools::feed::to_json(m));
  return marks;
}

Reply perf_history(const Args& args) {
  auto url = TRY(args.text("url"));
  auto limit = TRY(args.opt_u64("limit"));
  auto object = TRY(checked(args));
  // Keeps the sample count between 1 and 20: an absent limit gives 10, 0 gives 1 and 50 gives 20.
  const size_t n = std::clamp<uint64_t>(limit.value_or(10), 1, 20);
  Json samples = Json::array();
  for (const auto& s : object->capture_hub()->feed().perf_history(url, n))
    samples.push_back(devtools::perf::to_json(s));
  return samples;
}

Reply activity_clear(const Args& args) {
  // Tested here as well as in checked(), so that another webview gets kMainOnly before its
  // arguments are looked at.
  if (args.caller().webview != "main") return base::fail(std::string(kMainOnly));
  auto tab = TRY(args.text("tabId"));
  auto what = TRY(args.text("what"));
  auto choice = devtools::feed::parse_clear(what);
  if (!choice) return base::fail("what must be 'network', 'console', 'perf' or 'all', not " + base::json::dump(what));
  auto object = TRY(checked(args));
  object->capture_hub()->feed().clear(tab, *choice);
  return Json();
}

asio::awaitable<Reply> set_settings(Args args) {
  auto value = CO_TRY(args.json("settings"));
  auto record = CO_TRY(devtools::policy::settings_from_json(value));
  auto object = CO_TRY(checked(args));
  auto awaited1 = object->apply_settings(record);
  auto applied = co_await std::move(awaited1);
  if (!applied) co_return base::fail(applied.error());
  // Answers from status(), which does not wait for the server slot again; apply_settings() has
  // already brought the server in line. A server that could not start is reported in the status's
  // error field, not as a failed command.
  co_return object->status().to_json();
}

asio::awaitable<Reply> status(Args args) {
  auto object = CO_TRY(checked(args));
  auto awaited2 = object->status_now();
  auto now = co_await std::move(awaited2);
  co_return now.to_json();
}

asio::awaitable<Reply> disconnect(Args args) {
  // This test must come before stop_chat_turns(), which acts at once; with checked() alone another
  // webview could stop the chat. The stop also works before init(), since it does not need the
  // object.
  if (args.caller().webview != "main") co_return base::fail(std::string(kMainOnly));
  stop_chat_turns();
  auto object = CO_TRY(checked(args));
  auto awaited3 = object->disconnect();
  auto done = co_await std::move(awaited3);
  if (!done) co_return base::fail(done.error());
  co_return Json();
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
  // Uses the same parser as set_settings(), so the record check and the command accept the same
  // records and give the same error text.
  table.set_record_check("Settings", [](const Json& v) -> std::optional<std::string> {
    auto record = devtools::policy::settings_from_json(v);
    if (record) return std::nullopt;
    return record.error();
  });
  table.bind("devmcp_get_settings", get_settings);
  table.bind_async("devmcp_set_settings", set_settings);
  table.bind_async("devmcp_status", status);
  table.bind("devmcp_set_tab_shared", set_tab_shared);
  table.bind("devtools_watch", watch);
  table.bind("devtools_network_list", network_list);
  table.bind("devtools_console_list", console_list);
  table.bind("devtools_perf_list", perf_list);
  table.bind("devtools_navigations_list", navigations_list);
  table.bind("devtools_perf_history", perf_history);
  table.bind("devtools_activity_clear", activity_clear);
  table.bind("devtools_errors_list", errors_list);
  table.bind("devtools_errors_summary", errors_summary);
  table.bind("devtools_errors_mark_seen", errors_mark_seen);
  table.bind("devtools_errors_clear", errors_clear);
  table.bind_async("devmcp_disconnect", disconnect);
}

}  // namespace devmode
