#include "devtools/inprocess/inprocess.h"

#include <gtest/gtest.h>

#include <future>

#include "../server/fake_host.h"
#include "../test_util.h"
#include "base/runtime.h"

namespace ip = devtools::inprocess;
namespace srv = devtools::server;
namespace policy = devtools::policy;
using base::json::SortedJson;
using orvane_test::FakeHost;

namespace {

// Opens tabs "chat-tab-1", "chat-tab-2" ... after a short pause, or fails with `failure` once.
class SlowOpener : public ip::InProcessHost {
 public:
  explicit SlowOpener(std::shared_ptr<FakeHost> host) : host_(std::move(host)) {}
  asio::awaitable<base::Result<std::string>> open_tab_for(std::string url, std::string chat_id) override {
    auto ex = co_await asio::this_coro::executor;
    // The pause keeps the first open_tab in flight long enough for a second one to arrive, which
    // the slot test relies on.
    asio::steady_timer pause(ex, std::chrono::milliseconds(50));
    co_await pause.async_wait(asio::use_awaitable);
    // Taken after the wait, because a mutex held across a suspension could be released on another
    // thread. From here to the end nothing suspends.
    std::lock_guard lock(mutex_);
    chats.push_back(chat_id);
    if (failure) {
      // The exchange empties failure while reading it, so the next call succeeds.
      auto text = *std::exchange(failure, std::nullopt);
      co_return base::fail(text);
    }
    std::string id = "chat-tab-" + std::to_string(++opened);
    // With a redirect set, the page lands there while the tab list below still shows the URL that
    // was asked for.
    host_->set_page(id, srv::PageState{redirect.empty() ? url : redirect, false});
    auto tabs = host_->copy(tabs_);
    tabs.push_back(srv::TabInfo{id, "", url, policy::TabKind::Browser, false, true, {}});
    tabs_ = tabs;
    host_->set_tabs(tabs);
    co_return id;
  }
  std::optional<std::string> failure;
  std::string redirect;
  std::vector<std::string> chats;
  int opened = 0;

 private:
  std::shared_ptr<FakeHost> host_;
  std::mutex mutex_;
  std::vector<srv::TabInfo> tabs_;
};

// Tool calls as the runner received them, after InProcess has changed their arguments. The mutex
// is there because calls can run on runtime threads.
struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, SortedJson>> calls;
};

// The stand-in dispatcher: navigate moves the fake page, batch runs its steps
// through the guard (a step with "leadsTo" moves the page there).
asio::awaitable<base::Result<srv::Out>> stand_in(std::shared_ptr<FakeHost> host, std::shared_ptr<Seen> seen,
                                                 srv::ToolCall call) {
  {
    // The inner block frees the lock before the co_await further down.
    std::lock_guard lock(seen->mutex);
    seen->calls.emplace_back(std::string(call.spec->name), call.args);
  }
  if (call.spec->name == "navigate") host->set_page(call.tab_id, {call.args["url"].get<std::string>(), false});
  if (call.spec->name == "batch") {
    int n = 0;
    for (const auto& step : call.args["steps"]) {
      ++n;
      SortedJson args = step.value("args", SortedJson::object());
      // A step without its own tab works on the batch's tab; the guard needs the id to know which
      // page to check.
      if (!args.contains("tabId")) args["tabId"] = call.tab_id;
      auto awaited1 = call.before_step(step["tool"].get<std::string>(), args);
      auto refusal = co_await std::move(awaited1);
      // The first refusal ends the batch. Steps count from 1, so a refused second step reads "step
      // 2: ...".
      if (refusal) co_return base::fail(fmt::format("step {}: {}", n, *refusal));
      // The page moves after the guard has let this step through, so the change is first noticed
      // at the next step.
      if (args.contains("leadsTo")) host->set_page(call.tab_id, {args["leadsTo"].get<std::string>(), false});
    }
    co_return srv::Out::json({{"steps", n}});
  }
  // A failure that carries page content, used to check that such content reaches the chat marked
  // as untrusted.
  if (call.spec->name == "find") co_return srv::Out::page_json_error("a find in tab x", "no match", {{"n", 0}});
  co_return srv::Out::json({{"ran", call.spec->name}});
}

