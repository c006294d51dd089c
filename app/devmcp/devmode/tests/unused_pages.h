/*
 * Supplies a complete, stateless implementation of the page interface, so that a test's subclass
 * overrides just the operations it exercises. The plain methods return at once, and the coroutines
 * finish without suspending. Listing tabs and draining a page succeed with nothing, while the
 * other coroutines fail with "unused", which makes a call the test did not expect visible in its
 * error.
 */
#pragma once
// Page operations a test does not use: every webview call fails or answers
// nothing, and no tab webview exists until a subclass says so.
#include "devmode/pages.h"

namespace orvane_test {

class UnusedPages : public devmode::Pages {
 public:
  std::vector<devmode::TabView> tab_views() const override { return {}; }
  // Reports success although nothing is installed, so a caller that checks the result carries on.
  base::Result<void> install_capture(const std::string&, const std::string&, const devmode::CaptureSetup&) override {
    return {};
  }
  base::Result<void> uninstall_capture(const std::string&) override { return {}; }
  void apply_capture(const std::string&, const std::string&, bool, std::optional<devmode::CaptureSetup>) override {}
  asio::awaitable<std::vector<devtools::server::TabInfo>> list_tabs() override {
    co_return std::vector<devtools::server::TabInfo>{};
  }
  asio::awaitable<base::Result<devtools::server::PageState>> page_state(std::string) override {
    co_return base::fail("unused");
  }
  asio::awaitable<base::Result<std::string>> call_isolated(std::string, std::string, std::string,
                                                           std::chrono::milliseconds) override {
    co_return base::fail("unused");
  }
  asio::awaitable<base::Result<devtools::input::NativeReport>> native_input(std::string,
                                                                            devtools::input::NativeInput) override {
    co_return base::fail("unused");
  }
  asio::awaitable<base::Result<std::string>> screenshot(std::string, bool) override { co_return base::fail("unused"); }
  asio::awaitable<base::Result<std::string>> fetch_dev_resource(std::string) override {
    co_return base::fail("unused");
  }
  asio::awaitable<base::Result<std::optional<std::string>>> drain_page(std::string, std::string) override {
    // A successful result around an empty optional: the caller sees that there was nothing to
    // drain, not an error.
    co_return std::optional<std::string>{};
  }
  asio::awaitable<base::Result<void>> navigate(std::string, devtools::server::NavAction) override {
    co_return base::fail("unused");
  }
};

}  // namespace orvane_test
