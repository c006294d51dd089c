/*
 * Defines the URL scheme and the HTTP text of the loopback origin that wraps video players,
 * without doing any socket work itself. The listener in embed_server.cpp calls mint_token and
 * base_url once at start, then passes each request head to route and, if that accepts it, the
 * result to wrapper_response. The path built by base_url and the one taken apart by route must
 * agree: provider, token, id parts, then an optional start time. The relay script and its hash are
 * made on first use and kept, and the page and its policy header must both carry the same script.
 */
#include "media/embed.h"

#include <fmt/format.h>
#include <sys/random.h>

#include "base/crypto.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "relay_script.h"

namespace media::embed {

// Reads "t" followed by one to six digits, so "t90" gives 90 while "t", "90" and "t1234567" give
// nothing. The length limit keeps the value at or below 999999, which cannot overflow 32 bits.
std::optional<uint32_t> parse_start(std::string_view s) {
  if (s.size() < 2 || s.size() > 7 || s[0] != 't') return std::nullopt;
  uint32_t v = 0;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint32_t(c - '0');
  }
  return v;
}

std::string escape_attr(std::string_view text) {
  return base::html_escaped(text, true);
}

namespace {

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, which is enough for header names and does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Keeps empty pieces and returns at least one piece even for empty input, so route can take
// lines.front() without a check. "a//b" split at "/" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (size_t at = 0;;) {
    size_t next = s.find(sep, at);
    if (next == std::string_view::npos) {
      out.push_back(s.substr(at));
      return out;
    }
    out.push_back(s.substr(at, next - at));
    at = next + sep.size();
  }
}

// Compares every byte whatever the first difference.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Collects the differing bits of all byte pairs; it stays zero only when each pair is equal.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Maps the provider's time API to the data-protocol value the relay script reads. Without a value,
// wrapper_response leaves out both the script and its script-src rule.
std::optional<std::string_view> relay_protocol(const vitrin::video::Provider& p) {
  if (p.time_api == "youtube-iframe-api") return "youtube";
  if (p.time_api == "vimeo-player-js") return "vimeo";
  return std::nullopt;
}

}  // namespace

// Accepts a GET whose Host is exactly this listener's address and whose path carries the token,
// and gives nullopt for the rest. For a provider with one id part, "/embed/P/T/ID/t90" splits into
// four pieces, so rest is 2, one more than parts, and the last piece is read as start 90. Without
// "/t90" rest equals parts and start stays empty.
std::optional<Routed> route(std::string_view head, std::string_view token, uint16_t port) {
  auto lines = split(head, "\r\n");
  std::string_view request = lines.front();
  auto space = request.find(' ');
  if (space == std::string_view::npos || request.substr(0, space) != "GET") return std::nullopt;
  std::string_view target = request.substr(space + 1);
  // Drops the HTTP version. A query string is not cut off, so it would count as part of the last
  // path piece.
  target = target.substr(0, target.find(' '));
  std::optional<std::string_view> host;
  // Stops at the first Host header; later ones are not looked at.
  for (size_t i = 1; i < lines.size() && !host; ++i) {
    auto colon = lines[i].find(':');
    if (colon != std::string_view::npos && iequals(trim(lines[i].substr(0, colon)), "host"))
      host = trim(lines[i].substr(colon + 1));
  }
  if (!host || *host != fmt::format("127.0.0.1:{}", port)) return std::nullopt;
  constexpr std::string_view prefix = "/embed/";
  if (target.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto pieces = split(target.substr(prefix.size()), "/");
  // Provider and token must both be there before they are indexed, and this also keeps the
  // subtraction for rest from wrapping below zero.
  if (pieces.size() < 2) return std::nullopt;
  if (!same_token(pieces[1], token)) return std::nullopt;
  const auto* p = vitrin::video::provider(pieces[0]);
  if (!p) return std::nullopt;
  size_t parts = p->id_parts.size(), rest = pieces.size() - 2;
  std::optional<uint32_t> start;
  if (rest == parts + 1) {
    start = parse_start(pieces.back());
    if (!start) return std::nullopt;
  } else if (rest != parts) {
    return std::nullopt;
  }
  std::vector<std::string> ids(pieces.begin() + 2, pieces.begin() + 2 + long(parts));
  auto video = vitrin::video::VideoRef::make(pieces[0], ids);
  if (!video) return std::nullopt;
  return Routed{*video, start};
}

std::string app_origins() {
  return "orvane://localhost";
}

const std::string& relay_script() {
  static const std::string script(kRelayScript);
  return script;
}

// Must cover the exact bytes between the script tags, because the browser compares this hash with
// the inline text. Even an added newline inside the tags would stop the script from running.
const std::string& relay_script_hash() {
  static const std::string hash = "sha256-" + base::crypto::base64_encode(base::crypto::sha256(relay_script()));
  return hash;
}

// Builds the whole response, headers and page, for one video. Values that go into attributes pass
// through escape_attr, while the script is inserted as it stands so that its hash still matches.
// Doubled braces in the format strings come out as single ones.
std::string wrapper_response(const vitrin::video::VideoRef& video, uint16_t port, std::optional<uint32_t> start) {
  vitrin::video::PlayerOptions options;
  options.start = start;
  options.origin = fmt::format("http://127.0.0.1:{}", port);
  options.parent = "127.0.0.1";
  options.autoplay = true;
  options.js_api = true;
  std::string player = video.player_url(options);
  std::string relay;
  auto protocol = relay_protocol(video.provider());
  if (protocol)
    relay = fmt::format(
        "<div id=\"orvane-relay\" hidden data-player-origin=\"{}\" data-app-origins=\"{}\" "
        "data-protocol=\"{}\"></div>\n"
        "<script>{}</script>\n",
        escape_attr(video.frame_origin()), escape_attr(app_origins()), escape_attr(*protocol), relay_script());
  std::string page = fmt::format(
      "<!doctype html>\n"
      "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Orvane video</title>\n"
      "<style>html,body{{margin:0;height:100%;background:#000;overflow:hidden}}"
      "iframe{{display:block;width:100%;height:100%;border:0}}</style>\n"
      "</head><body>\n"
      "<iframe id=\"orvane-player\" src=\"{}\"\n"
      "referrerpolicy=\"origin\"\n"
      "allow=\"{}\"\n"
      "allowfullscreen></iframe>\n"
      "{}"
      "</body></html>\n",
      escape_attr(player), escape_attr(video.provider().allow), relay);
  std::string script_src = protocol ? fmt::format(" script-src '{}';", relay_script_hash()) : "";
  return fmt::format(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: {}\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: origin\r\n"
      "Content-Security-Policy: default-src 'none'; frame-src {}; style-src 'unsafe-inline';{} form-action 'none'; "
      "base-uri 'none'\r\n"
      "Connection: close\r\n"
      "\r\n{}",
      page.size(), video.frame_origin(), script_src, page);
}

std::string base_url(uint16_t port, std::string_view token) {
  return fmt::format("http://127.0.0.1:{}/embed/{{provider}}/{}", port, token);
}

// Draws 16 random bytes from the kernel and returns them as 32 hex digits, which contain no "/"
// and so stay one path piece in route.
base::Result<std::string> mint_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // The call may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from where it stopped.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::string("could not generate a token for the video player"));
    }
    got += size_t(n);
  }
  return base::crypto::to_hex(bytes, sizeof bytes);
}

}  // namespace media::embed
