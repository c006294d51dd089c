#pragma once
// What every tab webview shares: the address-bar normalisation, the pop-up
// decision, the user agent and tab ids.
// Nothing here touches GTK.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url.h"
#include "tabs/labels.h"

namespace tabs::browser {

using labels::kAppWindowPrefix;
using labels::kMountedPrefix;
using labels::kTabPrefix;
using labels::label_of_tab;
inline constexpr double kHiddenPosition = -100000;
inline constexpr std::string_view kDefaultSearchHost = "www.google.com";

// The search engine's host; a valid host name replaces the built-in one.
std::string search_host();
base::Result<void> set_search_host(std::string_view host);
std::string search_home();

// Address-bar text to an http(s) URL: a full address as typed, a bare host
// name with "https://" in front, anything else a search query.
base::Result<base::url::Url> normalize_url(std::string_view text);
// The query value of a search: unreserved ASCII kept, every other byte %XX.
std::string encode_query_value(std::string_view text);

// Pop-ups may open only for http and https pages.
bool decide_new_window(std::string_view requested_url);

namespace browser_ua {
// The one user agent of tab webviews, built on first use.
const std::string& UA();
}  // namespace browser_ua

// Tab ids become webview labels and devtools keys: 1 to 128 of [A-Za-z0-9._-],
// not beginning with the streaming windows' "orvane-app-".
base::Result<void> check_tab_id(std::string_view tab_id);
// The refusal of URL-bearing commands on a mounted streaming service.
base::Result<void> refuse_if_mounted_service(std::string_view tab_id, std::string_view command);

// A size below 1 (or not a number) becomes 1.
double floor_size(double v);

// The tab registry's id -> label view.
void remember_tab(std::string_view tab_id, std::string_view label);
void forget_tab(std::string_view tab_id);
std::vector<std::string> registered_labels();

}  // namespace tabs::browser
