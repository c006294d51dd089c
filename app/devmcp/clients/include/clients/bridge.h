#pragma once
// Where the orvane-mcp bridge is: beside the executable, or copied out of an
// AppImage into the data folder so that its path survives a restart.
#include <filesystem>
#include <optional>
#include <string>

namespace clients {

struct BridgeLocation {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> warning;
  bool blocking = false;  // set exactly when a warning is given
};

// Looks again on every call; never fails.
BridgeLocation resolve_bridge();

// The same, given the running executable (none when unknown), whether APPIMAGE
// is set and the user data folder.
BridgeLocation resolve_bridge_from(const std::optional<std::filesystem::path>& exe, bool appimage,
                                   const std::optional<std::filesystem::path>& data_dir);

// Copies the bridge to <data>/orvane/bin/orvane-mcp (mode 0755) unless an equal
// copy is there; one copy at a time in this process. The copy's path or an error text.
struct CopyResult {
  std::optional<std::filesystem::path> path;
  std::string error;
};
CopyResult copy_out_of_appimage(const std::filesystem::path& candidate,
                                const std::optional<std::filesystem::path>& data_dir);

// The command line that registers the bridge with the claude program.
std::string connect_command(const BridgeLocation& location);

}  // namespace clients
