#include "bookmarks/netscape.h"

#include <gtest/gtest.h>

#include "bookmarks/store.h"
#include "support.h"

namespace bookmarks {
namespace {

using netscape::parse;

std::vector<ImportNode> ok(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r.value_or(std::vector<ImportNode>{});
}

// As Firefox exports it.
constexpr const char* kFirefoxExport = R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<meta http-equiv="Content-Security-Policy"
      content="default-src 'self'; script-src 'none'; img-src data: *; object-src 'none'"></meta>
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks Menu</H1>

<DL><p>
    <DT><A HREF="https://www.mozilla.org/en-US/firefox/central/" ADD_DATE="1700000000" LAST_MODIFIED="1700000001" ICON_URI="https://www.mozilla.org/media/img/favicons/firefox/favicon.ico" ICON="data:image/png;base64,iVBORw0KGgo=">Getting Started</A>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000002" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks Toolbar</H3>
    <DL><p>
        <DT><A HREF="https://example.com/a?x=1&amp;y=2" ADD_DATE="1700000003" LAST_MODIFIED="1700000003" TAGS="t1,t2">Fish &amp;amp; Chips &lt;3</A>
        <DD>A description that is not read
        <HR>
    </DL><p>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000002" UNFILED_BOOKMARKS_FOLDER="true">Other Bookmarks</H3>
    <DL><p>
    </DL><p>
</DL>
)";

// As Chromium exports it.
constexpr const char* kChromiumExport = R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1699999999" LAST_MODIFIED="1700000100" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks bar</H3>
    <DL><p>
        <DT><A HREF="https://news.example/" ADD_DATE="1700000000" ICON="data:image/png;base64,AAAA">News</A>
        <DT><H3 ADD_DATE="1700000010" LAST_MODIFIED="0">Work</H3>
        <DL><p>
            <DT><A HREF="https://work.example/" ADD_DATE="1700000020">Work site</A>
        </DL><p>
    </DL><p>
    <DT><A HREF="https://other.example/" ADD_DATE="1700000030">Other</A>
</DL><p>
)";

TEST(NetscapeParse, FirefoxExport) {
  auto nodes = ok(kFirefoxExport);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0],
            ImportNode::link("Getting Started", "https://www.mozilla.org/en-US/firefox/central/", 1'700'000'000'000,
                             "https://www.mozilla.org/media/img/favicons/firefox/favicon.ico"));
  ASSERT_TRUE(nodes[1].folder);
  EXPECT_EQ(nodes[1].title, "Bookmarks Toolbar");
  ASSERT_EQ(nodes[1].children.size(), 1u);
  EXPECT_EQ(nodes[1].children[0].url, "https://example.com/a?x=1&y=2");
  EXPECT_EQ(nodes[1].children[0].title, "Fish &amp; Chips <3");
  EXPECT_EQ(nodes[2], ImportNode::make_folder("Other Bookmarks", {}, 1'700'000'000'000));
}

TEST(NetscapeParse, ChromiumExport) {
  auto nodes = ok(kChromiumExport);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].title, "Bookmarks bar");
  ASSERT_EQ(nodes[0].children.size(), 2u);
  EXPECT_EQ(nodes[0].children[0].favicon_url, "data:image/png;base64,AAAA");
  EXPECT_EQ(nodes[0].children[1],
            ImportNode::make_folder("Work", {ImportNode::link("Work site", "https://work.example/", 1'700'000'020'000)},
                                    1'700'000'010'000));
  EXPECT_EQ(nodes[1].url, "https://other.example/");
}

struct ParseCase {
  const char* name;
  const char* text;
  const char* expected;  // a compact rendering of the result, or "error"
};

std::string render(const std::vector<ImportNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    if (!out.empty()) out += ",";
    if (n.folder)
      out += "[" + n.title + ":" + render(n.children) + "]";
    else
      out += n.title + "=" + n.url;
  }
  return out;
}

class NetscapeCases : public testing::TestWithParam<ParseCase> {};

