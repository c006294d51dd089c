// Tabs and page reading: list_tabs, open_tab, read_page, screenshot, evaluate
// and devtools_show.
#include <fmt/format.h>

#include "base/runtime.h"
#include "devtools/capture/refresh.h"
#include "devtools/capture/text.h"
#include "devtools/feed/feed.h"
#include "devtools/hub/hub.h"
#include "devtools/server/args.h"
#include "devtools/tools/args.h"
#include "devtools/ui/show_args.h"
#include "devtools/urls/agent_url.h"
#include "dispatch/arms.h"
#include "dispatch/common.h"

namespace devtools::dispatch {
namespace {

// Compared with the string's size, so this counts bytes: text outside ASCII reaches it with fewer
// characters.
constexpr size_t kMaxExpressionBytes = 100000;

// The feed row a request id or seq names, after a fresh drain of the tab.
asio::awaitable<std::optional<feed::NetRequest>> find_request(Call& c, const ui::RequestRef& ref) {
  // Drained first so that a request the page has only just made can already be found in the feed.
  auto draining = server::refresh_capture(c.host(), c.tab());
  co_await std::move(draining);
  auto hub = c.host().hub();
  if (!hub) co_return std::nullopt;
  auto [rows, last] = hub->feed().network(c.tab(), 0);
  for (auto& row : rows) {
    // A number is compared with the row's seq and a string with its id, and the first hit ends the
    // search.
    const bool hit = std::holds_alternative<uint64_t>(ref) ? row.seq == std::get<uint64_t>(ref)
                                                           : row.id == std::get<std::string>(ref);
    if (hit) co_return std::move(row);
  }
  co_return std::nullopt;
}

}  // namespace

// Works from the tabs and settings captured with the call and asks the host nothing. With sharing
// disabled, or no tab in scope, the list is empty; the footer then tells the agent how to get a
// tab, as tabs may exist without being visible to it.
asio::awaitable<base::Result<Out>> list_tabs(Call& c) {
  const policy::Settings& s = c.call.settings;
  base::json::Json tabs = base::json::Json::array();
  if (s.enabled)
    for (const server::TabInfo& t : c.call.tabs)
      if (policy::tab_visible(s.scope, t.facts())) tabs.push_back(t.to_json());
  std::string footer =
      tabs.empty() ? "No tabs are shared with you. Ask the user to share a tab with AI in Orvane, or open one with "
                     "open_tab."
                   : "";
  co_return Out::page_text("the list of Orvane tabs (titles and URLs are page-controlled)",
                           server::json_text(base::json::Json{{"tabs", std::move(tabs)}}), std::move(footer));
}

// Has three outcomes, kept as JSON so they can go straight into a result: true when the document
// is complete, false when 10 s passed first, and null when the host has no state for the tab, for
// example because it was closed.
asio::awaitable<SortedJson> wait_loaded(server::Handler& handler, std::string tab) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto awaited21 = handler.shared().host().page_state(tab);
    auto state = co_await std::move(awaited21);
    if (!state) co_return nullptr;
    // A new tab can show an empty URL or about:blank before its real page commits, and that blank
    // document may already be complete. Without these checks it would be reported as loaded too
    // early.
    if (!state->loading && !state->url.empty() && state->url != "about:blank") {
      auto awaited22 = handler.page(tab, "info", kNoArgs, 1500ms);
      auto info = co_await std::move(awaited22);
      if (info && tools::str_of(*info, "readyState") == "complete") co_return true;
    }
    // Checked only between rounds, so a slow "info" call can carry the wait up to about 1.5 s past
    // the 10 s.
    if (std::chrono::steady_clock::now() - start >= 10s) co_return false;
    auto awaited23 = sleep_for(150ms);
    co_await std::move(awaited23);
  }
}

asio::awaitable<base::Result<Out>> open_tab(Call& c) {
  auto text = server::require(c.args, "url");
  if (!text) co_return base::fail(text.error());
  auto url = urls::agent_url(*text);
  if (!url) co_return base::fail(url.error());
  auto awaited24 = c.host().open_tab(url->href());
  auto opened = co_await std::move(awaited24);
  if (!opened) co_return base::fail(opened.error());
  // The tab exists by now, so a slow or vanished page does not fail the call: the tab id is
  // returned with loaded set to false or null.
  auto awaited25 = wait_loaded(c.handler, *opened);
  SortedJson loaded = co_await std::move(awaited25);
  co_return Out::json(
      SortedJson{{"tabId", *opened}, {"loaded", loaded}, {"note", "The tab is shared with you. snapshot it next."}});
}

