// The plugin commands through the real command table: the frame every one
// shares, then the bodies over a published broker.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "commands/plugins.h"
#include "identity_broker/memory_backend.h"
#include "plugins/startup.h"

namespace {

using ipc::Json;
namespace fs = std::filesystem;

// Each call fills a new table, so only process-wide state, such as the published broker, carries
// over from one call to the next. Every webview but "main" is presented as belonging to "browser".
ipc::Reply call(const std::string& name, Json args, const std::string& webview = "main") {
  ipc::CommandTable table;
  commands::register_plugins(table);
  ipc::Call c;
  c.name = name;
  c.args = std::move(args);
  c.caller = {webview, webview == "main" ? "main" : "browser", "orvane://localhost/"};
  // The callback shares ownership of the promise, so it stays valid for as long as the table keeps
  // the callback.
  auto done = std::make_shared<std::promise<ipc::Reply>>();
  auto f = done->get_future();
  EXPECT_TRUE(table.dispatch(std::move(c), [done](ipc::Reply r) { done->set_value(std::move(r)); }));
  EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return f.get();
}

// Folds both outcomes into one string so a case needs a single expected value: a success is dumped
// as JSON, and an error is already text.
std::string outcome(const ipc::Reply& r) {
  return r ? base::json::dump(*r) : r.error();
}

// These texts are compared whole, so the order of the fields and the spacing count as well as the
// wording.
const std::string kForbidden =
    R"({"error":"forbidden","message":"plugin commands are only available to Orvane's main window"})";
const std::string kBadId = R"({"error":"unknown_plugin","message":"invalid plugin id"})";
const std::string kNoBroker = R"({"error":"storage","message":"local plugins are not available"})";
const std::string kBadAction = R"({"error":"unknown_action","message":"invalid action name"})";

struct Case {
  std::string name;
  Json args;
  std::string webview, want;
};

// Runs first: the process has no broker yet.
TEST(PluginCommandsTest, FrameWithoutABroker) {
  // The rows fix the order of the checks: calling window, then form of the arguments, then broker.
  // "Bad Id" from "tab-3" is forbidden rather than invalid, and "Music" from "main" is invalid
  // although no broker exists. An action name of 128 characters passes the form check and gets as
  // far as the missing broker; 129 characters do not.
  const Case cases[] = {
      {"plugins_list", Json::object(), "tab-3", kForbidden},
      {"plugin_state", {{"pluginId", "Bad Id"}}, "tab-3", kForbidden},
      {"plugin_action", {{"pluginId", "music"}, {"action", ""}}, "pip", kForbidden},
      {"plugin_state", {{"pluginId", "Music"}}, "main", kBadId},
      {"plugin_revoke", {{"pluginId", ""}}, "main", kBadId},
      {"plugin_action", {{"pluginId", "music"}, {"action", ""}}, "main", kBadAction},
      {"plugin_action", {{"pluginId", "music"}, {"action", std::string(129, 'a')}}, "main", kBadAction},
      {"plugins_list", Json::object(), "main", kNoBroker},
      {"plugin_audit", {{"pluginId", "music"}}, "main", kNoBroker},
      {"plugin_action", {{"pluginId", "music"}, {"action", std::string(128, 'a')}}, "main", kNoBroker},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(call(c.name, c.args, c.webview)), c.want) << c.name;
}

TEST(PluginCommandsTest, BodiesOverThePublishedBroker) {
  // `mkdtemp` overwrites the six X characters in place, so the template must be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "orvane-plugin-commands-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  plugins::broker::BrokerConfig config;
  config.registry_dir = dir / "registry";
  config.base_dir = dir / "plugins";
  config.app_version = "0.2.1";
  // The memory backend keeps this test's vault out of the system keyring.
  auto store = std::make_shared<identity_broker::keystore::SecretStore>(
      std::make_shared<identity_broker::keystore::MemoryBackend>());
  auto made = plugins::broker::PluginBroker::create(config, std::make_shared<plugins::vault::KeychainVault>(store));
  ASSERT_TRUE(made);
  ASSERT_TRUE(plugins::publish(*made));
  // Publishing works once per process; a second attempt is refused even with the same broker.
  EXPECT_FALSE(plugins::publish(*made));
  // Writes a0, a1 and a2 in that order, with an error on a1 only; the audit checks below rely on
  // both facts.
  for (int i = 0; i < 3; ++i)
    made->audit("music", "a" + std::to_string(i), "ui",
                i == 1 ? std::optional(plugins::PluginError::rate_limited("music")) : std::nullopt);

  // "ghost" is well formed but not installed, so these calls get past the frame and show each
  // body's own answer. They differ: setting an option complains about the option name, and
  // launching about the missing pairing. The last row shows that the window check still holds once
  // a broker exists.
  const Case cases[] = {
      {"plugins_list", Json::object(), "main", "[]"},
      {"plugin_state",
       {{"pluginId", "ghost"}},
       "main",
       R"({"error":"unknown_plugin","message":"unknown plugin ghost"})"},
      {"plugin_action",
       {{"pluginId", "ghost"}, {"action", "x.get"}},
       "main",
       R"({"error":"unknown_plugin","message":"unknown plugin ghost"})"},
      {"plugin_set_option",
       {{"pluginId", "ghost"}, {"key", "other"}, {"value", true}},
       "main",
       R"({"error":"invalid_params","message":"invalid parameters: unknown option other"})"},
      {"plugin_launch",
       {{"pluginId", "ghost"}},
       "main",
       R"({"error":"not_paired","message":"ghost is not connected to Orvane; pair it in Settings → Plugins"})"},
      {"plugins_list", Json::object(), "tab-1", kForbidden},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(call(c.name, c.args, c.webview)), c.want) << c.name;

  // Audit lines newest first, 50 by default, at least one.
  auto all = call("plugin_audit", {{"pluginId", "music"}});
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  // The tool name joins a fixed prefix, the plugin id and the action, so "music" and "a2" give
  // "plugin:music:a2". A successful entry leaves the error field out instead of setting it to
  // null.
  EXPECT_EQ((*all)[0]["tool"], "plugin:music:a2");
  EXPECT_FALSE((*all)[0].contains("error"));
  EXPECT_EQ((*all)[1]["error"], "rate_limited");
  EXPECT_TRUE((*all)[0]["ts"].is_number_integer());
  // A limit of zero is raised to one: three entries exist and exactly one comes back.
  auto one = call("plugin_audit", {{"pluginId", "music"}, {"limit", 0}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  // The error-code form does not throw, so a failed cleanup cannot fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
