/*
 * Checks the signature against a second HMAC implementation, so that an error in the signing code
 * cannot confirm itself. Tests through the environment bracket the time stamp between two clock
 * readings; tests with a given time compare the whole signature.
 */
#include "identity_broker/gateway.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <regex>

namespace identity_broker::gateway {
namespace {

// An independent HMAC-SHA256 (OpenSSL's one-shot API) in lowercase hex.
std::string reference_tag(const std::string& key, const std::string& message) {
  unsigned char tag[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), tag, &len);
  std::string hex;
  // Two hex digits and the terminating NUL.
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", tag[i]);
    hex += buf;
  }
  return hex;
}

class GatewaySign : public testing::Test {
 protected:
  // The environment outlives a test; a leftover key would reach the next one.
  void TearDown() override { unsetenv(kKeyVariable); }
};

TEST_F(GatewaySign, NoKeyNoSignature) {
  unsetenv(kKeyVariable);
  EXPECT_EQ(sign(), std::nullopt);
  setenv(kKeyVariable, "", 1);
  EXPECT_EQ(sign(), std::nullopt);
  setenv(kKeyVariable, "\xff\xfe", 1);
  EXPECT_EQ(sign(), std::nullopt);
}

TEST_F(GatewaySign, SignsTheMillisecondsWithTheKeyAsIs) {
  // The padded key shows that blanks are not trimmed, the last one that non-ASCII bytes are used
  // as they are.
  for (std::string key : {"secret", " padded key \t", "k\u00e9y"}) {
    setenv(kKeyVariable, key.c_str(), 1);
    auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto sig = sign();
    auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_TRUE(sig);
    ASSERT_TRUE(std::regex_match(*sig, std::regex("^[0-9]+\\.[0-9a-f]{64}$"))) << *sig;
    auto dot = sig->find('.');
    std::string stamp = sig->substr(0, dot);
    EXPECT_GE(std::stoll(stamp), before);
    EXPECT_LE(std::stoll(stamp), after);
    EXPECT_EQ(sig->substr(dot + 1), reference_tag(key, stamp)) << key;
  }
}

TEST(GatewaySignAt, FixedTimes) {
  using namespace std::chrono;
  // The 999 microseconds must be cut off, not rounded up to 1700000000124.
  auto t = system_clock::time_point(milliseconds(1700000000123)) + microseconds(999);
  EXPECT_EQ(sign_at("k", t), "1700000000123." + reference_tag("k", "1700000000123"));
  EXPECT_EQ(sign_at("k", t), sign_at("k", t));  // same millisecond, same signature
  // The first 13 characters are the stamp itself.
  EXPECT_NE(sign_at("k", t).substr(0, 13), sign_at("k", t + milliseconds(1)).substr(0, 13));
  // Before the epoch the raw count is -5000; the stamp stays at 0.
  EXPECT_EQ(sign_at("k", system_clock::time_point(-seconds(5))), "0." + reference_tag("k", "0"));
}

}  // namespace
}  // namespace identity_broker::gateway
