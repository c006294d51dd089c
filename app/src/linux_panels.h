#pragma once
// Child webviews of the main window live in a panel layer over the interface
// webview: a GtkOverlay ("orvane-panels-overlay") whose pass-through GtkFixed
// ("orvane-panels-fixed") holds each child at the bounds the interface gives.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tabs/registry.h"

namespace orvane_desktop::linux_panels {

using Bounds = tabs::Bounds;

// Any thread: the placements the tab registry holds, by label.
void store(std::string_view label, Bounds b);
std::optional<Bounds> bounds(std::string_view label);
void forget(std::string_view label);

// Any thread: record and post the widget work to the main thread.
void adopt(GtkWidget* webview, std::string_view label, Bounds b);
void set_bounds(GtkWidget* webview, std::string_view label, Bounds b);
void apply(GtkWidget* webview, std::string_view label);

// GTK main thread.
// A panel kept on top shows and takes input above every other panel, those
// put after it too, until it is let down again.
void keep_on_top(GtkWidget* webview, bool top);
base::Result<void> adopt_on_main(GtkWidget* webview);
void apply_on_main(GtkWidget* webview, std::string_view label);

// Whole pixels for GTK: positions rounded (halves away from zero) and held
// within ±2^20, sizes within 1..32767; a value that is not finite becomes the
// lowest position or a size of 1.
int to_position(double v);
int to_size(double v);

}  // namespace orvane_desktop::linux_panels
