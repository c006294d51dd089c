#pragma once
// The picture-in-picture window "pip" and the commands of the PiP window,
// playback ownership and the video-embed origin. Window work runs on the GTK
// main thread; the command bodies on the async runtime.
#include <filesystem>
#include <memory>
#include <optional>

#include "framework/app.h"
#include "ipc/table.h"
#include "media/pip_geometry.h"
#include "media/playback.h"

namespace media {

inline constexpr const char* kPipLabel = "pip";
inline constexpr const char* kPipTitle = "Orvane Mini TV";

// The set-up hook's first step: creates the shared state and installs the
// main window's close hook (a WARN without a main window). Main thread.
void init(framework::App& app);
// The state `init` made; none before it.
std::shared_ptr<PipState> pip_state();

// Creates the PiP window at the remembered frame (pulled back onto the
// monitors) or 480 × 480/aspect centred. Main thread. Fails with
// "could not open the Picture-in-Picture window: {}".
base::Result<void> build_pip_window(framework::App& app, const std::shared_ptr<PipState>& state, double aspect);
// Asks the window "pip" to close, as its close button would. Any thread.
void close_pip_window(framework::App& app);
// Holds the window to `aspect` once and saves the frame. Main thread.
void correct_aspect(framework::App& app, PipState& state, double aspect);

// <data dir>/orvane/pip-window.json, the folder made; none without a data dir.
std::optional<std::filesystem::path> geometry_path();
// Writes the newest frame atomically on the blocking pool. Any thread.
void save_geometry(const Geometry& g);

// Binds the commands of the PiP window, playback ownership and the embed origin.
void register_commands(ipc::CommandTable& table);

}  // namespace media
