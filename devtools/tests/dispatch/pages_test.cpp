// Routing and the tab and page-reading arms over the fake host.
#include <gtest/gtest.h>

#include "devtools/capture/drain.h"
#include "devtools/feed/feed.h"
#include "devtools/hub/hub.h"
#include "devtools/perf/text.h"
#include "fixture.h"

namespace orvane_test {
namespace {

// Each expected message is put together from the tool's own name and the table's second column, so
// a further unavailable tool needs only a new row. run_script is the contrast: it fails as well,
// but over its missing `code`, so the call got past the availability check.
TEST(Dispatch, ToolsWithoutAServiceSayWhatTheyNeed) {
  DispatchFixture f;
  struct Case {
    const char* tool;
    const char* needs;
  };
  for (const Case& c : {
           Case{"test_open_in_orvane", "saved tests and projects"},
       }) {
    // ASSERT_FALSE leaves the test if the call succeeds, so error() is read only from a failed
    // result.
    auto got = f.call(c.tool);
    ASSERT_FALSE(got) << c.tool;
    EXPECT_EQ(got.error(), std::string(c.tool) + " is not available in this build of Orvane yet: it needs " + c.needs);
  }
  // run_script has its service: its arguments are read.
  auto script = f.call("run_script");
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error(), "missing string argument `code`");
  // This covers the refused tools and run_script alike: none of these failures may come after a
  // call to the page.
  EXPECT_TRUE(f.page_calls().empty());
}

// The errors tool reads its arguments before the capture and lists the hub's
// Error Inbox as text and JSON; a missing hub is an empty inbox.
TEST(Dispatch, TheErrorsToolListsTheTabsInbox) {
  // the_hub stays unset until the middle of the test, so the refusals and the empty listing both
  // run without a hub. Moving that assignment up would lose this case.
  DispatchFixture f;
  struct Refusal {
    SortedJson args;
    const char* error;
  };
  // One bad entry refuses the whole array, even after the valid `http`. An entry that is not a
  // string is printed as its JSON value, so 7 appears as `7` in the message.
  for (const Refusal& r : {
           Refusal{{{"kinds", "http"}}, "kinds must be an array of kind names"},
           Refusal{{{"kinds", SortedJson::array({"http", "warning"})}},
                   "unknown kind warning: use console, exception, rejection, http, network, slow, resource"},
           Refusal{{{"kinds", SortedJson::array({7})}},
                   "unknown kind 7: use console, exception, rejection, http, network, slow, resource"},
       }) {
    auto got = f.call("errors", r.args);
    ASSERT_FALSE(got) << r.args.dump();
    EXPECT_EQ(got.error(), r.error);
  }
  auto none = f.call("errors");
  ASSERT_TRUE(none) << none.error();
  // get_if gives null when the variant holds another alternative, so the ASSERT below has to come
  // before the pointer is used.
  auto* empty = std::get_if<devtools::server::out::PageTextData>(&none->v);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "(no errors captured in this tab)");
  // The dump is compared as text, so key order and spacing count as well as the values.
  EXPECT_EQ(empty->data.dump(), R"({"groups":[],"hidden":0,"nextSeq":0})");

  f.host->the_hub = std::make_shared<devtools::capture::DevHub>();
  namespace er = devtools::errors;
  // The events differ only in kind and message. Time and page URL are fixed so that they cannot
  // affect which events a filter keeps.
  auto event = [](er::ErrorKind kind, std::string message) {
    er::ErrorEvent e;
    e.kind = kind;
    e.ts = 1000;
    e.message = std::move(message);
    e.pageUrl = "https://shop.test/";
    return e;
  };
  f.host->the_hub->errors().ingest("t1", {event(er::ErrorKind::Exception, "TypeError: x is undefined"),
                                          event(er::ErrorKind::Console, "deprecated call")});
  // The message holds the words "another tab" on purpose: the search at the end of the listing
  // loop looks for them to show that nothing from t2 reaches t1's listing.
  f.host->the_hub->errors().ingest("t2", {event(er::ErrorKind::Exception, "only in another tab")});
  struct Listing {
    SortedJson args;
    std::vector<std::string> kinds;
  };
  // A null `kinds` acts like a missing one and lists both groups, while an empty array selects
  // nothing. A sinceSeq of 1000 lies beyond the two ingested events, so that listing is empty too.
  // Console is expected before exception although the exception comes first in the batch.
  for (const Listing& l : {
           Listing{SortedJson::object(), {"console", "exception"}},
           Listing{{{"kinds", nullptr}}, {"console", "exception"}},
           Listing{{{"kinds", SortedJson::array({"exception"})}}, {"exception"}},
           Listing{{{"kinds", SortedJson::array()}}, {}},
           Listing{{{"sinceSeq", 1000}}, {}},
       }) {
    auto got = f.call("errors", l.args);
    ASSERT_TRUE(got) << got.error();
    auto* out = std::get_if<devtools::server::out::PageTextData>(&got->v);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->label, "the Error Inbox of tab t1 (messages, URLs and labels are page-controlled)");
    std::vector<std::string> kinds;
    for (const auto& g : out->data["groups"]) kinds.push_back(g["kind"].get<std::string>());
    EXPECT_EQ(kinds, l.kinds) << l.args.dump();
    // The rows that list nothing are checked here too, so a caller gets a nextSeq to continue from
    // even after an empty answer.
    EXPECT_NE(out->footer.find("nextSeq="), std::string::npos);
    EXPECT_EQ(out->text.find("another tab"), std::string::npos);
  }
}

