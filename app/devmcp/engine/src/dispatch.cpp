/*
 * Turns a View handle into a live WebKitWebView and posts work that nobody waits for. A View holds
 * either a weak reference to a known object or a lookup function, and both are resolved only when
 * get() runs on the GTK main thread.
 */
#include "engine/dispatch.h"

namespace engine {

// Copies of a View share this one object through a shared_ptr, because a GWeakRef must not be
// copied or moved by plain assignment.
struct View::Weak {
  GWeakRef ref;
  Weak() { g_weak_ref_init(&ref, nullptr); }
  ~Weak() { g_weak_ref_clear(&ref); }
};

View View::of(WebKitWebView* view) {
  View out;
  out.weak_ = std::make_shared<Weak>();
  g_weak_ref_set(&out.weak_->ref, view);
  out.missing_ = gtk::kTabWentAway;
  return out;
}

View View::found_by(std::function<WebKitWebView*()> find, std::string missing) {
  View out;
  out.find_ = std::move(find);
  out.missing_ = std::move(missing);
  return out;
}

base::Result<WebKitWebView*> View::get() const {
  BASE_ASSERT_MAIN_THREAD();
  if (weak_) {
    gpointer strong = g_weak_ref_get(&weak_->ref);
    if (!strong) return base::fail(missing_);
    // Borrowed: views are destroyed on this thread only, never during this call.
    g_object_unref(strong);
    return WEBKIT_WEB_VIEW(strong);
  }
  WebKitWebView* v = find_ ? find_() : nullptr;
  if (!v) return base::fail(missing_);
  return v;
}

namespace gtk {

base::Result<void> fire_and_forget(View view, std::function<void(WebKitWebView*)> action) {
  bool posted = base::post_main([view = std::move(view), action = std::move(action)] {
    if (!base::is_main_thread()) return;
    auto v = view.get();
    if (v) action(*v);
  });
  // Success only means the action was queued; a view that has gone by then is not reported.
  if (!posted) return base::fail("the GTK main loop is not running");
  return {};
}

}  // namespace gtk
}  // namespace engine
