/*
 * Carries a local connection over a Unix socket and guards its start with a one-line JSON
 * handshake. The serving side calls prepare_dir before write_token and bind, since both create
 * files in that directory; accept then filters peers by user id and accept_handshake by protocol
 * version, token and an optional callback. The connecting side mirrors this with checks on the
 * directory and the peer before it sends the token it read. Files the server creates are recorded
 * in a map guarded by a mutex, and cleanup consults it so that it removes just what this process
 * put there.
 */
#include "devtools/transport.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/unicode.h"

namespace devtools::transport {
namespace {

using namespace asio::experimental::awaitable_operators;
using base::json::Json;

std::error_code last_error() {
  return {errno, std::system_category()};
}

tl::unexpected<TransportError> io_fail(const std::error_code& ec) {
  return tl::unexpected(TransportError::io(ec));
}
tl::unexpected<TransportError> io_fail(std::string text) {
  return tl::unexpected(TransportError::io(std::move(text)));
}

// Files created by this process, by path. Each entry holds a descriptor on
// the file it created, so the inode stays allocated and its number cannot be
// reused by a file that someone else puts at the same path.
struct Created {
  int fd;
  dev_t dev;
  ino_t ino;
};
// Guards the map below. forget_locked expects its caller to hold it, because a std::mutex cannot
// be locked twice by the same thread.
std::mutex created_mutex;
std::map<std::string, Created>& created_files() {
  static std::map<std::string, Created> files;
  return files;
}
// Builds the key from text alone: a relative path is joined to the current directory and dot
// segments are folded, without following links. So /a/b/../token and /a/token share an entry, and
// a relative path finds its entry only while the working directory is unchanged.
std::string key_of(const fs::path& p) {
  std::error_code ec;
  auto abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal().string();
}
void forget_locked(const std::string& key) {
  auto it = created_files().find(key);
  if (it == created_files().end()) return;
  ::close(it->second.fd);
  created_files().erase(it);
}
// Takes over `fd` (a descriptor on the created file).
void remember(const fs::path& p, int fd) {
  struct stat st {};
  // A negative descriptor means the caller could not get one. The file then goes unrecorded and
  // cleanup will leave it in place.
  if (fd < 0) return;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  std::lock_guard lock(created_mutex);
  auto key = key_of(p);
  // A second file created at the same path replaces the entry, and the old descriptor has to be
  // closed first or it would leak.
  forget_locked(key);
  created_files()[key] = Created{fd, st.st_dev, st.st_ino};
}

// Whole seconds print without a fraction: 10000 ms gives 10 and 1500 ms gives 1.5.
std::string seconds_text(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) return fmt::format("{}", t.count() / 1000);
  return fmt::format("{:.1f}", static_cast<double>(t.count()) / 1000.0);
}

// One reply line, read one byte at a time so nothing past it is consumed.
asio::awaitable<Result<std::string>> read_reply_line(Socket& stream) {
  std::string line;
  char byte = 0;
  for (;;) {
    std::error_code ec;
    size_t n = co_await stream.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
    // End of stream is a failure even when part of a line has arrived; the partial text is
    // dropped.
    if (ec == asio::error::eof || (!ec && n == 0))
      co_return io_fail("Orvane closed the connection during the handshake");
    if (ec) co_return io_fail(ec);
    if (byte == '\n') co_return line;
    line += byte;
    // The test comes after the append and the newline is not counted, so a line of exactly
    // kHandshakeCap bytes still passes.
    if (line.size() > kHandshakeCap) co_return io_fail("handshake reply too long");
  }
}

}  // namespace

// ---- records ----

DevPaths DevPaths::in(const fs::path& dir) {
  return DevPaths{dir, dir / "mcp.sock", dir / "token"};
}

std::optional<DevPaths> DevPaths::default_location() {
  // A non-empty variable wins and is used as the directory itself, with nothing appended. An empty
  // one counts as unset.
  if (const char* d = std::getenv("ORVANE_DEV_DIR"); d && *d) return in(fs::path(d));
  if (auto data = base::paths::data_dir()) return in(*data / "orvane" / "dev");
  return std::nullopt;
}

TransportError TransportError::path_too_long(const fs::path& path) {
  return TransportError(Kind::PathTooLong, path.string(), path.native().size());
}

