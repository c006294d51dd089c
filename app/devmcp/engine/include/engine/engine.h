#pragma once
// The page engine: every operation on a tab's WebKitGTK webview. Each
// operation runs its WebKit calls on the GTK main thread and is awaited on the
// async runtime under its own wait limit (or the caller's, for call_js).
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "devtools/input/keys.h"
#include "engine/view.h"

namespace engine {

using std::chrono::milliseconds;

enum class World { Page, Isolated };
enum class HistoryStep { Back, Forward, Reload };

inline constexpr const char* kNeedsAsyncJs =
    "Developer mode needs WebKitGTK 2.40 or later (webkit_web_view_call_async_javascript_function); update the "
    "system's libwebkit2gtk-4.1 package";
inline constexpr double kMaxShotCssHeight = 16384;

struct PageInfo {
  std::string url;  // empty when the view has none
  bool loading = false;
};

using JsArgs = std::vector<std::pair<std::string, std::string>>;
using Png = std::vector<uint8_t>;

// Runs `body` as an async function with named string arguments; answers the
// result when it is a string, none for any other value.
asio::awaitable<base::Result<std::optional<std::string>>> call_js(View view, std::string body, JsArgs args, World world,
                                                                  milliseconds timeout);

asio::awaitable<base::Result<PageInfo>> page_state(View view);             // 2 s
asio::awaitable<base::Result<std::string>> title(View view);               // 2 s
asio::awaitable<base::Result<void>> history(View view, HistoryStep step);  // 2 s
asio::awaitable<base::Result<void>> hard_reload(View view);                // 3 s

// PNG of the visible part, or of the document down to `height_limit` CSS px
// (at most 16384). With `cap_first` the document is held to the limit while
// it renders, for pages known to be taller. 15 s.
asio::awaitable<base::Result<Png>> snapshot(View view, bool full_document, double height_limit, bool cap_first = false);
// The visible part, or with `full_page` the page down to 16384 CSS px; asks
// the page for its height first (3 s).
asio::awaitable<base::Result<Png>> screenshot(View view, bool full_page);

// Synthesised GDK pointer or key events to the view. 20 s.
asio::awaitable<base::Result<devtools::input::NativeReport>> native_input(View view, devtools::input::NativeInput input);

namespace gtk {

// The page scripts as user scripts of the view's content manager (page world
// and the isolated world, top frame, document start). Posted, not awaited.
struct Gtk {
  static base::Result<void> install(View view, std::string page_script, std::string isolated_script);
  static base::Result<void> uninstall(View view);
};

// GTK main thread, for tests: how many of our user scripts the registry
// holds for this content manager (0 without an entry).
size_t ours_count(WebKitUserContentManager* manager);
// For tests: the surface height of the last snapshot WebKit rendered.
int last_rendered_rows();

}  // namespace gtk
}  // namespace engine
