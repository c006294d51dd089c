/*
 * Finds, fetches and installs a newer signed build of the program. An Updater is built from
 * checked settings, check() turns a manifest into a Release, download() stores its package in a
 * private folder owned by a Package, and install() either hands that file to a package installer
 * or renames a copy over the target. The signature is verified at the end of the download and
 * again during installation, so a file altered between the two calls is refused. The restart hook
 * and the settings adjuster are process-wide and share one mutex.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/http.h"
#include "base/json.h"

extern char** environ;

namespace updater {
namespace {

namespace stdfs = std::filesystem;

std::mutex g_hooks_mu;
RestartHook g_restart;
std::function<void(Settings&)> g_adjust;

// Reads errno, so the caller must format the message before another system call can overwrite it.
std::string sys_error(std::string_view what, const stdfs::path& p) {
  return fmt::format("could not {} {}: {}", what, p.string(), std::strerror(errno));
}

CheckError manifest_error(std::string text) {
  return CheckError{CheckErrorKind::Manifest, std::move(text)};
}

// A write may take fewer bytes than it was given, so the loop advances by what was accepted until
// nothing is left. With n = 0 it succeeds without a call.
base::Result<void> write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return base::fail(std::strerror(errno));
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// Writes at out_fd's current position and leaves out_fd open on success and failure alike; closing
// it stays with the caller.
base::Result<void> copy_file(const stdfs::path& from, int out_fd) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::fail(sys_error("open", from));
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because close() may change errno. Zero bytes read means end of file and counts
      // as success.
      int err = errno;
      ::close(in);
      if (n < 0) return base::fail(fmt::format("could not read {}: {}", from.string(), std::strerror(err)));
      return {};
    }
    if (auto w = write_all(out_fd, buf.data(), static_cast<size_t>(n)); !w) {
      ::close(in);
      return base::fail("could not write the new program: " + w.error());
    }
  }
}

// Makes a rename in this folder durable across a crash. It is best effort: the new file is already
// in place, so a failure here is not reported.
void sync_dir(const stdfs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Starts args[0], looked up in PATH, and waits for it. No shell is involved, so spaces in a path
// need no quoting. args must not be empty.
base::Result<void> run_installer(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // These pointers borrow the strings in args, which outlive the call; the spawn API merely wants
  // them non-const.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, so the message is built from
  // rc.
  if (int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0)
    return base::fail(fmt::format("could not start {}: {}", args[0], std::strerror(rc)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::fail(fmt::format("could not wait for {}: {}", args[0], std::strerror(errno)));
  }
  // A child killed by a signal is reported the way shells do it: signal 9 gives status 137.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return base::fail(fmt::format("the package installer failed (status {})",
                                  WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
  return {};
}

std::string_view format_name(PackageFormat f) {
  switch (f) {
    case PackageFormat::Deb:
      return "deb";
    case PackageFormat::Rpm:
      return "rpm";
    case PackageFormat::AppImage:
      return "appimage";
    case PackageFormat::None:
      break;
  }
  return "";
}

}  // namespace

PackageFormat packaged_format() {
  std::string_view f = ORVANE_PACKAGE_FORMAT;
  if (f == "deb") return PackageFormat::Deb;
  if (f == "rpm") return PackageFormat::Rpm;
  if (f == "appimage") return PackageFormat::AppImage;
  return PackageFormat::None;
}

// Lists the manifest keys to try, most specific first. An AppImage on x86_64 gives
// "linux-x86_64-appimage", then "linux-x86_64"; with None only the second is listed. On success
// the list has at least one name.
base::Result<std::vector<std::string>, CheckError> platform_names(PackageFormat format) {
#if !defined(__linux__)
  return tl::unexpected(
      CheckError{CheckErrorKind::UnsupportedOs, "the updater does not support this operating system"});
#endif
#if defined(__x86_64__)
  std::string arch = "x86_64";
#elif defined(__aarch64__)
  std::string arch = "aarch64";
#elif defined(__i386__)
  std::string arch = "i686";
#elif defined(__arm__)
  std::string arch = "armv7";
#else
  return tl::unexpected(
      CheckError{CheckErrorKind::UnsupportedArch, "the updater does not support this processor architecture"});
#endif
  std::vector<std::string> names;
  if (format != PackageFormat::None) names.push_back(fmt::format("linux-{}-{}", arch, format_name(format)));
  names.push_back("linux-" + arch);
  return names;
}

// Package

Package::Package(Package&& o) noexcept
    : dir_(std::exchange(o.dir_, {})),
      file_(std::exchange(o.file_, {})),
      size_(o.size_),
      signature_(std::move(o.signature_)) {}

Package& Package::operator=(Package&& o) noexcept {
  if (this != &o) {
    // Takes over the folder held so far and deletes it when this scope ends, so assigning over a
    // package does not leak its files.
    Package gone(std::move(*this));
    dir_ = std::exchange(o.dir_, {});
    file_ = std::exchange(o.file_, {});
    size_ = o.size_;
    signature_ = std::move(o.signature_);
  }
  return *this;
}

// An empty dir_ means there is nothing to delete. Moves leave the source's dir_ empty, so a folder
// is removed once, by its last owner. The error_code overload keeps a failed removal from throwing
// out of the destructor.
Package::~Package() {
  if (dir_.empty()) return;
  std::error_code ec;
  stdfs::remove_all(dir_, ec);
}

// Updater

base::Result<Updater> Updater::build(Settings settings) {
  {
    std::lock_guard lock(g_hooks_mu);
    // Runs before the checks below, so adjusted values are validated too. The mutex is held
    // meanwhile and is not recursive: the adjuster must not call build() or the hook functions.
    if (g_adjust) g_adjust(settings);
  }
  // check() depends on this: without an endpoint it would have no last error to return.
  if (settings.endpoints.empty()) return base::fail("no release-manifest endpoint is configured");
  auto key = minisign::PublicKey::from_base64(settings.pubkey);
  if (!key) return base::fail("the public key is not valid: " + key.error());
  auto current = Version::parse_loose(settings.current_version);
  if (!current)
    return base::fail(fmt::format("the running version `{}` is not a semantic version", settings.current_version));
  return Updater(std::move(settings), *key, std::move(*current));
}

// An empty optional means there is no update; an error means the question could not be answered.
// Endpoints are tried in order, but only a failed fetch or a bad HTTP status moves on to the next.
// Once one has delivered a body, a faulty manifest is an error and later endpoints are not asked.
base::Result<std::optional<Release>, CheckError> Updater::check() const {
  auto names = TRY(platform_names(settings_.format));

  base::http::Response resp;
  std::optional<CheckError> last;
  bool got = false;
  for (const auto& endpoint : settings_.endpoints) {
    base::http::Request req;
    req.url = endpoint;
    req.headers = {{"Accept", "application/json"}};
    req.timeout = settings_.manifest_timeout;
    // Caps the manifest at 1 MiB.
    req.max_body = 1u << 20;
    auto r = base::http::fetch(req);
    if (!r) {
      last = CheckError{CheckErrorKind::Network,
                        fmt::format("could not fetch the release manifest from {}: {}", endpoint, r.error().message)};
      continue;
    }
    // 204 is a final "no update", even when more endpoints follow.
    if (r->status == 204) return std::optional<Release>();
    if (r->status < 200 || r->status > 299) {
      last = CheckError{CheckErrorKind::Network,
                        fmt::format("the release manifest at {} answered with HTTP status {}", endpoint, r->status)};
      continue;
    }
    resp = std::move(*r);
    got = true;
    break;
  }
  // Each failed pass through the loop has set `last`, and build() refuses an empty list, so it
  // holds a value here.
  if (!got) return tl::unexpected(*last);

  auto parsed = base::json::parse(resp.body);
  if (!parsed) return tl::unexpected(manifest_error("the release manifest is not valid JSON: " + parsed.error()));
  const auto& m = *parsed;
  if (!m.is_object()) return tl::unexpected(manifest_error("the release manifest is not a JSON object"));
  // Gives nullopt both for a missing key and for a value that is not a string. Where the two must
  // differ, as for notes and pub_date, the caller tests for presence first.
  auto text_field = [&](const base::json::Json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text_field(m, "version");
  if (!version) return tl::unexpected(manifest_error("the release manifest has no version"));
  auto remote = Version::parse_loose(*version);
  if (!remote)
    return tl::unexpected(
        manifest_error(fmt::format("the release manifest's version `{}` is not a semantic version", *version)));
  // Precedence ignores build metadata, so 0.2.1+build.7 is not newer than 0.2.1. This comes before
  // the platform lookup, so an old release without a package for this system is no error.
  if (precedence(*remote, current_) <= 0) return std::optional<Release>();

  Release rel;
  rel.version = *version;
  // Absent and null both mean no notes; any other non-text value fails the check rather than being
  // dropped.
  if (m.contains("notes") && !m["notes"].is_null()) {
    rel.notes = text_field(m, "notes");
    if (!rel.notes) return tl::unexpected(manifest_error("the release manifest's notes are not text"));
  }
  if (m.contains("pub_date") && !m["pub_date"].is_null()) {
    auto text = text_field(m, "pub_date");
    if (text) rel.date = parse_rfc3339(*text);
    if (!rel.date) return tl::unexpected(manifest_error("the release manifest's pub_date is not an RFC 3339 date"));
  }
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object())
    return tl::unexpected(manifest_error("the release manifest has no platforms"));
  // The first name that has an entry decides. If that entry is incomplete the check fails; it does
  // not fall back to the plain name.
  for (const auto& name : names) {
    auto p = platforms->find(name);
    if (p == platforms->end()) continue;
    auto url = p->is_object() ? text_field(*p, "url") : std::nullopt;
    auto sig = p->is_object() ? text_field(*p, "signature") : std::nullopt;
    if (!url || !sig)
      return tl::unexpected(
          manifest_error(fmt::format("the release manifest's entry {} needs a url and a signature", name)));
    rel.platform = name;
    rel.url = *url;
    rel.signature = *sig;
    return std::optional<Release>(std::move(rel));
  }
  if (names.size() == 1)
    return tl::unexpected(CheckError{CheckErrorKind::TargetNotFound,
                                     fmt::format("the release manifest has no package for {}", names.front())});
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
  return tl::unexpected(CheckError{CheckErrorKind::TargetsNotFound,
                                   fmt::format("the release manifest has no package for any of {}", list)});
}

// Streams the package to disk, then verifies it. The signature is decoded first, so a malformed
// one fails before a folder is made or a request is sent.
base::Result<Package> Updater::download(const Release& release, const ChunkCallback& on_chunk) const {
  auto sig = minisign::Signature::from_base64(release.signature);
  if (!sig) return base::fail("the update's signature cannot be read: " + sig.error());

  // A fresh private folder with an unpredictable name.
  std::string tmpl = (stdfs::temp_directory_path() / "orvane-update-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return base::fail(sys_error("create a folder for", tmpl));
  // From here pkg owns the folder, so every early return below deletes it together with whatever
  // was stored.
  Package pkg;
  pkg.dir_ = tmpl;
  pkg.file_ = pkg.dir_ / "package";
  pkg.signature_ = release.signature;
  // O_EXCL and O_NOFOLLOW make this fail rather than write into an existing file or through a
  // link; 0600 limits access to the owner.
  int fd = ::open(pkg.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(sys_error("create", pkg.file_));

  std::string write_error;
  base::http::Request req;
  req.url = release.url;
  req.timeout = settings_.download_timeout;
  req.max_body = settings_.max_package_bytes;
  // The signature is checked against the bytes as served, so they are stored without undoing any
  // content encoding.
  req.decode_content = false;
  req.keep_body = false;
  req.skip_error_body = true;  // neither a redirect's nor an error page's body is part of the package
  // Stores each chunk before reporting it, so size_ and the progress callback count only bytes
  // that were written. The cause of a failed write is kept in write_error, as the return value can
  // only say stop.
  req.on_chunk = [&](std::string_view chunk, std::optional<uint64_t> total) {
    if (auto w = write_all(fd, chunk.data(), chunk.size()); !w) {
      write_error = w.error();
      return false;
    }
    pkg.size_ += chunk.size();
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  auto r = base::http::fetch(req);
  // Flushed and closed before any result is looked at, so no return below leaks the descriptor.
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  // Tested before the fetch result because a refused chunk can make the fetch fail as well, and
  // the disk error is the real cause.
  if (!write_error.empty()) return base::fail(fmt::format("could not store the update: {}", write_error));
  if (!r) return base::fail("the update could not be downloaded: " + r.error().message);
  if (r->status < 200 || r->status > 299)
    return base::fail(fmt::format("the update download failed with HTTP status {}", r->status));
  if (!synced) return base::fail(sys_error("store", pkg.file_));
  if (auto v = minisign::verify_file(key_, *sig, pkg.file_); !v)
    return base::fail("the update was rejected: " + v.error());
  return pkg;
}

// Picks the file to replace: the configured target, else the AppImage, else the running
// executable. Links are resolved so that the rename in install() replaces the real file and not a
// link to it. If resolving fails, the path is used as given.
base::Result<stdfs::path> Updater::target() const {
  std::error_code ec;
  if (settings_.target) {
    auto real = stdfs::weakly_canonical(*settings_.target, ec);
    return ec ? *settings_.target : real;
  }
  if (settings_.format == PackageFormat::AppImage) {
    // The AppImage runtime sets APPIMAGE to the image file. /proc/self/exe would name the program
    // inside the mounted image instead.
    const char* app = std::getenv("APPIMAGE");
    if (!app || app[0] != '/') return base::fail("the AppImage's location is not known (APPIMAGE is not set)");
    auto real = stdfs::weakly_canonical(app, ec);
    return ec ? stdfs::path(app) : real;
  }
  auto self = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail("the running program's location is not known: " + ec.message());
  return self;
}

base::Result<void> Updater::install(const Package& package) const {
  auto sig = minisign::Signature::from_base64(package.signature());
  if (!sig) return base::fail("the update's signature cannot be read: " + sig.error());

  if (requires_privileges(settings_.format)) {
    // Time may have passed since download(), so the file is verified again before an installer
    // with raised privileges reads it.
    if (auto v = minisign::verify_file(key_, *sig, package.file()); !v)
      return base::fail("the update was rejected: " + v.error());
    if (settings_.format == PackageFormat::Deb) return run_installer({"pkexec", "dpkg", "-i", package.file().string()});
    return run_installer({"pkexec", "rpm", "-U", package.file().string()});
  }

  auto target = TRY(this->target());
  // Copy beside the target, check what was copied, then rename over it: the
  // old program stays in place until the rename.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return base::fail(sys_error("write beside", target));
  stdfs::path tmp = tmpl;
  // Closes and deletes the copy, leaving the target untouched. The message is complete before this
  // runs, so the clean-up cannot change the errno it reports.
  auto abandon = [&](std::string msg) -> base::Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return base::fail(std::move(msg));
  };
  if (auto c = copy_file(package.file(), fd); !c) return abandon(c.error());
  // Flushed before the rename, so a crash cannot leave the target's name on data that never
  // reached the disk.
  if (::fsync(fd) != 0) return abandon(sys_error("flush", tmp));
  // mkostemp creates the file as 0600, which others could not run. The old program's mode is
  // carried over, special bits included; 0755 serves when there is no old program.
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::fchmod(fd, mode) != 0) return abandon(sys_error("set the mode of", tmp));
  if (::close(fd) != 0) {
    // After a failed close the number may already belong to another file, so abandon() must not
    // close it again.
    fd = -1;
    return abandon(sys_error("write", tmp));
  }
  fd = -1;
  // Checks the copy and not package.file(), so the file verified is the one that gets renamed.
  if (auto v = minisign::verify_file(key_, *sig, tmp); !v) return abandon("the update was rejected: " + v.error());
  // Swaps the name in one step; a process still running the old program keeps its old file.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(sys_error("replace", target));
  sync_dir(target.parent_path());
  return {};
}

// Hooks

void set_restart_hook(RestartHook hook) {
  std::lock_guard lock(g_hooks_mu);
  g_restart = std::move(hook);
}

bool restart(const stdfs::path& installed) {
  RestartHook hook;
  {
    std::lock_guard lock(g_hooks_mu);
    // Copied so that the hook runs without the lock; it may then replace the hook itself or never
    // return.
    hook = g_restart;
  }
  if (!hook) return false;
  hook(installed);
  return true;
}

// The answer can be outdated by the time restart() is called, so restart() checks for itself and
// returns false without a hook.
bool can_restart() {
  std::lock_guard lock(g_hooks_mu);
  return static_cast<bool>(g_restart);
}

// Affects later build() calls only; an existing Updater keeps its settings.
void set_settings_adjuster(std::function<void(Settings&)> adjust) {
  std::lock_guard lock(g_hooks_mu);
  g_adjust = std::move(adjust);
}

}  // namespace updater
