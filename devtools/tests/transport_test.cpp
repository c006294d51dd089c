/*
 * Exercises the developer-mode socket transport against real files, Unix sockets, threads and
 * forked processes. The first tests cover the folder, token and socket file on disk, in the order
 * a server needs them: prepare_dir, then write_token or bind, then cleanup. The handshake tests
 * run one half of the protocol on an io_context while a plain blocking peer plays the other half
 * in a thread, so closing a stream and joining a thread must happen in the right order. Checks
 * that involve a second user need root and are left out otherwise.
 */
#include "devtools/transport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "base/fs.h"
#include "test_util.h"

namespace t = devtools::transport;
using orvane_test::TempDir;

namespace {

// Uses lstat so that a symlink is judged by itself and not by its target. The mask drops the file
// type bits and keeps the permissions with setuid, setgid and sticky, so a private folder compares
// equal to 0700. If lstat fails, the zeroed struct gives 0, which matches none of the expected
// modes.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Serves as both uid and gid of the other user. Two expected messages below spell the number out,
// so a change here must be made there too.
constexpr uid_t kNobody = 65534;

TEST(DevPaths, Location) {
  ::setenv("ORVANE_DEV_DIR", "rel/dir", 1);
  // A relative folder from the environment is kept as given and is not made absolute.
  EXPECT_EQ(t::DevPaths::default_location()->dir, "rel/dir");
  EXPECT_EQ(t::DevPaths::default_location()->socket, "rel/dir/mcp.sock");
  ::setenv("ORVANE_DEV_DIR", "", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  // An empty ORVANE_DEV_DIR counts as unset, so the location falls back to orvane/dev below
  // XDG_DATA_HOME.
  EXPECT_EQ(t::DevPaths::default_location()->token, "/data/orvane/dev/token");
  ::unsetenv("ORVANE_DEV_DIR");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(t::DevPaths::in("").socket, "mcp.sock");
}

TEST(TransportError, Display) {
  // The count is the length of the path in bytes: "/x/" gives 3 and "mcp.sock" gives 8, together
  // 11.
  EXPECT_EQ(t::TransportError::path_too_long("/x/mcp.sock").display(),
            "the socket path is too long for a Unix socket (11 bytes): /x/mcp.sock");
  EXPECT_EQ(t::TransportError::auth("no").display(), "authentication failed: no");
  EXPECT_EQ(t::TransportError::unsupported().display(), "Developer mode MCP is not supported on this platform");
}

TEST(PrepareDir, MakesThePrivateFolder) {
  TempDir tmp;
  // Neither "a" nor "a/dev" exists yet, so the call has to create the parent as well.
  auto paths = t::DevPaths::in(tmp.path / "a" / "dev");
  ASSERT_TRUE(t::prepare_dir(paths));
  EXPECT_EQ(mode_of(paths.dir), 0700u);
  ::chmod(paths.dir.c_str(), 0755);
  // A second call on an existing folder succeeds and tightens the loosened 0755 back to 0700.
  ASSERT_TRUE(t::prepare_dir(paths));
  EXPECT_EQ(mode_of(paths.dir), 0700u);
}

TEST(PrepareDir, Refusals) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.path / "real");
  // The link leads to a perfectly good folder and must still be refused, because the check
  // concerns the entry itself and not what it points to.
  std::filesystem::create_directory_symlink(tmp.path / "real", tmp.path / "link");
  auto linked = t::DevPaths::in(tmp.path / "link");
  auto r = t::prepare_dir(linked);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), (tmp.path / "link").string() + " is not a plain directory");

  // 103 bytes of socket path pass, 104 do not.
  std::string base = tmp.path.string() + "/";
  // The 9 is the length of "/mcp.sock". With a base of 20 bytes this adds 74 letters, and 20 + 74
  // + 9 = 103. The base may be at most 94 bytes long, since the subtraction is unsigned.
  std::string dir103 = base + std::string(103 - base.size() - 9, 'd');
  ASSERT_EQ(t::DevPaths::in(dir103).socket.native().size(), 103u);
  EXPECT_TRUE(t::prepare_dir(t::DevPaths::in(dir103)));
  std::string dir104 = dir103 + "e";
  auto long_r = t::prepare_dir(t::DevPaths::in(dir104));
  ASSERT_FALSE(long_r);
  EXPECT_EQ(long_r.error().display(),
            "the socket path is too long for a Unix socket (104 bytes): " + dir104 + "/mcp.sock");

  // Only root can give a folder away, so for an ordinary user this part is passed over without a
  // message.
  if (::geteuid() == 0) {
    auto other = t::DevPaths::in(tmp.path / "other");
    std::filesystem::create_directory(other.dir);
    ASSERT_EQ(::chown(other.dir.c_str(), kNobody, kNobody), 0);
    auto o = t::prepare_dir(other);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().display(), other.dir.string() + " is owned by another user");
  }
}

