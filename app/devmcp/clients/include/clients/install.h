#pragma once
// The client install and uninstall commands: the claude program's own "mcp"
// commands for Claude Code when it is there, else the client's file.
#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "clients/bridge.h"
#include "clients/config.h"
#include "ipc/table.h"

namespace clients {

inline constexpr std::string_view kLogTarget = "orvane_desktop::devmcp::clients";

std::vector<std::string> add_args(std::string_view bridge);
std::vector<std::string> remove_args();

std::vector<ClientTarget> targets(const Dirs& dirs, const std::optional<std::string>& bridge);

// The warning as the error; else the displayed path, or none without a path.
tl::expected<std::optional<std::string>, std::string> bridge_string(const BridgeLocation& location);

// The child's search path: the program's folder, the absolute folders of
// `path_value`, then /opt/homebrew/bin and /usr/local/bin.
tl::expected<std::string, std::string> search_path(const fs::path& program,
                                                   const std::optional<std::string>& path_value);

// Runs the program once without a shell; none on success, else the failure
// text. The child gets no GATEWAY_API_KEY or ORVANE_TEST_* variables, at most
// 64 KiB of each output stream is kept, and its whole process group is killed
// when `limit` passes. Blocking.
std::optional<std::string> run_claude_blocking(const fs::path& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit = std::chrono::seconds(30));
asio::awaitable<std::optional<std::string>> run_claude(fs::path program, std::vector<std::string> args);

asio::awaitable<tl::expected<ClientChange, std::string>> change(ClientId target, bool install, Dirs dirs,
                                                                std::optional<std::string> bridge);

// devmcp_client_targets, devmcp_client_install, devmcp_client_uninstall and the "ClientId" check.
void register_commands(ipc::CommandTable& table);

}  // namespace clients
