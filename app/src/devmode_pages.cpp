#include "devmode_pages.h"

#include <webkit2/webkit2.h>

#include "devmode/devmcp.h"
#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/host.h"
#include "tabs/directory.h"

namespace orvane_desktop {
namespace {

namespace srv = devtools::server;

bool is_streaming(std::string_view tab) {
  return tab.starts_with(devmode::kMountedPrefix) || tab.starts_with(devmode::kAppWindowPrefix);
}

class EnginePages final : public devmode::Pages {
 public:
  EnginePages()
      : host_(tabs::tab_directory(), [](std::string_view tab) {
          auto dev = devmode::state();
          return dev && dev->is_shared(std::string(tab));
        }) {}

  asio::awaitable<std::vector<srv::TabInfo>> list_tabs() override {
    auto listed = co_await host_.list_tabs();
    std::vector<srv::TabInfo> out;
    for (const auto& t : listed)
      if (auto info = srv::TabInfo::from_json(t.to_json())) out.push_back(std::move(*info));
    co_return out;
  }
  asio::awaitable<base::Result<srv::PageState>> page_state(std::string tab) override {
    co_return co_await host_.page_state(std::move(tab));
  }
  asio::awaitable<base::Result<std::string>> call_isolated(std::string tab, std::string op, std::string args_json,
                                                           std::chrono::milliseconds timeout) override {
    co_return co_await host_.call_isolated(std::move(tab), std::move(op), std::move(args_json), timeout);
  }
  asio::awaitable<base::Result<devtools::input::NativeReport>> native_input(
      std::string tab, devtools::input::NativeInput input) override {
    co_return co_await host_.native_input(std::move(tab), std::move(input));
  }
  asio::awaitable<base::Result<std::string>> screenshot(std::string tab, bool full_page) override {
    auto png = co_await host_.screenshot(std::move(tab), full_page);
    if (!png) co_return tl::unexpected(png.error());
    co_return std::string(png->begin(), png->end());
  }
  asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string url) override {
    co_return co_await host_.fetch_dev_resource(std::move(url), kDevResourceCap);
  }
  asio::awaitable<base::Result<void>> navigate(std::string tab, srv::NavAction action) override {
    auto view = host_.webview(tab);
    using Kind = srv::NavAction::Kind;
    switch (action.kind) {
      case Kind::Navigate: {
        if (is_streaming(tab)) co_return base::fail("navigate is not available on streaming tabs");
        auto load = [url = std::move(action.url)](WebKitWebView* v, engine::gtk::SlotPtr<void> slot) {
          webkit_web_view_load_uri(v, url.c_str());
          engine::gtk::reply<void>(slot, {});
        };
        co_return co_await engine::gtk::on_webview<void>(std::move(view), std::chrono::seconds(2), std::move(load));
      }
      case Kind::Back:
        co_return co_await engine::history(std::move(view), engine::HistoryStep::Back);
      case Kind::Forward:
        co_return co_await engine::history(std::move(view), engine::HistoryStep::Forward);
      case Kind::Reload:
        co_return co_await engine::history(std::move(view), engine::HistoryStep::Reload);
      case Kind::HardReload:
        co_return co_await engine::hard_reload(std::move(view));
    }
    co_return base::fail("navigate: unknown action");
  }

 private:
  static constexpr size_t kDevResourceCap = 8u << 20;
  engine::PageHost host_;
};

}  // namespace

std::shared_ptr<devmode::Pages> devmode_pages() {
  return std::make_shared<EnginePages>();
}

}  // namespace orvane_desktop
