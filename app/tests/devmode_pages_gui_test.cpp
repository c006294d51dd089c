// Developer mode's page operations over the desktop's real tab registry: tabs
// opened by the tab commands in real WebKit views, read and moved by id.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "base/runtime.h"
#include "devmode/devmcp.h"
#include "devmode_pages.h"
#include "devtools/capture/refresh.h"
#include "devtools/hub/hub.h"
#include "devtools/perf/snapshot.h"
#include "engine/engine.h"
#include "engine/host.h"
#include "engine/scripts.h"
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
  // The coroutine runs on the runtime's executor and hands its result to a future, while the
  // calling thread keeps turning the GTK loop. Blocking on the future at once would starve the
  // views whose answers the coroutine may be waiting for.
  auto done = asio::co_spawn(base::Runtime::instance().executor(), std::move(aw), asio::use_future);
  // A zero wait only asks whether the result is there, so the loop is never held up by the check
  // itself.
  gui_testing::spin_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          std::chrono::seconds(30));
  // An exception thrown inside the awaitable is rethrown here, so it surfaces in the test that
  // called await.
  return done.get();
}

// The desktop's main window over a blank interface page.
base::Result<std::unique_ptr<framework::App>> desktop_app() {
  // One window labelled "main" is enough: the tests name it as the caller of the tab commands and
  // never look at its content.
  framework::AppConfig cfg;
  cfg.identifier = "dev.orvane.desktop";
  cfg.windows.push_back({"main", "index.html", "Orvane", 900, 600, 800, 500});
  // The requested path is ignored, so whatever the interface view asks for gets the same blank
  // document.
  cfg.assets.get = [](std::string_view) -> std::optional<std::string> { return std::string("<!doctype html>"); };
  cfg.assets.media_type = [](std::string_view) -> std::string_view { return "text/html"; };
  return framework::App::build(std::move(cfg));
}

// Opens one tab through the command table, then drives it by id through the developer-mode pages
// object: state, listing, an isolated call, forward and back navigation, and finally two targets
// that must be refused.
TEST(DevmodePages, ReadAndMoveTabsOfTheRealRegistry) {
  // Locals are destroyed in reverse order, so the app with its views goes first, then the command
  // table, then the server that the pages were loaded from.
  gui_testing::FixtureServer pages;
  pages.page("/one", "<!doctype html><title>One</title><a href=/two>Two</a>");
  pages.page("/two", "<!doctype html><title>Two</title>");
  ipc::CommandTable table;
  // The callback does nothing, so the test judges the commands by their replies and by the state
  // of the page.
  tabs::register_commands(table, [](std::string_view, std::string_view, const Json&) {});
  auto app = desktop_app();
  ASSERT_TRUE(app) << app.error();
  framework::App* a = app->get();
  a->launch();
  // The main view may not exist yet right after launch, so the pointer is checked before its
  // loading state. The tab command is dispatched only once this window has settled.
  ASSERT_TRUE(gui_testing::spin_until([&] {
    WebKitWebView* main = a->webview("main");
    return main && !webkit_web_view_is_loading(main);
  }));

  // The reply arrives later through the callback, which writes here by reference. Success
  // therefore takes three checks: the call was dispatched, a reply came, and the reply is not an
  // error.
  std::optional<ipc::Reply> opened;
  ipc::Call open;
  open.name = "browser_tab_open";
  open.args = Json{{"tabId", "d1"}, {"url", pages.url("/one")}, {"x", 0}, {"y", 0}, {"w", 400}, {"h", 300}};
  open.caller = {"main", "main", "orvane://localhost/"};
  ASSERT_TRUE(table.dispatch(std::move(open), [&](ipc::Reply r) { opened = std::move(r); }));
  ASSERT_TRUE(gui_testing::spin_until([&] { return opened.has_value(); }));
  ASSERT_TRUE(*opened) << opened->error();
  auto dev = orvane_desktop::devmode_pages();
  // The URL is compared as well as the loading flag. Just after a navigation the old document can
  // still report that it is not loading, and the flag alone would then accept /one while /two is
  // on its way.
  auto loaded = [&](const std::string& path) {
    return gui_testing::spin_until([&] {
      auto st = await(dev->page_state("d1"));
      return st && !st->loading && st->url == pages.url(path);
    });
  };
  ASSERT_TRUE(loaded("/one"));

  std::vector<srv::TabInfo> listed;
  // The title may be reported later than the end of the load, so the listing is polled. The result
  // of the wait is not asserted, because the expectations below show which field differs.
  gui_testing::spin_until([&] {
    listed = await(dev->list_tabs());
    return listed.size() == 1 && listed[0].title == "One";
  });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "d1");
  EXPECT_EQ(listed[0].title, "One");
  EXPECT_EQ(listed[0].url, pages.url("/one"));
  EXPECT_FALSE(listed[0].shared);  // no developer-mode object shares it

  // The answer is text, and only the presence of the page's URL is checked, so other members of
  // the answer can change without touching this test.
  auto info = await(dev->call_isolated("d1", "info", "{}", std::chrono::seconds(3)));
  ASSERT_TRUE(info) << info.error();
  EXPECT_NE(info->find(pages.url("/one")), std::string::npos) << *info;

  // A successful result says that the navigation was accepted; loaded then waits for the document
  // to arrive. The later back step needs /one in the tab's history, which this navigation
  // provides.
  ASSERT_TRUE(await(dev->navigate("d1", srv::NavAction::navigate(pages.url("/two")))));
  ASSERT_TRUE(loaded("/two"));
  ASSERT_TRUE(await(dev->navigate("d1", srv::NavAction::back())));
  ASSERT_TRUE(loaded("/one"));

  // Navigations that must fail, each with the prefix its error text has to carry. The row for the
  // unknown tab gives no text, so it only demands that an error comes back.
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
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text begins with the prefix. Words after it are free to vary.
    EXPECT_EQ(moved.error().rfind(c.error, 0), 0u) << moved.error();
  }
  EXPECT_FALSE(await(dev->page_state("nope")));
}

