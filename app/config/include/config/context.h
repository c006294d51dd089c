#pragma once
// The compiled-in application context: identity, the window "main", the
// content-security policies, the updater settings, the permission manifests
// and the resolved access table.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "framework/acl.h"

namespace config {

inline constexpr const char* kProductName = "Orvane";
inline constexpr const char* kVersion = "0.2.1";
inline constexpr const char* kIdentifier = "dev.orvane.desktop";
inline constexpr const char* kPackageName = "orvane-desktop";
inline constexpr const char* kDescription = "Orvane — AI-agent-driven browser using VEXA protocol";
inline constexpr const char* kAuthors = "The Orvane developers <dev@orvane.dev>";
inline constexpr const char* kDevUrl = "http://localhost:1420/";

struct WindowConfig {
  std::string label;
  std::string content;  // asset path, e.g. "index.html"
  std::string title;
  int width, height, min_width, min_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true, decorations = true;
  bool visible = true, focus = true, fullscreen = false, maximized = false, always_on_top = false;
  bool file_drop = false;
};

const WindowConfig& main_window();

std::string production_csp();
std::string development_csp();
// The policy of a served document with the given script hashes added to script-src.
std::string csp_with_hashes(const std::string& policy, const std::vector<std::string>& hashes);

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file
  std::string windows_install_mode;
};
const UpdaterSettings& updater_settings();

// Permission manifests.
struct Permission {
  std::vector<std::string> allow, deny;
  std::vector<base::json::Json> scope_allow;
  std::optional<std::vector<base::json::Json>> scope_deny;
};
struct Manifest {
  std::optional<std::vector<std::string>> default_set;
  std::map<std::string, Permission> permissions;
  std::vector<std::string> commands;  // covered commands
};
using ManifestTable = std::map<std::string, Manifest>;
ManifestTable build_manifests();

// The application command names in byte order, and the framework commands of each module.
std::vector<std::string> app_command_names();
const std::vector<std::pair<std::string, std::vector<std::string>>>& framework_modules();

// The 41 streaming domains granted `streaming_media_report`, in grant order.
std::vector<std::string> streaming_domains();

// Resolves the capabilities against the manifests. `available` says whether an
// application command has a body in this build; commands without one get no
// grant and are refused like unknown names. Pass nullptr to grant every command.
framework::AccessTable build_access_table(const std::function<bool(std::string_view)>& available);

}  // namespace config
