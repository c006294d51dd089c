// The JSON and TOML merges and the instructions section, on real-format files.
#include <gtest/gtest.h>

#include "setup/instructions.h"
#include "setup/jsonmerge.h"
#include "setup/tomlmerge.h"
#include "support/fixtures.h"

namespace {

using namespace bridge::setup;
using jsonmerge::OJson;
using Kind = MergeResult::Kind;

using orvane_test::fixture;

// The entry to be merged in. The order of insertion matters, because the expected texts list the
// members in that order, with "type" first when it is asked for.
OJson entry(bool stdio = false) {
  OJson e = OJson::object();
  if (stdio) e["type"] = "stdio";
  e["command"] = "/p";
  e["args"] = OJson::array();
  return e;
}

// The full text for a file with no other content: two blanks per level and a final line feed.
// Several tests below must end in exactly this text.
const std::string kNewFile =
    "{\n  \"mcpServers\": {\n    \"orvane\": {\n      \"command\": \"/p\",\n      \"args\": []\n    }\n  }\n}\n";

// A missing file, an empty one and one with only white space are treated alike, not as invalid
// JSON.
TEST(JsonMerge, EmptyInputsGiveTheServersKeyAlone) {
  for (std::optional<std::string_view> in : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                             std::optional<std::string_view>(" \n\t\n")}) {
    auto r = jsonmerge::merge(in, "mcpServers", "orvane", entry());
    ASSERT_EQ(r.kind, Kind::Text);
    EXPECT_EQ(r.value, kNewFile);
  }
}

// The levels on the path to the new entry are laid out again, one member per line, while the value
// of "x" keeps its compact one-line form.
TEST(JsonMerge, KeepsOtherMembersInTheirOwnText) {
  auto r =
      jsonmerge::merge("{\"a\": 1, \"mcpServers\": {\"x\": {\"command\": \"y\"}}}", "mcpServers", "orvane", entry());
  ASSERT_EQ(r.kind, Kind::Text);
  EXPECT_EQ(r.value,
            "{\n  \"a\": 1,\n  \"mcpServers\": {\n    \"x\": {\"command\": \"y\"},\n    \"orvane\": {\n      "
            "\"command\": \"/p\",\n      \"args\": []\n    }\n  }\n}\n");
}

TEST(JsonMerge, RealConfigsKeepEveryOtherServerAndAreStable) {
  for (const char* name : {"cursor-mcp.json", "claude-mcp-crlf.json"}) {
    std::string original = fixture(name);
    // Uses the entry with "type", so the member that not every client needs is covered on real
    // files as well.
    auto r = jsonmerge::merge(original, "mcpServers", "orvane", entry(true));
    ASSERT_EQ(r.kind, Kind::Text) << name << ": " << r.value;
    // Every other server's source text survives verbatim.
    auto tops = jsonmerge::members(original);
    ASSERT_TRUE(tops) << name;
    for (const auto& top : *tops) {
      // Other top-level members must survive whole. The servers object itself gains an entry, so
      // its text changes and the check goes one level deeper, to each server.
      if (top.name != "mcpServers") {
        EXPECT_NE(r.value.find(top.raw), std::string::npos) << name << " " << top.name;
        continue;
      }
      auto servers = jsonmerge::members(top.raw);
      for (const auto& server : *servers)
        EXPECT_NE(r.value.find(server.raw), std::string::npos) << name << " " << server.name;
    }
    // Merging the result once more must find nothing to do; otherwise every run of setup would
    // rewrite the file.
    auto again = jsonmerge::merge(r.value, "mcpServers", "orvane", entry(true));
    EXPECT_EQ(again.kind, Kind::NoChange) << name;
    EXPECT_TRUE(jsonmerge::parse_value(r.value)) << name;
  }
}

// Inserted lines take the line ending already used in the file, so the result does not mix the two
// kinds.
TEST(JsonMerge, CrlfFileGetsCrlfLines) {
  auto r = jsonmerge::merge(fixture("claude-mcp-crlf.json"), "mcpServers", "orvane", entry());
  ASSERT_EQ(r.kind, Kind::Text) << r.value;
  EXPECT_EQ(
      r.value,
      "{\r\n  \"$schema\": \"https://json.schemastore.org/claude-code-settings.json\",\r\n  \"mcpServers\": {\r\n"
      "    \"sentry\": {\r\n      \"type\": \"http\",\r\n      \"url\": \"https://mcp.sentry.dev/mcp\"\r\n    },\r\n"
      "    \"orvane\": {\r\n      \"command\": \"/p\",\r\n      \"args\": []\r\n    }\r\n  }\r\n}\r\n");
  // A file whose lines end in a line feed keeps them.
  EXPECT_EQ(jsonmerge::merge("{\n}\n", "mcpServers", "orvane", entry()).value, kNewFile);
}

