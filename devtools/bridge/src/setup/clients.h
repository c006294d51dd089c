/*
 * Declares the clients and the Target that carries a decision from here to the code that writes or
 * prints. Callers pick a Client, get a Target for a scope and then branch on its kind: a File is
 * merged and written, Instructions are shown.
 */
#pragma once
// The coding agents that setup knows: names, detection, files, entries.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/context.h"
#include "setup/jsonmerge.h"

namespace bridge::setup {

// The values index the name table in clients.cpp, so a new client must take the same place in both
// and also be added to kClients, whose size is fixed at 9.
enum class Client { ClaudeCode, Codex, Vscode, Cursor, Windsurf, Antigravity, Jetbrains, GeminiCli, Skerry };

inline constexpr std::array<Client, 9> kClients = {Client::ClaudeCode, Client::Codex,     Client::Vscode,
                                                   Client::Cursor,     Client::Windsurf,  Client::Antigravity,
                                                   Client::Jetbrains,  Client::GeminiCli, Client::Skerry};

// Check kind before the rest: path and format mean something only for File, text only for
// Instructions.
struct Target {
  enum class Kind { File, Instructions } kind = Kind::File;
  enum class Format { Json, Toml } format = Format::Json;
  fs::path path;
  std::string servers_key;  // JSON only
  bool stdio = false;       // JSON only: the entry starts with "type": "stdio"
  std::string text;         // Instructions only
};

namespace clients {

std::optional<Client> parse(std::string_view text);
std::string_view name(Client c);
std::vector<std::string_view> sources(Client c);
bool detect(Client c, const Context& ctx);
Scope default_scope(Client c, const Context& ctx);
Target target(Client c, const Scope& scope, const Context& ctx, const fs::path& program);
jsonmerge::OJson entry(const Target& t, const fs::path& program);

std::string shell_quote(std::string_view text);
std::string indent(std::string_view text, std::string_view prefix);
std::string snippet_json(std::string_view servers_key, bool stdio, const fs::path& program);
std::string snippet_toml(const fs::path& program);

}  // namespace clients
}  // namespace bridge::setup
