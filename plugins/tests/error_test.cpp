/*
 * Compares errors built by the PluginError factories with the exact JSON text, message or code
 * expected of them, and checks how plugin types and statuses turn into and out of text. The JSON
 * is compared as a string, so a change in member order, spacing or wording fails here even when
 * the meaning stays the same. The tests share no state and can run in any order.
 */
#include "plugins/error.h"

#include <gtest/gtest.h>

namespace plugins {
namespace {

TEST(PluginErrorTest, ObjectsHoldTheirKeysInByteOrder) {
  struct Case {
    PluginError error;
    std::string object;
  };
  // Optional members are left out when unset, not written as null: the 429 case carries
  // attempts_left 2 and retry_after_ms 1010, while the 403 case stops at needed.
  const Case cases[] = {
      {PluginError::not_running("notes"), R"({"error":"not_running","message":"notes is not running"})"},
      {PluginError::scope_missing("tasks:write"),
       R"({"error":"scope_missing","message":"Orvane was not granted tasks:write for this plugin","needed":"tasks:write"})"},
      {PluginError::rate_limited("m"),
       R"({"error":"rate_limited","message":"too many requests to m; try again in a moment"})"},
      {PluginError::plugin(429, "busy", "slow down", "x:y", 2, 1010),
       R"({"attempts_left":2,"error":"busy","message":"slow down","needed":"x:y","retry_after_ms":1010})"},
      {PluginError::plugin(403, "scope_missing", "scope_missing", "tasks:write"),
       R"({"error":"scope_missing","message":"scope_missing","needed":"tasks:write"})"},
      {PluginError::unreachable("m", "timed out"),
       R"({"error":"unreachable","message":"could not reach m: timed out"})"},
      {PluginError::storage("disk \"full\""), R"({"error":"storage","message":"storage error: disk \"full\""})"},
      {PluginError::not_paired("m"),
       R"({"error":"not_paired","message":"m is not connected to Orvane; pair it in Settings → Plugins"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_object(), c.object);
  EXPECT_EQ(error_object("forbidden", "no"), R"({"error":"forbidden","message":"no"})");
}

TEST(PluginErrorTest, DisplayTexts) {
  EXPECT_EQ(PluginError::unsupported_protocol("a", "\"orvane-plugin/2\"").message(),
            "a speaks \"orvane-plugin/2\", which this version of Orvane does not support");
  EXPECT_EQ(PluginError::unknown_action("a", "notes.get").message(), "a does not offer notes.get");
  EXPECT_EQ(PluginError::invalid_params("x").message(), "invalid parameters: x");
  EXPECT_EQ(PluginError::token_invalid("a").message(),
            "a no longer accepts Orvane's token; reconnect it in Settings → Plugins");
  EXPECT_EQ(PluginError::contract("registry file x: too large").message(), "registry file x: too large");
  // The factory's argument becomes the whole message; the code is fixed by the kind of error.
  EXPECT_EQ(PluginError::contract("m").code(), "contract");
  // Here the code comes from the argument, so the plugin's own code reaches the caller.
  EXPECT_EQ(PluginError::plugin(500, "http_500", "http_500").code(), "http_500");
}

TEST(PluginTypeTest, OnlyExactNamesParse) {
  // Matching is case-sensitive and does not trim: "Music" and "music " both fall back to generic,
  // as does an empty name. Nothing here is an error.
  const std::pair<std::string_view, PluginType> cases[] = {
      {"music", PluginType::music},         {"video", PluginType::video},
      {"tasks", PluginType::tasks},         {"notes", PluginType::notes},
      {"messaging", PluginType::messaging}, {"Music", PluginType::generic},
      {"generic", PluginType::generic},     {"", PluginType::generic},
      {"music ", PluginType::generic},
  };
  for (auto [text, type] : cases) EXPECT_EQ(parse_plugin_type(text), type) << text;
  EXPECT_EQ(to_string(PluginStatus::unauthorized), "unauthorized");
  EXPECT_EQ(to_string(PluginType::messaging), "messaging");
}

}  // namespace
}  // namespace plugins