// An input that must be turned down. For a failed merge, value carries the message in place of the
// new text.
struct Refusal {
  const char* name;
  std::string text;
  std::string message;
};

TEST(JsonMerge, Refusals) {
  const std::string hint = " (comments are not supported: add the entry by hand, see --print)";
  const Refusal cases[] = {
      {"array", "[]", "the top level is not a JSON object"},
      {"servers array", "{\"mcpServers\": []}", "\"mcpServers\" is not a JSON object"},
      {"comment", fixture("vscode-with-comment.json"), "invalid JSON at line 2, column 3: key must be a string" + hint},
      {"trailing comma", "{\"a\": 1,}", "invalid JSON at line 1, column 9: trailing comma"},
      {"trailing comma near a URL", "{\"u\": \"https://x\",}",
       "invalid JSON at line 1, column 19: trailing comma" + hint},
      {"byte-order mark", "\xEF\xBB\xBF{}", "invalid JSON at line 1, column 1: expected value"},
      {"blank lines on top are not counted", "\n\n{\"a\" 1}", "invalid JSON at line 1, column 6: expected `:`"},
  };
  for (const auto& c : cases) {
    // The commented fixture is merged under "servers", the others under "mcpServers". The
    // std::string makes this a comparison of text, not of pointers.
    auto r = jsonmerge::merge(c.text, c.name == std::string("comment") ? "servers" : "mcpServers", "orvane", entry());
    EXPECT_EQ(r.kind, Kind::Failed) << c.name;
    EXPECT_EQ(r.value, c.message) << c.name;
  }
}

// An entry is compared by the members that setup writes, in any order; what the user added beside
// them neither forces a rewrite nor gets lost in one.
TEST(JsonMerge, ExistingEntries) {
  // Same command and args with an extra member: up to date, never touched.
  EXPECT_EQ(jsonmerge::merge(R"({"mcpServers": {"orvane": {"env": {"A": "1"}, "args": [], "command": "/p"}}})",
                             "mcpServers", "orvane", entry())
                .kind,
            Kind::NoChange);
  // A string entry is replaced by the object.
  auto s = jsonmerge::merge(R"({"mcpServers": {"orvane": "old"}})", "mcpServers", "orvane", entry());
  // A string has no members to keep, so the result equals that of a new file.
  EXPECT_EQ(s.value, kNewFile);
  // A missing "type" is appended after the kept members.
  auto t =
      jsonmerge::merge(R"({"servers": {"orvane": {"command": "/old", "env": {}}}})", "servers", "orvane", entry(true));
  // "command" gets its new value in its old place and "env" stays; the members that were absent
  // follow in the order of entry(true), "type" before "args".
  EXPECT_EQ(t.value,
            "{\n  \"servers\": {\n    \"orvane\": {\n      \"command\": \"/p\",\n      \"env\": {},\n      \"type\": "
            "\"stdio\",\n      \"args\": []\n    }\n  }\n}\n");
  // An empty object never equals the entry.
  EXPECT_EQ(jsonmerge::merge(R"({"mcpServers": {"orvane": {}}})", "mcpServers", "orvane", entry()).kind, Kind::Text);
  // A member named twice counts once, at its first place, with its last value.
  auto d = jsonmerge::merge(R"({"a": 1, "b": 2, "a": 3})", "mcpServers", "orvane", entry());
  // The first 20 characters end right after the value of "b", so the check covers the order and
  // the last value of "a" without depending on the rest.
  EXPECT_EQ(d.value.substr(0, 20), "{\n  \"a\": 3,\n  \"b\": 2");
}

TEST(TomlMerge, EmptyInputsGiveTheSnippet) {
  // No blank line comes before the header here, as there is no earlier text to set it apart from.
  const std::string want = "[mcp_servers.orvane]\ncommand = \"/p\"\nargs = []\n";
  EXPECT_EQ(tomlmerge::merge(std::nullopt, "orvane", "/p", {}).value, want);
  EXPECT_EQ(tomlmerge::merge("", "orvane", "/p", {}).value, want);
}