// A shared tab's fetches, console lines and throws reach the capture hub, its
// Error Inbox and the drawer's feed; share, unshare, share on one document
// reconfigures the one capture script, so each request is captured once.
TEST(DevmodePages, ASharedTabsPageIsCapturedOnceAcrossReshares) {
  // The two API paths are kept apart on purpose: /api/a is fetched under the first share and
  // /api/b after the second one, so each phase can be counted by URL.
  gui_testing::FixtureServer pages;
  pages.page("/cap", "<!doctype html><title>Cap</title>");
  pages.page("/api/a", "{}");
  pages.page("/api/b", "{}");
  ipc::CommandTable table;
  tabs::register_commands(table, [](std::string_view, std::string_view, const Json&) {});
  auto app = desktop_app();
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

  // Only the master switch is turned on. Sharing the tab later is what changes the capture from
  // errors only to full.
  devtools::policy::Settings settings;
  settings.enabled = true;
  auto pages_of_dev = orvane_desktop::devmode_pages();
  auto dev = std::make_shared<devmode::DevMcp>(devmode::Places{}, settings, pages_of_dev);
  ASSERT_TRUE(gui_testing::spin_until([&] {
    auto st = await(dev->page_state("c1"));
    return st && !st->loading && st->url == pages.url("/cap");
  }));
  // The predicate accepts every id, so the host hands out the view of any tab in the directory
  // without applying a sharing rule.
  engine::PageHost host(tabs::tab_directory(), [](std::string_view) { return true; });
  // The body runs in the page's own world, where it uses the same window and fetch as the page's
  // scripts, and it receives the capture key as the variable named key.
  auto in_page = [&](const std::string& body) {
    return await(engine::call_js(host.webview("c1"), body, {{"key", dev->capture_key()}}, engine::World::Page,
                                 std::chrono::seconds(3)));
  };
  // Asking for the property descriptor finds the object even if it is not enumerable, and does so
  // without running a getter.
  auto capture_object = [&] {
    return gui_testing::spin_until([&] {
      // Three layers are checked in turn: the call succeeded, it returned a value, and that value
      // is yes. A failed call simply leads to another poll.
      auto r = in_page("return Object.getOwnPropertyDescriptor(window, key) ? 'yes' : 'no';");
      return r && *r && **r == "yes";
    });
  };
  auto hub = dev->hub();
  // Only entries of kind Fetch are counted. A resource timing entry for the same URL is a
  // different kind and must not make one request look like two.
  auto count = [&](const std::string& path) {
    size_t n = 0;
    for (const auto& e : hub->network("c1", {}).first)
      n += e.url == pages.url(path) && e.kind == devtools::capture::NetKind::Fetch;
    return n;
  };
  // Each round drains the page first and tests the condition afterwards, since nothing here relies
  // on a background drain to bring the data over.
  auto refresh_until = [&](const std::function<bool()>& done) {
    return gui_testing::spin_until([&] {
      // The coroutine refers to its lambda's captures while it runs. The temporary lambda lives
      // until the end of this statement, and await returns only after the coroutine has finished,
      // so the captures stay valid.
      await([&]() -> asio::awaitable<bool> {
        co_await devtools::server::refresh_capture(*dev, "c1");
        co_return true;
      }());
      return done();
    });
  };

  ASSERT_TRUE(dev->set_tab_shared("c1", true));
  // The page must carry the capture object before it fetches, logs or throws; otherwise those
  // events could happen before anything is there to record them.
  ASSERT_TRUE(capture_object());
  // The throw sits in a timer so that it becomes an uncaught error of the page. Thrown directly,
  // it would only make this script call fail. The null result is fine because the assertion looks
  // at the call's success, not at its value.
  ASSERT_TRUE(
      in_page("fetch('/api/a'); console.warn('seen by agents'); setTimeout(() => { throw new "
              "Error('boom in page'); }, 0); return null;"));
  // The three kinds of event need not arrive in the same drain, so the wait ends only when the
  // hub's network log, its console and the inbox all have theirs.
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
  // The wait accepts one or more, so a duplicate ends it at once and is then reported by the exact
  // count below instead of by a timeout.
  ASSERT_TRUE(refresh_until([&] { return count("/api/b") >= 1; }));
  // Three further drains give a second copy of the request time to turn up before the count is
  // taken.
  for (int i = 0; i < 3; ++i)
    await([&]() -> asio::awaitable<bool> {
      co_await devtools::server::refresh_capture(*dev, "c1");
      co_return true;
    }());
  EXPECT_EQ(count("/api/b"), 1u);
  // Feed rows are matched by URL alone, whatever their kind and whether or not they are pending. A
  // leftover pending row or a separate timing row would raise this to 2, and the collected text
  // then shows which rows they were.
  size_t fed = 0;
  std::string rows;
  for (const auto& r : hub->feed().network("c1", 0).first) {
    fed += r.url == pages.url("/api/b");
    rows += r.id + " " + r.url + (r.pending ? " pending" : "") + "; ";
  }
  EXPECT_EQ(fed, 1u) << rows;
}

}  // namespace

