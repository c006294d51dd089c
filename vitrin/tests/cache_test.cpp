/*
 * Runs shareable_url over a table of addresses and checks whether it returns a cleaned URL or a
 * refusal. One test body serves both outcomes, and the presence of an expected URL in the row
 * selects which is checked. Rows that sit side by side often mark the two sides of a rule, so they
 * are best changed together.
 */
#include "vitrin/cache.h"

#include <gtest/gtest.h>

namespace {

using vitrin::cache::shareable_url;
using Kind = vitrin::cache::ShareRefusal::Kind;

// When url is set, kind and key are not read, so the default NotWeb in those rows means nothing.
struct ShareCase {
  std::string in;
  std::optional<std::string> url;  // the cleaned URL when shareable
  Kind kind = Kind::NotWeb;
  std::string key;
};
class Shareable : public testing::TestWithParam<ShareCase> {};
TEST_P(Shareable, CleansOrRefuses) {
  auto r = shareable_url(GetParam().in);
  // The two outcomes need separate paths, because a result holds either an address or an error.
  if (GetParam().url) {
    ASSERT_TRUE(r.has_value()) << GetParam().in << " refused, key " << r.error().key;
    EXPECT_EQ(r->href(), *GetParam().url);
    return;
  }
  // The message reads the address just when the assertion fails, which is when there is one.
  ASSERT_FALSE(r.has_value()) << GetParam().in << " -> " << r->href();
  EXPECT_EQ(r.error().kind, GetParam().kind) << GetParam().in;
  // The key is expected decoded but in its own case: "a%5Fkey" is reported as "a_key", and "Code"
  // stays "Code".
  EXPECT_EQ(r.error().key, GetParam().key) << GetParam().in;
}
// Exactly 40 characters of mixed letters and digits, which counts as a token. Dropping the first
// leaves 39, which passes, and forty times "a" passes as well, so length alone does not decide.
const std::string k40 = "abcd1234abcd1234abcd1234abcd1234abcd1234";
// A query that loses no parameter keeps its spelling, so "a%20b" stays; once one is dropped the
// rest is written anew, giving "a+b" and "flag=". Tracking parameters go before values are judged,
// so a token in utm_term does not cause a refusal. With several secret names the first is
// reported, as "pwd" before "token". The text "eyJhbGci" is refused just when a dot follows it.
INSTANTIATE_TEST_SUITE_P(
    Cache, Shareable,
    testing::Values(ShareCase{"ftp://example.com/f", std::nullopt, Kind::NotWeb},
                    ShareCase{"mailto:a@example.com", std::nullopt, Kind::NotWeb},
                    ShareCase{"not a url", std::nullopt, Kind::NotWeb},
                    ShareCase{"https://user@example.com/", std::nullopt, Kind::Credentials},
                    ShareCase{"https://:pw@example.com/", std::nullopt, Kind::Credentials},
                    ShareCase{"https://example.com/p?b=2&a=1#frag", "https://example.com/p?b=2&a=1"},
                    ShareCase{"https://example.com/p?utm_source=x&id=5", "https://example.com/p?id=5"},
                    ShareCase{"https://example.com/p?UTM_Medium=x", "https://example.com/p"},
                    ShareCase{"https://example.com/p?fbclid=1&_ga=2", "https://example.com/p"},
                    ShareCase{"https://example.com/p?", "https://example.com/p"},
                    ShareCase{"https://example.com/p?q=a%20b", "https://example.com/p?q=a%20b"},
                    ShareCase{"https://example.com/p?q=a%20b&gclid=z", "https://example.com/p?q=a+b"},
                    ShareCase{"https://example.com/p?flag&gclid=z", "https://example.com/p?flag="},
                    ShareCase{"https://example.com/p?access_token=abc", std::nullopt, Kind::SecretKey, "access_token"},
                    ShareCase{"https://example.com/p?Code=1", std::nullopt, Kind::SecretKey, "Code"},
                    ShareCase{"https://example.com/p?codes=1&ikey=2&id=3", "https://example.com/p?codes=1&ikey=2&id=3"},
                    ShareCase{"https://example.com/p?user_email=a", std::nullopt, Kind::SecretKey, "user_email"},
                    ShareCase{"https://example.com/p?sessionid=a", std::nullopt, Kind::SecretKey, "sessionid"},
                    // "key" and "code" count as a name's last word, not as any ending.
                    ShareCase{"https://example.com/p?api_key=k", std::nullopt, Kind::SecretKey, "api_key"},
                    ShareCase{"https://example.com/p?private-key=k", std::nullopt, Kind::SecretKey, "private-key"},
                    ShareCase{"https://example.com/p?auth_code=k", std::nullopt, Kind::SecretKey, "auth_code"},
                    ShareCase{"https://example.com/p?session_id=k", std::nullopt, Kind::SecretKey, "session_id"},
                    ShareCase{"https://example.com/p?a%5Fkey=k", std::nullopt, Kind::SecretKey, "a_key"},
                    ShareCase{"https://example.com/p?apiKey=k", std::nullopt, Kind::SecretKey, "apiKey"},
                    ShareCase{"https://example.com/p?auth-code=k", std::nullopt, Kind::SecretKey, "auth-code"},
                    ShareCase{"https://example.com/p?APIKEY=k", std::nullopt, Kind::SecretKey, "APIKEY"},
                    ShareCase{"https://example.com/p?zipcode=12345&sortkey=name&ZIPCODE=1&barcode=9&monkey=1",
                              "https://example.com/p?zipcode=12345&sortkey=name&ZIPCODE=1&barcode=9&monkey=1"},
                    ShareCase{"https://example.com/p?v=" + k40, std::nullopt, Kind::TokenValue, "v"},
                    ShareCase{"https://example.com/p?v=" + k40.substr(1), "https://example.com/p?v=" + k40.substr(1)},
                    ShareCase{"https://example.com/p?v=" + std::string(40, 'a'),
                              "https://example.com/p?v=" + std::string(40, 'a')},
                    ShareCase{"https://example.com/p?v=abcd1234abcd1234abcd%201234abcd1234abc",
                              "https://example.com/p?v=abcd1234abcd1234abcd%201234abcd1234abc"},
                    ShareCase{"https://example.com/p?t=eyJhbGci", "https://example.com/p?t=eyJhbGci"},
                    ShareCase{"https://example.com/p?t=eyJhbGci.x", std::nullopt, Kind::TokenValue, "t"},
                    ShareCase{"https://example.com/p?utm_term=" + k40 + "&id=1", "https://example.com/p?id=1"},
                    ShareCase{"https://example.com/p?y+p=1&ab=2", "https://example.com/p?y+p=1&ab=2"},
                    ShareCase{"https://example.com/p?pwd=1&token=2", std::nullopt, Kind::SecretKey, "pwd"}));

}  // namespace
