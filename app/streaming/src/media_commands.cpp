/*
 * Carries the media commands between callers, the hub and the webviews. Reports and local player
 * states are checked and cleaned first, then applied to the hub through with_hub, and the
 * resulting effects are carried out once its lock is free. Controls go the other way: an action
 * becomes a probe call, a label is looked up in the hub and the script is run in that webview.
 * Refusals come back as error texts for the caller.
 */
#include "streaming/media_commands.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "base/log.h"

namespace streaming {
namespace {

// The order must match the enumerators of MediaAction, because parse_action casts the index found
// here to the enum.
constexpr std::array<std::string_view, 7> kActions = {"toggle", "play", "pause", "next", "prev", "seek", "seekBy"};

// NaN and infinities become none; other values are brought into 0 to kMaxSeconds.
std::optional<double> clamp_time(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return std::clamp(*v, 0.0, kMaxSeconds);
}

}  // namespace

// The label and the page's host are checked before the report itself is looked at, so a webview
// that has left its service's hosts cannot change the hub.
base::Result<void> handle_report(const Surfaces& s, std::string_view label, const base::Result<std::string>& page_url,
                                 const base::json::Json& report, uint64_t now) {
  auto surface = surface_for_label(label);
  if (!surface) {
    base::log::warn(kMediaTarget, "refused a media report from a webview that is not a streaming surface",
                    {{"label", std::string(label)}});
    return base::fail(std::string("not a streaming surface"));
  }
  if (!page_url) return base::fail(fmt::format("no page url: {}", page_url.error()));
  std::string host;
  if (!on_own_host(*surface->app, *page_url, &host)) {
    base::log::debug(kMediaTarget, "dropped a media report from off the service's own hosts",
                     {{"service", std::string(surface->app->id)}, {"host", host}});
    return base::fail(std::string("not on the service's own host"));
  }
  if (!report.is_object()) return base::fail(std::string("a media report must be an object"));
  auto state = read_media_state(report, *surface->app);
  auto fx = with_hub([&](Hub& h) {
    // Admission and the change share one lock. A report that comes too soon gives empty effects,
    // and the command still succeeds, so the page sees no error for it.
    if (!h.admit_report(label, now)) return Effects{};
    if (state) return h.report(label, *surface->app, surface->kind, std::move(*state), now);
    // A report without media removes the surface's entry, which can hand the current place to
    // another surface.
    return h.forget(label, now);
  });
  if (fx) apply(s, *fx);
  return {};
}

base::Result<MediaAction> parse_action(const base::json::Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (size_t i = 0; i < kActions.size(); ++i)
      if (text == kActions[i]) return static_cast<MediaAction>(i);
    return base::fail(fmt::format(
        "unknown variant `{}`, expected one of `toggle`, `play`, `pause`, `next`, `prev`, `seek`, `seekBy`", text));
  }
  return base::fail(fmt::format("invalid type: {}, expected a media action", base::json::describe(value)));
}

// Rewrites the exponent form by moving the decimal point through the digits. For 1.5e+20 the
// digits are "15" and the point is 1 + 20 = 21, so 19 zeros follow; for 1e-07 the point is 1 - 7 =
// -6, which gives "0.", six zeros and "1".
std::string plain_decimal(double v) {
  // Also catches negative zero, which would otherwise be written as "-0".
  if (v == 0) return "0";
  // Shortest round-trip digits, then written out without an exponent.
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::general);
  std::string s(buf.data(), ec == std::errc() ? end : buf.data());
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  bool neg = s[0] == '-';
  // The sign is set aside so that `point` counts digits alone; it is put back at the end.
  std::string mant = s.substr(neg ? 1 : 0, e - (neg ? 1 : 0));
  int exp = std::stoi(s.substr(e + 1));
  std::string digits;
  int point = 0;
  auto dot = mant.find('.');
  if (dot == std::string::npos) {
    digits = mant;
    point = static_cast<int>(mant.size());
  } else {
    digits = mant.substr(0, dot) + mant.substr(dot + 1);
    point = static_cast<int>(dot);
  }
  point += exp;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return neg ? "-" + out : out;
}

// The result becomes script text, so numbers are checked and written out here. Finiteness is
// tested before the clamp, because clamping leaves NaN as it is. A seek to -5 becomes "seek(0)",
// while seekBy allows negative steps.
base::Result<std::string> probe_call(MediaAction action, std::optional<double> value) {
  switch (action) {
    case MediaAction::Toggle:
      return std::string("toggle()");
    case MediaAction::Play:
      return std::string("play()");
    case MediaAction::Pause:
      return std::string("pause()");
    case MediaAction::Next:
      return std::string("next()");
    case MediaAction::Prev:
      return std::string("prev()");
    case MediaAction::Seek:
      if (!value || !std::isfinite(*value)) return base::fail(std::string("seek needs a finite value in seconds"));
      return fmt::format("seek({})", plain_decimal(std::clamp(*value, 0.0, kMaxSeconds)));
    case MediaAction::SeekBy:
      if (!value || !std::isfinite(*value)) return base::fail(std::string("seekBy needs a finite value in seconds"));
      return fmt::format("seekBy({})", plain_decimal(std::clamp(*value, -kMaxSeconds, kMaxSeconds)));
  }
  return base::fail(std::string("unknown media action"));
}

