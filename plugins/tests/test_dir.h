/*
 * Makes a uniquely named directory under the system's temporary path and deletes it on
 * destruction, ignoring errors.
 */
#pragma once
// A fresh temporary folder removed with the fixture.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace plugins {

class TestDir {
 public:
  TestDir() {
    // mkdtemp overwrites the X's in place, so the template has to be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-plugins-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TestDir() {
    std::error_code ec;
    // Deleting entries needs write and search rights on the folder, which a test may have
    // narrowed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace plugins
