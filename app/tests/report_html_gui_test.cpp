// report.html opened from its run folder in the real WebKit under Xvfb: texts
// that are markup show as text, no script of the record runs, nothing is
// refused by the page's policy, its images load, and the frame player plays
// to the last frame. Screenshots of both pages are kept under the test output.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui_testing/gui_testing.h"
#include "report_html/sample_runs.h"
#include "test_util.h"

namespace {

using gui_testing::page_eval;
using gui_testing::spin_until;
namespace fs = std::filesystem;

// Records the policy's refusals before the page's own code could run; user
// scripts are outside the page's policy.
constexpr const char* kWatch =
    "window.__refused = [];"
    "document.addEventListener('securitypolicyviolation', (e) => window.__refused.push(e.violatedDirective + ' ' + "
    "e.blockedURI));";

// An unset variable falls back to the system's temporary folder. A variable set to an empty value
// gives a relative path, so the shots then land in the working directory.
fs::path shots_dir() {
  const char* out = std::getenv("ORVANE_TEST_OUTPUT");
  fs::path dir = fs::path(out ? out : fs::temp_directory_path().string()) / "report-html-shots";
  fs::create_directories(dir);
  return dir;
}

class ReportPage : public testing::Test {
 protected:
  void SetUp() override {
    gtk_init(nullptr, nullptr);
    // A failed ASSERT ends SetUp here and the test body is skipped, but TearDown still runs, which
    // is why it checks view_ for null.
    ASSERT_TRUE(sample_runs::write_all(runs_.path));
    view_ = gui_testing::new_view(1100, 800);
    auto* content = webkit_web_view_get_user_content_manager(view_);
    // The script must be added before open() loads a page, since document-start injection applies
    // to later loads. The content manager takes its own reference, so the local one is dropped
    // straight after.
    auto* script = webkit_user_script_new(kWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Returning TRUE tells WebKit that the dialog has been handled, so an alert raises the count
    // instead of holding up the test.
    g_signal_connect(view_, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer d) {
                       ++*static_cast<int*>(d);
                       return TRUE;
                     }),
                     &dialogs_);
  }
  void TearDown() override {
    if (view_) gui_testing::close_view(view_);
  }

  void open(const std::string& run) {
    // A file URI can be made only from an absolute path, so runs_.path has to be one.
    auto uri = g_filename_to_uri((runs_.path / run / "report.html").c_str(), nullptr, nullptr);
    ASSERT_TRUE(gui_testing::load(view_, uri));
    g_free(uri);
  }

  // Waits for every image to settle, then answers "src width" per image.
  std::string images() {
    // An image that failed to load is also complete, with a natural width of 0. A broken image
    // therefore ends the wait and shows up as "src 0" instead of hanging the test.
    return page_eval(view_,
                     "const all = [...document.images];"
                     "while (!all.every((i) => i.complete)) await new Promise((r) => setTimeout(r, 50));"
                     "return all.map((i) => i.getAttribute('src') + ' ' + i.naturalWidth).join(', ');");
  }

  void shot(const std::string& name) {
    cairo_surface_t* surface = nullptr;
    // The snapshot is taken asynchronously: the callback stores its result in the local surface,
    // which the wait below polls. A failed snapshot leaves it null, so the failure appears as that
    // wait running out.
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer d) {
          *static_cast<cairo_surface_t**>(d) = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        },
        &surface);
    ASSERT_TRUE(spin_until([&] { return surface != nullptr; }));
    EXPECT_EQ(cairo_surface_write_to_png(surface, (shots_dir() / (name + ".png")).c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
  }

  orvane_test::TempDir runs_;
  WebKitWebView* view_ = nullptr;
  int dialogs_ = 0;
};

TEST_F(ReportPage, MarkupInTheRecordIsTextAndNothingRuns) {
  open("hostile");
  // Had this been parsed as an element, its characters would be missing from the title and from
  // textContent, so finding them whole shows they stayed text.
  const std::string markup = "<img src=x onerror=alert(1)>";
  EXPECT_EQ(page_eval(view_, "return document.title"), markup + " \u2014 Failed \u00b7 Orvane");
  EXPECT_EQ(page_eval(view_, "return document.querySelector('h1').textContent"), markup + " Failed");
  // kWatch does not count here, because a user script adds no script element to the document.
  EXPECT_EQ(page_eval(view_, "return String(document.scripts.length)"), "0");
  EXPECT_EQ(page_eval(view_,
                      "return String(document.querySelectorAll('[onerror],[onload],[onmouseover],iframe,svg,"
                      "script').length)"),
            "0");
  std::string text = page_eval(view_, "return document.body.innerText");
  for (const char* shown : {"<b onmouseover=alert(3)>bold</b>", "<iframe src=javascript:alert(5)>",
                            "<script>alert(2)</script>", "<svg onload=alert(4)>", "outside"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  // innerText holds rendered text, so this checks what a reader sees and not the page's source.
  EXPECT_EQ(text.find("hunter22"), std::string::npos);
  // The list follows document order, with step 02 ahead of 01. A width of 64 shows that each image
  // was decoded.
  EXPECT_EQ(images(), "02-step1.png 64, 01-step1.png 64");
  // This has to come before the inline script is tried below, as that attempt adds a refusal of
  // its own.
  EXPECT_EQ(page_eval(view_, "return window.__refused.join('; ')"), "");
  EXPECT_EQ(dialogs_, 0);
  // The policy is in force: an inline script added now is refused.
  EXPECT_EQ(page_eval(view_,
                      "const s = document.createElement('script'); s.textContent = 'window.__ran = 1';"
                      "document.body.append(s); await new Promise((r) => setTimeout(r, 200));"
                      "return String(window.__ran) + ' ' + window.__refused.length"),
            "undefined 1");
  shot("hostile-report");
}

TEST_F(ReportPage, TheFramePlayerPlaysToTheLastFrame) {
  open("player");
  // Joins the time and frame counter, the frame's file and the button's label, so one comparison
  // covers all three parts of the player.
  const char* state =
      "return [document.getElementById('pt').textContent, document.getElementById('pf').getAttribute('src'), "
      "document.getElementById('pp').textContent].join(' | ')";
  EXPECT_EQ(page_eval(view_, state), "0.1 s \u00b7 1/3 | frames/000001.png | \u25b6");
  // The enclosing details element is opened before the click, so the player is laid out while it
  // plays.
  page_eval(view_,
            "document.querySelector('.player').closest('details').open = true;"
            "document.getElementById('pp').click(); return ''");
  // Polls for the end state instead of sleeping for a fixed time. The button label is the same as
  // before the click, so a match means the player has reached frame 3 of 3 and stopped there by
  // itself.
  EXPECT_TRUE(spin_until([&] { return page_eval(view_, state) == "0.5 s \u00b7 3/3 | frames/000003.png | \u25b6"; },
                         std::chrono::seconds(5)))
      << page_eval(view_, state);
  // The player reuses one image element, so the last frame's file is listed and the first frame's
  // is not.
  EXPECT_EQ(images(), "recording.png 64, frames/000003.png 64");
  EXPECT_EQ(page_eval(view_, "return window.__refused.join('; ')"), "");
  shot("player-report");
}

}  // namespace
