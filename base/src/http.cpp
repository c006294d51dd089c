/*
 * Performs HTTP requests through libcurl with one easy handle per hop, and follows redirects
 * itself instead of leaving them to curl. fetch loops over an Exchange: an optional guard yields a
 * pin, start builds a Hop with the time left, curl runs it, finish turns the result code into a
 * response or an error, and after either ends the loop or prepares the next hop. The static
 * callbacks get their state back through a user pointer and can stop curl only with a generic
 * code, so they leave the real reason in flags that finish reads.
 */
#include "base/http.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "http_hop.h"

namespace base::http {
namespace detail {

// ConnectionPool, resolve and fetch each call this before they touch curl. call_once makes
// concurrent first callers wait until the set-up has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace detail

using detail::global_init;

namespace {

// Compares without regard to case. The sizes are compared first because std::equal reads as many
// characters from b as a has, and the casts are needed because tolower is undefined for negative
// char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Other 3xx codes, such as 304, do not count and go back to the caller as final responses.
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
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL
    // without a port and one with :443 both give "https|host|443|" and compare equal.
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
  // Indexed directly by curl_lock_data, whose last enumerator is one past the largest kind.
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

// The access kind is ignored, so shared reads take the lock exclusively too. curl does not tell
// the unlock callback which kind of access it is ending.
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
  // Only open connections and DNS results are shared between the handles that use this pool.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  share_ = share;
  locks_ = locks;
}

ConnectionPool::~ConnectionPool() {
  // The share goes first, because its clean-up still calls the lock callbacks, which need the
  // ShareLocks. curl refuses to free a share that a handle still uses, so the pool must outlive
  // its transfers.
  curl_share_cleanup(static_cast<CURLSH*>(share_));
  delete static_cast<ShareLocks*>(locks_);
}

// Searches from the back, so when a header occurs more than once the last value wins.
std::optional<std::string> Response::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (iequals(it->first, name)) return it->second;
  return std::nullopt;
}

std::optional<std::string> resolve(const std::string& base, const std::string& reference) {
  global_init();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves it against the first: a base path
  // /a/b with the reference "c" gives /a/c, while an absolute reference replaces the base.
  if (curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

namespace detail {

// curl passes one complete header line per call. Returning anything other than size * n would
// abort the transfer, so lines that are not stored still report their full size.
size_t Hop::on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Hop*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    t->resp_.headers.clear();  // a new response (after 100-continue or a proxy)
    return size * n;
  }
  // The empty line ends a block of headers. A 1xx block is followed by another one, so only a
  // status from 200 up counts as done; finish passes the flag on in its error.
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(t->handle(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) t->headers_done_ = true;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    t->resp_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
  }
  return size * n;
}

// Returning a number other than len makes curl fail with CURLE_WRITE_ERROR. Each early stop
// therefore sets its own flag first, and finish tests the flags to tell the cases apart.
size_t Hop::on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Hop*>(user);
  size_t len = size * n;
  if (t->req_->skip_error_body) {
    long status = 0;
    curl_easy_getinfo(t->handle(), CURLINFO_RESPONSE_CODE, &status);
    // Stops at the first piece of body. finish turns this back into a success, so the caller gets
    // the status and headers with an empty body.
    if (status < 200 || status > 299) {
      t->skipped_ = true;
      return 0;
    }
  }
  // Checked before the bytes are counted or stored, so a chunk that crosses the limit is dropped
  // whole. With max_body 10 and 8 bytes received, 2 more are accepted and 3 more stop the
  // transfer.
  if (t->received_ + len > t->req_->max_body) {
    t->too_large_ = true;
    return 0;
  }
  t->received_ += len;
  // curl reports -1 when no length was announced; total_ then stays empty and the next chunk asks
  // again.
  if (!t->total_) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
      t->total_ = static_cast<uint64_t>(announced);
  }
  if (t->req_->on_chunk && !t->req_->on_chunk(std::string_view(data, len), t->total_)) {
    t->aborted_ = true;
    return 0;
  }
  if (t->req_->keep_body) t->resp_.body.append(data, len);
  return len;
}

// Learns the announced length once the headers are in.
int Hop::on_progress(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Hop*>(user);
  // Zero means the length is not known, and must not overwrite total_.
  if (dltotal > 0) t->total_ = static_cast<uint64_t>(dltotal);
  return 0;
}