// The action is turned into a call before a webview is sought, so a bad value is reported even
// when the service is not open.
base::Result<void> control(const Surfaces& s, std::string_view service_id, MediaAction action,
                           std::optional<double> value) {
  const auto* app = config::app_for(service_id);
  if (!app) return base::fail(fmt::format("unknown streaming service: {}", service_id));
  auto call = TRY(probe_call(action, value));
  std::optional<std::string> label;
  {
    auto& h = hub();
    std::lock_guard lock(h.mu);
    // The label is copied out and the lock released before the surface callbacks run.
    if (!h.unusable) label = h.hub.label_for_service(service_id);
  }
  auto exists = [&](const std::string& l) { return s.exists && s.exists(l); };
  // The hub may know no label, because nothing has been reported yet, or one whose webview is
  // gone. The service's fixed labels are then tried, the mounted tab before the window.
  if (!label || !exists(*label)) {
    if (exists(mounted_label(service_id)))
      label = mounted_label(service_id);
    else if (exists(window_label(service_id)))
      label = window_label(service_id);
    else
      return base::fail(fmt::format("{} is not open", app->name));
  }
  if (!s.eval) return base::fail(fmt::format("could not reach {}: {}", app->name, "no webview access"));
  // A failed call is returned to the caller, unlike in eval_on, which only logs it.
  if (auto r = s.eval(*label, probe_script(call)); !r)
    return base::fail(fmt::format("could not reach {}: {}", app->name, r.error()));
  return {};
}

// Null stands both for nothing current and for a hub that has become unusable.
base::json::Json current() {
  auto& h = hub();
  std::lock_guard lock(h.mu);
  if (h.unusable) return nullptr;
  auto np = h.hub.current();
  return np ? np->to_json() : base::json::Json();
}

// Both forms go through `field`, whose index is the position in kKeys, so that order is also the
// order of the array form. A short array or a missing key leaves the default in place, and unknown
// keys are ignored. The first mistyped field ends the reading with an error.
base::Result<LocalState> parse_local_state(const base::json::Json& value) {
  static constexpr std::array<std::string_view, 7> kKeys = {"playing",  "title",    "artist", "artwork",
                                                            "position", "duration", "present"};
  LocalState out;
  auto field = [&](size_t i, const base::json::Json& v) -> base::Result<void> {
    auto expect = [&](const char* what) {
      return base::fail(fmt::format("invalid type: {}, expected {}", base::json::describe(v), what));
    };
    switch (i) {
      case 0:
      case 6:
        // Null is refused for the two booleans, whereas for texts and times it means "not set".
        if (!v.is_boolean()) return expect("a boolean");
        (i == 0 ? out.playing : out.present) = v.get<bool>();
        return {};
      case 1:
      case 2:
      case 3: {
        auto& slot = i == 1 ? out.title : i == 2 ? out.artist : out.artwork;
        if (v.is_null()) return {};
        if (!v.is_string()) return expect("a string");
        slot = v.get<std::string>();
        return {};
      }
      default: {
        auto& slot = i == 4 ? out.position : out.duration;
        if (v.is_null()) return {};
        if (!v.is_number()) return expect("f64");
        slot = v.get<double>();
        return {};
      }
    }
  };
  if (value.is_array()) {
    if (value.size() > kKeys.size())
      return base::fail(
          fmt::format("invalid length {}, expected struct LocalMediaState with 7 elements", value.size()));
    for (size_t i = 0; i < value.size(); ++i) TRY(field(i, value[i]));
    return out;
  }
  if (!value.is_object())
    return base::fail(fmt::format("invalid type: {}, expected struct LocalMediaState", base::json::describe(value)));
  for (size_t i = 0; i < kKeys.size(); ++i) {
    auto it = value.find(std::string(kKeys[i]));
    if (it != value.end()) TRY(field(i, *it));
  }
  return out;
}

// A text that cleans to nothing stays set but empty, while a refused artwork address or a time
// that is not finite becomes none.
LocalState clean_local(LocalState state) {
  if (state.title) state.title = clean_text(*state.title);
  if (state.artist) state.artist = clean_text(*state.artist);
  if (state.artwork) state.artwork = clean_artwork(*state.artwork);
  state.position = clamp_time(state.position);
  state.duration = clamp_time(state.duration);
  return state;
}

// Cleaning happens before the lock is taken, and the effects are applied after it is released.
// With an unusable hub nothing happens.
void local_state(const Surfaces& s, LocalState state) {
  auto cleaned = clean_local(std::move(state));
  auto fx = with_hub([&](Hub& h) { return h.local(std::move(cleaned)); });
  if (fx) apply(s, *fx);
}

}  // namespace streaming
