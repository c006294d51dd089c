#pragma once
// A private data folder for one test: XDG_DATA_HOME points into a fresh
// temporary folder while the object lives.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tabs_test {

struct TempHome {
  std::filesystem::path root;
  std::optional<std::string> saved;
  TempHome() {
    char tmpl[] = "/tmp/orvane-tabs-XXXXXX";
    root = ::mkdtemp(tmpl);
    if (const char* old = ::getenv("XDG_DATA_HOME")) saved = old;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~TempHome() {
    if (saved)
      ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path data() const { return root / "data" / "orvane"; }
};

}  // namespace tabs_test
