#include "base/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace base::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The addresses of a pin, as socket addresses.
struct Allowed {
  std::vector<in_addr> v4;
  std::vector<in6_addr> v6;
  std::string refused;  // the address a socket was refused for
};

struct Transfer {
  const Request* req;
  Response* resp;
  CURL* handle;
  size_t received = 0;
  bool too_large = false;
  bool aborted = false;
  bool skipped = false;
  bool headers_done = false;
  std::optional<uint64_t> total;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    t->resp->headers.clear();  // a new response (after 100-continue or a proxy)
    return size * n;
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) t->headers_done = true;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    t->resp->headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->req->skip_error_body) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      t->skipped = true;
      return 0;
    }
  }
  if (t->received + len > t->req->max_body) {
    t->too_large = true;
    return 0;
  }
  t->received += len;
  if (!t->total) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
      t->total = static_cast<uint64_t>(announced);
  }
  if (t->req->on_chunk && !t->req->on_chunk(std::string_view(data, len), t->total)) {
    t->aborted = true;
    return 0;
  }
  if (t->req->keep_body) t->resp->body.append(data, len);
  return len;
}

curl_socket_t open_pinned(void* user, curlsocktype, curl_sockaddr* a) {
  auto* allowed = static_cast<Allowed*>(user);
  bool ok = false;
  char text[INET6_ADDRSTRLEN] = {0};
  if (a->family == AF_INET && a->addrlen >= sizeof(sockaddr_in)) {
    auto in = reinterpret_cast<const sockaddr_in*>(&a->addr)->sin_addr;
    ok = std::any_of(allowed->v4.begin(), allowed->v4.end(), [&](const in_addr& x) { return x.s_addr == in.s_addr; });
    inet_ntop(AF_INET, &in, text, sizeof text);
  } else if (a->family == AF_INET6 && a->addrlen >= sizeof(sockaddr_in6)) {
    auto in = reinterpret_cast<const sockaddr_in6*>(&a->addr)->sin6_addr;
    ok = std::any_of(allowed->v6.begin(), allowed->v6.end(),
                     [&](const in6_addr& x) { return std::equal(x.s6_addr, x.s6_addr + 16, in.s6_addr); });
    inet_ntop(AF_INET6, &in, text, sizeof text);
  }
  if (!ok) {
    allowed->refused = text;
    return CURL_SOCKET_BAD;
  }
  return socket(a->family, a->socktype, a->protocol);
}

bool is_redirect(long s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

// "scheme://host:port", or "" when the URL does not parse.
std::string origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string out;
  for (auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* v = nullptr;
    if (curl_url_get(u.get(), part, &v, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    out += v;
    out += '|';
    curl_free(v);
  }
  return out;
}

bool is_credential(std::string_view name) {
  return iequals(name, "Authorization") || iequals(name, "Cookie") || iequals(name, "Proxy-Authorization");
}

// One lock per kind of shared data, as libcurl asks.
struct ShareLocks {
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].unlock();
}

}  // namespace

ConnectionPool::ConnectionPool() {
  global_init();
  auto* share = curl_share_init();
  auto* locks = new ShareLocks;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(share, CURLSHOPT_USERDATA, locks);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  share_ = share;
  locks_ = locks;
}

ConnectionPool::~ConnectionPool() {
  curl_share_cleanup(static_cast<CURLSH*>(share_));
  delete static_cast<ShareLocks*>(locks_);
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (iequals(it->first, name)) return it->second;
  return std::nullopt;
}

