#pragma once
// The Tests panel's commands in a real command table over a data folder of
// the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>

#include "ipc/table.h"
#include "saved_tests/saved_tests.h"
#include "test_util.h"

namespace panel_test {

class Panel : public testing::Test {
 protected:
  Panel() {
    ::setenv("XDG_DATA_HOME", (dir_.path / "data").c_str(), 1);
    saved_tests::register_commands(table_);
  }
  // The command's reply, as the window `webview` would get it.
  ipc::Reply call(const std::string& name, ipc::Json args, const std::string& webview = "main") {
    std::promise<ipc::Reply> done;
    ipc::Call c;
    c.name = name;
    c.args = std::move(args);
    c.caller = {webview, webview, "orvane://localhost/"};
    EXPECT_TRUE(table_.dispatch(std::move(c), [&](ipc::Reply r) { done.set_value(std::move(r)); }));
    return done.get_future().get();
  }

  orvane_test::TempDir dir_;
  ipc::CommandTable table_;
};

}  // namespace panel_test