// ---- the capture cycle against real pages ----

namespace {

// The desktop's tab commands over one framework App, for tests that open tabs.
struct Desktop {
  Desktop() {
    tabs::register_commands(table, [](std::string_view, std::string_view, const Json&) {});
    auto built = desktop_app();
    if (!built) ADD_FAILURE() << built.error();
    app = std::move(*built);
    app->launch();
  }
  ::testing::AssertionResult open(const std::string& tab, const std::string& url) {
    // Success means that the command was dispatched, its reply carried no error and the page
    // finished loading at exactly this URL. Each stage has its own failure text, which the
    // caller's ASSERT_TRUE prints.
    std::optional<ipc::Reply> opened;
    ipc::Call call;
    call.name = "browser_tab_open";
    call.args = Json{{"tabId", tab}, {"url", url}, {"x", 0}, {"y", 0}, {"w", 400}, {"h", 300}};
    call.caller = {"main", "main", "orvane://localhost/"};
    if (!table.dispatch(std::move(call), [&](ipc::Reply r) { opened = std::move(r); }))
      return ::testing::AssertionFailure() << "not dispatched";
    if (!gui_testing::spin_until([&] { return opened.has_value(); }))
      return ::testing::AssertionFailure() << "no reply";
    if (!*opened) return ::testing::AssertionFailure() << opened->error();
    auto pages = orvane_desktop::devmode_pages();
    // The reply alone does not show that the document is ready, so the state is polled too. The
    // comparison is exact: a URL that redirects elsewhere would run into the timeout.
    if (!gui_testing::spin_until([&] {
          auto st = await(pages->page_state(tab));
          return st && !st->loading && st->url == url;
        }))
      return ::testing::AssertionFailure() << tab << " did not load " << url;
    return ::testing::AssertionSuccess();
  }
  // Declared before the app so that it is destroyed after it; the views are gone by the time the
  // registered commands go away.
  ipc::CommandTable table;
  std::unique_ptr<framework::App> app;
};

// Performs one drain and returns when it is complete. The drain's own result is dropped, so
// callers look into the hub to learn what it delivered.
void refresh(devmode::DevMcp& dev, const std::string& tab) {
  await([&]() -> asio::awaitable<bool> {
    co_await devtools::server::refresh_capture(dev, tab);
    co_return true;
  }());
}

// Runs the page-world body with the developer-mode object's capture key.
base::Result<std::optional<std::string>> in_page(devmode::DevMcp& dev, const std::string& tab,
                                                 const std::string& body) {
  // The view is looked up by id on each call, so no view pointer is kept between calls.
  engine::PageHost host(tabs::tab_directory(), [](std::string_view) { return true; });
  return await(engine::call_js(host.webview(tab), body, {{"key", dev.capture_key()}}, engine::World::Page,
                               std::chrono::seconds(3)));
}

// A failed call and a missing value both count as no. Callers that expect the object therefore
// poll this instead of asking once.
bool has_capture_object(devmode::DevMcp& dev, const std::string& tab) {
  auto r = in_page(dev, tab, "return Object.getOwnPropertyDescriptor(window, key) ? 'yes' : 'no';");
  return r && *r && **r == "yes";
}

// Reloads the tab and waits for the load: a fresh document carries the
// capture script from its start.
bool reload(devmode::DevMcp& dev, const std::string& tab) {
  auto pages = orvane_desktop::devmode_pages();
  // Pending changes to the capture script are awaited before the reload. Without this the new
  // document could start while the previous setup is still in force.
  await([&]() -> asio::awaitable<bool> {
    co_await pages->capture_applied(tab);
    co_return true;
  }());
  if (!await(dev.navigate(tab, srv::NavAction::reload()))) return false;
  return gui_testing::spin_until([&] {
    auto st = await(pages->page_state(tab));
    return st && !st->loading;
  });
}

}  // namespace