TEST(Token, WriteAndRotate) {
  TempDir tmp;
  auto paths = t::DevPaths::in(tmp.path / "dev");
  ASSERT_TRUE(t::prepare_dir(paths));
  auto tok = t::new_token();
  ASSERT_TRUE(tok);
  // 64 lower-case hex digits encode 32 bytes; the handshake tests below use tokens of the same
  // length.
  EXPECT_TRUE(std::regex_match(*tok, std::regex("[0-9a-f]{64}")));
  ASSERT_TRUE(t::write_token(paths, *tok));
  // The comparison is exact, so the file must hold the token alone, without a trailing newline.
  EXPECT_EQ(*base::fs::read_file(paths.token), *tok);
  EXPECT_EQ(mode_of(paths.token), 0600u);
  // A leftover temporary from a crash does not stop the rotation.
  std::ofstream(paths.dir / ".token.tmp") << "junk";
  auto next = *t::new_token();
  ASSERT_TRUE(t::write_token(paths, next));
  EXPECT_EQ(*base::fs::read_file(paths.token), next);
  // Once the write has succeeded the temporary name must be gone, including the junk that was
  // planted under it.
  EXPECT_FALSE(std::filesystem::exists(paths.dir / ".token.tmp"));
  // The record of what this process created has to follow the second write, or cleanup would later
  // leave the rotated token behind.
  EXPECT_TRUE(t::created_here(paths.token));
}

TEST(Token, HelpersAndRead) {
  // The explicit length is needed because the first byte is zero and would otherwise end the
  // string at once.
  EXPECT_EQ(t::hex(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(t::hex(""), "");
  EXPECT_TRUE(t::tokens_match("abc", "abc"));
  EXPECT_FALSE(t::tokens_match("abc", "abd"));
  // Matching does not trim: stray whitespace has to be removed by read_token, as checked below,
  // and a newline sent by a client makes the token wrong.
  EXPECT_FALSE(t::tokens_match("abc", "abc\n"));
  // Two empty tokens are equal as strings but must not match, so an empty token cannot admit
  // anyone.
  EXPECT_FALSE(t::tokens_match("", ""));
  TempDir tmp;
  auto paths = t::DevPaths::in(tmp.path);
  EXPECT_FALSE(t::read_token(paths));
  std::ofstream(paths.token) << "  abc\n";
  EXPECT_EQ(*t::read_token(paths), "abc");
  // Opening the stream truncates the earlier content. A lone 0xff byte is not valid UTF-8, and the
  // read has to fail instead of returning it.
  std::ofstream(paths.token) << "\xff";
  EXPECT_FALSE(t::read_token(paths));
}

TEST(Bind, ReplacesStaleFilesAndRefusesDirectories) {
  TempDir tmp;
  asio::io_context io;
  auto paths = t::DevPaths::in(tmp.path / "dev");
  ASSERT_TRUE(t::prepare_dir(paths));
  std::ofstream(paths.socket) << "stale";
  {
    // The inner block ends the life of the listener but leaves its socket file on disk, because
    // closing a Unix socket does not unlink its path. The next bind depends on that leftover.
    auto acc = t::bind(io.get_executor(), paths);
    ASSERT_TRUE(acc) << acc.error().display();
    EXPECT_EQ(mode_of(paths.socket), 0600u);
    // Confirms that the plain file is gone and that a real socket now has its name; the mode check
    // alone would not show this.
    EXPECT_TRUE(S_ISSOCK(([&] {
      struct stat st {};
      ::lstat(paths.socket.c_str(), &st);
      return st.st_mode;
    })()));
  }
  // The socket left by the closed listener is stale and replaced.
  ASSERT_TRUE(t::bind(io.get_executor(), paths));
  std::filesystem::remove(paths.socket);
  // A directory at the socket path is reported and not deleted, unlike the stale file and the
  // stale socket above.
  std::filesystem::create_directory(paths.socket);
  auto r = t::bind(io.get_executor(), paths);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), paths.socket.string() + " is not a socket");
}

