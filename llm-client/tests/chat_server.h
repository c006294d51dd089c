#pragma once
// A small OpenAI-compatible chat-completions server on 127.0.0.1 that
// records what it receives and answers as told.
#include <httplib.h>

#include <condition_variable>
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

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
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
  // Requests wait until the server is destroyed.
  void stall() {
    std::lock_guard lock(mu_);
    stall_ = true;
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // TCP connections the requests came on: each has its own client port.
  size_t connections() const {
    std::lock_guard lock(mu_);
    std::set<int> ports;
    for (const auto& s : seen_) ports.insert(s.client_port);
    return ports.size();
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    Seen s{req.method, req.path, std::nullopt, req.get_header_value("Content-Type"), req.body, req.remote_port};
    if (req.has_header("Authorization")) s.authorization = req.get_header_value("Authorization");
    seen_.push_back(std::move(s));
    if (stall_) cv_.wait(lock, [this] { return released_; });
    res.status = status_;
    if (!location_.empty()) res.set_header("Location", location_);
    res.set_content(body_, content_type_.c_str());
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stall_ = false;
  int status_ = 200;
  std::string body_ = R"({"id":"cmpl-1","choices":[{"message":{"role":"assistant","content":"pong"}}]})";
  std::string content_type_ = "application/json";
  std::string location_;
  std::vector<Seen> seen_;
};

}  // namespace llm_client::testing_support