// page_performance reads the hub's perf book: the tab's records and the
// earlier loads of the same page, also from other tabs.
TEST(Dispatch, PagePerformanceReadsTheHubsPerfBook) {
  DispatchFixture f;
  // With no hub a navId still gets the ordinary "no record" refusal, with `none` in place of the
  // list of known navIds.
  auto bare = f.call("page_performance", SortedJson{{"navId", 3}});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "no performance record for navId 3 in tab t1 (navIds with one: none)");

  f.host->the_hub = std::make_shared<devtools::capture::DevHub>();
  // All records share one URL, which makes them loads of the same page. They differ in navigation
  // number, id and time, and seq simply follows the navigation number.
  auto record = [](uint64_t nav, std::string tab_doc, int64_t ts) {
    devtools::perf::PerfRecord r;
    r.nav_id = nav;
    r.seq = nav;
    r.url = "https://a.example/";
    r.ts = r.updated_ts = ts;
    r.id = std::move(tab_doc);
    return r;
  };
  // This load in t2 at 1000 is the only one older than t1's navId 1 at 2000. The row that asks for
  // navId 1 and expects a history therefore passes only if loads from other tabs are counted.
  f.host->the_hub->ingest_perf("t2", {record(1, "other", 1000)});
  f.host->the_hub->ingest_perf("t1", {record(1, "d1", 2000), record(2, "d2", 3000)});
  struct Case {
    SortedJson args;
    const char* error;  // none: the answer's record has `nav`
    uint64_t nav;
    bool history;
  };
  // Without arguments the newest record of the tab answers, here navId 2. The refusal for navId 7
  // offers 1 and 2, the numbers of t1. A history of 0 still returns the record but leaves its
  // history empty.
  for (const Case& c : {
           Case{{{"navId", 7}}, "no performance record for navId 7 in tab t1 (navIds with one: 1, 2)", 0, false},
           Case{{{"url", "data:text/html,x"}}, "data:text/html,x is not an http(s) page URL", 0, false},
           Case{SortedJson::object(), nullptr, 2, true},
           Case{{{"navId", 1}}, nullptr, 1, true},
           Case{{{"history", 0}}, nullptr, 2, false},
       }) {
    auto got = f.call("page_performance", c.args);
    // A null `error` marks a row that must succeed. Refused rows stop here because they have no
    // record to look at.
    if (c.error) {
      ASSERT_FALSE(got) << c.args.dump();
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    auto* out = std::get_if<devtools::server::out::PageTextData>(&got->v);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->label, "page performance of tab t1");
    EXPECT_EQ(out->footer, devtools::perf::kRatingsNote);
    EXPECT_EQ(out->data["record"]["navId"].get<uint64_t>(), c.nav) << c.args.dump();
    // Only whether a history exists is compared, not its length. The whole answer is printed on
    // failure to show which loads were found.
    EXPECT_EQ(!out->data["history"].empty(), c.history) << c.args.dump() << out->data.dump();
  }
}