TEST(Cleanup, RemovesOnlyWhatThisProcessCreated) {
  TempDir tmp;
  asio::io_context io;
  auto paths = t::DevPaths::in(tmp.path / "dev");
  ASSERT_TRUE(t::prepare_dir(paths));
  {
    auto acc = t::bind(io.get_executor(), paths);
    ASSERT_TRUE(acc);
    ASSERT_TRUE(t::write_token(paths, *t::new_token()));
    // The listener is still open here; cleanup removes the names from disk without waiting for it
    // to close.
    t::cleanup(paths);
    EXPECT_FALSE(std::filesystem::exists(paths.socket));
    EXPECT_FALSE(std::filesystem::exists(paths.token));
  }
  // Another instance took the folder over: its files stay.
  ASSERT_TRUE(t::bind(io.get_executor(), paths));
  ASSERT_TRUE(t::write_token(paths, *t::new_token()));
  std::filesystem::remove(paths.socket);
  int other = orvane_test::raw_listen(paths.socket);
  ASSERT_GE(other, 0);
  std::filesystem::remove(paths.token);
  std::ofstream(paths.token) << "theirs";
  t::cleanup(paths);
  EXPECT_TRUE(std::filesystem::exists(paths.socket));
  EXPECT_TRUE(std::filesystem::exists(paths.token));
  t::cleanup(paths);  // repeated calls are harmless
  ::close(other);
}

// ---- server half over a real socket ----

struct Server {
  // Declaration order matters: paths is built from tmp, and members are destroyed in reverse, so
  // the acceptor goes before the io_context it runs on and the temporary folder goes last.
  TempDir tmp;
  asio::io_context io;
  t::DevPaths paths = t::DevPaths::in(tmp.path / "dev");
  std::optional<t::Acceptor> acceptor;
  // Clients in the tests below send 64 times the letter a to match this token.
  t::SocketToken token{std::string(64, 'a')};

  Server() {
    // EXPECT is used because the fatal ASSERT macros return from the function and do not compile
    // in a constructor.
    EXPECT_TRUE(t::prepare_dir(paths));
    acceptor.emplace(std::move(*t::bind(io.get_executor(), paths)));
  }

  // Accepts one connection and runs the handshake on it.
  t::Result<t::Admitted> handshake(t::Admit admit = {}, std::chrono::milliseconds timeout = t::kHandshakeTimeout) {
    // The coroutine keeps references captured by a temporary closure. That closure lives until the
    // end of the return expression, so run has to finish the coroutine before it returns.
    return orvane_test::run(io, [&]() -> asio::awaitable<t::Result<t::Admitted>> {
      auto acc = co_await t::accept(*acceptor);
      // accept reports a refused peer through an empty stream and not through an error, so this
      // must be checked before the stream is moved out.
      if (!acc.stream) co_return tl::unexpected(t::TransportError::io("no stream"));
      co_return co_await t::accept_handshake(std::move(*acc.stream), token, admit, timeout);
    }());
  }
};