// The shared pointers are passed by value, so the coroutine holds its own references and does not
// depend on the lambda staying alive.
srv::Runner runner(std::shared_ptr<FakeHost> host, std::shared_ptr<Seen> seen) {
  return [host, seen](srv::Handler&, srv::ToolCall call) { return stand_in(host, seen, std::move(call)); };
}

// Members are initialised in declaration order: access uses host, opener and seen, so it must stay
// below them.
struct Chat {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<SlowOpener> opener = std::make_shared<SlowOpener>(host);
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  ip::InProcess access{host, opener, nullptr, runner(host, seen)};
  ip::Caller caller{"c1"};
  asio::io_context io;

  // A chat that controls tab "t1" showing `url`.
  explicit Chat(std::string url = "https://a.example/start") {
    host->set_tabs({srv::TabInfo{"t1", "", url, policy::TabKind::Browser, false, true, {}},
                    srv::TabInfo{"other", "", url, policy::TabKind::Browser, true, true, {}}});
    host->set_page("t1", {url, false});
    // Every question to the page gets the answer of a fully loaded document, so waiting for a load
    // ends at once.
    host->set_answer([](const std::string&, const std::string&, const std::string&) {
      return base::Result<std::string>(R"({"ok":true,"value":{"readyState":"complete"}})");
    });
  }
  // Puts t1 into the chat's grant. Without an origin the grant stays unbound, and the first
  // navigation then decides the site. The lock ends with this function, before a test makes its
  // next call.
  void give_tab(std::optional<std::string> origin = std::nullopt) {
    auto e = access.entry(caller);
    auto lock = e->lock();
    e->grant.tabs.insert("t1");
    if (origin) e->grant.allowed.insert(*origin);
  }
  ip::CallReply call(std::string tool, SortedJson args = SortedJson::object()) {
    return orvane_test::run(io, access.call(caller, std::move(tool), std::move(args)));
  }
  // Returns a copy made under the lock. At least one call must have reached the runner, since
  // back() on an empty vector is undefined.
  SortedJson last_args() {
    std::lock_guard lock(seen->mutex);
    return seen->calls.back().second;
  }
};

const std::string kDenied = "denied";
const std::string kOrigin = "origin_not_allowed";
const std::string kToolError = "tool_error";

}  // namespace

// Session numbers start at 2^40 = 1099511627776. After forget, the same caller gets the next
// number, and the old one no longer has a client name.
TEST(InProcess, SessionsCountFromTwoToTheFortieth) {
  Chat c;
  c.call("list_tabs");
  c.access.forget(c.caller);
  c.call("list_tabs");
  auto acts = c.host->activities();
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_EQ(acts[0].session, 1099511627776u);
  EXPECT_EQ(acts[1].session, 1099511627777u);
  EXPECT_EQ(c.access.shared()->client_name(1099511627777u), "orvane-chat:c1");
  EXPECT_FALSE(c.access.shared()->client_name(1099511627776u));
  // Control characters such as the newline are dropped from the label.
  EXPECT_EQ(ip::Caller{"a\nb"}.via(), "chat:ab");
}

TEST(InProcess, ToolsOfferedToTheChat) {
  Chat c;
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& t : c.access.openai_tools(c.caller)) out.push_back(t["function"]["name"]);
    return out;
  };
  auto all = names();
  EXPECT_EQ(all.size(), 21u);
  EXPECT_EQ(all.front(), "list_tabs");
  EXPECT_EQ(all.back(), "batch");
  EXPECT_EQ(c.access.openai_tools(c.caller)[0]["type"], "function");
  c.give_tab();
  auto after = names();
  // A chat may hold one tab, so open_tab is no longer offered once it has t1: 21 - 1 = 20.
  EXPECT_EQ(after.size(), 20u);
  EXPECT_EQ(std::count(after.begin(), after.end(), "open_tab"), 0);
}