std::string TransportError::display() const {
  switch (kind_) {
    case Kind::Io:
    case Kind::Setup:
      return detail_;
    case Kind::PathTooLong:
      return fmt::format("the socket path is too long for a Unix socket ({} bytes): {}", length_, detail_);
    case Kind::Auth:
      return fmt::format("authentication failed: {}", detail_);
    case Kind::Unsupported:
      return "Developer mode MCP is not supported on this platform";
  }
  return detail_;
}

std::string hello_line(const Hello& hello) {
  // The token goes through the JSON serializer so that a quote or newline in it is escaped and the
  // message stays on one line. The replace handler substitutes invalid UTF-8, where the default
  // handler would throw.
  return fmt::format("{{\"orvane_dev_mcp\":{},\"token\":{}}}\n", hello.orvane_dev_mcp,
                     Json(hello.token).dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string reply_line(const HelloReply& reply) {
  if (!reply.error) return reply.ok ? "{\"ok\":true}\n" : "{\"ok\":false}\n";
  return fmt::format("{{\"ok\":{},\"error\":{}}}\n", reply.ok ? "true" : "false",
                     Json(*reply.error).dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<Hello> parse_hello(std::string_view line) {
  auto parsed = base::json::parse(line);
  if (!parsed) return std::nullopt;
  const Json* version = nullptr;
  const Json* token = nullptr;
  if (parsed->is_object()) {
    auto v = parsed->find("orvane_dev_mcp");
    auto t = parsed->find("token");
    if (v == parsed->end() || t == parsed->end()) return std::nullopt;
    version = &*v;
    token = &*t;
  } else if (parsed->is_array() && parsed->size() == 2) {
    // The positional form is equivalent: [1,"abc"] reads like {"orvane_dev_mcp":1,"token":"abc"}.
    version = &(*parsed)[0];
    token = &(*parsed)[1];
  } else {
    return std::nullopt;
  }
  // The range is tested before the cast below, which would otherwise narrow 4294967297 to 1.
  // Negative and fractional versions fail the unsigned test.
  if (!version->is_number_unsigned() || version->get<uint64_t>() > UINT32_MAX || !token->is_string())
    return std::nullopt;
  return Hello{static_cast<uint32_t>(version->get<uint64_t>()), token->get<std::string>()};
}

std::optional<HelloReply> parse_hello_reply(std::string_view line) {
  auto parsed = base::json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto ok = parsed->find("ok");
  if (ok == parsed->end() || !ok->is_boolean()) return std::nullopt;
  HelloReply reply{ok->get<bool>(), std::nullopt};
  // A null error counts as absent, but an error of another non-string type makes the whole reply
  // malformed.
  if (auto e = parsed->find("error"); e != parsed->end() && !e->is_null()) {
    if (!e->is_string()) return std::nullopt;
    reply.error = e->get<std::string>();
  }
  return reply;
}

std::string hex(std::string_view bytes) {
  return base::crypto::to_hex(bytes);
}

Result<std::string> new_token() {
  unsigned char buf[32];
  size_t got = 0;
  // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on until all
  // 32 are filled. They become 64 hex digits.
  while (got < sizeof buf) {
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return tl::unexpected(TransportError::setup("the system random number generator failed"));
    got += static_cast<size_t>(n);
  }
  return hex(std::string_view(reinterpret_cast<const char*>(buf), sizeof buf));
}

uint32_t our_uid() {
  return static_cast<uint32_t>(::geteuid());
}

// Two empty strings do not match, so an empty token admits nobody. Lengths are compared up front,
// which means that a wrong length returns early.
bool tokens_match(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  // Differences are collected over the whole length instead of returning at the first one, so the
  // running time does not tell how many leading characters were right. volatile keeps the compiler
  // from turning this into an early exit.
  volatile unsigned char acc = 0;
  for (size_t i = 0; i < a.size(); ++i)
    acc = acc | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return acc == 0;
}

// Moves bytes up to the newline into line and reports how many the caller must drop from its
// buffer. With "ab\ncd" available, line gains "ab", consumed is 3 for the newline as well, and
// "cd" is left for later.
Result<LineStep> line_step(std::string& line, std::string_view available, size_t cap) {
  size_t nl = available.find('\n');
  LineStep step;
  if (nl != std::string_view::npos) {
    line.append(available.substr(0, nl));
    step = {nl + 1, true};
  } else {
    line.append(available);
    step = {available.size(), false};
  }
  // Tested after the append and also for a finished line, so a line over the cap fails even if its
  // newline came in the same chunk.
  if (line.size() > cap) return io_fail("handshake line too long");
  return step;
}

asio::awaitable<Result<std::string>> LineReader::read_line_capped(size_t cap) {
  std::string line;
  for (;;) {
    // The socket is read only once the buffer is used up. What follows the newline stays in
    // buffer_ for the next user of the stream.
    if (buffer_.empty()) {
      char chunk[8192];
      std::error_code ec;
      size_t n = co_await socket_->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::eof || (!ec && n == 0)) co_return io_fail("closed before the handshake");
      if (ec) co_return io_fail(ec);
      buffer_.assign(chunk, n);
    }
    auto step = CO_TRY(line_step(line, buffer_, cap));
    buffer_.erase(0, step.consumed);
    if (step.complete) break;
  }
  // Checked on the whole line, because a multi-byte character may be split between two reads.
  if (!base::unicode::is_valid_utf8(line)) co_return io_fail("handshake is not UTF-8");
  co_return line;
}

// ---- server half ----

Result<void> prepare_dir(const DevPaths& paths) {
  std::error_code ec;
  if (auto parent = paths.dir.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return io_fail(ec);
  }
  // mkdir sets the narrow mode at creation. An existing entry is no error here, since the checks
  // below decide whether it can be used.
  if (::mkdir(paths.dir.c_str(), 0700) != 0 && errno != EEXIST) return io_fail(last_error());
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails the directory test even if it points
  // to a directory.
  if (::lstat(paths.dir.c_str(), &st) != 0) return io_fail(last_error());
  if (!S_ISDIR(st.st_mode))
    return tl::unexpected(TransportError::setup(fmt::format("{} is not a plain directory", paths.dir.string())));
  if (st.st_uid != ::geteuid())
    return tl::unexpected(TransportError::setup(fmt::format("{} is owned by another user", paths.dir.string())));
  // Needed for a directory that existed before, whose mode mkdir did not touch.
  if (::chmod(paths.dir.c_str(), 0700) != 0) return io_fail(last_error());
  if (paths.socket.native().size() > kMaxSocketPathBytes)
    return tl::unexpected(TransportError::path_too_long(paths.socket));
  return {};
}

// Writes a temporary file in the same directory and renames it over the target, so a reader finds
// either the previous token or the complete new one.
Result<void> write_token(const DevPaths& paths, std::string_view token) {
  fs::path tmp = paths.dir / ".token.tmp";
  ::unlink(tmp.c_str());
  // O_EXCL refuses an existing name, which is why a leftover temporary is unlinked just before.
  // The mode applies from creation, so there is no moment when the file is open to other users.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return io_fail(last_error());
  // The error comes in as an argument, so errno has been read before close and unlink can change
  // it.
  auto abandon = [&](std::error_code ec) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return io_fail(ec);
  };
  size_t done = 0;
  // write may take fewer bytes than offered, so the rest is sent again from the new offset.
  while (done < token.size()) {
    ssize_t n = ::write(fd, token.data() + done, token.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(last_error());
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the final name does not end up on contents that
  // never reached the disk.
  if (::fsync(fd) != 0) return abandon(last_error());
  // This duplicate outlives the close below and is later handed to remember. If it cannot be made,
  // the token is still installed but is not recorded as created here.
  int keep = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (::close(fd) != 0) {
    if (keep >= 0) ::close(keep);
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return io_fail(ec);
  }
  if (::rename(tmp.c_str(), paths.token.c_str()) != 0) {
    auto ec = last_error();
    if (keep >= 0) ::close(keep);
    ::unlink(tmp.c_str());
    return io_fail(ec);
  }
  // A rename keeps the inode, so the descriptor taken on the temporary identifies the file under
  // its final name.
  remember(paths.token, keep);
  return {};
}

namespace {
// Whether a process listens on the socket at `path` (a connect succeeds).
bool socket_answers(const fs::path& path) {
  // Leaves room for the terminating zero and keeps the memcpy below within sun_path. The zeroed
  // struct supplies that terminator.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  // A socket file whose process has gone refuses the connection, which is how a stale one is told
  // from a live one.
  bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return live;
}
}  // namespace

Result<Acceptor> bind(const asio::any_io_executor& executor, const DevPaths& paths) {
  struct stat st {};
  if (::lstat(paths.socket.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
      return tl::unexpected(TransportError::setup(fmt::format("{} is not a socket", paths.socket.string())));
    // Only a dead socket is replaced: one that still answers belongs to a running instance.
    if (S_ISSOCK(st.st_mode) && socket_answers(paths.socket))
      return tl::unexpected(
          TransportError::setup(fmt::format("{} is in use by another running Orvane", paths.socket.string())));
    // Binding to an existing name fails, so the leftover has to go first.
    if (::unlink(paths.socket.c_str()) != 0) return io_fail(last_error());
  }
  if (paths.socket.native().size() >= sizeof(sockaddr_un::sun_path))
    return tl::unexpected(TransportError::path_too_long(paths.socket));
  Acceptor acceptor(executor);
  std::error_code ec;
  acceptor.open(asio::local::stream_protocol(), ec);
  if (!ec) acceptor.bind(asio::local::stream_protocol::endpoint(paths.socket.native()), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return io_fail(ec);
  // bind creates the file with a mode that depends on the umask, so it is set explicitly.
  if (::chmod(paths.socket.c_str(), 0600) != 0) {
    // Taken before the acceptor is closed, because closing may overwrite errno.
    auto err = last_error();
    acceptor.close(ec);
    return io_fail(err);
  }
  // A socket file cannot be opened for reading. O_PATH yields a descriptor that merely refers to
  // the inode, which is enough for fstat and for holding on to it.
  remember(paths.socket, ::open(paths.socket.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return acceptor;
}

// The kernel recorded these credentials for the other end, so they do not rest on anything the
// peer sends.
std::optional<uid_t> peer_uid(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

// Reports one of three outcomes: error when accepting failed, refusal when the peer's user differs
// or is unknown, stream otherwise. Keeping the first two apart lets a caller go on accepting after
// a refused peer.
asio::awaitable<Accepted> accept(Acceptor& listener) {
  std::error_code ec;
  Socket stream = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  Accepted out;
  if (ec) {
    out.error = ec;
    co_return out;
  }
  auto uid = peer_uid(stream.native_handle());
  if (uid && *uid == our_uid()) {
    out.stream.emplace(std::move(stream));
    co_return out;
  }
  stream.close(ec);
  out.refusal = uid ? fmt::format("peer uid Some({})", *uid) : std::string("peer uid None");
  co_return out;
}

asio::awaitable<Result<Admitted>> accept_handshake(Socket stream, const SocketToken& token, Admit admit,
                                                   std::chrono::milliseconds timeout) {
  LineReader reader(stream);
  asio::steady_timer timer(stream.get_executor());
  timer.expires_after(timeout);
  std::error_code timer_ec;
  // The first to finish decides and the other is cancelled: index 0 is the line, index 1 the
  // timer. Errors are redirected into values, so a failed read also ends the wait.
  auto got = co_await (reader.read_line_capped(kHandshakeCap) ||
                       timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  // The first failing test sets the reason, and no reason means admission. The callback comes
  // last, so it is not asked about a peer that lacks the right token.
  std::optional<std::string> reason;
  if (got.index() == 1) {
    reason = fmt::format("no handshake within {} s", seconds_text(timeout));
  } else if (auto& line = std::get<0>(got); !line) {
    reason = line.error().detail();
  } else if (auto hello = parse_hello(*line); !hello) {
    reason = "malformed handshake";
  } else if (hello->orvane_dev_mcp != kProtocol) {
    reason = fmt::format("unsupported bridge protocol {}", hello->orvane_dev_mcp);
  } else if (!tokens_match(hello->token, token.get())) {
    // The token of this moment: one rotated while the line was on its way refuses it.
    reason = std::string(kBadToken);
  } else if (admit) {
    reason = admit();
  }
  std::string reply = reply_line(HelloReply{!reason, reason});
  std::error_code ec;
  // The reason is sent before the stream is closed, so the peer can tell a refusal from a lost
  // connection.
  co_await asio::async_write(stream, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  if (reason) {
    stream.close(ec);
    co_return tl::unexpected(TransportError::auth(*reason));
  }
  // A client may send its next message right behind the handshake, and those bytes then sit in the
  // reader's buffer. They travel along with the stream, or they would be lost.
  std::string pending = reader.take_buffered();
  co_return Admitted{std::move(stream), std::move(pending)};
}

bool created_here(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  std::lock_guard lock(created_mutex);
  auto it = created_files().find(key_of(path));
  // Device and inode together identify the file, so one that was replaced at the same path does
  // not match.
  return it != created_files().end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino;
}

void cleanup(const DevPaths& paths) {
  for (const fs::path* p : {&paths.socket, &paths.token}) {
    // created_here locks and releases the mutex itself, so it has to be called before the lock
    // below is taken.
    if (created_here(*p)) ::unlink(p->c_str());
    std::lock_guard lock(created_mutex);
    // The entry goes after the comparison, since its open descriptor is what keeps the inode
    // number from being reused until then.
    forget_locked(key_of(*p));
  }
}

// ---- client half ----

Result<std::string> read_token(const DevPaths& paths) {
  auto text = TRY(base::fs::read_file(paths.token, 1u << 20), TransportError::io);
  if (!base::unicode::is_valid_utf8(text)) return io_fail("the token file is not UTF-8");
  // Trimming keeps a trailing newline in the file from becoming part of the token.
  return std::string(base::unicode::trim(text));
}

Result<void> check_private_dir(const fs::path& dir) {
  // The parent of a bare file name is empty, which stands for the current directory.
  fs::path d = dir.empty() ? fs::path(".") : dir;
  struct stat st {};
  if (::lstat(d.c_str(), &st) != 0) return io_fail(last_error());
  if (!S_ISDIR(st.st_mode))
    return tl::unexpected(TransportError::setup(fmt::format("{} is not a plain directory", d.string())));
  if (st.st_uid != ::geteuid())
    return tl::unexpected(TransportError::setup(fmt::format("{} is owned by another user", d.string())));
  // Tests the group and other bits: 0750 leaves 050 and is refused, while 0700 passes. Unlike
  // prepare_dir, this function reports a wide mode and does not change it.
  if ((st.st_mode & 077) != 0)
    return tl::unexpected(TransportError::setup(fmt::format(
        "{} is open to other users (mode {:04o}); Orvane keeps it at 0700", d.string(), st.st_mode & 07777)));
  return {};
}

// Call it on the connected socket before client_handshake, which sends the token to whoever is at
// the other end.
Result<void> check_peer(Socket& stream, const fs::path& socket_path) {
  auto uid = peer_uid(stream.native_handle());
  if (!uid)
    return tl::unexpected(TransportError::setup(fmt::format("could not read who serves {}", socket_path.string())));
  if (*uid != ::geteuid())
    return tl::unexpected(
        TransportError::setup(fmt::format("{} is served by another user (uid {})", socket_path.string(), *uid)));
  return {};
}

asio::awaitable<Result<void>> client_handshake(Socket& stream, std::string_view token,
                                               std::chrono::milliseconds timeout) {
  std::string line;
  line.reserve(128);
  line = hello_line(Hello{kProtocol, std::string(token)});
  std::error_code ec;
  co_await asio::async_write(stream, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return io_fail(ec);
  asio::steady_timer timer(stream.get_executor());
  // Starts after the write has finished, so the timeout covers the wait for the reply alone.
  timer.expires_after(timeout);
  std::error_code timer_ec;
  auto got =
      co_await (read_reply_line(stream) || timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  if (got.index() == 1) co_return tl::unexpected(TransportError::auth("Orvane did not answer the handshake"));
  auto reply_text = CO_TRY(std::get<0>(got));
  auto reply = parse_hello_reply(reply_text);
  if (!reply) co_return tl::unexpected(TransportError::auth("malformed handshake reply"));
  if (reply->ok) co_return Result<void>{};
  co_return tl::unexpected(TransportError::auth(reply->error.value_or("refused")));
}

}  // namespace devtools::transport