// What the settings and the drawer's watch say decides what the tab carries and
// which stores each drain reaches: the hub only keeps requests and console lines
// an agent may read, the feed only keeps everything for a full capture.
TEST(DevmodePages, TheSettingsAndTheWatchDecideWhatEachStoreReceives) {
  gui_testing::FixtureServer pages;
  // The external script gives every load a subresource, which later shows up as a resource entry
  // in the hub and as a Script row in the feed.
  pages.page("/page", "<!doctype html><title>Rows</title><script src=/lib.js></script>");
  pages.serve("/lib.js", {"window.libLoaded = true;", "text/javascript"});
  pages.page("/api/x", "{}");
  Desktop desk;
  enum class Installed { None, ErrorsOnly, Full };
  // The three flags after the tab name are the inputs; everything from installed onwards is the
  // outcome expected for that combination.
  struct Row {
    const char* tab;
    bool enabled, shared, watched;
    Installed installed;
    bool hub_log;        // the hub keeps the finished request and the console line
    bool feed_full;      // the feed keeps the request, the line and the resource rows
    bool hub_resources;  // the hub keeps the resource timing entries
    bool hub_perf;       // the perf book gets the document's record
    bool error_group;    // the throw becomes a group in the inbox
  };
  // Sharing and watching both install the full script but feed different stores. f-watched fills
  // the feed and leaves the hub's logs empty, while f-shared fills both. f-errors gets only its
  // error group. f-off-watched shows that a watch installs the full script even when the settings
  // are disabled.
  const Row rows[] = {
      {"f-shared", true, true, false, Installed::Full, true, true, true, true, true},
      {"f-watched", true, false, true, Installed::Full, false, true, false, false, true},
      {"f-errors", true, false, false, Installed::ErrorsOnly, false, false, false, false, true},
      {"f-off-watched", false, false, true, Installed::Full, false, true, false, false, true},
      {"f-off", false, false, false, Installed::None, false, false, false, false, false},
  };
  // Every row opens its own tab id, and all stores are queried by that id, so the counts of one
  // row cannot mix with those of another.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tab);
    const std::string tab = row.tab;
    ASSERT_TRUE(desk.open(tab, pages.url("/page")));
    devtools::policy::Settings settings;
    settings.enabled = row.enabled;
    auto pages_of_dev = orvane_desktop::devmode_pages();
    auto dev = std::make_shared<devmode::DevMcp>(devmode::Places{}, settings, pages_of_dev);
    ASSERT_TRUE(dev->set_tab_shared(tab, row.shared));
    if (row.watched) {
      ASSERT_TRUE(dev->set_watched(tab, true));
    }
    // The tab was first loaded before this developer-mode object existed. Reloading after the
    // flags are set gives the document its script from the start, so the load of /lib.js and the
    // performance record belong to the setup under test.
    ASSERT_TRUE(reload(*dev, tab));
    auto installed = dev->capture_installed(tab);
    // No value means that no script is installed; otherwise its full flag separates the two
    // remaining states.
    EXPECT_EQ(installed ? (installed->full ? Installed::Full : Installed::ErrorsOnly) : Installed::None, row.installed);
    // This is compared with hub_log and not with the installed script. For f-watched the script is
    // full, yet capture_full must be false and feed_full true, because the watch serves the feed
    // alone.
    EXPECT_EQ(dev->capture_full(tab), row.hub_log);
    EXPECT_EQ(dev->feed_full(tab), row.feed_full);
    if (row.installed != Installed::None) {
      // Installation may lag behind the reload, so a script that should be there is polled for.
      ASSERT_TRUE(gui_testing::spin_until([&] { return has_capture_object(*dev, tab); }));
    } else {
      EXPECT_FALSE(has_capture_object(*dev, tab));
    }
    // One fetch, one console line and one uncaught throw are made in every row, even where nothing
    // should be kept, so the zero counts below are tested against real events.
    ASSERT_TRUE(in_page(*dev, tab,
                        "fetch('/api/x'); console.log('row line'); setTimeout(() => { throw new "
                        "Error('row fault'); }, 0); return null;"));
    auto hub = dev->hub();
    auto fetches = [&] {
      size_t n = 0;
      for (const auto& e : hub->network(tab, {}).first) n += e.kind == devtools::capture::NetKind::Fetch;
      return n;
    };
    auto hub_resources = [&] {
      size_t n = 0;
      for (const auto& e : hub->network(tab, {}).first)
        n += e.kind == devtools::capture::NetKind::Resource && e.url == pages.url("/lib.js");
      return n;
    };
    // Pending rows are skipped, so a request counts only once the feed has it as finished.
    auto feed_rows = [&](devtools::feed::RequestKind kind) {
      size_t n = 0;
      for (const auto& r : hub->feed().network(tab, 0).first) n += r.kind == kind && !r.pending;
      return n;
    };
    auto groups = [&] { return hub->errors().list(tab, 0).groups.size(); };
    // Drains until everything the row expects has arrived (a watch drains in
    // the background too), then once more so nothing late is missed.
    gui_testing::spin_until(
        [&] {
          // Each clause reads as "not expected, or already arrived". For f-errors only the group
          // count can hold the wait up, and for f-off the first drain is enough. A store that
          // stays empty ends the wait after ten seconds, and the expectations below then name it.
          refresh(*dev, tab);
          return (!row.error_group || groups() == 1) && (!row.hub_log || fetches() == 1) &&
                 (!row.hub_resources || hub_resources() >= 1) &&
                 (!row.feed_full ||
                  (feed_rows(devtools::feed::RequestKind::Fetch) == 1 &&
                   feed_rows(devtools::feed::RequestKind::Script) >= 1 && !hub->feed().perf(tab, 0).first.empty())) &&
                 (!row.hub_perf || !hub->perf(tab).empty());
        },
        std::chrono::seconds(10));
    refresh(*dev, tab);

    EXPECT_EQ(groups(), row.error_group ? 1u : 0u);
    if (row.error_group) {
      EXPECT_EQ(hub->errors().list(tab, 0).groups[0].message, "Error: row fault");
    }
    EXPECT_EQ(fetches(), row.hub_log ? 1u : 0u);
    size_t lines = 0;
    // Lines are matched by their text, so other console output from the page does not disturb the
    // count.
    for (const auto& e : hub->console(tab, {}).first) lines += e.text == "row line";
    EXPECT_EQ(lines, row.hub_log ? 1u : 0u);
    // Only presence is compared for timing entries, whereas the fetch and the console line must
    // appear exactly once.
    EXPECT_EQ(hub_resources() >= 1, row.hub_resources);
    EXPECT_EQ(!hub->perf(tab).empty(), row.hub_perf);
    EXPECT_EQ(feed_rows(devtools::feed::RequestKind::Fetch), row.feed_full ? 1u : 0u);
    EXPECT_EQ(feed_rows(devtools::feed::RequestKind::Script) >= 1, row.feed_full);
    EXPECT_EQ(hub->feed().console(tab, 0).first.empty(), !row.feed_full);
    EXPECT_EQ(hub->feed().perf(tab, 0).first.empty(), !row.feed_full);
    // The feed gets the reload's navigation mark whenever the page has a script.
    EXPECT_EQ(hub->feed().navigations(tab, 0).empty(), row.installed == Installed::None);
  }
}

