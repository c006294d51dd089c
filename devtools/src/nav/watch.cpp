/*
 * Decides when a page has finished navigating by feeding successive observations into one
 * NavWatch. `observe` remembers the last known URL and document, compares them with the state
 * before the action, and returns nothing while the caller should keep polling. Once a change or
 * loading has been seen, `changed_` stays set, so the start window no longer ends the watch.
 */
#include "devtools/nav/watch.h"

#include <algorithm>

namespace devtools::nav {

Params input_params() {
  return {400, 10'000, 300};
}
Params select_params() {
  return {150, 10'000, 300};
}
// A timeout of 100 becomes a bound of 500, which the constructor then raises to the 2000 start
// window.
Params navigation_params(uint64_t timeout_ms) {
  return {2'000, std::clamp<uint64_t>(timeout_ms, 500, 30'000), 500};
}
Params wait_params(uint64_t timeout_ms) {
  return {timeout_ms, timeout_ms, 500};
}

NavWatch::NavWatch(Before before, Params params) : before_(std::move(before)), params_(params) {
  params_.bound_ms = std::max(params_.bound_ms, params_.start_window_ms);
}

Landing NavWatch::landing(const Obs& obs, bool navigated, bool new_document, bool settled) const {
  return {last_url_ ? *last_url_ : before_.url, obs.elapsed_ms, navigated, new_document, settled};
}

bool NavWatch::settled(const Obs& obs) const {
  if (obs.loading == true) return false;
  // With neither a document nor a loading flag, nothing is known about the page, so quiet network
  // alone cannot count as settled.
  if (!obs.doc && !obs.loading) return false;
  if (obs.ready_state && *obs.ready_state != "complete") return false;
  return obs.inflight == 0 && obs.quiet_ms >= params_.quiet_min_ms;
}

std::optional<Landing> NavWatch::observe(const Obs& obs) {
  if (obs.url) last_url_ = obs.url;
  if (obs.doc) last_doc_ = obs.doc;
  const bool url_changed = last_url_ && !before_.url.empty() && *last_url_ != before_.url;
  const bool doc_changed = last_doc_ && !before_.doc.empty() && *last_doc_ != before_.doc;
  bool navigated = false, new_document = false;
  if (obs.loading == true || url_changed || doc_changed) {
    changed_ = true;
    navigated = url_changed || doc_changed;
    new_document = doc_changed;
  } else if (!changed_) {
    if (obs.elapsed_ms < params_.start_window_ms) return std::nullopt;
    return landing(obs, false, false, true);
  }
  if (settled(obs)) return landing(obs, navigated, new_document, true);
  if (obs.elapsed_ms < params_.bound_ms) return std::nullopt;
  return landing(obs, navigated, new_document, false);
}

}  // namespace devtools::nav
