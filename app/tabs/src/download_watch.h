#pragma once
// A tab's downloads: saved into the download folder under a free name and reported (GTK main thread).
#include <webkit2/webkit2.h>

#include <string>

namespace tabs::downloads {

// Downloads of `view` go to folder() and are reported to "main" as "download:started"
// {"id","tab_id","url","name","path"}, "download:progress" {"id","received","total"},
// "download:finished" {"id","path","received"} and "download:failed" {"id","tab_id","reason"}.
// Its user gestures let it start more than kUnpromptedLimit at once.
void watch(WebKitWebView* view);

}  // namespace tabs::downloads
