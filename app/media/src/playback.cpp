/*
 * Decides which of the two surfaces, the main window or the PiP window, may play, and keeps the
 * snapshot handed between them. The free functions change a ClaimState without locks, clocks or
 * events; PipState calls them under its mutex and sends events and logs after letting go of it. A
 * claim against a live holder stays pending until the holder yields, goes away, or lets the
 * deadline pass and the claimant asks again. The snapshot has a mutex of its own and the aspect is
 * kept in an atomic, so neither waits for a claim.
 */
#include "media/playback.h"

#include <fmt/format.h>

#include <bit>
#include <chrono>
#include <cmath>

#include "base/log.h"
#include "base/runtime.h"

namespace media {

std::string_view label(Surface s) {
  return s == Surface::Main ? "main" : "pip";
}
std::string_view log_name(Surface s) {
  return s == Surface::Main ? "Main" : "Pip";
}
std::string_view label(PlaybackOwner o) {
  switch (o) {
    case PlaybackOwner::Main:
      return "main";
    case PlaybackOwner::Pip:
      return "pip";
    default:
      return "none";
  }
}
Surface other(Surface s) {
  return s == Surface::Main ? Surface::Pip : Surface::Main;
}

namespace {
PlaybackOwner owner_of(Surface s) {
  return s == Surface::Main ? PlaybackOwner::Main : PlaybackOwner::Pip;
}
}  // namespace

// Accepts exactly the two strings that label gives for a surface; case matters, so "Main" is
// refused.
base::Result<Surface> decode_surface(const Json& v) {
  if (!v.is_string())
    return base::fail(fmt::format("invalid type: {}, expected `main` or `pip`", base::json::describe(v)));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "main") return Surface::Main;
  if (s == "pip") return Surface::Pip;
  return base::fail(fmt::format("unknown variant `{}`, expected `main` or `pip`", s));
}

// A grant has only a status, while a wait also names the holder and the generation that the holder
// must send back.
Json Claim::to_json() const {
  Json j = Json::object();
  if (granted) {
    j["status"] = "granted";
    return j;
  }
  j["status"] = "awaiting_yield";
  j["from"] = std::string(label(from));
  j["generation"] = generation;
  return j;
}

std::string Claim::log() const {
  if (granted) return "Granted";
  return fmt::format("AwaitingYield {{ from: {}, generation: {} }}", log_name(from), generation);
}

// Grants at once if the claimant already owns playback, nobody does, or the peer is gone;
// otherwise the holder is asked to yield. Nothing fires when the deadline passes: the takeover
// happens on the next claim. With a first claim at 1000 ms, one at 1200 has waited 200 ms and
// keeps its generation if the deadline is longer, and the first one at or past the deadline takes
// over.
ClaimDecision decide_claim(ClaimState& s, Surface c, bool peer_alive, uint64_t now) {
  ClaimDecision d;
  if (s.owner == owner_of(c)) {
    // Claiming what one already owns drops only one's own leftover request; a request by the other
    // surface stays.
    if (s.pending && s.pending->claimant == c) s.pending.reset();
    return d;
  }
  if (s.owner == PlaybackOwner::None || !peer_alive) {
    s.owner = owner_of(c);
    s.pending.reset();
    return d;
  }
  Surface h = other(c);
  d.holder = h;
  if (!s.pending || s.pending->claimant != c || s.pending->holder != h) {
    // A new request gets a fresh generation, so a yield meant for an older one no longer matches.
    // Repeated claims keep both the number and the start time, or asking often would push the
    // deadline back forever.
    s.pending = PendingClaim{s.next_generation++, now, h, c};
    d.claim = Claim{false, h, s.pending->generation};
    return d;
  }
  // Gives zero if the clock has not advanced, where the plain unsigned difference could wrap to a
  // huge wait and force a takeover.
  uint64_t elapsed = now > s.pending->since_ms ? now - s.pending->since_ms : 0;
  if (elapsed < kYieldDeadlineMs) {
    d.claim = Claim{false, h, s.pending->generation};
    return d;
  }
  s.owner = owner_of(c);
  s.pending.reset();
  d.takeover = true;
  return d;
}

// Holder and generation must both match the pending request. After a takeover or a release by the
// claimant nothing is pending, so a late yield changes nothing.
std::optional<Surface> confirm_yield(ClaimState& s, Surface y, uint64_t g) {
  if (!s.pending || s.pending->holder != y || s.pending->generation != g) return std::nullopt;
  Surface c = s.pending->claimant;
  s.owner = owner_of(c);
  s.pending.reset();
  return c;
}