// Without a capture hub the listings answer empty; error_detail checks its id first.
TEST(Dispatch, TelemetryToolsReadTheCapture) {
  DispatchFixture f;
  auto requests = f.call("network_requests");
  ASSERT_TRUE(requests) << requests.error();
  auto* out = std::get_if<devtools::server::out::PageTextData>(&requests->v);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "(no matching requests)");
  EXPECT_EQ(out->label, "network activity of tab t1");
  EXPECT_EQ(out->data.dump(), R"({"entries":[],"nextSince":0})");
  // The level is checked even though there is no capture to filter, so a bad value is refused
  // instead of giving an empty list.
  auto console = f.call("console_messages", SortedJson{{"level", "trace"}});
  ASSERT_FALSE(console);
  EXPECT_EQ(console.error(), "level must be log, info, warn, error or debug (or an array of them)");
  auto stats = f.call("network_stats");
  ASSERT_TRUE(stats);
  // network_stats answers with PageText, without the data part that network_requests has in its
  // PageTextData.
  EXPECT_TRUE(std::get_if<devtools::server::out::PageText>(&stats->v));
  // `xyz` fails on its form alone, before any lookup. The next id has 16 hex digits, so it passes
  // that check and fails only because no such group exists.
  EXPECT_EQ(f.call("error_detail", SortedJson{{"id", "xyz"}}).error(),
            "not an error group id: ids are 16 hex digits, as errors lists them");
  // Upper-case digits are accepted as hex, and the id comes back in the message with its case
  // unchanged.
  EXPECT_EQ(f.call("error_detail", SortedJson{{"id", "0123456789ABCDEF"}}).error(),
            "no error group 0123456789ABCDEF in tab t1 (it may have been cleared or evicted): call errors again");
}

TEST(Dispatch, AnEntryWithoutAnArmIsNotImplemented) {
  DispatchFixture f;
  // The spec is made by hand and passed straight to call_spec, which lets a tool name that no arm
  // handles reach the dispatcher. The answer must be an ordinary failure that names the tool.
  devtools::policy::ToolSpec spec{"frobnicate", "", {}, devtools::policy::ToolGroup::Read, false};
  auto h = f.handler();
  auto got = f.call_spec(*h, &spec, SortedJson::object());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "frobnicate is not implemented");
}

// The three tabs are chosen so that each wider scope adds exactly one: `a` is a shared browser
// tab, `b` an unshared one, and the last is a streaming tab.
TEST(ListTabs, KeepsTheTabsTheScopeShows) {
  using devtools::policy::Scope;
  using devtools::policy::TabKind;
  auto tab = [](std::string id, TabKind kind, bool shared) {
    srv::TabInfo t;
    t.id = std::move(id);
    t.kind = kind;
    t.shared = shared;
    return t;
  };
  struct Case {
    const char* what;
    bool enabled;
    Scope scope;
    std::vector<std::string> ids;
  };
  // The streaming tab is marked shared and is still left out under Shared and Browser, so its kind
  // counts as well as its shared flag. The last row pairs the widest scope with developer mode
  // off, which shows that the switch overrides the scope.
  for (const Case& c : {
           Case{"shared", true, Scope::Shared, {"a"}},
           Case{"browser", true, Scope::Browser, {"a", "b"}},
           Case{"browser and streaming", true, Scope::BrowserAndStreaming, {"a", "b", "streaming-app-x"}},
           Case{"developer mode off", false, Scope::BrowserAndStreaming, {}},
       }) {
    // A new fixture for each row keeps the tabs and settings of one case out of the next.
    DispatchFixture f;
    f.host->set_tabs({tab("a", TabKind::Browser, true), tab("b", TabKind::Browser, false),
                      tab("streaming-app-x", TabKind::Streaming, true)});
    // The settings are read, changed and written back, so that fields this test does not name keep
    // their values.
    auto s = f.host->settings();
    s.enabled = c.enabled;
    s.scope = c.scope;
    f.host->set_settings(s);
    auto got = f.call("list_tabs", SortedJson::object(), "");
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    const auto& text = page_text(*got);
    EXPECT_EQ(text.label, "the list of Orvane tabs (titles and URLs are page-controlled)");
    auto listed = SortedJson::parse(text.text);
    std::vector<std::string> ids;
    for (const auto& t : listed["tabs"]) ids.push_back(t["id"]);
    EXPECT_EQ(ids, c.ids) << c.what;
    // The footer must be empty exactly when tabs are listed, so the hint to share a tab appears
    // only with an empty list.
    EXPECT_EQ(text.footer.empty(), !c.ids.empty()) << c.what;
    if (c.ids.empty()) {
      EXPECT_EQ(
          text.footer,
          "No tabs are shared with you. Ask the user to share a tab with AI in Orvane, or open one with open_tab.");
    }
  }
}

