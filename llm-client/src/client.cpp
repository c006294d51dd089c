/*
 * Sends a chat-completion request with the user's stored key and turns the outcome into JSON or an
 * `LlmError`. Both entry points take the same path: `prepare` reads the key and builds the
 * request, the HTTP layer transfers it, and `interpret` maps the response. The async one moves the
 * blocking key read to another thread and lets the transfer race the stop token. The calls change
 * no member state but the map of connection pools, which a mutex guards.
 */
#include "llm_client/client.h"

#include <fmt/format.h>
#include <glib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>

#include "base/async_http.h"
#include "base/http.h"
#include "base/runtime.h"
#include "identity_broker/keystore.h"

namespace llm_client {
using namespace asio::experimental::awaitable_operators;
namespace {

constexpr std::string_view kNamespace = "byok";

// Overwrites a string holding a key before its memory is released.
struct Wipe {
  // A reference, so the guarded string must be declared before the guard: locals are destroyed in
  // reverse order, and the string must still exist when it is overwritten.
  std::string& s;
  ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
};

// Header values must not carry CR, LF or other control characters.
bool visible_ascii(std::string_view s) {
  // Space is refused too. Bytes from 0x80 up fail whether `char` is signed (negative, below 0x20)
  // or unsigned (above 0x7F).
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string seconds_text(std::chrono::milliseconds t) {
  // Whole seconds print without a fraction: 120000 ms gives "120", 1500 ms gives "1.5".
  if (t.count() % 1000 == 0) return fmt::format("{}", t.count() / 1000);
  return fmt::format("{:.1f}", static_cast<double>(t.count()) / 1000.0);
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: `tolower` is undefined for negative values other than EOF.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string charset_of(std::string_view content_type) {
  std::string ct = lower(content_type);
  auto pos = ct.find("charset=");
  if (pos == std::string::npos) return {};
  // 8 is the length of "charset=". For `text/plain; charset="ISO-8859-1"; x=y` this leaves
  // `"iso-8859-1"; x=y`, the next line cuts at the semicolon, and the loops strip the quotes.
  std::string v = ct.substr(pos + 8);
  v = v.substr(0, v.find(';'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '"' || v.back() == '\'')) v.pop_back();
  while (!v.empty() && (v.front() == ' ' || v.front() == '"' || v.front() == '\'')) v.erase(v.begin());
  return v;
}

std::optional<std::string> convert(std::string_view bytes, const char* from) {
  gsize written = 0;
  GError* err = nullptr;
  gchar* out = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", from, nullptr, &written, &err);
  if (!out) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  // Built with the length, since the converted text may contain NUL characters.
  std::string s(out, written);
  g_free(out);
  return s;
}

std::string lossy_utf8(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string s(valid);
  g_free(valid);
  return s;
}

// Cuts UTF-8 text to at most `max` bytes on a character boundary.
std::string cap(std::string text, size_t max) {
  if (text.size() <= max) return text;
  // If the first byte cut off is a continuation byte, the cut would split a character, so it moves
  // back to that character's lead byte. With max 4, "abcé" (5 bytes) has a continuation byte at
  // index 4 and is cut to "abc" before the ellipsis is added.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "\u2026";
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  // The byte-order mark is dropped before decoding, or it would show up as a character in the
  // text. UTF-8 is repaired instead of refused, so this path does not end in "<unreadable body>".
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return lossy_utf8(body.substr(3));
  if (body.substr(0, 2) == "\xFF\xFE") return convert(body.substr(2), "UTF-16LE").value_or("<unreadable body>");
  if (body.substr(0, 2) == "\xFE\xFF") return convert(body.substr(2), "UTF-16BE").value_or("<unreadable body>");
  std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return lossy_utf8(body);
  // The name comes from the provider's header; a charset the converter does not know yields no
  // text and falls through to the placeholder.
  if (auto text = convert(body, charset.c_str())) return *text;
  return "<unreadable body>";
}

LlmClient::LlmClient(std::shared_ptr<const identity_broker::keystore::SecretStore> store, ClientOptions options)
    : store_(std::move(store)), options_(std::move(options)) {}

std::shared_ptr<base::http::ConnectionPool> LlmClient::pool(Provider provider) const {
  std::lock_guard lock(pools_->mu);
  // `operator[]` inserts an empty pointer on the first call. Filling it under the same lock gives
  // concurrent first callers one shared pool.
  auto& kept = pools_->by_provider[provider];
  if (!kept) kept = std::make_shared<base::http::ConnectionPool>();
  return kept;
}

std::string LlmClient::endpoint(Provider provider) const {
  auto it = options_.base_urls.find(provider);
  std::string_view base = it != options_.base_urls.end() ? std::string_view(it->second) : base_url(provider);
  // The slash is added here, so a replacement base URL must not end in one.
  return fmt::format("{}/chat/completions", base);
}

base::Result<base::http::Request, LlmError> LlmClient::prepare(Provider provider, const Json& body) const {
  auto stored = store_->get(kNamespace, id(provider));
  if (!stored) return tl::unexpected(LlmError::keychain(stored.error().display()));
  std::string key = stored->value_or(std::string());
  // Covers each return below. `value_or` made a copy, so the text still inside `stored` is
  // overwritten separately.
  Wipe wipe_key{key};
  bool has_key = stored->has_value();
  if (has_key) OPENSSL_cleanse((*stored)->data(), (*stored)->size());
  // A missing entry is an error only for providers that need a key; for the others the request
  // goes out without an Authorization header.
  if (!has_key && needs_key(provider)) return tl::unexpected(LlmError::missing_key(id(provider)));
  if (has_key && !visible_ascii(key)) return tl::unexpected(LlmError::unsendable_key(id(provider)));

  base::http::Request req;
  req.method = "POST";
  req.url = endpoint(provider);
  req.body = base::json::dump(body);
  req.timeout = options_.timeout;
  req.connect_timeout = options_.connect_timeout;
  req.max_body = options_.max_body;
  req.max_redirects = 0;  // a redirect would carry the key elsewhere: it is answered as a status
  req.pool = pool(provider);
  req.headers.emplace_back("Content-Type", "application/json");
  if (has_key) req.headers.emplace_back("Authorization", "Bearer " + key);
  return req;
}

// Matches the header name exactly as `prepare` spells it; the two must change together.
void LlmClient::wipe(base::http::Request& request) {
  for (auto& [name, value] : request.headers)
    if (name == "Authorization") OPENSSL_cleanse(value.data(), value.size());
}

base::Result<Json, LlmError> LlmClient::interpret(base::Result<base::http::Response, base::http::Error> resp) const {
  if (!resp) {
    if (resp.error().kind == base::http::ErrorKind::Timeout)
      return tl::unexpected(
          LlmError::http(fmt::format("provider did not answer within {} s", seconds_text(options_.timeout))));
    return tl::unexpected(LlmError::http(resp.error().message));
  }
  // Redirects also land here, since `prepare` allows none to be followed.
  if (resp->status < 200 || resp->status > 299) {
    std::string text = decode_body_text(resp->body, resp->header("Content-Type").value_or(""));
    return tl::unexpected(
        LlmError::status(static_cast<uint16_t>(resp->status), cap(std::move(text), options_.max_error_text)));
  }
  try {
    // A 2xx answer that is not valid JSON is still a failure; the parser's exception is turned
    // into an error value here.
    return Json::parse(resp->body);
  } catch (const Json::exception& e) {
    return tl::unexpected(LlmError::http(fmt::format("error decoding response body: {}", e.what())));
  }
}

base::Result<Json, LlmError> LlmClient::complete_blocking(Provider provider, const Json& body) const {
  auto req = prepare(provider, body);
  if (!req) return tl::unexpected(std::move(req.error()));
  auto resp = base::http::fetch(*req);
  // Runs before the response is looked at, so the key is overwritten whether the fetch succeeded
  // or failed.
  wipe(*req);
  return interpret(std::move(resp));
}

asio::awaitable<base::Result<Json, LlmError>> LlmClient::complete(Provider provider, Json body,
                                                                  std::shared_ptr<const StopToken> stop) const {
  // The key is read on the blocking pool; the transfer runs on the runtime,
  // so a stop removes it and closes its connection at once. A named
  // callable: g++ 12 destroys a lambda temporary inside a co_await twice.
  auto read = [this, provider, request = std::move(body)] { return prepare(provider, request); };
  auto req = co_await base::blocking(std::move(read));
  if (!req) co_return tl::unexpected(std::move(req.error()));
  // A stop during the key read is caught here, before anything is sent.
  if (stop && stop->stopped()) {
    wipe(*req);
    co_return tl::unexpected(LlmError::stopped());
  }
  // The transfer gets its own copy, so `req` can be wiped now instead of keeping the key while the
  // provider answers.
  auto sent = *req;
  wipe(*req);
  if (!stop) {
    auto resp = co_await base::http::fetch_async(std::move(sent));
    co_return interpret(std::move(resp));
  }
  auto transfer = base::http::fetch_async(std::move(sent));
  auto stopped = stop->wait();
  // Whichever side finishes first cancels the other. Index 0 holds the response; index 1 means
  // that the stop came first, so there is no response to interpret.
  auto first = co_await (std::move(transfer) || std::move(stopped));
  if (first.index() == 1) co_return tl::unexpected(LlmError::stopped());
  co_return interpret(std::move(std::get<0>(first)));
}

}  // namespace llm_client