TEST_P(NetscapeCases, Parse) {
  const auto& c = GetParam();
  auto r = parse(c.text);
  if (std::string(c.expected) == "error") {
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), BookmarkError::parse_error("not a Netscape bookmark file"));
  } else {
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(render(*r), c.expected) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetscapeCases,
    testing::Values(ParseCase{"empty list", "<DL><p></DL>", ""},
                    ParseCase{"lone link", "<A HREF=\"https://a/\">A</A>", "A=https://a/"},
                    ParseCase{"no structure",
                              "<!DOCTYPE NETSCAPE-Bookmark-file-1><TITLE>B</TITLE><H1>B</H1><A NAME=x>y</A>", "error"},
                    ParseCase{"empty text", "", "error"},
                    ParseCase{"only comments", "<!-- <DL> <A HREF=x>y</A> -->", "error"},
                    ParseCase{"empty folder", "<DL><DT><H3>F</H3><DL><p></DL></DL>", "[F:]"},
                    ParseCase{"h3 without its list", "<DL><DT><H3>F</H3><DT><A HREF=u>L</A></DL>", "L=u"},
                    ParseCase{"collapsed title", "<A HREF=u>\n   two \n\n  words  </A>", "two words=u"},
                    ParseCase{"inline markup", "<A HREF=u>a <B>bold</B> one</A>", "a bold one=u"},
                    ParseCase{"entities", "<A HREF=u>&#65;&#x41;&#X41;&#+65;&#xD800;&#x110000;&AMP;&bogus;& x</A>",
                              "AAAA&#xD800;&#x110000;&AMP;&bogus;& x=u"},
                    ParseCase{"nbsp is a space", "<A HREF=u>a&nbsp;b</A>", "a b=u"},
                    ParseCase{"list left open", "<DL><DT><H3>F</H3><DL><DT><A HREF=u>L</A>", "[F:L=u]"},
                    ParseCase{"extra end tag", "<DL></DL></DL><A HREF=u>L</A>", "L=u"},
                    ParseCase{"attribute case and spaces", "<a Href = \"  https://a/  \" >x</a>", "x=https://a/"},
                    ParseCase{"single quotes", "<A HREF='https://a/?q=\"x\"'>q</A>", "q=https://a/?q=\"x\""},
                    ParseCase{"unclosed quote is text", "<DL><A HREF=\"u>broken", ""},
                    ParseCase{"empty href", "<A HREF=\"\">e</A>", "e="},
                    ParseCase{"link text ends at next structure tag", "<DL><DT><A HREF=u>one<DT><A HREF=v>two</DL>",
                              "one=u,two=v"}));

TEST(NetscapeParse, AttributesAndTimes) {
  auto nodes =
      ok("<A HREF=u ICON_URI=\" https://i/ \" ICON=\"data:x\" ADD_DATE=\"1700000000123456\">x</A>"
         "<A HREF=v ICON=\"data:y\" ADD_DATE=\"zero\">y</A>");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].favicon_url, " https://i/ ");
  EXPECT_EQ(nodes[0].added, 1'700'000'000'000);
  EXPECT_EQ(nodes[1].favicon_url, "data:y");
  EXPECT_EQ(nodes[1].added, std::nullopt);
}

TEST(NetscapeParse, DeepFoldersDissolveAt63Levels) {
  std::string text = "<DL>";
  for (int i = 0; i < 70; ++i)
    text += "<DT><H3>f" + std::to_string(i) + "</H3><DL><DT><A HREF=\"https://a/" + std::to_string(i) + "\">l</A>";
  auto nodes = ok(text);
  size_t depth = 0;
  const ImportNode* n = &nodes[0];
  while (true) {
    ++depth;
    const ImportNode* next = nullptr;
    for (const auto& c : n->children)
      if (c.folder) next = &c;
    if (!next) break;
    n = next;
  }
  EXPECT_EQ(depth, 63u);
  EXPECT_EQ(n->children.size(), 8u);  // its own link and those of the 7 dissolved levels
  EXPECT_EQ(count_links(nodes), 70u);
}

TEST(NetscapeTimes, SecondsToMs) {
  using netscape::seconds_to_ms;
  EXPECT_EQ(seconds_to_ms("1700000000"), 1'700'000'000'000);
  EXPECT_EQ(seconds_to_ms(" 1700000000123456 "), 1'700'000'000'000);
  EXPECT_EQ(seconds_to_ms("-5"), -5000);
  EXPECT_EQ(seconds_to_ms("0"), 0);
  EXPECT_EQ(seconds_to_ms("12.5"), std::nullopt);
  EXPECT_EQ(seconds_to_ms(""), std::nullopt);
  EXPECT_EQ(seconds_to_ms("99999999999999999999"), std::nullopt);
  EXPECT_EQ(seconds_to_ms("-9300000000000000"), std::nullopt);  // overflows in ms
}