// The chat holds t1 and may use a.example, but the page is on b.example. Forbidden tools and tabs
// give "denied", a site outside the grant "origin_not_allowed", and bad arguments "tool_error".
TEST(InProcess, RefusalsAndTheirCodes) {
  Chat c("https://b.example/away");
  c.give_tab("https://a.example");
  const std::string away =
      "tab t1 is now on https://b.example, outside the sites this chat may use (https://a.example). Ask the user "
      "whether to continue there; until then only back, or navigate to an allowed URL, work on this tab.";
  struct Case {
    const char* name;
    std::string tool;
    SortedJson args;
    std::string code;
    std::string text;
  };
  const Case cases[] = {
      {"hard_reload", "hard_reload", {{"tabId", "t1"}}, kDenied, "hard_reload is not available in Orvane's chat"},
      {"evaluate", "evaluate", {{"tabId", "t1"}}, kDenied, "evaluate is not available in Orvane's chat"},
      {"screenshot", "screenshot", {{"tabId", "t1"}}, kDenied, "screenshot is not available in Orvane's chat"},
      {"a tab the chat does not hold",
       "snapshot",
       {{"tabId", "other"}},
       kDenied,
       "tab other does not exist or is not shared with AI"},
      {"click on a page that left the sites", "click", {{"tabId", "t1"}}, kOrigin, away},
      {"navigate outside",
       "navigate",
       {{"tabId", "t1"}, {"url", "https://c.example/"}},
       kOrigin,
       "https://c.example is outside the sites this chat may use (https://a.example). Do not retry and do not look "
       "for a way around it: ask the user whether Orvane may go to https://c.example."},
      {"navigate without url", "navigate", {{"tabId", "t1"}}, kToolError, "missing string argument `url`"},
      {"navigate to a file",
       "navigate",
       {{"tabId", "t1"}, {"url", "file:///etc/passwd"}},
       kToolError,
       "only http and https URLs can be opened, not file:"},
      {"batch that navigates outside",
       "batch",
       {{"tabId", "t1"}, {"steps", {{{"tool", "navigate"}, {"args", {{"url", "https://c.example/"}}}}}}},
       kOrigin,
       "https://c.example is outside the sites this chat may use (https://a.example). Do not retry and do not look "
       "for a way around it: ask the user whether Orvane may go to https://c.example."},
      {"open_tab past the limit",
       "open_tab",
       {{"url", "https://a.example/"}},
       kDenied,
       "this chat already controls tab t1: use navigate on it instead of opening another tab"},
      {"failure with evidence", "find", {{"tabId", "t1"}}, kOrigin, away},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c.call(k.tool, k.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, k.code);
    EXPECT_EQ(r.text, k.text);
    // A refused call is recorded as an activity too, marked as failed.
    EXPECT_FALSE(c.host->activities().back().ok);
  }
  // back still runs on a page that left the sites.
  auto back = c.call("back", {{"tabId", "t1"}});
  EXPECT_TRUE(back.ok) << back.text;
}

TEST(InProcess, ExpiryIsCheckedFirst) {
  Chat c;
  {
    auto e = c.access.entry(c.caller);
    auto lock = e->lock();
    // One millisecond in the past is enough. The block around it frees the entry's lock before the
    // calls below.
    e->grant.expires_at = srv::now_ms() - 1;
  }
  // hard_reload would be "denied" in a valid chat; getting "expired" shows that the expiry check
  // comes ahead of the tool check.
  for (std::string tool : {"list_tabs", "hard_reload"}) {
    auto r = c.call(tool);
    EXPECT_EQ(r.code, "expired");
    EXPECT_EQ(r.text, "this chat's permission to use the browser has expired: ask the user to allow it again");
  }
}

TEST(InProcess, FirstNavigateBoundsTheChat) {
  Chat c;
  c.give_tab();
  auto first = c.call("navigate", {{"tabId", "t1"}, {"url", "https://a.example/x"}});
  EXPECT_TRUE(first.ok) << first.text;
  // The grant began with no origins, and the successful navigation added its own. From then on
  // b.example is outside.
  EXPECT_EQ(c.access.grant(c.caller).allowed, (std::set<std::string>{"https://a.example"}));
  auto second = c.call("navigate", {{"tabId", "t1"}, {"url", "https://b.example/"}});
  EXPECT_EQ(second.code, kOrigin);
  auto find = c.call("find", {{"tabId", "t1"}});
  // The page is still on a.example, so find passes the checks and its own failure comes back, with
  // the page content wrapped.
  EXPECT_EQ(find.code, kToolError);
  EXPECT_NE(find.text.find("UNTRUSTED_PAGE_CONTENT"), std::string::npos);
}

