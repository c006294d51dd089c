#pragma once
// How a tab id becomes a webview label and back: the one copy of the rule the
// tabs, the page engine and developer mode use. No GTK, any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace devmode {

inline constexpr std::string_view kTabPrefix = "orvane-tab-";
inline constexpr std::string_view kMountedPrefix = "streaming-app-";
inline constexpr std::string_view kAppWindowPrefix = "orvane-app-";

struct TabLabel {
  std::string id;
  bool streaming = false;
};

// Whether the streaming surfaces know an "orvane-app-" label.
using StreamingKnows = std::function<bool(std::string_view label)>;

// "orvane-tab-<id>" is a tab (streaming when the id is a mounted service);
// "orvane-app-..." is a streaming window when the streaming surfaces know it.
std::optional<TabLabel> tab_of_label(std::string_view label, const StreamingKnows& streaming_knows = {});
// The label a tab id would have; a streaming window's id is its label.
std::string label_candidate(std::string_view tab_id);
// The label of a tab id, only when that label maps back to the same id:
// none for the empty id and for an unknown streaming window.
std::optional<std::string> label_of_tab(std::string_view tab_id, const StreamingKnows& streaming_knows = {});

}  // namespace devmode