struct Line {
  const char* name;
  std::string send;
  std::string reply;
};

TEST(ServerHandshake, Replies) {
  const std::string tok(64, 'a');
  const std::string bad_token_reply =
      "{\"ok\":false,\"error\":\"bad token: Developer mode was re-enabled or the client was disconnected; restart "
      "the MCP server in your agent\"}\n";
  // Fills the unused key x until the JSON is exactly 512 bytes, the 2 being the closing quote and
  // brace. The limit does not count the newline, so 512 bytes plus "\n" is still admitted.
  std::string pad512 = "{\"orvane_dev_mcp\":1,\"token\":\"" + tok + "\",\"x\":\"";
  pad512 += std::string(512 - pad512.size() - 2, 'p') + "\"}";
  ASSERT_EQ(pad512.size(), 512u);
  std::string pad513 = pad512;
  // The extra letter goes inside the string, before the closing quote and brace. The JSON stays
  // valid, and length is the only reason left to refuse it.
  pad513.insert(pad513.size() - 2, "p");
  // The replies show which check stopped the line. Version 2 parses and is refused as unsupported,
  // while 4294967296 is one more than a 32-bit unsigned number holds and is therefore malformed,
  // as are a repeated key and text after the object. The doubled backslash in the newline row
  // sends a JSON escape, so the line stays whole and the decoded token is what fails to match.
  const Line lines[] = {
      {"admitted", "{\"orvane_dev_mcp\":1,\"token\":\"" + tok + "\"}\n", "{\"ok\":true}\n"},
      {"extra key", "{\"token\":\"" + tok + "\",\"orvane_dev_mcp\":1,\"x\":2}\n", "{\"ok\":true}\n"},
      {"array form", "[1,\"" + tok + "\"]\n", "{\"ok\":true}\n"},
      {"crlf", "{\"orvane_dev_mcp\":1,\"token\":\"" + tok + "\"}\r\n", "{\"ok\":true}\n"},
      {"512 bytes", pad512 + "\n", "{\"ok\":true}\n"},
      {"513 bytes", pad513 + "\n", "{\"ok\":false,\"error\":\"handshake line too long\"}\n"},
      {"version as string", "{\"orvane_dev_mcp\":\"1\",\"token\":\"" + tok + "\"}\n",
       "{\"ok\":false,\"error\":\"malformed handshake\"}\n"},
      {"duplicate key", "{\"orvane_dev_mcp\":1,\"orvane_dev_mcp\":1,\"token\":\"" + tok + "\"}\n",
       "{\"ok\":false,\"error\":\"malformed handshake\"}\n"},
      {"version beyond u32", "{\"orvane_dev_mcp\":4294967296,\"token\":\"" + tok + "\"}\n",
       "{\"ok\":false,\"error\":\"malformed handshake\"}\n"},
      {"trailing text", "{\"orvane_dev_mcp\":1,\"token\":\"" + tok + "\"} x\n",
       "{\"ok\":false,\"error\":\"malformed handshake\"}\n"},
      {"version 2", "{\"orvane_dev_mcp\":2,\"token\":\"" + tok + "\"}\n",
       "{\"ok\":false,\"error\":\"unsupported bridge protocol 2\"}\n"},
      {"token with newline", "{\"orvane_dev_mcp\":1,\"token\":\"" + tok + "\\n\"}\n", bad_token_reply},
      {"empty token", "{\"orvane_dev_mcp\":1,\"token\":\"\"}\n", bad_token_reply},
      {"not utf-8", "\xff\n", "{\"ok\":false,\"error\":\"handshake is not UTF-8\"}\n"},
      {"closed early", "{\"orvane_dev_mcp\":1", "{\"ok\":false,\"error\":\"closed before the handshake\"}\n"},
  };
  for (const auto& l : lines) {
    Server s;
    // Written by the client thread and read here only after join, which is what makes the access
    // free of a race.
    std::string got;
    std::thread client([&] {
      int fd = orvane_test::raw_connect(s.paths.socket);
      orvane_test::write_all(fd, l.send);
      // Closing only the sending side lets the server see the end of input while the client can
      // still read the reply. Without it the row that has no newline would run into the handshake
      // timeout.
      if (l.send.back() != '\n') ::shutdown(fd, SHUT_WR);
      got = orvane_test::read_all(fd);
      ::close(fd);
    });
    {
      // The result owns the stream of an admitted client, and read_all in the thread returns only
      // when that stream closes. If r outlived this block, join would wait forever.
      auto r = s.handshake();
      EXPECT_EQ(r.has_value(), l.reply == "{\"ok\":true}\n") << l.name;
      if (!r) {
        EXPECT_EQ(r.error().kind(), t::TransportError::Kind::Auth) << l.name;
      }
    }  // closes an admitted stream
    client.join();
    EXPECT_EQ(got, l.reply) << l.name;
  }
}

