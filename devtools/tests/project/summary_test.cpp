/*
 * Checks how a project folder is turned into a summary and how its envs are edited, with real
 * files in temporary folders. The summary tests write a configuration, pass project_info a
 * keychain held in memory, and compare its JSON or text form whole, so a change of wording, key
 * order or number format shows up here. The saving test drives save_envs step by step on one file,
 * where each step starts from what the step before left behind. The parsing test covers the
 * objects that become EnvEdit values, which save_envs then checks more strictly.
 */
#include "devtools/project/summary.h"

#include <gtest/gtest.h>

#include <fstream>

#include "devtools/saved/saved.h"
#include "project_fixture.h"
#include "test_util.h"

namespace devtools::project {
namespace {
namespace fs = std::filesystem;
using project_test::git_repo;
using project_test::write;

// Binary mode keeps the bytes as they are, so comparisons cover line ends and the final newline
// too. A file that can't be opened reads as an empty string.
std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The returned function owns the entries, so it can outlive the caller's map. An unknown key is a
// success holding an empty optional, which means "nothing stored" as opposed to a keychain that
// failed.
KeychainReader keychain(std::map<std::string, std::string> entries) {
  return [entries = std::move(entries)](const std::string& key) -> base::Result<std::optional<std::string>> {
    auto it = entries.find(key);
    if (it == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  };
}

TEST(ProjectInfo, SummaryWithoutSecretValues) {
  orvane_test::TempDir dir;
  const fs::path root = dir.path / "shop";
  git_repo(root);
  write(root / ".orvane/config.json", R"({"project": "Shop", "zz": 1,
    "envs": {"prod": {"baseUrl": "https://shop.example", "protected": true},
             "alias": {"baseUrl": "https://shop.example/x"}},
    "defaultEnv": "alias",
    "credentials": {
      "admin": {"username": "", "password": {"keychain": "adm"}, "otpSecret": {"env": "ORVANE_TEST_UNSET_SEED"},
                "fields": {"tenant": ""}},
      "plain": {"fields": {"tenant": ""}}},
    "collections": {"smoke": {"name": "Smoke", "tests": ["gone"]}}})");
  write(root / ".orvane/secrets.local.json", R"({"k": "local-secret-value"})");
  ::unsetenv("ORVANE_TEST_UNSET_SEED");
  // The entry is stored under a key made from the project root and the name "adm", so the config's
  // short reference resolves only for this project. Its text form carries the origins along with
  // the value, and the summary shows the origins alone.
  auto get =
      keychain({{keychain_key(root, "adm"), KeychainEntry{"kc-secret-value", {"https://shop.example"}}.to_text()}});
  auto info = project_info(root, "user", get);
  const std::string json = base::json::dump(info.to_json());
  // "secret-value" is the common tail of the keychain value and the one in secrets.local.json, so
  // one search covers both.
  EXPECT_EQ(json.find("secret-value"), std::string::npos);
  // Envs come out sorted by name, and prod's URL gains its final slash. An empty username counts
  // as not set, while the empty custom field tenant counts as set. That is why plain is ready and
  // admin is not: admin lacks its username and the unset environment variable.
  EXPECT_EQ(
      json,
      R"j({"root":")j" + root.string() +
          R"j(","name":"Shop","origin":"user","hasConfig":true,)j"
          R"j("error":".orvane/config.json: collections.smoke.tests: no saved test gone in .orvane/tests/ (test_list lists them)",)j"
          R"j("envs":[{"name":"alias","baseUrl":"https://shop.example/x","origin":"https://shop.example","protected":true},)j"
          R"j({"name":"prod","baseUrl":"https://shop.example/","origin":"https://shop.example","protected":true}],)j"
          R"j("defaultEnv":"alias","credentials":[{"name":"admin","username":"","fields":[)j"
          R"j({"field":"username","source":"plain","set":false},)j"
          R"j({"field":"password","source":"keychain","reference":"adm","set":true,"origins":["https://shop.example"]},)j"
          R"j({"field":"otpSecret","source":"env","reference":"ORVANE_TEST_UNSET_SEED","set":false},)j"
          R"j({"field":"tenant","source":"plain","set":true}],"ready":false},)j"
          R"j({"name":"plain","fields":[{"field":"tenant","source":"plain","set":true}],"ready":true}],)j"
          R"j("collections":[{"id":"smoke","name":"Smoke","tests":["gone"]}],)j"
          R"j("secretsLocal":{"exists":true,"ignored":false},)j"
          R"j("warnings":["unknown key \"zz\" ignored",".orvane/secrets.local.json exists but git does not ignore it: add it to .gitignore before you commit"]})j");
  // The text form is built from the same info and must name the same gaps: "(not set)" follows
  // exactly the fields whose JSON says "set":false.
  EXPECT_EQ(info_text(info),
            "project Shop at " + root.string() +
                " (from user)\n"
                "config error: .orvane/config.json: collections.smoke.tests: no saved test gone in .orvane/tests/ "
                "(test_list lists them)\n"
                "env alias (default) (protected: readOnly tests only): https://shop.example/x\n"
                "env prod (protected: readOnly tests only): https://shop.example/\n"
                "collection smoke «Smoke»: gone\n"
                "credential admin: username (not set), password, otpSecret (not set), tenant — ask the user to set "
                "the missing secrets in Orvane\n"
                "credential plain: tenant\n"
                "warning: unknown key \"zz\" ignored\n"
                "warning: .orvane/secrets.local.json exists but git does not ignore it: add it to .gitignore before "
                "you commit");
}

