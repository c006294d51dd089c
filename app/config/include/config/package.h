#pragma once
// The package information of the application context.
#include <string>

#include "updater/semver.h"

namespace config {

struct PackageInfo {
  std::string name;          // the product name
  updater::Version version;  // parsed from the compiled version text
  std::string authors;
  std::string description;
  std::string package_name;
};

// Built once from compile-time constants; a version text that does not parse ends the process (it cannot, for the
// compiled value).
const PackageInfo& package_info();

}  // namespace config