TEST(ServerHandshake, KeepsTheFirstRequestSentWithTheHello) {
  Server s;
  std::thread client([&] {
    int fd = orvane_test::raw_connect(s.paths.socket);
    // Both lines go out in one write, so the server may receive the request together with the
    // hello.
    orvane_test::write_all(fd, "{\"orvane_dev_mcp\":1,\"token\":\"" + std::string(64, 'a') +
                                   "\"}\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    // Reads one line and not to the end: r keeps the admitted stream open until after the join, so
    // waiting for the close would block both threads.
    orvane_test::read_line(fd);
    ::close(fd);
  });
  auto r = s.handshake();
  client.join();
  ASSERT_TRUE(r);
  // Bytes read past the hello must come back unchanged, newline included, or the first request of
  // the session would be lost.
  EXPECT_EQ(r->pending, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
}

TEST(ServerHandshake, RefusedByAdmissionGetsAReason) {
  Server s;
  std::string got;
  std::thread client([&] {
    int fd = orvane_test::raw_connect(s.paths.socket);
    orvane_test::write_all(fd, "{\"orvane_dev_mcp\":1,\"token\":\"" + std::string(64, 'a') + "\"}\n");
    got = orvane_test::read_all(fd);
    ::close(fd);
  });
  // The token is right here, so the refusal can come only from the hook. Text returned by the hook
  // refuses the client and is sent to it as the error.
  auto r = s.handshake([] { return std::optional<std::string>(t::kTooManySessions); });
  client.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(got, "{\"ok\":false,\"error\":\"" + std::string(t::kTooManySessions) + "\"}\n");
}

TEST(ServerHandshake, TokenRotatedDuringTheHandshakeIsRefused) {
  Server s;
  std::string got;
  // The two promises fix the order: the client connects, the server starts its handshake, the
  // token changes, and only then does the client send the old token.
  std::promise<void> connected;
  std::promise<void> rotated;
  std::thread client([&] {
    int fd = orvane_test::raw_connect(s.paths.socket);
    connected.set_value();
    rotated.get_future().wait();
    orvane_test::write_all(fd, "{\"orvane_dev_mcp\":1,\"token\":\"" + std::string(64, 'a') + "\"}\n");
    got = orvane_test::read_all(fd);
    ::close(fd);
  });
  auto r = orvane_test::run(s.io, [&]() -> asio::awaitable<t::Result<t::Admitted>> {
    auto acc = co_await t::accept(*s.acceptor);
    connected.get_future().wait();
    // The handshake starts; the token changes before the line arrives.
    asio::steady_timer later(s.io);
    // The timer runs on the same io_context as the handshake, so it fires while the handshake is
    // suspended waiting for the line. The token must therefore be compared as it stands when the
    // line arrives; a copy taken at the start would still admit the client.
    later.expires_after(std::chrono::milliseconds(50));
    later.async_wait([&](std::error_code) {
      s.token.set(std::string(64, 'b'));
      rotated.set_value();
    });
    co_return co_await t::accept_handshake(std::move(*acc.stream), s.token);
  }());
  client.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), t::kBadToken);
}

