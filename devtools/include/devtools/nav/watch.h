#pragma once
// Landing watch of an action: from successive observations of a tab, decides
// whether the action navigated, replaced the document and let the page settle.
// Pure values; one watch belongs to one tool call.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace devtools::nav {

// Where the tab was before the action; either field is empty when unknown.
struct Before {
  std::string url;
  std::string doc;  // the agent library's per-document id
  bool operator==(const Before&) const = default;
};

// One observation of the tab while the watch runs.
struct Obs {
  std::optional<std::string> url;
  std::optional<std::string> doc;
  std::optional<std::string> ready_state;
  uint64_t elapsed_ms = 0;      // since the watch began
  int64_t quiet_ms = 0;         // since the tab's last network activity
  uint32_t inflight = 0;        // requests still in flight
  std::optional<bool> loading;  // absent when the page state could not be read
};

// What a tab without a capture log reports: nothing in flight, quiet forever.
struct Idle {
  uint32_t inflight = 0;
  int64_t quiet_ms = std::numeric_limits<int64_t>::max();
};
inline constexpr Idle kNoLogIdle{};

struct Landing {
  std::string url;  // the last URL seen, else the URL before the action
  uint64_t elapsed_ms = 0;
  bool navigated = false;
  bool new_document = false;  // refs from earlier snapshots are stale
  bool settled = false;       // false when the bound ran out first
  bool operator==(const Landing&) const = default;
};

// The watch's durations: how long a navigation may take to start, the bound
// of the whole wait (never below the start window) and the network quiet a
// settled page needs.
struct Params {
  uint64_t start_window_ms = 0;
  uint64_t bound_ms = 0;
  int64_t quiet_min_ms = 0;
  bool operator==(const Params&) const = default;
};

// click, press_key, type and credential typing: 400, 10,000, 300 ms.
Params input_params();
// select: 150, 10,000, 300 ms.
Params select_params();
// navigate, back, forward, reload, hard_reload: 2,000 ms, the timeoutMs
// argument (a non-negative integer clamped to 500..30,000; anything else
// 10,000), 500 ms.
Params navigation_params(uint64_t timeout_ms);
// wait_for navigation: its timeout for both, 500 ms.
Params wait_params(uint64_t timeout_ms);

class NavWatch {
 public:
  NavWatch(Before before, Params params);
  // A landing once the action has landed or the bound has run out; none while
  // the caller should keep observing.
  std::optional<Landing> observe(const Obs& obs);

 private:
  Landing landing(const Obs& obs, bool navigated, bool new_document, bool settled) const;
  bool settled(const Obs& obs) const;

  Before before_;
  std::optional<std::string> last_url_, last_doc_;
  Params params_;
  bool changed_ = false;  // a sign of navigation was seen; never cleared
};

}  // namespace devtools::nav
