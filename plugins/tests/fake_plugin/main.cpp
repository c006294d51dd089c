// A plugin program for the tests: serves the plugin wire on 127.0.0.1 and
// prints "PORT {}" once it listens (and "CODE {}" when a pairing starts).
// Flags: --port N, --id ID, --manifest FILE, --log FILE (one line per
// request: method, path, then "name: value" per header), --token TEXT,
// --hold 1 (the event stream stays open and carries the states posted to
// /__push, the queues posted to /__push_queue and the states playback
// control makes), --registry DIR (writes its registry file there),
// --lifetime S (ends by itself after S seconds).
#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The PNG signature and an IHDR chunk: enough for the tests, which compare bytes.
const std::string kPng = [] {
  const unsigned char bytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H',  'D',  'R',
                                 0,    0,   0,   1,   0,    0,    0,    1,    8, 6, 0, 0,  0,   0x1f, 0x15, 0xc4};
  // The length is passed because the array holds zero bytes; building the string from the pointer
  // alone would stop at the first of them.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

struct Options {
  int port = 0;
  std::string id = "fake";
  std::string manifest;
  std::string log;
  std::string token = "fake-token-0123456789";
  bool hold = false;
  std::string registry;  // folder for its registry file
  int lifetime = 0;      // seconds before it ends by itself; 0: never
};

// The states pushed, and every event for held streams, in order.
std::mutex g_push_mu;
// Waited on with g_push_mu; signalled after an event has been appended.
std::condition_variable g_pushed;
// Raw JSON texts as they were pushed. The last one is the current state.
std::vector<std::string> g_states;
// Complete event-stream frames. The list only grows, so each held stream can keep its own index
// into it and a late one still gets the earlier events.
std::vector<std::string> g_events;
// JSON array text, pasted unquoted into the pairing reply. A held pairing replaces it with the
// scopes it was asked for.
std::string g_scopes = R"(["music:read"])";

// Appends one frame and wakes the held streams. With state false the frame reaches the streams but
// g_states stays as it was, so a queue push does not change what /vexa/v1/state answers. The data
// goes on a single data: line and must hold no line break.
void push_event(const char* name, const std::string& data, bool state) {
  {
    std::lock_guard lock(g_push_mu);
    if (state) g_states.push_back(data);
    g_events.push_back(std::string("event: ") + name + "\ndata: " + data + "\n\n");
  }
  // Wakes all waiters, since several held streams may be open and each has its own position to
  // catch up from.
  g_pushed.notify_all();
}
void push_state(const std::string& state) {
  push_event("playback_state", state, true);
}

// Guards g_hits and the appends to the log file.
std::mutex g_log_mu;
std::map<std::string, int> g_hits;  // path -> requests
// Ends the waiting loops of the handlers early; set when --lifetime runs out.
std::atomic<bool> g_stop{false};

