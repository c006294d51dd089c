#pragma once
// How a resolved profile configures a new tab's webview (GTK main thread).
#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/app.h"
#include "tabs/profiles.h"

namespace tabs::browser_profile {

// Default: the browsing context. Ephemeral: a private view. Project: the
// project's own context over `dir` (made by prepare_project_dir), one per project.
base::Result<framework::ChildWebviewOptions> apply(framework::App& app, const TabProfile& profile,
                                                   const std::optional<std::filesystem::path>& dir);
// The project's live context, or null (borrowed; main thread).
WebKitWebContext* project_context(std::string_view id);
// Lets go of a project's context, so a later tab starts on fresh storage.
void drop_project_context(std::string_view id);

}  // namespace tabs::browser_profile
