// Page state, title, history steps and the cache-bypassing reload.
#include "engine/dispatch.h"
#include "engine/engine.h"

namespace engine {
namespace {

using Nothing = std::monostate;
constexpr milliseconds kStateLimit{2000};
constexpr milliseconds kHardReloadLimit{3000};

// WebKit returns null when nothing has been loaded. This becomes an empty string, which both
// reload paths treat as having no page.
std::string uri_of(WebKitWebView* v) {
  const char* uri = webkit_web_view_get_uri(v);
  return uri ? uri : "";
}

// The slots need a value type, so actions with no result reply with Nothing. Here an error is
// passed on and the value dropped.
base::Result<void> to_void(const base::Result<Nothing>& r) {
  TRY(r);
  return {};
}

}  // namespace

asio::awaitable<base::Result<PageInfo>> page_state(View view) {
  auto action = [](WebKitWebView* v, gtk::SlotPtr<PageInfo> slot) {
    slot->reply(PageInfo{uri_of(v), webkit_web_view_is_loading(v) != FALSE});
  };
  co_return co_await gtk::on_webview<PageInfo>(std::move(view), kStateLimit, action);
}

asio::awaitable<base::Result<std::string>> title(View view) {
  auto action = [](WebKitWebView* v, gtk::SlotPtr<std::string> slot) {
    const char* t = webkit_web_view_get_title(v);
    // A page without a title and one with an empty title both give an empty string.
    slot->reply(std::string(t ? t : ""));
  };
  co_return co_await gtk::on_webview<std::string>(std::move(view), kStateLimit, action);
}

asio::awaitable<base::Result<void>> history(View view, HistoryStep step) {
  // Each step first asks whether it is possible and keeps the answer in can, so the assignments
  // inside the conditions are intended. Success means the navigation was requested, not that the
  // page has loaded.
  auto action = [step](WebKitWebView* v, gtk::SlotPtr<Nothing> slot) {
    bool can = false;
    switch (step) {
      case HistoryStep::Back:
        if ((can = webkit_web_view_can_go_back(v))) webkit_web_view_go_back(v);
        break;
      case HistoryStep::Forward:
        if ((can = webkit_web_view_can_go_forward(v))) webkit_web_view_go_forward(v);
        break;
      case HistoryStep::Reload:
        if ((can = !uri_of(v).empty())) webkit_web_view_reload(v);
        break;
    }
    // Returns after the failure so that the slot gets a single reply.
    if (!can) return slot->reply(base::fail("there is no page to go to"));
    slot->reply(Nothing{});
  };
  co_return to_void(co_await gtk::on_webview<Nothing>(std::move(view), kStateLimit, action));
}

asio::awaitable<base::Result<void>> hard_reload(View view) {
  auto action = [](WebKitWebView* v, gtk::SlotPtr<Nothing> slot) {
    // Checked before the reload, so a view with no page reports an error and not a success that
    // did nothing.
    if (uri_of(v).empty()) return slot->reply(base::fail("there is no page to reload"));
    webkit_web_view_reload_bypass_cache(v);
    slot->reply(Nothing{});
  };
  co_return to_void(co_await gtk::on_webview<Nothing>(std::move(view), kHardReloadLimit, action));
}

}  // namespace engine
