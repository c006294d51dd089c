#pragma once
// A small OpenAI-compatible chat-completions server on 127.0.0.1 that
// records what it receives and answers as told: one default answer, or
// answers queued per path and taken one per request (late, dripped or
// stalled until the client hangs up).
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace llm_client::testing_support {

class ChatServer {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::optional<std::string> authorization;
    std::string content_type;
    std::string body;
    int client_port = 0;  // tells the connection apart
    httplib::Headers headers = {};
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    httplib::Headers headers = {};      // e.g. Retry-After
    std::chrono::milliseconds delay{};  // before the headers
    size_t drip = 0;                    // > 0: the body in pieces of this many bytes ...
    std::chrono::milliseconds gap{};    // ... this far apart
    bool stall = false;                 // the body never comes; waits for the client to hang up
  };

  ChatServer() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ChatServer() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return origin() + "/v1"; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  void respond(int status, std::string body, std::string content_type = "application/json") {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
  }
  void redirect_to(std::string location) {
    std::lock_guard lock(mu_);
    status_ = 307;
    location_ = std::move(location);
  }
  // Every request waits until the server is destroyed.
  void stall() {
    std::lock_guard lock(mu_);
    stall_ = true;
  }
  // The next request to `path` gets `reply` (queued in order).
  void script(const std::string& path, Reply reply) {
    std::lock_guard lock(mu_);
    scripted_[path].push_back(std::move(reply));
  }
  // Drops the queued answers that no request took.
  void drop_script() {
    std::lock_guard lock(mu_);
    scripted_.clear();
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<Seen> seen(const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.path == path) out.push_back(s);
    return out;
  }
  // TCP connections the requests came on: each has its own client port.
  size_t connections() const {
    std::lock_guard lock(mu_);
    std::set<int> ports;
    for (const auto& s : seen_) ports.insert(s.client_port);
    return ports.size();
  }
  // Stalled requests whose client closed the connection.
  size_t hang_ups() const {
    std::lock_guard lock(mu_);
    return hang_ups_;
  }
  // Waits until `n` requests have arrived; false after `limit`.
  bool wait_requests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return seen_cv_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
  }
  bool wait_hang_up(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return seen_cv_.wait_for(lock, limit, [&] { return hang_ups_ > 0; });
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    Seen s{req.method, req.path,        std::nullopt, req.get_header_value("Content-Type"),
           req.body,   req.remote_port, req.headers};
    if (req.has_header("Authorization")) s.authorization = req.get_header_value("Authorization");
    seen_.push_back(std::move(s));
    seen_cv_.notify_all();
    std::optional<Reply> reply;
    if (auto it = scripted_.find(req.path); it != scripted_.end() && !it->second.empty()) {
      reply = std::move(it->second.front());
      it->second.pop_front();
    }
    if (!reply) {
      if (stall_) cv_.wait(lock, [this] { return released_; });
      res.status = status_;
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content(body_, content_type_.c_str());
      return;
    }
    lock.unlock();
    if (reply->delay.count() > 0) std::this_thread::sleep_for(reply->delay);
    res.status = reply->status;
    for (const auto& [name, value] : reply->headers) res.set_header(name, value);
    if (reply->stall) {
      // The headers go, the body never comes; the connection is watched
      // until the client closes it.
      res.set_chunked_content_provider(reply->content_type, [this](size_t, httplib::DataSink& sink) {
        while (sink.is_writable()) {
          std::unique_lock l(mu_);
          if (cv_.wait_for(l, std::chrono::milliseconds(2), [this] { return released_; })) return false;
        }
        std::lock_guard l(mu_);
        ++hang_ups_;
        seen_cv_.notify_all();
        return false;
      });
      return;
    }
    if (reply->drip == 0) {
      res.set_content(reply->body, reply->content_type.c_str());
      return;
    }
    auto body = std::make_shared<std::string>(reply->body);
    res.set_content_provider(
        body->size(), reply->content_type,
        [body, drip = reply->drip, gap = reply->gap](size_t offset, size_t, httplib::DataSink& sink) {
          size_t n = std::min(drip, body->size() - offset);
          std::this_thread::sleep_for(gap);
          return sink.write(body->data() + offset, n);
        });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  mutable std::condition_variable seen_cv_;
  bool released_ = false;
  bool stall_ = false;
  int status_ = 200;
  std::string body_ = R"({"id":"cmpl-1","choices":[{"message":{"role":"assistant","content":"pong"}}]})";
  std::string content_type_ = "application/json";
  std::string location_;
  std::map<std::string, std::deque<Reply>> scripted_;
  std::vector<Seen> seen_;
  size_t hang_ups_ = 0;
};

}  // namespace llm_client::testing_support
