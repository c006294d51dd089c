// Site-data kinds, the tab's host and which records belong to it.
#include "tabs/site_data.h"

#include <gtest/gtest.h>

namespace {

namespace sd = tabs::browser_site_data;
using K = sd::SiteDataKind;
using base::json::Json;

TEST(SiteData, KindsDecodeWithTheirFlags) {
  struct Case {
    const char* name;
    K kind;
    uint32_t flags;
  };
  // Cache is a mask of several bits, 8192 + 4 + 2 + 1. All is 16383, the fourteen lowest bits, and
  // so contains each of the other masks.
  for (const Case& c :
       {Case{"cookies", K::Cookies, 256}, Case{"localStorage", K::LocalStorage, 16},
        Case{"sessionStorage", K::SessionStorage, 8}, Case{"indexedDB", K::IndexedDB, 64},
        Case{"cache", K::Cache, 8199}, Case{"serviceWorkers", K::ServiceWorkers, 4096}, Case{"all", K::All, 16383}}) {
    auto k = sd::decode_kind(Json(c.name));
    ASSERT_TRUE(k) << c.name;
    EXPECT_EQ(*k, c.kind);
    EXPECT_EQ(sd::kind_flags(c.kind), c.flags);
    EXPECT_EQ(sd::kind_name(c.kind), c.name);
  }
  // Names are matched with their case, so Cookies is unknown although cookies is valid.
  EXPECT_EQ(sd::decode_kind(Json("Cookies")).error(),
            "unknown variant `Cookies`, expected one of `cookies`, `localStorage`, `sessionStorage`, `indexedDB`, "
            "`cache`, `serviceWorkers`, `all`");
  EXPECT_EQ(sd::decode_kind(Json(1)).error(), "invalid type: integer `1`, expected a string");
  // The masks are joined bit by bit: 256 | 16 = 272.
  EXPECT_EQ(sd::flags_of({K::Cookies, K::LocalStorage}), 272u);
}

TEST(SiteData, NormalizeKinds) {
  using V = std::vector<K>;
  struct Case {
    std::optional<V> in;
    V out;
  };
  // No list and an empty list both mean All, and All swallows whatever stands beside it. Repeats
  // are dropped at their later places: Cache, Cookies, Cache becomes Cache, Cookies, in the order
  // given.
  for (const Case& c :
       {Case{std::nullopt, {K::All}}, Case{V{}, {K::All}}, Case{V{K::Cookies, K::All}, {K::All}},
        Case{V{K::Cache, K::Cookies, K::Cache}, {K::Cache, K::Cookies}}, Case{V{K::LocalStorage}, {K::LocalStorage}}})
    EXPECT_EQ(sd::normalize_kinds(c.in), c.out);
}

TEST(SiteData, HostOfThePage) {
  struct Case {
    const char* url;
    const char* host;
    // Null together with a null host means that the error is checked by its opening words, because
    // the rest depends on the URL parser.
    const char* error;
  };
  for (const Case& c : {
           Case{"https://WWW.Example.com:8443/a", "www.example.com", nullptr},
           Case{"http://127.0.0.1:9/", "127.0.0.1", nullptr},
           Case{"http://[::1]:80/", "[::1]", nullptr},
           Case{"about:blank", nullptr, "this tab is not on a web page (about:), so it has no site data to clear"},
           Case{"file:///tmp/x.html", nullptr,
                "this tab is not on a web page (file:), so it has no site data to clear"},
           Case{"", nullptr, nullptr},
       }) {
    auto h = sd::host_of(c.url);
    if (c.host) {
      ASSERT_TRUE(h) << c.url << ": " << h.error();
      EXPECT_EQ(*h, c.host);
    } else {
      ASSERT_FALSE(h) << c.url;
      if (c.error) {
        EXPECT_EQ(h.error(), c.error);
      } else {
        EXPECT_EQ(h.error().rfind("could not read the tab's URL: ", 0), 0u) << h.error();
      }
    }
  }
}

TEST(SiteData, RecordsOfTheHostAndItsParents) {
  struct Case {
    const char* host;
    const char* record;
    bool matches;
  };
  // A record matches when it is the host or a parent of it on a label border: b.c covers a.b.c,
  // but xb.c does not. A child does not match its parent's page, and the bare last label c is
  // refused, since it would take in unrelated sites. Case, outer spaces, outer dots and IPv6
  // brackets make no difference.
  for (const Case& c : {
           Case{"a.b.c", "b.c", true},
           Case{"a.b.c", "a.b.c", true},
           Case{"a.b.c", "c", false},
           Case{"a.b.c", "xb.c", false},
           Case{"b.c", "a.b.c", false},
           Case{"a.b.c", "B.C.", true},
           Case{"A.B.C.", " .b.c ", true},
           Case{"[::1]", "::1", true},
           Case{"127.0.0.1", "127.0.0.1", true},
           Case{"", "", false},
           Case{"a.b", "...", false},
           Case{"xa.b", "a.b", false},
       })
    EXPECT_EQ(sd::record_matches(c.host, c.record), c.matches) << c.host << " / " << c.record;
}

}  // namespace
