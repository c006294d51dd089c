/*
 * Checks that the package record and the default window icon carry the expected values. The two
 * tests are independent: one compares the record's fields with fixed texts and numbers, the other
 * samples pixels of the icon's RGBA bytes.
 */
#include "config/package.h"

#include <gtest/gtest.h>

#include <set>

#include "config/icon.h"

namespace {

TEST(Package, InformationRecord) {
  const auto& p = config::package_info();
  EXPECT_EQ(p.name, "Orvane");
  EXPECT_EQ(p.version.to_string(), "0.2.1");
  EXPECT_EQ(std::make_tuple(p.version.major, p.version.minor, p.version.patch), std::make_tuple(0u, 2u, 1u));
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_EQ(p.package_name, "orvane-desktop");
  EXPECT_EQ(p.description, "Orvane — AI-agent-driven browser using VEXA protocol");
  EXPECT_NE(p.authors.find('<'), std::string::npos) << "the authors line carries a contact address";
}

// The rendered bundle icon, not a blank square: transparent rounded corners around opaque colour.
TEST(Package, DefaultWindowIconIsTheBundleIcon) {
  auto icon = config::default_window_icon();
  ASSERT_EQ(std::make_pair(icon.width, icon.height), std::make_pair(32, 32));
  // Rows are 32 pixels of four bytes and alpha is the fourth, so (16, 2) reads byte (2 * 32 + 16)
  // * 4 + 3 = 323.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  EXPECT_EQ(alpha(16, 2), 255);
  std::set<uint32_t> colours;
  for (int i = 0; i < 32 * 32; ++i) {
    const auto* p = icon.rgba + i * 4;
    if (p[3] == 255) colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
  }
  EXPECT_GT(colours.size(), 3u);
}

}  // namespace
