#pragma once
// Configuration files shaped like real ones, found in the source tree from a
// path fixed at build time (BRIDGE_FIXTURES), whatever folder the tests run in.
#include <stdexcept>
#include <string>

#include "base/fs.h"

namespace orvane_test {

// The fixture's text; a missing or unreadable one stops the test with its path.
inline std::string fixture(const std::string& name) {
  const std::string path = std::string(BRIDGE_FIXTURES) + "/" + name;
  auto text = base::fs::read_file(path);
  if (!text) throw std::runtime_error("fixture " + path + " cannot be read: " + text.error());
  return *text;
}

}  // namespace orvane_test
