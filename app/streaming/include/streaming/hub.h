#pragma once
// The now-playing hub: one entry per streaming surface that reported media,
// the current surface, the local player, whose state the OS controls follow,
// and the last now-playing value sent to the interface. Every change returns
// the Effects to carry out once the hub's lock is released. Times are
// monotonic milliseconds; none of them reaches a record.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "config/streaming_services.h"
#include "streaming/intake.h"

namespace streaming {

enum class SurfaceKind { Mounted, Window };

struct Surface {
  const config::StreamingApp* app;
  SurfaceKind kind;
};
// "orvane-tab-streaming-app-{id}" (mounted) or "orvane-app-{id}" (window) of a known service.
std::optional<Surface> surface_for_label(std::string_view label);
std::string mounted_tab_id(std::string_view service_id);  // "streaming-app-{}"
std::string mounted_label(std::string_view service_id);   // "orvane-tab-streaming-app-{}"
std::string window_label(std::string_view service_id);    // "orvane-app-{}"

struct NowPlaying {
  std::string service_id, service_name;
  std::optional<std::string> tab_id;
  SurfaceKind surface = SurfaceKind::Mounted;
  MediaState state;
  bool operator==(const NowPlaying&) const = default;
  base::json::Json to_json() const;
};

struct LocalState {
  std::optional<double> position, duration;
  std::optional<std::string> title, artist, artwork;
  bool playing = false, present = true;
  bool operator==(const LocalState&) const = default;
};

struct OsInfo {
  std::string title, artist;
  std::optional<std::string> artwork;
  bool playing = false;
  std::optional<double> position, duration;
  bool operator==(const OsInfo&) const = default;
};

struct Effects {
  // none: no emission; a value holding none: emit null.
  std::optional<std::optional<NowPlaying>> nowplaying;
  std::vector<std::string> pause;
  std::optional<base::json::Json> started;  // the "media:source-started" payload
  bool publish = false;
};

class Hub {
 public:
  struct Entry {
    MediaState state;
    std::optional<uint64_t> started_ms;
    const config::StreamingApp* service;
    uint64_t updated_ms;
    SurfaceKind kind;
  };
  struct LocalOwner {};
  using Owner = std::variant<std::monostate, std::string, LocalOwner>;  // nobody, a surface, the local player

  Effects report(std::string_view label, const config::StreamingApp& service, SurfaceKind kind, MediaState state,
                 uint64_t now);
  Effects forget(std::string_view label, uint64_t now);
  Effects local(LocalState state);
  std::optional<NowPlaying> current() const;
  std::optional<std::string> label_for_service(std::string_view service_id) const;
  // The source the OS controls show, or none.
  std::optional<OsInfo> os_info() const;

  // The report throttle: true when a report from `label` at `now` passes (and is recorded).
  bool admit_report(std::string_view label, uint64_t now);
  void drop_report_time(std::string_view label);

  // Read access for tests and the developer's view.
  const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }
  const std::optional<std::string>& current_label() const { return current_; }
  const Owner& os_owner() const { return os_owner_; }
  const std::optional<LocalState>& local_state() const { return local_; }

  static constexpr uint64_t kReportGapMs = 100;
  static constexpr uint64_t kPositionEmitMs = 999;

 private:
  void emit_if_changed(uint64_t now, Effects& fx);
  std::vector<std::string> audible_except(std::string_view label) const;

  std::map<std::string, Entry, std::less<>> entries_;
  std::optional<std::string> current_;
  Owner os_owner_;
  std::optional<LocalState> local_;
  std::optional<NowPlaying> emitted_;
  uint64_t emitted_ms_ = 0;
  std::map<std::string, uint64_t, std::less<>> last_report_;
};

// What carrying out effects needs of the application.
struct Surfaces {
  std::function<bool(std::string_view label)> exists;
  // Evaluates a script in the webview's main frame without waiting; the reason on failure.
  std::function<base::Result<void>(std::string_view label, const std::string& script)> eval;
  std::function<void(std::string_view target, std::string_view event, const base::json::Json& payload)> emit;
  std::function<void(const std::optional<OsInfo>&)> publish;
};

// The process-wide hub with its lock. `unusable` is set when an update threw part-way.
struct SharedHub {
  std::mutex mu;
  Hub hub;
  bool unusable = false;
};
SharedHub& hub();

// Runs `change` under the hub's lock; none when the hub is unusable (a throw makes it so).
std::optional<Effects> with_hub(const std::function<Effects(Hub&)>& change);

// "(function(){var m=window.__orvaneMedia;if(m){m.{call};}})();"
std::string probe_script(std::string_view call);
// Runs one probe call on a surface; nothing when the webview is gone.
void eval_on(const Surfaces& s, std::string_view label, std::string_view call);
// Carries effects out, without the hub's lock held by the caller.
void apply(const Surfaces& s, const Effects& fx);
// Removes a surface from the hub (and its report time) and carries out the change.
void forget(const Surfaces& s, std::string_view label, uint64_t now);

// The application's webviews, for callers that are handed no Surfaces (the
// tab hooks). Installed once at start-up; empty until then.
void install_surfaces(Surfaces s);
Surfaces installed_surfaces();

}  // namespace streaming
