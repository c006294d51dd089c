/*
 * Takes a snapshot of the process for setup and words its errors. from_process reads home, current
 * folder, program path, environment and time once; the rest of setup then works from that Context,
 * so one run sees the same values throughout. var and on_path answer from the copied environment,
 * not the live one.
 */
#include "setup/context.h"

#include <fmt/format.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unicode.h"
#include "devtools/clientcfg/files.h"

extern char** environ;

namespace bridge::setup {

// The Merge wording promises that nothing was written, so that kind must be used only for failures
// found before the write.
std::string SetupError::display() const {
  switch (kind_) {
    case Kind::Usage:
      return message_;
    case Kind::Merge:
      return fmt::format("{}: {}. Nothing was written; fix the file or add the entry by hand (--print)",
                         setup::display(path_), message_);
    case Kind::Io:
      return fmt::format("{}: {}", setup::display(path_), message_);
  }
  return message_;
}

std::string display(const fs::path& p) {
  return devtools::clientcfg::display(p);
}

Result<Context> Context::from_process() {
  Context ctx;
  // An empty HOME counts as unset and falls through to the user database.
  if (const char* h = std::getenv("HOME"); h && *h) {
    ctx.home = h;
  } else if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    ctx.home = pw->pw_dir;
  } else {
    return tl::unexpected(SetupError::usage("cannot find the home directory"));
  }
  std::error_code ec;
  ctx.cwd = fs::current_path(ec);
  if (ec) return tl::unexpected(SetupError::io(".", ec.message()));
  // The link gives the full path of the running binary, however it was started. Client entries
  // need that, since a client may start it from another folder.
  ctx.program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return tl::unexpected(SetupError::io("orvane-mcp", ec.message()));
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    // emplace keeps the first of two entries with the same name.
    ctx.env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  ctx.now = std::chrono::system_clock::now();
  return ctx;
}

std::optional<std::string> Context::var(std::string_view name) const {
  auto it = env.find(std::string(name));
  if (it == env.end() || base::unicode::trim(it->second).empty()) return std::nullopt;
  return it->second;
}

// Follows links and asks only for a regular file, not for the execute bit.
bool Context::on_path(std::string_view command) const {
  auto path = var("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  for (;;) {
    size_t colon = rest.find(':');
    // Without a colon the count is npos, so substr takes all that is left as the last entry.
    std::string_view entry = rest.substr(0, colon);
    fs::path dir = entry.empty() ? cwd : fs::path(entry);
    for (const char* suffix : {"", ".exe", ".cmd"}) {
      struct stat st {};
      fs::path candidate = dir / (std::string(command) + suffix);
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace bridge::setup
