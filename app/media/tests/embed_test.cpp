// The video-embed origin: routing, the wrapper page, and the server over loopback.
#include "media/embed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/crypto.h"

namespace {

namespace embed = media::embed;
// The token has the 32 lowercase hex digits that FixedTexts demands of mint_token(), so the route
// cases run on a token of the real shape.
const std::string kToken = "0123456789abcdef0123456789abcdef";
constexpr uint16_t kPort = 4711;

// Builds a complete request head, ending in the blank line. The default host repeats kPort as
// text, so the two must change together or the cases meant to pass will be refused.
std::string req(const std::string& path, const std::string& host = "127.0.0.1:4711",
                const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
}
std::string p(const std::string& rest) {
  return "/embed/" + rest;
}

TEST(EmbedRoute, RefusesAllButTheExactRequest) {
  // A start of -1 stands for "no start time". The check below maps an absent optional to the same
  // -1, so one integer comparison covers both.
  struct Case {
    std::string head;
    const char* id;  // the video's id, nullptr when refused
    int start = -1;
  };
  const std::string yt = "youtube/" + kToken + "/dQw4w9WgXcQ";
  // Most refused cases differ from an accepted one in a single part. A start time may have six
  // digits (t999999) but not seven, and a bare "/t" or a trailing slash is refused. The header
  // name Host matches in any letter case with spaces around its value, while the method and the
  // provider slug are case-sensitive. Both "localhost" and a neighbouring port fail the host
  // check.
  for (const Case& c : {
           Case{req(p(yt)), "dQw4w9WgXcQ"},
           Case{req(p(yt + "/t90")), "dQw4w9WgXcQ", 90},
           Case{req(p(yt + "/t999999")), "dQw4w9WgXcQ", 999999},
           Case{req(p(yt + "/t1234567")), nullptr},
           Case{req(p(yt + "/")), nullptr},
           Case{req(p(yt + "/t")), nullptr},
           Case{req(p(yt + "/90")), nullptr},
           Case{req(p("youtube/" + kToken.substr(0, 31) + "/dQw4w9WgXcQ")), nullptr},
           Case{req(p("youtube/" + std::string(32, 'a') + "/dQw4w9WgXcQ")), nullptr},
           Case{req(p(yt), "localhost:4711"), nullptr},
           Case{req(p(yt), "127.0.0.1:4712"), nullptr},
           Case{"GET " + p(yt) + " HTTP/1.1\r\nAccept: */*\r\n\r\n", nullptr},
           Case{"GET " + p(yt) + " HTTP/1.1\r\nhOsT:   127.0.0.1:4711  \r\n\r\n", "dQw4w9WgXcQ"},
           Case{req(p(yt), "127.0.0.1:4711", "HEAD"), nullptr},
           Case{req(p(yt), "127.0.0.1:4711", "get"), nullptr},
           Case{req(p("YouTube/" + kToken + "/dQw4w9WgXcQ")), nullptr},
           Case{req(p("nosuch/" + kToken + "/dQw4w9WgXcQ")), nullptr},
           Case{req(p("youtube/" + kToken + "/short")), nullptr},
           Case{req("/other/youtube/" + kToken + "/dQw4w9WgXcQ"), nullptr},
           Case{req(p("youtube")), nullptr},
           Case{req(p("peertube/" + kToken + "/videos.example.org/123e4567-e89b-12d3-a456-426614174000")),
                "videos.example.org/123e4567-e89b-12d3-a456-426614174000"},
           Case{req(p("peertube/" + kToken + "/videos.example.org")), nullptr},
           Case{"GET", nullptr},
           Case{"", nullptr},
       }) {
    auto r = embed::route(c.head, kToken, kPort);
    // A mismatch has to stop the test here, because the lines below read the route and c.id on the
    // strength of this agreement.
    ASSERT_EQ(bool(r), c.id != nullptr) << c.head;
    if (!r) continue;
    EXPECT_EQ(r->video.id(), c.id) << c.head;
    EXPECT_EQ(r->start ? int(*r->start) : -1, c.start) << c.head;
  }
}

// Builds each provider's wrapper response directly, without a socket, then checks the headers and
// the page against each other.
TEST(EmbedWrapper, RelayOnlyForPlayersWithAMessageInterface) {
  struct Case {
    const char* slug;
    std::vector<std::string> ids;
    const char* protocol;  // nullptr: no relay
    // With nullptr the origin is not compared with a literal, but the policy check still requires
    // whatever frame_origin() returns to be in the header.
    const char* frame_src;
  };
  for (const Case& c : {
           Case{"youtube", {"dQw4w9WgXcQ"}, "youtube", "https://www.youtube-nocookie.com"},
           Case{"vimeo", {"76979871"}, "vimeo", nullptr},
           Case{"dailymotion", {"x8abcd"}, nullptr, nullptr},
           Case{"twitch", {"somechannel"}, nullptr, nullptr},
           Case{"peertube",
                {"videos.example.org", "123e4567-e89b-12d3-a456-426614174000"},
                nullptr,
                "https://videos.example.org"},
       }) {
    // The ids are the parts of the video's path: one for most providers, two for peertube, whose
    // first part is the host and so decides the frame origin.
    auto v = vitrin::video::VideoRef::make(c.slug, c.ids);
    ASSERT_TRUE(v) << c.slug;
    std::string r = embed::wrapper_response(*v, kPort, std::nullopt);
    // Splits at the first blank line. The head loses the line break of its last header, which is
    // why "Connection: close" is searched with a break before it and none after.
    auto split = r.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    std::string head = r.substr(0, split), page = r.substr(split + 4);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u) << c.slug;
    // The trailing line break in the search makes the number match in full; without it, a length
    // of 12 would also be found in 123.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos) << c.slug;
    EXPECT_NE(head.find("\r\nConnection: close"), std::string::npos);
    EXPECT_EQ(
        page.rfind("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Orvane video</title>\n", 0),
        0u);
    // The policy is matched as one whole line, so the order of its directives counts. The
    // script-src part appears only when there is a relay; without it default-src 'none' blocks
    // scripts.
    std::string csp = "Content-Security-Policy: default-src 'none'; frame-src " + v->frame_origin() +
                      "; style-src 'unsafe-inline';" +
                      (c.protocol ? " script-src '" + embed::relay_script_hash() + "';" : std::string()) +
                      " form-action 'none'; base-uri 'none'\r\n";
    EXPECT_NE(head.find(csp), std::string::npos) << c.slug << "\n" << head;
    if (c.frame_src) {
      EXPECT_EQ(v->frame_origin(), c.frame_src);
    }
    // The relay element and the script tag must come together or not at all, since the policy
    // admits a script only for the same providers.
    bool relay = page.find("<div id=\"orvane-relay\"") != std::string::npos;
    EXPECT_EQ(relay, c.protocol != nullptr) << c.slug;
    EXPECT_EQ(page.find("<script>") != std::string::npos, c.protocol != nullptr) << c.slug;
    if (c.protocol) {
      // The script text must fill the element exactly. The browser hashes everything between the
      // tags, so one added space or newline would no longer match script-src and the relay would
      // not run.
      EXPECT_NE(page.find(std::string("data-protocol=\"") + c.protocol + "\"></div>\n<script>" + embed::relay_script() +
                          "</script>\n</body></html>\n"),
                std::string::npos);
    }
    EXPECT_TRUE(page.ends_with("</body></html>\n"));
  }
  auto yt = vitrin::video::VideoRef::make("youtube", {"dQw4w9WgXcQ"});
  EXPECT_NE(embed::wrapper_response(*yt, kPort, 90).find("start=90"), std::string::npos);
  // The wrapper's own origin is passed to the player percent-encoded: "://" becomes %3A%2F%2F and
  // the colon before 4711 becomes %3A.
  EXPECT_NE(embed::wrapper_response(*yt, kPort, 90).find("origin=http%3A%2F%2F127.0.0.1%3A4711"), std::string::npos);
}