// Gives up ownership and withdraws the surface's own request. A request by the other surface stays
// pending, and its next claim is granted because there is no owner.
void release(ClaimState& s, Surface r) {
  if (s.owner == owner_of(r)) s.owner = PlaybackOwner::None;
  if (s.pending && s.pending->claimant == r) s.pending.reset();
}

// Settles the claims when a window has closed and returns the surface that now owns playback
// because of it, if there is one. A waiting claimant inherits from a holder that goes; a claimant
// that goes just loses its request.
std::optional<Surface> surface_gone(ClaimState& s, Surface g) {
  std::optional<Surface> promoted;
  if (s.pending && s.pending->holder == g) {
    promoted = s.pending->claimant;
    s.owner = owner_of(*promoted);
    s.pending.reset();
  } else if (s.pending && s.pending->claimant == g) {
    s.pending.reset();
  }
  // Playback falls back to the main window when PiP closes without a pending request. There is no
  // such fallback the other way: if Main goes, the owner becomes none.
  if (g == Surface::Pip && s.owner == PlaybackOwner::Pip) {
    s.owner = PlaybackOwner::Main;
    promoted = Surface::Main;
  } else if (g == Surface::Main && s.owner == PlaybackOwner::Main) {
    s.owner = PlaybackOwner::None;
  }
  return promoted;
}

// Both limits are excluded, so 0.1 and 10 are refused while 1.78 passes. This also keeps zero away
// from the division by the aspect in aspect_target.
bool usable_ratio(double r) {
  return std::isfinite(r) && r > 0.1 && r < 10;
}

std::string shortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{}", v);
}

PipState::PipState(Effects effects, Clock clock)
    : effects_(std::move(effects)), clock_(std::move(clock)), aspect_bits_(std::bit_cast<uint64_t>(kDefaultAspect)) {
  if (!clock_)
    clock_ = [] {
      // A steady clock, so a change of the system time neither shortens nor extends the yield
      // deadline.
      return uint64_t(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count());
    };
}

// The double is stored as its 64-bit pattern in an atomic, so reads on one thread and writes on
// another need no lock.
double PipState::aspect() const {
  return std::bit_cast<double>(aspect_bits_.load());
}
double PipState::usable_aspect() const {
  double a = aspect();
  return usable_ratio(a) ? a : kDefaultAspect;
}
void PipState::set_aspect(double ratio) {
  aspect_bits_.store(std::bit_cast<uint64_t>(ratio));
}

// Runs the correction only after resizing has paused. Each call raises the generation, and a timer
// acts only if its number is still the latest: after calls 5, 6 and 7 only the seventh runs.
void PipState::schedule_correction(std::function<void()> correct) {
  uint64_t g = ++correction_generation;
  auto timer = std::make_shared<asio::steady_timer>(base::Runtime::instance().executor(),
                                                    std::chrono::milliseconds(kCorrectionDebounceMs));
  // The handler holds the timer, which would otherwise be destroyed on return and cancel the wait.
  // It holds this as a bare pointer; the closure passed by pip_window.cpp owns a reference to the
  // same state and keeps it alive.
  timer->async_wait([this, g, timer, correct = std::move(correct)](const asio::error_code& ec) {
    if (!ec && correction_generation.load() == g) correct();
  });
}

// From then on each operation on the claims fails with kPoisoned, or in on_surface_gone logs and
// returns. The snapshot has a separate flag, so it goes on working.
void PipState::poison_claims() {
  std::lock_guard lock(claim_mu_);
  claims_poisoned_ = true;
}
void PipState::poison_handoff() {
  std::lock_guard lock(handoff_mu_);
  handoff_poisoned_ = true;
}

void PipState::emit_to_surface(Surface s, std::string_view event, const Json& payload) {
  if (!effects_.emit) return;
  // The failure callback may run after this call has returned, so it takes its own copy of the
  // event name instead of the view.
  effects_.emit(s, event, payload, [s, e = std::string(event)](const std::string& error) {
    base::log::debug(kPipTarget, "playback event not delivered",
                     {{"error", error}, {"surface", std::string(log_name(s))}, {"event", e}});
  });
}

