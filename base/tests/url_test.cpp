/*
 * Compares the URL and form code with a JSON table of expected results, then pins by hand what the
 * table does not name: error texts, host kinds, number forms, setters and treatment of ill-formed
 * UTF-8. The table is read once, on first use, and shared by the UrlTable tests. Each row names
 * itself with SCOPED_TRACE, so a failure in a long loop points to its input. Several checks parse
 * or serialize a result a second time, to show that the text form is stable.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"

namespace {

using base::url::FormPairs;
using base::url::HostKind;
using base::url::Url;

// Cases produced once from an independent WHATWG implementation by
// tools/gen-url-cases.mjs.
const base::json::Json& cases() {
  // A function-local static, so the file is read and parsed at the first call and the later tests
  // reuse the same object.
  static const base::json::Json j = [] {
    std::ifstream in(URL_CASES);
    std::stringstream ss;
    ss << in.rdbuf();
    return base::json::Json::parse(ss.str());
  }();
  return j;
}

std::string describe(const base::json::Json& row) {
  return row["input"].get<std::string>() + (row["base"].is_null() ? "" : " against " + row["base"].get<std::string>());
}

// Guards the loops below: with an empty or cut-off table they would run over few or no rows and
// still pass.
TEST(UrlTable, HasSeveralHundredRows) {
  ASSERT_TRUE(cases().contains("urls"));
  EXPECT_GT(cases()["urls"].size(), 500u);
}

TEST(UrlTable, EveryRowAgrees) {
  for (const auto& row : cases()["urls"]) {
    SCOPED_TRACE(describe(row));
    auto input = row["input"].get<std::string>();
    auto url = row["base"].is_null() ? Url::parse(input) : Url::parse(input, row["base"].get<std::string>());
    // Rows for valid URLs may leave "failure" out, which then counts as false. A failing row is
    // done here, before the component fields are read.
    if (row.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    // EXPECT with a continue, not ASSERT, so that one bad row does not hide the rest of the table.
    EXPECT_TRUE(url.has_value()) << url.error();
    if (!url) continue;
    EXPECT_EQ(url->href(), row["href"]);
    // The getters return the bare parts, while the table holds them with their delimiters, so ":",
    // "?" and "#" are put back before comparing.
    EXPECT_EQ(url->scheme() + ":", row["protocol"]);
    EXPECT_EQ(url->username(), row["username"]);
    EXPECT_EQ(url->password(), row["password"]);
    EXPECT_EQ(url->host(), row["hostname"]);
    EXPECT_EQ(url->port() ? std::to_string(*url->port()) : "", row["port"]);
    EXPECT_EQ(url->path(), row["pathname"]);
    auto q = url->query().value_or("");
    EXPECT_EQ(q.empty() ? "" : "?" + q, row["search"]);
    auto f = url->fragment().value_or("");
    EXPECT_EQ(f.empty() ? "" : "#" + f, row["hash"]);
    EXPECT_EQ(url->origin().serialize(), row["origin"]);
    // The text form parses back to itself.
    auto again = Url::parse(url->href());
    EXPECT_TRUE(again.has_value()) << again.error();
    if (again) {
      EXPECT_EQ(again->href(), url->href());
    }
  }
}

// libidn2 follows IDNA2008's code point and hyphen rules, stricter than UTS #46.
TEST(UrlTable, Idna2008RefusalsAreRecorded) {
  for (const auto& row : cases()["idna2008_refusals"]) {
    SCOPED_TRACE(row["input"].get<std::string>());
    auto url = Url::parse(row["input"].get<std::string>());
    // Must be an ASSERT, because error() may only be read once the parse is known to have failed.
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), "invalid international domain name");
  }
}

// Keeps the order and the duplicates of the JSON list, since both matter when form pairs are
// compared or written.
FormPairs pairs_of(const base::json::Json& j) {
  FormPairs p;
  for (const auto& kv : j) p.emplace_back(kv[0].get<std::string>(), kv[1].get<std::string>());
  return p;
}

TEST(UrlTable, FormRowsAgree) {
  for (const auto& row : cases()["forms"]) {
    SCOPED_TRACE(row["input"].get<std::string>());
    auto pairs = base::url::parse_form(row["input"].get<std::string>());
    EXPECT_EQ(pairs, pairs_of(row["pairs"]));
    // Compared with its own field and not with the input, because serializing normalizes: a bare
    // "flag" has the same pair as "flag=".
    EXPECT_EQ(base::url::serialize_form(pairs), row["serialized"]);
  }
  for (const auto& row : cases()["form_serialize"]) {
    SCOPED_TRACE(row["serialized"].get<std::string>());
    EXPECT_EQ(base::url::serialize_form(pairs_of(row["pairs"])), row["serialized"]);
  }
}

}  // namespace

namespace {

// Each input breaks one rule. 65536 is one above the highest port, 256 does not fit the last byte
// of a dotted address, "::" may stand only once in an IPv6 address, and "u@" gives a user but
// still no host.
TEST(Url, FailureTexts) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"", "relative URL without a base"},
      {" ", "relative URL without a base"},
      {"example.com/x", "relative URL without a base"},
      {"http://a:65536/", "invalid port number"},
      {"http://a:1x/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"http:///", "empty host"},
      {"http://u@/", "empty host"},
      {"http://\xE2\x98\x83.net/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), c.error);
  }
}

TEST(Url, HostKindsAndAddresses) {
  // The last part of a short IPv4 form fills all remaining bytes: 0x7f is the top byte and 1 fills
  // the lower three, giving 0x7F000001.
  auto v4 = Url::parse("http://0x7f.1:8080/").value();
  EXPECT_EQ(v4.host_kind(), HostKind::Ipv4);
  EXPECT_EQ(v4.ipv4(), 0x7F000001u);
  EXPECT_EQ(v4.port(), 8080);
  auto v6 = Url::parse("http://[::ffff:10.0.0.1]/").value();
  EXPECT_EQ(v6.host_kind(), HostKind::Ipv6);
  EXPECT_EQ(v6.host(), "[::ffff:a00:1]");
  EXPECT_EQ((*v6.ipv6())[5], 0xFFFF);
  EXPECT_EQ(Url::parse("https://Example.COM/").value().host_kind(), HostKind::Domain);
  // foo is not one of the special schemes, so its host is kept opaque and not treated as a domain
  // name.
  EXPECT_EQ(Url::parse("foo://x/").value().host_kind(), HostKind::Opaque);
  EXPECT_EQ(Url::parse("file:///x").value().host_kind(), HostKind::Empty);
  auto mail = Url::parse("mailto:a@b").value();
  EXPECT_FALSE(mail.has_host());
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_EQ(mail.path(), "a@b");
  EXPECT_EQ(Url::parse("https://h/").value().port_or_default(), 443);
  EXPECT_EQ(Url::parse("https://h:8443/").value().origin().serialize(), "https://h:8443");
}

TEST(Url, Ipv4NumberForms) {
  for (const char* s : {"2130706433", "0x7f.1", "0177.0.0.1", "127.1", "127.0.0.1.", "0x7F000001"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(base::url::parse_ipv4(s), 0x7F000001u);
  }
  // The refusals sit at the limits: 4294967296 is 2^32, one too many for 32 bits, and in 08 the
  // leading zero means octal, where 8 is no digit.
  for (const char* s : {"1.2.3.256", "4294967296", "1.2.3.4.5", "08.0.0.1", "1..2", ""}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(base::url::parse_ipv4(s).has_value());
  }
}

// The longest run of zero groups becomes "::", and the first one wins a tie. 1:0:0:2:0:0:0:3
// shortens the run of three, 1:0:0:2:0:0:3:4 the first of two equal runs, and a single zero group
// stays as 0.
TEST(Url, Ipv6Serialisation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"0:0:0:0:0:0:0:1", "::1"},
               {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
               {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
               {"::", "::"},
               {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
               {"FE80::1:0", "fe80::1:0"},
               {"::ffff:1.2.3.4", "::ffff:102:304"},
               {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto a = base::url::parse_ipv6(c.in);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(base::url::serialize_ipv6(*a), c.out);
  }
}

TEST(Url, JoinAndSetters) {
  auto base = Url::parse("https://h:443/base/?q#f").value();
  // The default port 443 disappears from the text, and the base's own query and fragment are not
  // carried over.
  EXPECT_EQ(base.join("../x?y").value().href(), "https://h/x?y");
  auto u = base;
  u.set_pathname("/base/items/été");
  u.clear_query();
  u.clear_fragment();
  EXPECT_EQ(u.href(), "https://h/base/items/%C3%A9t%C3%A9");
  u.set_search("?a b");
  u.set_hash("#c d");
  EXPECT_EQ(u.href(), "https://h/base/items/%C3%A9t%C3%A9?a%20b#c%20d");
  // Setting an empty search removes the query altogether, so no lone "?" is left in the text.
  u.set_search("");
  EXPECT_FALSE(u.query().has_value());
  // The path setter keeps "?" and "#" in the path, encoded.
  u.set_pathname("/a?b#c");
  EXPECT_EQ(u.path(), "/a%3Fb%23c");
  auto mail = Url::parse("mailto:x").value();
  // An opaque path has no segments to replace, so the setter leaves the URL as it was.
  mail.set_pathname("/y");
  EXPECT_EQ(mail.href(), "mailto:x");
  // Spaces that ended an opaque path before "?" or "#" go with them.
  auto opaque = Url::parse("htt:a  ?q#f").value();
  // The spaces stay while "?q" still follows them. Once they would end the text they must go,
  // because parsing trims trailing spaces and the URL would no longer parse back to itself.
  opaque.set_hash("");
  EXPECT_EQ(opaque.href(), "htt:a  ?q");
  opaque.clear_query();
  EXPECT_EQ(opaque.href(), "htt:a");
  EXPECT_EQ(Url::parse(opaque.href()).value().href(), opaque.href());
}

TEST(Url, IllFormedUtf8BecomesReplacementCharacters) {
  // One U+FFFD stands for each maximal ill-formed piece: FF and C3 give two, the cut-off E2 82
  // gives one, and ED A0 80 gives three, because A0 cannot follow ED.
  auto u = Url::parse("http://h/\xFF\xC3?\xE2\x82#\xED\xA0\x80").value();
  EXPECT_EQ(u.href(), "http://h/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(Url::parse("http://\xFF.com/").has_value());
}

TEST(UrlForm, FirstDuplicateAndRoundTrip) {
  // A name without "=" is present with an empty value, which callers can tell from a missing name,
  // where form_get returns no value.
  auto pairs = base::url::parse_form("q=first&q=second&empty=&flag");
  EXPECT_EQ(base::url::form_get(pairs, "q"), "first");
  EXPECT_EQ(base::url::form_get(pairs, "empty"), "");
  EXPECT_EQ(base::url::form_get(pairs, "flag"), "");
  EXPECT_FALSE(base::url::form_get(pairs, "missing").has_value());
  FormPairs written{{"a b", "c&d=e"}, {"é", "+"}};
  auto text = base::url::serialize_form(written);
  // A space is written as "+", so a real "+" has to become %2B or it would read back as a space.
  EXPECT_EQ(text, "a+b=c%26d%3De&%C3%A9=%2B");
  EXPECT_EQ(base::url::parse_form(text), written);
}

}  // namespace
