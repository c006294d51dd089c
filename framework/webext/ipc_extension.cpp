// Web-process side of the IPC channel. In the top frame of the embedded
// interface it installs window.__orvaneIpc(cmd, payloadJson, callback), which
// sends the call with the calling frame's identity to the UI process and hands
// the reply to the callback. In the browsing context only the top frame of a
// page the UI process named gets the same function (the UI side routes one
// command from it). Subframes and other pages get nothing.
//
// A same-origin subframe can still reach the top frame's function through
// `parent`, and a native function always runs in its own frame's context, so
// the caller is judged by the realm of the callback it hands over: a function
// made in another frame is reported as a subframe's call, which the access
// check refuses. (A subframe that passes one of the top frame's own functions
// is not caught this way; the interface's policy keeps script out of such
// frames: srcdoc and about:blank frames inherit it and frame-src admits no
// frame of the interface's own origin, blob: or data:.)
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <set>

namespace {

constexpr const char* kOrigin = "orvane://localhost/";

// Which context this process serves, and the remote pages the UI process named.
bool g_browsing = false;
std::set<guint64> g_remote_pages;

void add_pages(GVariant* ids) {
  if (!ids || !g_variant_is_of_type(ids, G_VARIANT_TYPE("at"))) return;
  GVariantIter it;
  guint64 id = 0;
  g_variant_iter_init(&it, ids);
  while (g_variant_iter_next(&it, "t", &id)) g_remote_pages.insert(id);
}

struct FrameRef {
  guint64 page_id;
  WebKitWebExtension* extension;
  JSCValue* made_here;  // (fn) -> whether fn comes from this frame's realm
};

// Built before any page script runs, from the frame's untouched builtins.
constexpr const char* kMadeHere =
    "(() => { const proto = Function.prototype, get = Object.getPrototypeOf;"
    " return (fn) => { for (let p = get(fn); p; p = get(p)) if (p === proto) return true; return false; }; })()";

bool made_here(const FrameRef& ref, JSCValue* fn) {
  JSCValue* r = jsc_value_function_call(ref.made_here, JSC_TYPE_VALUE, fn, G_TYPE_NONE);
  bool yes = r && jsc_value_is_boolean(r) && jsc_value_to_boolean(r);
  if (r) g_object_unref(r);
  return yes;
}

struct Pending {
  JSCValue* callback;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  gboolean ok = FALSE;
  const char* text = "\"the core did not answer\"";
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  gchar* owned = nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
    g_variant_get(params, "(bs)", &ok, &owned);
    text = owned;
  }
  JSCValue* r = jsc_value_function_call(pending->callback, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text, G_TYPE_NONE);
  if (r) g_object_unref(r);
  g_free(owned);
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
  g_object_unref(pending->callback);
  delete pending;
}

void invoke(const char* cmd, const char* payload, JSCValue* callback, gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  if (!cmd || !payload || !callback || !jsc_value_is_function(callback)) return;
  WebKitWebPage* page = webkit_web_extension_get_page(ref->extension, ref->page_id);
  if (!page) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const bool from_top = made_here(*ref, callback);
  const char* uri = from_top ? webkit_frame_get_uri(frame) : "";
  GVariant* params =
      g_variant_new("(sssb)", cmd, payload, uri ? uri : "", from_top && webkit_frame_is_main_frame(frame));
  WebKitUserMessage* message = webkit_user_message_new("orvane-ipc", params);
  auto* pending = new Pending{JSC_VALUE(g_object_ref(callback))};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
  if (g_browsing) {
    if (!g_remote_pages.count(webkit_web_page_get_id(page))) return;
  } else {
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || std::strncmp(uri, kOrigin, std::strlen(kOrigin)) != 0) return;
  }
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* ref = new FrameRef{webkit_web_page_get_id(page), static_cast<WebKitWebExtension*>(data),
                           jsc_context_evaluate(ctx, kMadeHere, -1)};
  JSCValue* fn = jsc_value_new_function(
      ctx, "__orvaneIpc", G_CALLBACK(invoke), ref,
      [](gpointer p) {
        auto* r = static_cast<FrameRef*>(p);
        g_object_unref(r->made_here);
        delete r;
      },
      G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(ctx);
  // Not writable, not enumerable, not configurable.
  jsc_value_object_define_property_data(global, "__orvaneIpc", static_cast<JSCValuePropertyFlags>(0), fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(ctx);
}

// The UI process names further pages as it creates them.
gboolean on_extension_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "orvane-remote-pages") != 0) return FALSE;
  add_pages(webkit_user_message_get_parameters(message));
  return TRUE;
}

}  // namespace

// Initialisation data: ("interface" | "browsing", the named page ids).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  auto* v = const_cast<GVariant*>(data);
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(sat)"))) {
    const char* kind = nullptr;
    GVariant* ids = nullptr;
    g_variant_get(v, "(&s@at)", &kind, &ids);
    g_browsing = g_strcmp0(kind, "browsing") == 0;
    add_pages(ids);
    g_variant_unref(ids);
  }
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_extension_message), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   extension);
}
