// Address-bar normalisation, the pop-up decision, the user agent and tab ids.
#include <gtest/gtest.h>

#include <mutex>

#include "base/log.h"
#include "tabs/browser.h"
#include "tabs/labels.h"

namespace {

namespace browser = tabs::browser;
namespace labels = tabs::labels;

TEST(NormalizeUrl, FromOneTable) {
  struct Case {
    const char* in;
    const char* href;
  };
  // "HTTPSx.y" has no "://", so it counts as a dotted word and becomes the host httpsx.y. Search
  // text is percent-encoded byte by byte: é is the two bytes C3 A9 and gives %C3%A9, a space gives
  // %20 rather than "+", and ~ _ - . stay as they are.
  for (const Case& c : {
           Case{"", "https://www.google.com/"},
           Case{"   \t ", "https://www.google.com/"},
           Case{"\u3000abc.def\u00a0", "https://abc.def/"},
           Case{"abc.def", "https://abc.def/"},
           Case{"http://x.y/a?b#c", "http://x.y/a?b#c"},
           Case{"https://x.y/p?q=1 2#f g", "https://x.y/p?q=1%202#f%20g"},
           Case{"HTTPS://EXAMPLE.COM", "https://example.com/"},
           Case{"HTTPS://Abc.def", "https://abc.def/"},
           Case{"Http://x.y/P?Q#F", "http://x.y/P?Q#F"},
           Case{"hTtPs://x.y:8443/a", "https://x.y:8443/a"},
           Case{"HTTPSx.y", "https://httpsx.y/"},
           Case{"devbox:3000", "https://www.google.com/search?q=devbox%3A3000"},
           Case{"abc def.ghi", "https://www.google.com/search?q=abc%20def.ghi"},
           Case{"a+b=c & d", "https://www.google.com/search?q=a%2Bb%3Dc%20%26%20d"},
           Case{"how to ~tilde_under-dash.", "https://www.google.com/search?q=how%20to%20~tilde_under-dash."},
           Case{"caf\xc3\xa9", "https://www.google.com/search?q=caf%C3%A9"},
       }) {
    auto got = browser::normalize_url(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error();
    EXPECT_EQ(got->href(), c.href) << c.in;
  }
}

TEST(NormalizeUrl, ParserFailuresKeepTheirMessage) {
  for (const char* in : {"http://", "https://", "https://exa mple.com", "http://[::1"}) {
    auto got = browser::normalize_url(in);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().rfind("Invalid URL: ", 0), 0u) << got.error();
    // The prefix alone is not enough: the parser's own reason has to follow it.
    EXPECT_GT(got.error().size(), std::string("Invalid URL: ").size()) << in;
  }
}

// The search host is state shared by the whole process. The setter takes a bare host name and
// refuses a path, a space or a port. Both the search address and the front page for empty input
// follow the setting.
TEST(NormalizeUrl, SearchHostSetting) {
  EXPECT_FALSE(browser::set_search_host("evil.com/path"));
  EXPECT_FALSE(browser::set_search_host("a b"));
  EXPECT_FALSE(browser::set_search_host("host:8080"));
  ASSERT_TRUE(browser::set_search_host("search.example"));
  EXPECT_EQ(browser::normalize_url("x y")->href(), "https://search.example/search?q=x%20y");
  EXPECT_EQ(browser::normalize_url("")->href(), "https://search.example/");
  // Puts the default back, since the table test above expects it and would fail if it ran after
  // this one in a shuffled or repeated run.
  ASSERT_TRUE(browser::set_search_host(browser::kDefaultSearchHost));
}

// Records seen by the log observer; mu guards the vector.
struct Logged {
  std::mutex mu;
  std::vector<base::log::Record> records;
};

TEST(DecideNewWindow, HttpOnlyWithTheLogLine) {
  // Shared with the observer's lambda, because a failing ASSERT in the loop returns before the
  // observer is removed, and the records must then outlive this function.
  auto logged = std::make_shared<Logged>();
  base::log::set_observer([logged](const base::log::Record& r) {
    std::lock_guard lock(logged->mu);
    logged->records.push_back(r);
  });
  struct Case {
    const char* url;
    bool allowed;
    base::log::Level level;
    const char* message;
  };
  for (const Case& c : {
           Case{"https://pop.example/x", true, base::log::Level::Info, "browser: opening popup window for pop.example"},
           Case{"http://127.0.0.1:8080/", true, base::log::Level::Info, "browser: opening popup window for 127.0.0.1"},
           Case{"about:blank", false, base::log::Level::Warn, "browser: refused popup with scheme about"},
           Case{"mailto:a@b.c", false, base::log::Level::Warn, "browser: refused popup with scheme mailto"},
           Case{"data:text/html,hi", false, base::log::Level::Warn, "browser: refused popup with scheme data"},
           Case{"javascript:alert(1)", false, base::log::Level::Warn, "browser: refused popup with scheme javascript"},
           Case{"", false, base::log::Level::Warn, "browser: refused popup with scheme "},
       }) {
    {
      // The inner block releases the lock before decide_new_window runs. Its log line reaches the
      // observer, which takes the same non-recursive mutex and would deadlock if it were still
      // held here.
      std::lock_guard lock(logged->mu);
      logged->records.clear();
    }
    EXPECT_EQ(browser::decide_new_window(c.url), c.allowed) << c.url;
    std::lock_guard lock(logged->mu);
    // Exactly one record per decision; this also has to hold before records[0] is read.
    ASSERT_EQ(logged->records.size(), 1u) << c.url;
    EXPECT_EQ(logged->records[0].level, c.level) << c.url;
    EXPECT_EQ(logged->records[0].message, c.message);
  }
  base::log::set_observer(nullptr);
}

TEST(BrowserUa, OneFixedString) {
  EXPECT_EQ(browser::browser_ua::UA(),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 "
            "Safari/605.1.15");
  // Equal addresses show that UA() returns a reference to one lasting object, not a new string for
  // each call.
  EXPECT_EQ(&browser::browser_ua::UA(), &browser::browser_ua::UA());
}

// An id passes when it has 1 to 128 bytes from the permitted set and does not begin with
// orvane-app-. The lengths 128 and 129 pin the upper edge.
TEST(TabIds, SafeCharactersAndNoReservedPrefix) {
  for (const char* ok : {"t1", "a.b_c-d", "streaming-app-netflix", "panel-mcp-3", "X9"})
    EXPECT_TRUE(browser::check_tab_id(ok)) << ok;
  EXPECT_TRUE(browser::check_tab_id(std::string(128, 'a')));
  struct Bad {
    std::string id;
    // Null means that the refusal is checked but its wording is not.
    const char* error;
  };
  // "../x" fails on its slash, as dots are permitted. The newline in "t\n1" comes back escaped,
  // which keeps the message on one line. The last row has nothing but permitted characters and
  // fails on the reserved prefix alone.
  for (const Bad& b : {
           Bad{"", "invalid tab id \"\": a tab id is 1 to 128 letters, digits, '.', '_' or '-'"},
           Bad{std::string(129, 'a'), nullptr},
           Bad{"a b", "invalid tab id \"a b\": a tab id is 1 to 128 letters, digits, '.', '_' or '-'"},
           Bad{"../x", nullptr},
           Bad{"x/y", nullptr},
           Bad{"t\n1", "invalid tab id \"t\\n1\": a tab id is 1 to 128 letters, digits, '.', '_' or '-'"},
           Bad{"caf\xc3\xa9", nullptr},
           Bad{"orvane-app-netflix",
               "invalid tab id \"orvane-app-netflix\": ids beginning with orvane-app- name "
               "streaming windows"},
       }) {
    auto r = browser::check_tab_id(b.id);
    ASSERT_FALSE(r) << b.id;
    if (b.error) {
      EXPECT_EQ(r.error(), b.error);
    }
  }
  EXPECT_EQ(browser::label_of_tab("t1"), "orvane-tab-t1");
}

// A true result means the command may go ahead. "streaming-ap" stops short of the streaming-app-
// prefix and so passes as an ordinary tab.
TEST(MountedServices, RefusedForUrlCommandsOnly) {
  EXPECT_TRUE(browser::refuse_if_mounted_service("t1", "browser_tab_open"));
  EXPECT_TRUE(browser::refuse_if_mounted_service("streaming-ap", "browser_tab_open"));
  auto r = browser::refuse_if_mounted_service("streaming-app-netflix", "browser_tab_navigate");
  ASSERT_FALSE(r);
  // The expected message holds runs of exactly ten spaces, and the comparison is exact, so
  // changing the spacing in the message breaks this test.
  const std::string gap(10, ' ');
  EXPECT_EQ(r.error(),
            "browser_tab_navigate refused: streaming-app-netflix is a mounted streaming service, and the "
            "URL of a" +
                gap + "mounted service is owned by the core (commands/streaming_app). Use" + gap +
                "streaming_app_mount with a serviceId; browser_tab_set_bounds, browser_tab_hide," + gap +
                "browser_tabs_hide_all, browser_tab_close and browser_tab_toggle_devtools all" + gap +
                "work on it as they do on a panel");
}

// NaN compares false with everything, so a plain "less than 1" check would let it through; it has
// to come out as 1. 640.5 shows that sizes above the floor keep their fraction.
TEST(Sizes, FlooredAtOne) {
  for (auto [in, out] :
       std::vector<std::pair<double, double>>{{0, 1}, {-5, 1}, {0.5, 1}, {NAN, 1}, {1, 1}, {640.5, 640.5}})
    EXPECT_EQ(browser::floor_size(in), out) << in;
}

// The registry is shared by the process, so the test looks for its own labels instead of comparing
// the whole list. Remembering "reg-b" twice replaces "one" with "two".
TEST(Registry, LatestLabelPerTab) {
  browser::remember_tab("reg-a", "orvane-tab-reg-a");
  browser::remember_tab("reg-b", "one");
  browser::remember_tab("reg-b", "two");
  auto labels = browser::registered_labels();
  EXPECT_NE(std::find(labels.begin(), labels.end(), "two"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "one"), labels.end());
  browser::forget_tab("reg-a");
  browser::forget_tab("reg-b");
  // Forgetting a tab that was not remembered must do no harm.
  browser::forget_tab("never");
  labels = browser::registered_labels();
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "two"), labels.end());
}

