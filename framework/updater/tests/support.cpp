/*
 * Gives the updater tests real inputs: temporary folders, keys and signatures made by running
 * minisign, and an HTTP server on a thread of its own. Handlers run on the server's threads while
 * a test changes what is served, so the manifest, the packages and the counter are guarded by one
 * mutex. Helpers that run commands or create folders throw on failure, which ends the test at the
 * real cause.
 */
#include "support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/crypto.h"

namespace updater::testing {
namespace {

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

// Makes one shell word of any path. A single quote inside closes the string, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (stdfs::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  stdfs::remove_all(path_, ec);
}

// A file that cannot be opened reads as empty text, not as an error.
std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const stdfs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// -W makes a key without a password, so nothing prompts; -f overwrites, so reusing a name in the
// same folder replaces the earlier pair.
KeyPair make_keys(const stdfs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".sec"), {}};
  run(std::string(MINISIGN_PROGRAM) + " -G -f -W -p " + quote(k.public_file) + " -s " + quote(k.secret_file) +
      " >/dev/null");
  k.public_b64 = base::crypto::base64_encode(read_text(k.public_file));
  return k;
}

std::string sign(const KeyPair& keys, const stdfs::path& file, bool legacy, const std::string& trusted_comment) {
  stdfs::path sig = file.string() + ".minisig";
  run(std::string(MINISIGN_PROGRAM) + " -S " + (legacy ? "-l " : "") + "-s " + quote(keys.secret_file) + " -m " +
      quote(file) + " -x " + quote(sig) + " -t " + quote(trusted_comment) + " >/dev/null");
  return base::crypto::base64_encode(read_text(sig));
}

// Handlers are registered and the port is bound before the thread starts, so url() is valid as
// soon as the constructor returns.
ReleaseServer::ReleaseServer() {
  server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    res.status = manifest_status_;
    res.set_content(manifest_, "application/json");
  });
  server_.Get(R"(/pkg/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    auto it = packages_.find(req.matches[1]);
    if (it == packages_.end()) {
      res.status = 404;
      return;
    }
    // Counts requests for known packages only; a 404 has returned already.
    ++downloads_;
    // The body is sent after this handler has returned and released the lock. The shared copy
    // keeps the bytes alive and unchanged even if set_package() replaces the entry meanwhile.
    auto bytes = std::make_shared<std::string>(it->second.first);
    // Several chunks either way, so progress is reported more than once.
    auto provide = [bytes](size_t offset, httplib::DataSink& sink) {
      // At most 4096 bytes a call: 50000 bytes go out as twelve full pieces and one of 848.
      size_t n = std::min<size_t>(4096, bytes->size() - offset);
      sink.write(bytes->data() + offset, n);
      return true;
    };
    // The flag from set_package(): true announces a Content-Length, false sends a chunked body of
    // unknown size.
    if (it->second.second) {
      res.set_content_provider(
          bytes->size(), "application/octet-stream",
          [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    } else {
      // Shared because the position has to persist from one provider call to the next.
      auto offset = std::make_shared<size_t>(0);
      res.set_chunked_content_provider("application/octet-stream", [bytes, offset](size_t, httplib::DataSink& sink) {
        if (*offset >= bytes->size()) {
          // Without a Content-Length, this is what ends the body.
          sink.done();
          return true;
        }
        size_t n = std::min<size_t>(4096, bytes->size() - *offset);
        sink.write(bytes->data() + *offset, n);
        *offset += n;
        return true;
      });
    }
  });
  // The system picks a free port, so servers running side by side do not clash.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() before the loop runs would be lost and the join would wait forever.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseServer::~ReleaseServer() {
  // Stopping makes the listen loop return; without it the join would not end, and a thread left
  // unjoined would terminate the process.
  server_.stop();
  thread_.join();
}

std::string ReleaseServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ReleaseServer::set_manifest(std::string body, int status) {
  std::lock_guard lock(mu_);
  manifest_ = std::move(body);
  manifest_status_ = status;
}

void ReleaseServer::set_package(const std::string& name, std::string bytes, bool content_length) {
  std::lock_guard lock(mu_);
  packages_[name] = {std::move(bytes), content_length};
}

int ReleaseServer::downloads() const {
  std::lock_guard lock(mu_);
  return downloads_;
}

}  // namespace updater::testing
