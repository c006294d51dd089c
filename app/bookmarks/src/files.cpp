/*
 * Reads whole files, checks and reads HTML files within a size limit, and replaces a target file
 * in one step. read_bytes() hands failures back as raw errno values, while the checked functions
 * turn theirs into BookmarkError. read_html() builds on read_bytes() and checks the size both
 * before and after it.
 */
#include "bookmarks/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/unicode.h"

namespace bookmarks::files {

tl::expected<std::string, int> read_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  std::string out;
  struct stat st {};
  // The size only saves reallocations; the loop reads until end of file, so a file that grows or
  // reports size 0 is still read whole.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may overwrite errno.
      int err = errno;
      ::close(fd);
      return tl::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string file_name_text(const std::filesystem::path& path) {
  if (!path.has_filename()) return {};
  return valid_utf8(path.filename().native());
}

Result<std::filesystem::path> checked_html_path(std::string_view text) {
  const auto refuse = [] {
    return tl::unexpected(BookmarkError::invalid_input("expected an absolute path to an .html or .htm file"));
  };
  std::string_view t = base::unicode::trim(text);
  std::filesystem::path p{std::string(t)};
  if (t.empty() || t[0] != '/') return refuse();
  const std::string name = p.filename().native();
  const size_t dot = name.rfind('.');
  // A leading dot doesn't start an extension: /tmp/.html is refused, while /tmp/A.HTML has its dot
  // at 1, folds to html and is accepted.
  if (dot == std::string::npos || dot == 0) return refuse();
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext != "html" && ext != "htm") return refuse();
  return p;
}

Result<std::string> read_html(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return tl::unexpected(BookmarkError::io(std::string(io_kind(errno))));
  if (!S_ISREG(st.st_mode)) return tl::unexpected(BookmarkError::invalid_input("not a file"));
  if (static_cast<uint64_t>(st.st_size) > kMaxHtmlBytes)
    return tl::unexpected(BookmarkError::invalid_input("file larger than 50 MB"));
  auto bytes = read_bytes(path);
  if (!bytes) return tl::unexpected(BookmarkError::io(std::string(io_kind(bytes.error()))));
  // The file may have grown since the size check.
  if (bytes->size() > kMaxHtmlBytes) return tl::unexpected(BookmarkError::invalid_input("file larger than 50 MB"));
  return valid_utf8(*bytes);
}

Result<void> write_atomically(const std::filesystem::path& target, std::string_view bytes) {
  if (!target.has_parent_path()) return tl::unexpected(BookmarkError::invalid_input("no parent directory"));
  const auto parent = target.parent_path();
  const std::string name = file_name_text(target);
  const auto io = [](int err) { return tl::unexpected(BookmarkError::io(std::string(io_kind(err)))); };
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // The temporary file sits next to the target because rename() works only within one file
    // system. O_EXCL makes the open fail on an existing name, and then another random name is
    // tried, up to eight in all.
    tmp = parent / fmt::format(".{}.{}.orvane-tmp", name, base::crypto::to_hex(base::crypto::random_bytes(8)));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return io(errno);
  }
  if (fd < 0) return io(EEXIST);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return io(err);
    }
    // A write may be short: with 10 bytes and a first result of 4, the next call starts at offset
    // 4 and asks for 6.
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file. close() runs either way, and the first error is the one reported.
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return io(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return io(err);
  }
  return {};
}

}  // namespace bookmarks::files
