/*
 * Finds the bridge program beside the real executable and decides which path a client may be
 * given, with a warning where it is missing or its path would not last. resolve_bridge gathers the
 * executable, the APPIMAGE flag and the data folder from the process and hands them to
 * resolve_bridge_from, which does the checks and, inside an AppImage, calls copy_out_of_appimage.
 * The copy is written to a temporary file and renamed over the target. Calls share a mutex and a
 * record of the last verified pair, which lets a repeated call answer from file metadata.
 */
#include "clients/bridge.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/fs.h"
#include "base/paths.h"
#include "devtools/clientcfg/files.h"

namespace clients {
namespace {

namespace fs = std::filesystem;
namespace cfg = devtools::clientcfg;

constexpr const char* kBridgeName = "orvane-mcp";

// The default reads errno at the moment of the call, so nothing that may change errno can come
// between the failed call and this one.
std::string errno_text(int err = errno) {
  return std::error_code(err, std::system_category()).message();
}

// Writes `bytes` to `path` (created or truncated), flushed to the disk.
std::optional<std::string> write_flushed(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_text();
  std::string_view rest(bytes);
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = errno_text();
      ::close(fd);
      return err;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // The data is flushed before the caller renames the file, so that a crash does not leave the
  // final name on half-written content.
  if (::fsync(fd) != 0) {
    auto err = errno_text();
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return errno_text();
  return std::nullopt;
}

// What identifies one version of a file without reading it.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileKey&) const = default;
};
std::optional<FileKey> key_of(const fs::path& path) {
  // No key when stat fails, and the caller then takes the slow path of reading and comparing.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileKey{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The last pair found equal: while neither file changes, the copy is current
// without reading 20 MiB twice.
struct Verified {
  fs::path candidate, target;
  FileKey candidate_key, target_key;
};

}  // namespace

CopyResult copy_out_of_appimage(const fs::path& candidate, const std::optional<fs::path>& data_dir) {
  // Copies share one temporary name: one at a time.
  static std::mutex copying;
  static std::optional<Verified> verified;  // under copying
  if (!data_dir) return {std::nullopt, "no data directory"};
  const fs::path folder = *data_dir / "orvane" / "bin";
  const fs::path target = folder / kBridgeName;
  std::optional<FileKey> read_key;  // the candidate's version that was read
  {
    std::lock_guard lock(copying);
    // Taken before the file is read below, outside the lock: if the candidate is replaced in
    // between, its later key differs from this one and remember() forgets the pair instead of
    // vouching for old bytes.
    read_key = key_of(candidate);
    auto tk = key_of(target);
    if (verified && read_key && tk && verified->candidate == candidate && verified->target == target &&
        verified->candidate_key == *read_key && verified->target_key == *tk)
      return {target, {}};
  }
  // Remembers the pair only when the candidate is still the version read.
  auto remember = [&] {
    auto ck = key_of(candidate), tk = key_of(target);
    if (ck && tk && ck == read_key)
      verified = Verified{candidate, target, *ck, *tk};
    else
      verified.reset();
  };
  auto bytes = base::fs::read_file(candidate);
  if (!bytes) return {std::nullopt, bytes.error()};

  std::lock_guard lock(copying);
  if (auto existing = base::fs::read_file(target); existing && *existing == *bytes) {
    remember();
    return {target, {}};
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {std::nullopt, ec.message()};
  // In the same folder as the target, so the rename stays within one file system; the process id
  // keeps two running instances off each other's file.
  const fs::path tmp = folder / fmt::format(".{}.tmp-{}", kBridgeName, ::getpid());
  if (auto err = write_flushed(tmp, *bytes)) return {std::nullopt, *err};
  if (::chmod(tmp.c_str(), 0755) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
    auto err = errno_text();
    ::unlink(tmp.c_str());
    return {std::nullopt, err};
  }
  remember();
  return {target, {}};
}

BridgeLocation resolve_bridge_from(const std::optional<fs::path>& exe, bool appimage,
                                   const std::optional<fs::path>& data_dir) {
  if (!exe) return {std::nullopt, "cannot locate Orvane's own executable", true};
  std::error_code ec;
  // Follows links, so a link in another folder still leads to the folder of the real executable;
  // when this fails the path is used as given.
  fs::path real = fs::canonical(*exe, ec);
  if (ec) real = *exe;
  // A bare name or the root has no folder to look in: no path and no warning.
  if (!real.has_parent_path() || real.parent_path() == real) return {};
  const fs::path parent = real.parent_path();
  const fs::path candidate = parent / kBridgeName;
  if (!cfg::is_file(candidate))
    return {std::nullopt,
            fmt::format("{} was not found next to Orvane ({}).{}", kBridgeName, cfg::display(parent),
                        " This installation is missing its bundled bridge; reinstall Orvane."),
            true};
  if (cfg::display(candidate).find("/AppTranslocation/") != std::string::npos)
    return {candidate,
            "Orvane is running from a temporary (translocated) location. Move Orvane.app to Applications and "
            "reopen it before connecting an MCP client.",
            true};
  if (!appimage) return {candidate, std::nullopt, false};
  auto copy = copy_out_of_appimage(candidate, data_dir);
  if (copy.path) return {copy.path, std::nullopt, false};
  // The path inside the AppImage is still returned, but with blocking set, and bridge_string in
  // install.cpp turns the warning into an error.
  return {
      candidate,
      fmt::format("could not copy the bridge out of the AppImage ({}); its path changes on every launch", copy.error),
      true};
}

BridgeLocation resolve_bridge() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return resolve_bridge_from(ec ? std::nullopt : std::optional<fs::path>(exe), std::getenv("APPIMAGE") != nullptr,
                             base::paths::data_dir());
}

std::string connect_command(const BridgeLocation& location) {
  if (!location.path) return "claude mcp add --scope user orvane -- orvane-mcp";
  return "claude mcp add --scope user orvane -- " + cfg::shell_quote(cfg::display(*location.path));
}

}  // namespace clients
