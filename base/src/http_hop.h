#pragma once
// The parts of an HTTP exchange both clients share: one hop's easy handle
// with every option and callback, and the redirect loop around the hops.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"

namespace base::http::detail {

void global_init();

// The addresses of a pin, as socket addresses.
struct Allowed {
  std::vector<in_addr> v4;
  std::vector<in6_addr> v6;
  std::string refused;  // the address a socket was refused for
};

// One request on the wire. Not movable: curl's callbacks point at it.
class Hop {
 public:
  Hop(const Request& req, const std::string& url, const std::string& method, const std::string& body,
      const Headers& headers, const std::optional<Pin>& pin, std::chrono::milliseconds left);
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  CURL* handle() const { return handle_.get(); }
  // The response, or the error the transfer's result `rc` means.
  Result<Response, Error> finish(CURLcode rc);

 private:
  static size_t on_header(char* data, size_t size, size_t n, void* user);
  static size_t on_body(char* data, size_t size, size_t n, void* user);
  static int on_progress(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t);
  static int on_prereq(void* user, char* remote_ip, char* local_ip, int remote_port, int local_port);
  static curl_socket_t open_pinned(void* user, curlsocktype, curl_sockaddr* a);

  const Request* req_;
  std::string url_;
  std::string body_;  // curl reads the POST body from here
  Response resp_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle_;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve_;
  Allowed allowed_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  size_t received_ = 0;
  bool too_large_ = false;
  bool aborted_ = false;
  bool skipped_ = false;
  bool headers_done_ = false;
  std::optional<std::string> refused_;  // before_send's reason
  std::optional<uint64_t> total_;
};

// The redirect loop: which URL, method, body and headers the next hop uses.
class Exchange {
 public:
  explicit Exchange(const Request& req);
  const std::string& url() const { return url_; }
  size_t hop() const { return hop_; }
  // The error for a reason the hop guard gave.
  Error guard_error(std::string reason) const;
  // Starts the next hop with the time left; fails once the deadline passed.
  Result<std::unique_ptr<Hop>, Error> start(const std::optional<Pin>& pin) const;
  // A final response, or nothing when the loop follows the redirect it names.
  Result<std::optional<Response>, Error> after(Response resp);

 private:
  const Request& req_;
  std::chrono::steady_clock::time_point deadline_;
  std::string url_;
  std::string method_;
  std::string body_;
  Headers headers_;
  std::vector<std::string> visited_;
  size_t hop_ = 0;
};

}  // namespace base::http::detail
