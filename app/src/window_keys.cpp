/*
 * Turns a key press in the window into a chord, tests it against a fixed set, and either leaves it
 * to GTK or sends it to the interface as an event. The handler acts only when the focused widget
 * is a labelled webview other than the interface's own. The two predicates compare key strings
 * exactly, so they depend on the spelling and lower case that the chord builder produces.
 */
#include "window_keys.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/json.h"
#include "ipc/events.h"

namespace orvane_desktop::window_keys {
namespace {

constexpr const char* kInterfaceLabel = "main";

gboolean on_key(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* app = static_cast<framework::App*>(data);
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return FALSE;
  auto label = app->label_of(WEBKIT_WEB_VIEW(focus));
  if (!label || *label == kInterfaceLabel) return FALSE;
  auto chord = chord_of(event->keyval, static_cast<GdkModifierType>(event->state));
  if (!chord || !is_browser_shortcut(*chord)) return FALSE;
  ipc::emit_main("browser:shortcut", base::json::Json{{"key", chord->key},
                                                      {"ctrlKey", chord->ctrl},
                                                      {"shiftKey", chord->shift},
                                                      {"altKey", chord->alt},
                                                      {"metaKey", chord->meta}});
  if (moves_focus_to_interface(*chord))
    if (WebKitWebView* ui = app->webview(kInterfaceLabel)) gtk_widget_grab_focus(GTK_WIDGET(ui));
  // TRUE ends the signal's emission, so the window's default handler never passes the key on to
  // the focused page.
  return TRUE;
}

}  // namespace

std::optional<Chord> chord_of(guint keyval, GdkModifierType state) {
  Chord c;
  c.ctrl = state & GDK_CONTROL_MASK;
  c.shift = state & GDK_SHIFT_MASK;
  c.alt = state & GDK_MOD1_MASK;
  c.meta = state & (GDK_META_MASK | GDK_SUPER_MASK);
  switch (keyval) {
    case GDK_KEY_Tab:
    // GTK commonly reports Shift+Tab as this keyval, so both directions become "Tab" and differ
    // only in `shift`.
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
      c.key = "Tab";
      return c;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
      c.key = "PageUp";
      return c;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
      c.key = "PageDown";
      return c;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      c.key = "ArrowLeft";
      return c;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      c.key = "ArrowRight";
      return c;
    case GDK_KEY_Escape:
      c.key = "Escape";
      return c;
    default:
      break;
  }
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) {
    // The F keyvals are consecutive: F5 is F1 + 4, which gives "F5".
    c.key = "F" + std::to_string(keyval - GDK_KEY_F1 + 1);
    return c;
  }
  // Lowering first makes Ctrl+Shift+N arrive as "n" with `shift` set, the form the predicates
  // compare with.
  gunichar ch = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
  // Drops space, keys without a character (0) and everything outside ASCII, so the cast to one
  // char loses nothing.
  if (ch < 0x21 || ch > 0x7e) return std::nullopt;
  c.key = std::string(1, static_cast<char>(ch));
  return c;
}

bool is_browser_shortcut(const Chord& c) {
  const std::string& k = c.key;
  bool ctrl = c.ctrl || c.meta;
  if (ctrl && !c.alt) {
    if (!c.shift && (k == "t" || k == "w" || k == "l" || k == "r" || k == "d" || k == "PageUp" || k == "PageDown"))
      return true;
    if (!c.shift && k.size() == 1 && k[0] >= '1' && k[0] <= '9') return true;
    if (c.shift && (k == "n" || k == "o" || k == "b" || k == "i")) return true;
    // Reached with or without Shift, so Ctrl+Shift+Tab counts too.
    return k == "Tab" || k == ",";
  }
  if (c.alt && !ctrl && !c.shift) return k == "ArrowLeft" || k == "ArrowRight" || k == "d";
  // Escape stays the page's: it closes the page's own dialogs and full screen.
  if (!ctrl && !c.alt && !c.shift) return k == "F5" || k == "F6" || k == "F12";
  // Ctrl+Alt, Alt+Shift and Shift alone end here.
  return false;
}

bool moves_focus_to_interface(const Chord& c) {
  // Without this test Ctrl+Shift+T would pass on its letter alone, since the lists below ignore
  // Shift.
  if (!is_browser_shortcut(c)) return false;
  const std::string& k = c.key;
  if (c.ctrl || c.meta) return k == "t" || k == "n" || k == "l" || k == "o" || k == "b" || k == "," || k == "d";
  return (c.alt && k == "d") || k == "F6";
}

void install(framework::App& app) {
  GtkWindow* window = app.window(kInterfaceLabel);
  if (!window) return;
  // The handler keeps a bare pointer to `app`, which must outlive the window's signal connection.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), &app);
}

}  // namespace orvane_desktop::window_keys
