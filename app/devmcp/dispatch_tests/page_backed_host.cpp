/*
 * Carries out the host operations that need more than a plain forward to the page engine. Tab
 * listing and screenshots go through pages_ and are then turned into the types the server core
 * expects. Navigation has no counterpart in pages_, so it takes the view handle from there and
 * calls WebKit itself on the GTK main thread.
 */
#include "page_backed_host.h"

#include "base/runtime.h"

namespace dispatch_test {

asio::awaitable<std::vector<srv::TabInfo>> PageBackedHost::list_tabs() {
  auto listed = co_await pages_.list_tabs();
  std::vector<srv::TabInfo> out;
  // The engine and the server core each have their own TabInfo, so records cross over as JSON. One
  // that from_json does not accept is left out of the list without an error.
  for (const auto& t : listed)
    if (auto info = srv::TabInfo::from_json(t.to_json())) out.push_back(std::move(*info));
  co_return out;
}

asio::awaitable<base::Result<devtools::input::NativeReport>> PageBackedHost::native_input(
    std::string tab, devtools::input::NativeInput input) {
  // This returns before pages_ is reached, so even an unknown tab id gets a successful report.
  if (drop_native) co_return devtools::input::NativeReport{true, true, true};
  co_return co_await pages_.native_input(std::move(tab), std::move(input));
}

asio::awaitable<base::Result<std::string>> PageBackedHost::screenshot(std::string tab, bool full_page) {
  auto png = co_await pages_.screenshot(std::move(tab), full_page);
  if (!png) co_return base::fail(png.error());
  co_return std::string(png->begin(), png->end());
}

asio::awaitable<base::Result<void>> PageBackedHost::navigate(std::string tab, srv::NavAction action) {
  engine::View view = pages_.webview(tab);
  auto go = [view, action](base::MainSlotPtr<void> slot) {
    auto wv = view.get();
    if (!wv) return slot->reply(base::fail(wv.error()));
    switch (action.kind) {
      case srv::NavAction::Kind::Navigate:
        webkit_web_view_load_uri(*wv, action.url.c_str());
        break;
      case srv::NavAction::Kind::Back:
        // With no history entry the caller gets an error reply rather than a success for a page
        // that did not move.
        if (!webkit_web_view_can_go_back(*wv)) return slot->reply(base::fail("there is no page to go to"));
        webkit_web_view_go_back(*wv);
        break;
      case srv::NavAction::Kind::Forward:
        if (!webkit_web_view_can_go_forward(*wv)) return slot->reply(base::fail("there is no page to go to"));
        webkit_web_view_go_forward(*wv);
        break;
      case srv::NavAction::Kind::Reload:
        webkit_web_view_reload(*wv);
        break;
      case srv::NavAction::Kind::HardReload:
        webkit_web_view_reload_bypass_cache(*wv);
        break;
    }
    slot->reply({});
  };
  // Built before it is awaited: g++ 12 destroys a lambda captured inside a
  // co_await expression twice.
  auto done = base::on_main_thread<void>(std::chrono::seconds(2), std::move(go));
  co_return co_await std::move(done);
}

}  // namespace dispatch_test