TEST(ServerHandshake, SilenceTimesOutAfterFiveSeconds) {
  Server s;
  std::string got;
  std::thread client([&] {
    int fd = orvane_test::raw_connect(s.paths.socket);
    got = orvane_test::read_all(fd);
    ::close(fd);
  });
  // Relies on the default timeout, so this test really takes the full wait, and the expected text
  // has to change along with that default.
  auto r = s.handshake();
  client.join();
  EXPECT_EQ(got, "{\"ok\":false,\"error\":\"no handshake within 5 s\"}\n");
}

TEST(ServerAccept, RefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  Server s;
  // Let the other user reach the socket so that only the peer check stands in its way.
  ::chmod(s.tmp.path.c_str(), 0755);
  ::chmod(s.paths.dir.c_str(), 0755);
  ::chmod(s.paths.socket.c_str(), 0666);
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // The child leaves through _exit so that it runs neither the remaining tests nor the
    // destructors of objects copied from the parent. Its status tells the cause: 3 for the user
    // change, 4 for the connection, 5 for received bytes.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    // The server may close before the hello is written: a failed write, not SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int fd = orvane_test::raw_connect(s.paths.socket);
    if (fd < 0) ::_exit(4);
    orvane_test::write_all(fd, "{\"orvane_dev_mcp\":1,\"token\":\"" + std::string(64, 'a') + "\"}\n");
    std::string got = orvane_test::read_all(fd);
    ::_exit(got.empty() ? 0 : 5);
  }
  auto acc = orvane_test::run(s.io, t::accept(*s.acceptor));
  // A foreign peer is not an error of accept: the stream is empty and the refusal text names the
  // uid.
  EXPECT_FALSE(acc.stream);
  EXPECT_EQ(acc.refusal.value_or(""), "peer uid Some(65534)");
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user received bytes or could not connect";
}

// ---- client half against a raw server ----

struct ClientCase {
  const char* name;
  std::string reply;  // what the server sends after reading the Hello
  bool ok;
  std::string error;  // display text of the failure
};

TEST(ClientHandshake, Replies) {
  // The object takes the first 11 of 512 characters and the rest stay blanks, which JSON allows
  // after a value, so the line is valid at exactly the limit.
  std::string long512(512, ' ');
  long512.replace(0, 11, "{\"ok\":true}");
  // The 513-byte row has no newline, so the client must give up on length alone. An error text
  // beside ok:true is ignored, and ok:1 is malformed because only a boolean will do.
  const ClientCase cases[] = {
      {"ok", "{\"ok\":true}\n", true, ""},
      {"ok with error", "{\"ok\":true,\"error\":\"x\"}\n", true, ""},
      {"512 bytes", long512 + "\n", true, ""},
      {"513 bytes", std::string(513, ' '), false, "handshake reply too long"},
      {"refused with reason", "{\"ok\":false,\"error\":\"bad token: x\"}\n", false,
       "authentication failed: bad token: x"},
      {"refused without reason", "{\"ok\":false}\n", false, "authentication failed: refused"},
      {"malformed", "{\"ok\":1}\n", false, "authentication failed: malformed handshake reply"},
      {"trailing text", "{\"ok\":true} x\n", false, "authentication failed: malformed handshake reply"},
      {"closed", "{\"ok\":", false, "Orvane closed the connection during the handshake"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto sock = tmp.path / "s";
    int lfd = orvane_test::raw_listen(sock);
    std::string hello;
    std::thread server([&] {
      int fd = ::accept(lfd, nullptr, nullptr);
      hello = orvane_test::read_line(fd);
      // Three marker bytes follow the reply at once. They show whether the client reads beyond the
      // newline, where the first bytes of the session would be.
      orvane_test::write_all(fd, c.reply + "MCP");
      ::shutdown(fd, SHUT_WR);
      // Holds the connection open until the client closes, which is why the stream is closed
      // before the join below.
      orvane_test::read_all(fd);
      ::close(fd);
    });
    asio::io_context io;
    t::Socket stream(io);
    stream.connect(asio::local::stream_protocol::endpoint(sock.string()));
    auto r = orvane_test::run(io, t::client_handshake(stream, "tok"));
    if (c.ok) {
      // Nothing past the reply line was consumed.
      char rest[3];
      // This blocking read wants exactly three bytes; had the handshake swallowed some of them, it
      // would meet the end of the stream and throw.
      asio::read(stream, asio::buffer(rest));
      EXPECT_EQ(std::string(rest, 3), "MCP") << c.name;
    }
    stream.close();
    server.join();
    ::close(lfd);
    EXPECT_EQ(hello, "{\"orvane_dev_mcp\":1,\"token\":\"tok\"}\n") << c.name;
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().display(), c.error) << c.name;
    }
  }
}

