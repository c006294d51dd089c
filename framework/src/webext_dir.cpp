/*
 * Finds the folder holding the web-process extension module near the program and refuses it if its
 * group or others may write to it or to an entry directly inside. find_web_extension_dir picks the
 * folder and check_web_extension_dir tests it through owner_only.
 */
#include "framework/webext_dir.h"

#include <fmt/format.h>

namespace framework {
namespace fs = std::filesystem;

namespace {

base::Result<void> owner_only(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec)
    return base::fail(fmt::format("web-process extension folder {} cannot be read: {}", p.string(), ec.message()));
  // Either bit is enough: 0775 has group write (0020) and 0757 has others write (0002), while 0755
  // has neither.
  if ((st.permissions() & (fs::perms::group_write | fs::perms::others_write)) != fs::perms::none)
    return base::fail(fmt::format("web-process extension folder {} is writable by others", p.string()));
  return {};
}

}  // namespace

base::Result<void> check_web_extension_dir(const fs::path& dir) {
  TRY(owner_only(dir));
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) TRY(owner_only(it->path()));
  // A failed increment ends the loop too, so the error is checked afterwards to tell it from a
  // complete listing.
  if (ec)
    return base::fail(fmt::format("web-process extension folder {} cannot be read: {}", dir.string(), ec.message()));
  return {};
}

base::Result<fs::path> find_web_extension_dir(const fs::path& exe) {
  const fs::path prefix = exe.parent_path().parent_path();
  // The first folder with the module decides. If its check fails, the error is returned and the
  // second folder is not tried.
  for (const fs::path& dir : {prefix / "webext", prefix / "lib" / "orvane" / "webext"}) {
    std::error_code ec;
    if (!fs::is_regular_file(dir / kWebExtensionModule, ec)) continue;
    TRY(check_web_extension_dir(dir));
    return dir;
  }
  return base::fail(fmt::format("no web-process extension beside {}", exe.string()));
}

}  // namespace framework
