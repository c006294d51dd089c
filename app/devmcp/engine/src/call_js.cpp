// JavaScript calls in the page world and the isolated world, through
// webkit_web_view_call_async_javascript_function found at run time.
#include <dlfcn.h>

#include <mutex>

#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/scripts.h"

namespace engine {
namespace gtk {
namespace {

using CallFn = void (*)(WebKitWebView*, const gchar*, gssize, GVariant*, const char*, const char*, GCancellable*,
                        GAsyncReadyCallback, gpointer);
using FinishFn = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);

// The start and finish functions are kept as a pair, since a call begun with one can only be
// completed with the other.
struct AsyncJs {
  CallFn call;
  FinishFn finish;
};

using JsSlot = SlotPtr<std::optional<std::string>>;

// Looks both symbols up once, in a thread-safe way, and remembers the outcome, a failed lookup
// included. The result points into static storage, so callers may keep it; it is null unless both
// symbols were found.
const AsyncJs* async_js() {
  static std::once_flag once;
  static std::optional<AsyncJs> fns;
  std::call_once(once, [] {
    void* call = dlsym(RTLD_DEFAULT, "webkit_web_view_call_async_javascript_function");
    void* finish = dlsym(RTLD_DEFAULT, "webkit_web_view_call_async_javascript_function_finish");
    if (call && finish) fns = AsyncJs{reinterpret_cast<CallFn>(call), reinterpret_cast<FinishFn>(finish)};
  });
  return fns ? &*fns : nullptr;
}

void call_js_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the slot that call_js allocated, so it is freed on every return path below.
  std::unique_ptr<JsSlot> slot(static_cast<JsSlot*>(data));
  const AsyncJs* fns = async_js();
  if (!fns) return reply<std::optional<std::string>>(*slot, base::fail(kNeedsAsyncJs));
  GError* error = nullptr;
  JSCValue* value = fns->finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    std::string message = error->message ? error->message : "";
    g_error_free(error);
    if (value) g_object_unref(value);
    // First 500 characters, never a broken UTF-8 sequence.
    const char* text = message.c_str();
    // The limit counts characters, not bytes: a message of 600 two-byte characters is cut to 500
    // characters, which is 1000 bytes. A shorter message is kept whole.
    const char* end = g_utf8_offset_to_pointer(text, std::min<glong>(500, g_utf8_strlen(text, -1)));
    return reply<std::optional<std::string>>(*slot, base::fail(std::string(text, end)));
  }
  std::optional<std::string> answer;
  if (value) {
    // A number, object or undefined leaves the answer empty, which is still a success; a script
    // that has data to return must turn it into a string.
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      answer = std::string(s ? s : "");
      g_free(s);
    }
    g_object_unref(value);
  }
  reply(*slot, base::Result<std::optional<std::string>>(std::move(answer)));
}

}  // namespace
}  // namespace gtk

asio::awaitable<base::Result<std::optional<std::string>>> call_js(View view, std::string body, JsArgs args, World world,
                                                                  milliseconds timeout) {
  const gtk::AsyncJs* fns = gtk::async_js();
  if (!fns) co_return base::fail(kNeedsAsyncJs);
  auto action = [body = std::move(body), args = std::move(args), world, fns](WebKitWebView* v, gtk::JsSlot slot) {
    GVariantDict* dict = g_variant_dict_new(nullptr);
    for (const auto& [name, value] : args) {
      // GVariant strings must be valid UTF-8. With an explicit length the check also refuses NUL
      // bytes, so the c_str() below carries the whole value.
      if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
        g_variant_dict_unref(dict);
        return slot->reply(base::fail("the argument " + name + " is not UTF-8 text"));
      }
      g_variant_dict_insert_value(dict, name.c_str(), g_variant_new_string(value.c_str()));
    }
    // g_variant_dict_end returns a floating reference. Sinking it gives this function a reference
    // of its own, which each exit below has to release.
    GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(dict));
    g_variant_dict_unref(dict);
    // The body is passed with length -1, so WebKit would stop reading it at the first NUL.
    if (body.find('\0') != std::string::npos) {
      g_variant_unref(arguments);
      return slot->reply(base::fail("the script contains a NUL character"));
    }
    // A null world name selects the page's own world.
    const char* world_name = world == World::Isolated ? engine::scripts::kWorld : nullptr;
    // The call returns before the script has finished, so the slot moves to the heap and belongs
    // to call_js_done from here on.
    fns->call(v, body.c_str(), -1, arguments, world_name, nullptr, nullptr, gtk::call_js_done,
              new gtk::JsSlot(std::move(slot)));
    g_variant_unref(arguments);
  };
  co_return co_await gtk::on_webview<std::optional<std::string>>(std::move(view), timeout, std::move(action));
}

}  // namespace engine