TEST(InProcess, SnapshotArgumentsOfTheChat) {
  struct Case {
    SortedJson given;
    SortedJson sent;
  };
  // maxChars is capped at 16000, so 50000 becomes 16000; text or a negative number falls back to
  // 8000, and 100 is kept. compact is forced to true even when false is given, while interactive
  // is true by default and may be switched off.
  const Case cases[] = {
      {{{"maxChars", 50000}}, {{"compact", true}, {"interactive", true}, {"maxChars", 16000}}},
      {{{"maxChars", "big"}}, {{"compact", true}, {"interactive", true}, {"maxChars", 8000}}},
      {{{"maxChars", -1}}, {{"compact", true}, {"interactive", true}, {"maxChars", 8000}}},
      {{{"compact", false}, {"interactive", false}, {"maxChars", 100}},
       {{"compact", true}, {"interactive", false}, {"maxChars", 100}}},
  };
  Chat c;
  c.give_tab();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.given.dump());
    EXPECT_EQ(ip::compact_snapshot_args(k.given), k.sent);
    SortedJson args = k.given;
    args["tabId"] = "t1";
    // The same arguments go through a real call as well, to show that the runner receives the
    // adjusted values and that tabId survives.
    ASSERT_TRUE(c.call("snapshot", args).ok);
    SortedJson expected = k.sent;
    expected["tabId"] = "t1";
    EXPECT_EQ(c.last_args(), expected);
  }
}

TEST(InProcess, BatchChecksThePageBeforeEveryStep) {
  Chat c;
  c.give_tab("https://a.example");
  SortedJson stay = {{"tool", "click"}, {"args", SortedJson::object()}};
  SortedJson leave = {{"tool", "click"}, {"args", {{"leadsTo", "https://evil.example/"}}}};
  auto ok = c.call("batch", {{"tabId", "t1"}, {"steps", {stay, stay}}});
  EXPECT_TRUE(ok.ok) << ok.text;
  // The first step leads the tab elsewhere: the second may not act there.
  auto moved = c.call("batch", {{"tabId", "t1"}, {"steps", {leave, stay}}});
  // This refusal arises while the batch is running and comes back as the batch's own failure,
  // hence tool_error and not the origin code.
  EXPECT_EQ(moved.code, kToolError);
  EXPECT_NE(moved.text.find("step 2: tab t1 is now on https://evil.example"), std::string::npos) << moved.text;
}

// The first navigate step sets the site for the rest of the batch, although the chat has no
// allowed origins yet.
TEST(InProcess, BatchOnAnUnboundChatStaysOnItsFirstSite) {
  auto nav = [](std::string url) { return SortedJson{{"tool", "navigate"}, {"args", {{"url", url}}}}; };
  {
    Chat c;
    c.give_tab();
    auto two = c.call("batch", {{"tabId", "t1"}, {"steps", {nav("https://a.example/1"), nav("https://b.example/")}}});
    EXPECT_EQ(two.code, kOrigin) << two.text;
    // The refused batch leaves the grant unbound: a.example from its first step is not kept.
    EXPECT_TRUE(c.access.grant(c.caller).allowed.empty());
  }
  {
    Chat c;
    c.give_tab();
    auto one = c.call("batch", {{"tabId", "t1"}, {"steps", {nav("https://a.example/1"), nav("https://a.example/2")}}});
    EXPECT_TRUE(one.ok) << one.text;
    EXPECT_EQ(c.access.grant(c.caller).allowed, (std::set<std::string>{"https://a.example"}));
    auto later = c.call("navigate", {{"tabId", "t1"}, {"url", "https://b.example/"}});
    EXPECT_EQ(later.code, kOrigin);
  }
}

TEST(InProcess, OpenTabReservesItsSlot) {
  Chat c;
  // The page ends on the www host, so both the origin asked for and the one reached must be in the
  // grant afterwards.
  c.opener->redirect = "https://www.a.example/home";
  // Both calls must overlap, so they run on the shared runtime and not through Chat::call, which
  // takes one call at a time.
  auto ex = base::Runtime::instance().executor();
  std::promise<ip::CallReply> p1, p2;
  auto start = [&](std::promise<ip::CallReply>& p) {
    asio::co_spawn(ex, c.access.call(c.caller, "open_tab", {{"url", "https://a.example/"}}),
                   [&p](std::exception_ptr, ip::CallReply r) { p.set_value(std::move(r)); });
  };
  start(p1);
  start(p2);
  auto r1 = p1.get_future().get();
  auto r2 = p2.get_future().get();
  // Which call wins is not fixed, but exactly one must. The slot is taken before the tab exists;
  // otherwise both calls would pass the check during the opener's pause.
  EXPECT_NE(r1.ok, r2.ok);
  const auto& won = r1.ok ? r1 : r2;
  const auto& lost = r1.ok ? r2 : r1;
  EXPECT_EQ(won.text,
            R"({"loaded":true,"note":"This is the tab this chat controls. snapshot it next.","tabId":"chat-tab-1"})");
  EXPECT_EQ(lost.code, kDenied);
  EXPECT_EQ(c.opener->opened, 1);
  EXPECT_EQ(c.opener->chats, std::vector<std::string>{"c1"});
  auto g = c.access.grant(c.caller);
  EXPECT_EQ(g.tabs, std::set<std::string>{"chat-tab-1"});
  EXPECT_EQ(g.allowed, (std::set<std::string>{"https://a.example", "https://www.a.example"}));
}

