/*
 * Creates private folders, replaces files atomically and reads files up to a limit, reporting
 * failures as Result texts. write_atomic fills a temporary file beside the target and renames it
 * into place, so a reader finds either the old content or the new. For private files it first
 * calls ensure_private_dir, which make_private also uses before it tightens what is already there.
 */
#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

namespace base::fs {
namespace {

// Reads errno, so it must be called before any cleanup call that could change it.
std::string sys_error(const char* what, const stdfs::path& p) {
  return fmt::format("{} {}: {}", what, p.string(), std::strerror(errno));
}

std::string temp_suffix() {
  // One generator per thread needs no lock. Names need not be unique, because the file is opened
  // with O_EXCL.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".{:x}.tmp", rng() & 0xffffffffffull);
}

}  // namespace

Result<void> ensure_private_dir(const stdfs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (stdfs::is_directory(dir, ec)) return {};
  // Climbs to the nearest existing ancestor, then creates each missing level on the way back.
  // Folders that already exist keep their mode.
  if (dir.has_parent_path() && dir.parent_path() != dir) TRY(ensure_private_dir(dir.parent_path()));
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return fail(sys_error("could not create", dir));
    // Lost a race to another creator, or the name is taken by a non-folder.
    if (!stdfs::is_directory(dir, ec)) return fail(fmt::format("could not create {}: not a folder", dir.string()));
  }
  return {};
}

Result<void> make_private(const stdfs::path& dir) {
  TRY(ensure_private_dir(dir));
  if (::chmod(dir.c_str(), 0700) != 0) return fail(sys_error("could not make private", dir));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error("could not open", dir));
  struct Close {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  // On success the listing owns fd and closedir closes it, so fd is closed by hand only when
  // fdopendir fails. It stays usable for the calls below while the listing lives.
  std::unique_ptr<DIR, Close> listing(::fdopendir(fd));
  if (!listing) {
    ::close(fd);
    return fail(sys_error("could not list", dir));
  }
  while (auto* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looks at a link itself and not its target, so symbolic links fail the type test below and
    // are skipped. An entry that has vanished since it was listed is skipped too.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    // Only entries with group or other bits are changed: 0644 becomes 0600 and 0755 becomes 0700.
    // A failed change is ignored, and subfolders are not entered.
    if ((st.st_mode & 077) == 0) continue;
    (void)::fchmodat(fd, entry->d_name, st.st_mode & 0700, 0);
  }
  return {};
}

Result<void> write_atomic(const stdfs::path& path, std::string_view bytes, WriteOptions options) {
  auto parent = path.parent_path();
  if (!parent.empty()) {
    if (options.private_file) {
      TRY(ensure_private_dir(parent));
    } else {
      std::error_code ec;
      stdfs::create_directories(parent, ec);
      if (ec) return fail(fmt::format("could not create {}: {}", parent.string(), ec.message()));
    }
  }
  // Staying in the target's folder keeps both names on one file system, which rename needs.
  stdfs::path tmp = path;
  tmp += temp_suffix();
  // The private mode is set at creation, so the content is at no point readable under wider
  // permissions. The umask can only narrow either mode.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.private_file ? 0600 : 0666);
  if (fd < 0) return fail(sys_error("could not create", tmp));
  auto abandon = [&](std::string msg) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(msg));
  };
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done. Empty input skips it and
  // yields an empty file.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(sys_error("could not write", tmp));
    }
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that the target's name does not come to point at data still
  // unwritten.
  if (options.flush && ::fsync(fd) != 0) return abandon(sys_error("could not flush", tmp));
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return fail(sys_error("could not close", tmp));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Built before unlink, which could overwrite errno.
    auto msg = sys_error("could not replace", path);
    ::unlink(tmp.c_str());
    return fail(msg);
  }
  return {};
}

Result<std::string> read_file(const stdfs::path& path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error("could not open", path));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto msg = sys_error("could not read", path);
      ::close(fd);
      return fail(msg);
    }
    if (n == 0) break;
    // Tested before the chunk is added, so the result does not grow past the limit. A file of
    // exactly max_bytes is accepted.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return fail(fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace base::fs