void json_error(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Wraps the number 1 in that many arrays: a depth of 2 gives [[1]].
std::string deep_json(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + "1" + std::string(static_cast<size_t>(depth), ']');
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Flags are read in pairs, so a last flag without a value is ignored, and an unknown flag is
  // skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port") o.port = std::atoi(v.c_str());
    if (k == "--id") o.id = v;
    if (k == "--manifest") o.manifest = v;
    if (k == "--log") o.log = v;
    if (k == "--token") o.token = v;
    if (k == "--hold") o.hold = v == "1";
    if (k == "--registry") o.registry = v;
    if (k == "--lifetime") o.lifetime = std::atoi(v.c_str());
  }
  httplib::Server s;
  // An open stream or a hanging request keeps its worker busy for as long as it lasts. With 32
  // workers the other routes still answer beside them.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The lock keeps the lines of one request together when several workers finish at once. Opening
  // the file for each request means its lines are flushed when the handler returns.
  s.set_logger([&](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(g_log_mu);
    if (o.log.empty()) return;
    std::ofstream out(o.log, std::ios::app);
    out << req.method << " " << req.path << "\n";
    for (const auto& [k, v] : req.headers) out << k << ": " << v << "\n";
    out << "\n";
  });
  // Returns the count including this request, so the first caller sees 1. The count is kept per
  // full path: /vexa/v1/flaky/503 and /vexa/v1/flaky/1500 each have their own first request.
  auto hit = [](const std::string& path) {
    std::lock_guard lock(g_log_mu);
    return ++g_hits[path];
  };
  // On a wrong or absent token this has already filled in the 401, so a caller must return without
  // touching the response.
  auto authorized = [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Bearer " + o.token) return true;
    json_error(res, 401, R"({"error":"token_invalid"})");
    return false;
  };

  s.Get("/.well-known/vexa.json", [&](const httplib::Request&, httplib::Response& res) {
    std::string body = R"({"vexa":"1.0","service_id":")" + o.id + R"("})";
    if (!o.manifest.empty()) {
      // Read again for each request, so a test can change the file while the program runs.
      std::ifstream in(o.manifest, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      body = ss.str();
    }
    res.set_content(body, "application/json");
  });
  s.Post("/vexa/v1/pair", [&](const httplib::Request& req, httplib::Response& res) {
    // Held: the scopes asked for are the ones granted.
    auto at = req.body.find("\"scopes\":[");
    // Without a scopes member both positions are npos, and the scopes granted stay as they were.
    auto end = at == std::string::npos ? at : req.body.find(']', at);
    // The bracket sits 9 characters after the start of the match, and the length counts both
    // brackets. For "scopes":["a"] at position 0 the closing bracket is at 13, so 5 characters
    // from 9 are taken: ["a"].
    if (o.hold && end != std::string::npos) g_scopes = req.body.substr(at + 9, end - at - 8);
    std::printf("CODE 123456\n");
    // Stdout is fully buffered when it is a pipe; without the flush the code would stay in this
    // process.
    std::fflush(stdout);
    res.set_content(R"({"pairing_id":"pair-1","expires_in":600})", "application/json");
  });
  s.Post(R"(/vexa/v1/pair/([A-Za-z0-9_-]+))", [&](const httplib::Request& req, httplib::Response& res) {
    // Held: a wrong code leaves attempts.
    if (o.hold && req.body != R"({"code":"123456"})")
      return json_error(res, 401, R"({"error":"code_invalid","message":"wrong code","attempts_left":2})");
    // The body is compared as text, so even a space after the colon counts as a wrong code.
    // Without --hold the refusal has an empty body and gives the client no error code to read.
    if (req.body != R"({"code":"123456"})") return json_error(res, 401, "");
    res.set_content(R"({"token":")" + o.token + R"(","scopes":)" + g_scopes + R"(,"plugin_instance_id":"i-1"})",
                    "application/json");
  });
  s.Delete("/vexa/v1/pair", [&](const httplib::Request& req, httplib::Response& res) {
    if (authorized(req, res)) res.status = 204;
  });
  s.Get("/vexa/v1/state", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    std::lock_guard lock(g_push_mu);
    // Pushed text goes back unchanged; the fixed song is used until the first push.
    res.set_content(g_states.empty() ? R"({"title":"Song","position_ms":1000})" : g_states.back(), "application/json");
  });
  // Echoes the request as JSON: method, query, body, headers.
  auto echo = [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    std::string headers;
    for (const auto& [k, v] : req.headers) {
      // These entries are added by httplib to describe the connection; the client did not send
      // them.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      headers += fmt::format("{}\"{}\":\"{}\"", headers.empty() ? "" : ",", k, v);
    }
    std::string query;
    // Rebuilt from the decoded parameters, which are ordered by name: a request for b=2&a=1 echoes
    // a=1&b=2.
    for (const auto& [k, v] : req.params) query += fmt::format("{}{}={}", query.empty() ? "" : "&", k, v);
    // The body is pasted in unquoted, so a JSON body becomes a nested value and an empty one
    // becomes null. Doubled braces are literal braces to fmt.
    res.set_content(fmt::format(R"({{"method":"{}","query":"{}","body":{},"headers":{{{}}}}})", req.method, query,
                                req.body.empty() ? "null" : req.body, headers),
                    "application/json");
  };
  s.Get("/vexa/v1/echo", echo);
  s.Post("/vexa/v1/echo", echo);
  // The first request answers 429 asking for a retry after {n} ms (or with
  // status {n} when it is below 600); later ones echo.
  s.Post(R"(/vexa/v1/flaky/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // The first request is refused before its token is looked at; the echo of later ones does
    // check it.
    if (hit(req.path) > 1) return echo(req, res);
    int n = std::atoi(req.matches[1].str().c_str());
    if (n < 600) return json_error(res, n, R"({"error":"busy","retry_after_ms":10})");
    json_error(res, 429, fmt::format(R"({{"error":"busy","retry_after_ms":{}}})", n));
  });
  // Replies as the path says: /vexa/v1/reply/{status}/{body kind}.
  s.Get(R"(/vexa/v1/reply/(\d+)/([a-z0-9_]+))", [&](const httplib::Request& req, httplib::Response& res) {
    int status = std::atoi(req.matches[1].str().c_str());
    std::string kind = req.matches[2];
    std::string body;
    if (kind == "token_invalid") body = R"({"error":"token_invalid"})";
    if (kind == "other_code") body = R"({"error":"expired_session","message":"  log in\n again\u0007 "})";
    if (kind == "rate_limited") body = R"({"error":"rate_limited","retry_after_ms":1500})";
    if (kind == "not_json") body = "<html>nope</html>";
    if (kind == "big") body = R"({"error":"huge","pad":")" + std::string(20000, 'x') + "\"}";
    if (kind == "negative") body = R"({"error":"bad","attempts_left":-1})";
    if (kind == "blank") body = "  \r\n";
    if (kind == "word") body = "hello";
    if (kind == "deep127") body = deep_json(127);
    if (kind == "deep200") body = deep_json(200);
    if (kind == "exact4m" || kind == "over4m") {
      // The two quotes count towards the size, so the filler is n - 2 characters. The sizes are 4
      // MiB exactly (4 * 1024 * 1024) and one byte more.
      size_t n = kind == "exact4m" ? 4194304 : 4194305;
      body = "\"" + std::string(n - 2, 'a') + "\"";
    }
    // The target is a real route, so a client that follows the redirect gets that route's answer
    // in place of the 302.
    if (status == 302) res.set_header("Location", "/vexa/v1/state");
    res.status = status;
    res.set_content(body, "application/json");
  });
  // Accepts the request and never answers.
  s.Get("/vexa/v1/hang", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the request for up to 3000 * 10 ms, which is 30 seconds. The short steps let g_stop
    // end the wait, because the server's shutdown waits for its workers.
    for (int i = 0; i < 3000 && !g_stop; ++i) std::this_thread::sleep_for(10ms);
    res.set_content("{}", "application/json");
  });
  s.Post("/__push", [&](const httplib::Request& req, httplib::Response& res) {
    push_state(req.body);
    res.status = 204;
  });
  s.Post("/__push_queue", [&](const httplib::Request& req, httplib::Response& res) {
    push_event("queue", req.body, false);
    res.status = 204;
  });
  s.Post("/vexa/v1/playback/control", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    std::string state;
    {
      // The state is copied and the lock released before push_state below, which takes the same
      // mutex; holding it until then would deadlock.
      std::lock_guard lock(g_push_mu);
      if (!g_states.empty()) state = g_states.back();
    }
    bool pause = req.body.find(R"("action":"pause")") != std::string::npos;
    bool play = req.body.find(R"("action":"play")") != std::string::npos;
    // A plain text search, so the pushed state must be written without a space after the colon. If
    // the player is already in the wanted state, or nothing was pushed yet, there is no match, no
    // event is made and the reply is still ok.
    auto at = state.find(pause ? R"("playing":true)" : R"("playing":false)");
    if ((pause || play) && at != std::string::npos) {
      // The text being replaced is 14 characters long with true and 15 with false.
      state.replace(at, pause ? 14 : 15, pause ? R"("playing":false)" : R"("playing":true)");
      push_state(state);
    }
    res.set_content(R"({"ok":true})", "application/json");
  });
  // The event stream: ready, state, queue, bye; held: ready, then each pushed state.
  s.Get("/vexa/v1/events", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    if (o.hold) {
      res.set_chunked_content_provider(
          "text/event-stream", [next = size_t(0), greeted = false](size_t, httplib::DataSink& sink) mutable {
            // The position and the greeting flag belong to this one connection. httplib calls the
            // provider again and again, so the flag keeps ready from being repeated; 23 is the
            // length of that frame.
            if (!greeted) sink.write("event: ready\ndata: {}\n\n", 23);
            greeted = true;
            std::unique_lock lock(g_push_mu);
            // Waits 200 ms at most, so a client that went away is noticed without a push. The
            // timeout also picks up g_stop, which is set without a notify.
            g_pushed.wait_for(lock, 200ms, [&] { return g_events.size() > next || g_stop; });
            // Written while the lock is held, because an append from push_event could move the
            // strings.
            for (; next < g_events.size(); ++next) sink.write(g_events[next].data(), g_events[next].size());
            return sink.is_writable();
          });
      return;
    }
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
      for (const char* e : {"event: ready\ndata: {}\n\n", "event: playback_state\ndata: {\"title\":\"Song\"}\n\n",
                            "event: queue\ndata: {\"items\":[]}\n\n", "event: bye\ndata: {}\n\n"}) {
        sink.write(e, std::strlen(e));
        // The pause spreads the events out, so they do not all reach the client at once.
        std::this_thread::sleep_for(20ms);
      }
      // Ends the chunked body. Without it the provider would be called again and send the four
      // events a second time.
      sink.done();
      return true;
    });
  });
  // A stream whose first state nests 200 levels deep.
  s.Get("/vexa/v1/deep-events", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    // The object around the arrays adds one level, so the value is 201 levels deep in all.
    std::string deep = "{\"a\":" + deep_json(200) + "}";
    res.set_content("event: ready\ndata: {}\n\nevent: playback_state\ndata: " + deep +
                        "\n\nevent: playback_state\ndata: {\"title\":\"Flat\"}\n\nevent: bye\ndata: {}\n\n",
                    "text/event-stream");
  });
  // A stream that says "ready" and ends.
  s.Get("/vexa/v1/ready-then-close", [&](const httplib::Request& req, httplib::Response& res) {
    if (authorized(req, res)) res.set_content("event: ready\ndata: {}\n\n", "text/event-stream");
  });
  // A stream that says "ready" and then nothing.
  s.Get("/vexa/v1/silent", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    res.set_chunked_content_provider("text/event-stream", [](size_t offset, httplib::DataSink& sink) {
      // The offset is 0 only until something has been written, so ready goes out once.
      if (offset == 0) sink.write("event: ready\ndata: {}\n\n", 23);
      // Each call is silent for up to 100 * 10 ms, one second, and then returns true without
      // calling done, which keeps the stream open.
      for (int i = 0; i < 100 && !g_stop; ++i) std::this_thread::sleep_for(10ms);
      return true;
    });
  });
  // Covers: /vexa/v1/covers/{kind}[/{n}].
  s.Get(R"(/vexa/v1/covers/([a-z0-9]+)(/\d+)?)", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    std::string kind = req.matches[1];
    int n = hit(req.path);
    // The number is appended to the bytes, so /vexa/v1/covers/png/7 and /vexa/v1/covers/png/8
    // differ. The type has mixed case and a parameter, so a client has to normalise it before
    // comparing.
    if (kind == "png") return res.set_content(kPng + req.matches[2].str(), "Image/PNG; charset=binary");
    if (kind == "svg") return res.set_content("<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml");
    if (kind == "bmp") return res.set_content("BM", "image/bmp");
    if (kind == "octet") return res.set_content(kPng, "application/octet-stream");
    // Exactly 512 KiB; the next kind is one byte larger.
    if (kind == "exact") return res.set_content(std::string(524288, 'p'), "image/png");
    if (kind == "over") return res.set_content(std::string(524289, 'p'), "image/png");
    if (kind == "slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return res.set_content(kPng, "image/png");
    }
    if (kind == "unavailable") {
      // Fails once for each path and then serves the picture, so a retry succeeds.
      if (n == 1) return json_error(res, 503, "");
      return res.set_content(kPng, "image/png");
    }
    json_error(res, 404, "");
  });
  // How often a path was asked for: /__hits?path=...
  s.Get("/__hits", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(g_log_mu);
    // Only the flaky and covers routes count their requests; other paths report 0.
    res.set_content(std::to_string(g_hits[req.get_param_value("path")]), "text/plain");
  });

  int port = o.port;
  if (port == 0) {
    // A failed bind gives a negative port here as well, so the check below covers both ways of
    // binding.
    port = s.bind_to_any_port("127.0.0.1");
  } else if (!s.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "fake plugin: cannot listen\n");
    return 1;
  }
  // Printed after the bind, when the port is known and already accepts connections. FakePlugin
  // blocks until it reads this line, so it must be flushed at once.
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  if (!o.registry.empty()) {
    // Announced like a real plugin: its own pid and port, written whole.
    std::string file = o.registry + "/" + o.id + ".json", tmp = file + ".tmp";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the rename. The rename puts it in place in one step, and a reader of the folder never
    // finds half a .json file.
    std::ofstream(tmp) << fmt::format(
        R"({{"orvane_plugin":1,"id":"{}","type":"music","version":"1.0","pid":{},"port":{}}})", o.id, ::getpid(), port);
    std::rename(tmp.c_str(), file.c_str());
  }
  if (o.lifetime > 0)
    std::thread([&s, seconds = o.lifetime] {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      // Set before the stop, so that waiting handlers return; listen_after_bind does not return
      // while workers are still busy.
      g_stop = true;
      s.stop();
    }).detach();
  s.listen_after_bind();
  return 0;
}
