/*
 * Builds a file beside its target under a random temporary name and renames it into place, so
 * whoever opens the target finds either the old contents or the whole new ones. create opens the
 * temporary file, write gathers bytes in a buffer that drain flushes, and commit finishes with the
 * rename. An object destroyed without a commit removes its temporary file. A descriptor of -1
 * marks an object with nothing left to close or delete.
 */
#include "devtools/testrun/private_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

namespace devtools::testrun {
namespace {

std::string sys_error(const char* what, const std::filesystem::path& p) {
  return fmt::format("could not {} {}: {}", what, p.string(), std::strerror(errno));
}

uint64_t random_word() {
  uint64_t word = 0;
  if (::getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word)) return word;
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng();
}

// Writes all of `bytes`, at `offset` when it is not negative; false with errno set on failure.
bool write_all(int fd, std::string_view bytes, off_t offset = -1) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write appends at the file position, while pwrite leaves that position alone, so later
    // appends still land at the end.
    ssize_t n = offset < 0 ? ::write(fd, bytes.data() + done, bytes.size() - done)
                           : ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

PrivateFile::PrivateFile(std::filesystem::path target, std::filesystem::path tmp, int fd)
    : target_(std::move(target)), tmp_(std::move(tmp)), fd_(fd) {}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : target_(std::move(other.target_)),
      tmp_(std::move(other.tmp_)),
      fd_(other.fd_),
      written_(other.written_),
      buffered_(other.buffered_) {
  std::memcpy(buffer_, other.buffer_, buffered_);
  // The source now owns no descriptor, so its destructor leaves the temporary file to this object.
  other.fd_ = -1;
}

PrivateFile::~PrivateFile() {
  abandon();
}

void PrivateFile::abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(tmp_.c_str());
  fd_ = -1;
}

base::Result<void> PrivateFile::failed(const char* what) {
  // Taken first, since close and unlink in abandon may change errno.
  auto msg = sys_error(what, tmp_);
  abandon();
  return base::fail(msg);
}

base::Result<PrivateFile> PrivateFile::create(const std::filesystem::path& target) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path tmp = target;
    // Appending to the full target path keeps the file in the same directory, where rename can
    // replace the target in one step.
    tmp += fmt::format(".{:016x}.tmp", random_word());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return PrivateFile(target, std::move(tmp), fd);
    // Only a name clash is retried, for nine attempts at most.
    if (errno != EEXIST || attempt == 8) return base::fail(sys_error("create", tmp));
  }
}

base::Result<void> PrivateFile::drain() {
  if (fd_ < 0) return base::fail(fmt::format("could not write {}: the file was abandoned", tmp_.string()));
  if (!write_all(fd_, std::string_view(buffer_, buffered_))) return failed("write");
  written_ += buffered_;
  buffered_ = 0;
  return {};
}

base::Result<void> PrivateFile::write(std::string_view bytes) {
  if (buffered_ + bytes.size() <= sizeof buffer_) {
    std::memcpy(buffer_ + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
    return {};
  }
  // Earlier bytes go out first, or a large block would overtake them.
  TRY(drain());
  if (bytes.size() < sizeof buffer_) {
    std::memcpy(buffer_, bytes.data(), bytes.size());
    buffered_ = bytes.size();
    return {};
  }
  // Large blocks skip the buffer.
  if (!write_all(fd_, bytes)) return failed("write");
  written_ += bytes.size();
  return {};
}

base::Result<void> PrivateFile::overwrite(size_t offset, std::string_view bytes) {
  if (offset + bytes.size() > size())
    return base::fail(fmt::format("could not write {}: past the end of the file", tmp_.string()));
  // The range may still sit in the buffer rather than the file, so it is flushed before being
  // replaced there.
  TRY(drain());
  if (!write_all(fd_, bytes, static_cast<off_t>(offset))) return failed("write");
  return {};
}

base::Result<void> PrivateFile::commit(Sync sync) {
  TRY(drain());
  if (sync == Sync::yes && ::fsync(fd_) != 0) return failed("flush");
  int fd = fd_;
  // Cleared before close, so that no later abandon closes the same number twice, perhaps after
  // another open has reused it.
  fd_ = -1;
  if (::close(fd) != 0) {
    auto msg = sys_error("close", tmp_);
    ::unlink(tmp_.c_str());
    return base::fail(msg);
  }
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    auto msg = sys_error("replace", target_);
    ::unlink(tmp_.c_str());
    return base::fail(msg);
  }
  return {};
}

base::Result<void> write_private(const std::filesystem::path& path, std::string_view bytes) {
  auto file = TRY(PrivateFile::create(path));
  TRY(file.write(bytes));
  return file.commit();
}

}  // namespace devtools::testrun
