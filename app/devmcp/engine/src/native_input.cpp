// Native pointer and key events for a tab's view: GDK events on the view's
// own window with the seat's devices, which the page receives as trusted.
#include <cmath>

#include "base/utf8.h"
#include "engine/dispatch.h"
#include "engine/engine.h"

namespace engine {
namespace {

using devtools::input::NativeInput;
using devtools::input::NativeReport;

constexpr milliseconds kInputLimit{20000};
// Used only when the window's area is unknown: an origin at or below this on either axis counts as
// off screen.
constexpr double kHiddenBeyond = -50000;

struct Area {
  double x, y, w, h;
};

// GDK event times are 32-bit milliseconds, so this wraps after about 49.7 days.
uint32_t now_ms() {
  return static_cast<uint32_t>(g_get_monotonic_time() / 1000);
}

// The client area of the view's top-level window, in logical screen pixels.
std::optional<Area> window_area(GtkWidget* view) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  // GTK returns the topmost ancestor even when it is not a window, as for a view that is not
  // placed in one, hence the type check.
  if (!top || !GTK_IS_WINDOW(top)) return std::nullopt;
  GdkWindow* gw = gtk_widget_get_window(top);
  if (!gw) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  return Area{double(x), double(y), double(gdk_window_get_width(gw)), double(gdk_window_get_height(gw))};
}

bool app_active() {
  GList* tops = gtk_window_list_toplevels();
  bool any = false;
  for (GList* l = tops; l && !any; l = l->next)
    if (GTK_IS_WINDOW(l->data) && gtk_window_is_active(GTK_WINDOW(l->data))) any = true;
  // The list is ours to free, but the windows in it are not.
  g_list_free(tops);
  return any;
}

// Describes how the view stands for the user: whether the app is active, whether the window has
// focus, and whether any part of the view is visible. It only reads state, so it can run before
// the input without affecting it.
NativeReport report(GtkWidget* view, const std::optional<Area>& area) {
  NativeReport r;
  r.app_active = app_active();
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (top && GTK_IS_WINDOW(top)) {
    GtkWindow* w = GTK_WINDOW(top);
    if (gtk_window_is_active(w)) {
      r.window_focused = true;
    } else {
      // A window that is not active still counts as focused if it has toplevel focus, or if the
      // view has focus while some window of the app is active.
      r.window_focused = gtk_window_has_toplevel_focus(w) || (r.app_active && gtk_widget_has_focus(view));
    }
  } else {
    r.window_focused = r.app_active && gtk_widget_has_focus(view);
  }
  bool shown = true;
  if (top) {
    GdkWindow* tw = gtk_widget_get_window(top);
    if (tw && (gdk_window_get_state(tw) & (GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED))) shown = false;
  }
  bool in_area = false;
  if (GdkWindow* gw = gtk_widget_get_window(view)) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    double w = gtk_widget_get_allocated_width(view), h = gtk_widget_get_allocated_height(view);
    if (area) {
      // The view and the window must overlap, not merely touch: a view from x 100 with width 50
      // ends at 150 and does not count for a window starting at 150.
      in_area = ox + w > area->x && area->x + area->w > ox && area->y + area->h > oy && oy + h > area->y;
    } else {
      in_area = ox > kHiddenBeyond && oy > kHiddenBeyond;
    }
  }
  r.on_screen = shown && gtk_widget_get_mapped(view) && in_area;
  return r;
}

// Sends one event to the view and frees it.
void send(GtkWidget* view, GdkEvent* ev) {
  // Hands the event straight to the widget, not through GDK's queue, so its handlers have run when
  // this returns and the event can be freed.
  gtk_widget_event(view, ev);
  gdk_event_free(ev);
}

// gdk_event_free drops a reference on the window, so the event has to take one of its own. Without
// a device the event is still built, with the device left unset.
GdkEvent* new_event(GdkEventType type, GdkWindow* window, GdkDevice* device) {
  GdkEvent* ev = gdk_event_new(type);
  reinterpret_cast<GdkEventAny*>(ev)->window = GDK_WINDOW(g_object_ref(window));
  if (device) gdk_event_set_device(ev, device);
  return ev;
}

// Scales the point from page pixels to widget pixels, then sends a motion followed by press and
// release pairs. At zoom 1.5 the point (100, 40) becomes (150, 60). The edges count as inside, so
// X may equal the width, and a point outside fails before any event is sent.
base::Result<void> click(GtkWidget* view, GdkWindow* window, GdkDevice* pointer, const devtools::input::Click& c) {
  double z = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view));
  double W = gtk_widget_get_allocated_width(view), H = gtk_widget_get_allocated_height(view);
  double X = c.x * z, Y = c.y * z;
  if (!std::isfinite(X) || !std::isfinite(Y) || !(X >= 0 && X <= W && Y >= 0 && Y <= H))
    return base::fail("the point to click is outside the tab's view");
  X += 0.0;  // -0 counts as 0
  Y += 0.0;
  uint32_t t0 = now_ms();
  // Reads the window origin anew for each event, because handlers of the previous one may have
  // moved the window. Root coordinates are that origin plus the point.
  auto pointer_event = [&](GdkEventType type, uint32_t time, guint state) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    GdkEvent* ev = new_event(type, window, pointer);
    if (type == GDK_MOTION_NOTIFY) {
      auto* m = &ev->motion;
      m->time = time;
      m->x = X;
      m->y = Y;
      m->x_root = ox + X;
      m->y_root = oy + Y;
      m->state = state;
    } else {
      auto* b = &ev->button;
      b->time = time;
      b->x = X;
      b->y = Y;
      b->x_root = ox + X;
      b->y_root = oy + Y;
      b->state = state;
      b->button = 1;
    }
    send(view, ev);
  };
  pointer_event(GDK_MOTION_NOTIFY, t0, 0);
  for (uint32_t i = 0; i < c.count; ++i) {
    // Times rise strictly: the first click uses t0+1 and t0+2, the second t0+3 and t0+4. The state
    // holds the buttons down before the event, so the mask is on the release only. A count of zero
    // leaves just the motion.
    pointer_event(GDK_BUTTON_PRESS, t0 + 1 + 2 * i, 0);
    pointer_event(GDK_BUTTON_RELEASE, t0 + 2 + 2 * i, GDK_BUTTON1_MASK);
  }
  return {};
}

