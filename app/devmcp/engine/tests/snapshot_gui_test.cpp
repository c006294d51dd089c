// Screenshots in a real view, read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include "engine/engine.h"
#include "harness.h"

namespace engine_test {
namespace {

// Pixels lie row by row, four bytes each, without padding. at() does not check its range and
// ignores alpha.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // The pixel at (x, y) as 0xRRGGBB.
  uint32_t at(uint32_t x, uint32_t y) const {
    // For an 800 pixel wide image, the pixel at 10,790 starts at byte (790 * 800 + 10) * 4 =
    // 2528040. The cast makes the product size_t wide.
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
};

// Uses libpng's simplified reader. The version must be set before the first call, which fills in
// width and height.
std::optional<Image> decode(const engine::Png& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return std::nullopt;
  // The format must be chosen between the two calls: it sets the buffer size below and makes
  // libpng convert whatever the file holds to RGBA.
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

class Shot : public testing::Test {
 protected:
  void SetUp() override { view_ = h_.new_view(800, 600); }
  void TearDown() override { h_.close(view_); }
  void open(const std::string& path, const std::string& html) {
    h_.page(path, html);
    ASSERT_TRUE(h_.load(view_, path));
    h_.spin_for(100ms);
  }
  // GoogleTest's ASSERT macros need a void function, so failures are recorded with EXPECT and an
  // empty 0 by 0 image is returned.
  Image shot(bool full) {
    auto r = h_.run(engine::screenshot(engine::View::of(view_), full));
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    auto img = decode(*r);
    EXPECT_TRUE(img) << "the PNG does not decode";
    return img ? *img : Image{};
  }
  Harness& h_ = Harness::get();
  WebKitWebView* view_ = nullptr;
};

// The top half is red and the bottom half blue, so one pixel tells which part of the page was
// captured. Pass an even height, since px / 2 rounds down.
std::string tall(int px) {
  return "<!doctype html><style>body{margin:0}div{height:" + std::to_string(px / 2) +
         "px}</style><div style='background:#ff0000'></div><div style='background:#0000ff'></div>";
}

TEST_F(Shot, VisiblePartWithoutAnyPageScript) {
  // The page is taller than the view, so a result of exactly the view's size shows that only the
  // visible part was taken.
  open("/short.html", tall(2000));
  Image img = shot(false);
  EXPECT_EQ(img.width, uint32_t(gtk_widget_get_allocated_width(GTK_WIDGET(view_))));
  EXPECT_EQ(img.height, uint32_t(gtk_widget_get_allocated_height(GTK_WIDGET(view_))));
  EXPECT_EQ(img.at(10, 10), 0xff0000u);
}

TEST_F(Shot, FullPageKeepsTheDocumentHeight) {
  open("/eight.html", tall(800));
  Image img = shot(true);
  EXPECT_EQ(img.height, 800u);
  EXPECT_EQ(img.at(10, 10), 0xff0000u);
  // The blue half begins at row 400, so row 790 proves that the lower part was really painted.
  EXPECT_EQ(img.at(10, 790), 0x0000ffu);
}

TEST_F(Shot, AVeryTallPageIsCappedBeforeItRenders) {
  open("/tall.html", tall(20000));
  Image img = shot(true);
  EXPECT_EQ(img.height, 16384u);
  // The allowance of 600 rows matches the height the view was created with.
  EXPECT_LE(engine::gtk::last_rendered_rows(), 16384 + 600);  // never the whole 20000 px
  EXPECT_EQ(img.at(10, 100), 0xff0000u);
  // Blue starts at row 10000, so row 16000 shows content near the cap.
  EXPECT_EQ(img.at(10, 16000), 0x0000ffu);
  // The page is as it was.
  EXPECT_EQ(h_.js(view_, "return String(document.documentElement.scrollHeight);"), "20000");
}

// The cap is lifted without a trace: the scroll position is back and any resize
// the page observed while the cap applied has settled on the document's own size.
TEST_F(Shot, AFullShotLeavesAScrolledPageAsItWas) {
  open("/scrolled.html", tall(20000) +
                             "<script>window.seen = [];"
                             "new ResizeObserver((es) => { for (const e of es) seen.push(e.target.localName + ' ' +"
                             " Math.round(e.contentRect.height)); }).observe(document.body);"
                             "window.scrolls = []; addEventListener('scroll', () => scrolls.push(scrollY));</script>");
  // Scroll and resize callbacks are delivered with a frame, so waiting for two frames lets them
  // run before the page is read.
  const std::string frames = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
  // 18000 lies beyond the cap of 16384, so a document held to the cap would force the scroll
  // position back.
  EXPECT_EQ(h_.js(view_, "scrollTo(0, 18000);" + frames + "return String(scrollY);"), "18000");
  EXPECT_EQ(h_.js(view_, "return seen.join(',');"), "body 20000");
  Image img = shot(true);
  EXPECT_EQ(img.height, 16384u);
  h_.spin_for(100ms);
  EXPECT_EQ(h_.js(view_, frames + "return String(scrollY);"), "18000");
  // Other sizes may appear in between while the shot runs; only the last one has to be the full
  // height.
  EXPECT_EQ(h_.js(view_, "return seen[seen.length - 1];"), "body 20000") << h_.js(view_, "return seen.join(',');");
  EXPECT_EQ(h_.js(view_, "return String(scrolls.length ? scrolls[scrolls.length - 1] : 18000);"), "18000")
      << h_.js(view_, "return scrolls.join(',');");
}

// The document reports a height of 0, so a full shot falls back to the view's height.
TEST_F(Shot, PagesThatGiveNoHeightGetTheVisiblePart) {
  open("/zero.html", "<!doctype html><style>html,body{margin:0;height:0;overflow:hidden}</style>");
  Image img = shot(true);
  EXPECT_EQ(img.height, uint32_t(gtk_widget_get_allocated_height(GTK_WIDGET(view_))));
}

}  // namespace
}  // namespace engine_test
