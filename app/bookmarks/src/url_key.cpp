/*
 * Builds the strings by which bookmarks are compared and searched. For urls, parse_supported
 * rejects text that does not parse or has another scheme, key_of rebuilds the parsed parts into a
 * canonical string, and normalize chains the two. For searching, search_key joins a folded title
 * with an optional folded url.
 */
#include "bookmarks/url_key.h"

#include <fmt/format.h>
#include <glib.h>

#include "base/unicode.h"
#include "bookmarks/model.h"

namespace bookmarks::url_key {

std::optional<base::url::Url> parse_supported(std::string_view text) {
  auto parsed = base::url::Url::parse(base::unicode::trim(text));
  if (!parsed) return std::nullopt;
  const std::string& s = parsed->scheme();
  if (s != "http" && s != "https" && s != "ftp" && s != "file") return std::nullopt;
  return std::move(*parsed);
}

std::string key_of(const base::url::Url& url) {
  std::string key = url.scheme();
  key += ':';
  if (url.has_host()) {
    key += "//";
    if (url.has_credentials()) {
      key += url.username();
      if (!url.password().empty()) {
        key += ':';
        key += url.password();
      }
      key += '@';
    }
    key += url.host();
    if (url.port()) key += fmt::format(":{}", *url.port());
  }
  // All trailing slashes go, so the paths "/x//" and "/x" share a key and "/" becomes empty.
  std::string_view path = url.path();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  key += path;
  // An empty query counts as none, and a fragment is not copied into the key at all.
  if (url.query() && !url.query()->empty()) {
    key += '?';
    key += *url.query();
  }
  return key;
}

std::optional<std::string> normalize(std::string_view text) {
  auto u = parse_supported(text);
  if (!u) return std::nullopt;
  return key_of(*u);
}

std::string fold(std::string_view input) {
  bool ascii = true;
  for (char c : input)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(input);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string text = valid_utf8(input);
  gchar* nfd = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFD);
  // If normalization fails, the text comes back with its case and marks intact.
  if (!nfd) return text;
  std::string out;
  out.reserve(text.size());
  for (const gchar* p = nfd; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    // NFD splits "É" into "E" and a combining accent; dropping the accent and lowercasing leaves
    // "e".
    if (base::unicode::is_mark(c)) continue;
    base::unicode::append_lower(out, c);
  }
  // GLib allocated this buffer, so it must be released with g_free.
  g_free(nfd);
  return out;
}

std::string search_key(std::string_view title, const std::optional<std::string_view>& url) {
  std::string key = fold(title);
  if (url) {
    key += '\n';
    key += fold(*url);
  }
  return key;
}

}  // namespace bookmarks::url_key
