/*
 * Runs the URL fetch command through a freshly filled command table and compares its refusals with
 * fixed texts. A helper turns the callback-style dispatch into a blocking call, so the cases are
 * plain pairs of arguments and expected error.
 */
#include <gtest/gtest.h>

#include <future>

#include "ipc/table.h"

void register_fetch(ipc::CommandTable& table);

namespace {

using ipc::Json;

ipc::Reply call(const ipc::CommandTable& table, Json args) {
  std::promise<ipc::Reply> p;
  auto f = p.get_future();
  ipc::Call c;
  c.name = "fetch_url";
  c.args = std::move(args);
  c.caller = {"main", "main", "orvane://localhost/"};
  EXPECT_TRUE(table.dispatch(std::move(c), [&](ipc::Reply r) { p.set_value(std::move(r)); }));
  return f.get();
}

// The command decodes its arguments and answers the guarded fetch's texts;
// none of these reach the network.
TEST(FetchCommand, AnswersGuardTexts) {
  ipc::CommandTable table;
  register_fetch(table);
  // The refused host is reported in normal form: "LocalHost.:8080" becomes "localhost", without
  // capitals, final dot or port. A null language is accepted like an absent one, since that case
  // still reaches the address check.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"url", ""}}, "URL is empty"},
      {{{"url", "http://LocalHost.:8080/"}, {"language", "es"}}, "Refusing to fetch local address: localhost"},
      {{{"url", "http://[::1]/"}, {"language", nullptr}}, "Refusing to fetch private address: [::1]"},
      {{{"url", "ftp://example.com/"}}, "Unsupported scheme: ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto r = call(table, c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  auto missing = call(table, Json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("invalid args `url` for command `fetch_url`: ")) << missing.error();
}

}  // namespace