Bookmark item(std::string id, Kind kind, std::string title, std::optional<std::string> url = {}) {
  Bookmark b;
  b.id = std::move(id);
  b.kind = kind;
  b.title = std::move(title);
  b.url = std::move(url);
  b.created_at = 1'700'000'000'999;
  b.updated_at = -1'500;
  return b;
}

TEST(NetscapeWrite, ExactDocument) {
  std::vector<BookmarkNode> tree{
      {item(std::string(kBarId), Kind::Folder, "Bookmarks bar"),
       {{item("l", Kind::Bookmark, "A \"quoted\" <b> & 'apostrophe'", "https://a/?x=1&y=2"), {}}}},
      {item(std::string(kOtherId), Kind::Folder, "Other bookmarks"), {{item("f", Kind::Folder, "Empty"), {}}}}};
  tree[0].children[0].item.favicon_url = "https://a/i.ico";
  auto w = netscape::write(tree);
  EXPECT_EQ(w.links, 1u);
  const std::string header =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<!-- This is an automatically generated file.\n     It will be read and "
      "overwritten.\n     DO NOT EDIT! -->\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
      "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
  EXPECT_EQ(header.size(), 262u);
  EXPECT_EQ(w.text, header +
                        "    <DT><H3 ADD_DATE=\"1700000000\" LAST_MODIFIED=\"-1\" "
                        "PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks bar</H3>\n"
                        "    <DL><p>\n"
                        "        <DT><A HREF=\"https://a/?x=1&amp;y=2\" ADD_DATE=\"1700000000\" LAST_MODIFIED=\"-1\" "
                        "ICON_URI=\"https://a/i.ico\">A &quot;quoted&quot; &lt;b&gt; &amp; 'apostrophe'</A>\n"
                        "    </DL><p>\n"
                        "    <DT><H3 ADD_DATE=\"1700000000\" LAST_MODIFIED=\"-1\">Empty</H3>\n"
                        "    <DL><p>\n"
                        "    </DL><p>\n"
                        "</DL><p>\n");
}

TEST(NetscapeWrite, ExportThenImportGivesTheSameTree) {
  test::TempDir dir;
  auto store = *BookmarkStore::open(dir / "a.sqlite");
  auto add = [&](std::optional<Kind> kind, std::string title, std::optional<std::string> url, std::string parent) {
    return store
        ->add(NewBookmark{kind, std::move(title), std::move(url), std::move(parent), std::nullopt, std::nullopt})
        ->id;
  };
  add(std::nullopt, "Bar link", "https://127.0.0.1/bar", std::string(kBarId));
  auto f = add(Kind::Folder, "Fish & <Chips>", std::nullopt, std::string(kOtherId));
  add(std::nullopt, "Inner \"one\"", "https://127.0.0.1/inner?a=1&b=2", f);
  auto g = add(Kind::Folder, "Nested", std::nullopt, f);
  add(std::nullopt, "Deep", "file:///tmp/deep.txt", g);
  add(std::nullopt, "Loose", "ftp://127.0.0.1/pub/", std::string(kOtherId));
  auto doc = netscape::write(*store->tree());
  EXPECT_EQ(doc.links, 4u);
  auto nodes = parse(doc.text);
  ASSERT_TRUE(nodes);
  auto other = *BookmarkStore::open(dir / "b.sqlite");
  auto report = other->import(*nodes, "Imported from HTML (x.html)", Source::Html);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->added, 4u);
  // The imported folder holds what the first store's tree holds (the bar as a folder).
  auto t1 = *store->tree();
  auto t2 = *other->tree();
  const auto& imported = t2[1].children[0].children;
  ASSERT_EQ(imported.size(), 3u);
  EXPECT_EQ(imported[0].item.title, "Bookmarks bar");
  EXPECT_EQ(imported[0].children[0].item.url, t1[0].children[0].item.url);
  std::function<void(const BookmarkNode&, const BookmarkNode&)> same = [&](const BookmarkNode& a,
                                                                           const BookmarkNode& b) {
    EXPECT_EQ(a.item.kind, b.item.kind);
    EXPECT_EQ(a.item.title, b.item.title);
    EXPECT_EQ(a.item.url, b.item.url);
    EXPECT_EQ(a.item.created_at / 1000, b.item.created_at / 1000);
    ASSERT_EQ(a.children.size(), b.children.size());
    for (size_t i = 0; i < a.children.size(); ++i) same(a.children[i], b.children[i]);
  };
  same(t1[1].children[0], imported[1]);
  same(t1[1].children[1], imported[2]);
}

}  // namespace
}  // namespace bookmarks
