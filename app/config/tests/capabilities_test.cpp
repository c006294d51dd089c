/*
 * Checks who may call which command. The grant counts pin the size of the access table, and a
 * parameterised suite then asks it about combinations of window, webview, page address and
 * command. Further tests cover building with a filter on commands, the URL scope behind the opener
 * grants, and label globs on their own.
 */
#include <gtest/gtest.h>

#include "config/context.h"

namespace {

using framework::Origin;

// Built once and shared, since the tests only read it. The null argument leaves application
// commands unfiltered; the test that needs a filter builds its own table.
const framework::AccessTable& full_table() {
  static const auto t = config::build_access_table(nullptr);
  return t;
}

TEST(Capabilities, GrantCounts) {
  const auto& g = full_table().grants();
  EXPECT_EQ(g.size(), 226u);
  size_t one = 0, two = 0, label_patterns = 0, url_patterns = 0;
  // The tallies cover the whole table: 122 commands with one grant and 103 with two make 225, and
  // streaming_media_report with its 83 is the last of the 226.
  for (const auto& [key, grants] : g) {
    if (grants.size() == 1) ++one;
    if (grants.size() == 2) ++two;
    for (const auto& gr : grants) {
      label_patterns += gr.windows.size() + gr.webviews.size();
      url_patterns += gr.remote ? 1 : 0;
    }
  }
  EXPECT_EQ(one, 122u);
  EXPECT_EQ(two, 103u);
  EXPECT_EQ(g.at("streaming_media_report").size(), 83u);
  EXPECT_EQ(label_patterns, 905u);
  // The 82 URL patterns are twice the 41 streaming domains, in line with the cases below where a
  // bare domain and its subdomains both pass.
  EXPECT_EQ(url_patterns, 82u);
  EXPECT_EQ(config::streaming_domains().size(), 41u);
}

// One question to the access table and its expected answer. Window and webview are separate labels
// because a tab inside a window carries its own webview label.
struct AclCase {
  const char* window;
  const char* webview;
  const char* url;  // "" for a local page
  const char* command;
  bool allowed;
};

class Acl : public testing::TestWithParam<AclCase> {};

TEST_P(Acl, Decides) {
  const auto& c = GetParam();
  Origin o{std::string(c.url).empty(), c.url};
  // An allowed call gives a value and a refused one gives none. Only its presence matters here;
  // the opener test looks at what it holds.
  EXPECT_EQ(full_table().check(c.command, c.window, c.webview, o).has_value(), c.allowed)
      << c.window << " / " << c.webview << " / " << c.url << " / " << c.command;
}

constexpr const char* kYt = "https://www.youtube.com/watch?v=1#t";

// Each row reads window, webview, url, command, expected answer. The streaming rows draw the edge
// of the report grant: youtube.com passes bare and with subdomains, notyoutube.com does not, and
// http, port 8443 or a user name in the address is refused. Hosts such as accounts.google.com and
// apple.com are refused although the services table lists them, so the granted domains are
// narrower than that table.
INSTANTIATE_TEST_SUITE_P(
    Table, Acl,
    testing::Values(
        // The interface window.
        AclCase{"main", "main", "", "ping", true}, AclCase{"main", "main", "", "bookmarks_add", true},
        AclCase{"main", "main", "", "pip_open", true}, AclCase{"main", "main", "", "streaming_media_report", false},
        AclCase{"main", "main", "", "plugin:dialog|open", true}, AclCase{"main", "main", "", "plugin:opener|open_url", true},
        AclCase{"main", "main", "", "plugin:opener|open_path", false},
        AclCase{"main", "main", "", "plugin:window|start_dragging", true},
        AclCase{"main", "main", "", "plugin:window|close", false}, AclCase{"main", "main", "", "plugin:window|set_size", false},
        AclCase{"main", "main", "", "plugin:updater|check", false}, AclCase{"main", "main", "", "plugin:dialog|message", false},
        AclCase{"main", "main", "", "Ping", false}, AclCase{"main", "main", "", "nope", false},
        AclCase{"main", "main", "https://evil.example/", "ping", false},
        // Labels match whole and case-sensitively.
        AclCase{"Main", "Main", "", "ping", false}, AclCase{"main2", "main2", "", "ping", false},
        // A tab inside "main" is not the interface, local page or not.
        AclCase{"main", "orvane-tab-1", "", "ping", false},
        AclCase{"main", "orvane-tab-1", "https://example.com/", "ping", false},
        AclCase{"main", "orvane-tab-1", kYt, "streaming_media_report", false},
        // Picture-in-picture: nine commands, the core defaults and dragging.
        AclCase{"pip", "pip", "", "pip_close", true}, AclCase{"pip", "pip", "", "pip_set_aspect", true},
        AclCase{"pip", "pip", "", "playback_claim", true}, AclCase{"pip", "pip", "", "video_embed_base", true},
        AclCase{"pip", "pip", "", "pip_open", false}, AclCase{"pip", "pip", "", "pip_is_open", false},
        AclCase{"pip", "pip", "", "media_local_state", false}, AclCase{"pip", "pip", "", "ping", false},
        AclCase{"pip", "pip", "", "plugin:window|start_dragging", true},
        AclCase{"pip", "pip", "", "plugin:window|internal_toggle_maximize", true},
        AclCase{"pip", "pip", "", "plugin:event|listen", true}, AclCase{"pip", "pip", "", "plugin:dialog|open", false},
        AclCase{"pip", "pip", "", "plugin:opener|open_url", false},
        AclCase{"pip", "pip", "", "plugin:webview|set_webview_position", false},
        // Streaming pages: streaming_media_report only, over https on a service domain.
        AclCase{"main", "orvane-tab-streaming-app-youtube", kYt, "streaming_media_report", true},
        AclCase{"orvane-app-youtube", "orvane-app-youtube", kYt, "streaming_media_report", true},
        AclCase{"orvane-app-youtube", "orvane-app-youtube", "https://youtube.com/", "streaming_media_report", true},
        AclCase{"orvane-app-youtube", "orvane-app-youtube", "https://a.b.youtube.com/x", "streaming_media_report", true},
        AclCase{"orvane-app-youtube", "orvane-app-youtube", kYt, "ping", false},
        AclCase{"orvane-app-youtube", "orvane-app-youtube", "http://www.youtube.com/", "streaming_media_report", false},
        AclCase{"orvane-app-youtube", "orvane-app-youtube", "https://notyoutube.com/", "streaming_media_report", false},
        AclCase{"orvane-app-youtube", "orvane-app-youtube", "https://accounts.google.com/", "streaming_media_report", false},
        AclCase{"orvane-app-youtube", "orvane-app-youtube", "https://google.com/", "streaming_media_report", false},
        AclCase{"orvane-app-apple-tv-plus", "orvane-app-apple-tv-plus", "https://apple.com/", "streaming_media_report", false},
        AclCase{"orvane-app-apple-tv-plus", "orvane-app-apple-tv-plus", "https://tv.apple.com/", "streaming_media_report", true},
        AclCase{"orvane-app-apple-tv-plus", "orvane-app-apple-tv-plus", "https://x.tv.apple.com/", "streaming_media_report", true},
        AclCase{"orvane-app-", "orvane-app-", "", "streaming_media_report", true},
        AclCase{"orvane-app-x", "orvane-app-x", "", "bookmarks_add", false},
        AclCase{"orvane-app-twitch", "orvane-app-twitch", "https://www.twitch.tv:8443/", "streaming_media_report", false},
        AclCase{"orvane-app-twitch", "orvane-app-twitch", "https://user@www.twitch.tv/", "streaming_media_report", false}));

// Walks the full command list, so a new application command must also be granted to the main
// window, or this test fails.
TEST(Capabilities, MainMayCallEveryApplicationCommandButTheReport) {
  for (const auto& name : config::app_command_names()) {
    bool allowed = full_table().check(name, "main", "main", Origin{true, ""}).has_value();
    EXPECT_EQ(allowed, name != "streaming_media_report") << name;
  }
}

TEST(Capabilities, CommandsWithoutABodyAreNotGranted) {
  // The predicate accepts only ping, so bookmarks_add loses its grant. The plugin command stays
  // allowed although the predicate would reject its name, which shows the filter is not applied to
  // it.
  auto t = config::build_access_table([](std::string_view n) { return n == "ping"; });
  EXPECT_TRUE(t.check("ping", "main", "main", Origin{true, ""}));
  EXPECT_FALSE(t.check("bookmarks_add", "main", "main", Origin{true, ""}));
  EXPECT_TRUE(t.check("plugin:event|listen", "main", "main", Origin{true, ""}));
}

TEST(Capabilities, OpenerScopes) {
  const auto& t = full_table();
  auto fitting = t.check("plugin:opener|open_url", "main", "main", Origin{true, ""});
  ASSERT_TRUE(fitting);
  // Two grants fit this call, and scope_for receives both of them.
  EXPECT_EQ(fitting->size(), 2u);
  auto scope = t.scope_for("opener", *fitting);
  for (const char* ok : {"tel:+123", "https://example.com/a?b#c", "mailto:a@b", "http://x", "x-apple.systempreferences:a"})
    EXPECT_TRUE(framework::url_scope_matches(scope, ok)) << ok;
  // Schemes outside the scope are refused, and so is an empty address.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", ""})
    EXPECT_FALSE(framework::url_scope_matches(scope, bad)) << bad;
}

// A star stands for any run of characters, even none, and the pattern must cover the whole label:
// a*b*c takes aXXbYYc but not aXXbYY, which lacks the final c.
TEST(LabelPatterns, Glob) {
  EXPECT_TRUE(framework::label_matches("orvane-app-*", "orvane-app-"));
  EXPECT_TRUE(framework::label_matches("orvane-app-*", "orvane-app-netflix"));
  EXPECT_FALSE(framework::label_matches("orvane-app-*", "orvane-ap"));
  EXPECT_TRUE(framework::label_matches("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(framework::label_matches("a*b*c", "aXXbYY"));
  EXPECT_FALSE(framework::label_matches("main", "main2"));
}

}  // namespace
