// The framework's own commands: events, native dialogs, the opener, window
// queries and dragging, resources.
#include <gio/gio.h>

#include <fmt/format.h>

#include "base/log.h"
#include "framework/app.h"

namespace framework {
namespace {

using base::json::Json;

// An absent key, a non-object `args` and a value of another type all give the empty string, so
// callers test `empty()` and need no type checks of their own.
std::string str(const Json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return {};
}

// Returns an object even when the caller sent no options, which matters because `value()` on a
// JSON null would throw in `file_dialog`.
Json options_of(const Json& args) {
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return Json::object();
}

// Turns each filter object into a GTK filter with glob patterns: `{"name": "Images", "extensions":
// ["png", "jpg"]}` becomes a filter named Images matching `*.png` and `*.jpg`. Entries that are
// not objects, and extensions that are not strings, are skipped without an error.
void add_filters(GtkFileChooser* chooser, const Json& opts) {
  if (!opts.contains("filters") || !opts["filters"].is_array()) return;
  for (const auto& f : opts["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) gtk_file_filter_add_pattern(filter, fmt::format("*.{}", e.get<std::string>()).c_str());
    // The chooser takes ownership of the new filter, so it is not unreferenced here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Shows the dialog and returns at once; `reply` is called later from the response handler, when
// the user has chosen or cancelled. `parent` may be null, which GTK accepts for a dialog without a
// parent window.
void file_dialog(GtkWindow* parent, bool save, const Json& opts, std::function<void(Reply)> reply) {
  bool directory = opts.value("directory", false);
  bool multiple = opts.value("multiple", false);
  // Saving takes precedence: with `save` set, the `directory` option has no effect.
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = opts.value("title", std::string(save ? "Save" : "Open"));
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (opts.contains("defaultPath") && opts["defaultPath"].is_string()) {
    std::string p = opts["defaultPath"];
    // A save path is split at its last slash, since GTK takes folder and suggested name
    // separately: `/home/a/notes.txt` gives folder `/home/a` and name `notes.txt`. A bare
    // `notes.txt` sets just the name and leaves the folder to GTK.
    if (save) {
      auto slash = p.rfind('/');
      if (slash != std::string::npos) gtk_file_chooser_set_current_folder(chooser, p.substr(0, slash).c_str());
      gtk_file_chooser_set_current_name(chooser, slash == std::string::npos ? p.c_str() : p.substr(slash + 1).c_str());
    } else {
      // When opening, the whole path is taken as the starting folder.
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    }
  }
  add_filters(chooser, opts);
  // The GTK callback is a plain C function pointer that cannot capture, so the reply moves to the
  // heap and travels as the signal's user data. The response handler frees it.
  auto* boxed = new std::function<void(Reply)>(std::move(reply));
  // The flag is kept on the dialog because the handler's single data pointer already carries the
  // reply. False is stored as a null pointer, which is why the handler compares with `nullptr`.
  g_object_set_data(G_OBJECT(dlg), "multiple", GINT_TO_POINTER(multiple && !save));
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* fn = static_cast<std::function<void(Reply)>*>(data);
                     // Stays null for any response other than accept, so cancelling is reported as
                     // a null result and not as a failure.
                     Json out = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       bool many = g_object_get_data(G_OBJECT(d), "multiple") != nullptr;
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       Json list = Json::array();
                       // The caller owns both the list and its strings. Each name is copied into
                       // the JSON array before it is freed, and the list nodes are freed after the
                       // loop.
                       for (GSList* it = files; it; it = it->next) {
                         list.push_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // The result's shape follows the request, not the number of files: with
                       // multiple selection one chosen file still arrives as an array of one,
                       // otherwise as a plain string.
                       out = many ? list : (list.empty() ? Json(nullptr) : list[0]);
                     }
                     (*fn)(out);
                     delete fn;
                     // Native dialogs are not owned by the toolkit, so the reference from creation
                     // has to last until the response and is dropped here.
                     g_object_unref(d);
                   }),
                   boxed);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

// Asks the desktop's file manager over D-Bus to highlight the item, and opens the containing
// folder if that fails. The calls are synchronous, so the calling thread waits, and `reply` has
// been called by the time this returns.
void reveal(const std::string& path, const std::function<void(Reply)>& reply) {
  GFile* f = g_file_new_for_path(path.c_str());
  if (!g_file_query_exists(f, nullptr)) {
    g_object_unref(f);
    reply(base::fail(fmt::format("{} does not exist", path)));
    return;
  }
  gchar* uri = g_file_get_uri(f);
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    const gchar* uris[] = {uri, nullptr};
    // The call consumes the floating argument variant, while the returned variant must be released
    // here. No error is collected: a missing service or a wait beyond 3000 ms gives null and leads
    // to the fallback.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (r) {
      shown = true;
      g_variant_unref(r);
    }
    g_object_unref(bus);
  }
  if (!shown) {
    GFile* parent = g_file_get_parent(f);
    // For `/home/a/x.txt` this opens `/home/a`. The root directory has no parent, so its own URI
    // is used.
    gchar* puri = parent ? g_file_get_uri(parent) : g_strdup(uri);
    shown = g_app_info_launch_default_for_uri(puri, nullptr, &err);
    g_free(puri);
    if (parent) g_object_unref(parent);
  }
  g_free(uri);
  g_object_unref(f);
  if (!shown) {
    // The message is copied before the error is freed. `err` can be null here, hence the fixed
    // text.
    std::string msg = err ? err->message : "no file manager answered";
    if (err) g_error_free(err);
    reply(base::fail(fmt::format("could not reveal {}: {}", path, msg)));
    return;
  }
  reply(Json(nullptr));
}

}  // namespace

