// A harness row changes the process-wide table, so it lives in its own program.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/context.h"
#include "config/streaming_services.h"

TEST(HarnessRow, ARowWithoutTheSignInHostsGrantsItsOwnHosts) {
  ASSERT_TRUE(config::add_harness_app({"solo", "Solo", "https://solo.localhost/", {"solo.localhost"}}));
  auto domains = config::streaming_domains();
  EXPECT_EQ(std::count(domains.begin(), domains.end(), "solo.localhost"), 1);
  EXPECT_EQ(std::count(domains.begin(), domains.end(), "accounts.google.com"), 0);
}