TEST(TomlMerge, CodexConfigKeepsEveryByte) {
  std::string original = fixture("codex-config.toml");
  auto r = tomlmerge::merge(original, "orvane", "/opt/orvane/orvane-mcp", {});
  ASSERT_EQ(r.kind, Kind::Text) << r.value;
  // Opens with a line feed, which puts an empty line between the table before it and the new one.
  const std::string block = "\n[mcp_servers.orvane]\ncommand = \"/opt/orvane/orvane-mcp\"\nargs = []\n";
  // The new table comes right after the body of [mcp_servers.docs]; nothing else changes.
  size_t after_docs = original.find("env = { \"DOCS_TOKEN\" = \"abc\" }\n") + 31;
  // The 31 added above is the length of the searched line with its line feed, so after_docs is
  // where the next line begins. Joining the two halves around the block proves that no other byte
  // moved.
  EXPECT_EQ(r.value, original.substr(0, after_docs) + block + original.substr(after_docs));
  // The merge must recognise its own output, or repeated runs would add or rewrite the table.
  EXPECT_EQ(tomlmerge::merge(r.value, "orvane", "/opt/orvane/orvane-mcp", {}).kind, Kind::NoChange);
}

// The separating empty line must have the file's line ending too, not just the lines of the table.
TEST(TomlMerge, CrlfFileGetsCrlfLines) {
  auto r = tomlmerge::merge(fixture("codex-crlf.toml"), "orvane", "/p", {});
  EXPECT_EQ(r.value,
            "[mcp_servers.other]\r\ncommand = \"x\"\r\n\r\n[mcp_servers.orvane]\r\ncommand = \"/p\"\r\nargs = []\r\n");
}

// out is the new text for Kind::Text and the message for Kind::Failed; it stays empty for
// Kind::NoChange.
struct TomlCase {
  const char* name;
  std::string in;
  Kind kind;
  std::string out;
};

// Kept text includes end-of-line comments and sub-tables. A missing args goes directly below
// command, before the header of an env sub-table, since after that header it would belong to env.
TEST(TomlMerge, Cases) {
  // New keys follow the form already in use: a table gets lines, an inline table gets members, a
  // dotted entry gets dotted keys. Below [mcp_servers] that is orvane.args with the indent of its
  // neighbours; at the top level it is mcp_servers.orvane.args. A file without a final newline,
  // such as "a = 1", first gets its line ended, then an empty line, then the table.
  const TomlCase cases[] = {
      {"same command without args", "[mcp_servers.orvane]\ncommand = \"/p\"\n", Kind::NoChange, ""},
      {"args with a string are emptied", "[mcp_servers.orvane]\ncommand = \"/p\"\nargs = [\"x\"] # keep\n", Kind::Text,
       "[mcp_servers.orvane]\ncommand = \"/p\"\nargs = [] # keep\n"},
      {"args as a string are rewritten", "[mcp_servers.orvane]\ncommand = \"/p\"\nargs = 'x'\n", Kind::Text,
       "[mcp_servers.orvane]\ncommand = \"/p\"\nargs = []\n"},
      {"env sub-table, same command", "[mcp_servers.orvane]\ncommand = \"/p\"\n[mcp_servers.orvane.env]\nA = \"1\"\n",
       Kind::NoChange, ""},
      {"other command keeps env, adds args in the body",
       "[mcp_servers.orvane]\ncommand = '/old'  # was\n\n[mcp_servers.orvane.env]\nA = \"1\"\n", Kind::Text,
       "[mcp_servers.orvane]\ncommand = \"/p\"  # was\nargs = []\n\n[mcp_servers.orvane.env]\nA = \"1\"\n"},
      {"inline entry", "mcp_servers.orvane = { command = \"/old\" }\n", Kind::Text,
       "mcp_servers.orvane = { command = \"/p\", args = [] }\n"},
      {"empty inline servers", "mcp_servers = {}\n", Kind::Text,
       "mcp_servers = { orvane = { command = \"/p\", args = [] } }\n"},
      {"inline servers with a member", "mcp_servers = { a = { command = \"a\" } }", Kind::Text,
       "mcp_servers = { a = { command = \"a\" }, orvane = { command = \"/p\", args = [] } }\n"},
      {"servers section with inline members", "[mcp_servers]\nx = { command = \"a\" }\n\n[other]\nk = 1\n", Kind::Text,
       "[mcp_servers]\nx = { command = \"a\" }\n\n[mcp_servers.orvane]\ncommand = \"/p\"\nargs = []\n\n[other]\nk = "
       "1\n"},
      {"no final newline", "a = 1", Kind::Text, "a = 1\n\n[mcp_servers.orvane]\ncommand = \"/p\"\nargs = []\n"},
      {"dotted entry without args", "[mcp_servers]\n  orvane.command = \"/p\"\n  orvane.type = 'x'\n\n[other]\nk = 1\n",
       Kind::NoChange, ""},
      {"dotted entry with another command",
       "[mcp_servers]\n  orvane.command = \"/old\" # was\n  orvane.env.A = \"1\"\n\n[other]\nk = 1\n", Kind::Text,
       "[mcp_servers]\n  orvane.command = \"/p\" # was\n  orvane.env.A = \"1\"\n  orvane.args = []\n\n[other]\nk = "
       "1\n"},
      {"dotted from the top level", "mcp_servers.orvane.command = '/old'", Kind::Text,
       "mcp_servers.orvane.command = \"/p\"\nmcp_servers.orvane.args = []\n"},
      {"dotted entry with only a sub-table", "mcp_servers.orvane.env.A = \"1\"\n", Kind::Text,
       "mcp_servers.orvane.env.A = \"1\"\nmcp_servers.orvane.command = \"/p\"\nmcp_servers.orvane.args = []\n"},
      {"number", "mcp_servers = 3\n", Kind::Failed, "mcp_servers is not a table"},
      {"array of tables", "[[mcp_servers]]\na = 1\n", Kind::Failed, "mcp_servers is not a table"},
      {"entry is a string", "mcp_servers.orvane = \"x\"\n", Kind::Failed, "mcp_servers.orvane is not a table"},
  };
  for (const auto& c : cases) {
    auto r = tomlmerge::merge(c.in, "orvane", "/p", {});
    EXPECT_EQ(r.kind, c.kind) << c.name << ": " << r.value;
    // With nothing to change there is no text to compare, so only the kind counts.
    if (c.kind != Kind::NoChange) {
      EXPECT_EQ(r.value, c.out) << c.name;
    }
  }
  auto bad = tomlmerge::merge("a = [1,\nb = 2", "orvane", "/p", {});
  EXPECT_EQ(bad.kind, Kind::Failed);
  // Compares only the start of the message, because what follows is the parser's own wording.
  EXPECT_EQ(bad.value.rfind("invalid TOML: ", 0), 0u) << bad.value;
}

