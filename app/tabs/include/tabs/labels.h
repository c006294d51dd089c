#pragma once
// The tab-label rules: how a tab id becomes a webview label and back. No GTK.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tabs::labels {

inline constexpr std::string_view kTabPrefix = "orvane-tab-";
inline constexpr std::string_view kMountedPrefix = "streaming-app-";
inline constexpr std::string_view kAppWindowPrefix = "orvane-app-";

struct TabLabel {
  std::string id;
  bool streaming = false;
};

// "orvane-tab-<id>" is a tab (streaming when the id is a mounted service);
// "orvane-app-..." is a streaming window when the streaming surfaces know it.
std::optional<TabLabel> tab_of_label(std::string_view label,
                                     const std::function<bool(std::string_view label)>& streaming_knows = {});
// The webview label of a tab id; a streaming window's id is its label.
std::string label_of_tab(std::string_view tab_id);

}  // namespace tabs::labels
