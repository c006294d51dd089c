#pragma once
// A tab's webview as asynchronous callers hold it: a weak reference or a
// lookup, turned into the live WebKitWebView only on the GTK main thread.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace engine {

class View {
 public:
  // A view known by its object. Any thread may hold the handle.
  static View of(WebKitWebView* view);
  // A view found when it is reached: `find` runs on the GTK main thread and
  // answers the view or null, which becomes `missing` as the error text.
  static View found_by(std::function<WebKitWebView*()> find, std::string missing);

  // GTK main thread only: the live view (borrowed) or the error text.
  base::Result<WebKitWebView*> get() const;

 private:
  struct Weak;
  std::shared_ptr<Weak> weak_;
  std::function<WebKitWebView*()> find_;
  std::string missing_;
};

}  // namespace engine