TEST(Instructions, Merge) {
  std::string block = instructions::block(instructions::section());
  // Fixes the size of the block at 87 line feeds, so a change in the length of the section has to
  // be made here as well.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 84 + 3);
  EXPECT_EQ(instructions::merge(std::nullopt, instructions::section()).value, block);
  auto readme = instructions::merge("# Project\n\nText.\n\n\n\n", instructions::section());
  // The run of empty lines at the end shrinks to a single one before the block.
  EXPECT_EQ(readme.value, "# Project\n\nText.\n\n" + block);
  EXPECT_EQ(instructions::merge(readme.value, instructions::section()).kind, Kind::NoChange);
  // Edits between the markers are replaced; text around them stays, a tail on the end line moves down.
  std::string edited = "top\n<!-- orvane:begin -->\nmine\n<!-- orvane:end --> tail\nbottom\n";
  // The block ends in a line feed, so the tail, with its leading blank, starts a line of its own.
  EXPECT_EQ(instructions::merge(edited, instructions::section()).value, "top\n" + block + " tail\nbottom\n");
  // A begin marker alone is refused, as nothing shows where the part to replace would end.
  EXPECT_EQ(instructions::merge("<!-- orvane:begin -->\n", instructions::section()).value,
            "expected one <!-- orvane:begin --> \u2026 <!-- orvane:end --> block, found 1 begin and 0 end markers");
  // Two complete blocks are refused too; the merge does not choose between them.
  EXPECT_EQ(instructions::merge(block + block, instructions::section()).value,
            "expected one <!-- orvane:begin --> \u2026 <!-- orvane:end --> block, found 2 begin and 2 end markers");
  // One marker of each kind passes the count, so the wrong order needs a message of its own.
  EXPECT_EQ(instructions::merge("<!-- orvane:end -->\n<!-- orvane:begin -->\n", instructions::section()).value,
            "the <!-- orvane:end --> marker comes before <!-- orvane:begin -->");
}

}  // namespace
