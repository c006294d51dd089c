#pragma once
// The host policy that keeps each streaming surface on its service's hosts:
// the verdict for one page, the last allowed page per surface label, and the
// once-a-second limit on hand-offs to the system browser.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "config/streaming_services.h"

namespace streaming {

using config::StreamingApp;

inline constexpr const char* kAppTarget = "orvane_desktop::commands::streaming_app";

enum class Verdict { Allow, HandOff };

// Allow for non-http(s) pages, pages without a host, listed hosts and their
// subdomains, and sign-in steps on unlisted hosts (which write a WARN line).
Verdict verdict_for(const StreamingApp& app, const base::url::Url& url);

// The error text for an id the table does not know; writes the WARN line.
// `surface` names what was asked for ("mount", "app window").
std::string unknown_service(std::string_view id, std::string_view surface);

// Any thread: the last allowed URL of each surface label.
void remember_allowed(std::string_view label, const base::url::Url& url);
std::string retreat_target(std::string_view label, const StreamingApp& app);
void forget_surface(std::string_view label);

// Hand-offs per surface: at most one in any second (on the monotonic clock
// the caller reads). Any thread.
class HandOffGate {
 public:
  static constexpr uint64_t kIntervalMs = 1000;
  // True when a hand-off may go out now; records it.
  bool admit(std::string_view label, uint64_t now_ms);
  void forget(std::string_view label);

 private:
  std::mutex mu_;
  std::map<std::string, uint64_t, std::less<>> last_;
};
HandOffGate& hand_off_gate();

// What apply_host_policy needs of a surface's webview.
struct Navigator {
  // Stops the load that is starting (before the way back is sent).
  std::function<void()> stop;
  // Navigates to a URL; the error text on failure.
  std::function<base::Result<void>(const std::string& url)> go;
  // Hands a URL to the desktop's opener; the error text on failure.
  std::function<base::Result<void>(const std::string& url)> open_external;
};

// Acts on the verdict for a main-frame page that is about to load, or that a
// redirect moved the load to. An allowed page becomes the way back unless
// `remember` is false (a surface that judges redirects records the page it
// shows, at commit, so a page that redirects off the list is never the way back).
Verdict apply_host_policy(std::string_view label, const StreamingApp& app, const base::url::Url& url,
                          const Navigator& nav, uint64_t now_ms, bool remember = true);

// Monotonic milliseconds (never the wall clock): throttles and limits only.
uint64_t monotonic_ms();

}  // namespace streaming