// For an orvane-tab- label the id is what follows the prefix, and a streaming-app- start marks it
// as streaming. An orvane-app- label counts only if the caller's predicate knows it, and then the
// whole label is the id. A bare "orvane-tab-" leaves an empty id and yields nothing.
TEST(TabLabels, Rules) {
  auto knows = [](std::string_view l) { return l == "orvane-app-known"; };
  struct Case {
    const char* label;
    std::optional<std::pair<std::string, bool>> tab;
  };
  for (const Case& c : {
           Case{"orvane-tab-t1", std::pair<std::string, bool>{"t1", false}},
           Case{"orvane-tab-streaming-app-x", std::pair<std::string, bool>{"streaming-app-x", true}},
           Case{"orvane-app-known", std::pair<std::string, bool>{"orvane-app-known", true}},
           Case{"orvane-app-other", std::nullopt},
           Case{"orvane-tab-", std::nullopt},
           Case{"main", std::nullopt},
           Case{"pip", std::nullopt},
       }) {
    auto got = labels::tab_of_label(c.label, knows);
    // Both sides must agree on having a value, or c.tab-> below would read an empty optional.
    ASSERT_EQ(got.has_value(), c.tab.has_value()) << c.label;
    if (got) {
      EXPECT_EQ(got->id, c.tab->first) << c.label;
      EXPECT_EQ(got->streaming, c.tab->second) << c.label;
    }
  }
  EXPECT_EQ(labels::label_of_tab("t1"), "orvane-tab-t1");
  // The way back mirrors this: an orvane-app- id is already a label and gets no second prefix.
  EXPECT_EQ(labels::label_of_tab("orvane-app-known"), "orvane-app-known");
}

}  // namespace