// The UTF-8 text a keyval types, or none.
std::string key_string(uint32_t k) {
  // Keyvals below 256 match Latin-1, and Unicode ones are 0x1000000 plus the code point: 0x10020AC
  // gives 0x20AC, the euro sign. Others, such as Return at 0xFF0D, take the marker value and type
  // nothing.
  uint32_t c = k < 256 ? k : (k >= 0x1000000 && k <= 0x1FFFFFF) ? k - 0x1000000 : 0xFFFFFFFF;
  // Control characters, surrogates and values past the end of Unicode give an empty string, so the
  // event still goes out but carries no text.
  if (c == 0xFFFFFFFF || c < 32 || (c >= 127 && c <= 159) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  std::string out;
  base::utf8::append(out, c);
  return out;
}

// Handles strokes in order. One that maps to text is inserted with an editing command and gets no
// key events; one that maps to a key gets a press and a release with the same time and keyval.
void keys(GtkWidget* view, GdkWindow* window, GdkDevice* keyboard, const devtools::input::Keys& k) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(view));
  for (const auto& stroke : k.strokes) {
    auto mapped = devtools::input::gdk_key(stroke);
    if (auto* text = std::get_if<std::string>(&mapped)) {
      webkit_web_view_execute_editing_command_with_argument(WEBKIT_WEB_VIEW(view), "InsertText", text->c_str());
      continue;
    }
    const auto& key = std::get<devtools::input::NativeKey>(mapped);
    uint32_t t = now_ms();
    guint base_state = (key.shift ? GDK_SHIFT_MASK : 0) | (key.control ? GDK_CONTROL_MASK : 0) |
                       (key.alt ? GDK_MOD1_MASK : 0) | (key.meta ? (GDK_SUPER_MASK | GDK_META_MASK) : 0);
    std::string str = key_string(key.keyval);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      guint16 code = 0;
      guint8 group = 0;
      guint state = base_state;
      GdkKeymapKey* entries = nullptr;
      gint n = 0;
      // Takes the first keymap entry for the keyval; if there is none, the hardware code and group
      // stay 0 and the keyval alone names the key.
      if (keymap && gdk_keymap_get_entries_for_keyval(keymap, key.keyval, &entries, &n) && n > 0) {
        code = entries[0].keycode < 65536 ? static_cast<guint16>(entries[0].keycode) : 0;
        group = entries[0].group < 256 ? static_cast<guint8>(entries[0].group) : 0;
        // Level 1 is the shifted position of a key, so a capital A on a US layout carries Shift
        // even if the stroke did not ask for it.
        if (entries[0].level == 1) state |= GDK_SHIFT_MASK;
      }
      // Also reached when the lookup gave no entries; g_free accepts null.
      g_free(entries);
      GdkEvent* ev = new_event(type, window, keyboard);
      auto* e = &ev->key;
      e->time = t;
      e->state = state;
      e->keyval = key.keyval;
      e->hardware_keycode = code;
      e->group = group;
      e->length = static_cast<gint>(str.size());
      // gdk_event_free frees this string, so each event needs its own heap copy.
      e->string = g_strdup(str.c_str());
      send(view, ev);
    }
  }
}

// The report is taken first, so it shows the state before the input had any effect. A rejected
// click returns its error in place of the report. Without a seat the device is null and new_event
// leaves it unset.
base::Result<NativeReport> deliver(GtkWidget* view, const NativeInput& input, const std::optional<Area>& area) {
  NativeReport r = report(view, area);
  GdkWindow* window = gtk_widget_get_window(view);
  if (!window) return base::fail("the tab's view is not realized (it has no GDK window)");
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  if (auto* c = std::get_if<devtools::input::Click>(&input)) {
    TRY(click(view, window, seat ? gdk_seat_get_pointer(seat) : nullptr, *c));
  } else {
    keys(view, window, seat ? gdk_seat_get_keyboard(seat) : nullptr, std::get<devtools::input::Keys>(input));
  }
  return r;
}

}  // namespace

asio::awaitable<base::Result<NativeReport>> native_input(View view, NativeInput input) {
  // Everything that touches GTK, including the window area, is read inside the action, since the
  // coroutine itself may run on another thread.
  auto action = [input = std::move(input)](WebKitWebView* v, gtk::SlotPtr<NativeReport> slot) {
    GtkWidget* w = GTK_WIDGET(v);
    slot->reply(deliver(w, input, window_area(w)));
  };
  co_return co_await gtk::on_webview<NativeReport>(std::move(view), kInputLimit, std::move(action));
}

}  // namespace engine
