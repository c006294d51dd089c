// Developer mode's page operations over the desktop's real tab registry: tabs
// opened by the tab commands in real WebKit views, read and moved by id.
#include <gtest/gtest.h>

#include <future>

#include "base/runtime.h"
#include "devmode/devmcp.h"
#include "devmode_pages.h"
#include "devtools/capture/refresh.h"
#include "devtools/hub/hub.h"
#include "engine/engine.h"
#include "engine/host.h"
#include "framework/app.h"
#include "gui_testing/gui_testing.h"
#include "ipc/table.h"
#include "tabs/commands.h"
#include "tabs/directory.h"

namespace {

using base::json::Json;
namespace srv = devtools::server;

// Runs an awaitable on the runtime while the GTK loop serves the views.
template <class T>
T await(asio::awaitable<T> aw) {
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(aw), asio::use_future);
  gui_testing::spin_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          std::chrono::seconds(30));
  return done.get();
}

TEST(DevmodePages, ReadAndMoveTabsOfTheRealRegistry) {
  gui_testing::FixtureServer pages;
  pages.page("/one", "<!doctype html><title>One</title><a href=/two>Two</a>");
  pages.page("/two", "<!doctype html><title>Two</title>");
  ipc::CommandTable table;
  tabs::register_commands(table, [](std::string_view, std::string_view, const Json&) {});
  framework::AppConfig cfg;
  cfg.identifier = "dev.orvane.desktop";
  cfg.windows.push_back({"main", "index.html", "Orvane", 900, 600, 800, 500});
  cfg.assets.get = [](std::string_view) -> std::optional<std::string> { return std::string("<!doctype html>"); };
  cfg.assets.media_type = [](std::string_view) -> std::string_view { return "text/html"; };
  auto app = framework::App::build(std::move(cfg));
  ASSERT_TRUE(app) << app.error();
  framework::App* a = app->get();
  a->launch();
  ASSERT_TRUE(gui_testing::spin_until([&] {
    WebKitWebView* main = a->webview("main");
    return main && !webkit_web_view_is_loading(main);
  }));

  std::optional<ipc::Reply> opened;
  ipc::Call open;
  open.name = "browser_tab_open";
  open.args = Json{{"tabId", "d1"}, {"url", pages.url("/one")}, {"x", 0}, {"y", 0}, {"w", 400}, {"h", 300}};
  open.caller = {"main", "main", "orvane://localhost/"};
  ASSERT_TRUE(table.dispatch(std::move(open), [&](ipc::Reply r) { opened = std::move(r); }));
  ASSERT_TRUE(gui_testing::spin_until([&] { return opened.has_value(); }));
  ASSERT_TRUE(*opened) << opened->error();
  auto dev = orvane_desktop::devmode_pages();
  auto loaded = [&](const std::string& path) {
    return gui_testing::spin_until([&] {
      auto st = await(dev->page_state("d1"));
      return st && !st->loading && st->url == pages.url(path);
    });
  };
  ASSERT_TRUE(loaded("/one"));

  std::vector<srv::TabInfo> listed;
  gui_testing::spin_until([&] {
    listed = await(dev->list_tabs());
    return listed.size() == 1 && listed[0].title == "One";
  });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "d1");
  EXPECT_EQ(listed[0].title, "One");
  EXPECT_EQ(listed[0].url, pages.url("/one"));
  EXPECT_FALSE(listed[0].shared);  // no developer-mode object shares it

  auto info = await(dev->call_isolated("d1", "info", "{}", std::chrono::seconds(3)));
  ASSERT_TRUE(info) << info.error();
  EXPECT_NE(info->find(pages.url("/one")), std::string::npos) << *info;

  ASSERT_TRUE(await(dev->navigate("d1", srv::NavAction::navigate(pages.url("/two")))));
  ASSERT_TRUE(loaded("/two"));
  ASSERT_TRUE(await(dev->navigate("d1", srv::NavAction::back())));
  ASSERT_TRUE(loaded("/one"));

  struct Case {
    const char* tab;
    srv::NavAction action;
    std::string error;  // how the text starts
  };
  for (const Case& c : {
           Case{"orvane-app-netflix", srv::NavAction::navigate(pages.url("/two")),
                "navigate is not available on streaming tabs"},
           Case{"nope", srv::NavAction::reload(), ""},
       }) {
    auto moved = await(dev->navigate(c.tab, c.action));
    ASSERT_FALSE(moved) << c.tab;
    EXPECT_EQ(moved.error().rfind(c.error, 0), 0u) << moved.error();
  }
  EXPECT_FALSE(await(dev->page_state("nope")));
}

