/*
 * Places web view panels at free positions above a window's interface. The first adoption wraps
 * the interface's web view in an overlay with a fixed container on top, and later ones reuse that
 * layer. Wanted bounds are kept in the tab registry by label, while widgets are touched on the
 * main thread, through posted closures that hold a reference to the web view. Bounds take effect
 * only once a panel is adopted, so adoption ends by applying the stored ones.
 */
#include "linux_panels.h"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/runtime.h"

namespace orvane_desktop::linux_panels {
namespace {

constexpr const char* kTarget = "orvane_desktop::linux_panels";
constexpr const char* kOverlay = "orvane-panels-overlay";
constexpr const char* kFixed = "orvane-panels-fixed";
constexpr const char* kOnTop = "orvane-panel-on-top";
// 1,048,576 in either direction, well inside the range of int.
constexpr double kMaxPosition = 1 << 20;
constexpr double kMaxSize = 32767;

bool named(GtkWidget* w, const char* name) {
  return w && g_strcmp0(gtk_widget_get_name(w), name) == 0;
}

// Returns null when the box has no layer yet. Names and widget types both have to match. The list
// calls free just the lists; the children stay with their containers.
GtkWidget* find_layer(GtkWidget* box) {
  GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* fixed = nullptr;
  for (GList* it = kids; it; it = it->next) {
    GtkWidget* w = GTK_WIDGET(it->data);
    if (!named(w, kOverlay)) continue;
    if (GTK_IS_OVERLAY(w)) {
      GList* inner = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* j = inner; j; j = j->next)
        if (named(GTK_WIDGET(j->data), kFixed)) {
          if (GTK_IS_FIXED(j->data)) fixed = GTK_WIDGET(j->data);
          break;
        }
      g_list_free(inner);
    }
    break;
  }
  g_list_free(kids);
  return fixed;
}

bool on_top(gpointer w) {
  return g_object_get_data(G_OBJECT(w), kOnTop) != nullptr;
}

// GtkFixed draws its children in the order they were put, whatever the
// stacking of their windows: panels kept on top are drawn after the rest.
gboolean draw_layer(GtkWidget* fixed, cairo_t* cr, gpointer) {
  GList* kids = gtk_container_get_children(GTK_CONTAINER(fixed));
  // Two passes: with children A (kept on top), B and C, the drawing order is B, C, A.
  for (bool top : {false, true})
    for (GList* it = kids; it; it = it->next)
      if (on_top(it->data) == top) gtk_container_propagate_draw(GTK_CONTAINER(fixed), GTK_WIDGET(it->data), cr);
  g_list_free(kids);
  // TRUE stops the default handler, which would draw the children a second time in their plain
  // order.
  return TRUE;
}

// Input follows the windows' stacking: a panel put later lies above, so those
// kept on top are raised again.
void raise_kept(GtkWidget* fixed) {
  GList* kids = gtk_container_get_children(GTK_CONTAINER(fixed));
  // Goes in put order, so of several kept panels the last one put ends up highest. A panel that is
  // not realized has no window yet and is skipped.
  for (GList* it = kids; it; it = it->next)
    if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(it->data)); w && on_top(it->data)) gdk_window_raise(w);
  g_list_free(kids);
}

// `adopting` is itself a web view in the same box, so it is passed in to keep it from being
// mistaken for the interface.
GtkWidget* build_layer(GtkWidget* box, GtkWidget* adopting) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_widget_set_name(overlay, kOverlay);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_name(fixed, kFixed);
  g_signal_connect(fixed, "draw", G_CALLBACK(draw_layer), nullptr);
  GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* ui = nullptr;
  // Stays -1 when no interface is found, which makes the reorder below place the overlay last.
  int position = -1, i = 0;
  for (GList* it = kids; it; it = it->next, ++i) {
    GtkWidget* w = GTK_WIDGET(it->data);
    if (WEBKIT_IS_WEB_VIEW(w) && w != adopting) {
      ui = w;
      position = i;
      break;
    }
  }
  g_list_free(kids);
  if (ui) {
    // Removing a widget drops the container's reference, so this one keeps the interface alive
    // until the overlay holds it.
    g_object_ref(ui);
    gtk_container_remove(GTK_CONTAINER(box), ui);
    gtk_container_add(GTK_CONTAINER(overlay), ui);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), fixed);
  // Lets input over the empty parts of the layer reach the interface beneath.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), fixed, TRUE);
  gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
  // Packing appends, so the overlay is moved back to the slot the interface had, say index 1
  // between a menu and a status bar.
  gtk_box_reorder_child(GTK_BOX(box), overlay, position);
  gtk_widget_show(fixed);
  gtk_widget_show(overlay);
  if (ui) g_object_unref(ui);
  return fixed;
}

}  // namespace