// Takes the page's HTML, derives a record from it in a blocking job, and answers with the record
// alone if it is structured. If not, the page is asked a second time for its readable text and
// both are returned.
asio::awaitable<base::Result<Out>> read_page(Call& c) {
  // Checked before anything is asked of the page, so a missing deriver fails without fetching the
  // HTML.
  Deriver derive = c.dispatcher.deriver();
  if (!derive) co_return base::fail(not_available("read_page", kNeedsDeriver));
  auto awaited26 = c.page("html", kNoArgs, 10s);
  auto html = co_await std::move(awaited26);
  if (!html) co_return base::fail(html.error());
  std::string url = c.call.tab ? c.call.tab->url : std::string();
  // The job owns its inputs, so it holds no reference into this coroutine. It is mutable so that
  // the page text, which can be large, is moved into the deriver rather than copied; a const
  // capture could not be moved from. The time is passed in whole seconds.
  auto work = [derive, url, page = tools::str_of(*html, "html")]() mutable {
    return derive(url, std::move(page), server::now_ms() / 1000);
  };
  // Declared outside the try block because it is read after it; the empty error is only a starting
  // value.
  base::Result<PageRecord> derived = base::fail(std::string());
  // An exception thrown by the deriver comes out at the co_await; it is turned into an ordinary
  // tool error here instead of leaving the coroutine.
  try {
    auto job = base::blocking(std::move(work));  // built first: see base/runtime.h
    derived = co_await std::move(job);
  } catch (const std::exception& e) {
    co_return base::fail(fmt::format("read_page failed: {}", e.what()));
  }
  if (!derived) co_return base::fail(derived.error());
  if (derived->structured)
    co_return Out::page_text(fmt::format("the structured content of tab {}, derived by Vitrin", c.tab()),
                             server::json_text(derived->record));
  // A failure of this second call is not fatal: its error text takes the place of the readable
  // part, so the record already derived still reaches the caller.
  auto awaited27 = c.page("readable", kNoArgs, 10s);
  auto readable = co_await std::move(awaited27);
  base::json::Json both{
      {"vitrin", base::json::Json(derived->record)},
      {"readable", readable ? base::json::Json(*readable) : base::json::Json{{"error", readable.error()}}}};
  co_return Out::page_text(
      fmt::format("the content of tab {}: Vitrin's structured object first, then the page's readable text, headings "
                  "and links",
                  c.tab()),
      server::json_text(both));
}

asio::awaitable<base::Result<Out>> screenshot(Call& c) {
  auto awaited28 = c.host().screenshot(c.tab(), server::arg_bool(c.args, "fullPage"));
  auto png = co_await std::move(awaited28);
  if (!png) co_return base::fail(png.error());
  co_return Out::image(std::move(*png));
}

asio::awaitable<base::Result<Out>> evaluate(Call& c) {
  auto expression = server::require(c.args, "expression");
  if (!expression) co_return base::fail(expression.error());
  if (expression->size() > kMaxExpressionBytes)
    co_return base::fail(fmt::format("expression longer than {} bytes", kMaxExpressionBytes));
  SortedJson op_args{{"expression", *expression}};  // named: see the note at Call::page
  auto awaited29 = c.page("evaluate", op_args, 10s);
  auto value = co_await std::move(awaited29);
  if (!value) co_return base::fail(value.error());
  // An answer without "result" is shown as null rather than treated as a failure.
  SortedJson result = value->is_object() && value->contains("result") ? (*value)["result"] : SortedJson(nullptr);
  co_return Out::page_text(fmt::format("the value of an expression evaluated in tab {}", c.tab()),
                           server::json_text(result));
}

// Checks the arguments, the kind of tab and the request before the host is told to show anything,
// so an unknown request leaves the drawer as it was.
asio::awaitable<base::Result<Out>> devtools_show(Call& c) {
  auto args = ui::show_args(c.json());
  if (!args) co_return base::fail(args.error());
  if (c.call.tab && c.call.tab->kind == policy::TabKind::Streaming)
    co_return base::fail("the DevTools drawer exists only for browser tabs, not streaming ones");
  std::optional<feed::NetRequest> row;
  if (args->request) {
    auto finding = find_request(c, *args->request);
    row = co_await std::move(finding);
    if (!row)
      co_return base::fail(fmt::format(
          "no such request in tab {}'s DevTools log: use network_requests for its seq (or id={{request id}}) first",
          c.tab()));
  }
  // A request named by seq is translated to its id here, since the drawer is given only the id.
  // The timing detail is asked for only when there is a request; both fields are empty otherwise.
  ui::DevtoolsShow show{c.tab(),
                        args->close,
                        args->view,
                        row ? std::optional<std::string>(row->id) : std::nullopt,
                        row ? std::optional<std::string>("timing") : std::nullopt,
                        server::now_ms()};
  if (auto shown = c.host().show_devtools(show); !shown) co_return base::fail(shown.error());
  if (args->close) co_return Out::json(SortedJson{{"tabId", c.tab()}, {"drawer", "closed"}});
  SortedJson view = args->view ? SortedJson(std::string(ui::devtools_view_name(*args->view))) : SortedJson(nullptr);
  if (!row) co_return Out::json(SortedJson{{"tabId", c.tab()}, {"drawer", "open"}, {"view", view}});
  SortedJson request{{"id", row->id}, {"seq", row->seq}};
  // The id and seq are returned regardless, but method, URL and status only when the network group
  // is enabled. Otherwise this tool would give out request data that the user's settings withhold.
  if (c.call.settings.groups.network) {
    request["method"] = row->method;
    request["url"] = capture::clean_text(row->url, 300, false);
    // A row can lack a status, for instance while no response has arrived, and it is then reported
    // as null.
    request["status"] = row->status ? SortedJson(*row->status) : SortedJson(nullptr);
  }
  co_return Out::page_json(
      fmt::format("the request shown in tab {}'s DevTools drawer", c.tab()),
      SortedJson{
          {"tabId", c.tab()}, {"drawer", "open"}, {"view", view}, {"request", request}, {"detailTab", "timing"}});
}

}  // namespace devtools::dispatch
