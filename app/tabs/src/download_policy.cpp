/*
 * Decides where a download is saved and whether a tab may start one. A suggested name is reduced
 * to a plain file name, then numbered until it is free; the gate counts running downloads per tab.
 */
#include <glib.h>

#include <system_error>

#include "tabs/downloads.h"

namespace tabs::downloads {

namespace stdfs = std::filesystem;

std::string safe_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested = suggested.substr(slash + 1);
  std::string out;
  for (unsigned char c : suggested)
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  // Strips leading dots and spaces. A name of nothing else, such as "..", ends up empty and
  // becomes "download".
  out.erase(0, out.find_first_not_of(". "));
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out.empty() ? "download" : out;
}

stdfs::path free_path(const stdfs::path& dir, std::string_view name, const std::set<stdfs::path>& reserved) {
  auto free = [&](const stdfs::path& p) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as taken.
    return !reserved.count(p) && stdfs::symlink_status(p, ec).type() == stdfs::file_type::not_found;
  };
  std::string whole(name);
  if (free(dir / whole)) return dir / whole;
  auto dot = whole.rfind('.');
  // A leading dot starts no extension: ".conf" becomes ".conf (1)", while "a.tar.gz" becomes
  // "a.tar (1).gz".
  if (dot == 0) dot = std::string::npos;
  std::string stem = whole.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : whole.substr(dot);
  for (int n = 1;; ++n) {
    stdfs::path candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    if (free(candidate)) return candidate;
  }
}

stdfs::path folder() {
  const char* home = g_get_home_dir();
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib may answer the home directory itself here; Downloads below it is then used.
  if (dir && *dir && (!home || stdfs::path(dir) != stdfs::path(home))) return dir;
  return stdfs::path(home ? home : "/tmp") / "Downloads";
}

void Gate::gesture(const std::string& tab) {
  tabs_[tab].gesture = true;
}

bool Gate::admit(const std::string& tab) {
  Count& c = tabs_[tab];
  bool allowed = c.running < kUnpromptedLimit || c.gesture;
  // A gesture is spent by one request, even one that fitted under the limit.
  c.gesture = false;
  if (allowed) ++c.running;
  return allowed;
}

void Gate::done(const std::string& tab) {
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) return;
  // An entry with an unspent gesture is kept, or the next admit would miss it.
  if (--it->second.running <= 0 && !it->second.gesture) tabs_.erase(it);
}

int Gate::running(const std::string& tab) const {
  auto it = tabs_.find(tab);
  return it == tabs_.end() ? 0 : it->second.running;
}

}  // namespace tabs::downloads
