/*
 * Builds the package details once, on the first call, and ends the process if the compiled version
 * does not parse as a semantic version.
 */
#include "config/package.h"

#include <cstdio>
#include <cstdlib>

#include "config/context.h"

namespace config {

const PackageInfo& package_info() {
  static const PackageInfo info = [] {
    auto version = updater::Version::parse(kVersion);
    if (!version) {
      std::fprintf(stderr, "the compiled version %s is not a semantic version\n", kVersion);
      std::abort();
    }
    return PackageInfo{kProductName, *version, kAuthors, kDescription, kPackageName};
  }();
  return info;
}

}  // namespace config