// curl calls this once the connection is ready but before the request goes out. before_send
// returns a reason to refuse or nothing; the reason is kept because the abort code cannot carry
// text.
int Hop::on_prereq(void* user, char* remote_ip, char* local_ip, int remote_port, int local_port) {
  auto* t = static_cast<Hop*>(user);
  Connection c{local_ip ? local_ip : "", static_cast<uint16_t>(local_port), remote_ip ? remote_ip : "",
               static_cast<uint16_t>(remote_port)};
  t->refused_ = t->req_->before_send(c);
  return t->refused_ ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Checks the address curl is about to connect to against the pin. The comparison is on binary
// addresses, so different spellings of one IPv6 address still match. An address of another family
// leaves ok false and is refused.
curl_socket_t Hop::open_pinned(void* user, curlsocktype, curl_sockaddr* a) {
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
    // This stays set even if curl then goes on to another address and succeeds, which is why
    // finish also looks at the result code.
    allowed->refused = text;
    return CURL_SOCKET_BAD;
  }
  return socket(a->family, a->socktype, a->protocol);
}

// curl keeps plain pointers to this object, errbuf_, body_ and the two lists, so they are members
// and must live as long as the transfer. url_ is also kept for the finished response.
Hop::Hop(const Request& req, const std::string& url, const std::string& method, const std::string& body,
         const Headers& headers, const std::optional<Pin>& pin, std::chrono::milliseconds left)
    : req_(&req),
      url_(url),
      body_(body),
      handle_(curl_easy_init(), curl_easy_cleanup),
      headers_(nullptr, curl_slist_free_all),
      resolve_(nullptr, curl_slist_free_all) {
  CURL* h = handle_.get();
  // start checks handle() and reports this case, since a constructor here has no error to return.
  if (!h) return;
  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
  // Keeps curl from using signals for timeouts, which would be unsound in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A pinned hop opens its own connection: a pooled one was never checked.
  if (req.pool && !pin)
    curl_easy_setopt(h, CURLOPT_SHARE, req.pool->handle());
  else
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // Each redirect has to pass through Exchange::after and the hop guard, which curl's own
  // following would bypass.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl reads 0 as no time limit at all, so the value is kept at 1 or more.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, left.count())));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  if (req.decode_content) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : headers) hdrs = curl_slist_append(hdrs, fmt::format("{}: {}", k, v).c_str());
  if (!body_.empty() &&
      std::none_of(headers.begin(), headers.end(), [](const auto& kv) { return iequals(kv.first, "Expect"); }))
    hdrs = curl_slist_append(hdrs, "Expect:");
  // curl does not copy the list it is given, so headers_ owns it until the Hop is destroyed.
  headers_.reset(hdrs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // CUSTOMREQUEST changes only the method word; the POST fields make curl send a body. The
    // explicit size lets the body contain zero bytes. curl adds a form Content-Type unless the
    // headers name one.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
  }
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  // Progress calls serve only to learn total_, which nothing but on_chunk receives.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, req.on_chunk ? 0L : 1L);
  if (req.before_send) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
  }
  if (req.no_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (pin) {
    // Builds curl's resolve entry, for example host:443:A,[B] for an IPv4 address A and an IPv6
    // address B. Text that is neither is skipped without clearing first, so no stray comma
    // appears.
    std::string entry = fmt::format("{}:{}:", pin->host, pin->port);
    bool first = true;
    for (const auto& a : pin->addresses) {
      in_addr v4{};
      in6_addr v6{};
      if (inet_pton(AF_INET, a.c_str(), &v4) == 1) {
        allowed_.v4.push_back(v4);
        entry += (first ? "" : ",") + a;
      } else if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) {
        allowed_.v6.push_back(v6);
        entry += (first ? "[" : ",[") + a + "]";
      } else {
        continue;
      }
      first = false;
    }
    // A host in brackets is an IPv6 literal and needs no look-up; open_pinned still checks its
    // address.
    if (!pin->host.empty() && pin->host[0] != '[') {
      resolve_.reset(curl_slist_append(nullptr, entry.c_str()));
      curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_.get());
    }
    // If no address of the pin could be parsed, allowed_ is empty and every socket is refused.
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_pinned);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &allowed_);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
}

// Call once, after the transfer: it moves the response out. The flags come before rc because a
// stop by a callback looks like a plain curl failure.
Result<Response, Error> Hop::finish(CURLcode rc) {
  if (too_large_)
    return tl::unexpected(
        Error{ErrorKind::TooLarge, fmt::format("the response is larger than {} bytes", req_->max_body)});
  if (aborted_) return tl::unexpected(Error{ErrorKind::Aborted, "the download was stopped"});
  if (refused_) return tl::unexpected(Error{ErrorKind::Refused, *refused_});
  if (!allowed_.refused.empty() && rc != CURLE_OK)
    return tl::unexpected(Error{ErrorKind::Connect, fmt::format("connection to {} is not allowed", allowed_.refused)});
  // Only the write error caused by on_body is forgiven; a timeout, for instance, is still
  // reported.
  if (skipped_ && rc == CURLE_WRITE_ERROR) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    // errbuf_ holds curl's detailed message, but may be empty, and then the general text for the
    // code is used.
    std::string msg = errbuf_[0] ? errbuf_ : curl_easy_strerror(rc);
    ErrorKind kind = rc == CURLE_OPERATION_TIMEDOUT                                    ? ErrorKind::Timeout
                     : rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL   ? ErrorKind::InvalidUrl
                     : rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ? ErrorKind::Connect
                                                                                       : ErrorKind::Other;
    if (kind == ErrorKind::Timeout) msg = "the request timed out";
    return tl::unexpected(Error{kind, msg, headers_done_});
  }
  curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &resp_.status);
  resp_.url = url_;
  return std::move(resp_);
}

