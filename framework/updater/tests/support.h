#pragma once
// Test helpers: minisign key pairs and signatures made by Debian's minisign
// program, and a release server on 127.0.0.1.
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace updater::testing {

namespace stdfs = std::filesystem;

// A fresh 0700 folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

struct KeyPair {
  stdfs::path public_file, secret_file;
  std::string public_b64;  // Base64 of the public-key file, as the settings hold it
};

// Generates a key pair (no password) in `dir`.
KeyPair make_keys(const stdfs::path& dir, const std::string& name = "key");

// Signs `file`; returns the Base64 of the ".minisig" file.
std::string sign(const KeyPair& keys, const stdfs::path& file, bool legacy = false,
                 const std::string& trusted_comment = "release");

std::string read_text(const stdfs::path& p);
void write_text(const stdfs::path& p, const std::string& text);

// Serves "/latest.json" and packages under "/pkg/<name>", with or without a
// Content-Length, on 127.0.0.1.
class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();
  std::string url(const std::string& path) const;
  void set_manifest(std::string body, int status = 200);
  void set_package(const std::string& name, std::string bytes, bool content_length = true);
  int downloads() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::string manifest_;
  int manifest_status_ = 200;
  std::map<std::string, std::pair<std::string, bool>> packages_;
  int downloads_ = 0;
};

}  // namespace updater::testing
