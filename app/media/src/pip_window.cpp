/*
 * Creates, watches and closes the PiP window and remembers its frame between runs. init runs on
 * the main thread, publishes the shared PipState and hooks the main window; build_pip_window later
 * hooks the PiP window to the same state. Window events then lead to a delayed aspect correction,
 * a saved frame or a change of playback owner. Window changes happen on the main thread, while
 * frames are written on the blocking pool through a slot that holds only the newest one. The
 * closures keep the application by reference, so it must outlive them.
 */
#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "base/fs.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "media/pip.h"

namespace media {
namespace {

// Guards only the pointer below; PipState has its own locks for its contents.
std::mutex g_state_mu;
std::shared_ptr<PipState> g_state;

// Connects PipState to the real windows, so that playback.cpp can send events and close the PiP
// window without knowing the application.
Effects effects_over(framework::App& app) {
  Effects fx;
  fx.emit = [&app](Surface s, std::string_view event, const Json& payload,
                   std::function<void(const std::string&)> on_failure) {
    app.emit_to(label(s), event, payload, std::move(on_failure));
  };
  fx.close_pip = [&app] { close_pip_window(app); };
  return fx;
}

// A missing, unreadable or invalid file all give nullopt, and the window then opens centred at its
// default size.
std::optional<Geometry> remembered() {
  auto path = geometry_path();
  if (!path) return std::nullopt;
  auto text = base::fs::read_file(*path, 64 * 1024);
  if (!text) return std::nullopt;
  auto g = parse_geometry(*text);
  if (!g || !g->valid()) return std::nullopt;
  return g;
}

// The newest frame waiting for the writer; the writer drains it.
struct PendingSave {
  std::mutex mu;
  std::optional<Geometry> next;
  // True from the moment a writer is posted until it finds the slot empty, so at most one writer
  // runs at a time.
  bool writing = false;
};
PendingSave& pending_save() {
  static PendingSave p;
  return p;
}

// Writes frames until none is waiting. Taking a frame and clearing the flag happen under the
// mutex, so a frame stored by save_geometry is either seen here or causes a new writer to be
// posted.
void write_pending() {
  auto& p = pending_save();
  for (;;) {
    Geometry g;
    {
      std::lock_guard lock(p.mu);
      if (!p.next) {
        p.writing = false;
        return;
      }
      g = *p.next;
      p.next.reset();
    }
    // Done outside the lock, so that a slow disk does not hold up the thread that reports window
    // moves.
    auto path = geometry_path();
    // Drops this frame but goes round again, because the flag is cleared only at the empty-slot
    // exit.
    if (!path) continue;
    if (auto w = base::fs::write_atomic(*path, format_geometry(g)); !w)
      base::log::debug(kPipTarget, "could not remember the PiP window's position", {{"error", w.error()}});
  }
}

void on_pip_event(framework::App& app, const std::shared_ptr<PipState>& state, const framework::WindowEvent& e) {
  using K = framework::WindowEventKind;
  switch (e.kind) {
    case K::Resized:
      // Resizes reported while correct_aspect is setting the size are skipped, or a correction
      // could set off the next one.
      if (!state->correcting.load())
        state->schedule_correction([&app, state] {
          // The delay runs out on the async runtime, but correct_aspect must run on the main
          // thread. The window may have closed by then, so it is looked up again.
          base::post_main([&app, state] {
            if (app.window(kPipLabel)) correct_aspect(app, *state, state->usable_aspect());
          });
        });
      break;
    case K::Moved: {
      auto scale = app.scale_factor(kPipLabel);
      auto size = app.inner_size(kPipLabel);
      if (!scale || !size) break;
      // Events and sizes come in physical pixels and the file holds logical ones: x 300 at scale
      // 1.5 is saved as 200.
      save_geometry(Geometry{e.x / *scale, e.y / *scale, size->first / *scale, size->second / *scale});
      break;
    }
    case K::Destroyed:
      state->on_surface_gone(Surface::Pip);
      break;
    default:
      break;
  }
}

}  // namespace

std::shared_ptr<PipState> pip_state() {
  std::lock_guard lock(g_state_mu);
  return g_state;
}

// Must run on the main thread and after the main window exists; otherwise its close hook is
// missing and only a warning is logged. Until it has run, pip_state returns null.
void init(framework::App& app) {
  BASE_ASSERT_MAIN_THREAD();
  auto state = std::make_shared<PipState>(effects_over(app));
  {
    std::lock_guard lock(g_state_mu);
    g_state = state;
  }
  auto hooked = app.on_window_event("main", [&app, state](const framework::WindowEvent& e) {
    if (e.kind != framework::WindowEventKind::Destroyed) return;
    // Without this the PiP window would outlive the main window. The ownership is settled
    // separately on the next line, as the close is only posted.
    close_pip_window(app);
    state->on_surface_gone(Surface::Main);
  });
  if (!hooked) base::log::warn(kPipTarget, "no main window at PiP init; its close hook is not installed");
}

// Creates the directory on the way, so reader and writer can both use the path as it is.
std::optional<std::filesystem::path> geometry_path() {
  auto data = base::paths::data_dir();
  if (!data) return std::nullopt;
  std::error_code ec;
  auto dir = *data / "orvane";
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::nullopt;
  return dir / "pip-window.json";
}

// Returns without waiting for the disk. If five frames arrive during one write, the writer next
// takes only the fifth.
void save_geometry(const Geometry& g) {
  auto& p = pending_save();
  {
    std::lock_guard lock(p.mu);
    p.next = g;
    if (p.writing) return;
    p.writing = true;
  }
  asio::post(base::Runtime::instance().blocking_pool(), write_pending);
}

// Creates the window, moves a remembered frame back on screen and then hooks its events. Only a
// failed creation is an error; placing and hooking are best effort. The caller must have checked
// that no PiP window exists.
base::Result<void> build_pip_window(framework::App& app, const std::shared_ptr<PipState>& state, double aspect) {
  BASE_ASSERT_MAIN_THREAD();
  auto geometry = remembered();
  double width = geometry ? geometry->width : kDefaultWidth;
  double height = geometry ? geometry->height : kDefaultWidth / aspect;
  framework::WindowSpec spec{
      kPipLabel,       "pip.html", kPipTitle, int(std::lround(width)), int(std::lround(height)), int(kMinWidth),
      int(kMinHeight), true,       false};
  spec.centred = !geometry;
  spec.always_on_top = true;
  spec.all_workspaces = true;
  spec.skip_taskbar = true;
  spec.file_drop = false;
  if (auto w = app.create_window(spec); !w)
    return base::fail(fmt::format("could not open the Picture-in-Picture window: {}", w.error()));
  if (geometry) {
    // Monitors can change between runs, so a saved position may now lie outside all of them.
    auto p = pull_back(*geometry, monitor_box(app.monitors()));
    if (p.moved)
      base::log::info(
          kPipTarget, "remembered PiP position was off-screen; pulled back in",
          {{"from", fmt::format("{}, {}", geometry->x, geometry->y)}, {"to", fmt::format("{}, {}", p.to.x, p.to.y)}});
    (void)app.set_position(kPipLabel, p.to.x, p.to.y);
    (void)app.set_inner_size(kPipLabel, p.to.width, p.to.height);
  }
  (void)app.on_window_event(kPipLabel, [&app, state](const framework::WindowEvent& e) { on_pip_event(app, state, e); });
  base::log::info(kPipTarget, "PiP window opened",
                  {{"width", fmt::format("{}", width)}, {"height", fmt::format("{}", height)}});
  return {};
}

// Can be used from places that are not on the main thread, such as a claim takeover. The lookup
// inside the posted closure lets a second request pass quietly once the window is gone.
void close_pip_window(framework::App& app) {
  bool posted = base::post_main([&app] {
    if (!app.window(kPipLabel)) return;
    if (auto r = app.close_window(kPipLabel); !r)
      base::log::warn(kPipTarget, "could not close the PiP window", {{"error", r.error()}});
  });
  if (!posted)
    base::log::warn(kPipTarget, "could not close the PiP window", {{"error", "the main loop is not running"}});
}

// Keeps the width and adjusts the height, then saves the resulting frame even if no resize was
// needed.
void correct_aspect(framework::App& app, PipState& state, double aspect) {
  BASE_ASSERT_MAIN_THREAD();
  auto scale = app.scale_factor(kPipLabel);
  auto size = app.inner_size(kPipLabel);
  if (!scale || !size) return;
  auto t = aspect_target(size->first / *scale, size->second / *scale, aspect);
  if (t.resize) {
    state.correcting = true;
    if (auto r = app.set_inner_size(kPipLabel, t.width, t.height); !r)
      base::log::debug(kPipTarget, "could not hold the PiP window to its aspect ratio", {{"error", r.error()}});
    state.correcting = false;
  }
  auto pos = app.outer_position(kPipLabel);
  // Read again because the resize can move the window to a monitor with another scale.
  scale = app.scale_factor(kPipLabel);
  if (pos && scale) save_geometry(Geometry{pos->first / *scale, pos->second / *scale, t.width, t.height});
}

}  // namespace media
