#include "startup.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/dotenv.h"
#include "base/fs.h"

namespace orvane_desktop {
namespace {
std::optional<std::string> text_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !g_utf8_validate(v, -1, nullptr)) return std::nullopt;
  return std::string(v);
}
}  // namespace

base::log::Filter log_filter_from_env() {
  if (auto v = text_var(base::log::kFilterVariable))
    if (auto f = base::log::Filter::parse(*v)) return *f;
  return base::log::Filter::defaults();
}

bool colours_from_env() {
  auto v = text_var("NO_COLOR");
  return !v || v->empty();
}

std::optional<std::filesystem::path> prepare_log_file(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  // Earlier versions left the folder 0755 and its files 0644: every start
  // makes them private again, the old log included before it is moved.
  if (!base::fs::make_private(*folder)) return std::nullopt;
  auto log = *folder / "orvane.log";
  auto old = *folder / "orvane.log.1";
  std::error_code ec;
  if (std::filesystem::exists(log, ec)) std::filesystem::rename(log, old, ec);  // a failed move is ignored
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  ::fchmod(fd, 0600);
  ::close(fd);
  return log;
}

std::vector<std::filesystem::path> env_file_candidates() {
  // "native" is the desktop program's own project folder.
  return {".env", "apps/desktop/.env", "../../apps/desktop/.env", "apps/desktop/native/.env",
          "../../apps/desktop/native/.env"};
}

void load_env_files(const std::filesystem::path& working_folder) {
  for (const auto& rel : env_file_candidates()) {
    if (auto found = base::dotenv::find_upwards(working_folder, rel)) (void)base::dotenv::load_file(*found);
  }
}

std::string gorlen_base_url() {
  if (auto v = text_var("GORLEN_BASE_URL")) return *v;
  return kDefaultGorlenBase;
}

}  // namespace orvane_desktop
