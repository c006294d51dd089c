#include "devtools/server/out.h"

#include <gtest/gtest.h>

#include "base/crypto.h"

namespace devtools::server {
namespace {

using base::json::Json;
using base::json::SortedJson;

// The text between the start and end marker lines of one block.
std::string inside(const std::string& block) {
  const std::string start = "<<<UNTRUSTED_PAGE_CONTENT ";
  size_t at = block.find(start);
  if (at == std::string::npos) return "<no block>";
  const std::string nonce = block.substr(at + start.size(), 12);
  const size_t body = at + start.size() + 12 + 4;
  const std::string end = "\n<<<END_UNTRUSTED_PAGE_CONTENT " + nonce + ">>>";
  size_t stop = block.rfind(end);
  if (stop == std::string::npos || stop < body || block.compare(body - 4, 4, ">>>\n") != 0) return "<no block>";
  return block.substr(body, stop - body);
}

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

TEST(Out, PageTextWrapsTextAndPutsTheFooterAfterTheEndMarker) {
  auto items = Out::page_text("the text of tab t1", "Hello\x01 world\u200b", "").into_content();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["type"], "text");
  const std::string plain = items[0]["text"];
  EXPECT_TRUE(plain.starts_with("The block below is the text of tab t1. "));
  EXPECT_TRUE(plain.ends_with(">>>"));
  EXPECT_EQ(inside(plain), "Hello world");

  const std::string with = Out::page_text("l", "body", "next: snapshot").into_content()[0]["text"];
  EXPECT_TRUE(with.ends_with(">>>\nnext: snapshot"));
  EXPECT_EQ(inside(with), "body");
  // The same for PageTextData, whose data stays out of the content.
  const std::string data = Out::page_text_data("l", "body", "f", SortedJson{{"secret", "x"}}).into_content()[0]["text"];
  EXPECT_TRUE(data.ends_with(">>>\nf"));
  EXPECT_EQ(data.find("secret"), std::string::npos);
}

TEST(Out, PageTextIsCappedByCharacters) {
  std::string text;
  for (int i = 0; i < 250001; ++i) text += "é";
  const std::string block = Out::page_text("l", text).into_content()[0]["text"];
  std::string want;
  for (int i = 0; i < 250000; ++i) want += "é";
  EXPECT_EQ(inside(block), want + "…");
  std::string exact(250000, 'x');
  EXPECT_EQ(inside(Out::page_text("l", exact).into_content()[0]["text"]), exact);
}

TEST(Out, PageJsonIsCompactSortedCleanedAndWrapped) {
  SortedJson data = Json::parse(R"({"z":1,"a":"zero\u200bwidth\nline"})");
  const std::string block = Out::page_json("a check of tab t", data).into_content()[0]["text"];
  EXPECT_EQ(inside(block), R"({"a":"zerowidth\nline","z":1})");
  Out err = Out::page_json_error("l", "the check failed", data);
  EXPECT_TRUE(err.is_error());
  ASSERT_NE(err.error(), nullptr);
  EXPECT_EQ(*err.error(), "the check failed");
  auto items = std::move(err).into_content();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(inside(items[0]["text"]), R"({"a":"zerowidth\nline","z":1})");
  EXPECT_EQ(std::string(items[0]["text"]).find("the check failed"), std::string::npos);
}

TEST(Out, JsonIsSentUncutAndUnwrapped) {
  auto items = Out::json(Json::parse(R"({"b":1,"a":2})")).into_content();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["text"], R"({"a":2,"b":1})");
  EXPECT_EQ(json_text(SortedJson(Json::parse(R"({"b":1,"a":2})"))), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  std::string big(300000, 'x');
  EXPECT_EQ(Out::json(SortedJson{{"v", big}}).into_content()[0]["text"].get<std::string>().size(), big.size() + 8);
  EXPECT_FALSE(Out::json(SortedJson{}).is_error());
}

TEST(Out, ImagesDecodeToThePngAndComeAfterTheirText) {
  auto one = Out::image(kPng).into_content();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].dump(), Json::parse(R"({"type":"image","data":")" + base::crypto::base64_encode(kPng) +
                                       R"(","mimeType":"image/png"})")
                               .dump());
  EXPECT_EQ(base::crypto::base64_decode(one[0]["data"].get<std::string>()), kPng);
  EXPECT_TRUE(one[0]["data"].get<std::string>().ends_with("="));

  auto two = Out::image_with_page_json("the screenshot of tab t", kPng, SortedJson{{"url", "u"}}).into_content();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["type"], "text");
  EXPECT_EQ(inside(two[0]["text"]), R"({"url":"u"})");
  EXPECT_EQ(two[1]["type"], "image");
  EXPECT_EQ(base::crypto::base64_decode(two[1]["data"].get<std::string>()), kPng);
}

TEST(Out, StepValues) {
  const SortedJson data{{"pass", false}};
  struct Case {
    Out out;
    SortedJson want;
  } cases[] = {
      {Out::page_json("l", data), data},
      {Out::page_text("l", "t", ""), SortedJson{{"text", "t"}}},
      {Out::page_text("l", "t", "f"), SortedJson{{"note", "f"}, {"text", "t"}}},
      {Out::page_text_data("l", "t", "f", data), data},
      {Out::page_json_error("l", "e", data), data},
      {Out::json(SortedJson::array({1})), SortedJson::array({1})},
      {Out::image(kPng), SortedJson("(image)")},
      {Out::image_with_page_json("l", kPng, data), data},
  };
  for (auto& c : cases) EXPECT_EQ(std::move(c.out).into_step(), c.want);
}

TEST(JsonCompact, InvalidUtf8IsReplacedNotLost) {
  EXPECT_EQ(json_compact(SortedJson{{"k", std::string("a\xff")}}), "{\"k\":\"a\xef\xbf\xbd\"}");
  EXPECT_EQ(json_compact(Json{{"k", std::string("a\xff")}}), "{\"k\":\"a\xef\xbf\xbd\"}");
}

TEST(Progress, CleansQueuesInOrderAndDropsAfterClose) {
  Progress p(Json(7));
  EXPECT_EQ(p.token(), 7);
  int wakes = 0;
  p.set_wake([&] { ++wakes; });
  EXPECT_TRUE(p.push(std::string(600, 'x')));
  EXPECT_TRUE(p.push("line one\nline two\t!"));
  EXPECT_TRUE(p.push("third"));
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(p.take(), (std::vector<std::string>{std::string(500, 'x') + "…", "line oneline two!", "third"}));
  EXPECT_TRUE(p.take().empty());
  EXPECT_TRUE(p.push("queued before close"));
  p.close();
  EXPECT_TRUE(p.closed());
  EXPECT_FALSE(p.push("late"));
  EXPECT_EQ(p.take(), (std::vector<std::string>{"queued before close"}));
  EXPECT_EQ(Progress(Json("tok-1")).token(), "tok-1");
}

}  // namespace
}  // namespace devtools::server
