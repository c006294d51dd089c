// Screenshots: WebKit's snapshot of the visible part or of the document down
// to a height limit, cropped and encoded as PNG on the blocking pool.
#include <cairo.h>
#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/dispatch.h"
#include "engine/engine.h"
#include "engine/scripts.h"

namespace engine {
namespace {

constexpr milliseconds kShotLimit{15000};
constexpr milliseconds kHeightLimit{3000};
// Takes the larger of the two heights and returns it as text, which screenshot() parses.
constexpr const char* kHeightBody =
    "return String(Math.max(document.documentElement.scrollHeight, document.body ? document.body.scrollHeight : 0));";

// Rows of the last snapshot before cropping. It is atomic because the reader may be on another
// thread.
std::atomic<int> g_rendered_rows{0};

// State of one screenshot, handed from callback to callback. Each callback takes it back from the
// user data into a unique_ptr and releases it again for the next asynchronous call. A plain shot
// goes from start_snapshot to snapshot_done to answer; a capped one passes position_read and
// capped_layout_done before the snapshot and restored after it.
struct Job {
  bool full = false;
  double limit = 0;  // CSS px
  double width = 1;  // widget px
  double zoom = 1;
  gtk::SlotPtr<Png> slot;
  WebKitUserContentManager* manager = nullptr;  // holds the cap sheet while it is applied
  WebKitUserStyleSheet* cap = nullptr;
  double scroll_x = 0;  // the page's scroll position before the cap, put back after it
  double scroll_y = 0;
  cairo_surface_t* surface = nullptr;  // the finished snapshot while the scroll position is put back
  GError* error = nullptr;
};

// Does nothing when no cap is set, and clears the pointers so a second call is harmless. Job has
// no destructor that does this, so a job with a cap must come through here before it ends.
void remove_cap(Job& job) {
  if (!job.cap) return;
  webkit_user_content_manager_remove_style_sheet(job.manager, job.cap);
  webkit_user_style_sheet_unref(job.cap);
  g_object_unref(job.manager);
  job.cap = nullptr;
  job.manager = nullptr;
}

// Converting an out-of-range double to int is undefined, so such values are clamped first. NaN
// gives 0, which finish() takes as no crop.
int saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(std::round(v));
}

// Crop (for the document) and encode; runs off the GTK main thread and owns `surface`.
base::Result<Png> finish(cairo_surface_t* surface, const Job& job) {
  cairo_surface_t* out = surface;
  if (job.full) {
    int s = cairo_image_surface_get_width(surface);
    // Turns the height limit into rows of the surface, which may have more pixels than the widget.
    // At zoom 1, a surface 1600 wide for a widget 800 wide and a limit of 5000 gives 10000 rows.
    int rows = saturate((s / (job.width * job.zoom)) * (job.limit * job.zoom));
    if (rows > 0 && rows < cairo_image_surface_get_height(surface)) {
      out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s, rows);
      cairo_t* cr = cairo_create(out);
      cairo_set_source_surface(cr, surface, 0, 0);
      cairo_paint(cr);
      // Cairo keeps the first error in the context, so this one check covers the setup and the
      // paint. It must be read before the context is destroyed.
      cairo_status_t st = cairo_status(cr);
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
      if (st != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return base::fail(cairo_status_to_string(st));
      }
    }
  }
  Png png;
  cairo_status_t st = cairo_surface_write_to_png_stream(
      out,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* p = static_cast<Png*>(closure);
        p->insert(p->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  // Here out is either the original or the crop; when cropping, the original was already destroyed
  // above.
  cairo_surface_destroy(out);
  if (st != CAIRO_STATUS_SUCCESS)
    return base::fail(fmt::format("could not encode the screenshot as PNG: {}", cairo_status_to_string(st)));
  return png;
}

// Passes ownership of the job to the callback as raw user data, so done must wrap it in a
// unique_ptr again or it leaks.
void evaluate(WebKitWebView* v, const std::string& script, GAsyncReadyCallback done, std::unique_ptr<Job> job) {
  webkit_web_view_evaluate_javascript(v, script.c_str(), -1, engine::scripts::kWorld, nullptr, nullptr, done,
                                      job.release());
}

// The script's value, or null when it failed.
JSCValue* evaluated(GObject* source, GAsyncResult* result) {
  return webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
}

// Takes over both the surface and the error, and frees them on the paths that fail. A good surface
// goes to the blocking pool, where finish() frees it and the slot gets its reply.
void answer(std::unique_ptr<Job> job, cairo_surface_t* surface, GError* error) {
  if (error) {
    std::string m = error->message ? error->message : "";
    g_error_free(error);
    if (surface) cairo_surface_destroy(surface);
    return job->slot->reply(base::fail("screenshot failed: " + m));
  }
  if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
    if (surface) cairo_surface_destroy(surface);
    return job->slot->reply(base::fail("the snapshot is not an image surface"));
  }
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    std::string m = cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return job->slot->reply(base::fail("screenshot failed: " + m));
  }
  g_rendered_rows = cairo_image_surface_get_height(surface);
  // Completes pending drawing before another thread reads the pixels.
  cairo_surface_flush(surface);
  asio::post(base::Runtime::instance().blocking_pool(),
             [surface, job = std::shared_ptr<Job>(std::move(job))] { job->slot->reply(finish(surface, *job)); });
}

void restored(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  // The outcome of the scroll is ignored, so a failed script does not lose a finished screenshot.
  if (JSCValue* v = evaluated(source, result)) g_object_unref(v);
  // The pointers are taken out of the job because answer() receives the job and the surface
  // separately and frees the latter.
  cairo_surface_t* surface = std::exchange(job->surface, nullptr);
  GError* error = std::exchange(job->error, nullptr);
  answer(std::move(job), surface, error);
}

void snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!job->cap) return answer(std::move(job), surface, error);
  // The cap shortened the document, which clamped its scroll position: lift it and scroll back
  // before answering, so the page is left as it was.
  remove_cap(*job);
  // The callback gets only the job, so a snapshot or its error waits there while the scroll script
  // runs. Failed snapshots take this path too, so the page is also restored after an error.
  job->surface = surface;
  job->error = error;
  // The behavior value overrides smooth scrolling set by the page's CSS, which would otherwise
  // still be moving when the script returns.
  std::string back = fmt::format("scrollTo({{left: {}, top: {}, behavior: 'instant'}});", job->scroll_x, job->scroll_y);
  evaluate(WEBKIT_WEB_VIEW(source), back, restored, std::move(job));
}

void start_snapshot(WebKitWebView* v, std::unique_ptr<Job> job) {
  auto region = job->full ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE;
  webkit_web_view_get_snapshot(v, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_done, job.release());
}

void capped_layout_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  if (JSCValue* v = evaluated(source, result)) g_object_unref(v);
  start_snapshot(WEBKIT_WEB_VIEW(source), std::move(job));
}

// Keeps the document no taller than the limit while it renders, so a very long
// page is never drawn whole.
WebKitUserStyleSheet* cap_sheet(double css_px) {
  // Rounds down so the cap is not above the limit. It applies to both html and body, and is set as
  // a user style with !important, which wins over the page's own rules.
  std::string css =
      fmt::format("html, body {{ max-height: {0}px !important; overflow: hidden !important; }}", std::floor(css_px));
  return webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER,
                                     nullptr, nullptr);
}

// With the scroll position read, the cap goes on; a layout read in the page makes
// sure the sheet applies before WebKit measures the document.
void position_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  if (JSCValue* v = evaluated(source, result)) {
    // If the script failed or gave no array, the position stays 0, 0 and that is where the page is
    // scrolled afterwards.
    if (jsc_value_is_array(v)) {
      JSCValue* x = jsc_value_object_get_property_at_index(v, 0);
      JSCValue* y = jsc_value_object_get_property_at_index(v, 1);
      job->scroll_x = jsc_value_to_double(x);
      job->scroll_y = jsc_value_to_double(y);
      g_object_unref(x);
      g_object_unref(y);
    }
    g_object_unref(v);
  }
  if (!std::isfinite(job->scroll_x)) job->scroll_x = 0;
  if (!std::isfinite(job->scroll_y)) job->scroll_y = 0;
  auto* v = WEBKIT_WEB_VIEW(source);
  WebKitUserContentManager* m = webkit_web_view_get_user_content_manager(v);
  // Without a manager the snapshot is taken uncapped, and finish() still crops the result.
  if (!m) return start_snapshot(v, std::move(job));
  // Keeps the manager alive so the sheet can be taken off the same one it was added to.
  job->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(m));
  job->cap = cap_sheet(job->limit);
  webkit_user_content_manager_add_style_sheet(m, job->cap);
  // Reading scrollHeight forces the page to do its layout now; the number itself is not used.
  evaluate(v, "document.documentElement.scrollHeight", capped_layout_done, std::move(job));
}

}  // namespace

namespace gtk {
int last_rendered_rows() {
  return g_rendered_rows;
}
}  // namespace gtk

asio::awaitable<base::Result<Png>> snapshot(View view, bool full_document, double height_limit, bool cap_first) {
  // Applied here as well as in screenshot(), so the maximum also holds for a caller that passes
  // its own limit.
  double limit = std::min(height_limit, kMaxShotCssHeight);
  auto action = [full_document, limit, cap_first](WebKitWebView* v, gtk::SlotPtr<Png> slot) {
    auto job = std::make_unique<Job>();
    job->full = full_document;
    job->limit = limit;
    job->zoom = webkit_web_view_get_zoom_level(v);
    int w = gtk_widget_get_allocated_width(GTK_WIDGET(v));
    // finish() divides by this width, so it must not be 0.
    job->width = w >= 2 ? w : 1;
    job->slot = std::move(slot);
    if (full_document && cap_first) return evaluate(v, "[scrollX, scrollY]", position_read, std::move(job));
    start_snapshot(v, std::move(job));
  };
  co_return co_await gtk::on_webview<Png>(std::move(view), kShotLimit, std::move(action));
}

asio::awaitable<base::Result<Png>> screenshot(View view, bool full_page) {
  bool full = false;
  double limit = 0;
  bool cap = false;
  if (full_page) {
    // A failed height call ends the screenshot with its error; a missing or unusable height falls
    // back to the visible part.
    auto r = co_await call_js(view, kHeightBody, {}, World::Isolated, kHeightLimit);
    auto height = CO_TRY(r);
    if (height) {
      const std::string& t = *height;
      double v = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      // The whole text must be one finite positive number, so "1200px", "0" and an empty answer
      // all leave full unset.
      if (ec == std::errc() && end == t.data() + t.size() && std::isfinite(v) && v > 0) {
        full = true;
        limit = std::min(v, kMaxShotCssHeight);
        // The cap costs a style change and a scroll back in the page, so it is used only above the
        // maximum; a document exactly that tall is taken without it.
        cap = v > kMaxShotCssHeight;
      }
    }
  }
  co_return co_await snapshot(std::move(view), full, limit, cap);
}

}  // namespace engine
