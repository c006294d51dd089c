/*
 * Serves requests about a tab by turning its id into a view and awaiting the engine coroutine that
 * does the work. A view carries a lookup by label instead of a widget pointer, so the widget is
 * searched for when the lookup runs. Listing starts from the tab directory and then adds what only
 * the live web views know, so a tab whose view does not answer is still listed. Reading a local
 * development resource needs no tab and is handed to blocking work.
 */
#include "engine/host.h"

#include <fmt/format.h>

#include "base/url.h"
#include "engine/dispatch.h"
#include "engine/fetch_local.h"
#include "engine/scripts.h"

namespace engine {
namespace {

constexpr std::chrono::milliseconds kListLimit{2000};

}  // namespace

// An empty is_shared is replaced by a function that returns false, so list_tabs can call it
// without a check and reports no tab as shared.
PageHost::PageHost(std::shared_ptr<const TabDirectory> tabs, std::function<bool(std::string_view)> is_shared)
    : tabs_(std::move(tabs)), is_shared_(is_shared ? std::move(is_shared) : [](std::string_view) { return false; }) {}

engine::View PageHost::webview(std::string_view tab_id) const {
  // The label is resolved now and the widget later. The lambda holds its own reference to the
  // directory, so it does not depend on this host staying alive.
  return engine::View::found_by([tabs = tabs_, label = tabs_->label_of(tab_id)] { return tabs->find(label); },
                                fmt::format("tab {} does not exist or is not shared with AI", tab_id));
}

asio::awaitable<base::Result<engine::server::PageState>> PageHost::page_state(std::string tab_id) const {
  auto r = co_await engine::page_state(webview(tab_id));
  auto st = CO_TRY(r);
  co_return engine::server::PageState{st.url, st.loading};
}

asio::awaitable<base::Result<std::string>> PageHost::call_isolated(std::string tab_id, std::string op,
                                                                   std::string args_json,
                                                                   std::chrono::milliseconds timeout) const {
  engine::JsArgs args;
  args.emplace_back("op", std::move(op));
  args.emplace_back("args", std::move(args_json));
  auto r = co_await engine::call_js(webview(tab_id), engine::scripts::agent_call_body(), std::move(args),
                                    engine::World::Isolated, timeout);
  auto answer = CO_TRY(r);
  // CO_TRY has already returned a failed call; this is a call that succeeded without giving a
  // value.
  if (!answer) co_return base::fail("the page returned nothing");
  co_return std::move(*answer);
}

asio::awaitable<base::Result<std::optional<std::string>>> PageHost::drain_page(std::string tab_id,
                                                                               std::string key) const {
  // Reads the property descriptor instead of window[key], so a getter defined under that name is
  // not run: it has no value and the answer is null, as for a missing key.
  constexpr const char* kBody =
      "const d = Object.getOwnPropertyDescriptor(window, key); return (d && d.value && typeof d.value.drain === "
      "'function') ? d.value.drain() : null;";
  engine::JsArgs args;
  args.emplace_back("key", std::move(key));
  // Runs in the page's own world because globals set by page scripts are not visible from an
  // isolated one.
  auto drained = engine::call_js(webview(tab_id), kBody, std::move(args), engine::World::Page, std::chrono::seconds(3));
  co_return co_await std::move(drained);
}

asio::awaitable<std::vector<engine::server::TabInfo>> PageHost::list_tabs() const {
  // The tabs come from the directory; only the live fields need the GTK main thread.
  auto listed = tabs_->tabs();
  // Pushes one string per listed tab, empty when there is no view or URI, because the loop below
  // pairs URLs with tabs by index.
  auto read_urls = [tabs = tabs_, listed](base::MainSlotPtr<std::vector<std::string>> slot) {
    std::vector<std::string> urls;
    for (const auto& e : listed) {
      const char* u = nullptr;
      if (WebKitWebView* v = tabs->find(e.label)) u = webkit_web_view_get_uri(v);
      urls.emplace_back(u ? u : "");
    }
    slot->reply(std::move(urls));
  };
  auto urls = co_await base::on_main_thread<std::vector<std::string>>(kListLimit, std::move(read_urls));
  std::vector<engine::server::TabInfo> out;
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& e = listed[i];
    engine::server::TabInfo info;
    info.id = e.id;
    info.kind = e.streaming ? "streaming" : "browser";
    // If the main-thread pass failed, the URL keeps its default and the tab is still listed.
    if (urls) info.url = (*urls)[i];
    auto view = engine::View::found_by([tabs = tabs_, label = e.label] { return tabs->find(label); }, "gone");
    auto title = co_await engine::title(std::move(view));
    info.title = title ? listed_title(*title) : "";
    info.active = is_active(e.id, tabs_->stored_position(e.label));
    info.shared = is_shared_(e.id);
    info.profile = tabs_->profile_of(e.id);
    out.push_back(std::move(info));
  }
  sort_tabs(out);
  co_return out;
}

asio::awaitable<base::Result<devtools::input::NativeReport>> PageHost::native_input(
    std::string tab_id, devtools::input::NativeInput input) const {
  co_return co_await engine::native_input(webview(tab_id), std::move(input));
}

asio::awaitable<base::Result<engine::Png>> PageHost::screenshot(std::string tab_id, bool full_page) const {
  co_return co_await engine::screenshot(webview(tab_id), full_page);
}

asio::awaitable<base::Result<std::string>> PageHost::fetch_dev_resource(std::string url, size_t cap) const {
  // The URL text is moved into the lambda, which therefore needs nothing from this frame while it
  // runs.
  auto work = [url = std::move(url), cap]() -> base::Result<std::string> {
    auto parsed = base::url::Url::parse(url);
    if (!parsed) return base::fail("not a local URL");
    return fetch_local(*parsed, cap);
  };
  co_return co_await base::blocking(std::move(work));
}

}  // namespace engine
