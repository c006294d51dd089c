/*
 * Pins the compiled settings: the main window, the two content security policies, the updater key
 * and the shape of the permission manifests. The expected values are spelled out here, so a
 * deliberate change to those settings has to be made in both places. The last test also follows
 * references from the core manifest into its modules.
 */
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "config/context.h"

namespace {

TEST(Context, MainWindowSettings) {
  const auto& w = config::main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Orvane");
  EXPECT_EQ(w.content, "index.html");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 500));
  EXPECT_FALSE(w.file_drop);
}

TEST(Context, PoliciesHaveElevenDirectivesInOrder) {
  for (const auto& p : {config::production_csp(), config::development_csp()}) {
    std::vector<std::string> names;
    size_t start = 0;
    // Splits the policy on a semicolon and space and keeps the first word of each directive, so
    // "default-src 'self'; connect-src x" gives default-src and connect-src. The last directive
    // has no separator after it, which ends the loop.
    while (start < p.size()) {
      auto end = p.find("; ", start);
      auto d = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
      names.push_back(d.substr(0, d.find(' ')));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "connect-src", "style-src", "script-src", "img-src",
                                               "font-src", "frame-src", "frame-ancestors", "object-src", "base-uri",
                                               "form-action"}));
  }
  EXPECT_EQ(config::production_csp().find("localhost:"), std::string::npos);
  EXPECT_NE(config::development_csp().find("script-src 'self' http://localhost:*;"), std::string::npos);
  EXPECT_NE(config::production_csp().find("frame-ancestors 'none'"), std::string::npos);
}

// Hashes go after the existing script-src sources, not into a new directive, and an empty list
// leaves the policy as it was.
TEST(Context, HashesJoinScriptSrc) {
  auto p = config::csp_with_hashes(config::production_csp(), {"'sha256-a'", "'sha256-b'"});
  EXPECT_NE(p.find("; script-src 'self' 'sha256-a' 'sha256-b'; img-src"), std::string::npos);
  EXPECT_EQ(config::csp_with_hashes("default-src 'self'", {}), "default-src 'self'");
}

TEST(Context, UpdaterKeyIsAMinisignPublicKeyFile) {
  const auto& u = config::updater_settings();
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_NE(u.endpoints[0].find("/orvane-releases/latest.json"), std::string::npos);
  EXPECT_EQ(u.pubkey.size(), 152u);
  auto text = base::crypto::base64_decode(u.pubkey);
  ASSERT_TRUE(text);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text->rfind("untrusted comment: minisign public key", 0), 0u);
}

TEST(Manifests, CountsAndShapes) {
  auto t = config::build_manifests();
  EXPECT_EQ(t.size(), 14u);
  // Each pair is permissions, then commands. The first is often twice the second, which fits one
  // allow and one deny permission per command, as with 16 and 8 for core:path. The opener has 7
  // for 3 commands because allow-default-urls has no deny partner.
  const std::map<std::string, std::pair<size_t, size_t>> expected = {
      {"__app-acl__", {246, 123}}, {"core", {0, 0}},          {"core:app", {32, 16}},  {"core:event", {8, 4}},
      {"core:image", {10, 5}},     {"core:menu", {44, 22}},   {"core:path", {16, 8}},  {"core:resources", {2, 1}},
      {"core:tray", {24, 12}},     {"core:webview", {36, 18}}, {"core:window", {158, 79}}, {"dialog", {10, 3}},
      {"opener", {7, 3}},          {"updater", {8, 4}}};
  for (const auto& [key, counts] : expected) {
    // This has to come first, because t[key] would insert an empty manifest for a missing key.
    ASSERT_TRUE(t.count(key)) << key;
    EXPECT_EQ(t[key].permissions.size(), counts.first) << key;
    EXPECT_EQ(t[key].commands.size(), counts.second) << key;
  }
  EXPECT_FALSE(t["__app-acl__"].default_set);
  const auto& app = t["__app-acl__"].permissions;
  EXPECT_EQ(app.at("allow-browser-tab-set-bounds").allow, std::vector<std::string>{"browser_tab_set_bounds"});
  EXPECT_TRUE(app.at("allow-browser-tab-set-bounds").deny.empty());
  EXPECT_EQ(app.at("deny-tests-open-collection-report").deny, std::vector<std::string>{"tests_open_collection_report"});
  for (const char* p : {"allow-ask", "allow-confirm", "allow-message"})
    EXPECT_EQ(t["dialog"].permissions.at(p).allow, std::vector<std::string>{"message"}) << p;
  EXPECT_TRUE(t["opener"].permissions.at("allow-default-urls").allow.empty());
  EXPECT_EQ(t["opener"].permissions.at("allow-default-urls").scope_allow.size(), 4u);
  EXPECT_FALSE(t["opener"].permissions.count("deny-default-urls"));
  size_t module_defaults = 0;
  // Each core default entry points at a module's own default set; cutting at the last colon leaves
  // the manifest key, as core:app:default would give core:app. The sizes of those sets add up to
  // 92.
  for (const auto& entry : *t["core"].default_set) module_defaults += t[entry.substr(0, entry.rfind(':'))].default_set->size();
  EXPECT_EQ(module_defaults, 92u);
}

}  // namespace