// Returns true once it has taken the command, having replied or passed `reply` on, even when the
// reply is a failure. False means `reply` was not touched: the calling webview is unknown, the
// command needs a window that is absent, or no name matched.
bool App::framework_command(const Call& call, const std::vector<const Grant*>& grants,
                            const std::function<void(Reply)>& reply) {
  const std::string& name = call.name;
  const Json& args = call.args;
  auto view_it = views_.find(call.caller.webview);
  if (view_it == views_.end()) return false;
  ViewEntry& entry = view_it->second;
  GtkWindow* win = window(entry.window);

  if (name == "plugin:event|listen") {
    std::string event = str(args, "event");
    if (event.empty()) {
      reply(base::fail(std::string("listen needs an event name")));
      return true;
    }
    // Listening is recorded per view by event name. The id sent back comes from a counter shared
    // by the app's views.
    entry.listening.insert(event);
    reply(Json(next_listener_++));
    return true;
  }
  if (name == "plugin:event|unlisten") {
    entry.listening.erase(str(args, "event"));
    reply(Json(nullptr));
    return true;
  }
  if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
    std::string event = str(args, "event");
    if (event.empty()) {
      reply(base::fail(std::string("emit needs an event name")));
      return true;
    }
    std::string target = "*";
    if (name == "plugin:event|emit_to") {
      if (args.contains("target") && args["target"].is_string()) target = args["target"];
      else if (args.contains("target") && args["target"].is_object()) target = args["target"].value("label", std::string());
      if (target.empty()) {
        reply(base::fail(std::string("emit_to needs a target label")));
        return true;
      }
    }
    // An event sent without a payload is delivered with null.
    emit(target, event, args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr));
    reply(Json(nullptr));
    return true;
  }
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
    file_dialog(win, name == "plugin:dialog|save", options_of(args), reply);
    return true;
  }
  if (name == "plugin:opener|open_url") {
    std::string url = str(args, "url");
    std::string with = str(args, "with");
    // The URL must match the scope drawn from the caller's grants before anything is launched; an
    // empty URL gets the same refusal.
    auto scope = access().scope_for("opener", grants);
    if (url.empty() || !url_scope_matches(scope, url)) {
      reply(base::fail(fmt::format("Not allowed to open url {}{}", url, with.empty() ? "" : fmt::format(" with {}", with))));
      return true;
    }
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string msg = err ? err->message : "no handler";
      if (err) g_error_free(err);
      reply(base::fail(fmt::format("could not open {}: {}", url, msg)));
      return true;
    }
    reply(Json(nullptr));
    return true;
  }
  if (name == "plugin:opener|reveal_item_in_dir") {
    std::string path = str(args, "path");
    // `path` wins; otherwise the first element of `paths` is used and the rest are ignored.
    if (path.empty() && args.contains("paths") && args["paths"].is_array() && !args["paths"].empty() &&
        args["paths"][0].is_string())
      path = args["paths"][0];
    if (path.empty() || path[0] != '/') {
      reply(base::fail(std::string("reveal_item_in_dir needs an absolute path")));
      return true;
    }
    reveal(path, reply);
    return true;
  }
  if (name == "plugin:resources|close") {
    reply(Json(nullptr));
    return true;
  }
  // `reply` returns nothing, so the comma operator supplies the `true` that marks the command as
  // handled. The queries below use the same form.
  if (name == "plugin:app|version") return reply(Json(ORVANE_VERSION)), true;
  if (name == "plugin:app|name") return reply(Json("Orvane")), true;
  if (name == "plugin:app|identifier") return reply(Json(config_.identifier)), true;
  // Everything below needs a window, so new commands that work without one belong above this line.
  if (!win) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  // Before the widget is realized there is no GDK window; the state is then zero and the
  // maximized, fullscreen and minimized queries answer false.
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  if (name == "plugin:window|start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(win)));
    int x = 0, y = 0;
    // The drag needs the pointer's position in root window coordinates, which is read from the
    // device because the command carries none.
    if (seat && gdk) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
    reply(Json(nullptr));
    return true;
  }
  if (name == "plugin:window|internal_toggle_maximize") {
    if (state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(win);
    else gtk_window_maximize(win);
    reply(Json(nullptr));
    return true;
  }
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(win, &w, &h);
  gtk_window_get_position(win, &x, &y);
  // GTK reports sizes and positions in logical pixels, and the replies multiply them into device
  // pixels: 800 by 600 at scale 2 is sent as 1600 by 1200.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(win));
  // GTK returns null for a window without a title, which is sent as an empty string.
  if (name == "plugin:window|title") return reply(Json(gtk_window_get_title(win) ? gtk_window_get_title(win) : "")), true;
  if (name == "plugin:window|is_maximized") return reply(Json(bool(state & GDK_WINDOW_STATE_MAXIMIZED))), true;
  if (name == "plugin:window|is_fullscreen") return reply(Json(bool(state & GDK_WINDOW_STATE_FULLSCREEN))), true;
  if (name == "plugin:window|is_minimized") return reply(Json(bool(state & GDK_WINDOW_STATE_ICONIFIED))), true;
  if (name == "plugin:window|is_focused") return reply(Json(bool(gtk_window_is_active(win)))), true;
  if (name == "plugin:window|is_visible") return reply(Json(bool(gtk_widget_is_visible(GTK_WIDGET(win))))), true;
  if (name == "plugin:window|is_resizable") return reply(Json(bool(gtk_window_get_resizable(win)))), true;
  if (name == "plugin:window|is_decorated") return reply(Json(bool(gtk_window_get_decorated(win)))), true;
  if (name == "plugin:window|scale_factor") return reply(Json(double(scale))), true;
  if (name == "plugin:window|inner_size" || name == "plugin:window|outer_size")
    return reply(Json{{"width", w * scale}, {"height", h * scale}}), true;
  if (name == "plugin:window|inner_position" || name == "plugin:window|outer_position")
    return reply(Json{{"x", x * scale}, {"y", y * scale}}), true;
  return false;
}

}  // namespace framework