TEST(EmbedWrapper, FixedTexts) {
  // This is the size of the entire refusal, head and body, because the server tests compare all
  // the bytes they receive with kNotFound.
  EXPECT_EQ(embed::kNotFound.size(), 89u);
  // The ampersand must not be escaped after the others, or the "&lt;" made from "<" would turn
  // into "&amp;lt;".
  EXPECT_EQ(embed::escape_attr(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(embed::relay_script_hash(),
            "sha256-" + base::crypto::base64_encode(base::crypto::sha256(embed::relay_script())));
  // 7 is the length of "sha256-"; 44 is the base64 length of a 32-byte digest, padding included.
  EXPECT_EQ(embed::relay_script_hash().size(), 7u + 44u);
  auto t = embed::mint_token();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 32u);
  EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*t, *embed::mint_token());
}

// A blocking loopback client for the server tests.
int connect_to(uint16_t port) {
  // The caller owns the returned descriptor and must close it; -1 means that the connection
  // failed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything until the peer closes, or "<open>" when it stays open past `limit`.
std::string read_all(int fd, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  std::string out;
  // A single deadline covers the whole read, so a peer that sends a few bytes at a time cannot
  // extend the wait.
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "<open>";
    pollfd pfd{fd, POLLIN, 0};
    // A timeout and a poll error both give "<open>", and the bytes collected so far are dropped.
    if (::poll(&pfd, 1, int(left.count())) <= 0) return "<open>";
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of stream and a read error both count as closed. An empty result therefore means that
    // the peer closed without sending anything.
    if (n <= 0) return out;
    out.append(buf, size_t(n));
  }
}

