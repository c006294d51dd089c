// The deriver's IPC commands, through the real command table.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "ipc/table.h"

// Declared by hand, so it must keep the same signature as the definition or the test will not
// link.
void register_vitrin(ipc::CommandTable& table);

namespace {

using ipc::Json;

ipc::Reply call(const char* name, Json args) {
  ipc::CommandTable table;
  register_vitrin(table);
  ipc::Call c;
  c.name = name;
  c.args = std::move(args);
  c.caller = {"main", "main", "orvane://localhost/"};
  // The derivation replies from a blocking worker, so the promise is owned by the callback as well
  // as by this function.
  auto done = std::make_shared<std::promise<ipc::Reply>>();
  auto f = done->get_future();
  EXPECT_TRUE(table.dispatch(std::move(c), [done](ipc::Reply r) { done->set_value(std::move(r)); }));
  EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return f.get();
}

TEST(RefractCommand, DerivesARecord) {
  auto r = call("vitrin_refract", {{"url", "https://www.example.com/a#x"}, {"html", "<title>Hi</title>"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["vexa_type"], "vexa:web_page");
  // The fragment is not part of a record's identity: "#x" is gone from the id.
  EXPECT_EQ((*r)["id"], "https://www.example.com/a");
  // A lower bound is enough here, because the time comes from the running clock; it rules out a
  // zero or missing timestamp.
  EXPECT_GT((*r)["ts"].get<int64_t>(), 1'600'000'000);
}

// Holds a size instead of the page text, so the oversized page can be made from spaces when the
// test runs.
struct Refusal {
  std::string url;
  size_t html_bytes;
  std::string error;
};
class RefractRefusal : public testing::TestWithParam<Refusal> {};
TEST_P(RefractRefusal, FailsWithTheText) {
  auto r = call("vitrin_refract", {{"url", GetParam().url}, {"html", std::string(GetParam().html_bytes, ' ')}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), GetParam().error);
}
// Each row breaks one rule only. The first has a tiny page with the wrong scheme; the second has a
// good URL with 5,242,881 bytes, one more than 5 × 1,048,576.
INSTANTIATE_TEST_SUITE_P(
    Commands, RefractRefusal,
    testing::Values(Refusal{"ftp://example.com/f", 10, "not an absolute http(s) URL: ftp://example.com/f"},
                    Refusal{"https://example.com/", 5242881, "Page too large to refract: over 5 MB"}));

// The argument is decoded before any work is queued, so the text is the table's own and not a
// "vitrin task failed" one.
TEST(RefractCommand, MissingHtmlIsTheTablesArgumentError) {
  auto r = call("vitrin_refract", {{"url", "https://example.com/"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("invalid args `html` for command `vitrin_refract`"), std::string::npos) << r.error();
}

struct ShareCase {
  const char* url;
  bool shareable;
};
class ShareableCommand : public testing::TestWithParam<ShareCase> {};
TEST_P(ShareableCommand, AnswersYesOrNo) {
  auto r = call("vitrin_shareable", {{"url", GetParam().url}});
  // Even a URL that may not be shared is a successful reply; the refusal is the value `false`.
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, Json(GetParam().shareable)) << GetParam().url;
}
// Tokens or keys in the query, a user name with password, and a scheme other than http(s) each
// make a URL unshareable. Tracking parameters do not, as the fourth row shows.
INSTANTIATE_TEST_SUITE_P(Commands, ShareableCommand,
                         testing::Values(ShareCase{"https://example.com/a?access_token=abc", false},
                                         ShareCase{"https://user:pw@example.com/", false},
                                         ShareCase{"mailto:someone@example.com", false},
                                         ShareCase{"https://example.com/a?utm_source=x&fbclid=y", true},
                                         ShareCase{"https://example.com/a?api_key=k", false}));

TEST(ProvidersCommand, ListsTheEightProviders) {
  auto r = call("video_embed_providers", Json::object());
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->is_array());
  EXPECT_EQ(r->size(), 8u);
  // The position is checked too: the table is an ordered list with "youtube" first.
  EXPECT_EQ((*r)[0]["slug"], "youtube");
}

}  // namespace
