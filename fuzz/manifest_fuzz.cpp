// The release-manifest reader: whatever a release server answers, check()
// gives a release or a described failure, and never crashes. The input is
// served from 127.0.0.1; its first byte picks the package format.
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/crypto.h"
#include "updater/updater.h"

namespace {

// Serves the input as the manifest from an HTTP server inside the process, so check() runs its
// real fetch and parse path. One server and its thread are shared by all inputs; each run swaps
// the body under the mutex before it builds an updater and calls check(). A result is then a
// described failure, no release, or a release whose fields and signature text are looked at.
[[noreturn]] void fault(const char* what, std::string_view a) {
  std::fprintf(stderr, "manifest_fuzz: %s\n  %.*s\n", what, static_cast<int>(a.size()), a.data());
  std::abort();
}

class Server {
 public:
  Server() {
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on the HTTP library's threads while set() runs on the fuzzing thread, so
      // both take mu_ before they touch body_.
      std::lock_guard lock(mu_);
      res.set_content(body_, "application/json");
    });
    // Binding comes before the thread starts, so port_ is final once the constructor returns and
    // url() can read it without the lock.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) fault("cannot bind 127.0.0.1", "");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/latest.json"; }
  void set(std::string_view body) {
    std::lock_guard lock(mu_);
    body_.assign(body);
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mu_;
  std::string body_;
  int port_ = 0;
};

Server& server() {
  static auto* s = new Server();  // lives for the whole run
  return *s;
}

std::string pubkey_b64() {
  // Two letters, 8 bytes and 32 bytes make 42 raw bytes, which are encoded once as the key line
  // and again together with the comment line.
  std::string raw = "Ed" + std::string(8, '\x01') + std::string(32, '\x02');
  return base::crypto::base64_encode("untrusted comment: fuzz\n" + base::crypto::base64_encode(raw) + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte, data[0] would be out of bounds and size - 1 would wrap.
  if (size == 0) return 0;
  static const updater::PackageFormat kFormats[] = {updater::PackageFormat::None, updater::PackageFormat::Deb,
                                                    updater::PackageFormat::Rpm, updater::PackageFormat::AppImage};
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  server().set(body);

  updater::Settings settings;
  settings.endpoints = {server().url()};
  settings.pubkey = pubkey_b64();
  settings.current_version = "0.2.1";
  // A first byte of 6 gives 6 % 4 = 2, the Rpm entry.
  settings.format = kFormats[data[0] % 4];
  auto up = updater::Updater::build(settings);
  if (!up) fault("the updater cannot be built", up.error());
  auto r = up->check();
  if (!r) {
    if (r.error().description.empty()) fault("a failure without a description", body);
    return 0;
  }
  // A success may hold no release at all, and that passes without further checks.
  if (*r) {
    const auto& rel = **r;
    if (rel.version.empty() || rel.platform.empty()) fault("a release without a version or platform", body);
    (void)updater::minisign::Signature::from_base64(rel.signature);
  }
  return 0;
}
