#pragma once
// The URL key (same page or not) and the search key (folded title and URL).
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace bookmarks::url_key {

// A URL the WHATWG parser accepts with scheme http, https, ftp or file.
std::optional<base::url::Url> parse_supported(std::string_view text);
// Serialisation without fragment, trailing slashes of the path or an empty query.
std::string key_of(const base::url::Url& url);
std::optional<std::string> normalize(std::string_view text);

// NFD, marks dropped, per-character lower case.
std::string fold(std::string_view text);
// fold(title), then a line feed and fold(url) when a URL is given.
std::string search_key(std::string_view title, const std::optional<std::string_view>& url);

}  // namespace bookmarks::url_key