TEST(ProjectInfo, BrokenOrMissingConfiguration) {
  orvane_test::TempDir dir;
  const fs::path broken = dir.path / "broken", bare = dir.path / "bare";
  write(broken / ".orvane/config.json", R"({"envs": 1})");
  fs::create_directories(bare);
  auto b = project_info(broken, "mcp", keychain({}));
  // A file that exists but doesn't validate counts as no configuration. The error tells this case
  // from the bare folder below, which has no error and gets the "yet" line.
  EXPECT_FALSE(b.has_config);
  EXPECT_EQ(b.error, R"(.orvane/config.json: envs must be an object of {"<name>": {"baseUrl": …}})");
  // With no usable project name, the folder's own name is used.
  EXPECT_EQ(b.name, "broken");
  EXPECT_EQ(info_text(b), "project broken at " + broken.string() + " (from mcp)\nconfig error: " + *b.error);
  auto n = project_info(bare, "mcp", keychain({}));
  EXPECT_EQ(info_text(n), "project bare at " + bare.string() + " (from mcp)\nno .orvane/config.json yet");
  EXPECT_EQ(base::json::dump(base::json::sorted(n.to_json())["secretsLocal"]), R"({"exists":false,"ignored":false})");
}

TEST(SaveEnvs, RewritesOnlyEnvsSortedAndValid) {
  orvane_test::TempDir dir;
  const fs::path root = dir.path / "p";
  const fs::path file = root / ".orvane/config.json";
  // The unsorted keys, the unknown "note" and a default that points at an env about to be removed
  // each test one part of the rewrite below.
  write(file,
        R"({"zeta": {"b": 1, "a": [1, 2]}, "envs": {"old": {"baseUrl": "http://old", "protected": true, "note": "x"},
    "gone": {"baseUrl": "http://gone"}}, "defaultEnv": "gone", "project": "P"})");
  // Names and URLs are trimmed before use, so " old " edits the existing env old instead of adding
  // another. Envs missing from the list, here gone, are deleted.
  auto saved =
      save_envs(root, {{" old ", " http://new/ ", false}, {"fresh", "https://f.example", false}}, KeepDefault{});
  ASSERT_TRUE(saved) << saved.error();
  // old keeps its note, and its protected key turns to false because it was there before; fresh
  // gets no such key. KeepDefault still drops defaultEnv, since gone no longer exists. Object keys
  // are sorted at every level, but the array [1, 2] keeps its order.
  EXPECT_EQ(text_of(file), R"({
  "envs": {
    "fresh": {
      "baseUrl": "https://f.example"
    },
    "old": {
      "baseUrl": "http://new/",
      "note": "x",
      "protected": false
    }
  },
  "project": "P",
  "zeta": {
    "a": [
      1,
      2
    ],
    "b": 1
  }
}
)");
  EXPECT_FALSE(saved->default_env);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / ".orvane")) ++entries;
  EXPECT_EQ(entries, 1u) << "a backup or temporary was left in the repository";

  // Every refusal below must leave the file byte for byte as it is now.
  const std::string before = text_of(file);
  struct Case {
    std::vector<EnvEdit> edits;
    DefaultEnvEdit def;
    // The long name has 71 characters and the message quotes the first 64. " a" is a duplicate of
    // "a" because trimming comes before the comparison.
    std::string error;
  } refused[] = {
      {{{"a b", "http://x", false}}, KeepDefault{}, R"(env name "a b": 1-64 letters, digits, . _ -)"},
      {{{std::string(70, 'n') + "!", "http://x", false}},
       KeepDefault{},
       "env name \"" + std::string(64, 'n') + "\": 1-64 letters, digits, . _ -"},
      {{{"a", "http://x", false}, {" a", "http://y", false}}, KeepDefault{}, "env a is listed twice"},
      {{{"a", "file:///etc", false}}, KeepDefault{}, "envs.a.baseUrl must be an http(s) URL"},
      {{{"a", "http://x", false}}, std::string("b"), R"(defaultEnv "b" is not one of envs (a))"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(save_envs(root, c.edits, c.def).error(), c.error);
    EXPECT_EQ(text_of(file), before);
  }
  ASSERT_TRUE(save_envs(root, {{"a", "http://x", true}}, std::string("a")));
  EXPECT_EQ(text_of(file).find("\"defaultEnv\": \"a\"") != std::string::npos, true);
  // An empty list is a valid edit that removes all envs.
  ASSERT_TRUE(save_envs(root, {}, ClearDefault{}));
  auto cleared = load_config(root);
  // Two levels are checked: loading worked, and there was a configuration to load.
  ASSERT_TRUE(cleared && *cleared);
  EXPECT_TRUE((*cleared)->envs.empty());
  EXPECT_FALSE((*cleared)->default_env);

  // Valid JSON, but with no object to put envs into. The save is refused even with nothing to
  // change, and the file stays untouched.
  write(file, "[1]");
  EXPECT_EQ(save_envs(root, {}, KeepDefault{}).error(),
            ".orvane/config.json is not a JSON object: fix it by hand before editing envs in Orvane");
  EXPECT_EQ(text_of(file), "[1]");
  // No .orvane yet: made, with a new file.
  const fs::path fresh = dir.path / "fresh";
  fs::create_directories(fresh);
  ASSERT_TRUE(save_envs(fresh, {{"dev", "http://127.0.0.1:8080", false}}, KeepDefault{}));
  EXPECT_EQ(text_of(fresh / ".orvane/config.json"),
            "{\n  \"envs\": {\n    \"dev\": {\n      \"baseUrl\": \"http://127.0.0.1:8080\"\n    }\n  }\n}\n");
  // A stale temporary under the old fixed name does not block the save.
  fs::create_directories(fresh / ".orvane/config.json.tmp");
  // The stale entry is a directory, so a save that opened that fixed name for writing would fail.
  EXPECT_TRUE(save_envs(fresh, {}, KeepDefault{}));
}

TEST(EnvEdit, ReadsTheTestsPanelsObjects) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"name": "a", "baseUrl": "http://x"})", true},
      {R"({"name": "a", "baseUrl": "http://x", "protected": true, "other": 1})", true},
      {R"({"name": "a"})", false},
      {R"({"baseUrl": "http://x"})", false},
      {R"({"name": 1, "baseUrl": "http://x"})", false},
      {R"({"name": "a", "baseUrl": "http://x", "protected": "yes"})", false},
      {R"(["a"])", false},
  };
  // name and baseUrl are required strings, protected is optional but must be a boolean, and
  // unknown keys are ignored.
  for (const auto& c : cases) EXPECT_EQ(EnvEdit::parse(base::json::Json::parse(c.json)).has_value(), c.ok) << c.json;
  // "b" passes as a baseUrl because parsing checks types only; save_envs is what refuses a URL
  // that isn't http(s).
  EXPECT_TRUE(EnvEdit::parse(base::json::Json::parse(R"({"name":"a","baseUrl":"b","protected":true})"))->is_protected);
}

}  // namespace
}  // namespace devtools::project