TEST(Evaluate, RefusesOverlongExpressionsBeforeThePage) {
  DispatchFixture f;
  // The answer ignores its arguments, so the expression's content does not matter here. The inner
  // object has `b` before `a`; the expected text has them sorted and indented by two spaces,
  // without the ok/value/result wrapping.
  f.host->set_answer([](const std::string&, const std::string&, const std::string&) {
    return base::Result<std::string>(R"({"ok":true,"value":{"result":{"b":1,"a":[2]}}})");
  });
  // The limit is inclusive: 100000 bytes are evaluated, and the 100001 bytes tried below are
  // refused.
  auto ok = f.call("evaluate", SortedJson{{"expression", std::string(100000, '1')}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(page_text(*ok).label, "the value of an expression evaluated in tab t1");
  EXPECT_EQ(page_text(*ok).text, "{\n  \"a\": [\n    2\n  ],\n  \"b\": 1\n}");
  ASSERT_EQ(f.host->isolated_calls().size(), 1u);

  auto long_one = f.call("evaluate", SortedJson{{"expression", std::string(100001, '1')}});
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error(), "expression longer than 100000 bytes");
  // A value of the wrong type is reported as missing, not converted: the number 5 does not become
  // the expression "5".
  auto missing = f.call("evaluate", SortedJson{{"expression", 5}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing string argument `expression`");
  // The count is still the one from the accepted expression, so neither refusal reached the page.
  EXPECT_EQ(f.host->isolated_calls().size(), 1u);
}

TEST(DevtoolsShow, OpensOrClosesTheDrawer) {
  DispatchFixture f;
  auto open = f.call("devtools_show", SortedJson{{"view", "console"}});
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(json_of(*open).dump(), R"({"drawer":"open","tabId":"t1","view":"console"})");
  auto close = f.call("devtools_show", SortedJson{{"close", true}});
  ASSERT_TRUE(close) << close.error();
  EXPECT_EQ(json_of(*close).dump(), R"({"drawer":"closed","tabId":"t1"})");
  // The host records drawer requests in call order, so index 0 is the opening and index 1 the
  // closing.
  auto shown = f.host->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].view, devtools::ui::DevtoolsView::Console);
  EXPECT_FALSE(shown[0].close);
  EXPECT_TRUE(shown[1].close);

  // View names are matched with their case, so `Network` is refused although `network` is valid.
  auto bad = f.call("devtools_show", SortedJson{{"view", "Network"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "view must be issues, network, console or performance, not \"Network\"");
  auto request = f.call("devtools_show", SortedJson{{"requestId", 4}});
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(),
            "no such request in tab t1's DevTools log: use network_requests for its seq (or id={request id}) first");
  // The two refused calls added nothing: a bad view or an unknown request must not touch the
  // drawer.
  EXPECT_EQ(f.host->shown().size(), 2u);
}

// A request named by its id or its seq is looked up in the tab's DevTools
// feed; the event carries its id, and without the network group the answer
// only names it.
TEST(DevtoolsShow, SelectsARequestOfTheFeed) {
  DispatchFixture f;
  f.host->the_hub = std::make_shared<devtools::capture::DevHub>();
  // The two literals join into one JSON text with two requests. The tool is asked for the second
  // one, so an answer that simply took the first row would fail.
  auto parsed = devtools::capture::parse_page_drain(
      R"({"net":[{"id":"api-1","kind":"fetch","url":"http://127.0.0.1:9/a?token=abcdef123456","method":"GET","status":200},)"
      R"({"id":"api-2","kind":"fetch","url":"http://127.0.0.1:9/b","method":"POST","status":500}]})",
      1000);
  // std::get throws if parsing gave an error instead of a drain, which fails the test at once. The
  // reference points into `parsed`, which has to stay alive while the drain is used.
  auto& drain = std::get<devtools::capture::PageDrain>(parsed);
  f.host->the_hub->stamp_page(drain);
  auto links = devtools::feed::ErrorLinks::of(drain.errs);
  f.host->the_hub->feed().ingest_page("t1", drain, true, links);
  auto [rows, last] = f.host->the_hub->feed().network("t1", 0);
  // The size is asserted before rows[1] is taken, since indexing past the end would be undefined.
  ASSERT_EQ(rows.size(), 2u);
  const auto& second = rows[1];

  struct Case {
    const char* what;
    SortedJson args;
    bool network;
  };
  // A request can be named by a numeric seq, by text with a plus sign (a seq of 2 would be "+2")
  // or by its id. The last row repeats the lookup by id with the network group off, which changes
  // the answer but not the selection.
  for (const Case& c : {
           Case{"by seq", {{"requestId", second.seq}}, true},
           Case{"by seq as text", {{"requestId", "+" + std::to_string(second.seq)}}, true},
           Case{"by id", {{"requestId", second.id}, {"view", "network"}}, true},
           Case{"by id, network group off", {{"requestId", second.id}}, false},
       }) {
    // The rows share one fixture, so each must set the network group itself and not rely on what
    // the row before left.
    auto settings = f.host->settings();
    settings.groups.network = c.network;
    f.host->set_settings(settings);
    auto got = f.call("devtools_show", c.args);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    auto* out = std::get_if<devtools::server::out::PageJson>(&got->v);
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(out->label, "the request shown in tab t1's DevTools drawer") << c.what;
    // The id and seq are expected in each row. Method, URL and status are added only when the
    // network group is on.
    SortedJson request{{"id", second.id}, {"seq", second.seq}};
    if (c.network) {
      request["method"] = "POST";
      request["url"] = "http://127.0.0.1:9/b";
      request["status"] = 500;
    }
    EXPECT_EQ(
        out->data.dump(),
        (SortedJson{
             {"detailTab", "timing"}, {"drawer", "open"}, {"request", request}, {"tabId", "t1"}, {"view", "network"}})
            .dump())
        << c.what;
    // back() is the drawer request of the call just made, since earlier rows have left theirs in
    // the list. Its view is Network even where the arguments gave no view.
    auto shown = f.host->shown().back();
    EXPECT_EQ(shown.requestId, second.id) << c.what;
    EXPECT_EQ(shown.detailTab, "timing") << c.what;
    EXPECT_EQ(shown.view, devtools::ui::DevtoolsView::Network) << c.what;
  }
  // The network group is still off from the last row. An unknown id gets the same refusal as a
  // lookup without a hub.
  auto missing = f.call("devtools_show", SortedJson{{"requestId", "api-9"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "no such request in tab t1's DevTools log: use network_requests for its seq (or id={request id}) first");
}

}  // namespace
}  // namespace orvane_test

namespace orvane_test {
namespace {

// The fixture's own dispatcher is used as it is, without a deriver. The refusal must come before
// the page is asked for its HTML, hence the check for no page calls.
TEST(ReadPage, NeedsADeriver) {
  DispatchFixture f;
  auto got = f.call("read_page");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "read_page is not available in this build of Orvane yet: it needs the page-structure deriver");
  EXPECT_TRUE(f.page_calls().empty());
}

TEST(ReadPage, DerivesTheRecordOrSaysWhyNot) {
  struct Case {
    const char* what;
    std::string url;
    std::string error;  // or empty
  };
  // Records pages by their URL; refuses what is not http(s), as the deriver does.
  auto deriver = [](std::string url, std::string html, int64_t) -> base::Result<dsp::PageRecord> {
    // This failure is what the about:blank row expects to get back, word for word, as the error of
    // the whole call.
    if (!url.starts_with("https://")) return base::fail("not an absolute http(s) URL: " + url);
    // The second field is true only for the article URL. It decides whether the record is returned
    // alone or together with the page's readable text.
    return dsp::PageRecord{SortedJson{{"url", url}, {"bytes", html.size()}}, url.ends_with("/article")};
  };
  for (const Case& c : {
           Case{"a plain page", "https://shop.test/", ""},
           Case{"an article", "https://shop.test/article", ""},
           Case{"about:blank", "about:blank", "not an absolute http(s) URL: about:blank"},
       }) {
    DispatchFixture f;
    // The dispatcher is replaced before the call, because the fixture's default one has no deriver
    // and would refuse.
    f.dispatcher = dsp::Dispatcher::make(deriver);
    srv::TabInfo tab;
    tab.id = "t1";
    // The deriver gets its URL from the tab: about:blank set here is what it refuses.
    tab.url = c.url;
    tab.shared = true;
    f.host->set_tabs({tab});
    ScriptedPage page;
    page.answer("html", SortedJson{{"html", "<!doctype html><title>Shop</title><p>Hello</p>"}});
    // The readable text is refused on purpose. For the plain page this must end up as an error
    // inside the answer, next to the derived object, and not fail the call.
    page.refuse("readable", "the page has no readable text");
    page.install(*f.host);
    auto got = f.call("read_page");
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    if (c.url.ends_with("/article")) {
      EXPECT_EQ(page_text(*got).label, "the structured content of tab t1, derived by Vitrin");
      EXPECT_EQ(SortedJson::parse(page_text(*got).text)["url"], c.url);
      continue;
    }
    EXPECT_EQ(page_text(*got).label,
              "the content of tab t1: Vitrin's structured object first, then the page's readable text, headings and "
              "links");
    // This parse uses Json and not SortedJson because key order is being tested: sorted keys would
    // put `readable` ahead of `vitrin` whatever the tool wrote.
    auto both = base::json::Json::parse(page_text(*got).text);
    EXPECT_EQ(both.begin().key(), "vitrin") << c.what;
    // The page's own text comes wrapped as untrusted content.
    EXPECT_NE(both["readable"]["error"].get<std::string>().find("\nthe page has no readable text\n"), std::string::npos)
        << c.what;
  }
}

}  // namespace
}  // namespace orvane_test
