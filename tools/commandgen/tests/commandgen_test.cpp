/*
 * Checks the JSON built from the application's real command list, not from a made-up one. The test
 * fixes the list's length and first entry, then compares selected rows as serialized text, so a
 * change in key order fails as surely as a changed value. The rows are picked to cover different
 * argument kinds.
 */
#include "commandgen.h"

#include <gtest/gtest.h>

namespace {

// Rows of the real list, byte for byte: supplied values left out, keys in decoding order.
TEST(CommandListJson, RowsKeepTheListsOrderAndKinds) {
  auto list = commandgen::command_list_json(ipc::command_list());
  // Adding or removing a command means updating this count; as an ASSERT it also stops the test
  // before front() could meet an empty list.
  ASSERT_EQ(list.size(), 123u);
  EXPECT_EQ(list.front()["name"], "agent_send_text");
  std::map<std::string, std::string> rows;
  for (const auto& row : list) rows[row["name"]] = row.dump();
  const std::pair<const char*, const char*> cases[] = {
      {"ping", R"({"name":"ping","mode":"sync","args":[]})"},
      {"browser_tab_clear_site_data",
       R"({"name":"browser_tab_clear_site_data","mode":"async","args":[{"key":"tabId","kind":"text","optional":false},)"
       R"({"key":"kinds","kind":"records","optional":true,"record":"SiteDataKind"},{"key":"reload","kind":"flag","optional":true}]})"},
      {"plugin_pair_begin",
       R"({"name":"plugin_pair_begin","mode":"async","args":[{"key":"pluginId","kind":"text","optional":false},)"
       R"({"key":"scopes","kind":"texts","optional":true}]})"},
      {"media_local_state",
       R"({"name":"media_local_state","mode":"sync","args":[{"key":"state","kind":"record","optional":false,"record":"LocalMediaState"}]})"},
      {"bookmarks_list",
       R"({"name":"bookmarks_list","mode":"async","args":[{"key":"sinceUpdatedAt","kind":"i64","optional":true}]})"},
      {"whats_new_list",
       R"({"name":"whats_new_list","mode":"async","args":[{"key":"limit","kind":"u32","optional":false}]})"},
      {"pip_set_aspect",
       R"({"name":"pip_set_aspect","mode":"async","args":[{"key":"ratio","kind":"f64","optional":false}]})"},
      {"plugin_set_option",
       R"({"name":"plugin_set_option","mode":"async","args":[{"key":"pluginId","kind":"text","optional":false},)"
       R"({"key":"key","kind":"text","optional":false},{"key":"value","kind":"json","optional":false}]})"},
  };
  // A command missing from the list reads as an empty string here and fails the comparison under
  // its name.
  for (const auto& [name, row] : cases) EXPECT_EQ(rows[name], row) << name;
}

}  // namespace