// Four throws from a mapped script on the page's own loopback origin: one cycle
// resolves three of the new groups to the original source with its lines, the
// fourth when a later drain changes it again.
TEST(DevmodePages, APageErrorResolvesThroughTheScriptsSourceMap) {
  gui_testing::FixtureServer pages;
  pages.page("/mapped", "<!doctype html><title>Mapped</title><script src=/app.js></script>");
  // Each function has a line of its own, so the generated line number alone tells which one threw.
  // As declarations in a classic script they are globals, which lets the test start them by name
  // later.
  pages.serve("/app.js", {"function one() { throw new Error('first fault'); }\n"
                          "function two() { throw new Error('second fault'); }\n"
                          "function three() { throw new Error('third fault'); }\n"
                          "function four() { throw new Error('fourth fault'); }\n"
                          "//# sourceMappingURL=app.js.map\n",
                          "text/javascript"});
  std::vector<std::string> original;
  for (int line = 1; line <= 16; ++line) original.push_back(fmt::format("// line {}", line));
  const char* names[] = {"one", "first", "two", "second", "three", "third", "four", "fourth"};
  for (int i = 0; i < 4; ++i)
    original[11 + i] =
        fmt::format("export function {}(): never {{ throw new Error('{} fault'); }}", names[2 * i], names[2 * i + 1]);
  std::string content;
  for (const auto& l : original) content += l + "\n";
  // Generated lines 1 to 4 start at column 0 of original lines 12 to 15.
  Json map{{"version", 3},
           {"file", "app.js"},
           {"sources", Json::array({"src/app.ts"})},
           {"sourcesContent", Json::array({content})},
           {"names", Json::array()},
           {"mappings", "AAWA;AACA;AACA;AACA"}};
  pages.serve("/app.js.map", {map.dump(), "application/json"});

  Desktop desk;
  const std::string tab = "m1";
  ASSERT_TRUE(desk.open(tab, pages.url("/mapped")));
  devtools::policy::Settings settings;
  settings.enabled = true;
  auto dev = std::make_shared<devmode::DevMcp>(devmode::Places{}, settings, orvane_desktop::devmode_pages());
  ASSERT_TRUE(dev->set_tab_shared(tab, true));
  ASSERT_TRUE(reload(*dev, tab));
  ASSERT_TRUE(gui_testing::spin_until([&] { return has_capture_object(*dev, tab); }));
  auto hub = dev->hub();
  auto groups = [&] { return hub->errors().list(tab, 0).groups; };
  ASSERT_TRUE(in_page(*dev, tab, "for (const f of [one, two, three, four]) setTimeout(f, 0); return null;"));
  gui_testing::spin_for(std::chrono::milliseconds(300));  // all four throws land in one drain
  refresh(*dev, tab);
  ASSERT_EQ(groups().size(), 4u);

  // Links each group's message, which includes the error's type, to the line of the original
  // source that threw it.
  const std::map<std::string, uint32_t> line_of{
      {"Error: first fault", 12}, {"Error: second fault", 13}, {"Error: third fault", 14}, {"Error: fourth fault", 15}};
  // An ASSERT in here leaves only this lambda, so the remaining groups are still checked. The
  // trace adds the message that tells them apart.
  auto check_resolved = [&](const devtools::errors::ErrorGroup& g) {
    SCOPED_TRACE(g.message);
    ASSERT_TRUE(g.source);
    EXPECT_EQ(g.source->url, pages.url("/app.js"));
    ASSERT_TRUE(g.source->resolved);
    const auto& r = *g.source->resolved;
    const uint32_t line = line_of.at(g.message);
    EXPECT_EQ(r.file, pages.url("/src/app.ts"));  // the map's source, resolved against the map's URL
    EXPECT_EQ(r.line, line);
    EXPECT_EQ(r.col, 1u);
    EXPECT_EQ(r.snippetStart, line - 1);
    EXPECT_EQ(r.snippet, (std::vector<std::string>{original[line - 2], original[line - 1], original[line]}));
  };
  // Messages of waiting groups are joined together. With exactly one waiting, the text is a key of
  // line_of; with none or several it is not, and the assertion below fails.
  std::string unresolved;
  for (const auto& g : groups()) {
    if (g.source && g.source->resolved)
      check_resolved(g);
    else
      unresolved += g.message;
  }
  ASSERT_EQ(line_of.count(unresolved), 1u) << "one group waits, not: " << unresolved;

  // Which group was left over is not assumed. Its message is translated back into the function
  // that has to throw again.
  const std::string fn = unresolved == "Error: first fault"    ? "one"
                         : unresolved == "Error: second fault" ? "two"
                         : unresolved == "Error: third fault"  ? "three"
                                                               : "four";
  // Throwing the same error again changes the waiting group, whose count goes from 1 to 2, and so
  // gives a later drain a reason to resolve it.
  ASSERT_TRUE(in_page(*dev, tab, "setTimeout(" + fn + ", 0); return null;"));
  // The wait is on the count alone. Whether the group was also resolved is left to the final loop,
  // which requires it of all four.
  ASSERT_TRUE(gui_testing::spin_until([&] {
    refresh(*dev, tab);
    for (const auto& g : groups())
      if (g.message == unresolved) return g.count == 2;
    return false;
  }));
  for (const auto& g : groups()) check_resolved(g);
}

