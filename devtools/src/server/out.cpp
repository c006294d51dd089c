/*
 * Turns a tool's result, held as a variant, into content items or into one JSON value for a step,
 * and queues progress text between threads. For content items, page text and page JSON are capped
 * and then wrapped as untrusted under their label; for a step, the data is moved out without
 * wrapping or capping. Both conversions consume the Out. Progress shares a queue, a closed flag
 * and a wake callback under one mutex: writers push and wake, and the reader then takes the whole
 * queue.
 */
#include "devtools/server/out.h"

#include "base/crypto.h"
#include "devtools/capture/text.h"
#include "devtools/untrusted/wrap.h"

namespace devtools::server {

using base::json::Json;
using base::json::SortedJson;

namespace {

Json text_item(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

Json image_item(const std::string& png) {
  Json item = Json::object();
  item["type"] = "image";
  item["data"] = base::crypto::base64_encode(png);
  item["mimeType"] = "image/png";
  return item;
}

// Caps before wrapping, so the cut falls on the page data and cannot remove what wrap puts around
// it.
std::string wrapped_json(const std::string& label, const SortedJson& data) {
  return untrusted::wrap(label, capped(json_compact(data)));
}

// The footer is added after the wrap, so it stands outside the untrusted text and does not count
// towards the cap.
std::string wrapped_text(const std::string& label, const std::string& text, const std::string& footer) {
  std::string body = untrusted::wrap(label, capped(text));
  if (!footer.empty()) {
    body.push_back('\n');
    body += footer;
  }
  return body;
}

// Inherits the call operator of every lambda passed in, so std::visit picks one by the type of the
// alternative held.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// Only a PageJsonError has an error here. The pointer leads into this Out, so copy the string
// before the Out is moved or destroyed.
const std::string* Out::error() const {
  if (const auto* e = std::get_if<out::PageJsonError>(&v)) return &e->error;
  return nullptr;
}

std::vector<Json> Out::into_content() && {
  return std::visit(
      Overload{
          [](out::PageJson& o) { return std::vector<Json>{text_item(wrapped_json(o.label, o.data))}; },
          [](out::PageText& o) { return std::vector<Json>{text_item(wrapped_text(o.label, o.text, o.footer))}; },
          [](out::PageTextData& o) { return std::vector<Json>{text_item(wrapped_text(o.label, o.text, o.footer))}; },
          [](out::PageJsonError& o) { return std::vector<Json>{text_item(wrapped_json(o.label, o.data))}; },
          [](out::Json& o) { return std::vector<Json>{text_item(json_compact(o.value))}; },
          [](out::Image& o) { return std::vector<Json>{image_item(o.png)}; },
          [](out::ImageWithPageJson& o) {
            return std::vector<Json>{text_item(wrapped_json(o.label, o.data)), image_item(o.png)};
          },
      },
      v);
}

// A PageTextData gives its structured data rather than its text, and an image alone becomes the
// string "(image)" because a step holds only JSON.
SortedJson Out::into_step() && {
  return std::visit(Overload{
                        [](out::PageJson& o) { return std::move(o.data); },
                        [](out::PageText& o) {
                          SortedJson j{{"text", std::move(o.text)}};
                          if (!o.footer.empty()) j["note"] = std::move(o.footer);
                          return j;
                        },
                        [](out::PageTextData& o) { return std::move(o.data); },
                        [](out::PageJsonError& o) { return std::move(o.data); },
                        [](out::Json& o) { return std::move(o.value); },
                        [](out::Image&) { return SortedJson("(image)"); },
                        [](out::ImageWithPageJson& o) { return std::move(o.data); },
                    },
                    v);
}

std::string json_compact(const SortedJson& value) {
  // Indent -1 prints on one line. The replace handler substitutes U+FFFD for invalid UTF-8, where
  // the default handler would throw.
  return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}
std::string json_compact(const Json& value) {
  return base::json::dump(value);
}
std::string json_text(const SortedJson& value) {
  return value.dump(2, ' ', false, SortedJson::error_handler_t::replace);
}
std::string json_text(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string capped(std::string_view text) {
  return capture::clean_text(text, kOutputCap, true);
}

// Returns false once closed, and the text is then dropped. Cleaning runs before the lock is taken,
// so it does not hold up other threads.
bool Progress::push(std::string_view text) {
  std::string cleaned = capture::clean_text(text, kProgressCap, false);
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(cleaned));
    wake = wake_;
  }
  // Called from a copy after the lock is released, so a callback that calls take() or closed()
  // does not deadlock on the non-recursive mutex.
  if (wake) wake();
  return true;
}

std::vector<std::string> Progress::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

// Leaves queued text in place, so a reader can still take it after closing. The wake lets that
// reader notice the closed flag.
void Progress::close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake = wake_;
  }
  if (wake) wake();
}

bool Progress::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Does not call the new callback, even if text is already queued, so whoever sets it must also
// take what was pushed earlier.
void Progress::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

}  // namespace devtools::server