void store(std::string_view label, Bounds b) {
  tabs::registry().store_bounds(label, b);
}

std::optional<Bounds> bounds(std::string_view label) {
  return tabs::registry().bounds(label);
}

void forget(std::string_view label) {
  tabs::registry().forget_bounds(label);
}

int to_position(double v) {
  // A NaN would survive the clamp and make the cast undefined. It goes to -1,048,576 instead, far
  // off to the left or top.
  if (!std::isfinite(v)) return static_cast<int>(-kMaxPosition);
  return static_cast<int>(std::clamp(std::round(v), -kMaxPosition, kMaxPosition));
}

// The result is 1 to 32767: 0.2 rounds to 0 and becomes 1, and 40000 becomes 32767.
int to_size(double v) {
  if (!std::isfinite(v)) return 1;
  return static_cast<int>(std::clamp(std::round(v), 1.0, kMaxSize));
}

base::Result<void> adopt_on_main(GtkWidget* webview) {
  BASE_ASSERT_MAIN_THREAD();
  // Keeps the panel alive between leaving its old parent and entering the layer; `done` gives the
  // reference back on each return.
  g_object_ref(webview);
  auto done = [&](base::Result<void> r) {
    g_object_unref(webview);
    return r;
  };
  GtkWidget* parent = gtk_widget_get_parent(webview);
  if (!parent) return done(base::fail("the panel has no parent widget"));
  // Already adopted, so a repeated call succeeds and changes nothing.
  if (named(parent, kFixed)) return done({});
  if (!GTK_IS_BOX(parent))
    return done(
        base::fail(fmt::format("the panel's parent is a {}, not the window's GtkBox", G_OBJECT_TYPE_NAME(parent))));
  GtkWidget* fixed = find_layer(parent);
  if (!fixed) fixed = build_layer(parent, webview);
  gtk_container_remove(GTK_CONTAINER(parent), webview);
  gtk_fixed_put(GTK_FIXED(fixed), webview, 0, 0);
  raise_kept(fixed);
  return done({});
}

void apply_on_main(GtkWidget* webview, std::string_view label) {
  BASE_ASSERT_MAIN_THREAD();
  // Read when the closure runs, not when it was posted, so of several queued moves each applies
  // the newest bounds. Forgotten bounds leave the panel as it is.
  auto b = bounds(label);
  if (!b) return;
  GtkWidget* parent = gtk_widget_get_parent(webview);
  if (!parent || !GTK_IS_FIXED(parent) || !named(parent, kFixed)) return;
  gtk_widget_set_size_request(webview, to_size(b->w), to_size(b->h));
  gtk_fixed_move(GTK_FIXED(parent), webview, to_position(b->x), to_position(b->y));
}

void adopt(GtkWidget* webview, std::string_view label, Bounds b) {
  // Stored before posting, so the closure finds them once the panel is adopted.
  store(label, b);
  g_object_ref(webview);
  bool posted = base::post_main([webview, l = std::string(label)] {
    if (auto r = adopt_on_main(webview); r)
      apply_on_main(webview, l);
    else
      base::log::warn(kTarget, fmt::format("linux panels: could not adopt the panel: {}", r.error()), {{"label", l}});
    g_object_unref(webview);
  });
  // The closure will not run, so the reference it would have released is released here.
  if (!posted) {
    g_object_unref(webview);
    base::log::warn(kTarget, "linux panels: could not reach the new panel: the main loop is gone",
                    {{"label", std::string(label)}});
  }
}

void set_bounds(GtkWidget* webview, std::string_view label, Bounds b) {
  store(label, b);
  apply(webview, label);
}

void apply(GtkWidget* webview, std::string_view label) {
  g_object_ref(webview);
  bool posted = base::post_main([webview, l = std::string(label)] {
    apply_on_main(webview, l);
    g_object_unref(webview);
  });
  if (!posted) {
    g_object_unref(webview);
    base::log::warn(kTarget, "linux panels: could not reach the panel: the main loop is gone",
                    {{"label", std::string(label)}});
  }
}

void keep_on_top(GtkWidget* webview, bool top) {
  BASE_ASSERT_MAIN_THREAD();
  // The pointer serves just as a non-null mark. It may be set before adoption, which then honours
  // it when raising the kept panels.
  g_object_set_data(G_OBJECT(webview), kOnTop, top ? webview : nullptr);
  GtkWidget* parent = gtk_widget_get_parent(webview);
  if (!parent || !named(parent, kFixed)) return;
  raise_kept(parent);
  gtk_widget_queue_draw(parent);
}

}  // namespace orvane_desktop::linux_panels
