#pragma once
// The coding clients whose MCP configuration files get an "orvane" entry:
// where each keeps its servers, whether it is on the machine, and how its file
// is edited without disturbing the rest of it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "devtools/clientcfg/json.h"

namespace clients {

namespace fs = std::filesystem;
using Json = devtools::clientcfg::OJson;
using devtools::clientcfg::Member;

enum class ClientId : uint8_t { ClaudeCode, Cursor, Vscode, Windsurf, DevinDesktop, ClaudeDesktop };
inline constexpr std::array<ClientId, 6> kClientIds = {ClientId::ClaudeCode,   ClientId::Cursor,
                                                       ClientId::Vscode,       ClientId::Windsurf,
                                                       ClientId::DevinDesktop, ClientId::ClaudeDesktop};

std::string_view json_name(ClientId id);     // "claudeCode", ...
std::string_view variant_name(ClientId id);  // "ClaudeCode", ... (logs)
std::string_view display_name(ClientId id);  // "Claude Code", ...
std::optional<ClientId> client_from_json(const Json& value);
// "servers" for VS Code, "mcpServers" for the others.
std::string_view container_key(ClientId id);
// The entry for a bridge path, with exactly the keys the client reads.
Json entry(ClientId id, std::string_view command);

struct Dirs {
  fs::path home;
  fs::path config;
};
// "cannot find the home directory" when either folder is unknown.
tl::expected<Dirs, std::string> dirs_or_err();

struct Location {
  fs::path file;
  fs::path folder;
};
Location locate(ClientId id, const Dirs& dirs);

// The Claude Code program: the absolute PATH folders, then the usual install places.
std::optional<fs::path> find_claude_cli(const Dirs& dirs, const std::optional<std::string>& path_value);

struct ClientTarget {
  ClientId id;
  std::string name;
  bool detected = false;
  std::string method = "file";
  std::optional<std::string> config_path;
  std::optional<std::string> cli_path;
  bool installed = false;
  std::optional<std::string> installed_command;
  bool up_to_date = false;
  bool path_documented = true;
  std::optional<std::string> error;
};
Json to_json(const ClientTarget& t);

// Never fails: problems with the file land in `error`. The program search
// reads PATH from the process.
ClientTarget inspect(ClientId id, const Dirs& dirs, const std::optional<std::string>& bridge);

// The file's text, none when it is missing, or "could not read {}: {}".
tl::expected<std::optional<std::string>, std::string> read_optional(const fs::path& path);

struct ConfigError {
  enum class Kind { InvalidJson, TopNotObject, KeyNotObject } kind;
  std::string detail;  // the reader's text, or the container key
  std::string text() const;
};

struct Parsed {
  std::vector<Member> doc;
  std::vector<Member> servers;
  std::string indent = "  ";
  bool trailing_newline = true;
};
tl::expected<Parsed, ConfigError> parse(std::optional<std::string_view> text, std::string_view key);

// The "orvane" entry, none when absent or not JSON.
std::optional<Json> entry_value(const std::vector<Member>& servers);

enum class Action { Added, Updated, Removed, Unchanged, Absent };
std::string_view json_name(Action a);
std::string_view variant_name(Action a);

struct Plan {
  std::optional<std::string> new_text;
  std::optional<Json> before;
  std::optional<Json> after;
  Action action = Action::Unchanged;
};
tl::expected<Plan, ConfigError> plan_install(std::optional<std::string_view> text, std::string_view key,
                                             const Json& entry);
tl::expected<Plan, ConfigError> plan_uninstall(std::optional<std::string_view> text, std::string_view key);

// The whole file: untouched values as read, `replacement` (server key, its
// text) in place of or after the servers, laid out with `indent`.
std::string render(const Parsed& parsed, std::string_view key, const std::vector<Member>& servers,
                   const std::optional<std::pair<std::string, std::string>>& replacement, std::string_view indent,
                   bool trailing_newline);

struct ClientChange {
  ClientId target;
  Action action;
  std::string method;
  std::optional<std::string> config_path;
  std::optional<std::string> backup_path;
  std::optional<Json> before;
  std::optional<Json> after;
  std::optional<std::vector<std::string>> cli_command;
  std::optional<std::string> note;
};
Json to_json(const ClientChange& c);

inline constexpr std::string_view kBackupSuffix = ".orvane-backup";

// Writes the plan's text (backup "<file>.orvane-backup" first) or touches nothing.
tl::expected<ClientChange, std::string> file_change(ClientId id, const fs::path& file, const Plan& plan,
                                                    std::optional<std::string> note);

}  // namespace clients
