#include "engine/host.h"

#include <fmt/format.h>

#include "base/url.h"
#include "engine/dispatch.h"
#include "engine/fetch_local.h"
#include "engine/scripts.h"
#include "framework/app.h"
#include "linux_panels.h"
#include "tabs/profiles.h"

namespace orvane_desktop::devmcp {
namespace {

constexpr std::chrono::milliseconds kListLimit{2000};

struct Listed {
  std::string label;
  std::string url;
};

}  // namespace

TabSources TabSources::application(std::function<bool(std::string_view)> is_shared,
                                   std::function<bool(std::string_view)> streaming_knows) {
  TabSources s;
  s.labels = [] {
    auto* app = framework::App::instance();
    return app ? app->webview_labels() : std::vector<std::string>{};
  };
  s.find = [](std::string_view label) -> WebKitWebView* {
    auto* app = framework::App::instance();
    return app ? app->webview(label) : nullptr;
  };
  s.is_shared = is_shared ? std::move(is_shared) : [](std::string_view) { return false; };
  s.streaming_knows = streaming_knows ? std::move(streaming_knows) : [](std::string_view) { return false; };
  s.profile_of = [](std::string_view tab_id) { return tabs::browser_profile::profile_of(tab_id).to_json(); };
  s.stored_position = [](std::string_view label) -> std::optional<std::pair<double, double>> {
    auto b = linux_panels::bounds(label);
    if (!b) return std::nullopt;
    return std::pair<double, double>{b->x, b->y};
  };
  return s;
}

PageHost::PageHost(TabSources sources) : sources_(std::move(sources)) {}

engine::View PageHost::webview(std::string_view tab_id) const {
  return engine::View::found_by([find = sources_.find, label = label_of_tab(tab_id)] { return find(label); },
                                fmt::format("tab {} does not exist or is not shared with AI", tab_id));
}

asio::awaitable<base::Result<orvane_mcp::server::PageState>> PageHost::page_state(std::string tab_id) const {
  auto st = co_await engine::page_state(webview(tab_id));
  if (!st) co_return tl::unexpected(st.error());
  co_return orvane_mcp::server::PageState{st->url, st->loading};
}

asio::awaitable<base::Result<std::string>> PageHost::call_isolated(std::string tab_id, std::string op,
                                                                   std::string args_json,
                                                                   std::chrono::milliseconds timeout) const {
  engine::JsArgs args;
  args.emplace_back("op", std::move(op));
  args.emplace_back("args", std::move(args_json));
  auto r = co_await engine::call_js(webview(tab_id), orvane_mcp::scripts::agent_call_body(), std::move(args),
                                    engine::World::Isolated, timeout);
  if (!r) co_return tl::unexpected(r.error());
  if (!*r) co_return base::fail("the page returned nothing");
  co_return std::move(**r);
}

asio::awaitable<std::vector<orvane_mcp::server::TabInfo>> PageHost::list_tabs() const {
  // The labels and addresses in one visit to the GTK main thread.
  auto collect = [s = sources_](engine::gtk::SlotPtr<std::vector<Listed>> slot) {
    std::vector<Listed> out;
    for (auto& label : s.labels()) {
      std::string url;
      if (WebKitWebView* v = s.find(label)) {
        const char* u = webkit_web_view_get_uri(v);
        url = u ? u : "";
      }
      out.push_back({std::move(label), std::move(url)});
    }
    slot->reply(std::move(out));
  };
  auto listed = co_await engine::gtk::on_main_thread<std::vector<Listed>>(kListLimit, std::move(collect));
  std::vector<orvane_mcp::server::TabInfo> tabs;
  if (!listed) co_return tabs;
  for (const auto& l : *listed) {
    auto tab = tab_of_label(l.label, sources_.streaming_knows);
    if (!tab) continue;
    orvane_mcp::server::TabInfo info;
    info.id = tab->id;
    info.kind = tab->streaming ? "streaming" : "browser";
    info.url = l.url;
    auto view = engine::View::found_by([find = sources_.find, label = l.label] { return find(label); }, "gone");
    auto title = co_await engine::title(std::move(view));
    info.title = title ? listed_title(*title) : "";
    info.active = is_active(tab->id, sources_.stored_position(l.label));
    info.shared = sources_.is_shared(tab->id);
    info.profile = sources_.profile_of(tab->id);
    tabs.push_back(std::move(info));
  }
  sort_tabs(tabs);
  co_return tabs;
}

asio::awaitable<base::Result<orvane_mcp::input::NativeReport>> PageHost::native_input(
    std::string tab_id, orvane_mcp::input::NativeInput input) const {
  co_return co_await engine::native_input(webview(tab_id), std::move(input));
}

asio::awaitable<base::Result<engine::Png>> PageHost::screenshot(std::string tab_id, bool full_page) const {
  co_return co_await engine::screenshot(webview(tab_id), full_page);
}

asio::awaitable<base::Result<std::string>> PageHost::fetch_dev_resource(std::string url, size_t cap) const {
  auto work = [url = std::move(url), cap]() -> base::Result<std::string> {
    auto parsed = base::url::Url::parse(url);
    if (!parsed) return base::fail("not a local URL");
    return fetch_local(*parsed, cap);
  };
  co_return co_await base::blocking(std::move(work));
}

}  // namespace orvane_desktop::devmcp
