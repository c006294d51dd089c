#pragma once
// What a tool hands back before it reaches an agent, and its conversions
// into MCP content and into a batch or script step value.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace devtools::server {

// Page-derived text is cut to this many characters before wrapping.
inline constexpr size_t kOutputCap = 250000;
// Progress texts are cut to this many characters.
inline constexpr size_t kProgressCap = 500;

namespace out {
// JSON data from a page (or quoting page content).
struct PageJson {
  std::string label;
  base::json::SortedJson data;
};
// Page-derived text with trusted guidance after it.
struct PageText {
  std::string label;
  std::string text;
  std::string footer;
};
// As PageText for the agent; `data` is what a step receives.
struct PageTextData {
  std::string label;
  std::string text;
  std::string footer;
  base::json::SortedJson data;
};
// A failed tool that still carries page-derived evidence; `error` is audited.
struct PageJsonError {
  std::string label;
  std::string error;
  base::json::SortedJson data;
};
// JSON made by the server itself.
struct Json {
  base::json::SortedJson value;
};
struct Image {
  std::string png;  // bytes
};
struct ImageWithPageJson {
  std::string label;
  std::string png;
  base::json::SortedJson data;
};
}  // namespace out

struct Out {
  std::variant<out::PageJson, out::PageText, out::PageTextData, out::PageJsonError, out::Json, out::Image,
               out::ImageWithPageJson>
      v;

  static Out page_json(std::string label, base::json::SortedJson data) {
    return {out::PageJson{std::move(label), std::move(data)}};
  }
  static Out page_text(std::string label, std::string text, std::string footer = {}) {
    return {out::PageText{std::move(label), std::move(text), std::move(footer)}};
  }
  static Out page_text_data(std::string label, std::string text, std::string footer, base::json::SortedJson data) {
    return {out::PageTextData{std::move(label), std::move(text), std::move(footer), std::move(data)}};
  }
  static Out page_json_error(std::string label, std::string error, base::json::SortedJson data) {
    return {out::PageJsonError{std::move(label), std::move(error), std::move(data)}};
  }
  static Out json(base::json::SortedJson value) { return {out::Json{std::move(value)}}; }
  static Out image(std::string png) { return {out::Image{std::move(png)}}; }
  static Out image_with_page_json(std::string label, std::string png, base::json::SortedJson data) {
    return {out::ImageWithPageJson{std::move(label), std::move(png), std::move(data)}};
  }

  bool is_error() const { return std::holds_alternative<out::PageJsonError>(v); }
  // The audit error: PageJsonError's `error`, else none.
  const std::string* error() const;

  // MCP content items: {"type":"text","text"} / {"type":"image","data","mimeType":"image/png"};
  // page-derived parts capped and wrapped, footers after the end marker.
  std::vector<base::json::Json> into_content() &&;
  // The value a batch or script step receives (no cap, no wrapper).
  base::json::SortedJson into_step() &&;
};

// Compact JSON ("{}" when it cannot be written; invalid UTF-8 is replaced).
std::string json_compact(const base::json::SortedJson& value);
std::string json_compact(const base::json::Json& value);
// Two spaces per level, one member per line ("{}" on failure).
std::string json_text(const base::json::SortedJson& value);
std::string json_text(const base::json::Json& value);
// clean_text with 250,000 characters and newlines kept ("…" when cut).
std::string capped(std::string_view text);

// One tool call's queue of progress texts. Pushing never blocks; the
// server's reporter task takes them in order and numbers them 1, 2, 3, ...
// After close() pushes are dropped; take() still hands out what is queued.
class Progress {
 public:
  explicit Progress(base::json::Json token) : token_(std::move(token)) {}
  // The request's progress token exactly as received (number or string).
  const base::json::Json& token() const { return token_; }
  // Cleans the text (500 characters, no newlines) and queues it; false when closed.
  bool push(std::string_view text);
  // Everything queued so far, oldest first.
  std::vector<std::string> take();
  void close();
  bool closed() const;
  // Called after every accepted push, outside the lock (the sender's wake-up).
  void set_wake(std::function<void()> wake);

 private:
  base::json::Json token_;
  mutable std::mutex mutex_;
  std::vector<std::string> queue_;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace devtools::server
