/*
 * Runs a real HTTP server on a loopback port, in a thread of its own, and answers GET and POST
 * from tables that tests fill through serve and serve_host. One handler records the request, picks
 * its answer, sleeps for the set delay, calls the hook and replies, with 404 and "{}" where
 * nothing matches. Tables and records share one mutex, so a test may change answers or read
 * records while requests run; the hook is not covered by it.
 */
#pragma once
// A loopback stand-in for VEXA services: reference manifests under
// "/{name}/.well-known/vexa.json", per-host manifests at the root, and a
// record of every request (path, host, requests in flight).
#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace agent_runtime::testing {

class StandIn {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_language = {};
    std::string location = {};  // with a 3xx status
  };

  StandIn() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(40); };
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      int now = ++in_flight_;
      // A failed exchange reloads seen, so the loop ends once this thread has stored its count or
      // another has stored one as high: with now 3 and a stored 5, nothing is written.
      for (int seen = max_in_flight_; now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
      }
      Answer answer{404, "{}"};
      std::chrono::milliseconds delay{};
      {
        std::lock_guard lock(mutex_);
        // The four records are pushed under one lock, so the same index in each describes the same
        // request.
        requests_.push_back(req.get_header_value("Host") + req.path);
        bodies_.push_back(req.body);
        targets_.push_back(req.target);
        headers_.push_back(req.headers);
        auto host = req.get_header_value("Host");
        // The port is cut off, so "host:80" is looked up as "host".
        host = host.substr(0, host.find(':'));
        // The host matters for the manifest path alone; other paths, and hosts without an entry,
        // go to the path table.
        if (auto it = by_host_.find(host); it != by_host_.end() && req.path == "/.well-known/vexa.json")
          answer = it->second;
        else if (auto p = by_path_.find(req.path); p != by_path_.end())
          answer = p->second;
        delay = delay_;
      }
      // The lock is already released here; sleeping under it would make delayed requests wait in
      // line and block requests() for the whole delay.
      std::this_thread::sleep_for(delay);
      if (on_request_) on_request_();
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
      if (!answer.content_language.empty()) res.set_header("Content-Language", answer.content_language);
      if (!answer.location.empty()) res.set_header("Location", answer.location);
      --in_flight_;
    };
    server_.Get(R"(.*)", handler);
    server_.Post(R"(.*)", handler);
    // The server keeps the callback after the constructor returns, so the socket slot is shared,
    // not a reference to a local.
    auto fd = std::make_shared<socket_t>(INVALID_SOCKET);
    server_.set_socket_options([fd](socket_t s) {
      httplib::default_socket_options(s);
      *fd = s;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Calling listen again on the bound socket sets its backlog to 1024, so a burst of connections
    // can queue.
    if (port_ > 0 && *fd != INVALID_SOCKET) ::listen(*fd, 1024);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StandIn() {
    // stop() makes listen_after_bind return; without it the join would not end.
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void serve(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    by_path_[path] = std::move(answer);
  }
  void serve_host(const std::string& host, Answer answer) {
    std::lock_guard lock(mutex_);
    by_host_[host] = std::move(answer);
  }
  void delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    delay_ = d;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    bodies_.clear();
    headers_.clear();
    targets_.clear();
  }
  // Path and query of every request, as sent.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<httplib::Headers> headers() const {
    std::lock_guard lock(mutex_);
    return headers_;
  }
  int max_in_flight() const { return max_in_flight_; }
  // Runs on the server's thread for every request (set before requests come).
  void on_request(std::function<void()> hook) { on_request_ = std::move(hook); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> by_path_, by_host_;
  std::chrono::milliseconds delay_{};
  std::function<void()> on_request_;
  std::vector<std::string> requests_, bodies_, targets_;
  std::vector<httplib::Headers> headers_;
  std::atomic<int> in_flight_{0}, max_in_flight_{0};
};

}  // namespace agent_runtime::testing
