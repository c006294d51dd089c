#pragma once
// Per-view signals that report a tab's page to the interface (GTK main thread).
#include <webkit2/webkit2.h>

#include <string>

namespace tabs::page_events {

// "browser:uri-changed" {"tab_id","url","in_page"} whenever the view's URI changes
// (in_page: no load runs, as after pushState or a fragment change), and an error page
// with "browser:load-failed" {"tab_id","url","reason","tls"} in place of a page that
// could not be loaded. The view's URI stays the one that failed.
void watch(WebKitWebView* view, const std::string& tab_id);

// True once for the engine's "finished" of a load that failed and was replaced by the
// error page: that finish is no page of its own (the error page's load finishes after it).
bool take_failed_finish(WebKitWebView* view);

}  // namespace tabs::page_events
