/*
 * Replaces configuration files without ever leaving a half-written one under the target's name.
 * write_replacing follows a link to the real file, makes the folder, saves a backup if asked, then
 * writes a temporary in the same folder and renames it over the target. make_backup goes through
 * the same make_temp, write_fd and finish steps, so both paths share one rule: errno is saved
 * before any cleanup call can change it. The remaining functions prepare paths and text for
 * display, lookup and the shell.
 */
#include "devtools/clientcfg/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/crypto.h"
#include "base/unicode.h"

namespace devtools::clientcfg {
namespace {

// The default argument is evaluated at each call, so it must be called before anything else
// touches errno.
std::string errno_text(int err = errno) {
  return std::error_code(err, std::system_category()).message();
}

std::string file_name(const fs::path& path) {
  std::string name = display(path.filename());
  return name.empty() ? "config" : name;
}

bool write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is repeated, and a short one continues with the bytes left over. On
    // failure errno is left for the caller.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// An exclusively created temporary beside `target`, with exactly `mode` when
// `exact` (else `mode` before the umask); a planted file or link at its
// unpredictable name is never followed.
struct Temp {
  fs::path path;
  int fd = -1;
};

tl::expected<Temp, std::string> make_temp(const fs::path& folder, const fs::path& target, mode_t mode, bool exact) {
  Temp t;
  for (int attempt = 0; attempt < 8 && t.fd < 0; ++attempt) {
    // For settings.json the name reads ".settings.json.orvane-tmp-", the process id, "-" and
    // twelve hex digits. Lying in the target's folder keeps the later rename or link within one
    // filesystem.
    t.path = folder / fmt::format(".{}.orvane-tmp-{}-{}", file_name(target), ::getpid(),
                                  base::crypto::to_hex(base::crypto::random_bytes(6)));
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name already taken is worth another try; any other error would come back each time.
    if (t.fd < 0 && errno != EEXIST) break;
  }
  if (t.fd < 0) return tl::unexpected(errno_text());
  // open() applies the umask, so 0666 under umask 022 would come out as 0644; fchmod sets the bits
  // as given.
  if (exact && ::fchmod(t.fd, mode) != 0) {
    auto err = errno_text();
    ::close(t.fd);
    ::unlink(t.path.c_str());
    return tl::unexpected(err);
  }
  return t;
}

// Flushes and closes the temporary; on failure removes it and answers the error.
std::optional<std::string> finish(Temp& t, bool ok) {
  // Taken first because fsync, close and unlink may overwrite the errno of the write that failed.
  int err = ok ? 0 : errno;
  // The data is flushed before the caller renames the file, so the final name does not come to
  // stand for unwritten content. On success the temporary stays, and the caller must rename or
  // unlink it.
  if (ok && ::fsync(t.fd) != 0) {
    ok = false;
    err = errno;
  }
  if (::close(t.fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  t.fd = -1;
  if (ok) return std::nullopt;
  ::unlink(t.path.c_str());
  return errno_text(err);
}

// Copies `target` to a temporary, then puts it at the backup's name.
tl::expected<fs::path, WriteError> make_backup(const fs::path& target, const fs::path& folder, const Backup& backup,
                                               mode_t mode) {
  auto fail = [](fs::path p, std::string m) {
    return tl::unexpected(WriteError{WriteError::Stage::Backup, std::move(p), std::move(m)});
  };
  int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(target, errno_text());
  // Created with the target's exact mode, so the copy is no more readable than the original.
  auto temp = make_temp(folder, target, mode, true);
  if (!temp) {
    ::close(in);
    return fail(target, temp.error());
  }
  char buf[65536];
  bool ok = true;
  for (ssize_t got; ok && (got = ::read(in, buf, sizeof buf)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    ok = got > 0 && write_fd(temp->fd, std::string_view(buf, static_cast<size_t>(got)));
  }
  int read_err = errno;
  ::close(in);
  // close() may have changed errno, and finish() reads it to explain a failed copy.
  errno = read_err;
  if (auto err = finish(*temp, ok)) return fail(target, *err);

  const fs::path base = folder / (file_name(target) + backup.suffix);
  if (backup.name == Backup::Name::Fixed) {
    // rename() replaces an earlier backup of the same fixed name.
    if (::rename(temp->path.c_str(), base.c_str()) == 0) return base;
    auto err = errno_text();
    ::unlink(temp->path.c_str());
    return fail(base, err);
  }
  // A hard link is made only where nothing is: the first free name wins.
  for (int n = 0; n <= 9999; ++n) {
    // With suffix ".bak", config.json is saved as config.json.bak, then config.json.bak-1 and so
    // on up to -9999. link() fails on an existing name where rename() would overwrite it, so
    // earlier backups are kept.
    fs::path candidate = n == 0 ? base : fs::path(base.native() + "-" + std::to_string(n));
    if (::link(temp->path.c_str(), candidate.c_str()) == 0) {
      ::unlink(temp->path.c_str());
      return candidate;
    }
    if (errno == EEXIST) continue;
    auto err = errno_text();
    ::unlink(temp->path.c_str());
    return fail(candidate, err);
  }
  ::unlink(temp->path.c_str());
  return fail(base, "every backup name for this time stamp is taken");
}

}  // namespace

std::string display(const fs::path& p) {
  const std::string& s = p.native();
  if (base::unicode::is_valid_utf8(s)) return s;
  // Bytes that are not UTF-8 become U+FFFD, so the result may no longer name the same file. The
  // GLib string must be released with g_free.
  gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::vector<fs::path> absolute_path_dirs(std::string_view path_value) {
  std::vector<fs::path> out;
  for (;;) {
    size_t colon = path_value.find(':');
    std::string_view entry = path_value.substr(0, colon);
    // Empty and relative entries depend on the current folder and are left out:
    // "/usr/bin::bin:/opt/x" gives /usr/bin and /opt/x.
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
    if (colon == std::string_view::npos) return out;
    path_value.remove_prefix(colon + 1);
  }
}

std::string shell_quote(std::string_view text) {
  // Text made up only of these characters is returned bare; an empty string must become '' or the
  // shell would lose the argument.
  bool safe = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("+-./:@_").find(c) != std::string_view::npos;
  });
  if (safe) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

tl::expected<std::optional<fs::path>, WriteError> write_replacing(const fs::path& path, std::string_view text,
                                                                  const std::optional<Backup>& backup,
                                                                  mode_t new_mode) {
  using Stage = WriteError::Stage;
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    // The rename below would replace the link itself, so the file behind it becomes the target. A
    // link that leads nowhere is an error here.
    target = fs::canonical(path, ec);
    if (ec) return tl::unexpected(WriteError{Stage::Resolve, path, ec.message()});
  }
  fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::create_directories(folder, ec);
  if (ec) return tl::unexpected(WriteError{Stage::Folder, folder, ec.message()});

  mode_t mode = new_mode;
  bool exact = false;
  std::optional<fs::path> saved;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    // An existing file passes its permission bits on to the replacement; `new_mode`, cut by the
    // umask, applies only to a new file.
    mode = st.st_mode & 07777;
    exact = true;
    if (backup) {
      // The backup comes before any write, and if it fails the target is left untouched.
      auto b = make_backup(target, folder, *backup, mode);
      if (!b) return tl::unexpected(b.error());
      saved = std::move(*b);
    }
  } else if (errno != ENOENT) {
    return tl::unexpected(WriteError{Stage::Write, target, errno_text()});
  }

  auto temp = make_temp(folder, target, mode, exact);
  if (!temp) return tl::unexpected(WriteError{Stage::Write, target, temp.error()});
  if (auto err = finish(*temp, write_fd(temp->fd, text))) return tl::unexpected(WriteError{Stage::Write, target, *err});
  // The name changes over in one step, so a reader sees either the old content or the new.
  if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    auto err = errno_text();
    ::unlink(temp->path.c_str());
    return tl::unexpected(WriteError{Stage::Write, target, err});
  }
  // Empty when no backup was asked for or there was no file to save.
  return saved;
}

}  // namespace devtools::clientcfg