// The engine's own performance snapshot, with each vital set at and just past
// its thresholds, rates as the web-vitals thresholds say once times are rounded
// to a tenth of a millisecond and scores to four decimals.
TEST(DevmodePages, TheEnginesVitalsRateAtTheirThresholds) {
  gui_testing::FixtureServer pages;
  pages.page("/vitals", "<!doctype html><title>Vitals</title><h1>Measured</h1><p>Some text to paint.</p>");
  Desktop desk;
  const std::string tab = "v1";
  ASSERT_TRUE(desk.open(tab, pages.url("/vitals")));
  auto dev_pages = orvane_desktop::devmode_pages();
  Json snapshot;
  // A failed call, an unreadable answer or a missing perf member just leads to another poll. A
  // snapshot still in the loading phase is refused as well, because its timings may be incomplete.
  ASSERT_TRUE(gui_testing::spin_until([&] {
    auto answer = await(dev_pages->call_isolated(tab, "drainResources", "{}", std::chrono::seconds(3)));
    if (!answer) return false;
    auto value = engine::scripts::parse_op_result(*answer);
    if (!value || !value->is_object() || !value->contains("perf")) return false;
    snapshot = (*value)["perf"];
    return snapshot.is_object() && snapshot.value("phase", "") != "loading";
  }));
  // Taken once, so the first parse and every case below use the same current time.
  const int64_t now = srv::now_ms();
  auto record = devtools::perf::parse_perf(&snapshot, now);
  ASSERT_TRUE(record) << snapshot.dump();
  // The engine times the document request; a vital whose entry type it does
  // not list is unsupported, whatever value the snapshot holds.
  using devtools::perf::MetricStatus;
  EXPECT_TRUE(record->support.navigation) << snapshot.dump();
  EXPECT_EQ(record->vitals.ttfb.status, MetricStatus::Measured) << snapshot.dump();
  const std::pair<bool, const devtools::perf::Vital*> supported[] = {{record->support.paint, &record->vitals.fcp},
                                                                     {record->support.lcp, &record->vitals.lcp},
                                                                     {record->support.cls, &record->vitals.cls},
                                                                     {record->support.inp, &record->vitals.inp}};
  // Each vital is Unsupported exactly when its entry type is not listed. Nothing demands that a
  // supported one was measured, since this page may simply have produced no such entry.
  for (const auto& [listed, vital] : supported) EXPECT_EQ(vital->status == MetricStatus::Unsupported, !listed);

  using devtools::perf::Rating;
  struct Case {
    const char* field;  // the snapshot's member; "ttfb" sits in "nav"
    const char* type;   // the entry type that governs it
    double sent;
    double value;
    Rating rating;
  };
  // A limit itself belongs to the better rating, and rounding comes before rating. 800.04 becomes
  // 800 and is Good, while 800.06 becomes 800.1 and needs improvement. For cls, 0.10004 becomes
  // 0.1 and stays Good, while 0.10006 becomes 0.1001 and does not.
  const Case cases[] = {
      {"ttfb", "navigation", 800, 800, Rating::Good},
      {"ttfb", "navigation", 800.04, 800, Rating::Good},
      {"ttfb", "navigation", 800.06, 800.1, Rating::NeedsImprovement},
      {"ttfb", "navigation", 1800, 1800, Rating::NeedsImprovement},
      {"ttfb", "navigation", 1800.06, 1800.1, Rating::Poor},
      {"fcp", "paint", 1800, 1800, Rating::Good},
      {"fcp", "paint", 1800.06, 1800.1, Rating::NeedsImprovement},
      {"fcp", "paint", 3000, 3000, Rating::NeedsImprovement},
      {"fcp", "paint", 3000.06, 3000.1, Rating::Poor},
      {"lcp", "largest-contentful-paint", 2500, 2500, Rating::Good},
      {"lcp", "largest-contentful-paint", 2500.04, 2500, Rating::Good},
      {"lcp", "largest-contentful-paint", 2500.06, 2500.1, Rating::NeedsImprovement},
      {"lcp", "largest-contentful-paint", 4000, 4000, Rating::NeedsImprovement},
      {"lcp", "largest-contentful-paint", 4000.1, 4000.1, Rating::Poor},
      {"cls", "layout-shift", 0.1, 0.1, Rating::Good},
      {"cls", "layout-shift", 0.10004, 0.1, Rating::Good},
      {"cls", "layout-shift", 0.10006, 0.1001, Rating::NeedsImprovement},
      {"cls", "layout-shift", 0.25, 0.25, Rating::NeedsImprovement},
      {"cls", "layout-shift", 0.25006, 0.2501, Rating::Poor},
      {"inp", "event", 200, 200, Rating::Good},
      {"inp", "event", 200.06, 200.1, Rating::NeedsImprovement},
      {"inp", "event", 500, 500, Rating::NeedsImprovement},
      {"inp", "event", 500.06, 500.1, Rating::Poor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.field, c.sent));
    // Each case edits its own copy, so a value or type added for one vital does not reach the next
    // case.
    Json s = snapshot;
    if (!s["types"].is_array()) s["types"] = Json::array();
    bool listed = false;
    // The type is added only when the engine did not list it. Without it the vital would come out
    // as unsupported and its rating could not be tested on such an engine.
    for (const auto& t : s["types"]) listed = listed || (t.is_string() && t.get<std::string>() == c.type);
    if (!listed) s["types"].push_back(c.type);
    const std::string field = c.field;
    if (field == "ttfb") {
      if (!s["nav"].is_object()) s["nav"] = Json::object();
      s["nav"]["ttfb"] = c.sent;
    } else {
      s[field] = c.sent;
    }
    // The test performs no input on the page, so the inp cases also report one interaction to go
    // with the value they send.
    if (field == "inp") s["interactions"] = 1;
    auto r = devtools::perf::parse_perf(&s, now);
    ASSERT_TRUE(r);
    const devtools::perf::Vital& v = field == "ttfb"  ? r->vitals.ttfb
                                     : field == "fcp" ? r->vitals.fcp
                                     : field == "lcp" ? r->vitals.lcp
                                     : field == "cls" ? r->vitals.cls
                                                      : r->vitals.inp;
    EXPECT_EQ(v.status, MetricStatus::Measured);
    ASSERT_TRUE(v.value);
    // The comparison allows a difference of a few last binary digits, which rounding to a value
    // such as 800.1 can leave behind.
    EXPECT_DOUBLE_EQ(*v.value, c.value);
    EXPECT_EQ(v.rating, c.rating);
  }
}
