/*
 * Keeps the latest media state of each streaming surface and of the local player, and decides
 * which one is current and which one feeds the operating system's controls. Changes run inside
 * with_hub under the hub's lock and return Effects, a list of what must happen outside; apply then
 * carries them out after the lock is released, because it takes that lock again to read os_info.
 * The current surface and the OS owner are tracked apart: the local player can own the controls
 * while a streaming surface stays current. An exception inside a change marks the hub unusable,
 * and later changes are skipped.
 */
#include "streaming/hub.h"

#include <fmt/format.h>

#include <cmath>
#include <tuple>

#include "base/log.h"

namespace streaming {
namespace {

constexpr std::string_view kMountedPrefix = "orvane-tab-streaming-app-";
constexpr std::string_view kWindowPrefix = "orvane-app-";

// Gives 0 when `now` is behind `then`, where a plain unsigned subtraction would wrap to a huge
// age.
uint64_t since(uint64_t now, uint64_t then) {
  return now > then ? now - then : 0;
}

base::json::Json opt_number(const std::optional<double>& v) {
  return v ? base::json::Json(*v) : base::json::Json();
}
base::json::Json opt_text(const std::optional<std::string>& v) {
  return v ? base::json::Json(*v) : base::json::Json();
}

// Lets emit_if_changed tell mere progress of playback from a change worth sending at once.
bool same_but_position(const NowPlaying& a, const NowPlaying& b) {
  NowPlaying x = a, y = b;
  x.state.position.reset();
  y.state.position.reset();
  return x == y;
}

}  // namespace

std::string mounted_tab_id(std::string_view id) {
  return fmt::format("streaming-app-{}", id);
}
std::string mounted_label(std::string_view id) {
  return fmt::format("orvane-tab-streaming-app-{}", id);
}
std::string window_label(std::string_view id) {
  return fmt::format("orvane-app-{}", id);
}

// The label must carry a known prefix and the rest must be a known service id, so an unknown id
// gives none even with the right prefix.
std::optional<Surface> surface_for_label(std::string_view label) {
  if (label.starts_with(kMountedPrefix)) {
    if (auto* app = config::app_for(label.substr(kMountedPrefix.size()))) return Surface{app, SurfaceKind::Mounted};
    return std::nullopt;
  }
  if (label.starts_with(kWindowPrefix)) {
    if (auto* app = config::app_for(label.substr(kWindowPrefix.size()))) return Surface{app, SurfaceKind::Window};
  }
  return std::nullopt;
}

base::json::Json NowPlaying::to_json() const {
  base::json::Json j = base::json::Json::object();
  j["serviceId"] = service_id;
  j["serviceName"] = service_name;
  j["tabId"] = opt_text(tab_id);
  j["surface"] = surface == SurfaceKind::Mounted ? "mounted" : "window";
  j["title"] = state.title;
  j["artist"] = state.artist;
  j["artwork"] = opt_text(state.artwork);
  j["playing"] = state.playing;
  j["muted"] = state.muted;
  j["position"] = opt_number(state.position);
  j["duration"] = opt_number(state.duration);
  j["live"] = state.live;
  j["hasVideo"] = state.has_video;
  return j;
}

std::vector<std::string> Hub::audible_except(std::string_view label) const {
  std::vector<std::string> out;
  for (const auto& [l, e] : entries_)
    if (l != label && e.state.audible()) out.push_back(l);
  return out;
}

// Compares the new state with the stored one, stores it, then settles ownership. A surface that
// turns from quiet to audible takes both the current place and the OS controls and has the other
// audible surfaces paused; one that was already audible takes neither away.
Effects Hub::report(std::string_view label, const config::StreamingApp& service, SurfaceKind kind, MediaState state,
                    uint64_t now) {
  Effects fx;
  auto prev_it = entries_.find(label);
  const Entry* prev = prev_it == entries_.end() ? nullptr : &prev_it->second;
  const bool quiet_before = !prev || !prev->state.audible();
  const bool started = state.audible() && quiet_before;
  bool changed = !prev;
  if (prev) {
    const MediaState& p = prev->state;
    if (p.position) {
      // A playing surface is expected to advance with the clock, so ordinary progress is no
      // change. Stored at 100 s and reported again 2000 ms later, 102 is expected: 105 is still
      // within the tolerance, 106 counts as a seek.
      double expected = *p.position;
      if (p.playing) expected += static_cast<double>(since(now, prev->updated_ms)) / 1000.0;
      if (!state.position || std::fabs(*state.position - expected) > 3.0) changed = true;
    } else if (state.position) {
      changed = true;
    }
    if (p.title != state.title || p.artist != state.artist || p.artwork != state.artwork ||
        p.playing != state.playing || p.duration != state.duration)
      changed = true;
  }
  // The start time is renewed when sound begins and otherwise carried over, so forget can rank
  // surfaces by when they last became audible.
  std::optional<uint64_t> started_ms =
      started ? std::optional<uint64_t>(now) : (prev ? prev->started_ms : std::nullopt);
  std::string key(label);
  // `prev` points at the stored entry, which this overwrites, so comparisons with the old state
  // must come before it.
  entries_.insert_or_assign(key, Entry{std::move(state), started_ms, &service, now, kind});
  if (started) {
    current_ = key;
    os_owner_ = key;
    fx.pause = audible_except(key);
    base::json::Json s = base::json::Json::object();
    s["source"] = "streaming";
    s["serviceId"] = std::string(service.id);
    s["tabId"] = kind == SurfaceKind::Mounted ? base::json::Json(mounted_tab_id(service.id)) : base::json::Json();
    fx.started = std::move(s);
    fx.publish = true;
  } else if (!current_) {
    current_ = key;
  }
  // Changes on a surface that does not own the OS controls are stored without being published.
  if (changed) {
    if (auto* owner = std::get_if<std::string>(&os_owner_); owner && *owner == key) fx.publish = true;
  }
  // With no owner yet, even a silent surface takes the controls.
  if (std::holds_alternative<std::monostate>(os_owner_)) {
    os_owner_ = key;
    fx.publish = true;
  }
  emit_if_changed(now, fx);
  return fx;
}

// Removing the current surface promotes another one: audible before quiet, then the latest start,
// then the latest update. An audible surface started at 500 beats a quiet one updated at 900,
// since the first element of the rank decides. An unknown label changes nothing.
Effects Hub::forget(std::string_view label, uint64_t now) {
  Effects fx;
  auto it = entries_.find(label);
  if (it == entries_.end()) return fx;
  std::string key = it->first;
  entries_.erase(it);
  if (current_ && *current_ == key) {
    current_.reset();
    std::tuple<int, uint64_t, uint64_t> best{};
    for (const auto& [l, e] : entries_) {
      std::tuple<int, uint64_t, uint64_t> rank{e.state.audible() && e.started_ms ? 1 : 0, e.started_ms.value_or(0),
                                               e.updated_ms};
      if (!current_ || rank > best) {
        best = rank;
        current_ = l;
      }
    }
  }
  // Runs after the new current surface is chosen, because ownership passes to that one first, then
  // to the local player, then to nobody.
  if (auto* owner = std::get_if<std::string>(&os_owner_); owner && *owner == key) {
    if (current_)
      os_owner_ = *current_;
    else if (local_)
      os_owner_ = LocalOwner{};
    else
      os_owner_ = std::monostate{};
    fx.publish = true;
  }
  emit_if_changed(now, fx);
  return fx;
}

// The local player takes the OS controls when it starts playing and pauses the audible surfaces,
// but leaves the current record alone. When it goes away, ownership returns to the current surface
// if there is one.
Effects Hub::local(LocalState state) {
  Effects fx;
  // An absent player cannot be playing, whatever the caller sent.
  state.playing = state.present && state.playing;
  const bool started = state.playing && (!local_ || !local_->playing);
  if (started) {
    os_owner_ = LocalOwner{};
    // The empty label excludes no named surface, so all audible ones are paused.
    fx.pause = audible_except("");
  }
  // Must be worked out before the state is moved into local_.
  const bool changed = !local_ || !(*local_ == state);
  const bool present = state.present;
  if (present) {
    local_ = std::move(state);
  } else {
    local_.reset();
    if (std::holds_alternative<LocalOwner>(os_owner_)) {
      if (current_)
        os_owner_ = *current_;
      else
        os_owner_ = std::monostate{};
    }
  }
  if (changed && (!present || std::holds_alternative<LocalOwner>(os_owner_))) fx.publish = true;
  if (present && std::holds_alternative<std::monostate>(os_owner_)) {
    os_owner_ = LocalOwner{};
    fx.publish = true;
  }
  return fx;
}

std::optional<NowPlaying> Hub::current() const {
  if (!current_) return std::nullopt;
  auto it = entries_.find(*current_);
  if (it == entries_.end()) return std::nullopt;
  const Entry& e = it->second;
  NowPlaying np;
  np.service_id = std::string(e.service->id);
  np.service_name = std::string(e.service->name);
  if (e.kind == SurfaceKind::Mounted) np.tab_id = mounted_tab_id(e.service->id);
  np.surface = e.kind;
  np.state = e.state;
  return np;
}

void Hub::emit_if_changed(uint64_t now, Effects& fx) {
  auto np = current();
  if (!emitted_ && !np) return;
  if (emitted_ && np) {
    if (*emitted_ == *np) return;
    if (same_but_position(*emitted_, *np) && since(now, emitted_ms_) <= kPositionEmitMs) return;
  }
  emitted_ = np;
  emitted_ms_ = now;
  fx.nowplaying = np;
}

// Prefers the current surface when it belongs to the service, so a control reaches what the user
// sees as playing; otherwise the most recently updated one is taken.
std::optional<std::string> Hub::label_for_service(std::string_view service_id) const {
  if (current_) {
    auto it = entries_.find(*current_);
    if (it != entries_.end() && it->second.service->id == service_id) return *current_;
  }
  const std::string* best = nullptr;
  uint64_t best_ms = 0;
  for (const auto& [l, e] : entries_) {
    if (e.service->id != service_id) continue;
    if (!best || e.updated_ms > best_ms) {
      best = &l;
      best_ms = e.updated_ms;
    }
  }
  return best ? std::optional<std::string>(*best) : std::nullopt;
}

// Tries the owner first, then the current surface, then the local player. An entry with no artist
// shows the service's name in its place.
std::optional<OsInfo> Hub::os_info() const {
  auto from_entry = [](const Entry& e) {
    return OsInfo{e.state.title,    e.state.artist.empty() ? std::string(e.service->name) : e.state.artist,
                  e.state.artwork,  e.state.playing,
                  e.state.position, e.state.duration};
  };
  auto from_local = [](const LocalState& l) {
    return OsInfo{l.title.value_or(""), l.artist.value_or(""), l.artwork, l.playing, l.position, l.duration};
  };
  if (auto* owner = std::get_if<std::string>(&os_owner_)) {
    if (auto it = entries_.find(*owner); it != entries_.end()) return from_entry(it->second);
  }
  if (std::holds_alternative<LocalOwner>(os_owner_) && local_) return from_local(*local_);
  if (current_) {
    if (auto it = entries_.find(*current_); it != entries_.end()) return from_entry(it->second);
  }
  if (local_) return from_local(*local_);
  return std::nullopt;
}

// Refused reports do not move the stored time, so a steady stream of them still gets one through
// per gap.
bool Hub::admit_report(std::string_view label, uint64_t now) {
  auto it = last_report_.find(label);
  if (it != last_report_.end() && since(now, it->second) < kReportGapMs) return false;
  last_report_.insert_or_assign(std::string(label), now);
  return true;
}

void Hub::drop_report_time(std::string_view label) {
  if (auto it = last_report_.find(label); it != last_report_.end()) last_report_.erase(it);
}

SharedHub& hub() {
  static SharedHub h;
  return h;
}

// `change` runs with the lock held and may leave the hub half changed if it throws, which is why
// the hub is given up instead of used again. Callers get none in that case and have nothing to
// apply.
std::optional<Effects> with_hub(const std::function<Effects(Hub&)>& change) {
  auto& h = hub();
  std::lock_guard lock(h.mu);
  if (h.unusable) return std::nullopt;
  try {
    return change(h.hub);
  } catch (...) {
    h.unusable = true;
    return std::nullopt;
  }
}

// Doubled braces are the format library's escape for single ones. The call is inserted as script
// text unescaped, so it must be built from fixed names and numbers, as probe_call does.
std::string probe_script(std::string_view call) {
  return fmt::format("(function(){{var m=window.__orvaneMedia;if(m){{m.{};}}}})();", call);
}

void eval_on(const Surfaces& s, std::string_view label, std::string_view call) {
  if (!s.exists || !s.exists(label) || !s.eval) return;
  if (auto r = s.eval(label, probe_script(call)); !r)
    base::log::warn(kMediaTarget, fmt::format("could not reach the media probe: {}", r.error()),
                    {{"label", std::string(label)}});
}

void apply(const Surfaces& s, const Effects& fx) {
  for (const auto& label : fx.pause) eval_on(s, label, "pause()");
  if (fx.started && s.emit) s.emit("main", "media:source-started", *fx.started);
  if (fx.nowplaying && s.emit)
    s.emit("main", "streaming:nowplaying", *fx.nowplaying ? (*fx.nowplaying)->to_json() : base::json::Json());
  if (fx.publish) {
    // The info is read now and not when the effects were made, so the newest state is published.
    // It is copied out so that s.publish runs without the lock.
    std::optional<OsInfo> info;
    {
      auto& h = hub();
      std::lock_guard lock(h.mu);
      if (!h.unusable) info = h.hub.os_info();
    }
    if (s.publish) s.publish(info);
  }
}

void forget(const Surfaces& s, std::string_view label, uint64_t now) {
  auto fx = with_hub([&](Hub& h) {
    // Clearing the report time lets a surface reopened under the same label have its first report
    // accepted at once.
    h.drop_report_time(label);
    return h.forget(label, now);
  });
  if (fx) apply(s, *fx);
}

namespace {
struct Installed {
  std::mutex mu;
  Surfaces surfaces;
};
Installed& installed() {
  static Installed i;
  return i;
}
}  // namespace

void install_surfaces(Surfaces s) {
  std::lock_guard lock(installed().mu);
  installed().surfaces = std::move(s);
}

// Returns a copy, so callers use the surfaces without holding the lock.
Surfaces installed_surfaces() {
  std::lock_guard lock(installed().mu);
  return installed().surfaces;
}

}  // namespace streaming