TEST(ClientHandshake, SilentServerTimesOut) {
  TempDir tmp;
  auto sock = tmp.path / "s";
  // Nothing ever accepts on this listener. The kernel still completes the connect from its
  // backlog, so the client sees a peer that says nothing.
  int lfd = orvane_test::raw_listen(sock);
  asio::io_context io;
  t::Socket stream(io);
  stream.connect(asio::local::stream_protocol::endpoint(sock.string()));
  auto r = orvane_test::run(io, t::client_handshake(stream, "tok", std::chrono::milliseconds(200)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "authentication failed: Orvane did not answer the handshake");
  ::close(lfd);
}

TEST(ClientChecks, PrivateFolder) {
  TempDir tmp;
  auto dir = tmp.path / "dev";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0700);
  EXPECT_TRUE(t::check_private_dir(dir));
  ::chmod(dir.c_str(), 0750);
  // The client only checks and does not repair: prepare_dir would tighten this mode, while here
  // one open group bit pattern such as 0750 is refused.
  auto open = t::check_private_dir(dir);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().display(), dir.string() + " is open to other users (mode 0750); Orvane keeps it at 0700");
  ::chmod(dir.c_str(), 0700);
  std::filesystem::create_directory_symlink(dir, tmp.path / "link");
  EXPECT_EQ(t::check_private_dir(tmp.path / "link").error().display(),
            (tmp.path / "link").string() + " is not a plain directory");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(t::check_private_dir(dir).error().display(), dir.string() + " is owned by another user");
  }
}

TEST(ClientChecks, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  TempDir tmp;
  auto sock = tmp.path / "s";
  int lfd = orvane_test::raw_listen(sock, false);
  ASSERT_GE(lfd, 0);
  // The child sends one byte through this pipe once it is listening, so the parent cannot connect
  // too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The credentials of a listener are those of the process that called listen().
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || ::listen(lfd, 4) != 0) ::_exit(3);
    orvane_test::write_all(ready[1], "r");
    int fd = ::accept(lfd, nullptr, nullptr);
    std::string got = orvane_test::read_all(fd);
    ::_exit(got.empty() ? 0 : 5);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  asio::io_context io;
  t::Socket stream(io);
  stream.connect(asio::local::stream_protocol::endpoint(sock.string()));
  // The check runs before any handshake, so the token is not sent to a foreign server; the child
  // exits with 0 only if it received nothing.
  auto r = t::check_peer(stream, sock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), sock.string() + " is served by another user (uid 65534)");
  // The child reads until the connection closes, so closing must come before waitpid or both
  // processes would wait for each other.
  stream.close();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(lfd);
}

}  // namespace