// One request per connection: read_all() returns once the server closes, which fits the
// "Connection: close" in its responses.
std::string ask(uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  (void)!::write(fd, request.data(), request.size());
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

struct Base {
  uint16_t port = 0;
  std::string token;
};
Base started() {
  auto url = embed::video_embed_base();
  EXPECT_TRUE(url) << url.error();
  Base b;
  std::string u = *url;  // http://127.0.0.1:{port}/embed/{provider}/{token}
  b.port = uint16_t(std::stoi(u.substr(17, u.find('/', 17) - 17)));
  b.token = u.substr(u.rfind('/') + 1);
  EXPECT_EQ(u, "http://127.0.0.1:" + std::to_string(b.port) + "/embed/{provider}/" + b.token);
  return b;
}
std::string host(const Base& b) {
  return "127.0.0.1:" + std::to_string(b.port);
}

TEST(EmbedOrigin, ServesOverLoopback) {
  Base b = started();
  // Repeated calls return the same URL, so the tests in this process share one server and one
  // token.
  EXPECT_EQ(*embed::video_embed_base(), *embed::video_embed_base());
  auto ok = ask(b.port, req(p("youtube/" + b.token + "/dQw4w9WgXcQ"), host(b)));
  EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
  EXPECT_NE(ok.find("data-protocol=\"youtube\""), std::string::npos);
  EXPECT_EQ(ask(b.port, req(p("youtube/" + b.token + "/dQw4w9WgXcQ"), "localhost:" + std::to_string(b.port))),
            embed::kNotFound);
  // A head of 10,000 bytes without a blank line is cut and routed: refused, answered.
  std::string big = "GET " + p("youtube/" + b.token + "/dQw4w9WgXcQ") + " HTTP/1.1\r\nX: " + std::string(10000, 'a');
  EXPECT_EQ(ask(b.port, big), embed::kNotFound);
}

TEST(EmbedOrigin, AHeadNotCompleteWithinFiveSecondsGetsNoAnswer) {
  Base b = started();
  int fd = connect_to(b.port);
  ASSERT_GE(fd, 0);
  // The head stops after the Host line, without the blank line that would complete it.
  std::string part = "GET " + p("youtube/" + b.token + "/dQw4w9WgXcQ") + " HTTP/1.1\r\nHost: " + host(b) + "\r\n";
  ASSERT_EQ(::write(fd, part.data(), part.size()), ssize_t(part.size()));
  auto t0 = std::chrono::steady_clock::now();
  // The 8-second limit lies beyond the server's five, so "" means closed without a byte, while
  // "<open>" would mean that the server kept waiting.
  EXPECT_EQ(read_all(fd, std::chrono::milliseconds(8000)), "");
  // The 100 ms of slack is needed because t0 is taken after connecting and writing, when the
  // server's own clock may already be running.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
  ::close(fd);
}

// The held connections send nothing, so the five-second limit on an incomplete head applies to
// them too. The waits before idle[0] sends its request must stay below that limit, or it would be
// closed before it could be served.
TEST(EmbedOrigin, TheSixtyFifthConnectionIsClosed) {
  Base b = started();
  std::vector<int> idle;
  for (size_t i = 0; i < embed::kMaxConnections; ++i) {
    int fd = connect_to(b.port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Let the server accept them all before the extra one arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Connecting succeeds even over the limit, because the kernel completes the handshake before the
  // server accepts. The refusal shows only as a close when reading.
  int extra = connect_to(b.port);
  ASSERT_GE(extra, 0);
  EXPECT_EQ(read_all(extra, std::chrono::milliseconds(2000)), "");  // closed without an answer
  ::close(extra);
  // The held ones are still served.
  std::string r = req(p("youtube/" + b.token + "/dQw4w9WgXcQ"), host(b));
  (void)!::write(idle[0], r.data(), r.size());
  EXPECT_EQ(read_all(idle[0]).rfind("HTTP/1.1 200 OK", 0), 0u);
  for (int fd : idle) ::close(fd);
  // Gives the server time to notice the closed connections and free their places before the last
  // request needs one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ask(b.port, req("/", host(b))), embed::kNotFound);
}

// The server runs in this process and shares its descriptor table, so using up the table here
// starves the server's accept. The client socket has to exist beforehand, as none could be created
// afterwards.
TEST(EmbedOrigin, ServesAgainAfterRunningOutOfDescriptors) {
  Base b = started();
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  // Take every free descriptor so that the server's accept fails with EMFILE.
  std::vector<int> hog;
  for (;;) {
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    hog.push_back(fd);
  }
  // Read straight after the failed open, before another call can change errno. It confirms that
  // the loop ended at the process's descriptor limit and not for some other reason.
  ASSERT_EQ(errno, EMFILE);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(b.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This works without a free descriptor: the socket already exists, and the kernel queues the
  // connection until the server can accept it.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string r = req(p("youtube/" + b.token + "/dQw4w9WgXcQ"), host(b));
  ASSERT_EQ(::write(client, r.data(), r.size()), ssize_t(r.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(350));  // several failed accepts
  // Frees the descriptors while the client still waits in the queue; its request, written earlier,
  // must now be answered on that same connection.
  for (int fd : hog) ::close(fd);
  EXPECT_EQ(read_all(client).rfind("HTTP/1.1 200 OK", 0), 0u);
  ::close(client);
  EXPECT_EQ(ask(b.port, req("/", host(b))), embed::kNotFound);
}

}  // namespace
