/*
 * Exercises the checks that decide whether an address, URL or domain may be fetched, and the
 * browser-like headers built for a language. Address rows go from text through a strict IP parser
 * to the public-address test. URL rows are parsed first, so the guard sees the normalised host and
 * its messages quote that form. Domain rows start from loose user text, and the last test confirms
 * that the base URL handed back belongs to the host that was checked.
 */
#include "vexa_client/browse.h"

#include <gtest/gtest.h>

namespace {

using namespace vexa_client::browse;

// Text that does not parse records a failure here and also returns false. Without the inner
// expectation, a typo in a list of refused addresses would pass as "not public".
bool public_text(const char* text) {
  auto ip = IpAddress::parse(text);
  EXPECT_TRUE(ip.has_value()) << text;
  return ip && is_public_ip(*ip);
}

TEST(PublicIp, SpecialPurposeBlocks) {
  for (const char* ip :
       {"0.0.0.0",        "0.1.2.3",     "10.0.0.1",        "10.255.255.255", "100.64.0.1",     "100.127.255.255",
        "127.0.0.1",      "127.255.0.1", "169.254.1.1",     "172.16.0.1",     "172.31.255.255", "192.0.0.9",
        "192.0.0.255",    "192.0.2.1",   "198.51.100.7",    "203.0.113.9",    "192.168.1.20",   "198.18.0.1",
        "198.19.255.255", "224.0.0.1",   "239.255.255.255", "240.0.0.1",      "255.255.255.255"})
    EXPECT_FALSE(public_text(ip)) << ip;
  for (const char* ip :
       {"8.8.8.8", "1.1.1.1", "100.128.0.1", "100.63.255.255", "172.32.0.1", "172.15.255.255", "169.253.0.1",
        "192.0.1.1", "192.0.3.1", "198.17.255.255", "198.20.0.1", "223.255.255.255", "11.0.0.1"})
    EXPECT_TRUE(public_text(ip)) << ip;
}

TEST(PublicIp, Ipv6) {
  // An embedded IPv4 address is judged by the IPv4 rules. In 64:ff9b::7f00:1 the last 32 bits,
  // 7f00:0001, are 127.0.0.1. In 2002:a00:1:5::1 the address follows the 2002 prefix, so 0a00:0001
  // gives 10.0.0.1.
  for (const char* ip :
       {"::", "::1", "ff02::1", "ff00::", "::ffff:10.0.0.1", "::10.0.0.1", "::ffff:127.0.0.1", "fd00::1", "fc00::1",
        "fe80::1", "febf::1",
        // IPv4 carried inside IPv6
        "64:ff9b::10.0.0.1", "64:ff9b::7f00:1", "2002:7f00:1::", "2002:a00:1:5::1", "2002:c0a8:101::1"})
    EXPECT_FALSE(public_text(ip)) << ip;
  for (const char* ip : {"::ffff:8.8.8.8", "2001:db8::1", "2606:4700::1111", "64:ff9b::8.8.8.8", "2002:808:808::1",
                         "fec0::1", "1::1", "64:ff9b:1::a00:1"})
    EXPECT_TRUE(public_text(ip)) << ip;
}

TEST(PublicIp, ParsesStrictText) {
  EXPECT_TRUE(IpAddress::parse("10.0.0.1").has_value());
  EXPECT_TRUE(IpAddress::parse("::ffff:1.2.3.4").has_value());
  // Leading zeros, short forms, hex, a bare integer and brackets are refused here, although the
  // URL parser reads some of them as hosts. The URL cases below therefore expect 0x7f.1 to be
  // reported as 127.0.0.1.
  for (const char* s : {"010.0.0.1", "10.0.1", "0x7f.1", "2130706433", "1.2.3.4.", "[::1]", "example.com", ""})
    EXPECT_FALSE(IpAddress::parse(s).has_value()) << s;
}

TEST(ValidatePublicUrl, Refusals) {
  struct Case {
    const char* url;
    std::optional<std::string> refusal;
  } cases[] = {
      {"ftp://example.com/", "Unsupported scheme: ftp"},
      {"file:///etc/passwd", "Unsupported scheme: file"},
      {"http://localhost:8080/", "Refusing to fetch local address: localhost"},
      {"http://LOCALHOST./", "Refusing to fetch local address: localhost"},
      {"http://LocalHost.:8080/", "Refusing to fetch local address: localhost"},
      {"http://printer.local/", "Refusing to fetch local address: printer.local"},
      {"http://db.internal/", "Refusing to fetch local address: db.internal"},
      {"http://box.localdomain/", "Refusing to fetch local address: box.localdomain"},
      {"http://a.localhost/", "Refusing to fetch local address: a.localhost"},
      {"http://"
       "\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94/",
       "Refusing to fetch local address: localhost"},
      {"http://[::1]/", "Refusing to fetch private address: [::1]"},
      {"http://[::ffff:7f00:1]/", "Refusing to fetch private address: [::ffff:7f00:1]"},
      {"http://[64:ff9b::a00:1]/", "Refusing to fetch private address: [64:ff9b::a00:1]"},
      {"http://10.0.0.1:8080/", "Refusing to fetch private address: 10.0.0.1"},
      {"http://192.168.1.20/", "Refusing to fetch private address: 192.168.1.20"},
      {"http://0x7f.1/", "Refusing to fetch private address: 127.0.0.1"},
      {"http://2130706433/", "Refusing to fetch private address: 127.0.0.1"},
      {"http://0177.0.0.1/", "Refusing to fetch private address: 127.0.0.1"},
      {"http://127.1/", "Refusing to fetch private address: 127.0.0.1"},
      {"https://8.8.8.8/", std::nullopt},
      {"https://example.com/page", std::nullopt},
      {"http://localhost.example.com/", std::nullopt},
      {"http://[2001:db8::1]/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = base::url::Url::parse(c.url);
    // A fatal assertion, because the next line dereferences the result; it ends the whole test, so
    // later rows do not run.
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(validate_public_url(*url), c.refusal);
  }
}

// The language list starts with the full tag and drops one subtag at a time, lowering q by 0.1. A
// missing or malformed tag gives the en-US default. Entries are joined by a bare comma here, while
// the header formatter in the language tests puts a space after it.
TEST(BrowserHeaders, AcceptLanguageAndOrder) {
  EXPECT_EQ(accept_language(std::nullopt), "en-US,en;q=0.9");
  EXPECT_EQ(accept_language("not a tag"), "en-US,en;q=0.9");
  EXPECT_EQ(accept_language("es-419"), "es-419,es;q=0.9");
  EXPECT_EQ(accept_language("zh-Hant-TW"), "zh-Hant-TW,zh-Hant;q=0.9,zh;q=0.8");
  EXPECT_EQ(accept_language("es"), "es");
  auto h = browser_headers("es");
  std::vector<std::string> names;
  for (const auto& [k, v] : h) names.push_back(k);
  // Comparing the names as a vector makes their order part of the check, and the two indexes below
  // depend on that order.
  EXPECT_EQ(names, (std::vector<std::string>{"User-Agent", "Accept", "Accept-Language", "Cache-Control",
                                             "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site", "Sec-Fetch-User",
                                             "Upgrade-Insecure-Requests"}));
  EXPECT_EQ(h[2].second, "es");
  EXPECT_EQ(h[7].second, "?1");
}

TEST(ValidatePublicDomain, Cases) {
  struct Case {
    std::string domain;
    std::optional<std::string> refusal;
  } cases[] = {
      {"", "domain must not be empty"},
      {std::string(254, 'a'), "domain exceeds maximum length (253)"},
      {"https://", "domain must not be empty"},
      {"https://news.example.com/feed", std::nullopt},
      {"https://https://http://news.example.com", std::nullopt},
      {"news.example.com:8443", std::nullopt},
      {"HTTPS://news.example.com/path", "domain must be a valid DNS name"},
      {"localhost", "domain must be public"},
      {"LOCALHOST", "domain must be public"},
      {"box.local", "domain must be public"},
      {"8.8.8.8", "domain must be a public DNS name, not an IP literal"},
      {"10.0.0.1", "domain must be a public DNS name, not an IP literal"},
      {"example", "domain must be a valid DNS name"},
      {"1.2.3", "domain must be a valid DNS name"},
      // What the URL parser reads from the same text is checked as well.
      {"example.com@127.0.0.1", "domain must not carry user information"},
      {"https://user@example.com", "domain must not carry user information"},
      {"https://user:pw@example.com", "domain must be a valid DNS name"},
      {"localhost.", "domain must be public"},
      {"a.localhost..", "domain must be public"},
      {"0x7f.0.0.1", "domain must be a public DNS name, not an IP literal"},
      {"ex ample.com", "domain must be a valid DNS name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain.substr(0, 40));
    EXPECT_EQ(validate_public_domain(c.domain), c.refusal);
  }
}

TEST(ValidatePublicDomain, BaseIsWhatWasChecked) {
  // The base keeps just the https scheme, host and port: the path and query go, the host is
  // lower-cased, and 8443 stays because it is not the https default.
  EXPECT_EQ(public_domain_base("https://News.Example.com/feed?x").value().href(), "https://news.example.com/");
  EXPECT_EQ(public_domain_base("news.example.com:8443").value().href(), "https://news.example.com:8443/");
  // The literal is split because the "c" of "cher" is a hex digit and would otherwise be taken
  // into the \xBC escape.
  EXPECT_EQ(public_domain_base("b\xC3\xBC"
                               "cher.de")
                .value()
                .href(),
            "https://xn--bcher-kva.de/");
}

}  // namespace
