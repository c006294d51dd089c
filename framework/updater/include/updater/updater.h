#pragma once
// The self-update facility: release manifest, package download with a
// per-chunk callback, minisign verification, install and restart. It knows
// nothing of the application's commands or windows.
//
// Release manifest (JSON):
//   {"version": "0.2.2", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
// A package format looks for "linux-<arch>-<format>" first, then "linux-<arch>".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "updater/date.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace updater {

// How the running program was packaged (recorded at build time).
enum class PackageFormat { None, Deb, Rpm, AppImage };
PackageFormat packaged_format();
// Debian and RPM installations go through the system's package installer.
inline bool requires_privileges(PackageFormat f) {
  return f == PackageFormat::Deb || f == PackageFormat::Rpm;
}

struct Settings {
  std::vector<std::string> endpoints;  // release-manifest URLs, tried in order
  std::string pubkey;                  // Base64 of the minisign public-key file
  std::string current_version;
  PackageFormat format = packaged_format();
  std::optional<std::filesystem::path> target;  // the file to replace; default: the running program
  uint64_t max_package_bytes = 512ull << 20;
  std::chrono::milliseconds manifest_timeout{30000};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
};

enum class CheckErrorKind { UnsupportedArch, UnsupportedOs, TargetNotFound, TargetsNotFound, Network, Manifest, Other };

struct CheckError {
  CheckErrorKind kind;
  std::string description;
  // The program cannot be updated here (architecture, system, or no package).
  bool unsupported() const { return kind <= CheckErrorKind::TargetsNotFound; }
};

struct Release {
  std::string version;  // as the manifest writes it
  std::optional<std::string> notes;
  std::optional<DateTime> date;
  std::string platform;   // the manifest key that was chosen
  std::string url;        // the package
  std::string signature;  // Base64 of the .minisig file
};

// A downloaded, verified package: a 0600 file in a fresh 0700 folder that is
// removed with this object.
class Package {
 public:
  Package() = default;
  Package(Package&& other) noexcept;
  Package& operator=(Package&& other) noexcept;
  ~Package();
  const std::filesystem::path& file() const { return file_; }
  uint64_t size() const { return size_; }
  const std::string& signature() const { return signature_; }

 private:
  friend class Updater;
  std::filesystem::path dir_, file_;
  uint64_t size_ = 0;
  std::string signature_;
};

// Called once per received chunk with its length and the announced total.
using ChunkCallback = std::function<void(size_t chunk, std::optional<uint64_t> total)>;

class Updater {
 public:
  // Fails with a description when the settings cannot make an updater.
  static base::Result<Updater> build(Settings settings);

  // None when the manifest's release is not newer than the running version.
  // Blocking: call it from the blocking pool.
  base::Result<std::optional<Release>, CheckError> check() const;
  // Streams the package to a private file (capped), then verifies its signature.
  base::Result<Package> download(const Release& release, const ChunkCallback& on_chunk) const;
  // Verifies again and replaces the program (atomically; the old one stays on failure).
  base::Result<void> install(const Package& package) const;

  const Settings& settings() const { return settings_; }
  // The file install() replaces.
  base::Result<std::filesystem::path> target() const;

 private:
  Updater(Settings s, minisign::PublicKey k, Version v) : settings_(std::move(s)), key_(k), current_(std::move(v)) {}
  Settings settings_;
  minisign::PublicKey key_;
  Version current_;
};

// The platform names a package format looks for, in order; none on an
// unsupported architecture or system (with the failure).
base::Result<std::vector<std::string>, CheckError> platform_names(PackageFormat format);

// Process-wide hooks, set by the application's start-up.
// Restart: run the installed program (its path is passed) in place of this one.
using RestartHook = std::function<void(const std::filesystem::path& installed)>;
void set_restart_hook(RestartHook hook);
// False when no hook is set.
bool restart(const std::filesystem::path& installed);
// Whether a restart hook is set: without one an installed update would not run.
bool can_restart();
// Adjusts the settings of every updater built from then on (tests point it
// at a loopback manifest and their own key; packagers at the installed file).
void set_settings_adjuster(std::function<void(Settings&)> adjust);

}  // namespace updater