// A shared tab's fetches, console lines and throws reach the capture hub, its
// Error Inbox and the drawer's feed; share, unshare, share on one document
// reconfigures the one capture script, so each request is captured once.
TEST(DevmodePages, ASharedTabsPageIsCapturedOnceAcrossReshares) {
  gui_testing::FixtureServer pages;
  pages.page("/cap", "<!doctype html><title>Cap</title>");
  pages.page("/api/a", "{}");
  pages.page("/api/b", "{}");
  ipc::CommandTable table;
  tabs::register_commands(table, [](std::string_view, std::string_view, const Json&) {});
  framework::AppConfig cfg;
  cfg.identifier = "dev.orvane.desktop";
  cfg.windows.push_back({"main", "index.html", "Orvane", 900, 600, 800, 500});
  cfg.assets.get = [](std::string_view) -> std::optional<std::string> { return std::string("<!doctype html>"); };
  cfg.assets.media_type = [](std::string_view) -> std::string_view { return "text/html"; };
  auto app = framework::App::build(std::move(cfg));
  ASSERT_TRUE(app) << app.error();
  (*app)->launch();
  std::optional<ipc::Reply> opened;
  ipc::Call open;
  open.name = "browser_tab_open";
  open.args = Json{{"tabId", "c1"}, {"url", pages.url("/cap")}, {"x", 0}, {"y", 0}, {"w", 400}, {"h", 300}};
  open.caller = {"main", "main", "orvane://localhost/"};
  ASSERT_TRUE(table.dispatch(std::move(open), [&](ipc::Reply r) { opened = std::move(r); }));
  ASSERT_TRUE(gui_testing::spin_until([&] { return opened.has_value(); }));
  ASSERT_TRUE(*opened) << opened->error();

  devtools::policy::Settings settings;
  settings.enabled = true;
  auto pages_of_dev = orvane_desktop::devmode_pages();
  auto dev = std::make_shared<devmode::DevMcp>(devmode::Places{}, settings, pages_of_dev);
  ASSERT_TRUE(gui_testing::spin_until([&] {
    auto st = await(dev->page_state("c1"));
    return st && !st->loading && st->url == pages.url("/cap");
  }));
  engine::PageHost host(tabs::tab_directory(), [](std::string_view) { return true; });
  auto in_page = [&](const std::string& body) {
    return await(engine::call_js(host.webview("c1"), body, {{"key", dev->capture_key()}}, engine::World::Page,
                                 std::chrono::seconds(3)));
  };
  auto capture_object = [&] {
    return gui_testing::spin_until([&] {
      auto r = in_page("return Object.getOwnPropertyDescriptor(window, key) ? 'yes' : 'no';");
      return r && *r && **r == "yes";
    });
  };
  auto hub = dev->hub();
  auto count = [&](const std::string& path) {
    size_t n = 0;
    for (const auto& e : hub->network("c1", {}).first)
      n += e.url == pages.url(path) && e.kind == devtools::capture::NetKind::Fetch;
    return n;
  };
  auto refresh_until = [&](const std::function<bool()>& done) {
    return gui_testing::spin_until([&] {
      await([&]() -> asio::awaitable<bool> {
        co_await devtools::server::refresh_capture(*dev, "c1");
        co_return true;
      }());
      return done();
    });
  };

  ASSERT_TRUE(dev->set_tab_shared("c1", true));
  ASSERT_TRUE(capture_object());
  ASSERT_TRUE(
      in_page("fetch('/api/a'); console.warn('seen by agents'); setTimeout(() => { throw new "
              "Error('boom in page'); }, 0); return null;"));
  ASSERT_TRUE(refresh_until([&] {
    return count("/api/a") == 1 && !hub->console("c1", {}).first.empty() && !hub->errors().list("c1", 0).groups.empty();
  }));
  EXPECT_EQ(hub->console("c1", {}).first[0].text, "seen by agents");
  EXPECT_EQ(hub->errors().list("c1", 0).groups[0].message, "Error: boom in page");
  EXPECT_FALSE(hub->feed().network("c1", 0).first.empty());

  ASSERT_TRUE(dev->set_tab_shared("c1", false));
  EXPECT_FALSE(dev->capture_full("c1"));  // errors only now
  ASSERT_TRUE(dev->set_tab_shared("c1", true));
  // The page is reconfigured in the background: a request made while it is
  // briefly errors-only reaches the hub only as a resource timing entry.
  await([&]() -> asio::awaitable<bool> {
    co_await pages_of_dev->capture_applied("c1");
    co_return true;
  }());
  ASSERT_TRUE(in_page("fetch('/api/b'); return null;"));
  ASSERT_TRUE(refresh_until([&] { return count("/api/b") >= 1; }));
  for (int i = 0; i < 3; ++i)
    await([&]() -> asio::awaitable<bool> {
      co_await devtools::server::refresh_capture(*dev, "c1");
      co_return true;
    }());
  EXPECT_EQ(count("/api/b"), 1u);
  size_t fed = 0;
  std::string rows;
  for (const auto& r : hub->feed().network("c1", 0).first) {
    fed += r.url == pages.url("/api/b");
    rows += r.id + " " + r.url + (r.pending ? " pending" : "") + "; ";
  }
  EXPECT_EQ(fed, 1u) << rows;
}

}  // namespace