// Decides under the lock, then tells the surfaces outside it. A waiting claim sends the holder a
// yield request each time it is repeated, with the same generation; a grant sends the claimant
// "playback:granted".
base::Result<Claim> PipState::claim(Surface c, bool peer_alive) {
  ClaimDecision d;
  {
    std::lock_guard lock(claim_mu_);
    if (claims_poisoned_) return base::fail(std::string(kPoisoned));
    d = decide_claim(claims_, c, peer_alive, clock_());
  }
  base::log::info(
      kPipTarget, "playback claim",
      {{"surface", std::string(log_name(c))}, {"peer_alive", peer_alive ? "true" : "false"}, {"claim", d.claim.log()}});
  if (!d.claim.granted) {
    emit_to_surface(d.holder, "playback:yield",
                    Json{{"to", std::string(label(c))}, {"generation", d.claim.generation}});
    return d.claim;
  }
  if (d.takeover) {
    base::log::warn(kPipTarget, "playback taken without a yield: the holder did not answer in time",
                    {{"surface", std::string(log_name(d.holder))}});
    // A PiP window that did not answer is closed. When it is destroyed, on_surface_gone finds Main
    // already the owner, so it promotes nobody and only sends "pip:closed".
    if (d.holder == Surface::Pip && effects_.close_pip) effects_.close_pip();
  }
  emit_to_surface(c, "playback:granted", Json{{"owner", std::string(label(c))}});
  return d.claim;
}

// Completes a transfer the holder agreed to. A stale answer counts as success, because the holder
// has done nothing wrong by answering late.
base::Result<void> PipState::yielded(Surface y, uint64_t g) {
  std::optional<Surface> to;
  {
    std::lock_guard lock(claim_mu_);
    if (claims_poisoned_) return base::fail(std::string(kPoisoned));
    to = confirm_yield(claims_, y, g);
  }
  if (!to) {
    base::log::debug(kPipTarget, "stale yield ignored",
                     {{"surface", std::string(log_name(y))}, {"generation", std::to_string(g)}});
    return {};
  }
  base::log::info(kPipTarget, "playback transferred",
                  {{"from", std::string(log_name(y))}, {"to", std::string(log_name(*to))}});
  emit_to_surface(*to, "playback:granted", Json{{"owner", std::string(label(*to))}});
  return {};
}

base::Result<void> PipState::release(Surface r) {
  std::lock_guard lock(claim_mu_);
  if (claims_poisoned_) return base::fail(std::string(kPoisoned));
  // The qualifier is needed: inside the class the plain name finds this member and not the free
  // function.
  media::release(claims_, r);
  return {};
}

base::Result<PlaybackOwner> PipState::owner() {
  std::lock_guard lock(claim_mu_);
  if (claims_poisoned_) return base::fail(std::string(kPoisoned));
  return claims_.owner;
}

// Called from the window hooks, which take no reply, so a poisoned state is logged instead of
// returned.
void PipState::on_surface_gone(Surface g) {
  std::optional<Surface> promoted;
  {
    std::lock_guard lock(claim_mu_);
    if (claims_poisoned_) {
      base::log::error(kPipTarget, "pip state poisoned while handling a window closing");
      return;
    }
    promoted = surface_gone(claims_, g);
  }
  base::log::info(
      kPipTarget, "surface gone; playback ownership settled",
      {{"surface", std::string(log_name(g))}, {"promoted", promoted ? std::string(log_name(*promoted)) : "None"}});
  if (promoted) emit_to_surface(*promoted, "playback:granted", Json{{"owner", std::string(label(*promoted))}});
  // Sent whether or not ownership changed, so the main window also hears of a PiP window that was
  // not playing.
  if (g == Surface::Pip) emit_to_surface(Surface::Main, "pip:closed", Json(nullptr));
}

base::Result<void> PipState::handoff_put(Json v) {
  return handoff_replace(std::move(v));
}

// Overwrites what was there, and an empty optional clears it. Only the latest snapshot is kept.
base::Result<void> PipState::handoff_replace(std::optional<Json> v) {
  std::lock_guard lock(handoff_mu_);
  if (handoff_poisoned_) return base::fail(std::string(kPoisoned));
  handoff_ = std::move(v);
  return {};
}

// Hands the snapshot out once: a second take without a new put gives null.
base::Result<Json> PipState::handoff_take() {
  std::lock_guard lock(handoff_mu_);
  if (handoff_poisoned_) return base::fail(std::string(kPoisoned));
  Json out = handoff_ ? std::move(*handoff_) : Json(nullptr);
  // Moving the value out leaves the optional engaged, so it has to be emptied here for the next
  // take to see nothing.
  handoff_.reset();
  return out;
}

}  // namespace media
