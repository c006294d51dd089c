/*
 * Writes a configuration and saved tests to a temporary project on disk, so that code under test
 * can read them back from its root as it would a real project.
 */
#pragma once
// A project folder with saved tests and a configuration of the test's own.
#include <filesystem>
#include <string>

#include "devtools/saved/saved.h"
#include "project/project_fixture.h"
#include "test_util.h"

namespace collections_test {

struct Project {
  orvane_test::TempDir dir;
  // Built from dir, which must stay declared first because members are initialised in declaration
  // order.
  std::filesystem::path root = dir.path / "app";

  void config(const std::string& json) const { project_test::write(root / ".orvane/config.json", json); }
  void test(const std::string& id, bool read_only, const std::string& script = "orvane.step('a', () => {});") const {
    devtools::saved::Meta meta;
    meta.id = id;
    meta.name = "Test " + id;
    meta.read_only = read_only;
    // A fixed time keeps the saved files the same from run to run.
    meta.created_at = meta.updated_at = 1700000000000;
    std::filesystem::create_directories(devtools::saved::project_tests_dir(root));
    (void)devtools::saved::write(devtools::saved::project_tests_dir(root), meta, script, true);
  }
};

}  // namespace collections_test
