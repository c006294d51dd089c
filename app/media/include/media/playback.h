#pragma once
// Playback ownership between the interface ("main") and the picture-in-picture
// window ("pip"), the hand-off slot, and the shared PiP state that holds them.
// Display-free: the window side reaches it through `Effects`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace media {

using base::json::Json;

enum class Surface { Main, Pip };
enum class PlaybackOwner { None, Main, Pip };

inline constexpr const char* kPipTarget = "orvane_desktop::pip";
inline constexpr const char* kPoisoned = "pip state poisoned";
inline constexpr uint64_t kYieldDeadlineMs = 1500;
inline constexpr double kDefaultAspect = 16.0 / 9.0;
inline constexpr int kCorrectionDebounceMs = 120;

std::string_view label(Surface s);        // "main" / "pip": the webview label and the JSON form
std::string_view log_name(Surface s);     // "Main" / "Pip"
std::string_view label(PlaybackOwner o);  // "none" / "main" / "pip"
Surface other(Surface s);
// The JSON form "main" or "pip"; otherwise the argument error's reason.
base::Result<Surface> decode_surface(const Json& v);

struct PendingClaim {
  uint64_t generation = 0;
  uint64_t since_ms = 0;  // monotonic milliseconds
  Surface holder = Surface::Main;
  Surface claimant = Surface::Pip;
};

struct ClaimState {
  uint64_t next_generation = 0;
  std::optional<PendingClaim> pending;
  PlaybackOwner owner = PlaybackOwner::None;
};

// The answer of a claim: granted, or awaiting a yield from `from`.
struct Claim {
  bool granted = true;
  Surface from = Surface::Main;
  uint64_t generation = 0;
  Json to_json() const;     // {"status":"granted"} / {"status":"awaiting_yield","from":…,"generation":…}
  std::string log() const;  // "Granted" / "AwaitingYield { from: Main, generation: 0 }"
};

struct ClaimDecision {
  Claim claim;
  bool takeover = false;  // granted because the holder did not yield in time
  Surface holder = Surface::Main;
};

// The rules of a claim by `claimant`, applied to `s` at monotonic time `now_ms`.
ClaimDecision decide_claim(ClaimState& s, Surface claimant, bool peer_alive, uint64_t now_ms);
// A yield by `yielder` for generation `g`: the claimant that now owns playback, or none when stale.
std::optional<Surface> confirm_yield(ClaimState& s, Surface yielder, uint64_t g);
void release(ClaimState& s, Surface r);
// Settles ownership when `gone`'s window was destroyed: the promoted surface, if any.
std::optional<Surface> surface_gone(ClaimState& s, Surface gone);

// What the ownership rules ask of the windows. Each may be called from any thread.
struct Effects {
  // Emits to the surface's webview only; `on_failure` gets the framework's error text.
  std::function<void(Surface, std::string_view event, const Json& payload,
                     std::function<void(const std::string&)> on_failure)>
      emit;
  std::function<void()> close_pip;
};

// The shared PiP state: the claim state and the hand-off slot each behind a
// lock of its own that carries a poisoned mark, and the lock-free aspect fields.
class PipState {
 public:
  using Clock = std::function<uint64_t()>;  // monotonic milliseconds
  explicit PipState(Effects effects, Clock clock = {});

  // The commands of playback ownership; each fails with "pip state poisoned".
  base::Result<Claim> claim(Surface claimant, bool peer_alive);
  base::Result<void> yielded(Surface yielder, uint64_t generation);
  base::Result<void> release(Surface r);
  base::Result<PlaybackOwner> owner();
  void on_surface_gone(Surface gone);
  base::Result<void> handoff_put(Json v);
  base::Result<Json> handoff_take();  // null when empty
  base::Result<void> handoff_replace(std::optional<Json> v);

  // The ratio the window is held to; `usable_aspect` gives 16/9 for an unusable stored value.
  double aspect() const;
  double usable_aspect() const;
  void set_aspect(double ratio);
  // Runs `correct` on the async runtime 120 ms after the last of a burst of
  // calls; earlier calls of the burst end without running it.
  void schedule_correction(std::function<void()> correct);
  std::atomic<uint64_t> correction_generation{0};
  std::atomic<bool> correcting{false};

  // Sets the poisoned marks (a test stands in for a failure while holding a lock).
  void poison_claims();
  void poison_handoff();

 private:
  void emit_to_surface(Surface s, std::string_view event, const Json& payload);

  Effects effects_;
  Clock clock_;
  std::mutex claim_mu_;
  ClaimState claims_;
  bool claims_poisoned_ = false;
  std::mutex handoff_mu_;
  std::optional<Json> handoff_;
  bool handoff_poisoned_ = false;
  std::atomic<uint64_t> aspect_bits_;
};

// Finite and strictly between 0.1 and 10.
bool usable_ratio(double r);
// The ratio in its shortest decimal form ("12" for 12.0, "NaN", "inf").
std::string shortest(double v);

}  // namespace media