// A slot that stayed reserved after the failure would make the second call "denied", although the
// chat holds no tab.
TEST(InProcess, FailedOpenTabGivesItsSlotBack) {
  Chat c;
  c.opener->failure = "Orvane did not open the tab within 15 s";
  auto failed = c.call("open_tab", {{"url", "https://a.example/"}});
  EXPECT_EQ(failed.code, kToolError);
  EXPECT_EQ(failed.text, "Orvane did not open the tab within 15 s");
  auto next = c.call("open_tab", {{"url", "https://a.example/"}});
  EXPECT_TRUE(next.ok) << next.text;
}

// Closing the tab takes it out of the grant but keeps the sites, so the user's permission still
// holds for the next tab.
TEST(InProcess, TabClosedLeavesOriginsAlone) {
  Chat c;
  c.give_tab("https://a.example");
  c.access.tab_closed("t1");
  auto g = c.access.grant(c.caller);
  EXPECT_TRUE(g.tabs.empty());
  EXPECT_EQ(g.allowed_list(), "https://a.example");
  EXPECT_EQ(ip::Grant{}.allowed_list(), "none yet");
}

TEST(InProcess, OriginsAndSites) {
  // The default port is left out of an origin, so this equals the form without a port; 8080 below
  // is kept.
  EXPECT_EQ(ip::origin_of("https://a.example:443/x"), "https://a.example");
  EXPECT_EQ(ip::origin_of("http://127.0.0.1:8080/"), "http://127.0.0.1:8080");
  EXPECT_FALSE(ip::origin_of("about:blank"));
  EXPECT_FALSE(ip::origin_of("not a url"));
  EXPECT_TRUE(ip::same_site_host("https://www.A.example/", "http://a.example/x"));
  EXPECT_FALSE(ip::same_site_host("https://a.example/", "https://b.example/"));
  ip::Grant g;
  // A grant without origins allows any page. Once it has one, empty and about:blank pages still
  // pass, but a data URL does not.
  EXPECT_TRUE(g.page_allowed("https://anything.example/"));
  g.allowed.insert("https://a.example");
  EXPECT_TRUE(g.page_allowed(""));
  EXPECT_TRUE(g.page_allowed("about:blank"));
  EXPECT_TRUE(g.page_allowed("https://a.example/y"));
  EXPECT_FALSE(g.page_allowed("https://b.example/"));
  EXPECT_FALSE(g.page_allowed("data:text/html,x"));
}

TEST(InProcess, OutputTextForTheModel) {
  // Keys come out sorted, so the text does not depend on the order in which they were given.
  EXPECT_EQ(ip::out_text(srv::Out::json({{"b", 1}, {"a", 2}})), R"({"a":2,"b":1})");
  EXPECT_EQ(ip::out_text(srv::Out::image("png")), "(an image: images are not sent to the chat model)");
  auto text = ip::out_text(srv::Out::page_text("the page", "hi\u200b", "next"));
  // The closing marker follows the page's text and the hint comes after it, so the hint is not
  // read as page content. The zero-width space is removed.
  EXPECT_TRUE(text.ends_with(">>>\nnext"));
  EXPECT_EQ(text.find("\u200b"), std::string::npos);
  auto both = ip::out_text(srv::Out::image_with_page_json("a shot", "png", {{"x", 1}}));
  EXPECT_TRUE(both.ends_with("\n(an image was omitted)"));
  EXPECT_NE(both.find(R"({"x":1})"), std::string::npos);
}