std::optional<std::string> resolve(const std::string& base, const std::string& reference) {
  global_init();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

Result<Response, Error> fetch(const Request& request) {
  global_init();
  auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::string url = request.url;
  std::string method = request.method;
  std::string body = request.body;
  Headers headers = request.headers;
  std::vector<std::string> visited{url};
  for (size_t hop = 0;; ++hop) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return tl::unexpected(Error{ErrorKind::Other, "could not start a request"});
    std::optional<Pin> pin;
    if (request.hop_guard) {
      auto guarded = request.hop_guard(url, hop);
      if (!guarded) return tl::unexpected(Error{hop == 0 ? ErrorKind::Connect : ErrorKind::Redirect, guarded.error()});
      pin = std::move(*guarded);
    }
    // Measured after the guard: its name look-ups spend the same budget.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return tl::unexpected(Error{ErrorKind::Timeout, "the request timed out"});
    Response resp;
    Transfer t{&request, &resp, h.get()};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    // A pinned hop opens its own connection: a pooled one was never checked.
    if (request.pool && !pin) curl_easy_setopt(h.get(), CURLOPT_SHARE, request.pool->handle());
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, left.count())));
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
    if (request.decode_content) curl_easy_setopt(h.get(), CURLOPT_ACCEPT_ENCODING, "");
    curl_slist* hdrs = nullptr;
    for (const auto& [k, v] : headers) hdrs = curl_slist_append(hdrs, fmt::format("{}: {}", k, v).c_str());
    if (!body.empty() &&
        std::none_of(headers.begin(), headers.end(), [](const auto& kv) { return iequals(kv.first, "Expect"); }))
      hdrs = curl_slist_append(hdrs, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hdr_guard(hdrs, curl_slist_free_all);
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, hdrs);
    if (method == "GET") {
      curl_easy_setopt(h.get(), CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
      curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    // Learn the announced length once the headers are in.
    curl_easy_setopt(
        h.get(), CURLOPT_XFERINFOFUNCTION,
        +[](void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) -> int {
          auto* tr = static_cast<Transfer*>(user);
          if (dltotal > 0) tr->total = static_cast<uint64_t>(dltotal);
          return 0;
        });
    curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, request.on_chunk ? 0L : 1L);
    Allowed allowed;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve_guard(nullptr, curl_slist_free_all);
    if (pin) {
      std::string entry = fmt::format("{}:{}:", pin->host, pin->port);
      bool first = true;
      for (const auto& a : pin->addresses) {
        in_addr v4{};
        in6_addr v6{};
        if (inet_pton(AF_INET, a.c_str(), &v4) == 1) {
          allowed.v4.push_back(v4);
          entry += (first ? "" : ",") + a;
        } else if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) {
          allowed.v6.push_back(v6);
          entry += (first ? "[" : ",[") + a + "]";
        } else {
          continue;
        }
        first = false;
      }
      if (!pin->host.empty() && pin->host[0] != '[') {
        resolve_guard.reset(curl_slist_append(nullptr, entry.c_str()));
        curl_easy_setopt(h.get(), CURLOPT_RESOLVE, resolve_guard.get());
      }
      curl_easy_setopt(h.get(), CURLOPT_OPENSOCKETFUNCTION, open_pinned);
      curl_easy_setopt(h.get(), CURLOPT_OPENSOCKETDATA, &allowed);
      curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
    }

    CURLcode rc = curl_easy_perform(h.get());
    if (t.too_large)
      return tl::unexpected(
          Error{ErrorKind::TooLarge, fmt::format("the response is larger than {} bytes", request.max_body)});
    if (t.aborted) return tl::unexpected(Error{ErrorKind::Aborted, "the download was stopped"});
    if (!allowed.refused.empty() && rc != CURLE_OK)
      return tl::unexpected(Error{ErrorKind::Connect, fmt::format("connection to {} is not allowed", allowed.refused)});
    if (t.skipped && rc == CURLE_WRITE_ERROR) rc = CURLE_OK;
    if (rc != CURLE_OK) {
      std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      ErrorKind kind = rc == CURLE_OPERATION_TIMEDOUT                                    ? ErrorKind::Timeout
                       : rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL   ? ErrorKind::InvalidUrl
                       : rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ? ErrorKind::Connect
                                                                                         : ErrorKind::Other;
      if (kind == ErrorKind::Timeout) msg = "the request timed out";
      return tl::unexpected(Error{kind, msg, t.headers_done});
    }
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &resp.status);
    resp.url = url;
    if (!is_redirect(resp.status) || request.max_redirects == 0) return resp;
    auto location = resp.header("Location");
    if (!location) return resp;
    auto target = resolve(url, *location);
    if (!target)
      return tl::unexpected(Error{ErrorKind::Redirect, fmt::format("invalid redirect location {}", *location)});
    if (hop + 1 > request.max_redirects)
      return tl::unexpected(
          Error{ErrorKind::Redirect, fmt::format("too many redirects (more than {})", request.max_redirects)});
    if (request.redirect_policy) {
      if (auto reason = request.redirect_policy(*target, visited))
        return tl::unexpected(Error{ErrorKind::Redirect, *reason});
    }
    if (resp.status == 303 || ((resp.status == 301 || resp.status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
    }
    // Credentials never follow a redirect to another origin.
    if (origin_of(*target) != origin_of(url))
      std::erase_if(headers, [](const auto& kv) { return is_credential(kv.first); });
    url = *target;
    visited.push_back(url);
  }
}

}  // namespace base::http
