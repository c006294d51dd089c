#include "plugins/client.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <charconv>
#include <fstream>
#include <iterator>

#include "base/async_http.h"
#include "base/unicode.h"
#include "base/url.h"
#include "base/utf8.h"
#include "json_read.h"
#include "vexa_client/endpoint.h"

namespace plugins::client {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F can
  // be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("+-./=_~").find(c) != std::string_view::npos;
}

// The owner of the socket 127.0.0.1:{server_port} whose peer is
// 127.0.0.1:{client_port} (IPv4, then v4-mapped IPv6), asked of the kernel's
// socket table by its four-tuple: one lookup, where reading /proc/net/tcp
// formats every socket of the machine. None when the kernel cannot answer
// or knows no such socket.
std::optional<uid_t> diag_uid(uint16_t server_port, uint16_t client_port) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  // Receiving gives up after 200 ms (200000 microseconds), so a silent kernel cannot hang the
  // caller; recv then fails and the result is none.
  struct timeval wait {
    0, 200000
  };
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::optional<uid_t> found;
  for (int family : {AF_INET, AF_INET6}) {
    struct {
      nlmsghdr head;
      inet_diag_req_v2 req;
    } msg{};
    msg.head.nlmsg_len = sizeof msg;
    msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag this asks for the one socket matching the id below, not a listing.
    msg.head.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = static_cast<uint8_t>(family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so the request excludes no TCP state.
    msg.req.idiag_states = ~0u;
    // Source is the server's port because the wanted socket is the server's end. Swapping the two
    // ports would find the client's own end and report the client's uid.
    msg.req.id.idiag_sport = htons(server_port);
    msg.req.id.idiag_dport = htons(client_port);
    // The no-cookie value tells the kernel to match on addresses and ports alone, as the socket's
    // cookie is not known here.
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (family == AF_INET) {
      msg.req.id.idiag_src[0] = msg.req.id.idiag_dst[0] = loopback;
    } else {
      msg.req.id.idiag_src[2] = msg.req.id.idiag_dst[2] = htonl(0xffff);
      msg.req.id.idiag_src[3] = msg.req.id.idiag_dst[3] = loopback;
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // Failures of the socket itself leave the loop by break, not return, so that the descriptor is
    // still closed below.
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) break;
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) break;
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    // An error message, such as the one for no matching socket, has another type, so the search
    // goes on with the next family.
    if (!NLMSG_OK(h, static_cast<size_t>(n)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    auto* reply = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
    // The answer counts only if it names the same two ports, in the same direction, as the
    // question.
    if (ntohs(reply->id.idiag_sport) != server_port || ntohs(reply->id.idiag_dport) != client_port) continue;
    found = reply->idiag_uid;
    break;
  }
  ::close(fd);
  return found;
}

// Reads to end of stream without asking for a size, since /proc files report none. A file that
// cannot be opened gives an empty string, in which server_end_uid() finds no row.
std::string read_proc(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "ADDR:PORT" of a /proc/net/tcp row: the port, and whether ADDR is loopback.
std::optional<std::pair<uint16_t, bool>> endpoint_of(std::string_view field) {
  auto colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view addr = field.substr(0, colon);
  unsigned port = 0;
  for (char c : field.substr(colon + 1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Adds one hex digit; c | 0x20 lowers a letter so that A-F and a-f count alike. For "1F90"
    // port goes 1, 31, 505, 8080.
    port = port * 16 +
           static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
    // Checked after each digit, so a long field is rejected before port could overflow.
    if (port > 0xFFFF) return std::nullopt;
  }
  // The kernel prints each 32-bit word in host (little-endian) order: 127.x.y.z ends in 7F.
  bool loopback =
      (addr.size() == 8 && addr.substr(6) == "7F") ||
      (addr.size() == 32 && (addr == "00000000000000000000000001000000" ||
                             (addr.substr(0, 24) == "0000000000000000FFFF0000" && addr.substr(30) == "7F")));
  return std::pair{static_cast<uint16_t>(port), loopback};
}

bool blank(std::string_view body) {
  return body.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

PluginError too_large(const std::string& id, size_t cap) {
  return PluginError::contract(fmt::format("{}: response larger than {} bytes", id, cap));
}

}  // namespace

// The length limits and the character set hold for any Token made here. The set has no spaces,
// line breaks or control characters, so prepare() can put the text into a header line as it is.
std::optional<Token> Token::parse(std::string_view text) {
  if (text.size() < 16 || text.size() > 512) return std::nullopt;
  for (char c : text)
    if (!is_token_char(c)) return std::nullopt;
  return Token(std::string(text));
}

// pair_complete() appends the id to a URL path. Letters, digits, '_' and '-' leave no '/', '?',
// '%' or '.' that could change which path is requested.
bool valid_pairing_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

bool valid_code(std::string_view code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

// Makes text from a plugin fit for a one-line message: drops the control characters U+0000-U+001F
// and U+007F-U+009F, then trims the ends. The limit is 300 kept characters, not bytes, and dropped
// ones do not count; trimming comes last, so the result may be shorter.
std::string clean_message(std::string_view text) {
  std::string kept;
  size_t count = 0;
  for (size_t i = 0; i < text.size() && count < 300;) {
    // Works by decoded character, so the cut at 300 falls between characters and never inside a
    // multi-byte sequence.
    auto step = base::utf8::decode(text, i);
    if (!(step.c <= 0x1F || (step.c >= 0x7F && step.c <= 0x9F))) {
      kept.append(text.substr(i, step.len));
      ++count;
    }
    i += step.len;
  }
  return std::string(base::unicode::trim(kept));
}

// Reads the error object of a non-2xx reply. An absent "error" becomes an empty string, but a
// field that fails to read discards the whole object; error() then goes by the status alone.
std::optional<ErrorWire> read_error_wire(std::string_view body) {
  auto doc = base::json::parse_strict(body);
  if (!doc) return std::nullopt;
  base::json::Reader r(*doc);
  if (!r.expect_object()) return std::nullopt;
  auto error = json_read::get_or<std::string>(r, "error", "");
  auto message = r.get_opt<std::string>("message");
  auto needed = r.get_opt<std::string>("needed");
  auto attempts = r.get_opt<uint32_t>("attempts_left");
  auto retry = r.get_opt<uint64_t>("retry_after_ms");
  if (!error || !message || !needed || !attempts || !retry) return std::nullopt;
  return ErrorWire{*error, *message, *needed, *attempts, *retry};
}

std::optional<std::string> Reply::header(std::string_view name) const {
  // Searches from the back, so the last of several headers with the same name wins; image() picks
  // its Content-Type the same way.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (iequals(it->first, name)) return it->second;
  return std::nullopt;
}

// Finds the uid in the text of /proc/net/tcp or tcp6, the fallback for when diag_uid() has no
// answer. A row matches if its local end is loopback on server_port and its remote port is
// client_port, which is the server's view of the connection. Rows that do not parse are skipped.
std::optional<uid_t> server_end_uid(std::string_view table, uint16_t server_port, uint16_t client_port) {
  size_t pos = table.find('\n');  // the header row
  // pos sits on the newline before the next row. On the last row end is npos, which ends the loop;
  // a table without a newline has no rows and never enters it.
  while (pos != std::string_view::npos && pos < table.size()) {
    size_t end = table.find('\n', pos + 1);
    std::string_view line =
        table.substr(pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
    pos = end;
    std::vector<std::string_view> f;
    // Runs of spaces count as one separator, because the kernel pads its columns. Eight fields
    // suffice: 1 is the local address, 2 the remote one and 7 the uid.
    for (size_t i = 0; i < line.size() && f.size() < 8;) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      if (j > i) f.push_back(line.substr(i, j - i));
      i = j;
    }
    if (f.size() < 8) continue;
    auto local = endpoint_of(f[1]);
    auto remote = endpoint_of(f[2]);
    if (!local || !remote || !local->second || local->first != server_port || remote->first != client_port) continue;
    uid_t uid = 0;
    auto [p, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    // The whole field must be a number; trailing characters disqualify the row.
    if (ec == std::errc() && p == f[7].data() + f[7].size()) return uid;
  }
  return std::nullopt;
}

// The constructor and the pool may throw; callers get a storage error instead of an exception.
PResult<std::shared_ptr<HttpClient>> HttpClient::create(uid_t uid) {
  try {
    return std::shared_ptr<HttpClient>(new HttpClient(std::make_shared<base::http::ConnectionPool>(), uid));
  } catch (const std::exception& e) {
    return tl::unexpected(PluginError::storage(fmt::format("http client: {}", e.what())));
  }
}

PResult<std::shared_ptr<HttpClient>> http_client() {
  return HttpClient::create(geteuid());
}

base::http::Request HttpClient::prepare(std::string method, std::string url) const {
  base::http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = {{"User-Agent", std::string(kUserAgent)}};
  r.timeout = kRequestDeadline;
  r.connect_timeout = kConnectTimeout;
  // Following a redirect or using a proxy could carry the request, and its token, away from the
  // loopback address that url() has checked.
  r.max_redirects = 0;
  r.no_proxy = true;
  r.decode_content = false;
  r.pool = pool_;
  // Any local user can listen on a free port, so the port number alone does not prove who answers.
  // A returned text refuses the request, and nullopt lets it go ahead. The connection's remote
  // port is the server's and its local port is ours.
  r.before_send = [uid = uid_](const base::http::Connection& c) -> std::optional<std::string> {
    if (auto owner = diag_uid(c.remote_port, c.local_port)) {
      if (*owner == uid) return std::nullopt;
      return fmt::format("port {} is served by another user", c.remote_port);
    }
    // Reached only when the kernel query gave no owner; an owner it did give is final. If neither
    // table has the connection, the request is refused too.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
      if (auto owner = server_end_uid(read_proc(table), c.remote_port, c.local_port)) {
        if (*owner == uid) return std::nullopt;
        break;
      }
    return fmt::format("port {} is served by another user", c.remote_port);
  };
  return r;
}

// Joins path to the plugin's base address and checks the result, because resolving a path can
// yield another host or port. Such a path is a contract error, so no request is built for it.
PResult<std::string> PluginClient::url(std::string_view path) const {
  auto joined = vexa_client::endpoint::resolve_raw(fmt::format("http://127.0.0.1:{}", port_), path);
  if (!joined) return tl::unexpected(PluginError::contract(joined.error().message()));
  if (joined->host() != "127.0.0.1" || joined->port_or_default() != std::optional<uint16_t>(port_))
    return tl::unexpected(PluginError::contract(fmt::format("{} does not stay on loopback", path)));
  return joined->href();
}

PResult<base::http::Request> PluginClient::prepare(std::string method, std::string_view path,
                                                   const std::optional<Token>& token) const {
  auto address = TRY(url(path));
  auto r = http_->prepare(std::move(method), std::move(address));
  if (token) r.headers.emplace_back("Authorization", "Bearer " + token->text());
  return r;
}

// Fixed texts stand in for the transport's own messages, except for Refused, whose message is
// passed on.
PluginError PluginClient::unreachable(const base::http::Error& failure) const {
  using base::http::ErrorKind;
  switch (failure.kind) {
    case ErrorKind::Timeout:
      return PluginError::unreachable(id_, "timed out");
    case ErrorKind::Connect:
      return PluginError::unreachable(id_, "connection refused");
    case ErrorKind::Refused:
      return PluginError::unreachable(id_, failure.message);
    default:
      return PluginError::unreachable(id_, "request failed");
  }
}

PluginError PluginClient::error(uint16_t status, std::string_view body, bool token_rule) const {
  ErrorWire wire = read_error_wire(body).value_or(ErrorWire{});
  // A 401 means a bad token only if the plugin gives no code or says token_invalid; with another
  // code it stays an ordinary plugin error. Callers pass token_rule as false when a 401 cannot be
  // about a token.
  if (token_rule && status == 401 && (wire.error.empty() || wire.error == "token_invalid"))
    return PluginError::token_invalid(id_);
  // With no code in the body, status 503 gives "http_503", and the message falls back to the code
  // when it is absent or empty after cleaning.
  std::string code = wire.error.empty() ? fmt::format("http_{}", status) : clean_message(wire.error);
  std::string message = wire.message ? clean_message(*wire.message) : std::string();
  if (message.empty()) message = code;
  return PluginError::plugin(status, std::move(code), std::move(message), std::move(wire.needed), wire.attempts_left,
                             wire.retry_after_ms);
}

// Common path of the one-shot calls; cap bounds the body. A Reply is returned only for 2xx, so
// callers need not look at the status again.
asio::awaitable<PResult<Reply>> PluginClient::send(base::http::Request request, size_t cap, bool token_rule) const {
  request.max_body = cap;
  auto r = co_await base::http::fetch_async(std::move(request));
  if (!r) {
    const auto& e = r.error();
    if (e.kind == base::http::ErrorKind::TooLarge) {
      // Too much data in a 2xx reply breaks the contract. In an error reply the status still tells
      // enough, so it is reported without the body.
      if (e.status >= 200 && e.status <= 299) co_return tl::unexpected(too_large(id_, cap));
      co_return tl::unexpected(error(static_cast<uint16_t>(e.status), "", token_rule));  // over the error-body cap
    }
    co_return tl::unexpected(unreachable(e));
  }
  auto status = static_cast<uint16_t>(r->status);
  if (status < 200 || status > 299) {
    // cap may be larger than kErrorBodyCap, so the error limit is applied here separately; an
    // oversized body is ignored whole, not cut.
    std::string_view body = r->body.size() > kErrorBodyCap ? std::string_view() : std::string_view(r->body);
    co_return tl::unexpected(error(status, body, token_rule));
  }
  co_return Reply{status, std::move(r->headers), std::move(r->body)};
}

asio::awaitable<PResult<base::json::Json>> PluginClient::request(std::string method, std::string path, Query query,
                                                                 std::optional<base::json::Json> body,
                                                                 Token token) const {
  // method is copied, not moved, because it is compared again below.
  auto prepared = prepare(method, path, token);
  auto req = CO_TRY(std::move(prepared));
  if (!query.empty()) req.url += "?" + base::url::serialize_form(query);
  if (method == "POST") {
    // A POST always carries a JSON body, {} if none was given; for other methods body is ignored.
    req.body = base::json::dump(base::json::sorted(body ? *body : base::json::Json::object()));
    req.headers.emplace_back("Content-Type", "application/json");
  }
  auto sent = co_await send(std::move(req), kJsonReplyCap);
  auto reply = CO_TRY(std::move(sent));
  // An empty or whitespace-only reply is a valid answer and becomes JSON null, since the parser
  // would reject it.
  if (blank(reply.body)) co_return base::json::Json(nullptr);
  auto value = base::json::parse(reply.body);
  if (!value) co_return tl::unexpected(PluginError::contract(fmt::format("{}: response is not JSON", id_)));
  co_return std::move(*value);
}

asio::awaitable<PResult<std::string>> PluginClient::manifest() const {
  auto prepared = prepare("GET", "/.well-known/vexa.json", std::nullopt);
  auto req = CO_TRY(std::move(prepared));
  auto sent = co_await send(std::move(req), kManifestCap);
  auto reply = CO_TRY(std::move(sent));
  co_return std::move(reply.body);
}

asio::awaitable<PResult<PairBegin>> PluginClient::pair_begin(std::vector<std::string> scopes,
                                                             std::string version) const {
  auto prepared = prepare("POST", "/vexa/v1/pair", std::nullopt);
  auto req = CO_TRY(std::move(prepared));
  base::json::Json body = {{"client", "orvane"}, {"client_version", version}, {"scopes", scopes}};
  req.body = base::json::dump(base::json::sorted(body));
  req.headers.emplace_back("Content-Type", "application/json");
  auto sent = co_await send(std::move(req), kPairReplyCap);
  auto reply = CO_TRY(std::move(sent));
  // TRY returns from the enclosing function, which a coroutine cannot do with a plain return, so
  // the parsing sits in a lambda and its error is wrapped once below.
  auto read = [&]() -> base::Result<PairBegin> {
    auto doc = TRY(base::json::parse_strict(reply.body));
    base::json::Reader r(doc);
    TRY(r.expect_object("struct PairBegin"));
    PairBegin out;
    out.pairing_id = TRY(r.get<std::string>("pairing_id"));
    out.expires_in = TRY(r.get<uint64_t>("expires_in"));
    return out;
  };
  auto begun = read();
  if (!begun)
    co_return tl::unexpected(PluginError::contract(fmt::format("{}: pairing answer: {}", id_, begun.error())));
  // Checked on receipt, as the id later becomes part of a request path.
  if (!valid_pairing_id(begun->pairing_id))
    co_return tl::unexpected(PluginError::contract(fmt::format("{}: invalid pairing_id", id_)));
  co_return std::move(*begun);
}

// Bad input is rejected before any request is sent. The answer must hold a token that
// Token::parse() accepts.
asio::awaitable<PResult<PairGranted>> PluginClient::pair_complete(std::string pairing_id, std::string code) const {
  if (!valid_pairing_id(pairing_id)) co_return tl::unexpected(PluginError::pairing("invalid pairing id"));
  if (!valid_code(code)) co_return tl::unexpected(PluginError::pairing("the code is six digits"));
  auto prepared = prepare("POST", "/vexa/v1/pair/" + pairing_id, std::nullopt);
  auto req = CO_TRY(std::move(prepared));
  req.body = base::json::dump(base::json::Json{{"code", code}});
  req.headers.emplace_back("Content-Type", "application/json");
  // No token exists yet, so a 401 here concerns the pairing itself; false keeps error() from
  // reporting token_invalid.
  auto sent = co_await send(std::move(req), kPairReplyCap, false);
  auto reply = CO_TRY(std::move(sent));
  auto malformed = [&] {
    return tl::unexpected(PluginError::contract(fmt::format("{}: malformed pairing answer", id_)));
  };
  auto doc = base::json::parse_strict(reply.body);
  if (!doc) co_return malformed();
  base::json::Reader r(*doc);
  auto token = r.get<std::string>("token");
  auto scopes = json_read::get_or<std::vector<std::string>>(r, "scopes", {});
  auto instance = r.get_opt<std::string>("plugin_instance_id");
  if (!r.expect_object() || !token || !scopes || !instance) co_return malformed();
  auto parsed = Token::parse(*token);
  if (!parsed)
    co_return tl::unexpected(PluginError::contract(fmt::format("{}: the plugin issued an unusable token", id_)));
  co_return PairGranted{std::move(*parsed), std::move(*scopes), std::move(*instance)};
}

asio::awaitable<PResult<void>> PluginClient::unpair(Token token) const {
  auto prepared = prepare("DELETE", "/vexa/v1/pair", token);
  auto req = CO_TRY(std::move(prepared));
  req.keep_body = false;
  // Only the status matters for the result, so each piece of the body is dropped as it arrives.
  req.on_chunk = [](std::string_view, std::optional<uint64_t>) { return true; };
  auto sent = co_await send(std::move(req), kErrorBodyCap);
  CO_TRY_VOID(sent);
  co_return PResult<void>{};
}

// State shared by the fetch callbacks, which write, and by events() and next(), which read. The
// completion handler and the EventStream each own a reference, so it outlives whichever ends
// first.
struct EventStream::Shared {
  explicit Shared(const asio::any_io_executor& ex) : signal(ex, 1) {}
  // Wakes a waiter; a wake already pending is enough.
  void wake() { signal.try_send(asio::error_code{}, 0); }

  std::mutex mu;  // guards what follows
  // 0 until the headers have arrived; on_chunk uses it to tell stream bytes from an error body.
  long status = 0;
  std::string pending;  // stream bytes not yet taken
  std::string error_body;
  bool error_too_large = false;
  // Set when the reader fell behind and pending would have passed kStreamBacklog.
  bool overflow = false;
  // Set by the completion handler whether the fetch succeeded or failed; nothing is added to
  // pending afterwards.
  bool finished = false;
  std::optional<base::http::Error> failure;

  // Capacity 1 makes a wake sticky: one sent between a reader's check and its wait is kept, not
  // lost.
  asio::experimental::concurrent_channel<void(asio::error_code, int)> signal;
  asio::cancellation_signal cancel;
};

namespace {

// Waits until `ready()` (checked under the lock) holds; false when `until` passed first.
template <class Ready>
asio::awaitable<bool> wait_for(EventStream::Shared& s, std::chrono::steady_clock::time_point until, Ready ready) {
  using namespace asio::experimental::awaitable_operators;
  // A wake says only that something changed, so each round checks ready() again. It is checked
  // before the clock, so a condition that holds wins even when the deadline has passed.
  for (;;) {
    {
      // The lock ends with this block; held across the wait, it would block the callbacks that
      // make ready() true.
      std::lock_guard lock(s.mu);
      if (ready()) co_return true;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= until) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, until - now);
    // Whichever finishes first cancels the other. as_tuple turns that cancellation into a value,
    // which would otherwise be thrown.
    co_await (s.signal.async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
              timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  }
}

}  // namespace

// Cancels the fetch if it is still running. The completion handler holds its own reference to the
// shared state, so late callbacks do not touch freed memory.
EventStream::~EventStream() {
  shared_->cancel.emit(asio::cancellation_type::terminal);
}

// Returns the bytes gathered since the last call, an empty optional at a normal end, or an error.
// Network pieces are not kept apart: "ab" and "cd" arriving between two calls come out as "abcd".
// The idle limit starts anew with each call.
asio::awaitable<PResult<std::optional<std::string>>> EventStream::next(std::chrono::milliseconds idle) {
  auto& s = *shared_;
  bool came =
      co_await wait_for(s, std::chrono::steady_clock::now() + idle, [&] { return !s.pending.empty() || s.finished; });
  if (!came) co_return tl::unexpected(PluginError::unreachable(id_, "timed out"));
  std::lock_guard lock(s.mu);
  // Bytes come before any end or failure, so what arrived ahead of a broken connection is still
  // delivered; the next call reports the reason.
  if (!s.pending.empty()) co_return std::optional<std::string>(std::exchange(s.pending, {}));
  if (s.overflow) co_return tl::unexpected(PluginError::unreachable(id_, "request failed"));
  if (s.failure) {
    // A throwaway client, made only to reuse the mapping of errors; unreachable() reads nothing
    // but the id, so the null HttpClient is not touched.
    auto e = PluginClient(id_, nullptr, 0).unreachable(*s.failure);
    co_return tl::unexpected(std::move(e));
  }
  co_return std::optional<std::string>();
}

asio::awaitable<PResult<std::shared_ptr<EventStream>>> PluginClient::events(std::string path, Token token) const {
  auto prepared = prepare("GET", path, token);
  auto req = CO_TRY(std::move(prepared));
  req.headers.emplace_back("Accept", "text/event-stream");
  req.headers.emplace_back("Cache-Control", "no-cache");
  req.timeout = std::chrono::hours(24 * 365 * 10);  // open as long as the plugin keeps it
  // The total length of a stream has no bound; kStreamBacklog limits the bytes not yet taken
  // instead.
  req.max_body = std::numeric_limits<size_t>::max();
  req.keep_body = false;
  auto ex = co_await asio::this_coro::executor;
  auto shared = std::make_shared<EventStream::Shared>(ex);
  req.on_headers = [s = shared.get()](long status, const base::http::Headers&) {
    std::lock_guard lock(s->mu);
    s->status = status;
    s->wake();
    return true;
  };
  req.on_chunk = [s = shared.get()](std::string_view piece, std::optional<uint64_t>) {
    std::lock_guard lock(s->mu);
    if (s->status < 200 || s->status > 299) {
      // error_too_large stays set once a piece would pass the cap, and returning false ends the
      // transfer.
      if (s->error_body.size() + piece.size() > kErrorBodyCap) s->error_too_large = true;
      if (!s->error_too_large) s->error_body.append(piece);
      return !s->error_too_large;
    }
    // A piece that does not fit is refused whole and the stream stops, rather than going on with a
    // gap in it.
    if (s->pending.size() + piece.size() > kStreamBacklog) {
      s->overflow = true;
      s->wake();
      return false;
    }
    s->pending.append(piece);
    s->wake();
    return true;
  };
  // The callbacks point into `shared`; the completion keeps it alive to the end.
  asio::co_spawn(
      ex, base::http::fetch_async(std::move(req)),
      asio::bind_cancellation_slot(
          shared->cancel.slot(), [shared](std::exception_ptr, base::Result<base::http::Response, base::http::Error> r) {
            std::lock_guard lock(shared->mu);
            shared->finished = true;
            if (!r) shared->failure = r.error();
            shared->wake();
          }));
  // Made before the first wait, so that each early return below destroys it and thereby cancels
  // the fetch.
  auto stream = std::make_shared<EventStream>(id_, shared);
  auto& s = *shared;
  auto head_by = std::chrono::steady_clock::now() + kStreamHeadDeadline;
  if (!co_await wait_for(s, head_by, [&] { return s.status != 0 || s.finished; }))
    co_return tl::unexpected(PluginError::unreachable(id_, "timed out"));  // dropping the stream closes it
  long status;
  {
    std::lock_guard lock(s.mu);
    if (s.status == 0) co_return tl::unexpected(unreachable(*s.failure));
    status = s.status;
  }
  if (status >= 200 && status <= 299) co_return stream;
  // An error reply: its body, up to the error-body cap, within the same bound.
  bool whole = co_await wait_for(s, head_by, [&] { return s.finished; });
  // The lock is held through error() because body is a view into error_body, to which on_chunk may
  // still append if the wait timed out. In that case, or over the cap, the status alone makes the
  // error.
  std::lock_guard lock(s.mu);
  std::string_view body = whole && !s.error_too_large ? std::string_view(s.error_body) : std::string_view();
  co_return tl::unexpected(error(static_cast<uint16_t>(status), body));
}

// Compares exactly, so the type must be in lower case and without parameters, as image_type_of()
// delivers it.
bool is_image_type(std::string_view t) {
  for (std::string_view ok : {"image/png", "image/gif", "image/jpeg", "image/webp", "image/avif", "image/svg+xml"})
    if (t == ok) return true;
  return false;
}

// Reduces a Content-Type value to a listed image type: "Image/PNG; q=1" becomes "image/png". A
// control or non-ASCII byte anywhere, even in the parameters, rejects the value; a tab is allowed.
std::optional<std::string> image_type_of(std::string_view content_type) {
  for (unsigned char c : content_type)
    if ((c < 0x20 || c > 0x7E) && c != '\t') return std::nullopt;
  std::string media(base::unicode::trim(content_type.substr(0, content_type.find(';'))));
  for (auto& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!is_image_type(media)) return std::nullopt;
  return media;
}

asio::awaitable<PResult<Image>> PluginClient::image(Token token, std::string path, size_t cap,
                                                    std::chrono::milliseconds deadline) const {
  auto prepared = prepare("GET", path, token);
  auto req = CO_TRY(std::move(prepared));
  // The caller can shorten the usual deadline but not extend it.
  req.timeout = std::min(deadline, kRequestDeadline);
  // The type is checked on the headers: a reply that is not an image is not read.
  struct Seen {
    std::optional<std::string> type;
    bool not_image = false;
  };
  auto seen = std::make_shared<Seen>();
  req.on_headers = [seen](long status, const base::http::Headers& headers) {
    // Error replies pass unchecked, so that send() can read their body, which is not an image.
    if (status < 200 || status > 299) return true;
    std::optional<std::string> value;
    for (const auto& [k, v] : headers)
      if (iequals(k, "Content-Type")) value = v;
    auto media = value ? image_type_of(*value) : std::nullopt;
    if (!media) {
      seen->not_image = true;
      return false;
    }
    seen->type = std::move(media);
    return true;
  };
  auto sent = co_await send(std::move(req), cap);
  // Tested before sent: stopping in on_headers makes the fetch end early, and its error would
  // otherwise hide the real reason.
  if (seen->not_image) co_return tl::unexpected(PluginError::contract(fmt::format("{}: cover is not an image", id_)));
  auto reply = CO_TRY(std::move(sent));
  // type is set here, because a Reply means a 2xx status and on_headers lets that through only
  // with an accepted type.
  co_return Image{std::move(*seen->type), std::move(reply.body)};
}

}  // namespace plugins::client
