/*
 * Turns what a web page reports about its media into values fit to show and store. on_own_host
 * settles whether the page may speak for its service, and read_media_state then picks the fields
 * out of the report, with wrong types read as absent. Texts pass through clean_text, titles also
 * through report_title, and picture addresses through clean_artwork. These functions keep no state
 * between calls.
 */
#include "streaming/intake.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/unicode.h"
#include "base/url.h"
#include "base/utf8.h"

namespace streaming {
namespace {

// Sign-in hosts are refused as a source of media reports, even for an app that lists them among
// its own.
constexpr std::array<std::string_view, 3> kIdentityHosts = {"accounts.google.com", "appleid.apple.com", "facebook.com"};
// Counted in characters, whereas the artwork limit below is in bytes.
constexpr size_t kMaxChars = 200;
constexpr size_t kMaxArtworkBytes = 2048;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string bare_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return ascii_lower(host);
}

bool is_direction_control(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Counts decoded characters, not bytes. The loop relies on decode returning a length of at least
// 1.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += base::utf8::decode(s, i).len) ++n;
  return n;
}

// Cuts on a character boundary, so a multi-byte character is not split; a text shorter than `n`
// comes back whole.
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += base::utf8::decode(s, i).len;
  return std::string(s.substr(0, i));
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto st = base::utf8::decode(s, i);
    base::unicode::append_lower(out, st.c);
    i += st.len;
  }
  return out;
}

std::string trim_ws(std::string_view s) {
  return std::string(base::unicode::trim(s));
}

std::optional<double> number(const base::json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

bool boolean(const base::json::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// The pointer leads into `obj` and is valid as long as that value lives unchanged.
const std::string* string_at(const base::json::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Accepts the unread counters that pages put before a title, such as "3" or "99+".
bool ascii_digits_or_plus(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '+')) return false;
  return true;
}

}  // namespace

// Drops direction marks and control characters, folds each run of white space into one space and
// stops at kMaxChars. Leading white space is not written, and a space left at the end is removed
// afterwards.
std::string clean_text(std::string_view text) {
  std::string out;
  size_t written = 0;
  bool last_space = false;
  for (size_t i = 0; i < text.size() && written < kMaxChars;) {
    auto st = base::utf8::decode(text, i);
    i += st.len;
    char32_t c = st.c;
    if (is_direction_control(c)) continue;
    // Tested before is_control, so a line break or tab that counts as white space parts two words
    // instead of joining them.
    if (base::unicode::is_white_space(c)) {
      if (written > 0 && !last_space) {
        out += ' ';
        ++written;
        last_space = true;
      }
      continue;
    }
    if (is_control(c)) continue;
    base::utf8::append(out, c);
    ++written;
    last_space = false;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Accepts an https address with a dotted domain name and no credentials; IP addresses, local names
// and single-label hosts give none.
std::optional<std::string> clean_artwork(std::string_view text) {
  auto t = base::unicode::trim(text);
  if (t.empty() || t.size() > kMaxArtworkBytes) return std::nullopt;
  auto url = base::url::Url::parse(t);
  if (!url || url->scheme() != "https" || url->has_credentials()) return std::nullopt;
  if (url->host_kind() != base::url::HostKind::Domain) return std::nullopt;
  std::string host = bare_host(url->host());
  if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
      host.find('.') == std::string::npos)
    return std::nullopt;
  // Checked again because parsing can lengthen the text, for instance by percent-encoding.
  if (url->href().size() > kMaxArtworkBytes) return std::nullopt;
  return url->href();
}

bool under(std::string_view host, std::string_view base) {
  if (host == base) return true;
  return host.size() > base.size() && host.ends_with(base) && host[host.size() - base.size() - 1] == '.';
}

// Strips a leading counter and one trailing service name, compared without case. For a service
// called "Tunes", "(3) Song - tunes" becomes "Song - tunes" and then "Song". An empty result falls
// back to the service name.
std::string report_title(std::string_view raw, std::string_view service_name) {
  std::string title = trim_ws(clean_text(raw));
  if (title.starts_with('(')) {
    auto close = title.find(')');
    if (close != std::string::npos && ascii_digits_or_plus(std::string_view(title).substr(1, close - 1))) {
      std::string rest = title.substr(close + 1);
      // The tail is trimmed already, so trimming both ends removes the leading whitespace only.
      if (!base::unicode::trim(rest).empty()) title = std::string(base::unicode::trim(rest));
    }
  }
  const std::string name = unicode_lower(service_name);
  for (std::string_view sep : {" - ", " | ", " \u2013 ", " \u2014 ", " \u00b7 "}) {
    std::string suffix = std::string(sep) + name;
    if (!unicode_lower(title).ends_with(suffix)) continue;
    // Cut by characters and not bytes, because lower-casing can change the byte length of a text.
    std::string cut = trim_ws(first_chars(title, char_count(title) - char_count(suffix)));
    if (!cut.empty()) {
      title = cut;
      break;
    }
  }
  return title.empty() ? std::string(service_name) : title;
}

// `host_out` is filled before the checks so that the caller can log the host of a refused page;
// "?" stands for an address that has none.
bool on_own_host(const config::StreamingApp& app, std::string_view page_url, std::string* host_out) {
  auto url = base::url::Url::parse(page_url);
  if (host_out) *host_out = url && !url->host().empty() ? url->host() : "?";
  if (!url || url->scheme() != "https" || !url->has_host() || url->host().empty()) return false;
  const std::string host = bare_host(url->host());
  for (auto idp : kIdentityHosts)
    if (under(host, idp)) return false;
  for (auto listed : app.hosts) {
    std::string own = ascii_lower(listed);
    bool identity = false;
    for (auto idp : kIdentityHosts) identity = identity || under(own, idp);
    if (!identity && under(host, own)) return true;
  }
  return false;
}

// None means the page has no media, and handle_report then forgets the surface. A missing or
// mistyped field does not spoil the rest of the report.
std::optional<MediaState> read_media_state(const base::json::Json& report, const config::StreamingApp& app) {
  if (!report.is_object()) return std::nullopt;
  auto has = report.find("has");
  if (has == report.end() || !has->is_boolean() || !has->get<bool>()) return std::nullopt;
  MediaState s;
  s.live = boolean(report, "live");
  s.playing = boolean(report, "playing");
  s.muted = boolean(report, "muted");
  s.has_video = boolean(report, "hasVideo");
  std::optional<double> duration;
  // An infinite duration, which browsers give for endless streams, is left out here.
  if (auto d = number(report, "duration"); d && std::isfinite(*d)) duration = std::clamp(*d, 0.0, kMaxSeconds);
  if (auto p = number(report, "position"); p && std::isfinite(*p)) {
    double v = std::clamp(*p, 0.0, kMaxSeconds);
    // With a duration of 200, a reported position of 250 becomes 200. A zero duration sets no
    // limit, since it would pin the position to 0.
    if (duration && *duration > 0) v = std::min(v, *duration);
    s.position = v;
  }
  // A live stream has no duration stored, though a finite one has already limited its position.
  if (duration && *duration > 0 && !s.live) s.duration = duration;
  const std::string* title = string_at(report, "title");
  s.title = report_title(title ? *title : std::string_view{}, app.name);
  if (const std::string* artist = string_at(report, "artist")) s.artist = clean_text(*artist);
  if (const std::string* artwork = string_at(report, "artwork")) s.artwork = clean_artwork(*artwork);
  return s;
}

}  // namespace streaming
