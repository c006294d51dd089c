#pragma once
// What the application's webviews cost: one snapshot, or a stream of them to
// the main window while the interface watches. No process figures are
// measured on this platform; the snapshot lists the webviews only.
#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tabs::resources {

using base::json::Json;

inline constexpr std::string_view kPlatformNote = "Resource measurement is not supported on this platform yet.";
inline constexpr std::string_view kMainOnly = "resources commands are only available to Orvane's main window";
inline constexpr uint64_t kMinIntervalMs = 1000;
inline constexpr uint64_t kMaxIntervalMs = 60000;

enum class TabKind { Main, Browser, Streaming, AppWindow, Pip, Other };  // in sorting order
std::string_view kind_name(TabKind kind);

struct Classified {
  TabKind kind = TabKind::Other;
  std::optional<std::string> tab_id;
};
Classified classify_label(std::string_view label);

// The snapshot of these webview labels without process figures.
Json unsupported(const std::vector<std::string>& labels, const std::vector<std::string>& notes, uint64_t ts);
uint64_t now_ms();

uint64_t effective_interval(uint64_t interval_ms);

// The one running watch. `sample` is awaited on the runtime and answers none
// when the main webview is gone; `emit` answers false when delivery failed.
// Either ends the watch.
struct WatchHooks {
  std::function<asio::awaitable<std::optional<Json>>()> sample;
  std::function<bool(const Json&)> emit;
};
// Replaces a running watch; answers the effective interval.
uint64_t watch(uint64_t interval_ms, WatchHooks hooks);
// True when a watch was running.
bool unwatch();
// The id of the running watch (ids only grow over the process), or none.
std::optional<uint64_t> running_watch();

}  // namespace tabs::resources