// One deadline covers the whole chain: with a timeout of 30 s, a first hop that takes 20 s leaves
// 10 s for the rest. The copies change from hop to hop, while the request itself is only
// referenced and must outlive this object.
Exchange::Exchange(const Request& req)
    : req_(req),
      deadline_(std::chrono::steady_clock::now() + req.timeout),
      url_(req.url),
      method_(req.method),
      body_(req.body),
      headers_(req.headers),
      visited_{req.url} {}

// On hop 0 the guard rejected the caller's own URL; later it rejected a redirect target, hence the
// different kind.
Error Exchange::guard_error(std::string reason) const {
  return Error{hop_ == 0 ? ErrorKind::Connect : ErrorKind::Redirect, std::move(reason)};
}

Result<std::unique_ptr<Hop>, Error> Exchange::start(const std::optional<Pin>& pin) const {
  // Measured after the guard: its name look-ups spend the same budget.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  // The duration is cut to whole milliseconds, so less than 1 ms left already counts as timed out.
  if (left.count() <= 0) return tl::unexpected(Error{ErrorKind::Timeout, "the request timed out"});
  auto hop = std::make_unique<Hop>(req_, url_, method_, body_, headers_, pin, left);
  if (!hop->handle()) return tl::unexpected(Error{ErrorKind::Other, "could not start a request"});
  return hop;
}

// Every check comes before the first change of state, so an error leaves the exchange as it was.
Result<std::optional<Response>, Error> Exchange::after(Response resp) {
  // With max_redirects 0 the redirect itself is the final response, not an error.
  if (!is_redirect(resp.status) || req_.max_redirects == 0) return resp;
  auto location = resp.header("Location");
  if (!location) return resp;
  auto target = resolve(url_, *location);
  if (!target)
    return tl::unexpected(Error{ErrorKind::Redirect, fmt::format("invalid redirect location {}", *location)});
  // hop_ counts from zero. With max_redirects 2, hops 0 and 1 may redirect, and a redirect from
  // hop 2 fails because 3 > 2.
  if (hop_ + 1 > req_.max_redirects)
    return tl::unexpected(
        Error{ErrorKind::Redirect, fmt::format("too many redirects (more than {})", req_.max_redirects)});
  if (req_.redirect_policy) {
    if (auto reason = req_.redirect_policy(*target, visited_))
      return tl::unexpected(Error{ErrorKind::Redirect, *reason});
  }
  // 307 and 308 keep the method and body, as do 301 and 302 for methods other than POST.
  if (resp.status == 303 || ((resp.status == 301 || resp.status == 302) && method_ == "POST")) {
    method_ = "GET";
    body_.clear();
  }
  // Credentials never follow a redirect to another origin.
  if (origin_of(*target) != origin_of(url_))
    std::erase_if(headers_, [](const auto& kv) { return is_credential(kv.first); });
  // url_ may change only now, as the origin check above needs the old value. Headers erased there
  // do not return, even if a later hop leads back to the first origin.
  url_ = *target;
  visited_.push_back(url_);
  ++hop_;
  return std::nullopt;
}

}  // namespace detail

Result<Response, Error> fetch(const Request& request) {
  global_init();
  detail::Exchange exchange(request);
  for (;;) {
    std::optional<Pin> pin;
    // The guard runs for each hop, redirect targets included, before any connection is made for
    // it.
    if (request.hop_guard) {
      auto guarded = request.hop_guard(exchange.url(), exchange.hop());
      if (!guarded) return tl::unexpected(exchange.guard_error(guarded.error()));
      pin = std::move(*guarded);
    }
    auto hop = TRY(exchange.start(pin));
    auto resp = TRY(hop->finish(curl_easy_perform(hop->handle())));
    auto final = TRY(exchange.after(std::move(resp)));
    // No value means after has set the URL, method, body and headers for another turn.
    if (final) return std::move(*final);
  }
}

}  // namespace base::http
